# Settings every target of the project shares: Unicode Win32, static programs, warnings on.
add_compile_definitions(UNICODE _UNICODE WINVER=0x0601 _WIN32_WINNT=0x0601 _WIN32_IE=0x0800 NOMINMAX)
set(CMAKE_EXE_LINKER_FLAGS "${CMAKE_EXE_LINKER_FLAGS} -static -static-libgcc -static-libstdc++")
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")
# The tested build's debug information is line tables only: backtraces keep file and line, and compiling costs less.
add_compile_options($<$<AND:$<CONFIG:RelWithDebInfo>,$<COMPILE_LANGUAGE:C,CXX>>:-g1>)

# The project's own targets call this; third-party code keeps its own flags.
function(kel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# A Windows GUI program with a wWinMain entry point.
function(kel_gui_executable target)
  add_executable(${target} WIN32 ${ARGN})
  target_link_options(${target} PRIVATE -municode)
  kel_warnings(${target})
endfunction()

# DCHECKs (CEF_REQUIRE_UI_THREAD and the like) end the process when they fail. They are live in the tested
# build; the 32-bit shipping build turns them off, as CEF's release builds do. Targets that carry them call this.
option(KEL_DCHECK "Live DCHECKs in builds with NDEBUG" ON)
function(kel_dchecks target)
  if(KEL_DCHECK)
    target_compile_definitions(${target} PRIVATE DCHECK_ALWAYS_ON)
  endif()
endfunction()
