// Stored settings (see settings_store.h).
#include "desktop/settings_store.h"

#include <QStandardPaths>

namespace halvox::desktop {
namespace {

// Booleans and integers are whole numbers in the file; "true" and "false"
// are read too, as QSettings writes them.
std::optional<int> readInteger(const QVariant& value) {
  // " 42 " gives 42, "true" gives 1, and "yes" or "4.5" gives nullopt.
  const QString text = value.toString().trimmed();
  if (text == QLatin1String("true")) return 1;
  if (text == QLatin1String("false")) return 0;
  bool ok = false;
  const int number = text.toInt(&ok);
  if (!ok) return std::nullopt;
  return number;
}

int integerValue(QSettings& settings, const QString& name, int fallback) {
  // A missing value is written with its fallback, so the next load finds it; loadSettings syncs at
  // the end.
  if (!settings.contains(name)) {
    settings.setValue(name, fallback);
    return fallback;
  }
  const std::optional<int> number = readInteger(settings.value(name));
  // A present value that is not a whole number stops the loading.
  if (!number) throw SettingsTypeError(name);
  return *number;
}

bool booleanValue(QSettings& settings, const QString& name, bool fallback) {
  // Any nonzero number reads as true, so a stored 2 is true.
  return integerValue(settings, name, fallback ? 1 : 0) != 0;
}

QString stringValue(QSettings& settings, const QString& name) {
  if (!settings.contains(name)) {
    settings.setValue(name, QString());
    return QString();
  }
  const QVariant value = settings.value(name);
  // Only a value that QSettings returns as a string is accepted; anything else stops the loading.
  if (value.typeId() != QMetaType::QString) throw SettingsTypeError(name);
  return value.toString();
}

}  // namespace

SettingsTypeError::SettingsTypeError(const QString& name)
    : std::runtime_error(("stored value " + name + " has the wrong type").toStdString()) {}

void loadSettings(QSettings& settings, PasswordStore& passwords, StoredSettings& out) {
  out.ch = booleanValue(settings, QStringLiteral("ch"), true);
  out.minimize = booleanValue(settings, QStringLiteral("Mini"), false);
  out.remember = booleanValue(settings, QStringLiteral("Rm"), true);
  out.runAtLogin = booleanValue(settings, QStringLiteral("Run"), false);
  out.user = stringValue(settings, QStringLiteral("User"));
  // An unreadable stored password becomes an empty one, and passwordUnreadable records that it
  // could not be read.
  const std::optional<QString> password = passwords.unprotect(stringValue(settings, QStringLiteral("Pass")));
  out.password = password.value_or(QString());
  out.passwordUnreadable = !password;
  out.outputDevice = stringValue(settings, QStringLiteral("Sound"));
  out.inputDevice = stringValue(settings, QStringLiteral("Mic"));
  out.soundVol = integerValue(settings, QStringLiteral("soundvol"), kSliderDefault);
  out.micVol = integerValue(settings, QStringLiteral("micvol"), kSliderDefault);
  out.codec = integerValue(settings, QStringLiteral("Codec"), 0);
  // The filters fall back to whatever out already holds: false unless the caller set them.
  out.filter1 = booleanValue(settings, QStringLiteral("Filter1"), out.filter1);
  out.filter2 = booleanValue(settings, QStringLiteral("Filter2"), out.filter2);
  out.filter3 = booleanValue(settings, QStringLiteral("Filter3"), out.filter3);
  // The window position has no default: a missing value leaves its field unchanged and is not
  // written back.
  for (auto [name, field] : {std::pair{QStringLiteral("window.top"), &out.windowTop},
                             std::pair{QStringLiteral("window.left"), &out.windowLeft}}) {
    if (!settings.contains(name)) continue;
    const std::optional<int> number = readInteger(settings.value(name));
    if (!number) throw SettingsTypeError(name);
    *field = number;
  }
  // Writes out the defaults added above.
  settings.sync();
}

void saveSettings(QSettings& settings, PasswordStore& passwords, const StoredSettings& values,
                  const SaveContext& context) {
  settings.setValue(QStringLiteral("User"), values.user);
  // With remember off, an empty string replaces any stored password; with it on, the value is
  // whatever protect returns, such as keyring:Pass, or empty.
  settings.setValue(QStringLiteral("Pass"), values.remember ? passwords.protect(values.password) : QString());
  // The device names are taken from the context's texts, not from outputDevice and inputDevice.
  settings.setValue(QStringLiteral("Sound"), context.soundCardText);
  settings.setValue(QStringLiteral("Mic"), context.microphoneText);
  settings.setValue(QStringLiteral("ch"), values.ch ? 1 : 0);
  settings.setValue(QStringLiteral("Rm"), values.remember ? 1 : 0);
  settings.setValue(QStringLiteral("Run"), values.runAtLogin ? 1 : 0);
  settings.setValue(QStringLiteral("Mini"), values.minimize ? 1 : 0);
  settings.setValue(QStringLiteral("Codec"), values.codec);
  settings.setValue(QStringLiteral("Filter1"), values.filter1 ? 1 : 0);
  settings.setValue(QStringLiteral("Filter2"), values.filter2 ? 1 : 0);
  settings.setValue(QStringLiteral("Filter3"), values.filter3 ? 1 : 0);
  // Until the registration poll has seen a state, the stored volumes keep their previous values.
  if (context.storeKnobs) {
    settings.setValue(QStringLiteral("soundvol"), values.soundVol);
    settings.setValue(QStringLiteral("micvol"), values.micVol);
  }
  settings.sync();
}

void saveWindowPosition(QSettings& settings, int top, int left) {
  settings.setValue(QStringLiteral("window.top"), top);
  settings.setValue(QStringLiteral("window.left"), left);
  settings.sync();
}

QString settingsDirectory() {
  // On Linux GenericConfigLocation is the XDG config home, so this is usually ~/.config/Halvox.
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Halvox");
}

QString settingsFilePath() { return settingsDirectory() + QStringLiteral("/Halvox.conf"); }

}  // namespace halvox::desktop
