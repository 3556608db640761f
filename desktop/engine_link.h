// The desktop's view of the engine control: one method per dispatch method
// the program uses, each an invoke by DISPID. Nothing else of the control is
// reachable from the desktop.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QString>
#include <QVariant>
#include <QVariantList>

namespace halvox::desktop {

// Whatever hosts the control: calls one dispatch method with positional
// arguments (int for VT_I4, QString for VT_BSTR). Throws DispatchFailed when
// the call cannot be made or the control answers with an error.
class DispatchTarget {
 public:
  virtual ~DispatchTarget() = default;
  virtual QVariant invoke(int dispid, const QVariantList& args) = 0;
};

class DispatchFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace dispid {
inline constexpr int MakeCall = 1;
inline constexpr int RegProf = 2;
inline constexpr int GetCredits = 3;
inline constexpr int SendTone = 4;
inline constexpr int TerminateCall = 7;
inline constexpr int Accept = 8;
inline constexpr int Reject = 9;
inline constexpr int Listen = 11;
inline constexpr int TerminateListening = 12;
inline constexpr int GetAudioIn = 14;
inline constexpr int GetAudioOut = 15;
inline constexpr int GetRegState = 16;
inline constexpr int SetAudioIn = 17;
inline constexpr int SetAudioOut = 18;
inline constexpr int Unregister = 19;
inline constexpr int GetState = 20;
inline constexpr int SetFilters = 21;
inline constexpr int GetCallerID = 23;
inline constexpr int GetRegStateEx = 26;
inline constexpr int SetCodec = 28;
inline constexpr int GetCreditsThread = 29;
inline constexpr int AsyncGetCredits = 30;
inline constexpr int Testcall = 31;
inline constexpr int SetAudioLevelIn = 32;
inline constexpr int SetAudioLevelOut = 33;
inline constexpr int UsbPhoneGetKey = 39;
inline constexpr int UsbPhoneLCDprint = 40;
inline constexpr int UsbPhoneRing = 43;
inline constexpr int Deactivate = 44;
inline constexpr int UsbPhone = 45;
inline constexpr int UsbAudioDeviceIn = 47;
inline constexpr int UsbAudioDeviceOut = 48;
inline constexpr int DeviceChanged = 49;
}  // namespace dispid

class EngineLink {
 public:
  explicit EngineLink(std::unique_ptr<DispatchTarget> target);
  ~EngineLink();

  // BOOL methods: true for a non-zero result; each stores its outcome as the
  // last result for the log line that follows it.
  bool MakeCall(const QString& number);
  bool RegProf(const QString& login, const QString& password);
  bool SendTone(int tone);
  bool TerminateCall();
  bool Accept();
  bool Reject();
  bool Listen();
  bool TerminateListening();
  bool SetAudioIn(const QString& device);
  bool SetAudioOut(const QString& device);
  bool Unregister();
  bool SetFilters(int mask);
  bool SetCodec(int preferred, int capability);
  bool GetCreditsThread();
  bool Testcall();
  bool SetAudioLevelIn(int level);
  bool SetAudioLevelOut(int level);
  bool UsbPhoneLCDprint(const QString& text);
  bool UsbPhoneRing(int on);
  bool UsbPhone();
  bool DeviceChanged();
  void Deactivate();

  QString GetCredits();
  QString GetAudioIn();
  QString GetAudioOut();
  QString AsyncGetCredits();
  QString UsbAudioDeviceIn();
  QString UsbAudioDeviceOut();
  // nullopt when the read fails.
  std::optional<QString> GetCallerID();
  int GetRegState();
  int GetState();
  int GetRegStateEx();

  // Waits for a handset key; called on the key poller's thread only.
  int UsbPhoneGetKey();

  bool lastResult() const { return lastResult_.load(); }
  void setLastResult(bool ok) { lastResult_ = ok; }

 private:
  bool callBool(int dispid, const QVariantList& args = {});
  QString callText(int dispid);
  int callInt(int dispid);

  std::unique_ptr<DispatchTarget> target_;
  std::atomic<bool> lastResult_{false};
};

}  // namespace halvox::desktop
