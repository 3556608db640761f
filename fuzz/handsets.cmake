# The handset report decoders, report descriptors and ring-tone files.
halvox_add_fuzzer(handset_reports halvox_handsets)
halvox_add_fuzzer(hid_descriptor halvox_handsets)
