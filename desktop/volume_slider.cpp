// The volume knobs (see volume_slider.h).
#include "desktop/volume_slider.h"

#include <algorithm>
#include <cmath>

namespace halvox::desktop {

int sliderLevel(int left) {
  // Positions give multiples of 0.8, so no level falls on a half.
  const long level = std::lround((left - 139) * 0.8);
  return static_cast<int>(std::clamp<long>(level, 0, 100));
}

bool sliderAccepts(int left) { return left > 134 && left <= kSliderHighest; }

bool sliderCanStepDown(int left) { return left > 136; }

bool sliderCanStepUp(int left) { return left < 267; }

}  // namespace halvox::desktop
