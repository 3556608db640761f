# The account web service client against the local provider.
halvox_add_gtest(services_provider_tests
  SOURCES services_provider_test.cpp
  LIBS halvox_services
  LABEL integration)
