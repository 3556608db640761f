// Outline tracing of the skin picture (see window_region.h).
#include "desktop/window_region.h"

#include <array>
#include <optional>

namespace halvox::desktop {
namespace {

// Counter-clockwise on the screen from east; y grows downwards.
constexpr std::array<QPoint, 8> kSteps = {QPoint(1, 0),  QPoint(1, -1), QPoint(0, -1), QPoint(-1, -1),
                                          QPoint(-1, 0), QPoint(-1, 1), QPoint(0, 1),  QPoint(1, 1)};

class Pixels {
 public:
  // Converting to ARGB32 makes pixel() return comparable QRgb values whatever format the skin was
  // loaded in.
  explicit Pixels(const QImage& image) : image_(image.convertToFormat(QImage::Format_ARGB32)) {}
  int width() const { return image_.width(); }
  int height() const { return image_.height(); }
  // Off-picture points give nullopt rather than a colour, so callers can tell them apart from real
  // pixels.
  std::optional<QRgb> at(QPoint p) const {
    if (!image_.valid(p)) return std::nullopt;
    return image_.pixel(p);
  }
  // A point off the picture has no colour, so it never equals the background.
  bool isBackground(QPoint p, QRgb background) const {
    const std::optional<QRgb> colour = at(p);
    return colour && *colour == background;
  }

 private:
  QImage image_;
};

}  // namespace

int TraceOutline(const QImage& bitmap, std::vector<QPoint>& points, int left, int top) {
  // The buffer is refilled to full capacity before any check, so even a -1 result leaves
  // kOutlineCapacity default points in it.
  points.assign(kOutlineCapacity, QPoint());
  const Pixels pixels(bitmap);
  if (pixels.width() == 0 || pixels.height() == 0) return -1;
  // Width and height are non-zero here, so (0,0) is on the picture and at() always holds a value.
  const QRgb background = *pixels.at(QPoint(0, 0));

  std::optional<QPoint> start;
  // Row-major scan: the start is the topmost and then leftmost non-background pixel, so everything
  // above it and to its left is background.
  for (int y = 0; y < pixels.height() && !start; ++y) {
    for (int x = 0; x < pixels.width(); ++x) {
      if (!pixels.isBackground(QPoint(x, y), background)) {
        start = QPoint(x, y);
        break;
      }
    }
  }
  if (!start) return -1;

  QPoint current = *start;
  int d = 0;
  int e = 1;
  int n = -1;
  int k = 0;
  for (;;) {
    // Collinear collapse. When current shares x or y with the last two stored vertices, k grows so
    // that current overwrites the last vertex instead of being appended. Example: after (1,1) and
    // (2,1), reaching (3,1) sets k to 1, and (3,1) replaces (2,1). Diagonal runs are not
    // collapsed.
    if (n > 0) {
      const QPoint last = points[n - k];
      const QPoint beforeLast = points[n - k - 1];
      if ((current.x() == last.x() && current.x() == beforeLast.x()) ||
          (current.y() == last.y() && current.y() == beforeLast.y())) {
        ++k;
      }
    }
    ++n;
    points[n - k] = current;

    bool moved = false;
    for (int attempt = 0; attempt < 8; ++attempt) {
      const QPoint candidate = current + kSteps[d];
      // n - k - 1 is the previous stored vertex. It is checked for being non-negative because the
      // start vertex has no predecessor. Excluding it stops the trace from stepping straight back.
      const bool previous = n - k - 1 >= 0 && candidate == points[n - k - 1];
      if (!previous && !pixels.isBackground(candidate, background) &&
          pixels.isBackground(current + kSteps[e], background)) {
        current = candidate;
        moved = true;
      }
      // d and e advance on every attempt, including the one that moves, so the next search begins
      // one direction past the move. Example: at (2,1) in a 3x3 square, after moving east, the
      // search tries northeast, north and onwards round the compass and takes east again on the
      // eighth attempt.
      d = e;
      e = (e + 1) % 8;
      if (moved) break;
    }
    // The trace stops in three cases: when no neighbour qualifies (a lone pixel returns 0), when
    // it returns to the start (which is not stored twice), or when the next store would reach
    // kOutlineCapacity, leaving index capacity-1 as the last.
    if (!moved || current == *start || n - k + 1 >= kOutlineCapacity) break;
  }

  if (left != 0 || top != 0) {
    for (int i = 0; i <= n - k; ++i) points[i] += QPoint(left, top);
  }
  return n - k;
}

// Uses vertices 0 to last-1, leaving out the last stored vertex. A result below 1 (all background
// or a lone pixel) gives an empty polygon.
QPolygon BuildWindowRegion(const QImage& skin) {
  std::vector<QPoint> points;
  const int last = TraceOutline(skin, points, 0, 0);
  if (last < 1) return QPolygon();
  return QPolygon(QList<QPoint>(points.begin(), points.begin() + last));
}

}  // namespace halvox::desktop
