// The settings dialog "Ustawienia": account, speed class, filters, sound
// devices and start-up options. It also holds the number a tel: link left
// waiting to be dialled.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>

namespace halvox::desktop {

class TFrmMain;

// Speed classes: the text and the SetCodec arguments.
struct SpeedClass {
  const char* text;
  int preferred;
  int allowed;
};
const SpeedClass& speedClass(int index);
inline constexpr int kSpeedClassCount = 3;

// The filter mask of the three boxes: Echo 4, Denoise 1, AGC 2.
int filterMask(bool echo, bool denoise, bool agc);

// Selects the first of the list's first nine entries named `name`; an empty
// or unlisted name leaves the list as it is.
void selectDevice(QComboBox* list, const QString& name);

class TFrmUstawienia : public QWidget {
  Q_OBJECT
 public:
  // Runs the dialog's creation: the start-up link parse, loading the
  // settings into both windows and the engine, the device lists.
  TFrmUstawienia(TFrmMain& main, const QString& firstArgument);

  void ApplySettings();
  void SelectDevices();
  void CodecChange();
  void FilterChange();
  void chClick();
  void Button1Click();
  void Button2Click();
  void btclearClick();

  QString PendingNumber;
  QString RememberedUser;
  QString RememberedPassword;
  bool HoverResetPending = false;
  QString OutputDevice;
  QString InputDevice;

  QLineEdit* EdUzytkownik = nullptr;
  QLineEdit* EdHaslo = nullptr;
  QCheckBox* chremeber = nullptr;
  QComboBox* Codec = nullptr;
  QCheckBox* filter1 = nullptr;
  QCheckBox* filter2 = nullptr;
  QCheckBox* filter3 = nullptr;
  QComboBox* SoundCard = nullptr;
  QComboBox* Microphone = nullptr;
  QCheckBox* chmin = nullptr;
  QCheckBox* chRun = nullptr;
  QPushButton* btclear = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QSpinBox* kraj = nullptr;
  QSpinBox* miasto = nullptr;
  QCheckBox* Ch = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildControls();
  void setDiacriticCaptions();

  TFrmMain& main_;
  QWidget* Panel1 = nullptr;
};

}  // namespace halvox::desktop
