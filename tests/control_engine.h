// The engine control as a test calls it: either through the dispatch
// interface of the registered HalvoxLite library, by DISPID as the desktop
// calls it, or straight on the C++ class where a test looks inside the
// engine (the library keeps its own copy of the engine's state).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace halvox::test {

// The 51 methods; BOOL results are -1 or 0, Deactivate's VOID reads as -1.
class Engine {
 public:
  // Virtual so that the std::unique_ptr<Engine> from either factory destroys the direct or hosted
  // class, and a login test expects that destruction to wait for a running login.
  virtual ~Engine() = default;
  virtual int32_t MakeCall(const std::u16string& sPhone) = 0;                                // 1
  // Returns as soon as the login has started. The tests see kTrue at once and GetRegStateEx 1
  // straight after, while a second RegProf before the first ends gives kFalse.
  virtual int32_t RegProf(const std::u16string& sLogin, const std::u16string& sPasswd) = 0;  // 2
  // Right after a login the tests read the login reply's balance, e.g. "12.50"; after a refused
  // login they read the text "-1".
  virtual std::u16string GetCredits() = 0;                                                   // 3
  virtual int32_t SendTone(int32_t lTone) = 0;                                               // 4
  virtual int32_t Infoline() = 0;                                                            // 5
  virtual int32_t Hold_Unhold() = 0;                                                         // 6
  virtual int32_t TerminateCall() = 0;                                                       // 7
  virtual int32_t Accept() = 0;                                                              // 8
  virtual int32_t Reject() = 0;                                                              // 9
  virtual int32_t Forward(const std::u16string& sPhone) = 0;                                 // 10
  virtual int32_t Listen() = 0;                                                              // 11
  virtual int32_t TerminateListening() = 0;                                                  // 12
  virtual int32_t Transfer() = 0;                                                            // 13
  virtual std::u16string GetAudioIn() = 0;                                                   // 14
  virtual std::u16string GetAudioOut() = 0;                                                  // 15
  // The fixture's login() polls it until it leaves 1. The tests expect 2 once registered, and 0
  // when the login was refused, the service was unreachable or the account was unregistered.
  virtual int32_t GetRegState() = 0;                                                         // 16
  virtual int32_t SetAudioIn(const std::u16string& sAudio) = 0;                              // 17
  virtual int32_t SetAudioOut(const std::u16string& sAudio) = 0;                             // 18
  // The tests expect kTrue, with GetRegState and GetRegStateEx both 0 at once, whether the login
  // had ended or was still running.
  virtual int32_t Unregister() = 0;                                                          // 19
  // A test polls it for 4 after MakeCall(u"904").
  virtual int32_t GetState() = 0;                                                            // 20
  virtual int32_t SetFilters(int32_t lFilter) = 0;                                           // 21
  virtual int32_t GetFilters() = 0;                                                          // 22
  virtual std::u16string GetCallerID() = 0;                                                  // 23
  virtual int32_t AudioTuningWizard() = 0;                                                   // 24
  virtual int32_t Activate(bool fActivate) = 0;                                              // 25
  // The tests expect 1 just after RegProf, 5 after an HTTPS login, and 6 after a plain HTTP login
  // with 2 seen on the way. They expect 9 for a wrong password, and 0 when nothing was sent or
  // after Unregister.
  virtual int32_t GetRegStateEx() = 0;                                                       // 26
  virtual int32_t Ping() = 0;                                                                // 27
  virtual int32_t SetCodec(int16_t lPreferred, int16_t lCapability) = 0;                     // 28
  virtual int32_t GetCreditsThread() = 0;                                                    // 29
  // Gives the login reply's balance before any balance request has run, and "-1" after Unregister.
  virtual std::u16string AsyncGetCredits() = 0;                                              // 30
  virtual int32_t Testcall() = 0;                                                            // 31
  virtual int32_t SetAudioLevelIn(int32_t level) = 0;                                        // 32
  virtual int32_t SetAudioLevelOut(int32_t level) = 0;                                       // 33
  virtual int32_t GetAudioLevelIn() = 0;                                                     // 34
  virtual int32_t GetAudioLevelOut() = 0;                                                    // 35
  virtual int32_t GetCodec() = 0;                                                            // 36
  virtual int32_t SendSMS(const std::u16string& number, const std::u16string& message) = 0;  // 37
  // A test waits for it to leave 1 after SendSMS.
  virtual int32_t GetSMSState() = 0;                                                         // 38
  // Waits for the next handset key, so the handset tests call it on another thread while moving
  // the simulated clock. A digit comes back as itself and hook changes as handsets::kKeyOffHook or
  // kKeyHangUp; a single hook key gives kKeyCall between calls and kKeyHangUp during a call.
  virtual int32_t UsbPhoneGetKey() = 0;                                                      // 39
  // A text longer than twelve characters is still accepted with kTrue.
  virtual int32_t UsbPhoneLCDprint(const std::u16string& napis) = 0;                         // 40
  // 1 lights the handset lamp and 0 puts it out; the tests expect kTrue for both.
  virtual int32_t UsbPhoneLed(uint32_t par) = 0;                                             // 41
  virtual int32_t UsbPhoneWorkMethod(uint32_t audiopar) = 0;                                 // 42
  // 1 starts the handset's own ringer and 0 stops it. Other values, 7 in the tests, change nothing
  // but still return kTrue.
  virtual int32_t UsbPhoneRing(uint32_t par) = 0;                                            // 43
  virtual int32_t Deactivate() = 0;                                                          // 44
  // Reads 0 until a presence event has come, even with a handset already plugged in.
  virtual int32_t UsbPhone() = 0;                                                            // 45
  virtual int32_t UsbPhoneSetRing(const std::u16string& napis) = 0;                          // 46
  virtual std::u16string UsbAudioDeviceIn() = 0;                                             // 47
  virtual std::u16string UsbAudioDeviceOut() = 0;                                            // 48
  virtual int32_t DeviceChanged() = 0;                                                       // 49
  virtual int32_t RingOn(const std::u16string& urzadzenie) = 0;                              // 50
  virtual int32_t RingOff() = 0;                                                             // 51
};

// A CHalvoxLiteCtrl in this process.
std::unique_ptr<Engine> make_direct_engine();
// Registers libHalvoxLite into `registry_dir` and creates the control by its
// ProgID through the host loader; throws host::HostError when that fails.
std::unique_ptr<Engine> make_hosted_engine(const std::string& registry_dir);

}  // namespace halvox::test
