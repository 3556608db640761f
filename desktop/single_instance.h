// One copy per user: the running copy listens on a per-user local socket; a
// second copy stores its tel: link as "temp" and tells the running one.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QSettings>

namespace halvox::desktop {

// Derived from the hand-off message name "Halvox VoIP" and the user's session.
QString instanceServerName();

// Second-copy path: true when a running copy took the hand-off. `argument`
// is the first command-line argument.
bool handOffToRunningCopy(const QString& serverName, QSettings& settings, const QString& argument);

class InstanceServer : public QObject {
  Q_OBJECT
 public:
  explicit InstanceServer(const QString& serverName);
  bool listening() const { return server_.isListening(); }

 signals:
  void handoffReceived();

 private:
  QLocalServer server_;
};

}  // namespace halvox::desktop
