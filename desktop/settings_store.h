// The program's stored settings: names, defaults, loading (which writes every
// missing value with its default) and the save rules.
#pragma once

#include <optional>
#include <stdexcept>

#include <QSettings>
#include <QString>

#include "desktop/password_store.h"
#include "desktop/volume_slider.h"

namespace halvox::desktop {

struct StoredSettings {
  QString user;
  QString password;
  bool remember = true;      // "Zapamiętaj hasło"
  bool minimize = false;     // "Zminimalizuj przy uruchomieniu"
  bool runAtLogin = false;   // "Uruchom przy starcie"
  QString outputDevice;
  QString inputDevice;
  int soundVol = kSliderDefault;
  int micVol = kSliderDefault;
  int codec = 0;
  bool filter1 = false;      // Echo
  bool filter2 = false;      // Denoise
  bool filter3 = false;      // AGC
  bool ch = true;
  std::optional<int> windowTop;
  std::optional<int> windowLeft;
  // The stored password could not be read back (another user's key, a
  // keyring that is gone): it counts as no password.
  bool passwordUnreadable = false;
};

// A stored value of the wrong type ends the loading.
class SettingsTypeError : public std::runtime_error {
 public:
  explicit SettingsTypeError(const QString& name);
};

// Reads every value into `out` in the stored order, writing missing ones with
// their defaults. Throws SettingsTypeError with the values before the bad one
// already in `out`.
void loadSettings(QSettings& settings, PasswordStore& passwords, StoredSettings& out);

// What a save writes besides the settings themselves.
struct SaveContext {
  QString soundCardText;   // the text of SoundCard
  QString microphoneText;  // the text of Microphone
  bool storeKnobs = false; // the registration poll has seen a state
};

void saveSettings(QSettings& settings, PasswordStore& passwords, const StoredSettings& values,
                  const SaveContext& context);

void saveWindowPosition(QSettings& settings, int top, int left);

// Where the settings live: $XDG_CONFIG_HOME/Halvox/Halvox.conf.
QString settingsFilePath();
QString settingsDirectory();

}  // namespace halvox::desktop
