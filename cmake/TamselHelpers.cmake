# tamsel_add_gtest(NAME <target> SOURCES <files...> LIBS <libs...> [WINDOW])
# Builds a GoogleTest executable and registers each of its tests with CTest.
# Tests find the built tools through TAMSEL_BIN_DIR and fixtures through
# TAMSEL_SOURCE_DIR.
function(tamsel_add_gtest)
  cmake_parse_arguments(T "WINDOW" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE
    TAMSEL_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    TAMSEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT 300)
endfunction()
