// The main window: a borderless telephone that hosts the engine control,
// polls its registration and call state and reacts to every change.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <QLabel>
#include <QPointer>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include "desktop/engine_link.h"
#include "desktop/image_button.h"
#include "desktop/password_store.h"
#include "desktop/provider_addresses.h"
#include "desktop/recent_numbers.h"
#include "desktop/skin.h"

class QMenu;
class QAction;

namespace halvox::desktop {

class KeyPoller;
class RingSound;
class TFrmUstawienia;
class TFrmBiling;
class TLogForm;

// What the program gives its windows.
struct DesktopContext {
  EngineLink& engine;
  QSettings& settings;
  PasswordStore& passwords;
  ProviderAddresses addresses;
  QString testReportPath;  // --test-report: where the window's texts are written
};

class TFrmMain : public QWidget {
  Q_OBJECT
  friend class TFrmUstawienia;
  friend class FrmMainTest;

 public:
  explicit TFrmMain(DesktopContext& context);
  ~TFrmMain() override;

  // Called once at start-up, right after this window is created; only keeps the dialog.
  void attachSettingsDialog(TFrmUstawienia* dialog);

  // A hand-off from a second copy (wParam 322, lParam 332 checked by the caller).
  void receiveHandoff();

  void Dial();
  void HangUp();
  void Log(const QString& text);
  void LoadSettings();
  void SaveSettings();
  void FillDeviceLists();
  void ResetHoverImages();

  // The handset key poller's codes arrive here, on the GUI thread.
  void handleHandsetKey(int code);

  // State the settings dialog and the poller share (names as the forms have them).
  QString DialNumber;
  QString PendingNumberFromDialog() const;
  RecentNumbers recentNumbers;
  int RecallIndex = 1;
  int LastPolledState = 0;
  int CachedRegState = -1;
  int CachedCallState = -1;
  bool NeedSettings = false;
  bool StartMinimizeDone = false;
  QString SavedCreditCaption;
  QString HandsetOutputDevice;
  QString HandsetInputDevice;

  // The labels of the window.
  QLabel* Lstatus = nullptr;
  QLabel* LPhone = nullptr;
  QLabel* Lpodpowiedz = nullptr;
  QLabel* Lczas = nullptr;
  QLabel* Lnumer = nullptr;
  QLabel* lkonto = nullptr;
  QLabel* Ldane = nullptr;
  QLabel* Lprzychodzace = nullptr;
  QLabel* LPrzychodzaceNr = nullptr;
  // Holders outside the visible area: only their texts matter.
  QString Edit;
  QString Label1;
  QString Label3;  // key marker
  QString Label4;  // recall index or handset key

  SliderKnob* SoundVol = nullptr;
  SliderKnob* micVol = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // --- creation and skin (frm_main_skin.cpp) ---
  void createSkin();
  void createLabels();
  void BuildWindowRegion();
  void SetHandCursors();
  void highlight(ButtonId id);
  void pressImage(ButtonId id);
  void releaseImage(ButtonId id);
  void CheckHoverLeave();
  void DisableKeypad();
  void EnableKeypad();
  void sliderMoved(SliderKnob* knob, int globalX);
  void beginDrag();
  void placeSettingsDialog();
  void OpenMakerSite();

  // --- polls and call flow (frm_main_polls.cpp) ---
  void TimerGetRegStateTimer();
  void reactToRegistration(int regState);
  void TimerGetStateTimer();
  void reactToCall(int callState);
  void Timer1Timer();
  void czasTimer();
  void WAVETimer();
  void UpdateCreditDisplay();
  void ShowIncomingCaller();
  void testCall();
  void setStatus(const QString& text);
  void stopCallClock();
  bool credentialsSet() const;
  QString userName() const;
  QString password() const;

  // --- keypad and keyboard (frm_main_keys.cpp) ---
  void keypadDown(ButtonId id);
  void keypadUp(ButtonId id);
  void callButtonDown();
  // Dials the typed number or answers the ringing call; silences the handset's ringer.
  void dialOrAnswer();
  void hangUpButtonDown();
  void deleteButtonDown();
  void UpdateNumberDisplay();
  void applySuggestion();
  void lcdPrint(const QString& text);
  void takeSuggestionAndDial();

  // --- tray, menus and windows (frm_main_tray.cpp) ---
  void AddTrayIcon();
  void RemoveTrayIcon();
  void TrayMessage(QSystemTrayIcon::ActivationReason reason);
  void createMenus();
  void pb1Click();
  void nbilingClick();
  void showAbout();
  void askToClose();
  void bringForward();
  void toggleSettingsDialog();

  // --- handset keys and devices (frm_main_handset.cpp) ---
  void handsetDigit(int code, ButtonId button, QChar character, int tone);
  void handsetRecall(bool older);
  void volumeStep(bool up);
  void Timer2Timer();
  void DeviceTimerTimer();
  void pause75();

  // --- test channel (frm_main_report.cpp) ---
  void writeTestReport();

  DesktopContext& context_;
  EngineLink& ocx;
  QPointer<TFrmUstawienia> ustawienia_;
  QPointer<TFrmBiling> biling_;
  QPointer<TLogForm> logForm_;
  std::unique_ptr<RingSound> ring_;
  std::unique_ptr<KeyPoller> poller_;

  SkinImages skin_;
  QLabel* Image1 = nullptr;
  QWidget* Logo = nullptr;
  std::array<ImageButton*, kButtonCount> buttons_{};
  std::array<bool, kButtonCount> HoverFlags{};

  QTimer* TimerGetRegState = nullptr;
  QTimer* Timer1 = nullptr;
  QTimer* czas = nullptr;
  QTimer* WAVE = nullptr;
  QTimer* DeviceTimer = nullptr;
  QTimer* Timer2 = nullptr;
  QTimer* placeTimer_ = nullptr;

  QSystemTrayIcon* trayIcon_ = nullptr;
  QMenu* TrayPopup = nullptr;
  QMenu* PopBiling = nullptr;
  std::array<QAction*, 10> numberItems_{};
  QAction* nbiling = nullptr;

  int regDetail_ = 0;
  bool CallCycleOpen = true;
  bool Listening = false;
  bool Ringing = false;
  bool InCall = false;
  bool KeypadBlocked = true;
  bool CallerShownPending = false;
  bool LcdIncoming = false;
  bool EchoTestActive = false;
  QString SavedStatus;
  QString CreditsCache = QStringLiteral("-1");
  QString currentCredit_;
  bool BillingReleased = false;
  uint8_t hours_ = 0, minutes_ = 0, seconds_ = 0;

  bool HintActive = true;
  int HintTicks = 0;
  QString HintCompletion;
  QString LastSeenNumber;
  QString LastLcdText;

  bool speakerUp_ = false, speakerDown_ = false, micUp_ = false, micDown_ = false;
  bool closing_ = false;
  bool confirmedExit_ = false;
  QString lastBalloon_;  // the last tray balloon, for the test channel
};

}  // namespace halvox::desktop
