// `YealinkHandset`: the packet-protocol handsets, desk phones and gateway
// behind vendor 0x6993, product 0xB001, in all their sub-types.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "engine/handsets/byte_pipe.h"
#include "engine/handsets/handset.h"
#include "engine/handsets/ring_player.h"
#include "engine/handsets/yealink_protocol.h"

namespace halvox::handsets {

class YealinkHandset final : public Handset {
 public:
  // Opens the port, initialises and identifies the device and starts the
  // poll thread of its sub-type.
  YealinkHandset();
  ~YealinkHandset() override;

  int32_t PollKey() override;
  int32_t LampOff() override;
  int32_t LampOn() override;
  int32_t StartRinging() override;
  int32_t StopRinging() override;
  int32_t ShowText(const std::string& text) override;
  int32_t DialToneOn() override;
  int32_t DialToneOff() override;
  int32_t SetClock(int day, int month, int weekday, int hour, int minute) override;
  int32_t ClearDisplay() override;
  void Release() override;
  void WakePoll() override;

  int subtype() const { return subtype_; }

 private:
  // Writes a packet (a copy: the port stamps the report ID into it); 0 on failure.
  int send(const yealink::Packet& packet);
  // Reads until the port reports something, 5 ms apart.
  int read_reply(uint8_t* into);
  void queue(uint8_t key) { keys_.write_byte(key); }

  void identify();
  void poll_loop();
  void standard_pass();
  void hook_gated_pass();
  void gateway_pass();
  void gateway_off_hook_sync();
  int hook_query();
  // Every 15th pass asks for the hook and queues lifting (25) or putting
  // down (21); true when the handset was just lifted.
  bool follow_hook(YealinkLoopState& loop);
  // Until the loop knows the device's key number it follows the number in
  // the key-scan reply without taking keys; true while it does.
  bool catching_up(YealinkLoopState& loop);
  // Builds and sends the scancode request for key index `index` in the
  // report buffer; false when the write failed.
  bool send_scancode_request(int index);
  // The scancode of the reply to that request, or -1; restores last from saved.
  int read_scancode(YealinkLoopState& loop);
  void switch_hands_free(bool on);
  void switch_line_mode(bool on);
  void send_image(bool clearing);
  bool has_display() const { return subtype_ != yealink::kBramka && subtype_ != yealink::kNoLcd; }

  int subtype_ = yealink::kUnrecognised;
  std::atomic<int> hands_free_{0};  // switched by a key, restored after ringing
  int line_mode_ = 0;
  HandsetRing sound_ring_;
  BytePipe keys_;
  StopSignal poll_stop_;
  std::thread poll_thread_;
  bool released_ = false;
};

}  // namespace halvox::handsets
