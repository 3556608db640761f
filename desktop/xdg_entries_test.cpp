// The tel: handler and start-at-login entries in a user's XDG directories.
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "desktop/xdg_entries.h"

using namespace halvox::desktop;

namespace {

// Returns an empty string when the file cannot be opened, so the contains checks that follow fail
// instead of reading a missing file.
QString read(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// QVERIFY returns from this helper on failure, not from the calling test slot.
void write(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(text);
}

}  // namespace

// Both XDG homes live in one QTemporaryDir, which is deleted together with the test object.
class XdgEntriesTest : public QObject {
  Q_OBJECT
  QTemporaryDir home_;
  QString config() const { return home_.filePath("config"); }
  QString data() const { return home_.filePath("data"); }

 private slots:
  // Runs once before the other slots. On Linux, QStandardPaths reads these variables, so every
  // entry lands inside the temporary directory.
  void initTestCase() {
    qputenv("XDG_CONFIG_HOME", config().toUtf8());
    qputenv("XDG_DATA_HOME", data().toUtf8());
  }

  // The seeded mimeapps.list holds another tel handler and unrelated keys in two sections. Only
  // the tel key may change, and a second registration must still leave exactly one tel key.
  void telHandlerIsTakenOverOnEveryStart() {
    write(config() + "/mimeapps.list",
          "[Added Associations]\ntext/html=browser.desktop;\n\n[Default Applications]\n"
          "x-scheme-handler/tel=other-phone.desktop\ntext/html=browser.desktop\n");
    RegisterTelProtocol("/opt/Hal vox/halvox");
    const QString mimeapps = read(config() + "/mimeapps.list");
    QVERIFY(mimeapps.contains("x-scheme-handler/tel=halvox-tel.desktop\n"));
    QVERIFY(!mimeapps.contains("other-phone"));
    QVERIFY(mimeapps.contains("text/html=browser.desktop\n"));
    QVERIFY(mimeapps.contains("[Added Associations]\ntext/html=browser.desktop;"));
    const QString entry = read(data() + "/applications/halvox-tel.desktop");
    QVERIFY(entry.contains("MimeType=x-scheme-handler/tel;\n"));
    // The space in the path stays inside the quotes, so the Exec line keeps the path as a single
    // argument.
    QVERIFY(entry.contains("Exec=\"/opt/Hal vox/halvox\" %u\n"));
    QVERIFY(entry.contains("Name=URL: Halvox\n"));
    RegisterTelProtocol("/opt/Hal vox/halvox");
    QCOMPARE(read(config() + "/mimeapps.list").count("x-scheme-handler/tel="), 1);
  }

  void keyIsAddedWhereMissing() {
    QCOMPARE(setDesktopFileKey("", "Default Applications", "a/b", "x.desktop"),
             QStringLiteral("[Default Applications]\na/b=x.desktop\n"));
    // The second case inserts the key after the section's last entry, ahead of the blank line that
    // separates it from [Other].
    QCOMPARE(setDesktopFileKey("[Default Applications]\nc/d=y.desktop\n\n[Other]\nk=v\n", "Default Applications",
                               "a/b", "x.desktop"),
             QStringLiteral("[Default Applications]\nc/d=y.desktop\na/b=x.desktop\n\n[Other]\nk=v\n"));
    QCOMPARE(quotedExecArgument("/a/100%\"b"), QStringLiteral("\"/a/100%%\\\"b\""));
  }

  // Covers disabling when nothing was ever written, then enabling, then removing.
  void startAtLogin() {
    const QString entry = config() + "/autostart/halvox.desktop";
    applyStartAtLogin("/usr/bin/halvox", false);  // never written: nothing to remove, nothing reported
    QVERIFY(!QFile::exists(entry));
    applyStartAtLogin("/usr/bin/halvox", true);
    QVERIFY(read(entry).contains("Exec=\"/usr/bin/halvox\"\n"));
    applyStartAtLogin("/usr/bin/halvox", false);
    QVERIFY(!QFile::exists(entry));
  }
};

QTEST_GUILESS_MAIN(XdgEntriesTest)
#include "xdg_entries_test.moc"
