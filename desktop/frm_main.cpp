// The main window's life cycle: creation, the settings it loads and saves,
// the log, the tel: hand-off and closing.
#include "desktop/frm_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QLocale>
#include <QMessageBox>
#include <QThread>

#include "desktop/frm_ustawienia.h"
#include "desktop/key_poller.h"
#include "desktop/log_window.h"
#include "desktop/ring_sound.h"
#include "desktop/settings_store.h"
#include "desktop/tel_handoff.h"
#include "desktop/volume_slider.h"
#include "desktop/xdg_entries.h"

namespace halvox::desktop {
namespace {

// The timer is owned by parent, named, given its interval in milliseconds and left stopped.
QTimer* makeTimer(QObject* parent, const char* name, int interval) {
  auto* timer = new QTimer(parent);
  timer->setObjectName(QLatin1String(name));
  timer->setInterval(interval);
  return timer;
}

}  // namespace

// ocx refers to context.engine, so the context has to outlive this window.
TFrmMain::TFrmMain(DesktopContext& context)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::Window), context_(context), ocx(context.engine) {
  setObjectName(QStringLiteral("FrmMain"));
  setWindowTitle(QStringLiteral("Halvox"));
  setFocusPolicy(Qt::StrongFocus);
  createSkin();
  createLabels();
  createMenus();
  ring_ = std::make_unique<RingSound>(parseWave(ringToneImage()));

  // Intervals in milliseconds: registration state and Timer1 every 250, czas every 1000, WAVE
  // every 2500, DeviceTimer every 50 and Timer2 every 1. Only TimerGetRegState and Timer1 are
  // started at the end of the constructor.
  TimerGetRegState = makeTimer(this, "TimerGetRegState", 250);
  Timer1 = makeTimer(this, "Timer1", 250);
  czas = makeTimer(this, "czas", 1000);
  WAVE = makeTimer(this, "WAVE", 2500);
  DeviceTimer = makeTimer(this, "DeviceTimer", 50);
  Timer2 = makeTimer(this, "Timer2", 1);
  connect(TimerGetRegState, &QTimer::timeout, this, &TFrmMain::TimerGetRegStateTimer);
  connect(Timer1, &QTimer::timeout, this, &TFrmMain::Timer1Timer);
  connect(czas, &QTimer::timeout, this, &TFrmMain::czasTimer);
  connect(WAVE, &QTimer::timeout, this, &TFrmMain::WAVETimer);
  connect(DeviceTimer, &QTimer::timeout, this, &TFrmMain::DeviceTimerTimer);
  connect(Timer2, &QTimer::timeout, this, &TFrmMain::Timer2Timer);

  // FormCreate.
  EchoTestActive = false;
  lkonto->setText(QStringLiteral(","));
  RecallIndex = 1;
  LcdIncoming = false;
  speakerUp_ = speakerDown_ = micUp_ = micDown_ = false;
  // The poller repeatedly calls UsbPhoneGetKey, which waits for a handset key on the poller's
  // thread, and hands each code to handleHandsetKey.
  poller_ = std::make_unique<KeyPoller>([this] { return ocx.UsbPhoneGetKey(); }, this,
                                        [this](int code) { handleHandsetKey(code); });
  currentCredit_.clear();
  StartMinimizeDone = false;
  BillingReleased = false;
  AddTrayIcon();
  DisableKeypad();
  KeypadBlocked = true;
  RegisterTelProtocol(QCoreApplication::applicationFilePath());
  SetHandCursors();
  Lpodpowiedz->move(Lpodpowiedz->x(), LPhone->y());
  NeedSettings = false;
  BuildWindowRegion();
  HoverFlags.fill(false);
  // Log has to follow the engine call directly because it reports the outcome of the last BOOL
  // call.
  ocx.Listen();
  Log(QStringLiteral("Listen"));
  Listening = true;

  TimerGetRegState->start();
  Timer1->start();
}

