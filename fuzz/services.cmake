# The account web service's reply readers and query encoding.
halvox_add_fuzzer(service_replies halvox_services)
