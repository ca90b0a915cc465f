# Settings every target of the project shares: Unicode Win32, static programs, warnings on.
add_compile_definitions(UNICODE _UNICODE WINVER=0x0601 _WIN32_WINNT=0x0601 _WIN32_IE=0x0800 NOMINMAX)
set(CMAKE_EXE_LINKER_FLAGS "${CMAKE_EXE_LINKER_FLAGS} -static -static-libgcc -static-libstdc++")
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")
# The tested build's debug information is line tables only: backtraces keep file and line, and compiling costs less.
add_compile_options($<$<AND:$<CONFIG:RelWithDebInfo>,$<COMPILE_LANGUAGE:C,CXX>>:-g1>)

# Each target's sources compile in batches of eight, one compiler run per batch: the Windows, C++ and test
# headers are read once per batch instead of once per file, which takes more than a third off a build from
# scratch.
# KEL_UNITY_BUILD=OFF compiles file by file (a change to one file then recompiles only that file).
option(KEL_UNITY_BUILD "Compile each target's sources in batches" ON)
set(CMAKE_UNITY_BUILD ${KEL_UNITY_BUILD})

# The project's own targets call this; third-party code keeps its own flags.
function(kel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KEL_UNITY_BUILD)
    # A batch includes its files as headers, and GCC takes a test fixture in an anonymous namespace, used
    # by its own file, for one a header shares.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    # The sockets header has to come before windows.h, which another file of the batch may include first.
    set_property(TARGET ${target} PROPERTY UNITY_BUILD_CODE_BEFORE_INCLUDE "#include <winsock2.h>")
  endif()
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
