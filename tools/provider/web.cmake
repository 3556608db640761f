# Account web service: HTTP/HTTPS front, replies, CP1250, certificates.
target_sources(halvox_provider_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/tls_ca.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_front.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_billing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cp1250.cpp)

# The replies, the character set and the certificates, in process.
halvox_add_gtest(provider_web_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/web_cp1250_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web_service_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web_tls_test.cpp
  LIBS halvox_provider_core
  LABEL unit)

# The running program over real HTTP, HTTPS and raw TCP.
halvox_add_gtest(provider_web_integration_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/web_front_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web_robustness_test.cpp
  LIBS halvox_provider_core
  LABEL integration)
