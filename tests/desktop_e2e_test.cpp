// The desktop program end to end: a real window under Xvfb with a window
// manager and a tray host, against the local provider, with a PulseAudio
// null sink for its sound. The program's --test-report file tells what its
// labels show; screenshots are checked at a few pixels and kept in the build
// tree for a person to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include "engine/control/host_loader.h"
#include "engine/control/type_library.h"
#include "tests/desktop_session.h"
#include "tests/support/provider_process.h"
#include "tests/support/pulse_fixture.h"
#include "tests/support/text_tools.h"

namespace halvox::test {
namespace {

using namespace std::chrono_literals;

// Screenshots are written under this directory, a path fixed at build time, so they stay in the
// build tree after the test ends.
const std::string kShots = HALVOX_DESKTOP_SHOT_DIR;

// Gives the program and this process a throwaway home: XDG data, config, state and runtime
// directories under a fresh /tmp directory, exported with setenv so that every program started
// afterwards inherits them. HALVOX_KEYRING is set to off alongside them.
class TempHome {
 public:
  TempHome() {
    // mkdtemp replaces the six X's in place, so the pattern has to be a writable array rather than
    // a string literal.
    char pattern[] = "/tmp/halvox-desktop-XXXXXX";
    root_ = ::mkdtemp(pattern);
    for (const char* name : {"data", "config", "state", "runtime"}) std::filesystem::create_directories(root_ / name);
    // The runtime directory is limited to its owner (mode 0700), the permission an XDG_RUNTIME_DIR
    // is expected to have.
    std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    ::setenv("HALVOX_KEYRING", "off", 1);
  }
  ~TempHome() {
    // The error_code overload of remove_all does not throw, so a failed clean-up cannot escape the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::filesystem::path path(const std::string& name) const { return root_ / name; }

 private:
  std::filesystem::path root_;
};

QJsonObject readReport(const std::string& path) {
  QFile file(QString::fromStdString(path));
  // A missing file gives an empty object, and so does text that is not a JSON object; waitFor
  // counts an empty report as not ready yet.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

// Waits up to `limit` for the report to satisfy `ready`; the last report.
QJsonObject waitFor(const std::string& path, std::chrono::milliseconds limit,
                    const std::function<bool(const QJsonObject&)>& ready) {
  // Polls every 100 ms. On timeout it returns the last report read, which may be empty, so the
  // caller's assertions can print what the program showed.
  const auto end = std::chrono::steady_clock::now() + limit;
  QJsonObject report;
  while (std::chrono::steady_clock::now() < end) {
    report = readReport(path);
    if (!report.isEmpty() && ready(report)) return report;
    std::this_thread::sleep_for(100ms);
  }
  return report;
}

// Each label appears in the report as an object under its own name, with "text" and "visible"
// keys. A missing label reads as an empty string and as hidden.
QString text(const QJsonObject& report, const char* label) { return report[label].toObject()["text"].toString(); }
bool shown(const QJsonObject& report, const char* label) { return report[label].toObject()["visible"].toBool(); }

// A scrolling status shows its text rotated; any rotation counts.
bool statusReads(const QJsonObject& report, const QString& expected) {
  const QString status = text(report, "Lstatus");
  // Doubling the text makes any rotation contain the original: "numer Wybierz " doubled holds
  // "Wybierz numer". This rotated match counts only for texts longer than 20 characters; a shorter
  // status must equal the expected text once trimmed.
  return status.trimmed() == expected || ((status + status).contains(expected) && status.size() > 20);
}

void click(const QJsonValue& place) {
  // The place is an [x, y] pair of screen pixels taken from the report. xdotool moves the pointer
  // there, pauses 0.2 s, then presses button 1.
  const QJsonArray at = place.toArray();
  run_command("xdotool mousemove " + std::to_string(at[0].toInt()) + " " + std::to_string(at[1].toInt()) +
              " sleep 0.2 click 1");
  std::this_thread::sleep_for(80ms);
}

// Letters and digits only: each is its own key name.
void type(const std::string& keys) {
  for (char key : keys) {
    // One xdotool call per character, 40 ms apart; each character is passed as its own key name.
    run_command(std::string("xdotool key ") + key);
    std::this_thread::sleep_for(40ms);
  }
}

QRgb pixel(const QImage& shot, int x, int y) { return shot.pixel(x, y); }

// Green must exceed red by more than 40 and blue by more than 30. For example, (60,160,80) passes,
// while (120,150,120) does not.
bool greenish(QRgb c) { return qGreen(c) > qRed(c) + 40 && qGreen(c) > qBlue(c) + 30; }
// Red must exceed both green and blue by more than 60.
bool reddish(QRgb c) { return qRed(c) > qGreen(c) + 60 && qRed(c) > qBlue(c) + 60; }

// The engine of a second subscriber, in this process, through the same
// registered component.
class SecondSubscriber {
 public:
  // A second hosted instance of the component, separate from the one inside the desktop program.
  SecondSubscriber() : control_(host::HostedControl::create(com::CLSID_HalvoxLite)) {}
  // Dispid 44 is invoked before the hosted control is released.
  ~SecondSubscriber() { control_->invoke(44); }
  int call(int dispid, const std::vector<com::Variant>& args = {}) {
    const com::Variant result = control_->invoke(dispid, args);
    // A boolean result becomes -1 for true and 0 for false. An I4 result passes through unchanged,
    // and any other type reads as 0, the same as false.
    if (result.type() == com::VT_BOOL) return result.boolean() ? -1 : 0;
    if (result.type() == com::VT_I4) return result.i4();
    return 0;
  }

 private:
  std::unique_ptr<host::HostedControl> control_;
};

// Members are built in declaration order: the X session first, which sets DISPLAY, then the
// temporary home, which sets the XDG variables, then the provider and PulseAudio. They are
// destroyed in reverse order. Programs started in a test body are locals, so they go before any of
// these.
class DesktopEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing X tool or an Xvfb that did not start skips the test instead of failing it; the
    // provider and sound must be ready, or the test fails.
    if (!session_.ready()) GTEST_SKIP() << session_.error();
    ASSERT_TRUE(provider_.ready()) << provider_.output();
    ASSERT_TRUE(pulse_.ready()) << pulse_.error();
    conf_ = home_.path("provider.conf");
    // Connect and request timeouts of 2000 and 5000 ms. The engine finds this file through
    // HALVOX_PROVIDER_CONF, which programs started later inherit.
    std::ofstream(conf_) << provider_settings_text(provider_.ports(),
                                                   {"ConnectTimeoutMs = 2000", "RequestTimeoutMs = 5000"});
    ::setenv("HALVOX_PROVIDER_CONF", conf_.c_str(), 1);
    // The engine library must be registered, with exit code 0, before the desktop program or
    // SecondSubscriber creates the component.
    ASSERT_EQ(std::system((std::string(HALVOX_REGSVR_BIN) + " " + HALVOX_LITE_LIBRARY + " >/dev/null").c_str()),
              0);
    report_ = home_.path("report.json").string();
  }

