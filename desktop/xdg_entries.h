// The program's place in the desktop session: the handler of tel: links and
// the start at login, both as XDG desktop entries of the current user.
#pragma once

#include <QString>

namespace halvox::desktop {

// Writes $XDG_DATA_HOME/applications/halvox-tel.desktop for `programPath` and
// makes it the default handler of x-scheme-handler/tel in
// $XDG_CONFIG_HOME/mimeapps.list, over whatever handler was there.
void RegisterTelProtocol(const QString& programPath);

// Ticked: writes $XDG_CONFIG_HOME/autostart/halvox.desktop starting
// `programPath`. Not ticked: removes that entry if it exists.
void applyStartAtLogin(const QString& programPath, bool enabled);

// Sets `key` to `value` in `section` of an INI-like text (mimeapps.list),
// adding the section or the key when missing.
QString setDesktopFileKey(const QString& text, const QString& section, const QString& key, const QString& value);

// A path as one argument of an Exec line.
QString quotedExecArgument(const QString& path);

}  // namespace halvox::desktop
