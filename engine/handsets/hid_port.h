// `HidPort`: one HID device found by vendor and product ID, with its input
// reports read either by a background reader thread or directly by the caller.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/handsets/hid_backend.h"
#include "engine/handsets/report_descriptor.h"

namespace halvox::handsets {

// Room every caller of Read provides at `destination`.
constexpr size_t kReportBufferSize = 1024;

enum class PortVariant {
  background,  // a reader thread reads continuously; Read only tells whether a report came
  direct,      // Read itself waits for one report
};

class HidPort {
 public:
  // `fallback` holds the report lengths the family's protocol implies, used
  // when the device's report descriptor cannot be read.
  HidPort(int vendor_id, int product_id, std::string serial_filter, PortVariant variant,
          ReportLengths fallback = {});
  ~HidPort();
  HidPort(const HidPort&) = delete;
  HidPort& operator=(const HidPort&) = delete;

  // 1 when a matching device was found and opened, else 0.
  int Open();
  // Background: 1 = a new report was stored at `destination`, 0 = nothing
  // new, 2 = device not available. Direct: always 1; the report, if one
  // came, is at `destination`.
  int Read(uint8_t* destination);
  // Sets byte 0 (the report ID) to 0 and writes one output report of the
  // device's length, padding or cutting `report`. 0 on failure, which also
  // closes the port.
  int WriteReport(uint8_t* report, size_t size);
  // Up to 11 attempts; 1 on success, 0 when all failed.
  int SetFeature(const uint8_t* report, size_t length);
  void Close();

  bool present() const { return present_.load(); }
  const ReportLengths& lengths() const { return lengths_; }

  // How long a direct read waits for a report before it gives up for now.
  static constexpr int kDirectReadWaitMs = 100;

 private:
  std::shared_ptr<HidDevice> open_path();
  // One input report with the report ID byte first; >0 length, 0 none, -1 failure.
  int read_report(HidDevice& device, uint8_t* into, int timeout_ms) const;
  void reader_loop(std::shared_ptr<HidDevice> device);
  void drop_handles();

  const int vendor_id_;
  const int product_id_;
  const std::string serial_filter_;
  const PortVariant variant_;
  const ReportLengths fallback_;

  std::shared_ptr<HidBackend> backend_;
  std::string path_;
  ReportLengths lengths_;
  std::atomic<bool> present_{false};
  std::atomic<bool> running_{true};

  mutable std::mutex lock_;  // the handles and the latest report
  std::shared_ptr<HidDevice> write_handle_;
  std::shared_ptr<HidDevice> read_handle_;
  bool reader_started_ = false;
  std::thread reader_;
  bool data_ready_ = false;
  uint8_t latest_[kReportBufferSize] = {};
  int latest_length_ = 0;
  uint8_t internal_buffer_[kReportBufferSize] = {};
};

}  // namespace halvox::handsets
