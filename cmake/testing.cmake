# Tests are GoogleTest programs run through Wine by ctest, each start through scripts/lib/test_program, which
# records how it ended.
include(GoogleTest)
enable_testing()
set(KEL_TEST_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/lib/test_program)

# Test desks: scripts/test gives each desk an Xvfb display, a Wine prefix and a wineserver of its own, so tests
# that use the screen, the mouse and keyboard or the prefix's application-data folder take turns only with the
# tests of their own desk. These locks are per desk; any other lock is one for the whole run.
set(KEL_DESK_LOCKS desktop_mouse pobra_app_data)

# kel_add_test(<name> LABELS <unit|process|window|e2e...> SOURCES <files> LIBS <targets> [RESOURCE_LOCK <names>]
#              [DESK <n>] [SERIAL] [COST <seconds>])
# DESK: the desk the program's tests run on (default 0, the one every program without a desk shares).
# SERIAL: nothing else runs beside these tests on their display (they read the screen, where any other test's
#   window may stand): on desk 0 nothing else runs at all; on another desk no other program may have that desk.
# COST: about how many seconds one of its tests takes, so that a first run starts long tests and long chains of
#   locked tests early (later runs use ctest's own measurements).
function(kel_add_test name)
  cmake_parse_arguments(T "SERIAL" "DESK;COST" "LABELS;SOURCES;LIBS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  kel_warnings(${name})
  target_link_libraries(${name} PRIVATE kel_test_support ${T_LIBS} GTest::gtest)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${KEL_TEST_EMULATOR})
  if(NOT T_DESK)
    set(T_DESK 0)
  endif()
  kel_claim_desk(${name} ${T_DESK} ${T_SERIAL})
  set(props TIMEOUT 300)
  if(T_SERIAL AND T_DESK EQUAL 0)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(T_DESK GREATER 0)
    list(APPEND props ENVIRONMENT KEL_TEST_DESK=${T_DESK})
  endif()
  if(T_COST)
    list(APPEND props COST ${T_COST})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} PROPERTIES ${props})
  kel_test_locks(locks ${T_DESK} ${T_RESOURCE_LOCK})
  # List-valued properties (several labels or locks) lose their separators on the way through the discovery
  # script, so they are set once the discovered tests exist (the discovery leaves their names in <name>_TESTS).
  set(list_props "")
  if(T_LABELS)
    string(APPEND list_props " LABELS \"${T_LABELS}\"")
  endif()
  if(locks)
    string(APPEND list_props " RESOURCE_LOCK \"${locks}\"")
  endif()
  if(list_props)
    set(props_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_list_props.cmake)
    file(WRITE ${props_file}
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES${list_props})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
  endif()
endfunction()

# kel_test_locks(<out> <desk> <locks...>): the names ctest knows the locks by for a test on <desk>.
function(kel_test_locks out desk)
  set(locks "")
  foreach(lock ${ARGN})
    if(lock IN_LIST KEL_DESK_LOCKS)
      set(lock desk${desk}_${lock})
    endif()
    list(APPEND locks ${lock})
  endforeach()
  set(${out} ${locks} PARENT_SCOPE)
endfunction()

# kel_claim_desk(<program> <desk> <serial>): records which programs run on which desk, refuses a second program
# on the desk of a SERIAL one, and keeps the number of desks (kel_test_desk_count, which tests/CMakeLists.txt
# writes to test_desks.txt for scripts/test).
function(kel_claim_desk name desk serial)
  if(NOT desk MATCHES "^[0-9]+$")
    message(FATAL_ERROR "kel_add_test(${name}): DESK ${desk} is not a number")
  endif()
  get_property(alone GLOBAL PROPERTY kel_desk${desk}_alone)
  get_property(programs GLOBAL PROPERTY kel_desk${desk}_programs)
  if(desk GREATER 0 AND (alone OR (serial AND programs)))
    message(FATAL_ERROR "kel_add_test(${name}): desk ${desk} also has ${programs}; a SERIAL program needs a desk of its own")
  endif()
  set_property(GLOBAL APPEND PROPERTY kel_desk${desk}_programs ${name})
  if(serial)
    set_property(GLOBAL PROPERTY kel_desk${desk}_alone TRUE)
  endif()
  get_property(count GLOBAL PROPERTY kel_test_desk_count)
  if(NOT count OR desk GREATER_EQUAL count)
    math(EXPR count "${desk} + 1")
    set_property(GLOBAL PROPERTY kel_test_desk_count ${count})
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
