# The engine's control object CHalvoxLiteCtrl (halvox_control): the state the
# host polls, the login, calls, audio devices, ringing, the account service
# methods and the handset methods, over the voice client, the account web
# service client and the handset manager.
#
# Audio driver: the sound card unless HALVOX_AUDIO_DRIVER says "silent" (no
# sound device) or "file:<microphone.wav>:<speaker.wav>" (the file-backed
# driver); headless tests and the demo set it (audio_type_setting.h).
# Provider settings come from the provider configuration file
# (HALVOX_PROVIDER_CONF, engine/services/provider_settings.h).
add_library(halvox_control STATIC
  halvox_lite_ctrl.cpp
  state_model.cpp
  event_pump.cpp
  login.cpp
  call_control.cpp
  audio_methods.cpp
  ringing.cpp
  account_methods.cpp
  handset_methods.cpp
  audio_type_setting.cpp
  ticker.cpp
  worker_threads.cpp
  wide_text.cpp)
target_link_libraries(halvox_control
  PUBLIC halvox_voice halvox_services halvox_handsets halvox_com halvox_base Threads::Threads)

halvox_add_gtest(control_tests
  SOURCES halvox_lite_ctrl_test.cpp state_model_test.cpp wide_text_test.cpp audio_type_setting_test.cpp
  LIBS halvox_control halvox_handsets_sim)
