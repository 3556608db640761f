# The dispatch side of the engine control: the COM-like layer shared with
# hosts (halvox_com), the dispatch table, class factories and registration
# (halvox_dispatch), the shared library HalvoxLite, the host-side loader
# (halvox_host) and the registration tool halvox-regsvr.
include(GNUInstallDirs)

# What a host needs without the engine: identifiers, values, the type
# library description and the component registry.
add_library(halvox_com STATIC
  guid.cpp
  variant.cpp
  utf16.cpp
  type_library.cpp
  component_registry.cpp
  registry_store.cpp)
target_include_directories(halvox_com PUBLIC ${PROJECT_SOURCE_DIR})

# The library side of the COM-like layer, without the control itself.
add_library(halvox_dispatch STATIC
  com_object.cpp
  dispatch.cpp
  class_factory.cpp
  prop_page.cpp
  registration.cpp)
target_link_libraries(halvox_dispatch PUBLIC halvox_com halvox_base PRIVATE ${CMAKE_DL_LIBS})

add_library(halvox_host STATIC host_loader.cpp)
target_link_libraries(halvox_host PUBLIC halvox_com PRIVATE ${CMAKE_DL_LIBS})

add_executable(halvox-regsvr regsvr_main.cpp)
target_link_libraries(halvox-regsvr PRIVATE halvox_host ${CMAKE_DL_LIBS})

halvox_add_gtest(dispatch_tests
  SOURCES guid_test.cpp variant_test.cpp dispatch_test.cpp component_registry_test.cpp registration_test.cpp
  LIBS halvox_dispatch)

add_library(HalvoxLite SHARED halvox_lite_dispatch.cpp dll_entry.cpp)
set_target_properties(HalvoxLite PROPERTIES
  OUTPUT_NAME HalvoxLite
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
# The static libraries inside were built with default visibility: the
# version script keeps all but the four entry points local.
target_link_options(HalvoxLite PRIVATE
  -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/halvox_lite.map -Wl,--no-undefined)
set_property(TARGET HalvoxLite APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/halvox_lite.map)
target_link_libraries(HalvoxLite PRIVATE halvox_dispatch halvox_control ${CMAKE_DL_LIBS})
install(TARGETS HalvoxLite LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/halvox)
install(TARGETS halvox-regsvr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The headless demo program lives with the tools but is built from here,
# beside the loader it is a host of.
add_subdirectory(${PROJECT_SOURCE_DIR}/tools/demo ${PROJECT_BINARY_DIR}/tools/demo)
