// The handset key table (see handset_keys.h).
#include "desktop/handset_keys.h"

namespace halvox::desktop {

// Maps a handset key code to what the main window does with it. Codes outside the table, and 17,
// fall to the final else and return the default key: action Nothing, empty marker, button
// kButtonCount and tone -1, so nothing changes.
HandsetKey handsetKey(int code) {
  HandsetKey key;
  if (code >= 0 && code <= 9) {
    key.action = HandsetAction::Digit;
    key.character = QChar(u'0' + code);
    key.button = keypadButton(key.character);
    key.tone = code;
  } else if (code == 10 || code == 11) {
    key.action = HandsetAction::Digit;
    key.character = code == 10 ? QLatin1Char('*') : QLatin1Char('#');
    key.button = keypadButton(key.character);
    key.tone = code;
  } else if (code == 12 || code == 22) {
    key.action = HandsetAction::RecallOlder;
  } else if (code == 13) {
    key.action = HandsetAction::RecallNewer;
  } else if (code == 14 || code == 19) {
    key.action = HandsetAction::VolumeDown;
  } else if (code == 15 || code == 18) {
    key.action = HandsetAction::VolumeUp;
  } else if (code == 16) {
    key.action = HandsetAction::Delete;
    key.button = ptyl1;
  } else if (code == 20 || code == 25) {
    key.action = HandsetAction::Call;
    key.button = img1;
    key.marker = QStringLiteral("20");
    return key;
  } else if (code == 21) {
    key.action = HandsetAction::HangUp;
    key.button = Img2;
  } else if (code == 23 || code == 24) {
    key.action = HandsetAction::MarkerOnly;
  } else {
    return key;
  }
  // Every other handled code becomes its own marker. For example, 16 gives "16".
  key.marker = QString::number(code);
  return key;
}

}  // namespace halvox::desktop
