// The handset manager with its real threads on the simulated bus and the
// test clock: scan timing and order, presence events, the key queue and
// the engine callback, fan-out to the displays, ringing requests, teardown.
#include "engine/handsets/handset_manager.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "engine/handsets/sim/sim_environment.h"
#include "engine/handsets/yealink_protocol.h"

namespace halvox::handsets {
namespace {

using sim::Family;

struct Event {
  int kind;
  int value;
  halvox::Micros at;
};

// What the engine callback saw; a plain function pointer needs a global.
struct Recorder {
  std::mutex lock;
  std::vector<Event> events;
  halvox::ManualClock* clock = nullptr;
  HandsetManager* manager = nullptr;
  // For each key event: whether the key could already be read from the queue.
  std::vector<int> queued_before_event;
} g_recorder;

int record(int32_t word) {
  Event e{EventKindOf(word), EventValueOf(word), g_recorder.clock->now()};
  if (e.kind == kEventKey && g_recorder.manager) {
    auto pending = std::async(std::launch::async, [] { return g_recorder.manager->ReadKey(); });
    const bool ready = pending.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready;
    std::lock_guard<std::mutex> hold(g_recorder.lock);
    g_recorder.queued_before_event.push_back(ready ? pending.get() : -1);
  }
  std::lock_guard<std::mutex> hold(g_recorder.lock);
  g_recorder.events.push_back(e);
  return 1;
}

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> hold(g_recorder.lock);
    g_recorder.events.clear();
    g_recorder.queued_before_event.clear();
    g_recorder.clock = &env.clock();
    g_recorder.manager = nullptr;
  }
  void TearDown() override { g_recorder.manager = nullptr; }

  std::vector<Event> events() {
    std::lock_guard<std::mutex> hold(g_recorder.lock);
    return g_recorder.events;
  }
  // Creates the manager and runs the clock up to its first scan.
  std::unique_ptr<HandsetManager> start() {
    auto manager = std::make_unique<HandsetManager>();
    manager->SetEventCallback(record);
    return manager;
  }
  bool wait_for_count(HandsetManager& m, int count, int64_t limit_ms = 15000) {
    return sim::advance_until(env.clock(), [&] { return m.handset_count() == count; }, limit_ms, 10);
  }
  // A scan sets the count before it sends the clock; the colon comes last.
  static bool scan_clock_sent(const sim::YealinkEmulator& device) {
    return sim::eventually([&] {
      for (const sim::Report& p : device.packets(yealink::kCmdDisplay)) {
        if (p[yealink::kSizeByte] == 1 && p[yealink::kOffsetLow] == 11) return true;
      }
      return false;
    });
  }

  sim::SimEnvironment env;
};

TEST_F(ManagerTest, FirstScanComesAboutTwoAndAHalfSecondsAfterCreation) {
  auto device = env.plug_yealink(yealink::kNoname);
  const halvox::Micros created = env.clock().now();
  auto manager = start();
  // 2490 ms on the clock: nothing scanned yet, however long we wait.
  sim::advance_until(env.clock(), [] { return false; }, 2485, 5);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(manager->handset_count(), 0);
  EXPECT_TRUE(device->packets(yealink::kCmdInit).empty());
  // The scanner notices each deadline a moment after the clock passed it.
  ASSERT_TRUE(sim::advance_until(
      env.clock(), [&] { return sim::eventually([&] { return manager->handset_count() == 1; }, std::chrono::milliseconds(20)); },
      1000, 2));
  // A waiting thread sees the clock pass its deadline only when it next
  // runs: the upper bound leaves room for a busy machine.
  EXPECT_GE(env.clock().now() - created, 2500 * 1000);
  EXPECT_LE(env.clock().now() - created, 3000 * 1000);
  EXPECT_TRUE(events().empty()) << "present from the start: no presence event";

  // The scan sent the clock to the display and then lit the colon.
  ASSERT_TRUE(scan_clock_sent(*device));
  const auto display = device->packets(yealink::kCmdDisplay);
  EXPECT_EQ(display.back()[yealink::kSizeByte], 1);
  EXPECT_EQ(display.back()[yealink::kOffsetLow], 11);
  EXPECT_EQ(device->image()[22] & 0x01, 0x01) << "the fixed clock marks";
}

