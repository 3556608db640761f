# The engine control end to end against the local provider (headless: the
# silent or the file-backed audio driver), and its test support.
add_library(halvox_control_test_support STATIC control_harness.cpp control_fixture.cpp)
target_link_libraries(halvox_control_test_support PUBLIC halvox_control halvox_test_support GTest::gtest)

halvox_add_gtest(control_login_tests
  SOURCES control_login_test.cpp
  LIBS halvox_control_test_support
  LABEL integration)

halvox_add_gtest(control_call_tests
  SOURCES control_call_test.cpp
  LIBS halvox_control_test_support
  LABEL integration)