// If the poller does not stop within 200 ms, Deactivate ends its wait inside UsbPhoneGetKey before
// reset; if askToClose already reset the poller, nothing is done here.
TFrmMain::~TFrmMain() {
  // FormDestroy.
  RemoveTrayIcon();
  if (poller_) {
    poller_->requestStop();
    if (!poller_->waitStopped(std::chrono::milliseconds(200))) ocx.Deactivate();
    poller_.reset();
  }
}

// Empty until a settings dialog has been attached.
QString TFrmMain::PendingNumberFromDialog() const { return ustawienia_ ? ustawienia_->PendingNumber : QString(); }

void TFrmMain::attachSettingsDialog(TFrmUstawienia* dialog) { ustawienia_ = dialog; }

// Writes nothing without a log window. The stamp is the short local date plus the long local time,
// leaving out the time at exactly midnight, and the suffix is the last BOOL call's outcome.
void TFrmMain::Log(const QString& text) {
  if (!logForm_) return;
  const QDateTime now = QDateTime::currentDateTime();
  const QLocale locale;
  QString stamp = locale.toString(now.date(), QLocale::ShortFormat);
  if (now.time() != QTime(0, 0)) stamp += QLatin1Char(' ') + locale.toString(now.time(), QLocale::LongFormat);
  logForm_->appendLine(stamp + QStringLiteral(": ") + text +
                       (ocx.lastResult() ? QStringLiteral(" ok") : QStringLiteral(" FAILED")));
}

// Another instance leaves a tel: number under the settings key "temp". sync() first reads that
// other process's write, and removing the key and syncing again means each hand-off is handled
// only once; without a settings dialog the key is left in place.
void TFrmMain::receiveHandoff() {
  bringForward();
  QSettings& settings = context_.settings;
  settings.sync();
  if (!settings.contains(QStringLiteral("temp")) || !ustawienia_) return;
  const QString temp = settings.value(QStringLiteral("temp")).toString();
  settings.remove(QStringLiteral("temp"));
  settings.sync();
  const HandoffReception reception = halvox::desktop::receiveHandoff(temp);
  ustawienia_->PendingNumber = reception.pendingNumber;
  if (reception.clearDialNumber) DialNumber.clear();
  if (reception.dial) {
    DialNumber = reception.pendingNumber;
    Dial();
    // Dialled now: the next idle state must not dial it again.
    ustawienia_->PendingNumber.clear();
  }
}

// Dereferences ustawienia_, so a settings dialog has to be attached first. A SettingsTypeError
// stops reading at the bad entry, and the fields after it keep their defaults.
void TFrmMain::LoadSettings() {
  TFrmUstawienia& d = *ustawienia_;
  StoredSettings values;
  try {
    recentNumbers.load(context_.settings);
    loadSettings(context_.settings, context_.passwords, values);
  } catch (const SettingsTypeError& error) {
    qWarning("%s; the settings after it keep their defaults", error.what());
  }
  d.Ch->setChecked(values.ch);
  d.chmin->setChecked(values.minimize);
  d.chremeber->setChecked(values.remember);
  d.chRun->setChecked(values.runAtLogin);
  d.EdUzytkownik->setText(values.user);
  d.EdHaslo->setText(values.password);
  d.OutputDevice = values.outputDevice;
  d.InputDevice = values.inputDevice;
  // A volume is stored as the slider's x position; sliderLevel turns that position into the level
  // sent to the engine.
  SoundVol->move(values.soundVol, SoundVol->y());
  ocx.SetAudioLevelOut(sliderLevel(values.soundVol));
  micVol->move(values.micVol, micVol->y());
  ocx.SetAudioLevelIn(sliderLevel(values.micVol));
  // A stored codec index outside the list selects nothing (-1) instead of a wrong entry.
  d.Codec->setCurrentIndex(values.codec >= 0 && values.codec < d.Codec->count() ? values.codec : -1);
  d.CodecChange();
  d.filter1->setChecked(values.filter1);
  d.filter2->setChecked(values.filter2);
  d.filter3->setChecked(values.filter3);
  d.FilterChange();
  // Top and left are stored separately and each is applied only when present.
  if (values.windowTop) move(x(), *values.windowTop);
  if (values.windowLeft) move(*values.windowLeft, y());
  if (!d.OutputDevice.isEmpty()) {
    ocx.SetAudioOut(d.OutputDevice);
    Log(QStringLiteral("SetAudioOut"));
  }
  if (!d.InputDevice.isEmpty()) {
    ocx.SetAudioIn(d.InputDevice);
    Log(QStringLiteral("SetAudioIn"));
  }
  // An empty field and a single space both count as not given.
  const auto given = [](const QString& text) { return !text.isEmpty() && text != QLatin1String(" "); };
  // Remembered, complete credentials show the user's name; otherwise NeedSettings is set, and when
  // not remembering, the password field is also cleared.
  if (d.chremeber->isChecked()) {
    if (given(d.EdHaslo->text()) && given(d.EdUzytkownik->text())) {
      Ldane->setText(QStringLiteral("Użytkownik : ") + d.EdUzytkownik->text());
    } else {
      NeedSettings = true;
    }
  } else {
    d.EdHaslo->clear();
    NeedSettings = true;
  }
}

