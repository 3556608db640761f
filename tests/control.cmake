# The engine control end to end against the local provider (headless: the
# silent or the file-backed audio driver), called through the registered
# HalvoxLite library by DISPID, and its test support.
if(NOT TARGET HalvoxLite)
  return()
endif()

add_library(halvox_control_test_support STATIC control_harness.cpp control_fixture.cpp control_engine.cpp)
target_link_libraries(halvox_control_test_support
  PUBLIC halvox_control halvox_host halvox_dispatch halvox_test_support GTest::gtest)
target_compile_definitions(halvox_control_test_support PRIVATE HALVOX_LITE_LIBRARY="$<TARGET_FILE:HalvoxLite>")
add_dependencies(halvox_control_test_support HalvoxLite)

halvox_add_gtest(control_login_tests
  SOURCES control_login_test.cpp
  LIBS halvox_control_test_support
  LABEL integration)

halvox_add_gtest(control_call_tests
  SOURCES control_call_test.cpp
  LIBS halvox_control_test_support
  LABEL integration)

halvox_add_gtest(control_account_tests
  SOURCES control_account_test.cpp
  LIBS halvox_control_test_support
  LABEL integration)

halvox_add_gtest(control_handset_tests
  SOURCES control_handset_test.cpp
  LIBS halvox_control_test_support halvox_handsets_sim
  LABEL integration)

halvox_add_gtest(control_sound_tests
  SOURCES control_sound_test.cpp
  LIBS halvox_control_test_support
  LABEL integration)
