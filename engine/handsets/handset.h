// `Handset`: the base of every model object, with the ten operations the
// manager calls and the key-result values of PollKey.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/handsets/handsets_state.h"
#include "engine/handsets/hid_port.h"

namespace halvox::handsets {

// PollKey results besides the key codes 0 to 254.
constexpr int32_t kPollNoKey = 255;
constexpr int32_t kPollNotAvailable = 0xFFFF;
// Any negative result means the device failed.

class Handset {
 public:
  virtual ~Handset() = default;

  virtual int32_t PollKey() { return 0; }
  virtual int32_t LampOff() { return 0; }
  virtual int32_t LampOn() { return 0; }
  virtual int32_t StartRinging() { return 0; }
  virtual int32_t StopRinging() { return 0; }
  virtual int32_t ShowText(const std::string& /*text*/) { return 0; }
  virtual int32_t DialToneOn() { return 0; }
  virtual int32_t DialToneOff() { return 0; }
  virtual int32_t SetClock(int /*day*/, int /*month*/, int /*weekday*/, int /*hour*/, int /*minute*/) { return 0; }
  virtual int32_t ClearDisplay() { return 0; }

  // The model's release procedure: stops its own threads and closes its
  // port. Called once, after the key thread has ended.
  virtual void Release() {
    if (port) port->Close();
  }
  // Ends a PollKey that waits (the key thread is being stopped). Overrides
  // raise `stop` too: the key thread ends on it.
  virtual void WakePoll() { stop.raise(); }

  std::unique_ptr<HidPort> port;
  uint8_t report[kReportBufferSize] = {};
  // Raised when the key thread is asked to end; the PollKey waits watch it.
  StopSignal stop;
};

}  // namespace halvox::handsets
