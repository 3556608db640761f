// The telephone's skin: its shape, the picture buttons with their highlight,
// the keypad's enabling, the volume knobs and dragging the window.
#include <QApplication>
#include <QBitmap>
#include <QCursor>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include "desktop/frm_main.h"
#include "desktop/frm_ustawienia.h"
#include "desktop/volume_slider.h"
#include "desktop/window_region.h"

namespace halvox::desktop {
namespace {

// Mouse-transparent, so presses and moves over a label reach the skin image beneath, which starts
// window drags and clears hover images in eventFilter.
QLabel* makeLabel(QWidget* parent, const char* name, QPoint place, int pixelSize, bool bold, const char* colour) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(colour)));
  label->move(place);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

}  // namespace

// Image1 is created before the buttons, knobs and labels; later siblings are stacked above earlier
// ones, so the skin image stays underneath everything. placeTimer_ exists before anything can move
// the window, because moveEvent starts it.
void TFrmMain::createSkin() {
  placeTimer_ = new QTimer(this);
  placeTimer_->setSingleShot(true);
  // Single-shot and restarted by every moveEvent, so placeSettingsDialog runs once, 150 ms after
  // the last move.
  placeTimer_->setInterval(150);
  connect(placeTimer_, &QTimer::timeout, this, &TFrmMain::placeSettingsDialog);
  skin_ = renderSkin();
  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setPixmap(QPixmap::fromImage(skin_.body));
  Image1->setGeometry(0, 0, kSkinWidth, kSkinHeight);
  Image1->setMouseTracking(true);
  Image1->installEventFilter(this);

  Logo = new QWidget(this);
  Logo->setObjectName(QStringLiteral("Logo"));
  Logo->setGeometry(65, 67, 25, 167);
  Logo->installEventFilter(this);

  for (int i = 0; i < kButtonCount; ++i) {
    const auto id = static_cast<ButtonId>(i);
    const ButtonLayout& design = buttonLayout(id);
    auto* button = new ImageButton(this, QLatin1String(design.name), skin_.buttons[i]);
    button->setGeometry(design.place);
    // An empty hint, one whose first character is the terminator, leaves the button without a
    // tooltip.
    if (*design.hint) button->setToolTip(QString::fromUtf8(design.hint));
    buttons_[i] = button;
    connect(button, &ImageButton::mouseMoved, this, [this, id] { highlight(id); });
    // The pressed image is shown first, and then the press is routed by id; every id whose enum
    // value lies from p1 to ph counts as a keypad key.
    connect(button, &ImageButton::mouseDown, this, [this, id](Qt::MouseButton) {
      pressImage(id);
      if (id == img1) {
        callButtonDown();
      } else if (id == Img2) {
        hangUpButtonDown();
      } else if (id == ptyl1) {
        deleteButtonDown();
      } else if (id == px1) {
        // A press on px1 hides the settings dialog before its click asks to close the window.
        if (ustawienia_) ustawienia_->hide();
      } else if (id >= p1 && id <= ph) {
        keypadDown(id);
      }
    });
    // Release shows the highlighted image rather than the normal one, and marks the flag, so the
    // next mouseMoved does not repaint it.
    connect(button, &ImageButton::mouseUp, this, [this, id] {
      buttons_[id]->showImage(kHighlighted);
      HoverFlags[id] = true;
      if (id >= p1 && id <= ph) keypadUp(id);
    });
    // Window-level actions run on a full click, so pressing and then sliding off the button does
    // nothing.
    connect(button, &ImageButton::clicked, this, [this, id] {
      switch (id) {
        case px1: askToClose(); break;
        case pm1: hide(); break;
        case pb1: pb1Click(); break;
        case pu1: toggleSettingsDialog(); break;
        case pt1: testCall(); break;
        default: break;
      }
    });
  }

  SoundVol = new SliderKnob(this, QStringLiteral("SoundVol"), skin_.knob, kSoundVolTop);
  micVol = new SliderKnob(this, QStringLiteral("micVol"), skin_.knob, kMicVolTop);
  SoundVol->move(kSliderDefault, kSoundVolTop);
  micVol->move(kSliderDefault, kMicVolTop);
  SoundVol->setToolTip(QStringLiteral("Regulacja głośności słuchawek"));
  micVol->setToolTip(QStringLiteral("Regulacja głoścności mikrofonu"));
  // Knobs report the pointer's global x; sliderMoved converts it to a window position.
  connect(SoundVol, &SliderKnob::dragMoved, this, [this](int x) { sliderMoved(SoundVol, x); });
  connect(micVol, &SliderKnob::dragMoved, this, [this](int x) { sliderMoved(micVol, x); });
}

