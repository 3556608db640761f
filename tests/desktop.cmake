# The desktop program end to end under Xvfb (label gui).
if(NOT TARGET halvox OR NOT TARGET HalvoxLite)
  return()
endif()
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui)

halvox_add_gtest(desktop_e2e_tests
  SOURCES desktop_e2e_test.cpp desktop_session.cpp
  LIBS halvox_host Qt6::Gui
  LABEL gui)
if(TARGET desktop_e2e_tests)
  target_compile_definitions(desktop_e2e_tests PRIVATE
    HALVOX_DESKTOP_BIN="$<TARGET_FILE:halvox>"
    HALVOX_REGSVR_BIN="$<TARGET_FILE:halvox-regsvr>"
    HALVOX_LITE_LIBRARY="$<TARGET_FILE:HalvoxLite>"
    HALVOX_DESKTOP_SHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  add_dependencies(desktop_e2e_tests halvox HalvoxLite halvox-regsvr)
endif()
