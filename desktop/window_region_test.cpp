// Outline tracing on small synthetic pictures.
#include <QPainter>
#include <QTest>

#include "desktop/window_region.h"

using namespace halvox::desktop;

namespace {

// Painted everywhere first, so pixel (0,0), and therefore the traced background, has this colour
// unless a test paints over it.
const QColor kBackground(255, 0, 255);

QImage canvas(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(kBackground);
  return image;
}

// Unlike BuildWindowRegion, this keeps every stored vertex, last+1 of them, so the final vertex
// before the start can be checked. A result of -1 gives an empty list.
QList<QPoint> traced(const QImage& image, int left = 0, int top = 0) {
  std::vector<QPoint> points;
  const int last = TraceOutline(image, points, left, top);
  if (last < 0) return {};
  return QList<QPoint>(points.begin(), points.begin() + last + 1);
}

}  // namespace

class WindowRegionTest : public QObject {
  Q_OBJECT
 private slots:
  // With no foreground pixel there is no start, so TraceOutline returns -1 and the region is
  // empty.
  void allBackgroundKeepsTheWindowRectangular() {
    std::vector<QPoint> points;
    QCOMPARE(TraceOutline(canvas(8, 6), points, 0, 0), -1);
    QVERIFY(BuildWindowRegion(canvas(8, 6)).isEmpty());
  }

  // A lone pixel has no foreground neighbour, so only the start is stored and index 0 comes back.
  // BuildWindowRegion needs at least index 1.
  void singlePixelHasNoVertexBeyondTheStart() {
    QImage image = canvas(5, 5);
    image.setPixelColor(2, 2, Qt::black);
    std::vector<QPoint> points;
    QCOMPARE(TraceOutline(image, points, 0, 0), 0);
    QCOMPARE(points[0], QPoint(2, 2));
    QVERIFY(BuildWindowRegion(image).isEmpty());
  }

  void squareCollapsesToItsCorners() {
    QImage image = canvas(5, 5);
    for (int y = 1; y <= 3; ++y)
      for (int x = 1; x <= 3; ++x) image.setPixelColor(x, y, Qt::black);
    // The trace ends one step before the start; that last vertex is left out
    // of the window's polygon.
    QCOMPARE(traced(image), (QList<QPoint>{{1, 1}, {3, 1}, {3, 3}, {1, 3}, {1, 2}}));
    QCOMPARE(BuildWindowRegion(image), QPolygon(QList<QPoint>{{1, 1}, {3, 1}, {3, 3}, {1, 3}}));
    // The offset is added to every stored vertex: (1,1) becomes (11,21), and index 2, (3,3),
    // becomes (13,23).
    QCOMPARE(traced(image, 10, 20).first(), QPoint(11, 21));
    QCOMPARE(traced(image, 10, 20).at(2), QPoint(13, 23));
  }

  // The white fill includes (0,0), so white is the background and only the dark square is traced.
  void backgroundIsTheTopLeftColour() {
    // A dark picture with a light frame at 0,0: the frame is the background.
    QImage image(6, 6, QImage::Format_ARGB32);
    image.fill(Qt::white);
    for (int y = 2; y <= 4; ++y)
      for (int x = 2; x <= 4; ++x) image.setPixelColor(x, y, QColor(10, 10, 10));
    QCOMPARE(BuildWindowRegion(image), QPolygon(QList<QPoint>{{2, 2}, {4, 2}, {4, 4}, {2, 4}}));
  }

  // Ellipse with radii 20 and 18 at (30,25). A normalised squared radius below 0.8 must fall
  // inside the polygon and above 1.3 outside it. The band between is left unchecked for pixel
  // rounding.
  void discOutlineSeparatesInsideFromOutside() {
    QImage image = canvas(60, 50);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawEllipse(QPoint(30, 25), 20, 18);
    painter.end();
    const QPolygon outline = BuildWindowRegion(image);
    // A full perimeter has far more pixels than 200, so the upper bound shows that collinear runs
    // were merged.
    QVERIFY(outline.size() > 8);
    QVERIFY(outline.size() < 200);  // straight runs collapse
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const double dx = (x - 30) / 20.0, dy = (y - 25) / 18.0;
        const double r = dx * dx + dy * dy;
        if (r < 0.8) QVERIFY2(outline.containsPoint(QPoint(x, y), Qt::OddEvenFill), "inside point cut away");
        if (r > 1.3) QVERIFY2(!outline.containsPoint(QPoint(x, y), Qt::OddEvenFill), "outside point kept");
      }
    }
  }

  // Only (0,0) is white, so white is the background and the scan starts at (1,0). The test
  // requires only that the trace ends with at least one vertex beyond the start and within the
  // buffer.
  void shapeTouchingTheEdgeEnds() {
    QImage image(6, 5, QImage::Format_ARGB32);
    image.fill(Qt::black);
    image.setPixelColor(0, 0, Qt::white);
    std::vector<QPoint> points;
    const int last = TraceOutline(image, points, 0, 0);
    QVERIFY(last >= 1);
    QVERIFY(last < kOutlineCapacity);
    QCOMPARE(points[0], QPoint(1, 0));
  }

  // Teeth at odd x in row 1 sit on a solid body in rows 2 to 4. Each tooth adds corners that do
  // not collapse, giving more vertices than the buffer holds, so the trace stops at index
  // kOutlineCapacity-1.
  void longOutlineStopsWhenTheBufferIsFull() {
    // A comb: every other column has a tooth, so each tooth adds vertices.
    QImage image = canvas(1400, 6);
    for (int x = 1; x < 1399; ++x) {
      for (int y = 2; y < 5; ++y) image.setPixelColor(x, y, Qt::black);
      if (x % 2 == 1) image.setPixelColor(x, 1, Qt::black);
    }
    std::vector<QPoint> points;
    QCOMPARE(TraceOutline(image, points, 0, 0), kOutlineCapacity - 1);
  }
};

QTEST_GUILESS_MAIN(WindowRegionTest)
#include "window_region_test.moc"