void TFrmMain::createLabels() {
  Lstatus = makeLabel(this, "Lstatus", {111, 169}, 13, true, "#8fd3ff");
  Lstatus->resize(178, 16);
  LPhone = makeLabel(this, "LPhone", {102, 88}, 16, true, "#ffffff");
  // LPhone and Lpodpowiedz share one place.
  Lpodpowiedz = makeLabel(this, "Lpodpowiedz", {102, 88}, 16, true, "silver");
  Lczas = makeLabel(this, "Lczas", {164, 87}, 16, true, "#ffffff");
  Lnumer = makeLabel(this, "Lnumer", {105, 105}, 12, false, "#c9d6e2");
  lkonto = makeLabel(this, "lkonto", {230, 117}, 11, true, "#9be59b");
  Ldane = makeLabel(this, "Ldane", {105, 117}, 12, false, "#c9d6e2");
  Lprzychodzace = makeLabel(this, "Lprzychodzace", {113, 69}, 12, false, "#c9d6e2");
  LPrzychodzaceNr = makeLabel(this, "LPrzychodzaceNr", {104, 94}, 16, true, "#ffffff");
  LPrzychodzaceNr->resize(169, 20);
  LPrzychodzaceNr->setAlignment(Qt::AlignCenter);
  // These labels stay hidden until a call or incoming ring shows them.
  for (QLabel* label : {Lczas, Lnumer, Ldane, Lprzychodzace, LPrzychodzaceNr}) label->hide();
  // Lstatus and LPrzychodzaceNr are left out here so they keep the fixed sizes set above.
  for (QLabel* label : {LPhone, Lpodpowiedz, Lczas, Lnumer, lkonto, Ldane, Lprzychodzace}) label->adjustSize();
}

// The window is fixed to the skin size and masked to the outline traced from the skin image, so
// only the telephone's shape receives clicks. An empty outline leaves the window rectangular, and
// the report's "masked" field then reads false.
void TFrmMain::BuildWindowRegion() {
  setFixedSize(kSkinWidth, kSkinHeight);
  Image1->move(0, 0);
  const QPolygon outline = halvox::desktop::BuildWindowRegion(skin_.body);
  if (!outline.isEmpty()) setMask(QRegion(outline, Qt::OddEvenFill));
}

void TFrmMain::SetHandCursors() {
  for (QWidget* widget : {static_cast<QWidget*>(SoundVol), static_cast<QWidget*>(micVol), Logo}) {
    widget->setCursor(Qt::PointingHandCursor);
  }
}

// Returns early when the button is already highlighted, so repeated mouse moves do not repaint it.
// Highlighting one button puts any highlighted neighbour back to normal, so adjacent buttons never
// glow together.
void TFrmMain::highlight(ButtonId id) {
  if (HoverFlags[id]) return;
  // A side button arms HoverResetPending, so CheckHoverLeave can clear the highlight once the
  // pointer leaves.
  if (isSideButton(id) && ustawienia_) ustawienia_->HoverResetPending = true;
  buttons_[id]->showImage(kHighlighted);
  HoverFlags[id] = true;
  for (ButtonId neighbour : hoverNeighbours(id)) {
    if (!HoverFlags[neighbour]) continue;
    buttons_[neighbour]->showImage(kNormal);
    HoverFlags[neighbour] = false;
  }
}

void TFrmMain::pressImage(ButtonId id) {
  buttons_[id]->showImage(kPressed);
  HoverFlags[id] = true;
}

void TFrmMain::releaseImage(ButtonId id) {
  buttons_[id]->showImage(kNormal);
  HoverFlags[id] = false;
}

