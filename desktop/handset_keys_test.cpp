// The handset key code table.
#include <QTest>

#include "desktop/handset_keys.h"

using namespace halvox::desktop;

// Registers HandsetAction as a meta-type so it can be a data column and be read back with QFETCH.
Q_DECLARE_METATYPE(halvox::desktop::HandsetAction)

class HandsetKeysTest : public QObject {
  Q_OBJECT
 private slots:
  // Each row is the whole expected key for one code. An empty character and a tone of -1 mean
  // those fields keep their defaults, and kButtonCount means no button shows pressed.
  void table_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<HandsetAction>("action");
    QTest::addColumn<QString>("marker");
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("character");
    QTest::addColumn<int>("tone");
    QTest::newRow("0") << 0 << HandsetAction::Digit << "0" << int(p0) << "0" << 0;
    QTest::newRow("1") << 1 << HandsetAction::Digit << "1" << int(p1) << "1" << 1;
    QTest::newRow("5") << 5 << HandsetAction::Digit << "5" << int(p5) << "5" << 5;
    QTest::newRow("9") << 9 << HandsetAction::Digit << "9" << int(p9) << "9" << 9;
    // Star and hash are digits too: their tone equals the code, and only the appended character
    // differs.
    QTest::newRow("star") << 10 << HandsetAction::Digit << "10" << int(pg1) << "*" << 10;
    QTest::newRow("hash") << 11 << HandsetAction::Digit << "11" << int(ph) << "#" << 11;
    QTest::newRow("12") << 12 << HandsetAction::RecallOlder << "12" << int(kButtonCount) << "" << -1;
    QTest::newRow("22") << 22 << HandsetAction::RecallOlder << "22" << int(kButtonCount) << "" << -1;
    QTest::newRow("13") << 13 << HandsetAction::RecallNewer << "13" << int(kButtonCount) << "" << -1;
    QTest::newRow("14") << 14 << HandsetAction::VolumeDown << "14" << int(kButtonCount) << "" << -1;
    QTest::newRow("19") << 19 << HandsetAction::VolumeDown << "19" << int(kButtonCount) << "" << -1;
    QTest::newRow("15") << 15 << HandsetAction::VolumeUp << "15" << int(kButtonCount) << "" << -1;
    QTest::newRow("18") << 18 << HandsetAction::VolumeUp << "18" << int(kButtonCount) << "" << -1;
    QTest::newRow("16") << 16 << HandsetAction::Delete << "16" << int(ptyl1) << "" << -1;
    // 17 lies in the gap between Delete and Call, so even its marker stays empty.
    QTest::newRow("17") << 17 << HandsetAction::Nothing << "" << int(kButtonCount) << "" << -1;
    QTest::newRow("20") << 20 << HandsetAction::Call << "20" << int(img1) << "" << -1;
    // 25 acts exactly like 20, down to the marker.
    QTest::newRow("25 marks 20") << 25 << HandsetAction::Call << "20" << int(img1) << "" << -1;
    QTest::newRow("21") << 21 << HandsetAction::HangUp << "21" << int(Img2) << "" << -1;
    QTest::newRow("23") << 23 << HandsetAction::MarkerOnly << "23" << int(kButtonCount) << "" << -1;
    QTest::newRow("24") << 24 << HandsetAction::MarkerOnly << "24" << int(kButtonCount) << "" << -1;
    // Codes above or below the table both yield the default key.
    QTest::newRow("255 no key") << 255 << HandsetAction::Nothing << "" << int(kButtonCount) << "" << -1;
    QTest::newRow("negative") << -1 << HandsetAction::Nothing << "" << int(kButtonCount) << "" << -1;
  }
  void table() {
    QFETCH(int, code);
    QFETCH(HandsetAction, action);
    QFETCH(QString, marker);
    QFETCH(int, button);
    QFETCH(QString, character);
    QFETCH(int, tone);
    const HandsetKey key = handsetKey(code);
    QCOMPARE(key.action, action);
    QCOMPARE(key.marker, marker);
    QCOMPARE(int(key.button), button);
    // A null QChar becomes an empty QString here, so rows without a character can compare with "".
    QCOMPARE(key.character.isNull() ? QString() : QString(key.character), character);
    QCOMPARE(key.tone, tone);
  }

  // The highlight flag each key's button uses, as the poller's table gives it.
  void hoverFlagIndexes() {
    // Pins the numeric ButtonId values: keypad 0 is 12, digit d is d + 1 (5 gives 6), star 11,
    // hash 13, delete 18, call 0 and hang-up 1. Reordering ButtonId fails this test.
    QCOMPARE(int(handsetKey(0).button), 12);
    for (int d = 1; d <= 9; ++d) QCOMPARE(int(handsetKey(d).button), d + 1);
    QCOMPARE(int(handsetKey(10).button), 11);
    QCOMPARE(int(handsetKey(11).button), 13);
    QCOMPARE(int(handsetKey(16).button), 18);
    QCOMPARE(int(handsetKey(20).button), 0);
    QCOMPARE(int(handsetKey(21).button), 1);
  }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(HandsetKeysTest)
#include "handset_keys_test.moc"
