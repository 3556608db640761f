// The simulated HID bus.
#include "engine/handsets/sim/sim_backend.h"

#include <algorithm>
#include <cstring>

namespace halvox::handsets::sim {
namespace {

// hidraw keeps this many unread reports per handle and drops the oldest.
constexpr size_t kQueueLimit = 64;

using SteadyClock = std::chrono::steady_clock;

}  // namespace

// Stores identity and descriptor; bus_ stays null until SimBackend::plug sets it, so send_input on
// a device never plugged does nothing.
Emulator::Emulator(uint16_t vendor_id, uint16_t product_id, Report descriptor, bool numbered)
    : vendor_id_(vendor_id), product_id_(product_id), descriptor_(std::move(descriptor)), numbered_(numbered) {}

// Returns a copy taken under lock_, since SimHandle::write appends to outputs_ under that lock
// from the writer's thread.
std::vector<Report> Emulator::outputs() const {
  std::lock_guard<std::mutex> hold(lock_);
  return outputs_;
}

std::vector<Report> Emulator::features() const {
  std::lock_guard<std::mutex> hold(lock_);
  return features_;
}

void Emulator::clear_records() {
  std::lock_guard<std::mutex> hold(lock_);
  outputs_.clear();
  features_.clear();
}

// An empty report returns before the ID byte is stripped, so begin() + 1 never passes end(); on an
// unnumbered device {0x00, 0x12} goes out as {0x12}.
void Emulator::send_input(const Report& report) {
  if (!bus_ || report.empty()) return;
  Report wire = numbered_ ? report : Report(report.begin() + 1, report.end());
  bus_->deliver(this, wire);
}

// Header items, then one field each for input, output and feature, then the end of the collection;
// output reuses input_id, and a length of 0 leaves its field out.
Report make_descriptor(int input_bytes, int output_bytes, int feature_bytes, int input_id, int feature_id) {
  Report d = {0x06, 0x00, 0xFF,  // usage page: vendor defined
              0x09, 0x01,        // usage
              0xA1, 0x01,        // collection: application
              0x15, 0x00,        // logical minimum 0
              0x26, 0xFF, 0x00,  // logical maximum 255
              0x75, 0x08};       // report size 8
  auto field = [&d](int id, int bytes, uint8_t main_item) {
    if (bytes <= 0) return;
    // A positive ID adds a report ID item (0x85) before the field; with 0 the field has no ID.
    if (id > 0) d.insert(d.end(), {0x85, static_cast<uint8_t>(id)});
    // Report count in two little-endian bytes, so 300 becomes 0x2C, 0x01, followed by usage and
    // the main item passed in, with data 0x02.
    d.insert(d.end(), {0x96, static_cast<uint8_t>(bytes), static_cast<uint8_t>(bytes >> 8), 0x09, 0x01, main_item,
                       0x02});
  };
  field(input_id, input_bytes, 0x81);
  field(input_id, output_bytes, 0x91);
  field(feature_id, feature_bytes, 0xB1);
  d.push_back(0xC0);
  return d;
}

// One opened handle: a queue of (due time, report) pairs filled by deliver, and gone set by
// unplug; device serves only to match deliveries by address.
struct SimBackend::Handle {
  std::string path;
  const Emulator* device = nullptr;
  std::deque<std::pair<SteadyClock::time_point, Report>> queue;
  bool gone = false;
};

class SimHandle final : public HidDevice {
 public:
  SimHandle(std::shared_ptr<SimBackend> bus, std::shared_ptr<SimBackend::Handle> handle,
            std::shared_ptr<Emulator> device, bool with_descriptor)
      : bus_(std::move(bus)), handle_(std::move(handle)), device_(std::move(device)), with_descriptor_(with_descriptor) {}

  // Runs under the bus lock, waiting on arrived_; a report counts only once due, so with 1 ms
  // latency and timeout 0 a report just sent is not yet read. Returns -1 once gone, 0 at timeout,
  // else the bytes copied, cut to length.
  int read(uint8_t* buffer, size_t length, int timeout_ms) override {
    std::unique_lock<std::mutex> hold(bus_->lock_);
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (handle_->gone) return -1;
      const auto now = SteadyClock::now();
      if (!handle_->queue.empty() && handle_->queue.front().first <= now) {
        Report r = std::move(handle_->queue.front().second);
        handle_->queue.pop_front();
        const size_t n = std::min(length, r.size());
        std::memcpy(buffer, r.data(), n);
        return static_cast<int>(n);
      }
      if (now >= deadline) return 0;
      auto until = deadline;
      // Waking at the front report's due time returns a delayed report without needing another
      // notify.
      if (!handle_->queue.empty()) until = std::min(until, handle_->queue.front().first);
      bus_->arrived_.wait_until(hold, until);
    }
  }

  int write(const uint8_t* data, size_t length) override {
    // alive() drops the bus lock before the device lock is taken, keeping the order emulator lock
    // then bus lock that a reply sent from on_output needs.
    if (!alive()) return -1;
    Report r(data, data + length);
    {
      std::lock_guard<std::mutex> hold(device_->lock_);
      device_->outputs_.push_back(r);
      device_->on_output(r);
    }
    return static_cast<int>(length);
  }

  int send_feature_report(const uint8_t* data, size_t length) override {
    if (!alive()) return -1;
    Report r(data, data + length);
    {
      std::lock_guard<std::mutex> hold(device_->lock_);
      device_->features_.push_back(r);
      device_->on_feature(r);
    }
    return static_cast<int>(length);
  }

