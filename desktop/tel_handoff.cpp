// The tel: link rules (see tel_handoff.h).
#include "desktop/tel_handoff.h"

#include <QByteArray>
#include <QList>

namespace halvox::desktop {
namespace {

// handoffMessage joins these two numbers into the line "322 332\n", and isHandoffMessage accepts
// only those two fields.
constexpr int kHandoffWParam = 322;
constexpr int kHandoffLParam = 332;

bool allDigits(const QString& text) {
  for (QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  }
  return true;
}

// The characters after the first "tel" and the one following it.
QString afterScheme(const QString& text) {
  // indexOf + 4 skips "tel" and the character after it: "tel:123" gives "123". If "tel" is absent,
  // indexOf returns -1, so both callers check for "tel:" first.
  return text.mid(text.indexOf(QLatin1String("tel")) + 4);
}

}  // namespace

QString handoffArgument(const QString& argument) {
  // Arguments shorter than 5 characters pass unchecked. Otherwise everything after the first four
  // must be digits: "tel:12a" gives an empty value, and "tel:123" passes unchanged.
  if (argument.size() >= 5 && !allDigits(argument.mid(4))) return QString();
  return argument;
}

QString startupPendingNumber(const QString& argument) {
  if (!argument.contains(QLatin1String("tel:"))) return QString();
  const QString number = afterScheme(argument).trimmed();
  // Trimming happens before the digit check, so "tel: 123 " yields "123".
  return allDigits(number) ? number : QString();
}

HandoffReception receiveHandoff(const QString& temp) {
  HandoffReception reception;
  // A value without "tel:" only drops the number being typed.
  if (!temp.contains(QLatin1String("tel:"))) {
    reception.clearDialNumber = true;
    return reception;
  }
  reception.pendingNumber = afterScheme(temp);
  // "tel:" with nothing after it gives an empty number, so no call is dialled.
  reception.dial = !reception.pendingNumber.isEmpty();
  return reception;
}

QByteArray handoffMessage() {
  return QByteArray::number(kHandoffWParam) + ' ' + QByteArray::number(kHandoffLParam) + '\n';
}

bool isHandoffMessage(const QByteArray& line) {
  // trimmed() removes the trailing newline before the line is split on single spaces.
  const QList<QByteArray> parts = line.trimmed().split(' ');
  return parts.size() == 2 && parts[0] == QByteArray::number(kHandoffWParam) &&
         parts[1] == QByteArray::number(kHandoffLParam);
}

}  // namespace halvox::desktop
