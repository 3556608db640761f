// The main window's call flow against a scripted engine control on the
// offscreen platform: what reaches the engine, in which order, and what the
// window shows. (The real engine is exercised end to end in tests/.)
#include <condition_variable>
#include <deque>
#include <mutex>

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "desktop/frm_main.h"
#include "desktop/frm_ustawienia.h"

namespace halvox::desktop {

// The control as a script: polled codes are set by the test, every call is
// recorded, handset keys are queued.
class ScriptedControl : public DispatchTarget {
 public:
  // State shared between the test and the thread that reads handset keys through invoke; every
  // field is read and written under mutex.
  struct Shared {
    std::mutex mutex;
    std::condition_variable keyReady;
    std::deque<int> keys;
    bool released = false;
    QList<QPair<int, QVariantList>> calls;
    int regState = 0, regStateEx = 0, state = 0, usbPhone = 0;
    QString callerId = QStringLiteral("0"), credits = QStringLiteral("12.50");
    QString handsetOut, handsetIn;  // the handset's sound devices
  };
  explicit ScriptedControl(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}

  // A key read blocks until a key is queued or the control is released; it returns 0 when released
  // with no key left, and it is not recorded in calls. Every other call is recorded with its
  // arguments, and unknown ids answer -1.
  QVariant invoke(int id, const QVariantList& args) override {
    if (id == dispid::UsbPhoneGetKey) {
      std::unique_lock lock(s_->mutex);
      s_->keyReady.wait(lock, [&] { return !s_->keys.empty() || s_->released; });
      if (s_->keys.empty()) return 0;
      const int key = s_->keys.front();
      s_->keys.pop_front();
      return key;
    }
    std::lock_guard lock(s_->mutex);
    s_->calls.append({id, args});
    switch (id) {
      // Waking all waiters lets a blocked key read return 0, so the reading thread can finish.
      case dispid::Deactivate:
        s_->released = true;
        s_->keyReady.notify_all();
        return {};
      case dispid::GetRegState: return s_->regState;
      case dispid::GetRegStateEx: return s_->regStateEx;
      case dispid::GetState: return s_->state;
      case dispid::GetCallerID: return s_->callerId;
      case dispid::GetCredits:
      case dispid::AsyncGetCredits: return s_->credits;
      case dispid::UsbPhone: return s_->usbPhone;
      case dispid::DeviceChanged: return 0;
      case dispid::GetAudioIn:
      // Both lists are two device names separated by a newline.
      case dispid::GetAudioOut: return QStringLiteral("Card A\nCard B");
      case dispid::UsbAudioDeviceIn: return s_->handsetIn;
      case dispid::UsbAudioDeviceOut: return s_->handsetOut;
      default: return -1;
    }
  }

 private:
  std::shared_ptr<Shared> s_;
};

// Each test gets a fresh config, engine script, window and dialog. cleanup destroys the dialog
// before main_, since the dialog holds a reference to it, and main_ before link_, which the
// context refers to.
class FrmMainTest : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;
  std::shared_ptr<ScriptedControl::Shared> engine_;
  std::unique_ptr<QSettings> settings_;
  std::unique_ptr<PasswordStore> passwords_;
  std::unique_ptr<EngineLink> link_;
  std::unique_ptr<DesktopContext> context_;
  std::unique_ptr<TFrmMain> main_;
  std::unique_ptr<TFrmUstawienia> dialog_;

  // Returns the arguments of each recorded call with this id, in call order.
  QList<QVariantList> callsTo(int id) {
    std::lock_guard lock(engine_->mutex);
    QList<QVariantList> found;
    for (const auto& call : engine_->calls)
      if (call.first == id) found << call.second;
    return found;
  }
  void clearCalls() {
    std::lock_guard lock(engine_->mutex);
    engine_->calls.clear();
  }
  void set(int reg, int state) {
    std::lock_guard lock(engine_->mutex);
    engine_->regState = reg;
    engine_->state = state;
  }
  // One registration poll, as the 250 ms timer runs it.
  void poll() { main_->TimerGetRegStateTimer(); }
  QString status() const { return main_->Lstatus->text(); }

