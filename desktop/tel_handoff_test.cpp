// Both tel: link parses and the hand-off message.
#include <QTest>

#include "desktop/tel_handoff.h"

using namespace halvox::desktop;

// Data-driven Qt test: each *_data slot declares columns and rows, and the slot of the same name
// without the suffix runs once per row, reading that row with QFETCH.
class TelHandoffTest : public QObject {
  Q_OBJECT
 private slots:
  // By these rows, handoffArgument returns an argument of four characters or fewer unchanged and
  // checks only what follows the fourth. Digits there keep the argument, while a plus, a blank or
  // a letter there empties it. The first four characters are never compared with "tel:", as the
  // "xyz:42" row shows.
  void secondCopy_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("stored");
    QTest::newRow("digits") << "tel:123456" << "tel:123456";
    QTest::newRow("plus at position 5") << "tel:+48123" << "";
    QTest::newRow("blank at position 5") << "tel: 123" << "";
    QTest::newRow("no argument") << "" << "";
    QTest::newRow("short is kept unexamined") << "abcd" << "abcd";
    QTest::newRow("bare scheme") << "tel:" << "tel:";
    QTest::newRow("first four never examined") << "xyz:42" << "xyz:42";
    QTest::newRow("letters later") << "tel:12a" << "";
  }
  void secondCopy() {
    QFETCH(QString, argument);
    QFETCH(QString, stored);
    QCOMPARE(handoffArgument(argument), stored);
  }

  // By these rows, startupPendingNumber takes the text after "tel:" wherever it appears
  // ("x-tel:77" gives "77") and trims blanks. It yields an empty string when the scheme is
  // missing, when nothing follows it, or when a plus follows it.
  void startup_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("pending");
    QTest::newRow("digits") << "tel:123456" << "123456";
    QTest::newRow("blank trimmed") << "tel: 123" << "123";
    QTest::newRow("trailing blanks") << "tel:42  " << "42";
    QTest::newRow("plus rejected") << "tel:+48123" << "";
    QTest::newRow("bare scheme") << "tel:" << "";
    QTest::newRow("no scheme") << "123456" << "";
    QTest::newRow("nothing") << "" << "";
    QTest::newRow("scheme later in the text") << "x-tel:77" << "77";
  }
  void startup() {
    QFETCH(QString, argument);
    QFETCH(QString, pending);
    QCOMPARE(startupPendingNumber(argument), pending);
  }

  // Only an argument the parse rejects (empty, or a bare number with no scheme) clears the typed
  // number. "tel:" with nothing after it neither dials nor clears.
  void reception() {
    HandoffReception r = receiveHandoff("tel:123456");
    QVERIFY(r.dial);
    QVERIFY(!r.clearDialNumber);
    QCOMPARE(r.pendingNumber, QString("123456"));

    r = receiveHandoff("");  // a rejected argument: show the window, drop the typed number
    QVERIFY(!r.dial);
    QVERIFY(r.clearDialNumber);
    QCOMPARE(r.pendingNumber, QString());

    r = receiveHandoff("tel:");  // nothing after the scheme: nothing to dial, nothing dropped
    QVERIFY(!r.dial);
    QVERIFY(!r.clearDialNumber);

    r = receiveHandoff("987");  // no scheme at all
    QVERIFY(r.clearDialNumber);
    QVERIFY(!r.dial);
  }

  // The accepted text is "322 332" with no newline. A changed digit, swapped halves, an empty text
  // and an extra field are each rejected.
  void message() {
    QVERIFY(isHandoffMessage(handoffMessage()));
    QVERIFY(isHandoffMessage("322 332"));
    QVERIFY(!isHandoffMessage("322 333\n"));
    QVERIFY(!isHandoffMessage("332 322\n"));
    QVERIFY(!isHandoffMessage(""));
    QVERIFY(!isHandoffMessage("322 332 1\n"));
  }
};

// Runs the slots without creating a GUI application. The moc include supplies the meta-object code
// that Q_OBJECT needs for a class defined in a .cpp file.
QTEST_GUILESS_MAIN(TelHandoffTest)
#include "tel_handoff_test.moc"
