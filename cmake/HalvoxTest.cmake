# halvox_add_gtest(<name> SOURCES ... LIBS ... [LABEL unit|integration|gui] [SERIAL])
# One GoogleTest executable; each test case becomes a CTest test with the label.
# SERIAL: its cases run alone, for measurements in real time that other
# tests running beside them would disturb.
function(halvox_add_gtest name)
  if(NOT HALVOX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "SERIAL" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} halvox_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  set(serial FALSE)
  if(ARG_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${ARG_LABEL} RUN_SERIAL ${serial}
    DISCOVERY_TIMEOUT 60)
endfunction()
