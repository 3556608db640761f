// A picture that acts as a button: it shows one of its three images and
// reports the mouse. A disabled one looks the same and takes no mouse input.
#pragma once

#include <array>

#include <QPixmap>
#include <QWidget>

#include "desktop/skin.h"

namespace halvox::desktop {

class ImageButton : public QWidget {
  Q_OBJECT
 public:
  ImageButton(QWidget* parent, const QString& name, const std::array<QImage, 3>& images);

  void showImage(ButtonImage image);
  ButtonImage shownImage() const { return shown_; }

 signals:
  void mouseDown(Qt::MouseButton button);
  void mouseUp();
  void mouseMoved();
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  std::array<QPixmap, 3> images_;
  ButtonImage shown_ = kNormal;
};

// The volume knob: dragged along its groove.
class SliderKnob : public QWidget {
  Q_OBJECT
 public:
  SliderKnob(QWidget* parent, const QString& name, const QImage& image, int top);

  bool dragging = false;

 signals:
  void dragMoved(int globalX);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  QPixmap image_;
};

}  // namespace halvox::desktop
