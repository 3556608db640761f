// What a handset key does in the main window, the volume steps of its volume
// keys and the re-selection of sound devices when handsets come and go.
#include <QThread>

#include "desktop/frm_main.h"
#include "desktop/frm_ustawienia.h"
#include "desktop/handset_keys.h"
#include "desktop/number_rules.h"
#include "desktop/volume_slider.h"

namespace halvox::desktop {

// Blocks the GUI thread for 75 ms so a pressed key image stays on screen; no events are handled
// meanwhile.
void TFrmMain::pause75() { QThread::msleep(75); }

void TFrmMain::handleHandsetKey(int code) {
  const HandsetKey key = handsetKey(code);
  // A non-empty marker from the key table replaces Label4; MarkerOnly keys do nothing more.
  if (!key.marker.isEmpty()) Label4 = key.marker;
  switch (key.action) {
    case HandsetAction::Digit:
      handsetDigit(code, key.button, key.character, key.tone);
      break;
    case HandsetAction::RecallOlder:
      handsetRecall(true);
      break;
    case HandsetAction::RecallNewer:
      handsetRecall(false);
      break;
    case HandsetAction::VolumeDown:
      volumeStep(false);
      break;
    case HandsetAction::VolumeUp:
      volumeStep(true);
      break;
    case HandsetAction::Delete:
      // Button-backed keys press the image and repaint() it at once, because the pause that
      // follows blocks the event loop; then they act, pause and release.
      pressImage(ptyl1);
      buttons_[ptyl1]->repaint();
      deleteButtonDown();
      pause75();
      releaseImage(ptyl1);
      bringForward();
      break;
    case HandsetAction::Call:
      // Skipped while the last polled state is 4 or 2, but the window is still brought forward.
      if (LastPolledState != 4 && LastPolledState != 2) {
        RecallIndex = 10;
        pressImage(img1);
        buttons_[img1]->repaint();
        dialOrAnswer();
        pause75();
        releaseImage(img1);
      }
      bringForward();
      break;
    case HandsetAction::HangUp:
      pressImage(Img2);
      buttons_[Img2]->repaint();
      HangUp();
      pause75();
      releaseImage(Img2);
      // The handset ringer is silenced and its display gets the twelve-'%' line that the other
      // hang-up paths also print.
      ocx.UsbPhoneRing(0);
      lcdPrint(QString(12, QLatin1Char('%')));
      lkonto->show();
      if (DialNumber.isEmpty()) hide();
      break;
    case HandsetAction::MarkerOnly:
    case HandsetAction::Nothing:
      break;
  }
}

void TFrmMain::handsetDigit(int code, ButtonId button, QChar character, int tone) {
  pressImage(button);
  buttons_[button]->repaint();
  DialNumber += character;
  ocx.SendTone(tone);
  // Code 0 shows the number label's text on the handset display instead of the dialled digits.
  lcdPrint(code == 0 ? LPhone->text() : DialNumber);
  pause75();
  releaseImage(button);
  // Code 1 shows the window only when windowState() has no flags set; every other code always
  // shows it.
  if (code != 1 || windowState() == Qt::WindowNoState) show();
  raise();
  activateWindow();
}

void TFrmMain::handsetRecall(bool older) {
  const Recall recall = older ? recallOlder(RecallIndex, recentNumbers.entries(), RecallSource::Handset)
                              : recallNewer(RecallIndex, recentNumbers.entries(), RecallSource::Handset);
  RecallIndex = recall.index;
  if (!recall.number) return;  // past the end of the list: the key stops here
  LPhone->setText(*recall.number);
  DialNumber = *recall.number;
  bringForward();
}

void TFrmMain::volumeStep(bool up) {
  const int step = up ? 2 : -2;
  // Each slider is checked from its own left edge, so one can step while the other is at its end.
  const auto may = [up](int left) { return up ? sliderCanStepUp(left) : sliderCanStepDown(left); };
  if (may(SoundVol->x())) {
    (up ? speakerUp_ : speakerDown_) = true;
    Timer2->start();
    // The level for the position two pixels on is sent now; the knob itself moves later in
    // Timer2Timer, so presses before that tick resend the same level.
    ocx.SetAudioLevelOut(sliderLevel(SoundVol->x() + step));
  }
  if (may(micVol->x())) {
    (up ? micUp_ : micDown_) = true;
    Timer2->start();
    ocx.SetAudioLevelIn(sliderLevel(micVol->x() + step));
  }
}

void TFrmMain::Timer2Timer() {
  // Each flagged knob moves two pixels and its flag clears; an up and a down flag on the same knob
  // cancel out.
  const auto shift = [](SliderKnob* knob, bool& flag, int by) {
    if (!flag) return;
    knob->move(knob->x() + by, knob->y());
    flag = false;
  };
  shift(micVol, micUp_, 2);
  shift(micVol, micDown_, -2);
  shift(SoundVol, speakerUp_, 2);
  shift(SoundVol, speakerDown_, -2);
  Timer2->stop();
}

void TFrmMain::DeviceTimerTimer() {
  // Without the settings dialog there are no device lists to fill, so the timer just stops.
  if (!ustawienia_) return DeviceTimer->stop();
  TFrmUstawienia& d = *ustawienia_;
  FillDeviceLists();
  // With a USB handset its own devices are selected; otherwise each list falls back to its first
  // entry, or to none when empty, and settings are saved.
  if (ocx.UsbPhone()) {
    HandsetOutputDevice = ocx.UsbAudioDeviceOut();
    HandsetInputDevice = ocx.UsbAudioDeviceIn();
    selectDevice(d.SoundCard, HandsetOutputDevice);
    selectDevice(d.Microphone, HandsetInputDevice);
  } else {
    d.SoundCard->setCurrentIndex(d.SoundCard->count() > 0 ? 0 : -1);
    d.Microphone->setCurrentIndex(d.Microphone->count() > 0 ? 0 : -1);
    SaveSettings();
  }
  d.OutputDevice = d.SoundCard->currentText();
  d.InputDevice = d.Microphone->currentText();
  ocx.SetAudioOut(d.OutputDevice);
  ocx.SetAudioIn(d.InputDevice);
  // Stopping here makes each start from the registration poll's DeviceChanged check run this only
  // once.
  DeviceTimer->stop();
}

}  // namespace halvox::desktop
