# The component registry reader and the dispatch layer's text conversions.
halvox_add_fuzzer(component_registry halvox_com)
