// The keypad, the keyboard and the number display with its grey completion.
#include <QKeyEvent>

#include "desktop/frm_main.h"
#include "desktop/log_window.h"
#include "desktop/number_rules.h"

namespace halvox::desktop {
namespace {

// Accepts '#', '*', ASCII digits, '@' through 'Z' (codes 64 to 90) and lowercase ASCII letters;
// any other typed character is ignored.
bool appendsToNumber(QChar c) {
  const ushort code = c.unicode();
  return c == QLatin1Char('#') || c == QLatin1Char('*') || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
         (code >= 64 && code <= 90) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

QChar keypadCharacter(ButtonId id) {
  // Relies on p1 to p9 being consecutive in ButtonId: p4 gives '1' + 3 = '4'. Any id other than
  // the digits and pg1 maps to '#'.
  if (id >= p1 && id <= p9) return QChar(u'1' + (id - p1));
  if (id == p0) return QLatin1Char('0');
  if (id == pg1) return QLatin1Char('*');
  return QLatin1Char('#');
}

int toneOf(QChar c) {
  // '*' and '#' get tones 10 and 11, digits their own value 0 to 9; the callers pass only these
  // characters.
  if (c == QLatin1Char('*')) return 10;
  if (c == QLatin1Char('#')) return 11;
  return c.unicode() - '0';
}

}  // namespace

void TFrmMain::lcdPrint(const QString& text) { ocx.UsbPhoneLCDprint(text); }

void TFrmMain::keypadDown(ButtonId id) {
  if (KeypadBlocked) return;
  const QChar c = keypadCharacter(id);
  // p1 clears the key marker and p3 also writes a log line; releasing p1 puts the number label's
  // text back on the handset display.
  if (id == p1) Label3.clear();
  DialNumber += c;
  lcdPrint(DialNumber);
  ocx.SendTone(toneOf(c));
  if (id == p3) Log(QStringLiteral("Send tone"));
}

void TFrmMain::keypadUp(ButtonId id) {
  if (id == p1) lcdPrint(LPhone->text());
}

void TFrmMain::callButtonDown() {
  // Marks the number as already shown, so the next display tick does not print it to the handset
  // again.
  LastLcdText = DialNumber;
  dialOrAnswer();
}

void TFrmMain::dialOrAnswer() {
  // Answering goes by the ringing state, not by the caller label: that label
  // keeps the last caller's text, which would dial a second time.
  if ((!DialNumber.isEmpty() && LastPolledState != 4) || Ringing) Dial();
  if (ocx.UsbPhone()) ocx.UsbPhoneRing(0);
}

void TFrmMain::hangUpButtonDown() {
  Label3.clear();
  if (ocx.UsbPhone()) {
    ocx.UsbPhoneRing(0);
    lcdPrint(QString(12, QLatin1Char('%')));
  }
  HangUp();
}

void TFrmMain::deleteButtonDown() {
  if (!DialNumber.isEmpty()) DialNumber.chop(1);
  lcdPrint(DialNumber);
}

void TFrmMain::takeSuggestionAndDial() {
  // The grey completion is appended only while the hint is active, and no call is placed while a
  // call cycle is open, from set-up or connection until the next idle.
  if (HintActive) DialNumber += HintCompletion;
  if (!CallCycleOpen) Dial();
}

void TFrmMain::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  // Key down.
  if (event->key() == Qt::Key_L && (modifiers & Qt::ControlModifier) && (modifiers & Qt::AltModifier)) {
    auto* log = new TLogForm();
    log->setAttribute(Qt::WA_DeleteOnClose, false);
    log->show();
    logForm_ = log;
    return;
  }
  Label3.clear();
  if (event->key() == Qt::Key_Down) {
    bringForward();
    // Down dials even with the keypad blocked; the non-empty marker makes keyReleaseEvent skip its
    // recall step for this same press.
    Label3 = QStringLiteral("dzwon");
    takeSuggestionAndDial();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    // Escape silences the handset, hangs up and minimizes, even while the keypad is blocked.
    if (ocx.UsbPhone()) ocx.UsbPhoneRing(0);
    HangUp();
    showMinimized();
    return;
  }
  if (modifiers & (Qt::ControlModifier | Qt::AltModifier)) return;

