// Yealink creation, identification, display, lamp, ringer, dial tone and release.
#include "engine/handsets/yealink_handset.h"

#include <mutex>

#include "engine/base/diag.h"
#include "engine/handsets/handset_manager.h"
#include "engine/handsets/yealink_display.h"

namespace halvox::handsets {
namespace {

using namespace yealink;

// Vendor and product IDs the HID port opens; every matching device is then told apart only by its
// identification reply.
constexpr int kVendor = 0x6993;
constexpr int kProduct = 0xB001;

// The segment image and the display packet buffer are shared by the
// engine's host thread, its clock tick and the scanner.
std::mutex& display_lock() {
  // A function-local static, so the lock exists before first use from any thread; it is one lock
  // for all handsets, matching the single shared image in handsets_state().
  static std::mutex lock;
  return lock;
}

}  // namespace

YealinkHandset::YealinkHandset() {
  // Both report lengths are the 17-byte packet size, so each write and read moves one whole packet
  // with its report ID byte.
  port = std::make_unique<HidPort>(kVendor, kProduct, "0", PortVariant::direct,
                                   ReportLengths{static_cast<int>(kPacketSize), static_cast<int>(kPacketSize), 0, false});
  port->Open();
  // Init and identification come first because the rest of setup depends on subtype_: a
  // non-gateway gets the nine tone setup packets, while a gateway gets its start packet, whose
  // reply is read, and then line mode on.
  send(kInit);
  identify();
  if (subtype_ != kBramka) {
    for (int k = 0; k < kToneSetupPackets; ++k) send(tone_setup_packet(k));
  } else {
    send(kGatewayStart);
    read_reply(report);
    switch_line_mode(true);
  }
  // The poll thread starts last, once subtype_ is fixed, since poll_loop reads it on every turn
  // without a lock.
  poll_thread_ = std::thread(&YealinkHandset::poll_loop, this);
}

// Release guards itself with released_, so an explicit Release before destruction is not repeated
// here.
YealinkHandset::~YealinkHandset() { Release(); }

void YealinkHandset::identify() {
  send(kVersionRequest);
  read_reply(report);
  subtype_ = identify_subtype(report);
  if (const char* name = subtype_name(subtype_)) diag::trace(name);
}

int YealinkHandset::send(const Packet& packet) {
  Packet copy = packet;
  return port->WriteReport(copy.data(), copy.size());
}

// A Read of 0 means nothing has arrived yet; each empty read is followed by a 5 ms wait on
// poll_stop_, and the loop gives up, returning 0, as soon as wait_ms returns false.
int YealinkHandset::read_reply(uint8_t* into) {
  int r;
  while ((r = port->Read(into)) == 0) {
    if (!wait_ms(5, &poll_stop_)) break;
  }
  return r;
}

void YealinkHandset::poll_loop() {
  // Each turn is one pass of the sub-type's loop; subtype_ does not change after construction, so
  // every turn picks the same pass.
  while (!poll_stop_.raised()) {
    switch (subtype_) {
      case kUsbPhone:
      case kUsbDesktop: hook_gated_pass(); break;
      case kBramka: gateway_pass(); break;
      case kNoname:
      case kIbox:
      case kNoLcd: standard_pass(); break;
      default: return;  // an unknown device gets no key loop
    }
  }
}

// Bytes come from the queue the passes fill; the int8_t cast turns the 0xFF queued on a failed
// write into -1, while key codes up to 127 pass unchanged.
int32_t YealinkHandset::PollKey() {
  const int b = keys_.read_byte();
  if (b < 0) return kPollNoKey;  // woken for teardown
  return static_cast<int8_t>(b);
}

void YealinkHandset::WakePoll() {
  stop.raise();
  keys_.wake();
}

int32_t YealinkHandset::LampOff() {
  send(kLampOff);
  return 0;
}

int32_t YealinkHandset::LampOn() {
  send(kLampOn);
  return 0;
}

int32_t YealinkHandset::DialToneOn() {
  send(kDialToneOn);
  return 0;
}

int32_t YealinkHandset::DialToneOff() {
  send(kDialToneOff);
  return 0;
}

int32_t YealinkHandset::StartRinging() {
  wait_ms(100);
  // A configured ring file takes precedence over the device ringer for every sub-type; a USB phone
  // plays the sound as well as switching its ringer.
  if (!current_ring_file().empty()) {
    sound_ring_.start(false);
  } else if (subtype_ == kBramka) {
    send(kGatewayRingerOn);
  } else {
    send(kRingerOn);
    if (subtype_ == kUsbPhone) sound_ring_.start(false);
  }
  return 0;
}

int32_t YealinkHandset::StopRinging() {
  wait_ms(50);
  if (!current_ring_file().empty()) {
    sound_ring_.stop();
  } else if (subtype_ == kBramka) {
    send(kGatewayRingerOff);
  } else {
    send(kRingerOff);
    if (subtype_ == kUsbPhone) sound_ring_.stop();
  }
  // The ringer command drops hands-free mode; put it back.
  if (hands_free_ == 1) switch_hands_free(true);
  wait_ms(50);
  return 0;
}

// Callers hold display_lock: the three packets are built one after another in the shared
// display_packet buffer.
void YealinkHandset::send_image(bool clearing) {
  YealinkShared& y = handsets_state().yealink;
  for (const Packet& p : image_packets(y.display_packet, y.image, clearing)) send(p);
}

int32_t YealinkHandset::ShowText(const std::string& text) {
  if (!has_display()) return 0;
  std::lock_guard<std::mutex> hold(display_lock());
  draw_text(handsets_state().yealink.image, decode_utf8(text));
  // The clearing pass first blanks every data byte on the device, then the new image goes out.
  send_image(true);
  send_image(false);
  return 0;
}

int32_t YealinkHandset::SetClock(int day, int month, int weekday, int hour, int minute) {
  if (!has_display()) return 0;
  std::lock_guard<std::mutex> hold(display_lock());
  YealinkShared& y = handsets_state().yealink;
  // A day of zero or less is the colon-only update: one packet, no clearing pass and no redraw.
  if (day <= 0) {
    send(colon_packet(y.display_packet, y.image));
    return 0;
  }
  send_image(true);
  draw_clock(y.image, day, month, weekday, hour, minute);
  send_image(false);
  return 0;
}

int32_t YealinkHandset::ClearDisplay() {
  if (!has_display()) return 0;
  std::lock_guard<std::mutex> hold(display_lock());
  // With the image zeroed, a single non-clearing pass already blanks the device.
  handsets_state().yealink.image.fill(0);
  send_image(false);
  return 0;
}

void YealinkHandset::switch_hands_free(bool on) {
  // Each step's reply is read before the next step is sent, and the closing 30 ms pause waits on
  // poll_stop_.
  uint8_t reply[kReportBufferSize];
  send(on ? kHandsFreeOnStep1 : kHandsFreeOffStep1);
  read_reply(reply);
  send(on ? kHandsFreeOnStep2 : kHandsFreeOffStep2);
  wait_ms(30, &poll_stop_);
}

void YealinkHandset::switch_line_mode(bool on) {
  // Both switches begin with the dial-tone-off packet and differ in steps 2 to 4; every packet
  // waits for its reply before the next one.
  static const Packet* const kOn[4] = {&kDialToneOff, &kLineOnStep2, &kLineOnStep3, &kLampOff};
  static const Packet* const kOff[4] = {&kDialToneOff, &kLineOffStep2, &kLineOffStep3, &kLineOffStep4};
  uint8_t reply[kReportBufferSize];
  for (const Packet* p : on ? kOn : kOff) {
    send(*p);
    read_reply(reply);
  }
  // gateway_pass reads line_mode_ to decide which way the line key switches.
  line_mode_ = on ? 1 : 0;
}

void YealinkHandset::Release() {
  if (released_) return;
  // Set before anything else, so a second call, such as the one from the destructor, returns at
  // once.
  released_ = true;
  poll_stop_.raise();
  // The poll thread is gone before the exchange below, so no pass reads replies at the same time.
  if (poll_thread_.joinable()) poll_thread_.join();
  if (subtype_ == kBramka) {
    // read_reply passes poll_stop_ to wait_ms, so it is cleared after the join for the line-off
    // exchange.
    poll_stop_.clear();
    switch_line_mode(false);
    wait_ms(50);
  }
  sound_ring_.hand_over();
  port->Close();
}

}  // namespace halvox::handsets
