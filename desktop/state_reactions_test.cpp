// The registration-state and call-state reaction tables and the texts that
// go with them.
#include <QTest>

#include "desktop/state_reactions.h"

using namespace halvox::desktop;

// Registering the enum lets QTest use CallPhase as a data column and fetch it with QFETCH.
Q_DECLARE_METATYPE(halvox::desktop::CallPhase)

namespace {
// An unset optional status is compared through value_or(kUnchanged), so this marker stands for
// "status not set" in the data rows.
const QString kUnchanged = QStringLiteral("<unchanged>");
}

class StateReactionsTest : public QObject {
  Q_OBJECT
 private slots:
  // Columns follow the RegistrationReaction fields. Every regState 0 row expects hideCredit, and
  // only the detail 0 rows expect loginAgain.
  void registration_data() {
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("detail");
    QTest::addColumn<bool>("credentials");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("loginAgain");
    QTest::addColumn<bool>("registered");
    QTest::addColumn<bool>("hideCredit");
    QTest::newRow("0/0 with credentials")
        << 0 << 0 << true
        << "Problem z połączeniem (brak połączenia poprzez porty 80 i 443 - skontaktuj się z administatorem sieci)"
        << true << false << true;
    QTest::newRow("0/0 without credentials")
        << 0 << 0 << false << "Użytownik niezarejestrowany - podaj login i hasło" << true << false << true;
    for (int detail : {1, 2}) {
      QTest::addRow("0/%d port 4569", detail)
          << 0 << detail << true
          << "Problem z połączeniem (brak połączenia przez port 4569 - skontaktuj się z administratorem sieci)"
          << false << false << true;
    }
    for (int detail : {5, 6}) {
      QTest::addRow("0/%d", detail) << 0 << detail << true << "Zarejestrowany" << false << false << true;
    }
    for (int detail : {9, 10}) {
      QTest::addRow("0/%d bad login", detail)
          << 0 << detail << true << "Błędna nazwa użytkownika bądź hasło" << false << false << true;
    }
    // Details outside 0, 1, 2, 5, 6, 9 and 10 leave the text alone but still hide the credit.
    for (int detail : {3, 4, 7, 8, 11, 200}) {
      QTest::addRow("0/%d keeps the status", detail) << 0 << detail << true << kUnchanged << false << false << true;
    }
    // Detail 7 shows that regState 1 ignores the detail.
    QTest::newRow("registering") << 1 << 7 << true << "Rejestruję..." << false << false << false;
    // Registered sets only its flag; the status text is left to the window.
    QTest::newRow("registered") << 2 << 0 << true << kUnchanged << false << true << false;
    // An unknown regState sets nothing at all.
    QTest::newRow("unknown") << 3 << 0 << true << kUnchanged << false << false << false;
  }
  void registration() {
    QFETCH(int, reg);
    QFETCH(int, detail);
    QFETCH(bool, credentials);
    QFETCH(QString, status);
    QFETCH(bool, loginAgain);
    QFETCH(bool, registered);
    QFETCH(bool, hideCredit);
    const RegistrationReaction r = registrationReaction(reg, detail, credentials);
    QCOMPARE(r.status.value_or(kUnchanged), status);
    QCOMPARE(r.loginAgain, loginAgain);
    QCOMPARE(r.registered, registered);
    QCOMPARE(r.hideCredit, hideCredit);
  }

  void call_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<CallPhase>("phase");
    QTest::addColumn<QString>("status");
    QTest::newRow("0") << 0 << CallPhase::Idle << "Wybierz numer";
    QTest::newRow("5") << 5 << CallPhase::Idle << "Wybierz numer";
    QTest::newRow("1") << 1 << CallPhase::Ringing << "Połączenie przychodzące";
    QTest::newRow("2") << 2 << CallPhase::Answering << "Odbieram połączenie";
    QTest::newRow("3") << 3 << CallPhase::SettingUp << "Łączę...";
    QTest::newRow("8") << 8 << CallPhase::SettingUp << "Łączę..";
    QTest::newRow("4") << 4 << CallPhase::Connected << "Trwa połączenie";
    // States 6, 7 and -1 reach the default branch, giving phase None and no status.
    QTest::newRow("6 held") << 6 << CallPhase::None << kUnchanged;
    QTest::newRow("7") << 7 << CallPhase::None << kUnchanged;
    QTest::newRow("-1") << -1 << CallPhase::None << kUnchanged;
  }
  void call() {
    QFETCH(int, state);
    QFETCH(CallPhase, phase);
    QFETCH(QString, status);
    const CallReaction r = callReaction(state);
    QCOMPARE(r.phase, phase);
    QCOMPARE(r.status.value_or(kUnchanged), status);
  }

  void longStatusScrolls() {
    const QString incoming = QStringLiteral("Połączenie przychodzące");
    // 23 characters is over the 20-character limit, so this text must scroll.
    QCOMPARE(incoming.size(), 23);
    const QString padded = scrollingStatus(incoming);
    QCOMPARE(padded, QString(17, ' ') + incoming + QString(17, ' '));
    QCOMPARE(rotateStatus(padded), padded.mid(1) + padded.at(0));
    QString text = padded;
    // Rotating once per character (57 times) must bring the padded text back to where it started.
    for (int i = 0; i < padded.size(); ++i) text = rotateStatus(text);
    QCOMPARE(text, padded);
    QCOMPARE(scrollingStatus("Wybierz numer"), QString("Wybierz numer"));
    QCOMPARE(rotateStatus("Wybierz numer"), QString("Wybierz numer"));
    // Exactly 20 characters is at the limit and does not rotate.
    QCOMPARE(rotateStatus(QString(20, 'x')), QString(20, 'x'));
  }

  void callClock() {
    QCOMPARE(callClockText(0, 1, 5), QString("00:01:05"));
    QCOMPARE(callClockText(0, 59, 59), QString("00:59:59"));
    // Each field is padded to two digits on its own.
    QCOMPARE(callClockText(1, 0, 0), QString("01:00:00"));
    QCOMPARE(callClockText(12, 34, 56), QString("12:34:56"));
  }

  void credit() {
    // Each of the four no-credit strings, the empty one included, gives an empty caption.
    for (const char* none : {"-1", "0.00", "0", ""}) QCOMPARE(creditCaption(none), QString());
    QCOMPARE(creditCaption("12.50"), QString("12.50 PLN"));
    QCOMPARE(creditCaption("0.01"), QString("0.01 PLN"));
  }
};

QTEST_GUILESS_MAIN(StateReactionsTest)
#include "state_reactions_test.moc"
