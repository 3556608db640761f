# Account web service: HTTP/HTTPS front, replies, CP1250, certificates.
target_sources(halvox_provider_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/tls_ca.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_front.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cp1250.cpp)
