// The tel: link rules: what a second copy hands over, what the first copy
// takes from its own command line, and what the running copy makes of a
// hand-off.
#pragma once

#include <QByteArray>
#include <QString>

namespace halvox::desktop {

// The value a second copy stores as "temp": anything but digits after the
// first four characters rejects the whole argument.
QString handoffArgument(const QString& argument);

// PendingNumber from the first copy's command line: the digits after "tel:",
// blanks trimmed; anything else gives an empty number.
QString startupPendingNumber(const QString& argument);

// What the running copy does with a received "temp" value.
struct HandoffReception {
  QString pendingNumber;
  bool clearDialNumber = false;  // the number being typed is dropped
  bool dial = false;             // DialNumber := pendingNumber, then Dial
};

HandoffReception receiveHandoff(const QString& temp);

// Text of the local socket message that carries a hand-off, and its check.
QByteArray handoffMessage();
bool isHandoffMessage(const QByteArray& line);

}  // namespace halvox::desktop