// Only flagged buttons are repainted, but every flag is cleared.
void TFrmMain::ResetHoverImages() {
  for (int i = 0; i < kButtonCount; ++i) {
    if (HoverFlags[i]) buttons_[i]->showImage(kNormal);
    HoverFlags[i] = false;
  }
}

// The box is in screen coordinates relative to the window; with the window at (100,50) it spans x
// 120..457 and y 60..505, and a pointer outside it clears all highlights and disarms the flag.
void TFrmMain::CheckHoverLeave() {
  if (!ustawienia_ || !ustawienia_->HoverResetPending) return;
  const QPoint pointer = QCursor::pos();
  const QRect inside(QPoint(x() + 20, y() + 10), QPoint(x() + 357, y() + 455));
  if (inside.contains(pointer)) return;
  ResetHoverImages();
  ustawienia_->HoverResetPending = false;
}

// Img2 is in neither list, so the hang-up button keeps whatever state it had; close, minimise and
// settings stay usable.
void TFrmMain::DisableKeypad() {
  for (ButtonId id : {img1, p1, p2, p3, p4, p5, p6, p7, p8, p9, pg1, p0, ph, pb1, ptyl1}) {
    buttons_[id]->setEnabled(false);
  }
  for (ButtonId id : {px1, pm1, pu1}) buttons_[id]->setEnabled(true);
}

void TFrmMain::EnableKeypad() {
  for (ButtonId id : {img1, Img2, p1, p2, p3, p4, p5, p6, p7, p8, p9, pg1, p0, ph, pb1, ptyl1, px1, pm1, pu1}) {
    buttons_[id]->setEnabled(true);
  }
}

// With the window at x 100 and the pointer at global x 400, left is 290; sliderAccepts decides
// whether that place is in range, and the same left value gives the level sent to the engine.
void TFrmMain::sliderMoved(SliderKnob* knob, int globalX) {
  const int left = globalX - x() - 10;
  if (!sliderAccepts(left)) return;
  knob->move(left, knob->y());
  if (knob == SoundVol) {
    ocx.SetAudioLevelOut(sliderLevel(left));
  } else {
    ocx.SetAudioLevelIn(sliderLevel(left));
  }
}

void TFrmMain::beginDrag() {
  // startSystemMove hands the drag to the window manager; before a native window exists
  // windowHandle is null and nothing happens.
  if (QWindow* window = windowHandle()) window->startSystemMove();
}

// The dialog goes right of the window when it fits with 25 px to spare; e.g. x 100, width 380,
// dialog 280 on a 1024 screen gives 785 < 1024, so left is 490. Otherwise it goes left, with its
// right edge 10 px over the window. Without any screen, a width of 1024 is assumed.
void TFrmMain::placeSettingsDialog() {
  if (!ustawienia_) return;
  const int dialogWidth = ustawienia_->frameGeometry().width();
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  const int screenWidth = screen ? screen->geometry().width() : 1024;
  const int left = x() + width() + dialogWidth + 25 < screenWidth ? x() + width() + 10 : x() - dialogWidth + 10;
  ustawienia_->move(left, y());
  // Only a visible dialog is re-shown and raised, so moving the window never opens a hidden one.
  if (ustawienia_->isVisible()) {
    ustawienia_->show();
    ustawienia_->raise();
  }
}

void TFrmMain::OpenMakerSite() {
  // Only when the session can open web addresses at all.
  if (context_.addresses.makerAddress.isEmpty()) return;
  QDesktopServices::openUrl(QUrl(context_.addresses.makerAddress));
}

void TFrmMain::moveEvent(QMoveEvent* event) {
  // The window manager moves the window after beginDrag; the dialog follows
  // once the moves have stopped.
  placeTimer_->start();
  QWidget::moveEvent(event);
}

// On the bare skin, a mouse move clears all highlights and a left press clears Label3 and starts a
// system drag. Every press on the skin is consumed, including right presses. A release on Logo
// opens the maker site.
bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Image1) {
    switch (event->type()) {
      case QEvent::MouseMove:
        ResetHoverImages();
        break;
      case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
          Label3.clear();
          beginDrag();
        }
        return true;
      default:
        break;
    }
  } else if (watched == Logo && event->type() == QEvent::MouseButtonRelease) {
    OpenMakerSite();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace halvox::desktop
