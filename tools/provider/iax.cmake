# IAX2 server: registrar, calls, echo, information line, transfer.
target_sources(halvox_provider_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/iax_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iax_core.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iax_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iax_registrar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iax_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iax_media.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iax_announcement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iax_transfer.cpp)

halvox_add_gtest(provider_iax_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/iax_test_client.cpp
    ${CMAKE_CURRENT_LIST_DIR}/iax_announcement_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/iax_reliability_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/iax_calls_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/iax_bridge_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/iax_process_test.cpp
  LIBS halvox_provider_core
  LABEL integration)
