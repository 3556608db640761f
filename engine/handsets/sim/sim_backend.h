// A simulated HID bus for tests: emulated handsets are plugged and unplugged,
// and every opened handle behaves as a hidraw handle does (its own queue of
// input reports, failures once the device is gone).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/handsets/hid_backend.h"

namespace halvox::handsets::sim {

using Report = std::vector<uint8_t>;

class SimBackend;
class SimHandle;

// One emulated device. Subclasses answer output and feature reports from
// the device's protocol and record what they were sent.
class Emulator {
 public:
  Emulator(uint16_t vendor_id, uint16_t product_id, Report descriptor, bool numbered);
  virtual ~Emulator() = default;

  uint16_t vendor_id() const { return vendor_id_; }
  uint16_t product_id() const { return product_id_; }
  const Report& descriptor() const { return descriptor_; }
  bool numbered() const { return numbered_; }

  // Every output and feature report received, as written (report ID first).
  std::vector<Report> outputs() const;
  std::vector<Report> features() const;
  void clear_records();

  // Sends an input report; `report` starts with the report ID byte, which an
  // unnumbered device leaves out on the wire.
  void send_input(const Report& report);

 protected:
  friend class SimBackend;
  friend class SimHandle;
  virtual void on_output(const Report& /*report*/) {}
  virtual void on_feature(const Report& /*report*/) {}

  mutable std::mutex lock_;  // the emulator's own state; taken before the bus's lock

 private:
  const uint16_t vendor_id_;
  const uint16_t product_id_;
  const Report descriptor_;
  const bool numbered_;
  std::vector<Report> outputs_;
  std::vector<Report> features_;
  SimBackend* bus_ = nullptr;
};

// A report descriptor of one vendor-defined collection with byte-sized
// fields; lengths without the report ID, 0 for none.
Report make_descriptor(int input_bytes, int output_bytes, int feature_bytes, int input_id = 0, int feature_id = 0);

class SimBackend final : public HidBackend, public std::enable_shared_from_this<SimBackend> {
 public:
  // A backend factory for set_backend_factory that hands out this bus.
  std::function<std::unique_ptr<HidBackend>()> factory();

  // Plugs a device in at the end of the enumeration; returns its path.
  std::string plug(std::shared_ptr<Emulator> device, bool openable = true, bool with_descriptor = true);
  void unplug(const std::shared_ptr<Emulator>& device);
  void unplug_all();
  // Time between an input report and its arrival at a reader.
  void set_latency(std::chrono::microseconds latency);
  // How many handles are open now.
  int open_handles() const;

  std::vector<HidDeviceInfo> enumerate() override;
  std::unique_ptr<HidDevice> open(const std::string& path) override;

 private:
  friend class Emulator;
  friend class SimHandle;
  struct Handle;
  struct Slot {
    std::string path;
    std::shared_ptr<Emulator> device;
    bool openable = true;
    bool with_descriptor = true;
    bool present = true;
  };

  void deliver(const Emulator* from, const Report& wire);
  Slot* slot_of(const std::string& path);

  mutable std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<Slot> slots_;
  std::vector<std::weak_ptr<Handle>> handles_;
  std::chrono::microseconds latency_{1000};
  int next_path_ = 0;
};

}  // namespace halvox::handsets::sim
