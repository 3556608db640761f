// Rules of the number display (see number_rules.h).
#include "desktop/number_rules.h"

namespace halvox::desktop {

// At most one prefix goes. A star is checked first, so "*0048" keeps its zeros. "00" alone stays,
// since stripping needs three or more characters.
QString NormalizeNumber(const QString& number) {
  if (number.isEmpty()) return number;
  if (number.startsWith(QLatin1Char('*'))) return number.mid(1);
  if (number.size() >= 3 && number.startsWith(QLatin1String("00"))) return number.mid(2);
  return number;
}

QString ShortenUser(const QString& name) {
  // More than eight characters become the first eight plus "...". For example, "123456789" gives
  // "12345678...".
  if (name.size() > 8) return name.left(8) + QStringLiteral("...");
  return name;
}

QString numberDisplayText(const QString& dialNumber) {
  // Up to 18 characters show as they are. Longer numbers show "..." and their last 16 characters,
  // 19 in all.
  if (dialNumber.size() > 18) return QStringLiteral("...") + dialNumber.right(16);
  return dialNumber;
}

QString callNumberText(const QString& currentText, const QString& dialNumber) {
  // The choice depends on the length of the current text, not of the number. Above 30 it shows
  // "..." and the last 28 characters.
  if (currentText.size() > 30) return QStringLiteral("...") + dialNumber.right(28);
  return dialNumber;
}

Suggestion SuggestNumber(bool hintActive, const QString& dialNumber, const QStringList& recent,
                         int numberTextLength) {
  Suggestion result;
  // With the hint off or nothing typed, the default result leaves visible unset, so nothing
  // changes.
  if (!hintActive || dialNumber.isEmpty()) return result;
  if (recent.isEmpty()) {
    result.unchanged = true;
    return result;
  }
  // Scans from the front, and the first entry that is at least as long and starts with the typed
  // number wins. A shorter entry hides the label but the scan goes on, so a later match shows it
  // again.
  for (const QString& entry : recent) {
    if (entry.size() < dialNumber.size()) {
      result.label.clear();
      result.visible = false;
      continue;
    }
    if (!entry.startsWith(dialNumber)) continue;
    result.completion = entry.mid(dialNumber.size());
    result.besideNumber = true;
    result.visible = true;
    // The completion fits when typed length plus completion is at most 18: 8 + 10 fits. Otherwise,
    // up to 16 typed, it keeps 16 - length characters plus "...": typed "4" with a 20-character
    // completion gives 15 plus "...".
    if (numberTextLength + result.completion.size() <= 18) {
      result.label = result.completion;
    } else if (dialNumber.size() > 16) {
      // Past 16 typed characters the label is empty, yet visible stays true.
      result.label.clear();
    } else {
      result.label = result.completion.left(16 - numberTextLength) + QStringLiteral("...");
    }
    return result;
  }
  // With no match, visible keeps whatever shorter entries set: hidden if one was seen, otherwise
  // unset.
  result.label.clear();
  result.completion.clear();
  return result;
}

namespace {

// Any index outside the list, negative included, reads as missing.
std::optional<QString> entryAt(const QStringList& recent, int index) {
  if (index < 0 || index >= recent.size()) return std::nullopt;
  return recent.at(index);
}

// The entry at the recall index becomes the number; a missing one reads as
// empty from the keyboard and ends a handset key.
Recall withEntry(Recall recall, const QStringList& recent, RecallSource source) {
  // A missing entry leaves number unset for the handset and sets it empty for the keyboard.
  if (const std::optional<QString> entry = entryAt(recent, recall.index)) {
    recall.number = *entry;
  } else if (source == RecallSource::Keyboard) {
    recall.number = QString();
  }
  return recall;
}

}  // namespace

Recall recallOlder(int index, const QStringList& recent, RecallSource source) {
  Recall result;
  // Moves one older and wraps from 9 to 0. shownIndex keeps this moved index even when index is
  // reset below.
  result.index = index + 1 >= 10 ? 0 : index + 1;
  result.shownIndex = result.index;
  const std::optional<QString> entry = entryAt(recent, result.index);
  // A missing entry ends a handset step with no number. The keyboard, like an empty entry, falls
  // back to 0. For example, from 1 with entry 2 empty: index 0, shownIndex 2, number from entry 0.
  if (!entry) {
    if (source == RecallSource::Handset) return result;
    result.index = 0;
  } else if (entry->isEmpty()) {
    result.index = 0;
  }
  return withEntry(result, recent, source);
}

Recall recallNewer(int index, const QStringList& recent, RecallSource source) {
  Recall result;
  // Moves one newer and wraps from 0 to 9. There is no fallback to 0, so a missing entry gives an
  // empty number from the keyboard and none from the handset.
  result.index = index <= 0 ? 9 : index - 1;
  result.shownIndex = result.index;
  return withEntry(result, recent, source);
}

}  // namespace halvox::desktop
