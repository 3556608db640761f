// The embedded skin: every picture renders at its size, the body's outline
// gives a telephone-shaped window around every button, and a preview of the
// assembled telephone is written for a person to look at.
#include <QDir>
#include <QPainter>
#include <QTest>

#include "desktop/skin.h"
#include "desktop/window_region.h"

using namespace halvox::desktop;

// The skin is rendered once in initTestCase and shared by every slot.
class SkinTest : public QObject {
  Q_OBJECT
  SkinImages skin_;

 private slots:
  void initTestCase() { skin_ = renderSkin(); }

  void picturesHaveTheirSizes() {
    QCOMPARE(skin_.body.size(), QSize(kSkinWidth, kSkinHeight));
    QCOMPARE(skin_.knob.size(), QSize(kKnobWidth, kKnobHeight));
    for (int id = 0; id < kButtonCount; ++id) {
      for (int state = 0; state < 3; ++state) {
        const QImage& image = skin_.buttons[id][state];
        QVERIFY2(image.size() == buttonLayout(ButtonId(id)).place.size(), buttonLayout(ButtonId(id)).name);
      }
      // The three images of a button differ from each other.
      QVERIFY(skin_.buttons[id][kNormal] != skin_.buttons[id][kHighlighted]);
      QVERIFY(skin_.buttons[id][kNormal] != skin_.buttons[id][kPressed]);
    }
  }

  void outlineShapesATelephone() {
    // The outline is traced from the corner pixel, which must be the fully opaque background
    // colour.
    const QRgb background = skin_.body.pixel(0, 0);
    QCOMPARE(qAlpha(background), 255);
    std::vector<QPoint> points;
    // TraceOutline returns the index of the last point. More than 8 rules out a degenerate shape,
    // and staying below kOutlineCapacity - 1 shows that the trace ended before the buffer filled.
    const int last = TraceOutline(skin_.body, points, 0, 0);
    QVERIFY(last > 8);
    QVERIFY2(last < kOutlineCapacity - 1, "the outline filled the buffer: the shape would be cut short");
    const QPolygon outline = BuildWindowRegion(skin_.body);
    for (int id = 0; id < kButtonCount; ++id) {
      const QRect place = buttonLayout(ButtonId(id)).place;
      // Every button centre must lie inside the window polygon, or that button would be clipped
      // away.
      QVERIFY2(outline.containsPoint(place.center(), Qt::OddEvenFill), buttonLayout(ButtonId(id)).name);
    }
    for (QPoint inside : {QPoint(190, 130), QPoint(66, 30), QPoint(300, 30), QPoint(77, 150)}) {
      QVERIFY(outline.containsPoint(inside, Qt::OddEvenFill));
    }
    // Points near the corners and edges of the body image must fall outside the shape.
    for (QPoint outside : {QPoint(3, 3), QPoint(372, 3), QPoint(4, 460), QPoint(374, 300), QPoint(190, 2)}) {
      QVERIFY(!outline.containsPoint(outside, Qt::OddEvenFill));
    }
  }

  void writePreview() {
    QImage preview(skin_.body.size(), QImage::Format_ARGB32);
    // A blue-grey fill shows where the region clips the body away.
    preview.fill(QColor(90, 120, 150));
    QPainter painter(&preview);
    painter.setClipRegion(QRegion(BuildWindowRegion(skin_.body)));
    painter.drawImage(0, 0, skin_.body);
    for (int id = 0; id < kButtonCount; ++id) {
      // p5 is drawn pressed and p8 highlighted, so the preview shows all three image states.
      const int state = id == p5 ? kPressed : id == p8 ? kHighlighted : kNormal;
      painter.drawImage(buttonLayout(ButtonId(id)).place.topLeft(), skin_.buttons[id][state]);
    }
    // The knobs' y values are the tops kSoundVolTop (204) and kMicVolTop (220).
    painter.drawImage(200, 204, skin_.knob);
    painter.drawImage(240, 220, skin_.knob);
    painter.end();
    QVERIFY(preview.save(QDir::current().filePath("skin_preview.png")));
    QVERIFY(!renderAppIcon(64).isNull());
    QVERIFY(renderAppIcon(64).save(QDir::current().filePath("icon_preview.png")));
  }
};

QTEST_MAIN(SkinTest)
#include "skin_test.moc"
