// What the main window makes of a new registration state or call state: the
// status text and which group of actions follows. The window carries the
// actions out; the tables live here so that they can be checked alone.
#pragma once

#include <optional>

#include <QString>

namespace halvox::desktop {

// Reaction to a registration state r with its detail code.
struct RegistrationReaction {
  std::optional<QString> status;  // unset: Lstatus keeps its text
  bool hideCredit = false;         // r is 0
  bool loginAgain = false;         // detail 0: unblock the keypad, Unregister, RegProf
  bool registered = false;         // r is 2: show the user, ask for a fresh credit
};

RegistrationReaction registrationReaction(int regState, int detail, bool credentialsSet);

enum class CallPhase { None, Idle, Ringing, Answering, SettingUp, Connected };

struct CallReaction {
  CallPhase phase = CallPhase::None;
  std::optional<QString> status;
};

CallReaction callReaction(int callState);

// A status longer than this scrolls through Lstatus.
inline constexpr int kStatusScrollLength = 20;

// The text a long status gets when it is set: 17 blanks on each side.
QString scrollingStatus(const QString& status);

// One display tick's rotation of a scrolling status.
QString rotateStatus(const QString& status);

// Call clock text, e.g. 00:01:05.
QString callClockText(int hours, int minutes, int seconds);

// The credit text as the window shows it; empty when it stands for no credit.
QString creditCaption(const QString& credit);

}  // namespace halvox::desktop