 private slots:
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

  // The timers are stopped so that only explicit poll() calls drive state changes. The calls made
  // while reaching idle are cleared, so each test counts only its own engine calls.
  void init() {
    QFile::remove(dir_.filePath("Halvox.conf"));
    engine_ = std::make_shared<ScriptedControl::Shared>();
    settings_ = std::make_unique<QSettings>(dir_.filePath("Halvox.conf"), QSettings::IniFormat);
    settings_->setValue("User", "demo");
    passwords_ = std::make_unique<PasswordStore>(dir_.filePath("keys"), false);
    // The password is stored protected, as the window expects to read it back.
    settings_->setValue("Pass", passwords_->protect("demo"));
    link_ = std::make_unique<EngineLink>(std::make_unique<ScriptedControl>(engine_));
    context_ = std::unique_ptr<DesktopContext>(
        new DesktopContext{*link_, *settings_, *passwords_, ProviderAddresses{}, QString()});
    main_ = std::make_unique<TFrmMain>(*context_);
    main_->TimerGetRegState->stop();
    main_->Timer1->stop();
    dialog_ = std::make_unique<TFrmUstawienia>(*main_, QString());
    // Registered and idle: the first idle reaction has run.
    set(2, 0);
    poll();
    poll();
    QCOMPARE(status(), QStringLiteral("Wybierz numer"));
    clearCalls();
  }

  void cleanup() {
    dialog_.reset();
    main_.reset();
    link_.reset();
  }

  // After a ring that ended with state 5, the call button must dial the typed number, not accept a
  // stale call.
  void callButtonAfterAnIncomingCallDialsOnce() {
    set(2, 1);
    engine_->callerId = "48221000200";
    poll();
    QCOMPARE(main_->LPrzychodzaceNr->text(), QStringLiteral("48221000200"));
    set(2, 5);  // the caller hung up; the caller label keeps its text
    poll();
    QCOMPARE(status(), QStringLiteral("Wybierz numer"));
    clearCalls();
    main_->DialNumber = "123";
    main_->callButtonDown();
    QCOMPARE(callsTo(dispid::MakeCall), (QList<QVariantList>{{QStringLiteral("123")}}));
    QVERIFY(callsTo(dispid::Accept).isEmpty());
  }

  // An "unknown" caller is shown as "nieznany", ringing stops listening once, and the call button
  // accepts instead of dialling.
  void callButtonWhileRingingAnswers() {
    set(2, 1);
    engine_->callerId = "unknown";
    poll();
    QCOMPARE(main_->LPrzychodzaceNr->text(), QStringLiteral("nieznany"));
    QVERIFY(main_->Lstatus->text().contains(QStringLiteral("Połączenie przychodzące")));
    QVERIFY(callsTo(dispid::TerminateListening).size() == 1);
    main_->callButtonDown();
    QCOMPARE(callsTo(dispid::Accept).size(), 1);
    QVERIFY(callsTo(dispid::MakeCall).isEmpty());
  }

  // A "tel:555" left under the "temp" key is dialled once and the key removed; the later states 8,
  // 3, 4, 5 must not dial again, and 555 becomes the first recent number.
  void handedOverNumberIsDialledOnce() {
    settings_->setValue("temp", "tel:555");
    settings_->sync();
    main_->receiveHandoff();
    QCOMPARE(callsTo(dispid::MakeCall), (QList<QVariantList>{{QStringLiteral("555")}}));
    QVERIFY(!settings_->contains("temp"));
    for (int state : {8, 3, 4, 5}) {
      set(2, state);
      poll();
    }
    QCOMPARE(callsTo(dispid::MakeCall).size(), 1);
    QCOMPARE(main_->recentNumbers.entries().value(0), QStringLiteral("555"));
  }

