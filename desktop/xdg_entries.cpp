// tel: handler and start at login (see xdg_entries.h).
#include "desktop/xdg_entries.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace halvox::desktop {
namespace {

// The tel entry's file name is also the value written into mimeapps.list, so the two refer to the
// same file.
const QString kTelEntry = QStringLiteral("halvox-tel.desktop");
const QString kAutostartEntry = QStringLiteral("halvox.desktop");

// Parent directories are created first. QSaveFile writes to a temporary file and replaces the
// target only on commit, so an interrupted write leaves the old file in place. The result is
// commit's.
bool writeFile(const QString& path, const QString& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(text.toUtf8());
  return file.commit();
}

// A missing or unreadable file reads as an empty string, which setDesktopFileKey treats as a text
// with no sections.
QString readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

}  // namespace

// Backslash-escapes double quote, backtick, dollar and backslash, then doubles each percent sign,
// and finally wraps the result in double quotes. Example: /a/100%"b becomes "/a/100%%\"b".
QString quotedExecArgument(const QString& path) {
  QString escaped;
  for (QChar c : path) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
      escaped += QLatin1Char('\\');
    }
    escaped += c;
  }
  // In a desktop entry's Exec a literal percent sign is written twice.
  escaped.replace(QLatin1Char('%'), QLatin1String("%%"));
  return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// Splitting gives a trailing empty element when the text ends in a newline, or a single empty one
// for empty text. Dropping it lets the final join add exactly one newline, so empty input becomes
// just the header and the entry.
QString setDesktopFileKey(const QString& text, const QString& section, const QString& key, const QString& value) {
  QStringList lines = text.split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  const QString header = QLatin1Char('[') + section + QLatin1Char(']');
  const QString entry = key + QLatin1Char('=') + value;
  int start = -1;
  for (int i = 0; i < lines.size(); ++i) {
    if (lines[i].trimmed() == header) {
      start = i;
      break;
    }
  }
  // When the section is missing, it is appended after a blank separator line, which is added only
  // if the text does not already end in a blank line.
  if (start < 0) {
    if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines << QString();
    lines << header << entry;
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
  }
  // The section runs to the next line that starts with "[" after trimming, or to the end of the
  // text.
  int end = start + 1;
  while (end < lines.size() && !lines[end].trimmed().startsWith(QLatin1Char('['))) ++end;
  // The key is compared after trimming both the line and the part before the first "=". Only the
  // first matching line is replaced, and it is replaced whole.
  for (int i = start + 1; i < end; ++i) {
    const QString line = lines[i].trimmed();
    const int equals = line.indexOf(QLatin1Char('='));
    if (equals > 0 && line.left(equals).trimmed() == key) {
      lines[i] = entry;
      return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
  }
  // The new key goes after the section's last non-blank line, so the blank line before the next
  // section stays in front of that section. Example: it lands after "c/d=y.desktop" and before the
  // blank line ahead of "[Other]".
  int insertAt = end;
  while (insertAt > start + 1 && lines[insertAt - 1].trimmed().isEmpty()) --insertAt;
  lines.insert(insertAt, entry);
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// The %u field code passes the tel: link to the program as one argument, and NoDisplay keeps the
// entry out of menus. Both files are rewritten on every call, and the tel key in Default
// Applications is set to this entry whatever it held before.
void RegisterTelProtocol(const QString& programPath) {
  const QString applications =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
  const QString entry = QStringLiteral(
                            "[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=URL: Halvox\n"
                            "Comment=Dials tel: links with Halvox\n"
                            "Icon=halvox\n"
                            "NoDisplay=true\n"
                            "MimeType=x-scheme-handler/tel;\n"
                            "Exec=") +
                        quotedExecArgument(programPath) + QStringLiteral(" %u\n");
  writeFile(applications + QLatin1Char('/') + kTelEntry, entry);

  const QString mimeapps =
      QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/mimeapps.list");
  const QString updated = setDesktopFileKey(readFile(mimeapps), QStringLiteral("Default Applications"),
                                            QStringLiteral("x-scheme-handler/tel"), kTelEntry);
  writeFile(mimeapps, updated);
}

// The autostart entry's Exec has no field code, so the program starts with no argument. Removal is
// attempted only when the file exists.
void applyStartAtLogin(const QString& programPath, bool enabled) {
  const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                       QStringLiteral("/autostart/") + kAutostartEntry;
  if (enabled) {
    writeFile(path, QStringLiteral("[Desktop Entry]\n"
                                   "Type=Application\n"
                                   "Name=Halvox\n"
                                   "Icon=halvox\n"
                                   "Exec=") +
                        quotedExecArgument(programPath) + QLatin1Char('\n'));
  } else if (QFile::exists(path)) {
    QFile::remove(path);
  }
}

}  // namespace halvox::desktop
