// The HID access object over the process-wide backend.
#include "engine/handsets/hid_port.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/handsets/handsets_state.h"

namespace halvox::handsets {
namespace {

// Number of back-to-back send attempts SetFeature makes before it reports failure; there is no
// wait between attempts.
constexpr int kFeatureAttempts = 11;
// A background reader looks at its stop request this often.
constexpr int kReaderWaitMs = 50;
// Read length when neither the descriptor nor the family tells one.
constexpr int kDefaultInputLength = 65;

}  // namespace

// Only stores the search keys and the fallback lengths; nothing is opened until Open.
HidPort::HidPort(int vendor_id, int product_id, std::string serial_filter, PortVariant variant,
                 ReportLengths fallback)
    : vendor_id_(vendor_id),
      product_id_(product_id),
      serial_filter_(std::move(serial_filter)),
      variant_(variant),
      fallback_(fallback) {}

HidPort::~HidPort() { Close(); }

int HidPort::Open() {
  {
    // Forgets any earlier device first, so a failed Open leaves no path or write handle behind.
    std::lock_guard<std::mutex> hold(lock_);
    path_.clear();
    write_handle_.reset();
  }
  backend_ = current_backend();
  if (!backend_) return 0;

  bool found = false;
  for (const HidDeviceInfo& info : backend_->enumerate()) {
    if (info.vendor_id != vendor_id_ || info.product_id != product_id_) continue;
    // A serial filter of "0" accepts any serial; any other value must match exactly.
    if (serial_filter_ != "0" && info.serial != serial_filter_) continue;
    std::shared_ptr<HidDevice> device = backend_->open(info.path);
    if (!device) continue;  // held by someone else: try the next interface

    ReportLengths lengths;
    uint8_t descriptor[4096];
    const int size = device->report_descriptor(descriptor, sizeof descriptor);
    // The family's fallback lengths replace the descriptor's when it cannot be read, cannot be
    // parsed, or gives no length at all.
    if (size <= 0 || !parse_report_lengths(descriptor, static_cast<size_t>(size), lengths) ||
        (lengths.input == 0 && lengths.output == 0 && lengths.feature == 0)) {
      lengths = fallback_;
    }
    lengths_ = lengths;
    std::lock_guard<std::mutex> hold(lock_);
    path_ = info.path;
    write_handle_ = std::move(device);
    found = true;
    break;
  }
  if (!found) return 0;
  present_ = true;
  // In the background variant this first read starts the reader thread; in the direct variant it
  // opens the read handle and waits up to kDirectReadWaitMs for a report, which is discarded.
  Read(internal_buffer_);
  return 1;
}

std::shared_ptr<HidDevice> HidPort::open_path() {
  if (!backend_) return nullptr;
  std::string path;
  {
    std::lock_guard<std::mutex> hold(lock_);
    path = path_;
  }
  return std::shared_ptr<HidDevice>(backend_->open(path));
}

int HidPort::read_report(HidDevice& device, uint8_t* into, int timeout_ms) const {
  // Lengths count the report ID byte: with an input length of 65, an unnumbered read asks the
  // device for 64 bytes and returns 65.
  int length = lengths_.input > 0 ? lengths_.input : kDefaultInputLength;
  length = std::min<int>(length, kReportBufferSize);
  if (lengths_.numbered) return device.read(into, static_cast<size_t>(length), timeout_ms);
  // hidraw leaves out the ID of unnumbered reports; the drivers count it as byte 0.
  into[0] = 0;
  const int n = device.read(into + 1, static_cast<size_t>(length - 1), timeout_ms);
  // Zero (nothing came) and -1 (failure) pass through unchanged; only a real report gets the added
  // ID byte.
  return n > 0 ? n + 1 : n;
}

int HidPort::Read(uint8_t* destination) {
  if (variant_ == PortVariant::direct) {
    if (!present_) return 1;
    std::shared_ptr<HidDevice> device;
    {
      std::lock_guard<std::mutex> hold(lock_);
      device = read_handle_;
    }
    // The read handle is separate from the write handle and is opened on the first direct Read
    // after Open.
    if (!device) {
      device = open_path();
      if (!device) return 1;
      std::lock_guard<std::mutex> hold(lock_);
      read_handle_ = device;
    }
    uint8_t report[kReportBufferSize];
    const int n = read_report(*device, report, kDirectReadWaitMs);
    if (n > 0) {
      std::memcpy(destination, report, static_cast<size_t>(n));
    } else if (n < 0) {
      // A failed read drops only the read handle and marks the port absent; the write handle stays
      // until WriteReport fails or Close runs.
      std::lock_guard<std::mutex> hold(lock_);
      read_handle_.reset();
      present_ = false;
    }
    return 1;
  }

  if (!present_) return 2;
  std::lock_guard<std::mutex> hold(lock_);
  if (!reader_started_) {
    // The reader thread gets its own shared_ptr to the handle, so the device stays open for it
    // even after read_handle_ is reset.
    read_handle_ = backend_ ? std::shared_ptr<HidDevice>(backend_->open(path_)) : nullptr;
    if (!read_handle_) return 2;
    reader_started_ = true;
    reader_ = std::thread(&HidPort::reader_loop, this, read_handle_);
  }
  if (!data_ready_) return 0;
  // Clearing the flag makes each report count as new only once, however often Read is called
  // before the next one arrives.
  data_ready_ = false;
  std::memcpy(destination, latest_, static_cast<size_t>(latest_length_));
  return 1;
}

void HidPort::reader_loop(std::shared_ptr<HidDevice> device) {
  // The reader keeps its own copy of the report and hands it over under the
  // lock, so the key thread never looks at a half-written report.
  std::vector<uint8_t> incoming(kReportBufferSize);
  // Close and a device failure both end the loop by clearing a flag; each read waits at most
  // kReaderWaitMs, so the loop notices within about that time.
  while (present_ && running_) {
    const int n = read_report(*device, incoming.data(), kReaderWaitMs);
    if (n > 0) {
      std::lock_guard<std::mutex> hold(lock_);
      std::memcpy(latest_, incoming.data(), static_cast<size_t>(n));
      latest_length_ = n;
      data_ready_ = true;
    } else if (n < 0) {
      std::lock_guard<std::mutex> hold(lock_);
      read_handle_.reset();
      present_ = false;
    }
  }
}

int HidPort::WriteReport(uint8_t* report, size_t size) {
  // Byte 0 is overwritten in the caller's own buffer, whether or not the device numbers its
  // reports.
  if (size > 0) report[0] = 0;
  std::shared_ptr<HidDevice> device;
  {
    std::lock_guard<std::mutex> hold(lock_);
    device = write_handle_;
  }
  if (!device || !present_) return 0;
  // Pads with zeros or cuts to the device's output length: a 2-byte report to a device with output
  // length 49 goes out as 49 bytes.
  const size_t length = lengths_.output > 0 ? static_cast<size_t>(lengths_.output) : size;
  std::vector<uint8_t> out(length, 0);
  std::memcpy(out.data(), report, std::min(size, length));
  if (device->write(out.data(), out.size()) < 0) {
    drop_handles();
    return 0;
  }
  return 1;
}

int HidPort::SetFeature(const uint8_t* report, size_t length) {
  std::shared_ptr<HidDevice> device;
  {
    std::lock_guard<std::mutex> hold(lock_);
    device = write_handle_;
  }
  if (!device) return 0;
  for (int attempt = 0; attempt < kFeatureAttempts; ++attempt) {
    if (device->send_feature_report(report, length) >= 0) return 1;
  }
  return 0;
}

void HidPort::drop_handles() {
  std::lock_guard<std::mutex> hold(lock_);
  write_handle_.reset();
  read_handle_.reset();
  present_ = false;
}

void HidPort::Close() {
  present_ = false;
  running_ = false;
  // Joined before lock_ is taken, because the reader takes lock_ to store a report and would
  // otherwise keep the join from finishing.
  if (reader_.joinable()) reader_.join();
  std::lock_guard<std::mutex> hold(lock_);
  write_handle_.reset();
  read_handle_.reset();
  reader_started_ = false;
}

}  // namespace halvox::handsets
