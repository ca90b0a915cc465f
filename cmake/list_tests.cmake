# cmake -DKEL_TEST_INCLUDE=<program>[1]_include.cmake -P list_tests.cmake: lists one test program's tests ahead of
# ctest, with the same include file ctest runs (so ctest then finds the list up to date). The commands that only
# ctest knows are left out here.
# GoogleTest's discovery module runs a discovery of its own when it is included by a script.
unset(CMAKE_SCRIPT_MODE_FILE)
function(add_test)
endfunction()
function(set_tests_properties)
endfunction()
if(NOT KEL_TEST_INCLUDE OR NOT EXISTS "${KEL_TEST_INCLUDE}")
  message(FATAL_ERROR "list_tests: no include file ${KEL_TEST_INCLUDE}")
endif()
include("${KEL_TEST_INCLUDE}")
