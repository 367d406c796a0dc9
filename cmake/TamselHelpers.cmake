# tamsel_add_gtest(NAME <target> SOURCES <files...> LIBS <libs...> [WINDOW])
# Builds a GoogleTest executable and registers each of its tests with CTest.
# WINDOW tests share the one X display and its input focus, so they run one
# at a time, with a window manager on the display (tests/window).
# Tests find the built tools through TAMSEL_BIN_DIR and fixtures through
# TAMSEL_SOURCE_DIR.
function(tamsel_add_gtest)
  cmake_parse_arguments(T "WINDOW" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE
    TAMSEL_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    TAMSEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(properties TIMEOUT 300)
  if(T_WINDOW)
    list(APPEND properties RESOURCE_LOCK x_display FIXTURES_REQUIRED window_manager)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST
    PROPERTIES ${properties})
endfunction()