  // An empty hand-off clears only the typed number and dials nothing.
  void rejectedHandOffOnlyDropsTheTypedNumber() {
    main_->DialNumber = "48";
    settings_->setValue("temp", "");
    main_->receiveHandoff();
    QCOMPARE(main_->DialNumber, QString());
    QVERIFY(callsTo(dispid::MakeCall).isEmpty());
  }

  // Losing registration shows the network hint, unregisters once and logs in again with the
  // unprotected password; an unchanged second poll must not log in twice.
  void registrationLostLogsInAgainOnce() {
    set(0, 0);
    poll();
    QVERIFY(status().contains(QStringLiteral("porty 80 i 443 - skontaktuj się z administatorem sieci")));
    QCOMPARE(callsTo(dispid::Unregister).size(), 1);
    QCOMPARE(callsTo(dispid::RegProf), (QList<QVariantList>{{QStringLiteral("demo"), QStringLiteral("demo")}}));
    QCOMPARE(main_->DialNumber, QString());
    poll();  // no change, no second login
    QCOMPARE(callsTo(dispid::RegProf).size(), 1);
  }

  // Dial drops the leading "00", so "0048123" becomes "48123". Sixty-five clock ticks show
  // 00:01:05, and after idle the next call's clock restarts.
  void connectedCallShowsTheClockAndIdleRestores() {
    main_->DialNumber = "0048123";
    main_->Dial();
    QCOMPARE(callsTo(dispid::MakeCall), (QList<QVariantList>{{QStringLiteral("48123")}}));
    set(2, 8);
    poll();
    QCOMPARE(status(), QStringLiteral("Łączę.."));
    set(2, 4);
    poll();
    QCOMPARE(status(), QStringLiteral("Trwa połączenie"));
    QVERIFY(main_->czas->isActive());
    for (int i = 0; i < 65; ++i) main_->czasTimer();
    QCOMPARE(main_->Lczas->text(), QStringLiteral("00:01:05"));
    set(2, 5);
    poll();
    QCOMPARE(status(), QStringLiteral("Wybierz numer"));
    QVERIFY(!main_->czas->isActive());
    QVERIFY(main_->LPhone->text().isEmpty());
    // The next call's clock starts from zero.
    set(2, 4);
    poll();
    main_->czasTimer();
    QCOMPARE(main_->Lczas->text(), QStringLiteral("00:00:01"));
  }

  // '*' sends tone 10 and '#' tone 11; "a" and "@" are typed without a tone.
  void keyboardTypesTheNumberWithTones() {
    QTest::keyClicks(main_.get(), "5*#a@");
    QCOMPARE(main_->DialNumber, QStringLiteral("5*#a@"));
    // Letters and other characters join the number without a tone.
    QCOMPARE(callsTo(dispid::SendTone), (QList<QVariantList>{{5}, {10}, {11}}));
  }

  // Backspace and handset key 16 each remove one character, and the handset display is sent the
  // number after each removal.
  void deleteKeysTakeOffTheLastCharacter() {
    main_->DialNumber = "421";
    QTest::keyClick(main_.get(), Qt::Key_Backspace);
    QCOMPARE(main_->DialNumber, QStringLiteral("42"));
    main_->handleHandsetKey(16);
    QCOMPARE(main_->DialNumber, QStringLiteral("4"));
    QCOMPARE(callsTo(dispid::UsbPhoneLCDprint), (QList<QVariantList>{{QStringLiteral("42")}, {QStringLiteral("4")}}));
    main_->InCall = true;  // Backspace leaves the number alone during a call
    QTest::keyClick(main_.get(), Qt::Key_Backspace);
    QCOMPARE(main_->DialNumber, QStringLiteral("4"));
  }

