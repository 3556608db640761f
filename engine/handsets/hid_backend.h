// The narrow seam between the handset drivers and the HID devices: list the
// present devices, open one by path, exchange reports. hidapi implements it on
// the machine, the simulated backend in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvox::handsets {

struct HidDeviceInfo {
  std::string path;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::string serial;
};

// One opened handle of a HID device. Every opened handle receives its own
// copy of each input report, as hidraw does.
class HidDevice {
 public:
  virtual ~HidDevice() = default;
  // Reads one input report; the report ID byte comes first when the device
  // numbers its reports. >0 bytes read, 0 when nothing arrived within
  // `timeout_ms`, -1 when the device failed or went away.
  virtual int read(uint8_t* buffer, size_t length, int timeout_ms) = 0;
  // Writes an output report (byte 0 is the report ID, 0 when unnumbered).
  // Bytes written, or -1.
  virtual int write(const uint8_t* data, size_t length) = 0;
  // Sends a feature report (byte 0 is the report ID). Bytes sent, or -1.
  virtual int send_feature_report(const uint8_t* data, size_t length) = 0;
  // Copies the report descriptor; its length, or -1 when unavailable.
  virtual int report_descriptor(uint8_t* buffer, size_t length) = 0;
};

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  // Every present HID interface, in enumeration order.
  virtual std::vector<HidDeviceInfo> enumerate() = 0;
  // Null when the interface cannot be opened (held by the system, no access).
  virtual std::unique_ptr<HidDevice> open(const std::string& path) = 0;
};

// The backend on hidapi's hidraw implementation.
std::unique_ptr<HidBackend> make_hidapi_backend();

}  // namespace halvox::handsets
