// The engine's control object: the one object a host creates and drives
// through the 51 methods of the dispatch interface (dispid in the comments).
//
// Process settings it reads when it is created: the provider configuration
// file (HALVOX_PROVIDER_CONF, else the per-user and system files) and the
// audio driver, HALVOX_AUDIO_DRIVER = "silent" or
// "file:<microphone.wav>:<speaker.wav>" for headless runs (the sound card
// when unset; audio_type_setting.h).
#pragma once

#include <cstdint>
#include <string>

namespace halvox::control {

// The control's fields (control_state.h).
struct ControlState;

// Dispatch BOOL: TRUE is -1, FALSE is 0.
using BOOL = int32_t;
inline constexpr BOOL kTrue = -1;
inline constexpr BOOL kFalse = 0;

// Texts cross the dispatch interface as UTF-16, as the host's strings are.
using BSTR = std::u16string;

class CHalvoxLiteCtrl {
 public:
  CHalvoxLiteCtrl();
  ~CHalvoxLiteCtrl();
  CHalvoxLiteCtrl(const CHalvoxLiteCtrl&) = delete;
  CHalvoxLiteCtrl& operator=(const CHalvoxLiteCtrl&) = delete;

  BOOL MakeCall(const BSTR& sPhone);                       // 1
  BOOL RegProf(const BSTR& sLogin, const BSTR& sPasswd);   // 2
  BSTR GetCredits();                                       // 3
  BOOL SendTone(int32_t lTone);                            // 4
  BOOL Infoline();                                         // 5
  BOOL Hold_Unhold();                                      // 6
  BOOL TerminateCall();                                    // 7
  BOOL Accept();                                           // 8
  BOOL Reject();                                           // 9
  BOOL Forward(const BSTR& sPhone);                        // 10
  BOOL Listen();                                           // 11
  BOOL TerminateListening();                               // 12
  BOOL Transfer();                                         // 13
  BSTR GetAudioIn();                                       // 14
  BSTR GetAudioOut();                                      // 15
  int32_t GetRegState();                                   // 16
  BOOL SetAudioIn(const BSTR& sAudio);                     // 17
  BOOL SetAudioOut(const BSTR& sAudio);                    // 18
  BOOL Unregister();                                       // 19
  int32_t GetState();                                      // 20
  BOOL SetFilters(int32_t lFilter);                        // 21
  int32_t GetFilters();                                    // 22
  BSTR GetCallerID();                                      // 23
  BOOL AudioTuningWizard();                                // 24
  BOOL Activate(BOOL fActivate);                           // 25
  int32_t GetRegStateEx();                                 // 26
  int32_t Ping();                                          // 27
  BOOL SetCodec(int16_t lPreferred, int16_t lCapability);  // 28
  BOOL GetCreditsThread();                                 // 29
  BSTR AsyncGetCredits();                                  // 30
  BOOL Testcall();                                         // 31
  BOOL SetAudioLevelIn(int32_t level);                     // 32
  BOOL SetAudioLevelOut(int32_t level);                    // 33
  int32_t GetAudioLevelIn();                               // 34
  int32_t GetAudioLevelOut();                              // 35
  int16_t GetCodec();                                      // 36
  BOOL SendSMS(const BSTR& number, const BSTR& message);   // 37
  int16_t GetSMSState();                                   // 38
  int32_t UsbPhoneGetKey();                                // 39
  BOOL UsbPhoneLCDprint(const BSTR& napis);                // 40
  BOOL UsbPhoneLed(int32_t par);                           // 41
  BOOL UsbPhoneWorkMethod(int32_t audiopar);               // 42
  BOOL UsbPhoneRing(int32_t par);                          // 43
  BOOL Deactivate();                                       // 44 (VOID to the host)
  int16_t UsbPhone();                                      // 45 (-1 / 0)
  BOOL UsbPhoneSetRing(const BSTR& napis);                 // 46
  BSTR UsbAudioDeviceIn();                                 // 47
  BSTR UsbAudioDeviceOut();                                // 48
  int16_t DeviceChanged();                                 // 49 (-1 / 0)
  int32_t RingOn(const BSTR& urzadzenie);                  // 50 (non-zero for TRUE)
  int32_t RingOff();                                       // 51 (-1 / 0)

 private:
  // Everything the control keeps lives behind this pointer.
  ControlState* state_ = nullptr;
};

}  // namespace halvox::control
