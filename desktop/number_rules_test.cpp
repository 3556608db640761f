// Number rules, completion, recall and the slider level formula.
#include <QTest>

#include "desktop/number_rules.h"
#include "desktop/volume_slider.h"

using namespace halvox::desktop;

class NumberRulesTest : public QObject {
  Q_OBJECT
 private slots:
  // Rows trace the single-prefix rule of NormalizeNumber.
  void normalize_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("dialled");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("leading zeros dropped") << "0048123" << "48123";
    QTest::newRow("star dropped") << "*5" << "5";
    QTest::newRow("star before zeros keeps them") << "*0048" << "0048";
    QTest::newRow("two zeros alone are a number") << "00" << "00";
    // Three characters is the shortest input whose "00" is stripped.
    QTest::newRow("three characters") << "001" << "1";
    QTest::newRow("one zero kept") << "012345" << "012345";
    QTest::newRow("plain") << "48221000200" << "48221000200";
    QTest::newRow("user name") << "demo2" << "demo2";
  }
  void normalize() {
    QFETCH(QString, typed);
    QFETCH(QString, dialled);
    QCOMPARE(NormalizeNumber(typed), dialled);
  }

  void shortenUser() {
    QCOMPARE(ShortenUser("demo"), QString("demo"));
    QCOMPARE(ShortenUser("12345678"), QString("12345678"));
    QCOMPARE(ShortenUser("123456789"), QString("12345678..."));
    // Length counts QChar units, and each of these Polish letters is one, so the cut falls after
    // eight letters.
    QCOMPARE(ShortenUser("zażółćgęślą"), QString("zażółćgę..."));
  }

  void longNumbersShowTheirTail() {
    // 18 is the last length shown whole; 19 digits give "..." and the last 16.
    QCOMPARE(numberDisplayText(QString(18, '1')), QString(18, '1'));
    QCOMPARE(numberDisplayText("1234567890123456789"), QString("...4567890123456789"));
    QCOMPARE(callNumberText("short", "123"), QString("123"));
    // 31 characters of current text exceed 30, so the tail of 28 of the 40 sevens is taken.
    QCOMPARE(callNumberText(QString(31, 'x'), QString(40, '7')), "..." + QString(28, '7'));
  }

  void suggestion_data() {
    QTest::addColumn<bool>("hintActive");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("recent");
    QTest::addColumn<QString>("completion");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("visible");  // -1 untouched, 0 hidden, 1 shown
    // The empty entry at index 1 exercises the shorter-than-typed path in the middle of a scan.
    const QStringList list{"48221000200", "", "905", "48123"};
    // "48" matches the first entry, and 2 + 9 characters fit within 18, so the label is the whole
    // rest.
    QTest::newRow("most recent match wins") << true << "48" << list << "221000200" << "221000200" << 1;
    // "481": the first entry does not match, the empty one hides the label, "905" does not match,
    // and "48123" shows it again with "23".
    QTest::newRow("later entry matches after a short one hid it")
        << true << "481" << list << "23" << "23" << 1;
    // The empty entry hid the label and nothing later matched, so visible ends false.
    QTest::newRow("no match") << true << "7" << list << "" << "" << 0;
    QTest::newRow("hint off") << false << "48" << list << "" << "" << -1;
    QTest::newRow("nothing typed") << true << "" << list << "" << "" << -1;
    // 1 + 20 exceeds 18 with only one character typed, so the label keeps 16 - 1 = 15 fives plus
    // "...".
    QTest::newRow("long completion is cut")
        << true << "4" << QStringList{"4" + QString(20, '5')} << QString(20, '5') << QString(15, '5') + "..." << 1;
    // 8 typed plus 10 completion characters is exactly 18, so nothing is cut.
    QTest::newRow("exact fit") << true << "12345678" << QStringList{"123456789012345678"} << "9012345678"
                               << "9012345678" << 1;
    // 17 typed is past 16: the completion "111" is kept, the label is empty and still visible.
    QTest::newRow("typed past sixteen shows nothing")
        << true << QString(17, '1') << QStringList{QString(20, '1')} << "111" << "" << 1;
  }
  void suggestion() {
    QFETCH(bool, hintActive);
    QFETCH(QString, typed);
    QFETCH(QStringList, recent);
    QFETCH(QString, completion);
    QFETCH(QString, label);
    QFETCH(int, visible);
    // The display length is taken as the typed length, as if LPhone showed the whole number.
    const Suggestion s = SuggestNumber(hintActive, typed, recent, typed.size());
    QCOMPARE(s.completion, completion);
    QCOMPARE(s.label, label);
    QCOMPARE(s.visible.has_value() ? int(*s.visible) : -1, visible);
  }

  void suggestionWithEmptyListChangesNothing() {
    // An empty list only sets unchanged and leaves everything else at its defaults.
    QVERIFY(SuggestNumber(true, "12", {}, 2).unchanged);
  }

  // The list has four entries, so indices 4 to 9 are missing, and index 2 is empty.
  void keyboardRecall() {
    const QStringList list{"111", "222", "", "444"};
    Recall r = recallOlder(0, list, RecallSource::Keyboard);
    QCOMPARE(r.index, 1);
    QCOMPARE(*r.number, QString("222"));
    r = recallOlder(1, list, RecallSource::Keyboard);  // entry 2 is empty: back to the top
    QCOMPARE(r.index, 0);
    QCOMPARE(r.shownIndex, 2);
    QCOMPARE(*r.number, QString("111"));
    // 9 wraps to 0, whose entry exists.
    r = recallOlder(9, list, RecallSource::Keyboard);  // wraps to 0
    QCOMPARE(r.index, 0);
    // 4 moves to 5, which is missing, so the keyboard falls back to 0 and entry 0.
    r = recallOlder(4, list, RecallSource::Keyboard);  // past the end reads as empty
    QCOMPARE(r.index, 0);
    QCOMPARE(*r.number, QString("111"));
    // 0 wraps to 9, which is missing; recallNewer does not fall back to 0.
    r = recallNewer(0, list, RecallSource::Keyboard);  // 9 before 0, missing: empty number
    QCOMPARE(r.index, 9);
    QCOMPARE(*r.number, QString());
    // 1 moves to 2, which is missing, so the index falls back to 0. Entry 0 is missing too, so the
    // number is empty.
    r = recallOlder(1, {}, RecallSource::Keyboard);    // empty list empties the number
    QCOMPARE(r.index, 0);
    QCOMPARE(*r.number, QString());
  }

  void handsetRecallStopsAtMissingEntries() {
    const QStringList list{"111", "222"};
    // The handset wraps from 9 to 0 like the keyboard, and reads entry 0.
    Recall r = recallOlder(9, list, RecallSource::Handset);
    QCOMPARE(r.index, 0);
    QCOMPARE(*r.number, QString("111"));
    // 1 moves to 2, which is missing, so the handset keeps index 2 and gets no number.
    r = recallOlder(1, list, RecallSource::Handset);
    QCOMPARE(r.index, 2);
    QVERIFY(!r.number);
    // 0 wraps to 9, which is missing, so there is no number.
    r = recallNewer(0, list, RecallSource::Handset);
    QCOMPARE(r.index, 9);
    QVERIFY(!r.number);
  }

  // Pins sliderLevel at its edges: 135 to 139 give 0, 140 gives 1, 200 gives 49, and 264 and above
  // give 100.
  void sliderLevels_data() {
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("level");
    QTest::newRow("lowest") << 135 << 0;
    QTest::newRow("still zero") << 139 << 0;
    QTest::newRow("first step") << 140 << 1;
    QTest::newRow("default") << 200 << 49;
    QTest::newRow("full from 264") << 264 << 100;
    QTest::newRow("highest") << 268 << 100;
    QTest::newRow("handset step past the end") << 267 << 100;
  }
  void sliderLevels() {
    QFETCH(int, left);
    QFETCH(int, level);
    QCOMPARE(sliderLevel(left), level);
  }

  // Positions 135 to 268 are accepted. Stepping up is allowed at 265 but not at 267, and stepping
  // down at 137 but not at 136.
  void sliderRange() {
    QVERIFY(!sliderAccepts(134));
    QVERIFY(sliderAccepts(135));
    QVERIFY(sliderAccepts(268));
    QVERIFY(!sliderAccepts(269));
    QVERIFY(sliderCanStepUp(265));
    QVERIFY(!sliderCanStepUp(267));
    QVERIFY(sliderCanStepDown(137));
    QVERIFY(!sliderCanStepDown(136));
  }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(NumberRulesTest)
#include "number_rules_test.moc"
