# Third-party libraries built for mingw by scripts/bootstrap; KEL_DEPS names the file it writes.
if(NOT KEL_DEPS)
  set(KEL_DEPS "$ENV{HOME}/.cache/kel-deps/deps.cmake")
endif()
if(NOT EXISTS "${KEL_DEPS}")
  message(FATAL_ERROR "No ${KEL_DEPS}: run scripts/bootstrap first")
endif()
include("${KEL_DEPS}")

add_library(kel_curl INTERFACE)
target_include_directories(kel_curl SYSTEM INTERFACE ${KEL_CURL_DIR}/include)
target_compile_definitions(kel_curl INTERFACE CURL_STATICLIB)
target_link_libraries(kel_curl INTERFACE ${KEL_CURL_DIR}/lib/libcurl.a
  ws2_32 crypt32 bcrypt secur32 wldap32 normaliz iphlpapi advapi32)
add_library(kel::curl ALIAS kel_curl)

add_library(kel_duktape INTERFACE)
target_include_directories(kel_duktape SYSTEM INTERFACE ${KEL_DUKTAPE_DIR}/include)
target_link_libraries(kel_duktape INTERFACE ${KEL_DUKTAPE_DIR}/lib/libduktape.a)
add_library(kel::duktape ALIAS kel_duktape)

add_library(kel_pugixml INTERFACE)
target_include_directories(kel_pugixml SYSTEM INTERFACE ${KEL_PUGIXML_DIR}/include)
target_link_libraries(kel_pugixml INTERFACE ${KEL_PUGIXML_DIR}/lib/libpugixml.a)
add_library(kel::pugixml ALIAS kel_pugixml)

if(KEL_BUILD_TESTS)
  set(GTest_DIR ${KEL_GTEST_DIR}/lib/cmake/GTest)
  find_package(GTest CONFIG REQUIRED)
endif()
