# Tests are GoogleTest programs run through Wine by ctest, each start through scripts/lib/test_program, which
# records how it ended.
include(GoogleTest)
enable_testing()
set(KEL_TEST_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/lib/test_program)

# kel_add_test(<name> LABELS <unit|process|window|e2e...> SOURCES <files> LIBS <targets> [RESOURCE_LOCK <names>]
#              [SERIAL])
# SERIAL: nothing else runs beside these tests (they read the screen, where any other test's window may stand).
function(kel_add_test name)
  cmake_parse_arguments(T "SERIAL" "" "LABELS;SOURCES;LIBS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  kel_warnings(${name})
  target_link_libraries(${name} PRIVATE kel_test_support ${T_LIBS} GTest::gmock GTest::gtest)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${KEL_TEST_EMULATOR})
  set(props TIMEOUT 300)
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} PROPERTIES ${props})
  # List-valued properties (several labels or locks) lose their separators on the way through the discovery
  # script, so they are set once the discovered tests exist (the discovery leaves their names in <name>_TESTS).
  set(list_props "")
  if(T_LABELS)
    string(APPEND list_props " LABELS \"${T_LABELS}\"")
  endif()
  if(T_RESOURCE_LOCK)
    string(APPEND list_props " RESOURCE_LOCK \"${T_RESOURCE_LOCK}\"")
  endif()
  if(list_props)
    set(props_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_list_props.cmake)
    file(WRITE ${props_file}
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES${list_props})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
  endif()
endfunction()

# kel_test_objects(<name> SOURCES <files> LIBS <targets> [INCLUDES <dirs>]): test sources that several test
# programs compile in, compiled once. A program names $<TARGET_OBJECTS:<name>> among its SOURCES, so it links the
# same objects in the same order as before; its LIBS still bring what those objects need.
function(kel_test_objects name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_library(${name} OBJECT ${T_SOURCES})
  kel_warnings(${name})
  target_include_directories(${name} PRIVATE ${T_INCLUDES})
  target_link_libraries(${name} PRIVATE kel_test_support ${T_LIBS} GTest::gtest)
endfunction()
