# Precompiled headers. Nearly every source includes windows.h and the C++ library (the tests also GoogleTest),
# which cost more to parse than most files' own code. They are parsed once into one PCH for the libraries and
# programs and one for the test programs, and every target of the project reuses one of the two.
set(kel_pch_headers <windows.h> <algorithm> <atomic> <cstdint> <cstdio> <cstdlib> <cstring> <cwchar> <functional>
  <map> <memory> <mutex> <string> <thread> <vector>)

function(kel_pch_host target)
  add_library(${target} OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch/pch_host.cpp)
  kel_warnings(${target})
  target_link_libraries(${target} PRIVATE ${ARGN})
endfunction()
kel_pch_host(kel_pch)
target_precompile_headers(kel_pch PRIVATE ${kel_pch_headers})
if(KEL_BUILD_TESTS)
  kel_pch_host(kel_test_pch GTest::gtest)
  target_precompile_headers(kel_test_pch PRIVATE ${kel_pch_headers} <gtest/gtest.h>)
endif()

# Sources that never include windows.h keep their own headers: the forced windows.h would change what they mean.
set(kel_pch_skip
  cef/src/cef_string.cpp
  cef/src/html/html_selector.cpp
  cef/src/html/url_util.cpp
  cef/src/net/url_parts.cpp
  cef/src/script/duk_text.cpp
  kelcore/error_page.cpp
  tumik_game/app/restart_application.cpp
  tumik_game/app/user_agent_suffix.cpp
  tumik_game/launcher/window_config.cpp
  tests/kelRenderer/text_scrambler_test.cpp
  tests/tumik_game/update_payload.cpp)
list(TRANSFORM kel_pch_skip PREPEND ${CMAKE_SOURCE_DIR}/)

# Gives every C++ target defined under <dir> one of the two PCHs. A source is left out when it is in the list
# above, includes winsock2.h (or curl's header, which includes it), which must come before windows.h, or has
# compile options of its own, which the PCH was not built with.
function(kel_use_pch dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$" OR target MATCHES "^kel_(test_)?pch$")
      continue()
    endif()
    get_target_property(libs ${target} LINK_LIBRARIES)
    if("GTest::gtest" IN_LIST libs)
      target_precompile_headers(${target} REUSE_FROM kel_test_pch)
    else()
      target_precompile_headers(${target} REUSE_FROM kel_pch)
    endif()
    get_target_property(sources ${target} SOURCES)
    foreach(source ${sources})
      if(NOT source MATCHES "\\.cpp$" OR source MATCHES "^\\$<")
        continue()
      endif()
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
      get_source_file_property(options ${path} DIRECTORY ${dir} COMPILE_OPTIONS)
      file(STRINGS ${path} socket_includes REGEX "^#include <(winsock2|curl/curl)\\.h>")
      if(path IN_LIST kel_pch_skip OR options OR socket_includes)
        set_source_files_properties(${path} DIRECTORY ${dir} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    kel_use_pch(${subdir})
  endforeach()
endfunction()
