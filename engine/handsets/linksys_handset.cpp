// The Linksys handset: it dials on its own keypad and reports the whole
// number; the engine answers its reports with feature reports, and a poll
// thread turns numbers, call and hang-up into key codes.
#include <array>
#include <thread>

#include "engine/handsets/byte_pipe.h"
#include "engine/handsets/families.h"
#include "engine/handsets/family_keys.h"
#include "engine/handsets/handset_manager.h"

namespace halvox::handsets {
namespace {

using Feature = std::array<uint8_t, 9>;

// L1 to L18, then T1 to T3 (the text the handset shows: "H", "ALVOX", "TEL").
constexpr Feature kFeatures[21] = {
    {0x04, 0xC1, 0x33, 0x00, 0x43, 0x07, 0x9A, 0x4F, 0x68}, {0x04, 0x05, 0x0B, 0x2C, 0x00, 0x01, 0x00, 0x00, 0x68},
    {0x04, 0x05, 0x0B, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x68}, {0x04, 0x83, 0x32, 0xFF, 0x43, 0x00, 0x00, 0x00, 0x68},
    {0x04, 0xC1, 0x33, 0xFF, 0x43, 0x04, 0x9A, 0x50, 0x68}, {0x04, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x68},
    {0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x68}, {0x04, 0x82, 0x22, 0x11, 0x00, 0x00, 0x00, 0x00, 0x68},
    {0x04, 0x85, 0x33, 0x11, 0x68, 0x01, 0x01, 0x00, 0x68}, {0x04, 0x83, 0x33, 0x11, 0x67, 0x00, 0x00, 0x00, 0x68},
    {0x04, 0x82, 0x43, 0x11, 0x00, 0x00, 0x00, 0x00, 0x68}, {0x04, 0xC1, 0x33, 0xFF, 0x43, 0x04, 0x9A, 0x51, 0x68},
    {0x04, 0x83, 0x32, 0x11, 0x35, 0x00, 0x00, 0x00, 0x68}, {0x04, 0x02, 0x02, 0x02, 0x00, 0x00, 0x00, 0x00, 0x68},
    {0x04, 0x82, 0x52, 0x11, 0x00, 0x00, 0x00, 0x00, 0x68}, {0x04, 0x82, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x68},
    {0x04, 0xC3, 0x33, 0xFF, 0x43, 0x12, 0x9A, 0x00, 0x68}, {0x04, 0x84, 0x23, 0x00, 0x01, 0x80, 0x00, 0x00, 0x68},
    {0x04, 0x42, 0x13, 0x04, 0x05, 0x12, 0x12, 'H', 0x68},  {0x04, 0x41, 0x08, 'A', 'L', 'V', 'O', 'X', 0x68},
    {0x04, 0x04, 'T', 'E', 'L', 0x00, 0x00, 0x00, 0x68},
};

constexpr int kWaitForKeyMs = 100;

class LinksysHandset final : public Handset {
 public:
  LinksysHandset() {
    port = std::make_unique<HidPort>(0x13B1, 0x001D, "0", PortVariant::background, fallback_lengths(0x13B1, 0x001D));
    port->Open();
    feature({1, 2});
    port->Read(report);
    feature({1, 3});
    poll_thread_ = std::thread(&LinksysHandset::poll_loop, this);
  }
  ~LinksysHandset() override { Release(); }

  int32_t PollKey() override {
    for (;;) {
      const int b = keys_.read_byte(kWaitForKeyMs);
      if (b >= 0) return static_cast<int8_t>(b);
      if (b == -1) return kPollNoKey;  // woken for teardown
      // Nothing queued: a device that went away is reported like any other family's.
      if (!port->present()) return kPollNotAvailable;
    }
  }
  int32_t StartRinging() override {
    feature({18});
    return 0;
  }
  int32_t StopRinging() override {
    feature({9, 11, 13});
    return 0;
  }
  void WakePoll() override {
    stop.raise();
    keys_.wake();
  }
  void Release() override {
    if (released_) return;
    released_ = true;
    poll_stop_.raise();
    if (poll_thread_.joinable()) poll_thread_.join();
    port->Close();
  }

 private:
  void feature(std::initializer_list<int> numbers) {
    for (int n : numbers) port->SetFeature(kFeatures[n - 1].data(), kFeatures[n - 1].size());
  }

  void poll_loop() {
    while (!poll_stop_.raised()) {
      if (!pass()) break;
      if (!wait_ms(2, &poll_stop_)) break;
    }
  }

  // False when the thread is asked to end.
  bool pass() {
    const int r = port->Read(report);
    // 2: the device went away; its last report must not be acted on again.
    if (r != 1) return wait_ms(10, &poll_stop_);
    uint8_t first[kLinksysReportLength];
    std::copy(report, report + kLinksysReportLength, first);

    if (linksys_is_dialled_number(first)) {
      const int length = first[5];
      queue(linksys_digits(first + 6, length < 3 ? length : 2));
      const int continuations = linksys_continuations(first);
      for (int i = 0; i < continuations; ++i) {
        if (!next_report()) return !poll_stop_.raised();
        queue(linksys_digits(report + 2, linksys_continuation_digits(length, i)));
      }
      keys_.write_byte(kKeyCall);
      feature({13, 12, 14});
    }
    const LinksysAction action = linksys_other_steps(first);
    for (int k = 0; k < action.feature_count; ++k) {
      const Feature& f = kFeatures[action.features[k] - 1];
      port->SetFeature(f.data(), f.size());
    }
    for (int k = 0; k < action.key_count; ++k) keys_.write_byte(action.keys[k]);
    return true;
  }

  // Waits for the next report of a dialled number; false when the port
  // closed or the thread is asked to end.
  bool next_report() {
    for (;;) {
      const int r = port->Read(report);
      if (r == 1) return true;
      if (r == 2 || !wait_ms(2, &poll_stop_)) return false;
    }
  }

  void queue(const LinksysDigits& digits) {
    for (int i = 0; i < digits.count; ++i) keys_.write_byte(digits.keys[i]);
  }

  BytePipe keys_;
  StopSignal poll_stop_;
  std::thread poll_thread_;
  bool released_ = false;
};

}  // namespace

std::unique_ptr<Handset> create_linksys() { return std::make_unique<LinksysHandset>(); }

}  // namespace halvox::handsets
