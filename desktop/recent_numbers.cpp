// Recent numbers and their storage (see recent_numbers.h).
#include "desktop/recent_numbers.h"

#include <algorithm>

namespace halvox::desktop {
namespace {

// valueName(3) is "Tel3".
QString valueName(int index) { return QStringLiteral("Tel") + QString::number(index); }

}  // namespace

void RecentNumbers::load(QSettings& settings) {
  for (int i = 0; i < kStoredRecentNumbers; ++i) {
    if (settings.contains(valueName(i))) {
      entries_.append(settings.value(valueName(i)).toString());
    } else {
      // A missing value is written as empty but not appended, so entries_ only grows by the values
      // present.
      settings.setValue(valueName(i), QString());
    }
  }
}

void RecentNumbers::save(QSettings& settings) const {
  const int count = std::min<int>(kStoredRecentNumbers, entries_.size());
  for (int i = 0; i < count; ++i) settings.setValue(valueName(i), entries_.at(i));
  settings.sync();
}

void RecentNumbers::putOnTop(const QString& number) {
  entries_.prepend(number);
  // For [5, 7, 5], putOnTop(7) first gives [7, 5, 7, 5]; lastIndexOf finds 2, leaving [7, 5, 5]. A
  // new number is found only at 0, so nothing is removed.
  const int older = entries_.lastIndexOf(number);
  if (older >= 1) entries_.removeAt(older);
}

void RecentNumbers::clearAll() {
  for (QString& entry : entries_) entry.clear();
}

}  // namespace halvox::desktop
