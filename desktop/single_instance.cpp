// Single instance and the hand-off (see single_instance.h).
#include "desktop/single_instance.h"

#include <unistd.h>

#include <QLocalSocket>

#include "desktop/tel_handoff.h"

namespace halvox::desktop {

QString instanceServerName() {
  // The session's runtime directory belongs to this user and this session.
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty()) return runtime + QStringLiteral("/Halvox-VoIP");
  return QStringLiteral("Halvox-VoIP-%1").arg(::getuid());
}

bool handOffToRunningCopy(const QString& serverName, QSettings& settings, const QString& argument) {
  QLocalSocket socket;
  socket.connectToServer(serverName);
  if (!socket.waitForConnected(1000)) return false;
  settings.setValue(QStringLiteral("temp"), handoffArgument(argument));
  settings.sync();
  if (settings.status() != QSettings::NoError) return true;  // no hand-off without the value
  socket.write(handoffMessage());
  socket.waitForBytesWritten(1000);
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
  return true;
}

InstanceServer::InstanceServer(const QString& serverName) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(serverName)) {
    // Nobody answered on it, so the socket is left over from a copy that died.
    QLocalServer::removeServer(serverName);
    server_.listen(serverName);
  }
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        while (socket->canReadLine()) {
          if (isHandoffMessage(socket->readLine())) emit handoffReceived();
        }
      });
    }
  });
}

}  // namespace halvox::desktop
