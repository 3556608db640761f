// The telephone's buttons: their order in HoverFlags, names, places, hints and
// the neighbours whose highlight a hover resets.
#pragma once

#include <array>
#include <vector>

#include <QRect>
#include <QString>

namespace halvox::desktop {

inline constexpr int kSkinWidth = 377;
inline constexpr int kSkinHeight = 465;

// HoverFlags order.
enum ButtonId : int {
  img1, Img2, p1, p2, p3, p4, p5, p6, p7, p8, p9, pg1, p0, ph,
  px1, pm1, pb1, pu1, ptyl1, pt1,
  kButtonCount
};

struct ButtonLayout {
  const char* name;        // object name of the button
  const char* imageBase;   // base of its three image names (normal 1, highlighted 2, pressed 3)
  QRect place;
  const char* hint;        // UTF-8; empty for the keypad
  bool actsOnClick;        // false: mouse down
};

const ButtonLayout& buttonLayout(ButtonId id);

// Buttons whose highlight is reset when `id` is highlighted.
const std::vector<ButtonId>& hoverNeighbours(ButtonId id);

// The side buttons, whose hover arms the leave check.
bool isSideButton(ButtonId id);

// The keypad button of a character "0"-"9", "*", "#"; kButtonCount otherwise.
ButtonId keypadButton(QChar key);

// Knobs of the volume sliders: top edges and size.
inline constexpr int kSoundVolTop = 204;
inline constexpr int kMicVolTop = 220;
inline constexpr int kKnobWidth = 18;
inline constexpr int kKnobHeight = 12;

}  // namespace halvox::desktop
