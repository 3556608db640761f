// What each handset key code does in the main window.
#pragma once

#include <QChar>
#include <QString>

#include "desktop/skin_layout.h"

namespace halvox::desktop {

enum class HandsetAction {
  Nothing,      // unknown codes and 17
  MarkerOnly,   // 23, 24: Label4 only
  Digit,        // 0-11: a keypad key
  RecallOlder,  // 12, 22
  RecallNewer,  // 13
  VolumeDown,   // 14, 19
  VolumeUp,     // 15, 18
  Delete,       // 16
  Call,         // 20, 25
  HangUp,       // 21
};

struct HandsetKey {
  HandsetAction action = HandsetAction::Nothing;
  QString marker;                 // Label4's new text; empty leaves it
  ButtonId button = kButtonCount; // the button shown pressed
  QChar character;                // appended for Digit
  int tone = -1;                  // SendTone for Digit
};

HandsetKey handsetKey(int code);

}  // namespace halvox::desktop
