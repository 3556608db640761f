// Doro, planet, beyond, castel, webtalker, quillet and trust handsets.
#include "engine/handsets/families.h"

#include <array>
#include <initializer_list>

#include "engine/handsets/family_keys.h"
#include "engine/handsets/handset_manager.h"
#include "engine/handsets/model_table.h"
#include "engine/handsets/ring_player.h"

namespace halvox::handsets {
namespace {

// How a family without a ringer of its own rings: through the handset's
// sound device, falling back to the first sound device or not at all.
enum class SoundRing { none, with_fallback, without_fallback };

// A family that reads its reports in the background.
class BackgroundHandset : public Handset {
 public:
  // The port is opened here with the table's lengths from fallback_lengths; families that pass no
  // ring mode stay silent in the base StartRinging().
  BackgroundHandset(int vendor_id, int product_id, SoundRing ring = SoundRing::none) : ring_(ring) {
    port = std::make_unique<HidPort>(vendor_id, product_id, "0", PortVariant::background,
                                     fallback_lengths(vendor_id, product_id));
    port->Open();
  }
  // Release() may also be called by the owner first; released_ makes the second call a no-op.
  ~BackgroundHandset() override { Release(); }

  int32_t StartRinging() override {
    // Always returns 0; with_fallback lets the ring use the first sound device when the handset
    // has none.
    if (ring_ != SoundRing::none) sound_ring_.start(ring_ == SoundRing::with_fallback);
    return 0;
  }
  int32_t StopRinging() override {
    sound_ring_.stop();
    return 0;
  }

  void Release() override {
    // The port must be closed only once, though Release() can run from both the owner and the
    // destructor.
    if (released_) return;
    released_ = true;
    sound_ring_.hand_over();
    port->Close();
  }

 protected:
  // r of a Read that brought nothing new: the key result to return.
  static int32_t nothing(int r) { return r == 2 ? kPollNotAvailable : kPollNoKey; }

  // Waits `ms` before handing a key over; a stop request drops the key.
  int32_t after(int ms, int key) {
    // A report without a key returns at once, with no pause.
    if (key == kPollNoKey) return kPollNoKey;
    // A stop request during the pause drops the key, e.g. Doro waits 60 ms and returns kPollNoKey
    // if stopped meanwhile.
    return wait_ms(ms, &stop) ? key : kPollNoKey;
  }

  int write(std::initializer_list<uint8_t> bytes) {
    // Zero-filled, and only the first n bytes are sent; Beyond's ringer lists are 34 bytes,
    // matching its output length 34 in fallback_lengths.
    std::array<uint8_t, 64> out{};
    size_t n = 0;
    for (uint8_t b : bytes) out[n++] = b;
    return port->WriteReport(out.data(), n);
  }

  HandsetRing sound_ring_;