  // Key press.
  if (KeypadBlocked) return;
  Label3.clear();
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    takeSuggestionAndDial();
    return;
  }
  if (event->key() == Qt::Key_Backspace) {
    // Backspace edits the number only outside a call.
    if (!InCall) deleteButtonDown();
    return;
  }
  const QString text = event->text();
  if (text.size() != 1 || !appendsToNumber(text.at(0))) return;
  const QChar c = text.at(0);
  DialNumber += c;
  lcdPrint(DialNumber);
  // Letters are appended without a tone.
  if (c.isDigit() || c == QLatin1Char('*') || c == QLatin1Char('#')) ocx.SendTone(toneOf(c));
}

void TFrmMain::keyReleaseEvent(QKeyEvent* event) {
  // Auto-repeats are ignored, so holding an arrow moves one entry; Up goes to older numbers, Down
  // to newer, and past the end the number becomes empty.
  if (event->isAutoRepeat() || !Label3.isEmpty()) return;
  if (event->key() != Qt::Key_Up && event->key() != Qt::Key_Down) return;
  const Recall recall = event->key() == Qt::Key_Up
                            ? recallOlder(RecallIndex, recentNumbers.entries(), RecallSource::Keyboard)
                            : recallNewer(RecallIndex, recentNumbers.entries(), RecallSource::Keyboard);
  RecallIndex = recall.index;
  Label4 = QString::number(recall.shownIndex);
  DialNumber = recall.number.value_or(QString());
  LPhone->setText(DialNumber);
}

void TFrmMain::UpdateNumberDisplay() {
  ++HintTicks;
  // The hint expires after 2500 ms worth of ticks: with a 100 ms interval, on the 25th tick.
  if (HintTicks * Timer1->interval() >= 2500) HintActive = false;
  // Past 18 characters the number is shown in its display form without a hint, and neither the
  // handset display nor Lnumer is updated.
  if (DialNumber.size() > 18) {
    Lpodpowiedz->clear();
    LPhone->setText(numberDisplayText(DialNumber));
    LPhone->adjustSize();
    return;
  }
  LPhone->setText(DialNumber);
  LPhone->adjustSize();
  // The handset display gets the number only when it changed, not on every tick.
  if (DialNumber != LastLcdText) {
    lcdPrint(DialNumber);
    LastLcdText = DialNumber;
  }
  if (!HintActive) Lpodpowiedz->clear();
  // A changed number restarts the hint timeout and asks for a new suggestion.
  if (DialNumber != LastSeenNumber) {
    HintActive = true;
    HintTicks = 0;
    applySuggestion();
    LastSeenNumber = DialNumber;
  }
  Lnumer->setText(callNumberText(Lnumer->text(), DialNumber));
  Lnumer->adjustSize();
  // Centres Lnumer on x = 196: an 81-pixel label gives 196 - 41 = 155.
  Lnumer->move(196 - qRound(Lnumer->width() / 2.0), Lnumer->y());
}

void TFrmMain::applySuggestion() {
  const Suggestion suggestion =
      SuggestNumber(HintActive, DialNumber, recentNumbers.entries(), static_cast<int>(LPhone->text().size()));
  // An unchanged suggestion leaves completion and label as they were; otherwise the label sits
  // right after the number text, and its visibility changes only when the suggestion sets one.
  if (suggestion.unchanged) return;
  HintCompletion = suggestion.completion;
  Lpodpowiedz->setText(suggestion.label);
  Lpodpowiedz->adjustSize();
  if (suggestion.besideNumber) Lpodpowiedz->move(LPhone->x() + LPhone->width(), LPhone->y());
  if (suggestion.visible) Lpodpowiedz->setVisible(*suggestion.visible);
}

}  // namespace halvox::desktop
