// The recently dialled numbers, most recent first, stored as Tel0 to Tel9.
#pragma once

#include <QSettings>
#include <QStringList>

namespace halvox::desktop {

inline constexpr int kStoredRecentNumbers = 10;

class RecentNumbers {
 public:
  const QStringList& entries() const { return entries_; }
  bool isEmpty() const { return entries_.isEmpty(); }

  // Appends Tel0 to Tel9 in order, empty ones included; writes the missing
  // ones as empty strings.
  void load(QSettings& settings);

  // Only the first ten entries are stored; stored values past the list's end
  // keep what they had.
  void save(QSettings& settings) const;

  // A dialled number goes to the top; its last older copy goes away.
  void putOnTop(const QString& number);

  // "Usuń historię": every entry becomes empty, the count stays.
  void clearAll();

 private:
  QStringList entries_;
};

}  // namespace halvox::desktop
