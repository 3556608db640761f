// The main window's polls of the engine and its reactions: registration and
// call states, dialling and hanging up, the test call, the credit, the
// incoming caller, the ring sound, the call clock and the display tick.
#include <QSystemTrayIcon>

#include "desktop/billing_window.h"
#include "desktop/frm_main.h"
#include "desktop/frm_ustawienia.h"
#include "desktop/number_rules.h"
#include "desktop/ring_sound.h"
#include "desktop/state_reactions.h"

namespace halvox::desktop {

// Both credentials are read from the settings dialog's fields and come back empty once that dialog
// is gone.
QString TFrmMain::userName() const { return ustawienia_ ? ustawienia_->EdUzytkownik->text() : QString(); }

QString TFrmMain::password() const { return ustawienia_ ? ustawienia_->EdHaslo->text() : QString(); }

bool TFrmMain::credentialsSet() const { return !userName().isEmpty() && !password().isEmpty(); }

void TFrmMain::setStatus(const QString& text) { Lstatus->setText(text); }

void TFrmMain::stopCallClock() {
  czas->stop();
  hours_ = minutes_ = seconds_ = 0;
}

void TFrmMain::TimerGetRegStateTimer() {
  // While the credit label still shows the saved caption, each tick fills it from a direct credit
  // query.
  if (lkonto->text() == SavedCreditCaption) lkonto->setText(ocx.GetCredits() + QStringLiteral(" PLN"));
  // A device change starts DeviceTimer, which reselects the sound devices on its own tick.
  if (ocx.DeviceChanged()) DeviceTimer->start();
  // Until a registration reaction has stored a state, each tick applies the dialog's settings and,
  // when NeedSettings is set, toggles the dialog once.
  if (CachedRegState == -1 && ustawienia_) {
    ustawienia_->ApplySettings();
    if (NeedSettings) {
      toggleSettingsDialog();
      NeedSettings = false;
    }
  }
  const int r = ocx.GetRegState();
  LastPolledState = r;
  // The call state is polled only while registration stays unchanged at 2; on the tick that
  // registration changes, only its reaction runs.
  if (r != CachedRegState) {
    reactToRegistration(r);
  } else if (r == 2) {
    TimerGetStateTimer();
  }
}

void TFrmMain::reactToRegistration(int r) {
  CachedRegState = r;
  // Resetting the cached call state makes the next call poll react even if the call state equals
  // the old one.
  CachedCallState = -1;
  // Every registration change blocks the keypad, stops the ring timer, clears the number and hides
  // the caller labels; the reaction may then unblock the keypad.
  KeypadBlocked = true;
  WAVE->stop();
  DialNumber.clear();
  Lprzychodzace->hide();
  LPrzychodzaceNr->hide();
  regDetail_ = ocx.GetRegStateEx();

  const RegistrationReaction reaction = registrationReaction(r, regDetail_, credentialsSet());
  if (reaction.hideCredit) lkonto->hide();
  if (reaction.status) setStatus(*reaction.status);
  if (reaction.loginAgain) {
    if (EchoTestActive) Lczas->show();
    KeypadBlocked = false;
    EnableKeypad();
    lkonto->show();
    // Without an account there is nothing to log in with; an empty login
    // would only hold the engine's one login slot while the user types his.
    if (credentialsSet()) {
      ocx.Unregister();
      Log(QStringLiteral("Ungerister (echotest)"));
      ocx.RegProf(userName(), password());
      Log(QStringLiteral("RegProf (echotest)"));
      regDetail_ = ocx.GetRegStateEx();
    }
  }
  if (reaction.registered) {
    Ldane->setText(QStringLiteral("Użytkownik : ") + ShortenUser(userName()));
    ocx.GetCreditsThread();
    Log(QStringLiteral("GetCreditsThread"));
    // "-1" makes the next call poll see a differing asynchronous credit and redraw the caption.
    CreditsCache = QStringLiteral("-1");
  }
  Log(QStringLiteral("Zmienil sie RegState na %1 ex %2").arg(r).arg(regDetail_));
  setStatus(scrollingStatus(Lstatus->text()));
}

void TFrmMain::TimerGetStateTimer() {
  if (CreditsCache != ocx.AsyncGetCredits()) {
    UpdateCreditDisplay();
    CreditsCache = ocx.AsyncGetCredits();
  }
  const int s = ocx.GetState();
  LastPolledState = s;
  // While the call state is 1 and a caller is still to be shown, a caller id of "0" leaves the
  // flag set, so the next tick asks again.
  if (s == 1 && CallerShownPending) {
    const QString caller = ocx.GetCallerID().value_or(QString());
    if (caller != QLatin1String("0")) {
      Edit = caller;
      lcdPrint(Edit);
      // The handset rings only when it is also the selected output device.
      if (ocx.UsbPhone() && ustawienia_ && ustawienia_->OutputDevice == HandsetOutputDevice) ocx.UsbPhoneRing(1);
      ShowIncomingCaller();
      CallerShownPending = false;
    }
  }
  if (s == CachedCallState) return;
  CachedCallState = s;
  KeypadBlocked = false;
  if (s != 1) {
    Lprzychodzace->hide();
    LPrzychodzaceNr->hide();
  }
  reactToCall(s);
  ocx.setLastResult(true);
  Log(QStringLiteral("zmienil sie State na %1 regState %2 credits %3")
          .arg(ocx.GetState())
          .arg(ocx.GetRegState())
          .arg(ocx.AsyncGetCredits()));
  setStatus(scrollingStatus(Lstatus->text()));
}

void TFrmMain::reactToCall(int s) {
  const CallReaction reaction = callReaction(s);
  if (reaction.status) setStatus(*reaction.status);
  // Listening is tracked so TerminateListening is sent only after a matching Listen, and Listen
  // only once per idle period.
  const auto stopListening = [this](const char* logText) {
    if (!Listening) return;
    ocx.TerminateListening();
    Log(QLatin1String(logText));
    Listening = false;
  };
  switch (reaction.phase) {
    case CallPhase::Idle:
      // Idle re-arms the caller display, starts listening and dials any number the settings dialog
      // left pending.
      CallerShownPending = true;
      buttons_[img1]->setEnabled(true);
      WAVE->stop();
      InCall = false;
      Ringing = false;
      ocx.UsbPhoneRing(0);
      // The twelve-'%' line is printed only after a Ringing phase set LcdIncoming.
      if (LcdIncoming) {
        lcdPrint(QString(12, QLatin1Char('%')));
        LcdIncoming = false;
      }
      stopCallClock();
      lkonto->show();
      LPhone->show();
      Lczas->hide();
      Lnumer->hide();
      buttons_[ptyl1]->setEnabled(true);
      if (!Listening) {
        ocx.Listen();
        Log(QStringLiteral("Listen"));
        Listening = true;
      }
      if (ustawienia_ && !ustawienia_->PendingNumber.isEmpty()) {
        DialNumber = ustawienia_->PendingNumber;
        Dial();
        ustawienia_->PendingNumber.clear();
      }
      // The first idle after a call cycle, and the first at start-up since CallCycleOpen starts
      // true, clears the number, pending number and hint and refreshes the credit.
      if (CallCycleOpen) {
        DialNumber.clear();
        LPhone->clear();
        if (ustawienia_) ustawienia_->PendingNumber.clear();
        CallCycleOpen = false;
        HintCompletion.clear();
        Lpodpowiedz->clear();
        ocx.GetCreditsThread();
        Log(QStringLiteral("GetCreditsThread"));
        CreditsCache = QStringLiteral("-1");
        UpdateCreditDisplay();
      }
      break;
    case CallPhase::Ringing:
      WAVE->start();
      LcdIncoming = true;
      lkonto->hide();
      Ringing = true;
      LPhone->show();
      DialNumber.clear();
      stopListening("terminateListening");
      break;
    case CallPhase::Answering:
      lkonto->hide();
      WAVE->stop();
      Ringing = false;
      DialNumber.clear();
      CallerShownPending = false;
      stopListening("terminateListening");
      break;
    case CallPhase::SettingUp:
      // Set-up and connection both open a call cycle and disable the call button; connection also
      // disables delete and starts the call clock.
      CallCycleOpen = true;
      InCall = false;
      Ringing = false;
      stopCallClock();
      lkonto->hide();
      LPhone->show();
      Lczas->hide();
      Lnumer->hide();
      buttons_[ptyl1]->setEnabled(true);
      WAVE->stop();
      buttons_[img1]->setEnabled(false);
      CallerShownPending = false;
      stopListening("TerminateListening");
      break;
    case CallPhase::Connected:
      if (ocx.UsbPhone()) ocx.UsbPhoneRing(0);
      buttons_[ptyl1]->setEnabled(false);
      czas->start();
      lkonto->hide();
      Ringing = false;
      InCall = true;
      CallCycleOpen = true;
      WAVE->stop();
      buttons_[img1]->setEnabled(false);
      CallerShownPending = false;
      stopListening("TerminateListening");
      break;
    case CallPhase::None:
      break;
  }
}

void TFrmMain::Dial() {
  pressImage(img1);
  // While ringing, Dial answers instead and leaves the recent numbers untouched.
  if (Ringing) {
    ocx.Accept();
    Log(QStringLiteral("Accept"));
    return;
  }
  HintActive = false;
  // The number is stored in the recent list as typed and saved to settings at once; only the
  // engine gets the normalized form.
  recentNumbers.putOnTop(DialNumber);
  recentNumbers.save(context_.settings);
  const QString number = NormalizeNumber(DialNumber);
  ocx.MakeCall(number);
  Log(QStringLiteral("MakeCall tel: \"") + number + QLatin1Char('"'));
}

void TFrmMain::HangUp() {
  Edit.clear();
  pressImage(Img2);
  if (ustawienia_) ustawienia_->PendingNumber.clear();
  DialNumber.clear();
  // Ending an echo test restores the status it replaced and stops its clock.
  if (EchoTestActive) {
    EchoTestActive = false;
    setStatus(SavedStatus);
    stopCallClock();
    Lczas->hide();
  }
  if (Ringing) {
    ocx.Reject();
    Log(QStringLiteral("Reject"));
  } else {
    ocx.TerminateCall();
    Log(QStringLiteral("TerminateCall"));
  }
}

void TFrmMain::testCall() {
  // The status text drives the toggle: a second call while it reads "Trwa połączenie" hangs up and
  // restores the saved status.
  if (Lstatus->text() != QStringLiteral("Trwa połączenie")) {
    // The clock starts now, but Lczas stays hidden until czasTimer's first tick shows it.
    czas->start();
    EchoTestActive = true;
    Lczas->hide();
    SavedStatus = Lstatus->text();
    setStatus(QStringLiteral("Trwa połączenie"));
    ocx.Testcall();
    DialNumber.clear();
    Log(QStringLiteral("Makecall echotest"));
  } else {
    HangUp();
    setStatus(SavedStatus);
  }
}

void TFrmMain::UpdateCreditDisplay() {
  lkonto->show();
  currentCredit_ = ocx.AsyncGetCredits();
  const QString caption = creditCaption(currentCredit_);
  lkonto->setText(caption);
  lkonto->adjustSize();
  // The billing menu entry is enabled only when the credit yields a non-empty caption.
  nbiling->setEnabled(!caption.isEmpty());
  const QString user = userName();
  Ldane->setText(user.isEmpty() ? QString() : QStringLiteral("Użytkownik : ") + ShortenUser(user));
}

void TFrmMain::ShowIncomingCaller() {
  QString text;
  if (const std::optional<QString> caller = ocx.GetCallerID()) {
    // An id of "unknown" is shown as "nieznany"; with no id at all, a fixed label and message are
    // used.
    text = *caller == QLatin1String("unknown") ? QStringLiteral("nieznany") : *caller;
    LPrzychodzaceNr->setText(text);
  } else {
    LPrzychodzaceNr->setText(QStringLiteral("Nieznany"));
    Label1 = QStringLiteral("nieznany");
    text = QStringLiteral("niemożna pobrać numeru");
  }
  LPrzychodzaceNr->show();
  Lprzychodzace->setText(QStringLiteral("Połączenie z numeru:"));
  Lprzychodzace->adjustSize();
  Lprzychodzace->show();
  // The balloon text is cut to 255 characters and kept for the test report.
  lastBalloon_ = text.left(255);
  if (trayIcon_) {
    trayIcon_->showMessage(QStringLiteral("Połączenie z numeru:"), lastBalloon_, QSystemTrayIcon::Information, 2000);
  }
}

void TFrmMain::WAVETimer() {
  // Without a USB handset every tick plays the ring sound; with one, the handset rings only if it
  // is the selected output, otherwise it is silenced and the sound plays.
  if (!ocx.UsbPhone()) {
    ring_->play();
    return;
  }
  const QString output = ustawienia_ ? ustawienia_->OutputDevice : QString();
  if (output != ocx.UsbAudioDeviceOut()) {
    ocx.UsbPhoneRing(0);
    ring_->play();
  } else {
    ocx.UsbPhoneRing(1);
  }
}

void TFrmMain::czasTimer() {
  lkonto->hide();
  LPhone->hide();
  Lczas->show();
  Lnumer->show();
  // Seconds roll into minutes and minutes into hours: from 0:59:59 the seconds reach 60, the
  // minutes then 60, giving 1:00:00.
  if (++seconds_ == 60) {
    ++minutes_;
    seconds_ = 0;
  }
  if (minutes_ == 60) {
    ++hours_;
    minutes_ = 0;
  }
  Lczas->setText(callClockText(hours_, minutes_, seconds_));
  Lczas->adjustSize();
}

void TFrmMain::Timer1Timer() {
  UpdateNumberDisplay();
  // Hiding at start, when the dialog's chmin box is checked, and releasing the billing window each
  // happen on the first tick only.
  if (!StartMinimizeDone) {
    StartMinimizeDone = true;
    if (ustawienia_ && ustawienia_->chmin->isChecked()) hide();
  }
  if (!BillingReleased) {
    BillingReleased = true;
    if (biling_) biling_->deleteLater();
  }
  CheckHoverLeave();
  if (KeypadBlocked) {
    DisableKeypad();
  } else {
    EnableKeypad();
  }
  setStatus(rotateStatus(Lstatus->text()));
  // With a report path set, the window's texts are written on every tick.
  if (!context_.testReportPath.isEmpty()) writeTestReport();
}

}  // namespace halvox::desktop
