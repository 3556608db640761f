// Rendering of the embedded skin (see skin.h).
#include "desktop/skin.h"

#include <QPainter>
#include <QSvgRenderer>

namespace halvox::desktop {
namespace {

// Returns a null image when the resource is absent or is not valid SVG. Otherwise the artwork is
// scaled to fill exactly `size`.
QImage render(const QString& resource, QSize size) {
  QSvgRenderer renderer(resource);
  if (!renderer.isValid()) return QImage();
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, so it is cleared to transparent and any area the SVG
  // leaves uncovered stays see-through.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
  painter.end();
  return image;
}

}  // namespace

SkinImages renderSkin() {
  SkinImages skin;
  skin.body = render(QStringLiteral(":/skin/body.svg"), QSize(kSkinWidth, kSkinHeight));
  skin.knob = render(QStringLiteral(":/skin/knob.svg"), QSize(kKnobWidth, kKnobHeight));
  for (int id = 0; id < kButtonCount; ++id) {
    const ButtonLayout& design = buttonLayout(static_cast<ButtonId>(id));
    for (int state = 0; state < 3; ++state) {
      // The state index 0..2 becomes the suffix 1..3: the highlighted p5 (state 1) loads
      // ":/skin/p52.svg".
      const QString name = QStringLiteral(":/skin/%1%2.svg").arg(QLatin1String(design.imageBase)).arg(state + 1);
      // Each button image has the size of its place rectangle, so it can be drawn at
      // place.topLeft() with no scaling.
      skin.buttons[id][state] = render(name, design.place.size());
    }
  }
  return skin;
}

QImage renderAppIcon(int size) { return render(QStringLiteral(":/skin/halvox.svg"), QSize(size, size)); }

}  // namespace halvox::desktop