 private:
  const SoundRing ring_;
  bool released_ = false;
};

class DoroHandset final : public BackgroundHandset {
 public:
  DoroHandset() : BackgroundHandset(0x0451, 0x1020, SoundRing::with_fallback) {}
  int32_t PollKey() override {
    // A false wait_ms (stop requested) ends the poll; otherwise Doro waits 100 ms before each
    // read.
    if (!wait_ms(100, &stop)) return kPollNoKey;
    const int r = port->Read(report);
    // Only r == 1 carries a new report; 2 becomes kPollNotAvailable via nothing(), anything else
    // kPollNoKey.
    if (r != 1) return nothing(r);
    const uint8_t code = report[1];
    // A second report is read and ignored; only the first report's byte 1 decides the key.
    port->Read(report);
    return after(60, doro_key(code));
  }
};

class PlanetHandset final : public BackgroundHandset {
 public:
  PlanetHandset() : BackgroundHandset(0x0D8C, 0x000E, SoundRing::without_fallback) {}
  int32_t PollKey() override {
    // The scan state lives in handsets_state(), so it persists from one call to the next.
    PlanetScanState& s = handsets_state().planet;
    static constexpr uint8_t kRows[4] = {0x01, 0x02, 0x04, 0x08};
    // The & 3 keeps the index inside the four rows whatever value the state holds.
    const uint8_t row = kRows[s.row & 3];
    // The row bit goes in bytes 2 and 3, e.g. row 1 gives {0, 0, 1, 1, 0}.
    std::array<uint8_t, 5> row_report = {0x00, 0x00, row, row, 0x00};
    port->WriteReport(row_report.data(), row_report.size());
    s.row = (s.row + 1) % 4;
    int r;
    // Read result 0 means nothing yet; the loop rechecks every 5 ms until a report or another
    // result arrives, or until stop.
    while ((r = port->Read(report)) == 0) {
      if (!wait_ms(5, &stop)) return kPollNoKey;
    }
    const PlanetVerdict v = planet_decode(s, r, report);
    // The verdict's pause paces the scan, e.g. 10 ms after an empty row or 5 ms while a repeat is
    // held back.
    if (v.wait_ms > 0 && !wait_ms(v.wait_ms, &stop)) return kPollNoKey;
    return v.result;
  }
};

class BeyondHandset final : public BackgroundHandset {
 public:
  BeyondHandset() : BackgroundHandset(0x04B4, 0x0302) {}
  int32_t PollKey() override {
    if (!wait_ms(40, &stop)) return kPollNoKey;
    const int r = port->Read(report);
    if (r != 1) return nothing(r);
    bool hook_change = false;
    const int key = beyond_decode(report, hook_, handsets_state().beyond, hook_change);
    // Hook changes come back at once; ordinary keys get the 40 ms pause.
    return hook_change ? key : after(40, key);
  }
  int32_t StartRinging() override {
    // Byte 2 is 0xFF here and 0x00 in the stop report; both reports are 34 bytes.
    write({0x00, 0x01, 0xFF, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
           0x11, 0xBE, 0x7C, 0x40, 0x06, 0x5E, 0xBD, 0xC7, 0xBD, 0x60, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10});
    return 0;
  }
  int32_t StopRinging() override {
    write({0x00, 0x01, 0x00, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
           0x11, 0xBE, 0x7C, 0x40, 0x06, 0x5E, 0xFB, 0xEB, 0xBF, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10});
    return 0;
  }

 private:
  // Starting at 0 makes the first report with byte 3 = 255 an off-hook (25).
  int hook_ = 0;  // on hook at creation
};

class CastelHandset final : public BackgroundHandset {
 public:
  CastelHandset() : BackgroundHandset(kCastelVendor, kCastelProduct) {}
  int32_t PollKey() override {
    if (!wait_ms(50, &stop)) return kPollNoKey;
    const int r = port->Read(report);
    if (r != 1) return nothing(r);
    // Castel carries its key code in byte 2 of the report.
    return after(40, castel_key(report[2]));
  }
  int32_t StartRinging() override {
    ringer(0x07);
    return 0;
  }
  int32_t StopRinging() override {
    ringer(0x30);
    return 0;
  }

 private:
  void ringer(uint8_t mode) {
    // A 49-byte report whose byte 2 selects the mode: 0x07 starts the ringer, 0x30 stops it; bytes
    // 1 and 37 are the same in both.
    std::array<uint8_t, 49> out{};
    out[1] = 0x01;
    out[2] = mode;
    out[37] = 0x0F;
    port->WriteReport(out.data(), out.size());
  }
};

class WebtalkerHandset final : public BackgroundHandset {
 public:
  WebtalkerHandset() : BackgroundHandset(0x0C45, 0x184C) {
    // The command report is shared state, so bytes set here stay for later commands until cleared.
    auto& c = handsets_state().webtalker_report;
    command(0x73);
    // One report is read after the first command and its result is ignored.
    port->Read(report);
    command(0x06);
    c[4] = 0x60;
    c[5] = 0x0E;
    c[6] = 0x80;
    c[7] = 0x08;
    command(0x00);
    // Bytes 4 to 7 are cleared after command 0x00, so the commands that follow send zeros there.
    c[4] = c[5] = c[6] = c[7] = 0;
    command(0x76);
    command(0x73);
    // Leaves the code byte at 0 in the shared report after creation.
    c[3] = 0;
  }
  int32_t PollKey() override {
    if (!wait_ms(100, &stop)) return kPollNoKey;
    const int r = port->Read(report);
    if (r != 1) return nothing(r);
    return after(60, webtalker_key(report[2]));
  }
  int32_t StartRinging() override {
    auto& c = handsets_state().webtalker_report;
    command(0x9E);
    command(0x3F);
    c[4] = 0x4F;
    command(0x00);
    // c[4] is left at 0x0A, so StopRinging's first 0x6C command still carries it.
    c[4] = 0x0A;
    command(0x6A);
    // The hardware commands go out first, then the sound-device ring (with fallback) starts as
    // well.
    sound_ring_.start(true);
    return 0;
  }
  int32_t StopRinging() override {
    auto& c = handsets_state().webtalker_report;
    command(0x6C);
    c[4] = 0x05;
    command(0x6C);
    // Clearing c[4] leaves later commands from creation-time values only.
    c[4] = 0;
    command(0x20);
    sound_ring_.stop();
    return 0;
  }

