// The volume knobs: which positions a drag may take and the level each gives.
#pragma once

namespace halvox::desktop {

inline constexpr int kSliderLowestAccepted = 135;
inline constexpr int kSliderHighest = 268;
inline constexpr int kSliderDefault = 200;

// Level in percent for a knob whose left edge is at `left`.
int sliderLevel(int left);

// Whether a drag may put the knob's left edge at `left`.
bool sliderAccepts(int left);

// A handset volume key moves the knob two pixels; these say whether it may.
bool sliderCanStepDown(int left);
bool sliderCanStepUp(int left);

}  // namespace halvox::desktop
