# Tests are GoogleTest programs run through Wine by ctest (CMAKE_CROSSCOMPILING_EMULATOR).
include(GoogleTest)
enable_testing()

# kel_add_test(<name> LABELS <unit|process|window|e2e...> SOURCES <files> LIBS <targets> [RESOURCE_LOCK <names>]
#              [SERIAL])
# SERIAL: nothing else runs beside these tests (they read the screen, where any other test's window may stand).
function(kel_add_test name)
  cmake_parse_arguments(T "SERIAL" "" "LABELS;SOURCES;LIBS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  kel_warnings(${name})
  target_link_libraries(${name} PRIVATE kel_test_support ${T_LIBS} GTest::gmock GTest::gtest)
  # List values stay one value each through the discovery script only when their separators are escaped;
  # unescaped, the pairs shift and later properties (TIMEOUT, RESOURCE_LOCK) are lost.
  string(REPLACE ";" "\\;" labels "${T_LABELS}")
  set(props LABELS "${labels}" TIMEOUT 300)
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(T_RESOURCE_LOCK)
    string(REPLACE ";" "\\;" locks "${T_RESOURCE_LOCK}")
    list(APPEND props RESOURCE_LOCK "${locks}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} PROPERTIES ${props})
endfunction()
