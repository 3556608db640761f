# IAX2 server: registrar, calls, echo, information line, transfer.
target_sources(halvox_provider_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/iax_server.cpp)