// Does nothing without a settings dialog. It saves the volume sliders' x positions and passes the
// chosen device names plus whether a registration state has been cached (CachedRegState other than
// -1).
void TFrmMain::SaveSettings() {
  if (!ustawienia_) return;
  TFrmUstawienia& d = *ustawienia_;
  StoredSettings values;
  values.user = d.EdUzytkownik->text();
  values.password = d.EdHaslo->text();
  values.remember = d.chremeber->isChecked();
  values.minimize = d.chmin->isChecked();
  values.runAtLogin = d.chRun->isChecked();
  values.ch = d.Ch->isChecked();
  values.codec = d.Codec->currentIndex();
  values.filter1 = d.filter1->isChecked();
  values.filter2 = d.filter2->isChecked();
  values.filter3 = d.filter3->isChecked();
  values.soundVol = SoundVol->x();
  values.micVol = micVol->x();
  saveSettings(context_.settings, context_.passwords, values,
               {d.SoundCard->currentText(), d.Microphone->currentText(), CachedRegState != -1});
}

// The engine answers with newline-separated device names. The text is cut to 254 characters before
// splitting, so a name past that point is shortened or lost, and the lists are left with no
// selection.
void TFrmMain::FillDeviceLists() {
  if (!ustawienia_) return;
  const auto fill = [](QComboBox* list, const QString& names) {
    list->clear();
    for (const QString& name : names.left(254).split(QLatin1Char('\n'))) list->addItem(name);
    list->setCurrentIndex(-1);
  };
  fill(ustawienia_->SoundCard, ocx.GetAudioOut());
  fill(ustawienia_->Microphone, ocx.GetAudioIn());
}

// After a Yes, the poller is stopped with the same 200 ms wait as in the destructor, Deactivate is
// called once on either path, and after a 300 ms pause the window is closed.
void TFrmMain::askToClose() {
  const auto answer = QMessageBox::question(this, QStringLiteral("Zamknij"),
                                            QStringLiteral("Czy jesteś pewien, że chcesz zamknąć program ?"),
                                            QMessageBox::Yes | QMessageBox::No);
  if (answer != QMessageBox::Yes) return;
  // The poller waits inside UsbPhoneGetKey; deactivating the engine is what
  // ends that wait, so it comes first when the poller does not end alone.
  poller_->requestStop();
  bool deactivated = false;
  if (!poller_->waitStopped(std::chrono::milliseconds(200))) {
    ocx.Deactivate();
    deactivated = true;
  }
  poller_.reset();
  if (!deactivated) ocx.Deactivate();
  QThread::msleep(300);
  confirmedExit_ = true;
  close();
}

// closing_ makes only the first close event end the call, unregister, save the window position and
// settings, and quit the application; later close events go straight to QWidget.
void TFrmMain::closeEvent(QCloseEvent* event) {
  if (closing_) return QWidget::closeEvent(event);
  closing_ = true;
  // FormClose.
  ocx.TerminateCall();
  ocx.Unregister();
  saveWindowPosition(context_.settings, y(), x());
  SaveSettings();
  event->accept();
  QApplication::quit();
}

}  // namespace halvox::desktop
