// The reaction tables of the main window's polls (see state_reactions.h).
#include "desktop/state_reactions.h"

namespace halvox::desktop {

// regState 1 and 2 ignore detail. regState 0 hides the credit and chooses the text by detail. Any
// other regState, or an unlisted detail, leaves status unset, so the window keeps its text.
RegistrationReaction registrationReaction(int regState, int detail, bool credentialsSet) {
  RegistrationReaction reaction;
  if (regState == 1) {
    reaction.status = QStringLiteral("Rejestruję...");
  } else if (regState == 2) {
    reaction.registered = true;
  } else if (regState == 0) {
    reaction.hideCredit = true;
    switch (detail) {
      case 0:
        // Detail 0 is the only case that depends on credentialsSet, and the only one that sets
        // loginAgain.
        reaction.status = credentialsSet
                              ? QStringLiteral(
                                    "Problem z połączeniem (brak połączenia poprzez porty 80 i 443 - "
                                    "skontaktuj się z administatorem sieci)")
                              : QStringLiteral("Użytownik niezarejestrowany - podaj login i hasło");
        reaction.loginAgain = true;
        break;
      case 1:
      case 2:
        reaction.status = QStringLiteral(
            "Problem z połączeniem (brak połączenia przez port 4569 - skontaktuj się z "
            "administratorem sieci)");
        break;
      case 5:
      case 6:
        reaction.status = QStringLiteral("Zarejestrowany");
        break;
      case 9:
      case 10:
        reaction.status = QStringLiteral("Błędna nazwa użytkownika bądź hasło");
        break;
      default:
        break;
    }
  }
  return reaction;
}

// States outside 0..5 and 8 (for example 6, 7 or -1) give the default: phase None with status
// unset. States 3 and 8 differ only in the number of dots.
CallReaction callReaction(int callState) {
  switch (callState) {
    case 0:
    case 5:
      return {CallPhase::Idle, QStringLiteral("Wybierz numer")};
    case 1:
      return {CallPhase::Ringing, QStringLiteral("Połączenie przychodzące")};
    case 2:
      return {CallPhase::Answering, QStringLiteral("Odbieram połączenie")};
    case 3:
      return {CallPhase::SettingUp, QStringLiteral("Łączę...")};
    case 8:
      return {CallPhase::SettingUp, QStringLiteral("Łączę..")};
    case 4:
      return {CallPhase::Connected, QStringLiteral("Trwa połączenie")};
    default:
      return {};
  }
}

// Only texts over 20 characters are padded: the 23-character "Połączenie przychodzące" becomes 17
// + 23 + 17 = 57 characters.
QString scrollingStatus(const QString& status) {
  if (status.size() <= kStatusScrollLength) return status;
  const QString blanks(17, QLatin1Char(' '));
  return blanks + status + blanks;
}

QString rotateStatus(const QString& status) {
  if (status.size() <= kStatusScrollLength) return status;
  // Moves the first character to the end, so a 57-character padded text returns to its start after
  // 57 ticks. Texts of 20 characters or fewer are never rotated.
  return status.mid(1) + status.at(0);
}

QString callClockText(int hours, int minutes, int seconds) {
  // rightJustified pads to two digits but never truncates, so 100 hours gives "100".
  auto two = [](int value) { return QString::number(value).rightJustified(2, QLatin1Char('0')); };
  return two(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(seconds);
}

QString creditCaption(const QString& credit) {
  // Only these exact strings count as no credit; any other text, for example "0.01", is shown with
  // " PLN" appended.
  if (credit.isEmpty() || credit == QLatin1String("-1") || credit == QLatin1String("0.00") ||
      credit == QLatin1String("0")) {
    return QString();
  }
  return credit + QStringLiteral(" PLN");
}

}  // namespace halvox::desktop
