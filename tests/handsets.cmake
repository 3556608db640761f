# The ring-tone player on PulseAudio null sinks.
halvox_add_gtest(handsets_ring_tests
  SOURCES handsets_ring_test.cpp
  LIBS halvox_handsets_sim halvox_voice
  LABEL integration
  SERIAL)
