// Which capture source is taken for the microphone, and which mixer belongs
// to a sound device.
#include "engine/voice/alsa_mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace halvox::voice {
namespace {

// One table row: the source names, the indices that select refuses, the exact sequence of indices
// select must be asked, and the expected result.
struct SourceCase {
  const char* name;
  std::vector<std::string> sources;
  std::vector<int> refused;  // selections that do not take
  std::vector<int> tried;    // what is asked, in order
  int chosen;
};

TEST(CaptureSource, TheMicrophoneIsFoundByNameFromTheEnd) {
  // For example, with {"x","microphone","Mikrofon"} and index 1 refused, the prefix asks 1, the
  // walk then finds "Mikrofon" at 2 and asks 2. A match at index 0 is never asked, because the
  // walk stops at index 1.
  for (const SourceCase& c : std::vector<SourceCase>{
           {"Polish name found by the walk", {"Line In", "Mikrofon", "CD"}, {}, {1}, 1},
           {"a match in the first place alone is not taken", {"Mikrofon", "Line In"}, {}, {}, -1},
           {"the prefix is matched in its case", {"Master", "Capture", "Microphone Boost"}, {}, {1}, 1},
           {"lower-case prefix first", {"Mic", "microphone (rear)", "capture"}, {}, {1}, 1},
           {"the walk starts at the last source", {"x", "CAPTURE", "Przechwyt.", "y"}, {}, {2}, 2},
           {"whole names only", {"x", "Microphone Boost", "Capture Volume"}, {}, {}, -1},
           {"a refused prefix falls back to the walk", {"x", "microphone", "Mikrofon"}, {1}, {1, 2}, 2},
           {"a refused walk choice ends it", {"x", "Capture", "Mikrofon"}, {2}, {2}, -1},
           {"no sources", {}, {}, {}, -1},
       }) {
    std::vector<int> tried;
    // The callback records every index it is asked for, so an extra or out-of-order attempt fails
    // the test as well as a wrong result.
    const int chosen = choose_capture_source(c.sources, [&](int index) {
      tried.push_back(index);
      return std::find(c.refused.begin(), c.refused.end(), index) == c.refused.end();
    });
    EXPECT_EQ(chosen, c.chosen) << c.name;
    EXPECT_EQ(tried, c.tried) << c.name;
  }
}

TEST(MixerDevice, ACardsPcmMapsToTheCardsControl) {
  EXPECT_EQ(mixer_device_for("HDA Intel PCH: ALC892 Analog (hw:0,0)"), "hw:0");
  EXPECT_EQ(mixer_device_for("USB Audio Device: - (hw:12,3)"), "hw:12");
  // This falls to "default" only if no control device of that name can be opened on the machine
  // running the test.
  EXPECT_EQ(mixer_device_for("no-such-alsa-device-here"), "default");
  // Empty text skips the existence probe entirely.
  EXPECT_EQ(mixer_device_for(""), "default");
}

}  // namespace
}  // namespace halvox::voice
