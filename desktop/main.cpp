// halvox: the desktop program. One copy per user; a second copy hands its
// tel: link to the running one and ends.
#include <unistd.h>

#include <cstdio>

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QMessageBox>

#include "desktop/engine_host.h"
#include "desktop/frm_main.h"
#include "desktop/frm_ustawienia.h"
#include "desktop/settings_store.h"
#include "desktop/single_instance.h"
#include "desktop/skin.h"

using namespace halvox::desktop;

namespace {

struct CommandLine {
  QString firstArgument;  // the tel: link, when there is one
  QString testReportPath;
};

// The first argument not consumed by a --test-report pair becomes firstArgument, and later stray
// ones are ignored. For example, "tel:123 --test-report r.txt" gives "tel:123" and "r.txt". A
// trailing --test-report with no value counts as a plain argument.
CommandLine parseCommandLine(const QStringList& arguments) {
  CommandLine line;
  bool haveFirst = false;
  for (int i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments.at(i);
    if (argument == QLatin1String("--test-report") && i + 1 < arguments.size()) {
      line.testReportPath = arguments.at(++i);
    } else if (!haveFirst) {
      line.firstArgument = argument;
      haveFirst = true;
    }
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  // Chromium's sandbox refuses to start as root; the billing page is the
  // provider's own and the view runs no other content.
  if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
  // This attribute has to be set before QApplication is constructed, as Qt WebEngine requires.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Halvox"));
  QApplication::setDesktopFileName(QStringLiteral("halvox"));
  // Closing or hiding the last window does not end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSize(9);
  QApplication::setFont(font);

  // Parsed after QApplication exists, so arguments() no longer holds the options Qt consumed.
  const CommandLine line = parseCommandLine(QApplication::arguments());
  QSettings settings(settingsFilePath(), QSettings::IniFormat);
  const QString serverName = instanceServerName();
  // When handOffToRunningCopy returns true, this copy exits with 0 before any engine, server or
  // window exists.
  if (handOffToRunningCopy(serverName, settings, line.firstArgument)) return 0;
  InstanceServer server(serverName);

  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(renderAppIcon(64))));
  std::unique_ptr<EngineLink> engine;
  // A DispatchFailed from hosting the engine is reported both on stderr and in a message box, and
  // the program ends with 1.
  try {
    engine = std::make_unique<EngineLink>(createHostedEngine());
  } catch (const DispatchFailed& error) {
    std::fprintf(stderr, "halvox: the engine control cannot be created: %s\n", error.what());
    QMessageBox::critical(nullptr, QStringLiteral("Halvox"),
                          QStringLiteral("Nie można uruchomić silnika HalvoxLite:\n%1").arg(QString::fromUtf8(error.what())));
    return 1;
  }
  // The keyring is used unless HALVOX_KEYRING is exactly "off".
  PasswordStore passwords(settingsDirectory(), qEnvironmentVariable("HALVOX_KEYRING") != QLatin1String("off"));
  // context refers to engine, settings and passwords, which are all declared outside the block
  // below so they outlive both windows.
  DesktopContext context{*engine, settings, passwords, loadProviderAddresses(), line.testReportPath};

  int result = 0;
  {
    TFrmMain window(context);
    TFrmUstawienia dialog(window, line.firstArgument);
    QObject::connect(&server, &InstanceServer::handoffReceived, &window, &TFrmMain::receiveHandoff);
    window.show();
    result = QApplication::exec();
  }
  return result;
}
