# The engine control's latencies on loopback against the local provider: a
# program that prints its figures (needs the tests' provider support).
if(TARGET halvox_control_test_support)
  add_executable(control_bench control_bench.cpp)
  target_link_libraries(control_bench PRIVATE halvox_control_test_support)
endif()