 private:
  // Bytes not set keep their last values: the command report is shared.
  void command(uint8_t code) {
    auto& c = handsets_state().webtalker_report;
    c[3] = code;
    // The report is copied so the port gets 16 bytes of its own, not the shared array.
    std::array<uint8_t, 16> out = c;
    port->WriteReport(out.data(), out.size());
  }
};

class QuilletHandset final : public BackgroundHandset {
 public:
  QuilletHandset() : BackgroundHandset(0x0D8C, 0x000C, SoundRing::with_fallback) {}
  // This family has no keys; reading keeps the device's reports flowing.
  int32_t PollKey() override {
    // One read per second; the returned key is always kPollNoKey.
    if (!wait_ms(1000, &stop)) return kPollNoKey;
    port->Read(report);
    return kPollNoKey;
  }
};

class TrustHandset final : public BackgroundHandset {
 public:
  TrustHandset() : BackgroundHandset(0x05A4, 0x9870, SoundRing::without_fallback) {}
  int32_t PollKey() override {
    if (!wait_ms(100, &stop)) return kPollNoKey;
    const int r = port->Read(report);
    if (r != 1) return nothing(r);
    // Trust keys are taken from byte 1 and handed over after 30 ms.
    return after(30, trust_key(report[1]));
  }
};

}  // namespace

std::unique_ptr<Handset> create_doro() { return std::make_unique<DoroHandset>(); }
std::unique_ptr<Handset> create_planet() { return std::make_unique<PlanetHandset>(); }
std::unique_ptr<Handset> create_beyond() { return std::make_unique<BeyondHandset>(); }
std::unique_ptr<Handset> create_castel() { return std::make_unique<CastelHandset>(); }
std::unique_ptr<Handset> create_webtalker() { return std::make_unique<WebtalkerHandset>(); }
std::unique_ptr<Handset> create_quillet() { return std::make_unique<QuilletHandset>(); }
std::unique_ptr<Handset> create_trust() { return std::make_unique<TrustHandset>(); }

ReportLengths fallback_lengths(int vendor_id, int product_id) {
  // Input lengths cover the bytes each decoder reads; output lengths are
  // those of the reports the family writes.
  struct Row {
    int vendor, product;
    ReportLengths lengths;
  };
  // The first matching row wins; the two 0x0D8C devices differ only in product id.
  static constexpr Row kRows[] = {
      {0x0451, 0x1020, {9, 0, 0, false}},
      {0x0D8C, 0x000E, {5, 5, 0, false}},
      {0x04B4, 0x0302, {9, 34, 0, false}},
      {kCastelVendor, kCastelProduct, {9, 49, 0, false}},
      {0x0C45, 0x184C, {9, 16, 0, false}},
      {0x0D8C, 0x000C, {5, 0, 0, false}},
      {0x05A4, 0x9870, {9, 0, 0, false}},
      {0x13B1, 0x001D, {8, 0, 9, true}},
  };
  for (const Row& row : kRows) {
    if (row.vendor == vendor_id && row.product == product_id) return row.lengths;
  }
  // An unknown vendor/product pair gets a value-initialised ReportLengths.
  return {};
}

}  // namespace halvox::handsets