  int report_descriptor(uint8_t* buffer, size_t length) override {
    // Fails with nothing copied when the slot was plugged without a descriptor or the buffer
    // cannot hold all of it.
    if (!with_descriptor_ || device_->descriptor().size() > length) return -1;
    std::memcpy(buffer, device_->descriptor().data(), device_->descriptor().size());
    return static_cast<int>(device_->descriptor().size());
  }

 private:
  bool alive() {
    std::lock_guard<std::mutex> hold(bus_->lock_);
    return !handle_->gone;
  }

  std::shared_ptr<SimBackend> bus_;
  std::shared_ptr<SimBackend::Handle> handle_;
  std::shared_ptr<Emulator> device_;
  bool with_descriptor_;
};

namespace {

// What the process-wide backend slot owns: the shared bus stays with the test.
class BusProxy final : public HidBackend {
 public:
  explicit BusProxy(std::shared_ptr<SimBackend> bus) : bus_(std::move(bus)) {}
  std::vector<HidDeviceInfo> enumerate() override { return bus_->enumerate(); }
  std::unique_ptr<HidDevice> open(const std::string& path) override { return bus_->open(path); }

 private:
  std::shared_ptr<SimBackend> bus_;
};

}  // namespace

// Each call of the returned function makes a new BusProxy; the captured shared_ptr keeps the bus
// alive while the factory is installed, and the bus must be owned by a shared_ptr.
std::function<std::unique_ptr<HidBackend>()> SimBackend::factory() {
  std::shared_ptr<SimBackend> self = shared_from_this();
  return [self] { return std::make_unique<BusProxy>(self); };
}

// Paths count up from 0 and are never reused, so plugging a device again gives a new path.
std::string SimBackend::plug(std::shared_ptr<Emulator> device, bool openable, bool with_descriptor) {
  std::lock_guard<std::mutex> hold(lock_);
  device->bus_ = this;
  Slot slot;
  slot.path = "/dev/hidraw-sim" + std::to_string(next_path_++);
  slot.device = std::move(device);
  slot.openable = openable;
  slot.with_descriptor = with_descriptor;
  slots_.push_back(slot);
  return slot.path;
}

// Marks the device's slots absent and its open handles gone, then wakes blocked readers so their
// read returns -1; later writes and feature reports on those handles also fail.
void SimBackend::unplug(const std::shared_ptr<Emulator>& device) {
  std::lock_guard<std::mutex> hold(lock_);
  for (Slot& s : slots_) {
    if (s.device == device) s.present = false;
  }
  for (auto& weak : handles_) {
    if (auto h = weak.lock(); h && h->device == device.get()) h->gone = true;
  }
  std::erase_if(slots_, [](const Slot& s) { return !s.present; });
  arrived_.notify_all();
}

// Collects devices first and unplugs outside the lock, since unplug takes lock_ itself and erases
// from slots_.
void SimBackend::unplug_all() {
  std::vector<std::shared_ptr<Emulator>> all;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (Slot& s : slots_) all.push_back(s.device);
  }
  for (auto& d : all) unplug(d);
}

void SimBackend::set_latency(std::chrono::microseconds latency) {
  std::lock_guard<std::mutex> hold(lock_);
  latency_ = latency;
}

// A handle counts until its SimHandle is destroyed, as that holds the lasting shared_ptr to it.
int SimBackend::open_handles() const {
  std::lock_guard<std::mutex> hold(lock_);
  int n = 0;
  for (const auto& weak : handles_) n += weak.expired() ? 0 : 1;
  return n;
}

std::vector<HidDeviceInfo> SimBackend::enumerate() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<HidDeviceInfo> list;
  for (const Slot& s : slots_) {
    HidDeviceInfo info;
    info.path = s.path;
    info.vendor_id = s.device->vendor_id();
    info.product_id = s.device->product_id();
    list.push_back(info);
  }
  return list;
}

// Caller holds lock_; returns the first present slot with this path, or null.
SimBackend::Slot* SimBackend::slot_of(const std::string& path) {
  for (Slot& s : slots_) {
    if (s.path == path && s.present) return &s;
  }
  return nullptr;
}

std::unique_ptr<HidDevice> SimBackend::open(const std::string& path) {
  std::lock_guard<std::mutex> hold(lock_);
  Slot* slot = slot_of(path);
  // An unknown path or a slot plugged as not openable gives null.
  if (!slot || !slot->openable) return nullptr;
  auto handle = std::make_shared<Handle>();
  handle->path = path;
  handle->device = slot->device.get();
  // Pruning expired entries on each open keeps handles_ from growing with closed handles.
  std::erase_if(handles_, [](const std::weak_ptr<Handle>& w) { return w.expired(); });
  handles_.push_back(handle);
  return std::make_unique<SimHandle>(shared_from_this(), handle, slot->device, slot->with_descriptor);
}

// Each live handle of this device gets its own copy with one due time; a queue already at 64 loses
// its oldest report first.
void SimBackend::deliver(const Emulator* from, const Report& wire) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto due = SteadyClock::now() + latency_;
  for (auto& weak : handles_) {
    auto h = weak.lock();
    if (!h || h->gone || h->device != from) continue;
    if (h->queue.size() >= kQueueLimit) h->queue.pop_front();
    h->queue.emplace_back(due, wire);
  }
  arrived_.notify_all();
}

}  // namespace halvox::handsets::sim