TEST_F(ManagerTest, NothingPluggedThenAHandsetArrives) {
  auto manager = start();
  sim::advance_until(env.clock(), [] { return false; }, 9000, 10);
  EXPECT_EQ(manager->handset_count(), 0);
  EXPECT_TRUE(events().empty()) << "the first pass finding nothing tells nobody";
  env.plug(Family::doro);
  const halvox::Micros plugged = env.clock().now();
  ASSERT_TRUE(wait_for_count(*manager, 1));
  ASSERT_TRUE(sim::advance_until(env.clock(), [&] { return !events().empty(); }, 1000, 10));
  const Event e = events().at(0);
  EXPECT_EQ(e.kind, kEventPresent);
  EXPECT_EQ(e.value, 1);
  EXPECT_LE(e.at - plugged, 10'100'000) << "found by a retry within 10 s";
}

TEST_F(ManagerTest, UnpluggingTheLastHandsetAndPluggingItBack) {
  sim::Ticker ticker(env.clock(), 10);
  auto device = env.plug(Family::doro);
  auto manager = start();
  ASSERT_TRUE(sim::eventually([&] { return manager->handset_count() == 1; }, std::chrono::seconds(5)));

  env.bus().unplug(device);
  ASSERT_TRUE(sim::eventually([&] { return !events().empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(events()[0].kind, kEventAllGone);
  EXPECT_EQ(events()[0].value, 0);
  EXPECT_EQ(manager->handset_count(), 0);

  auto again = env.plug(Family::doro);
  const halvox::Micros plugged = env.clock().now();
  ASSERT_TRUE(sim::eventually([&] { return events().size() >= 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(events()[1].kind, kEventPresent);
  EXPECT_EQ(events()[1].value, 1);
  // The retry comes within 10 s; the scan itself runs in real time while
  // the ticker keeps the clock going at twenty times that.
  EXPECT_LE(events()[1].at - plugged, 11'000'000);
  EXPECT_EQ(manager->handset_count(), 1);
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(ManagerTest, ARescanThatStillFindsAHandsetAnnouncesIt) {
  sim::Ticker ticker(env.clock(), 10);
  env.plug(Family::doro);
  auto trust = env.plug(Family::trust);
  auto manager = start();
  ASSERT_TRUE(sim::eventually([&] { return manager->handset_count() == 2; }, std::chrono::seconds(5)));

  env.bus().unplug(trust);
  ASSERT_TRUE(sim::eventually([&] { return !events().empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(events()[0].kind, kEventPresent) << "one is left: not all gone";
  EXPECT_EQ(events()[0].value, 1);
  EXPECT_EQ(manager->handset_count(), 1);
}

TEST_F(ManagerTest, AKeyIsQueuedBeforeTheEngineHearsOfIt) {
  auto device = env.plug_yealink(yealink::kNoname);
  auto manager = start();
  g_recorder.manager = manager.get();
  ASSERT_TRUE(wait_for_count(*manager, 1));
  device->press(32);  // 7
  ASSERT_TRUE(sim::advance_until(env.clock(), [&] { return !events().empty(); }, 2000, 2));
  EXPECT_EQ(events()[0].kind, kEventKey);
  EXPECT_EQ(events()[0].value, 7);
  std::lock_guard<std::mutex> hold(g_recorder.lock);
  EXPECT_EQ(g_recorder.queued_before_event, std::vector<int>{7});
}

TEST_F(ManagerTest, ScanOrderFollowsTheModelTableAndRingingIsOneRequest) {
  auto beyond = env.plug(Family::beyond);
  auto yealink_device = env.plug_yealink(yealink::kNoname);
  auto manager = start();
  ASSERT_TRUE(wait_for_count(*manager, 2));
  ASSERT_TRUE(scan_clock_sent(*yealink_device));
  sim::Ticker ticker(env.clock(), 5);

  // With the count at 1 only list position 0 rings: the Yealink, though
  // the Beyond was plugged first.
  manager->set_handset_count(1);
  EXPECT_EQ(manager->RingAll(), 0);
  EXPECT_TRUE(yealink_device->ringer_on());
  EXPECT_FALSE(yealink_device->dial_tone()) << "dial tone off first";
  EXPECT_TRUE(beyond->outputs().empty());
  yealink_device->clear_records();
  EXPECT_EQ(manager->RingAll(), 1);
  EXPECT_TRUE(yealink_device->packets(0x03).empty()) << "the second RingAll does nothing";
  EXPECT_EQ(manager->StartRingOn("any device"), 1) << "ringing already requested: nothing starts";

  manager->set_handset_count(5);  // more than present: only those present ring
  EXPECT_EQ(manager->StopRingAll(), 0);
  EXPECT_FALSE(yealink_device->ringer_on());
  EXPECT_EQ(manager->RingAll(), 0);
  EXPECT_EQ(beyond->outputs().size(), 2u) << "told to stop, then rung";
  EXPECT_EQ(manager->StopRingOn(), 0);
  EXPECT_EQ(manager->RingAll(), 0) << "StopRingOn without a ring thread still clears the request";
  manager->StopRingAll();
}

TEST_F(ManagerTest, DisplayShowsTheLastTwelveAfterTheBlankLineAndTheClock) {
  auto device = env.plug_yealink(yealink::kNoname);
  auto manager = start();
  ASSERT_TRUE(wait_for_count(*manager, 1));
  ASSERT_TRUE(scan_clock_sent(*device));

  // What the engine does with a 20-character text: a blank line, then its last 12.
  const std::string text = "ABCDEFGH00001111 EEE";
  manager->ShowTextAll("            ");
  manager->ShowTextAll(text.substr(text.size() - 12));
  // Cells 0-3 "0", 4-7 "1", 8 blank, 9-11 "E"; the text bits of each byte
  // (the low nibbles belong to the clock).
  const uint8_t expected[24] = {0xB0, 0xE0, 0xB0, 0xE0, 0xB0, 0xE0, 0, 0, 0x60, 0, 0x60, 0,
                                0x60, 0,    0x60, 0,    0xF0, 0xA0, 0xF0, 0xA0, 0xF0, 0xA0, 0xF0, 0xA0};
  const auto image = device->image();
  for (int b = 0; b < 24; ++b) {
    const uint8_t text_bits = b % 2 == 0 ? 0xF0 : 0xE0;
    EXPECT_EQ(image[b] & text_bits, expected[b]) << "byte " << b;
  }

  manager->ClearDisplayAll();
  EXPECT_EQ(device->image(), (std::array<uint8_t, 24>{}));
  manager->SetClockAll(5, 12, 1, 9, 7);
  const std::array<uint8_t, 24> clock = {0, 0x08, 0, 0, 0, 0, 0, 0, 0x07, 0x00, 0x0F, 0x0D,
                                         0x0F, 0x03, 0x07, 0x0D, 0x0D, 0x03, 0, 0, 0x0B, 0x06, 0x03, 0};
  EXPECT_EQ(device->image(), clock);

  manager->LampOnAll();
  EXPECT_TRUE(device->lamp_on());
  manager->LampOffAll();
  EXPECT_FALSE(device->lamp_on());
  manager->DialToneOnAll();
  EXPECT_TRUE(device->dial_tone());
  manager->DialToneOffAll();
  EXPECT_FALSE(device->dial_tone());
  EXPECT_EQ(device->bad_checksums(), 0);
}

TEST_F(ManagerTest, TeardownBlanksTheDisplayAndReleasesAKeyReader) {
  auto device = env.plug_yealink(yealink::kNoname);
  auto castel = env.plug(Family::castel);
  auto manager = start();
  EXPECT_TRUE(manager->single_hook_key());
  EXPECT_EQ(manager->SetEventCallback(nullptr), 0);
  EXPECT_EQ(manager->SetEventCallback(record), 1);
  ASSERT_TRUE(wait_for_count(*manager, 2));
  ASSERT_TRUE(scan_clock_sent(*device));
  manager->ShowTextAll("HALVOX");
  auto reader = std::async(std::launch::async, [&] { return manager->ReadKey(); });
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  manager.reset();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(reader.get(), kNoKey);
  EXPECT_EQ(device->image(), (std::array<uint8_t, 24>{}));
  EXPECT_EQ(env.bus().open_handles(), 0) << "every port closed";
}

TEST_F(ManagerTest, RingFileIsKeptAsGiven) {
  auto manager = start();
  EXPECT_EQ(manager->ring_file(), "");
  manager->set_ring_file("/tmp/dzwonek.wav");
  EXPECT_EQ(manager->ring_file(), "/tmp/dzwonek.wav");
  EXPECT_FALSE(manager->single_hook_key());
}

}  // namespace
}  // namespace halvox::handsets
