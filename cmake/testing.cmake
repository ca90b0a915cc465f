# Tests are GoogleTest programs run through Wine by ctest (CMAKE_CROSSCOMPILING_EMULATOR).
include(GoogleTest)
enable_testing()

# kel_add_test(<name> LABELS <unit|process|window|e2e...> SOURCES <files> LIBS <targets> [RESOURCE_LOCK <name>]
#              [SERIAL])
# SERIAL: nothing else runs beside these tests (they read the screen, where any other test's window may stand).
function(kel_add_test name)
  cmake_parse_arguments(T "SERIAL" "RESOURCE_LOCK" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  kel_warnings(${name})
  target_link_libraries(${name} PRIVATE kel_test_support ${T_LIBS} GTest::gmock GTest::gtest)
  set(props LABELS "${T_LABELS}" TIMEOUT 300)
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} PROPERTIES ${props})
endfunction()