  std::unique_ptr<BackgroundProgram> startProgram(const std::vector<std::string>& extra = {}) {
    // --test-report is always passed, so the program writes the JSON that waitFor reads; extra
    // arguments come after it.
    std::vector<std::string> argv{HALVOX_DESKTOP_BIN, "--test-report", report_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<BackgroundProgram>(argv);
  }

  QImage shot(const std::string& name) {
    const std::string path = kShots + "/" + name;
    // A failed screenshot is only an expectation failure; the returned QImage is then null, which
    // the first test asserts against.
    EXPECT_TRUE(session_.screenshot(path)) << path;
    return QImage(QString::fromStdString(path));
  }

  XSession session_;
  TempHome home_;
  ProviderProcess provider_;
  PulseFixture pulse_;
  std::filesystem::path conf_;
  std::string report_;
};

TEST_F(DesktopEndToEnd, FirstStartLoginCallHangUpIncomingAndHandOff) {
  auto program = startProgram();
  ASSERT_TRUE(program->started());

  // First start: no account yet, so the settings dialog opens beside the window.
  QJsonObject report = waitFor(report_, 15s, [](const QJsonObject& r) {
    return r["settings"].toObject()["visible"].toBool() && r["regState"].toInt() == 0;
  });
  ASSERT_TRUE(report["settings"].toObject()["visible"].toBool()) << "the settings dialog did not open";
  EXPECT_TRUE(statusReads(report, QStringLiteral("Użytownik niezarejestrowany - podaj login i hasło")))
      << text(report, "Lstatus").toStdString();
  EXPECT_TRUE(report["masked"].toBool());
  EXPECT_TRUE(report["trayVisible"].toBool()) << "no system tray icon";
  {
    // The settings file is read as INI from the temporary XDG config directory. The first start
    // has already written defaults such as soundvol 200 and Tel9, but no window.top yet.
    QSettings stored(QString::fromStdString(home_.path("config/Halvox/Halvox.conf").string()), QSettings::IniFormat);
    EXPECT_EQ(stored.value("soundvol").toInt(), 200);
    EXPECT_TRUE(stored.contains("Tel9"));
    EXPECT_FALSE(stored.contains("window.top"));
  }
  // The window geometry starts with its left and top in screen pixels; the pixel probes below are
  // offsets from that corner.
  const QJsonArray window = report["geometry"].toArray();
  const int left = window[0].toInt(), top = window[1].toInt();
  QImage screen = shot("desktop_01_first_start.png");
  ASSERT_FALSE(screen.isNull());
  // Shaped window: its corner shows the desktop behind it, not the skin's
  // background; the call and hang-up keys show their colours.
  EXPECT_EQ(qRed(pixel(screen, left + 2, top + 2)), 0);
  EXPECT_TRUE(greenish(pixel(screen, left + 110, top + 251)));
  EXPECT_TRUE(reddish(pixel(screen, left + 215, top + 251)));
  const QJsonArray dialog = report["settings"].toObject()["geometry"].toArray();
  // Dialog geometry is [x, y, width, height]. The probe sits 40 px in from its left edge and 60 px
  // above its bottom, and must be light (gray above 180).
  EXPECT_GT(qGray(pixel(screen, dialog[0].toInt() + 40, dialog[1].toInt() + dialog[3].toInt() - 60)), 180);

  // Log in with the demo account, once the window manager has framed the
  // dialog (its controls' screen places move with the frame).
  std::this_thread::sleep_for(700ms);
  // Read again after the pause, so the control places include the window manager's frame.
  const QJsonObject settings = readReport(report_)["settings"].toObject();
  click(settings["EdUzytkownik"]);
  type("demo");
  run_command("xdotool key Tab");
  type("demo");
  shot("desktop_01b_account_typed.png");
  click(settings["Button1"]);
  report = waitFor(report_, 20s, [](const QJsonObject& r) {
    return r["regState"].toInt() == 2 && statusReads(r, QStringLiteral("Wybierz numer")) &&
           text(r, "lkonto").endsWith(QStringLiteral(" PLN"));
  });
  // On failure the message shows the status, the dialog's visibility and user, regDetail, and the
  // provider's own list of registrations.
  ASSERT_EQ(report["regState"].toInt(), 2) << text(report, "Lstatus").toStdString() << " dialog shown "
                                           << report["settings"].toObject()["visible"].toBool() << " user "
                                           << report["settings"].toObject()["user"].toString().toStdString()
                                           << " detail "
                                           << report["regDetail"].toInt() << "; registrations: "
                                           << provider_.control("/registrations");
  EXPECT_TRUE(statusReads(report, QStringLiteral("Wybierz numer"))) << text(report, "Lstatus").toStdString();
  EXPECT_TRUE(text(report, "lkonto").endsWith(" PLN")) << text(report, "lkonto").toStdString();
  EXPECT_FALSE(report["settings"].toObject()["visible"].toBool());
  EXPECT_TRUE(report["billingEnabled"].toBool());
  shot("desktop_02_logged_in.png");
  {
    // The raw file is searched: the user name must be stored, and "Pass=demo" must not appear in
    // it.
    QFile stored(QString::fromStdString(home_.path("config/Halvox/Halvox.conf").string()));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray content = stored.readAll();
    EXPECT_TRUE(content.contains("User=demo"));
    EXPECT_FALSE(content.contains("Pass=demo"));
  }

  // The echo service: 9 on the keypad, 0 and 4 from the keyboard, then the call key.
  const QJsonObject buttons = report["buttons"].toObject();
  click(buttons["p9"]);
  type("04");
  // The number label must read 904 before the call key is pressed.
  report = waitFor(report_, 5s, [](const QJsonObject& r) { return text(r, "LPhone") == "904"; });
  ASSERT_EQ(text(report, "LPhone").toStdString(), "904");
  click(buttons["img1"]);
  // A plain string comparison works for the timer because the fixed-width HH:MM:SS text sorts in
  // time order, so 00:00:02 or later means at least two seconds connected.
  report = waitFor(report_, 15s, [](const QJsonObject& r) {
    return statusReads(r, QStringLiteral("Trwa połączenie")) && shown(r, "Lczas") &&
           text(r, "Lczas") >= QStringLiteral("00:00:02");
  });
  EXPECT_TRUE(statusReads(report, QStringLiteral("Trwa połączenie"))) << text(report, "Lstatus").toStdString();
  EXPECT_TRUE(shown(report, "Lczas"));
  // Also confirms the timer is still under ten seconds.
  EXPECT_TRUE(text(report, "Lczas").startsWith(QStringLiteral("00:00:0"))) << text(report, "Lczas").toStdString();
  EXPECT_EQ(report["callState"].toInt(), 4);
  shot("desktop_03_call.png");

  click(buttons["Img2"]);
  report = waitFor(report_, 10s, [](const QJsonObject& r) {
    // Waiting on callState as well confirms the call has actually left state 4, not just that the
    // status text changed.
    return statusReads(r, QStringLiteral("Wybierz numer")) && r["callState"].toInt() != 4;
  });
  EXPECT_TRUE(statusReads(report, QStringLiteral("Wybierz numer"))) << text(report, "Lstatus").toStdString();
  EXPECT_FALSE(shown(report, "Lczas"));

  // An incoming call from the second demo subscriber.
  ::setenv("HALVOX_AUDIO_DRIVER", "silent", 1);
  {
    // The caller lives in this block, so its destructor runs before HALVOX_AUDIO_DRIVER is unset;
    // the variable is set before its engine is created.
    SecondSubscriber caller;
    caller.call(2, {com::Variant(u"demo2"), com::Variant(u"demo2")});
    const auto registered = std::chrono::steady_clock::now() + 15s;
    while (caller.call(16) != 2 && std::chrono::steady_clock::now() < registered) std::this_thread::sleep_for(100ms);
    // Dispid 16 is polled every 100 ms for up to 15 s; 2 is the value this assertion treats as
    // registered.
    ASSERT_EQ(caller.call(16), 2) << "the second subscriber did not register";
    // Dispid 1 is given the number to ring.
    caller.call(1, {com::Variant(u"48221000100")});
    report = waitFor(report_, 15s, [](const QJsonObject& r) {
      // A non-empty balloon is also required, and it must equal the incoming number shown.
      return r["callState"].toInt() == 1 && shown(r, "LPrzychodzaceNr") && !r["balloon"].toString().isEmpty();
    });
    EXPECT_EQ(report["callState"].toInt(), 1);
    EXPECT_TRUE(statusReads(report, QStringLiteral("Połączenie przychodzące")))
        << text(report, "Lstatus").toStdString();
    EXPECT_EQ(text(report, "Lprzychodzace").toStdString(), "Połączenie z numeru:");
    EXPECT_TRUE(shown(report, "LPrzychodzaceNr"));
    EXPECT_FALSE(text(report, "LPrzychodzaceNr").isEmpty());
    EXPECT_EQ(report["balloon"].toString(), text(report, "LPrzychodzaceNr"));
    std::this_thread::sleep_for(300ms);
    shot("desktop_04_incoming.png");
    // After the caller's dispid 7, the desktop must return to the idle status within 10 s.
    caller.call(7);
    report = waitFor(report_, 10s, [](const QJsonObject& r) { return statusReads(r, QStringLiteral("Wybierz numer")); });
    EXPECT_TRUE(statusReads(report, QStringLiteral("Wybierz numer"))) << text(report, "Lstatus").toStdString();
  }
  ::unsetenv("HALVOX_AUDIO_DRIVER");

  // A tel: link given to a second copy is dialled by the running one.
  BackgroundProgram second({HALVOX_DESKTOP_BIN, "tel:904"});
  // The second copy must hand the link over and exit with 0 within 10 s; wait returns -1 if it is
  // still running.
  EXPECT_EQ(second.wait(10s), 0);
  report = waitFor(report_, 15s, [](const QJsonObject& r) { return r["callState"].toInt() == 4; });
  EXPECT_EQ(report["callState"].toInt(), 4) << text(report, "Lstatus").toStdString();
  EXPECT_TRUE(statusReads(report, QStringLiteral("Trwa połączenie")));
  shot("desktop_05_handoff_call.png");
  click(buttons["Img2"]);
  report = waitFor(report_, 10s, [](const QJsonObject& r) { return statusReads(r, QStringLiteral("Wybierz numer")); });
  EXPECT_TRUE(statusReads(report, QStringLiteral("Wybierz numer")));
  // Dialled once: the idle state does not dial the handed-over number again.
  std::this_thread::sleep_for(1500ms);
  // Neither state 4 nor state 8 may appear after the pause; either would mean the number was
  // dialled again.
  EXPECT_NE(readReport(report_)["callState"].toInt(), 4);
  EXPECT_NE(readReport(report_)["callState"].toInt(), 8);

  // The number menu's last item opens the call history, served over HTTPS
  // by the provider with its own CA.
  click(buttons["pb1"]);
  // The pause gives the menu time to open before the key presses.
  std::this_thread::sleep_for(300ms);
  run_command("xdotool key Up");
  run_command("xdotool key Return");
  // The limit is 30 s because the page comes over HTTPS from the provider.
  report = waitFor(report_, 30s, [](const QJsonObject& r) {
    return r["billing"].toObject()["pageTitle"].toString() == QStringLiteral("Historia połączeń");
  });
  const QJsonObject billing = report["billing"].toObject();
  EXPECT_TRUE(billing["visible"].toBool());
  EXPECT_EQ(billing["caption"].toString().toStdString(), "Historia połączeń");
  EXPECT_EQ(billing["pageTitle"].toString().toStdString(), "Historia połączeń");
  std::this_thread::sleep_for(500ms);
  shot("desktop_06_billing.png");
}

}  // namespace
}  // namespace halvox::test
