// Picture buttons and volume knobs (see image_button.h).
#include "desktop/image_button.h"

#include <QMouseEvent>
#include <QPainter>

namespace halvox::desktop {

// The three images are converted to pixmaps once, indexed by ButtonImage. Mouse tracking makes
// moves emit mouseMoved even with no button held.
ImageButton::ImageButton(QWidget* parent, const QString& name, const std::array<QImage, 3>& images)
    : QWidget(parent) {
  setObjectName(name);
  for (int i = 0; i < 3; ++i) images_[i] = QPixmap::fromImage(images[i]);
  setMouseTracking(true);
  // A press on a disabled button must not reach the skin below it (which
  // would start dragging the window).
  setAttribute(Qt::WA_NoMousePropagation);
  // Transparent parts of the picture let the skin below show through.
  setAttribute(Qt::WA_TranslucentBackground);
}

// Repaints only when the image really changes, so repeated calls with the same image cost nothing.
void ImageButton::showImage(ButtonImage image) {
  if (shown_ == image) return;
  shown_ = image;
  update();
}

void ImageButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, images_[shown_]);
}

void ImageButton::mousePressEvent(QMouseEvent* event) { emit mouseDown(event->button()); }

// mouseUp fires for any release. clicked fires only for a left-button release that ends inside the
// button, so dragging off it cancels the click.
void ImageButton::mouseReleaseEvent(QMouseEvent* event) {
  emit mouseUp();
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

void ImageButton::mouseMoveEvent(QMouseEvent*) { emit mouseMoved(); }

SliderKnob::SliderKnob(QWidget* parent, const QString& name, const QImage& image, int top)
    : QWidget(parent), image_(QPixmap::fromImage(image)) {
  setObjectName(name);
  setGeometry(0, top, image.width(), image.height());
  setCursor(Qt::PointingHandCursor);
  // A press on the knob is kept from reaching its parent.
  setAttribute(Qt::WA_NoMousePropagation);
}

void SliderKnob::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, image_);
}

// A press starts the drag and a release ends it. Only moves in between are reported.
void SliderKnob::mousePressEvent(QMouseEvent*) { dragging = true; }

void SliderKnob::mouseReleaseEvent(QMouseEvent*) { dragging = false; }

void SliderKnob::mouseMoveEvent(QMouseEvent* event) {
  // The position is given in screen coordinates, which stay fixed while the knob itself moves.
  if (dragging) emit dragMoved(qRound(event->globalPosition().x()));
}

}  // namespace halvox::desktop
