// The telephone's pictures: the body and the normal, highlighted and pressed
// image of every button, rendered from the embedded SVG artwork.
#pragma once

#include <array>

#include <QImage>
#include <QPixmap>

#include "desktop/skin_layout.h"

namespace halvox::desktop {

enum ButtonImage : int { kNormal = 0, kHighlighted = 1, kPressed = 2 };

struct SkinImages {
  QImage body;  // kSkinWidth by kSkinHeight, background colour at 0,0
  std::array<std::array<QImage, 3>, kButtonCount> buttons;
  QImage knob;  // kKnobWidth by kKnobHeight
};

// Renders the embedded artwork; the images are empty when it is missing.
SkinImages renderSkin();

// The application's icon (tray, windows, desktop entry).
QImage renderAppIcon(int size);

}  // namespace halvox::desktop