  // The first testCall starts a test call, and the second ends it and restores the status saved
  // before it.
  void testButtonRestoresTheSavedStatus() {
    main_->testCall();
    QCOMPARE(status(), QStringLiteral("Trwa połączenie"));
    QCOMPARE(callsTo(dispid::Testcall).size(), 1);
    main_->testCall();
    QCOMPARE(status(), QStringLiteral("Wybierz numer"));
    QCOMPARE(callsTo(dispid::TerminateCall).size(), 1);
  }

  // Keys are queued for the reading thread; QTRY_COMPARE spins the event loop until the typed
  // number arrives. Afterwards both keys must show their normal image with no hover flag left set.
  void handsetKeysTypeThroughThePoller() {
    {
      std::lock_guard lock(engine_->mutex);
      engine_->keys = {4, 2};
      engine_->keyReady.notify_all();
    }
    QTRY_COMPARE(main_->DialNumber, QStringLiteral("42"));
    QCOMPARE(callsTo(dispid::SendTone), (QList<QVariantList>{{4}, {2}}));
    QCOMPARE(main_->buttons_[p4]->shownImage(), kNormal);
    QVERIFY(!main_->HoverFlags[p4] && !main_->HoverFlags[p2]);
    const QList<QVariantList> lcd = callsTo(dispid::UsbPhoneLCDprint);
    QVERIFY(lcd.contains(QVariantList{QStringLiteral("4")}) && lcd.contains(QVariantList{QStringLiteral("42")}));
  }

  // A handset's devices are picked by name; a name not in the list leaves no selection, while the
  // other list keeps its choice. An empty InputDevice leaves the microphone unselected.
  void devicesAreSelectedByNameAfterTheListsAreFilled() {
    {
      std::lock_guard lock(engine_->mutex);
      engine_->usbPhone = 1;
      engine_->handsetOut = "Card B";
      engine_->handsetIn = "Card A";
    }
    main_->DeviceTimerTimer();  // a handset came: its devices are used
    QCOMPARE(dialog_->SoundCard->currentText(), QStringLiteral("Card B"));
    QCOMPARE(dialog_->Microphone->currentText(), QStringLiteral("Card A"));
    QCOMPARE(callsTo(dispid::SetAudioOut).last(), QVariantList{QStringLiteral("Card B")});
    QCOMPARE(callsTo(dispid::SetAudioIn).last(), QVariantList{QStringLiteral("Card A")});
    {
      std::lock_guard lock(engine_->mutex);
      engine_->handsetOut = "Card C";  // not listed: nothing is selected
    }
    main_->DeviceTimerTimer();
    QCOMPARE(dialog_->SoundCard->currentIndex(), -1);
    QCOMPARE(dialog_->Microphone->currentText(), QStringLiteral("Card A"));
    dialog_->OutputDevice = "Card B";
    dialog_->InputDevice.clear();
    dialog_->SelectDevices();
    QCOMPARE(dialog_->SoundCard->currentText(), QStringLiteral("Card B"));
    QCOMPARE(dialog_->Microphone->currentIndex(), -1);
  }

  // With the knob at 265, key 15 sends level 100 and Timer2Timer puts the knob at 267; key 18 then
  // sends no new output level.
  void handsetVolumeUpStopsAtTheEnd() {
    main_->SoundVol->move(265, main_->SoundVol->y());
    main_->handleHandsetKey(15);
    QCOMPARE(callsTo(dispid::SetAudioLevelOut).last(), QVariantList{100});
    main_->Timer2Timer();
    QCOMPARE(main_->SoundVol->x(), 267);
    clearCalls();
    main_->handleHandsetKey(18);
    QVERIFY(callsTo(dispid::SetAudioLevelOut).isEmpty());
  }
};

}  // namespace halvox::desktop

// QTEST_MAIN creates the application and runs each private slot as a test, with init and cleanup
// around each one.
QTEST_MAIN(halvox::desktop::FrmMainTest)
#include "frm_main_test.moc"
