# The host-side loader against component libraries loaded with dlopen: a
# small fake component (unit), and the engine library HalvoxLite itself once
# the control exists (integration).
add_library(halvox_fake_component MODULE dispatch_fake_component.cpp)
target_link_libraries(halvox_fake_component PRIVATE halvox_dispatch ${CMAKE_DL_LIBS})
target_link_options(halvox_fake_component PRIVATE
  -Wl,--version-script=${PROJECT_SOURCE_DIR}/engine/control/halvox_lite.map)
set_target_properties(halvox_fake_component PROPERTIES CXX_VISIBILITY_PRESET hidden)

halvox_add_gtest(dispatch_host_tests
  SOURCES dispatch_host_test.cpp
  LIBS halvox_host ${CMAKE_DL_LIBS})
target_compile_definitions(dispatch_host_tests PRIVATE
  HALVOX_FAKE_COMPONENT="$<TARGET_FILE:halvox_fake_component>"
  HALVOX_REGSVR="$<TARGET_FILE:halvox-regsvr>")
add_dependencies(dispatch_host_tests halvox_fake_component halvox-regsvr)

if(TARGET HalvoxLite)
  halvox_add_gtest(dispatch_engine_tests
    SOURCES dispatch_engine_test.cpp
    LIBS halvox_host ${CMAKE_DL_LIBS}
    LABEL integration)
  target_compile_definitions(dispatch_engine_tests PRIVATE
    HALVOX_LITE="$<TARGET_FILE:HalvoxLite>"
    HALVOX_REGSVR="$<TARGET_FILE:halvox-regsvr>")
  add_dependencies(dispatch_engine_tests HalvoxLite halvox-regsvr)

  halvox_add_gtest(dispatch_demo_tests
    SOURCES dispatch_demo_test.cpp
    LABEL integration)
  target_compile_definitions(dispatch_demo_tests PRIVATE
    HALVOX_LITE="$<TARGET_FILE:HalvoxLite>"
    HALVOX_REGSVR="$<TARGET_FILE:halvox-regsvr>"
    HALVOX_DEMO="$<TARGET_FILE:halvox-demo>")
  add_dependencies(dispatch_demo_tests HalvoxLite halvox-regsvr halvox-demo)
endif()
