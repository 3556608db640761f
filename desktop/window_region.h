// The window's shape: the outline of the skin picture, traced around every
// pixel that differs from the picture's top-left pixel.
#pragma once

#include <vector>

#include <QImage>
#include <QPoint>
#include <QPolygon>

namespace halvox::desktop {

inline constexpr int kOutlineCapacity = 1024;

// Traces the outline into `points` (resized to the capacity); returns the
// index of the last stored vertex, or -1 when every pixel is background.
int TraceOutline(const QImage& bitmap, std::vector<QPoint>& points, int left, int top);

// The polygon that shapes the window; empty when the window stays
// rectangular (no vertex beyond the start point).
QPolygon BuildWindowRegion(const QImage& skin);

}  // namespace halvox::desktop
