// Button table of the telephone skin (see skin_layout.h).
#include "desktop/skin_layout.h"

namespace halvox::desktop {
namespace {

// The entries must stay in ButtonId order, because buttonLayout indexes this array by id. Keypad
// rows sit at y 267, 299 and 331, then 365 for the taller bottom row; the columns span x 88..164,
// 165..220 and 221..294.
const std::array<ButtonLayout, kButtonCount> kButtons = {{
    {"img1", "img1", QRect(88, 235, 104, 32), "Zadzwoń", false},
    {"Img2", "img2", QRect(193, 235, 102, 32), "Rozłącz", false},
    {"p1", "p1", QRect(88, 267, 76, 33), "", false},
    {"p2", "p2", QRect(165, 267, 56, 33), "", false},
    {"p3", "p3", QRect(221, 267, 74, 33), "", false},
    {"p4", "p4", QRect(88, 299, 76, 33), "", false},
    {"p5", "p5", QRect(165, 299, 56, 33), "", false},
    {"p6", "p6", QRect(221, 299, 74, 33), "", false},
    {"p7", "p7", QRect(88, 331, 76, 33), "", false},
    {"p8", "p8", QRect(165, 331, 56, 33), "", false},
    {"p9", "p9", QRect(221, 331, 74, 33), "", false},
    {"pg1", "pg1", QRect(102, 365, 62, 42), "", false},
    {"p0", "p0", QRect(165, 365, 56, 42), "", false},
    {"ph", "ph", QRect(221, 365, 65, 42), "", false},
    {"px1", "px1", QRect(296, 63, 35, 29), "Wyjdź", true},
    {"pm1", "pm1", QRect(296, 91, 35, 28), "Minimalizacja", true},
    {"pb1", "pb1", QRect(296, 118, 35, 26), "Billing", true},
    {"pu1", "pu1", QRect(296, 144, 35, 29), "Opcje", true},
    {"ptyl1", "ptyl1", QRect(296, 228, 35, 31), "Usuń", false},
    {"pt1", "pt1", QRect(295, 172, 38, 30), "Test Halvox", true},
}};

// One list per ButtonId, in enum order, naming the buttons whose highlight is cleared when that
// button lights up.
const std::array<std::vector<ButtonId>, kButtonCount> kNeighbours = {{
    {Img2, p1, p2},                      // img1
    {img1, p2, p3, ptyl1},               // Img2
    {img1, p2, p4, p5},                  // p1
    {img1, Img2, p1, p3, p4, p5, p6},    // p2
    {img1, Img2, p2, p5, p6},            // p3
    {p1, p2, p5, p7, p8},                // p4
    {p1, p2, p3, p4, p6, p7, p8, p9},    // p5
    {p2, p3, p5, p8, p9},                // p6
    {p4, p5, p8, pg1, p0},               // p7
    {p4, p5, p6, p7, p9, pg1, p0, ph},   // p8
    {p5, p6, p8, p0, ph},                // p9
    {p7, p8, p0},                        // pg1
    {p7, p8, p9, pg1, ph},               // p0
    {p7, p8, p9, pg1, p0},               // ph
    {pm1},                               // px1
    {px1, pb1},                          // pm1
    {pm1, pu1},                          // pb1
    {pb1, pt1},                          // pu1
    {Img2, p3},                          // ptyl1
    {pu1},                               // pt1
}};

}  // namespace

// at() throws std::out_of_range for any id outside 0..19, including the kButtonCount that
// keypadButton returns for other keys.
const ButtonLayout& buttonLayout(ButtonId id) { return kButtons.at(id); }

const std::vector<ButtonId>& hoverNeighbours(ButtonId id) { return kNeighbours.at(id); }

bool isSideButton(ButtonId id) {
  return id == px1 || id == pm1 || id == pb1 || id == pu1 || id == pt1;
}

ButtonId keypadButton(QChar key) {
  if (key >= QLatin1Char('1') && key <= QLatin1Char('9')) {
    // p1..p9 are consecutive in ButtonId, so '7' gives p1 + 6 = p7.
    return static_cast<ButtonId>(p1 + (key.unicode() - '1'));
  }
  if (key == QLatin1Char('0')) return p0;
  if (key == QLatin1Char('*')) return pg1;
  if (key == QLatin1Char('#')) return ph;
  // kButtonCount stands for "no button"; it must be checked before being passed to buttonLayout.
  return kButtonCount;
}

}  // namespace halvox::desktop
