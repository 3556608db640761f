// Rules of the number display: normalising a dialled number, shortening the
// user name, the grey completion from the recent numbers and the recall keys.
#pragma once

#include <optional>

#include <QString>
#include <QStringList>

namespace halvox::desktop {

// The number as it goes to MakeCall: a leading "*" or "00" is the user's way
// of reaching the provider's own formats and is not part of the number.
QString NormalizeNumber(const QString& number);

// "Użytkownik : " shows at most eight characters of the user name.
QString ShortenUser(const QString& name);

// LPhone's text for a number being typed: long numbers show their tail.
QString numberDisplayText(const QString& dialNumber);

// Lnumer's next text, decided by what it shows now.
QString callNumberText(const QString& currentText, const QString& dialNumber);

// What SuggestNumber does to the completion and its label.
struct Suggestion {
  bool unchanged = false;         // the list is empty: nothing is touched
  QString completion;             // HintCompletion
  QString label;                  // Lpodpowiedz's text
  std::optional<bool> visible;    // shown or hidden; unset leaves it
  bool besideNumber = false;      // the label moves right of LPhone
};

Suggestion SuggestNumber(bool hintActive, const QString& dialNumber, const QStringList& recent,
                         int numberTextLength);

// A recall step: the new RecallIndex and, when it could be read, the entry
// that becomes the number. The keyboard reads missing entries as empty; a
// handset key stops at a missing entry after the index has moved.
struct Recall {
  int index = 0;
  int shownIndex = 0;  // what Label4 receives
  std::optional<QString> number;
};

enum class RecallSource { Keyboard, Handset };

Recall recallOlder(int index, const QStringList& recent, RecallSource source);
Recall recallNewer(int index, const QStringList& recent, RecallSource source);

}  // namespace halvox::desktop
