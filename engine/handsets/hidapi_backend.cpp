// The HID backend on hidapi (hidraw). hidapi before 0.14 has no call for the
// report descriptor; hidraw's sysfs node carries it.
#include <hidapi/hidapi.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/handsets/hid_backend.h"

namespace halvox::handsets {
namespace {

// Keeps ASCII characters and turns every other wide character into '?'; a null string gives an
// empty one.
std::string narrow(const wchar_t* text) {
  std::string out;
  if (!text) return out;
  for (; *text; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

// Unused when hidapi has its own descriptor call, hence maybe_unused. Takes the last path segment,
// which must start with "hidraw", and reads that node's report_descriptor file from sysfs; -1 when
// the file is missing, empty or longer than the buffer.
[[maybe_unused]] int descriptor_from_sysfs(const std::string& path, uint8_t* buffer, size_t length) {
  const size_t slash = path.rfind('/');
  const std::string node = slash == std::string::npos ? path : path.substr(slash + 1);
  if (node.rfind("hidraw", 0) != 0) return -1;
  std::ifstream file("/sys/class/hidraw/" + node + "/device/report_descriptor", std::ios::binary);
  if (!file) return -1;
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.empty() || bytes.size() > length) return -1;
  std::copy(bytes.begin(), bytes.end(), buffer);
  return static_cast<int>(bytes.size());
}

class HidapiDevice final : public HidDevice {
 public:
  HidapiDevice(hid_device* device, std::string path) : device_(device), path_(std::move(path)) {}
  // Each wrapper owns its hid_device and closes it when destroyed.
  ~HidapiDevice() override { hid_close(device_); }

  int read(uint8_t* buffer, size_t length, int timeout_ms) override {
    return hid_read_timeout(device_, buffer, length, timeout_ms);
  }
  int write(const uint8_t* data, size_t length) override { return hid_write(device_, data, length); }
  int send_feature_report(const uint8_t* data, size_t length) override {
    return hid_send_feature_report(device_, data, length);
  }
  int report_descriptor(uint8_t* buffer, size_t length) override {
#if HID_API_VERSION >= HID_API_MAKE_VERSION(0, 14, 0)
    return hid_get_report_descriptor(device_, buffer, length);
#else
    return descriptor_from_sysfs(path_, buffer, length);
#endif
  }

 private:
  hid_device* device_;
  std::string path_;
};

class HidapiBackend final : public HidBackend {
 public:
  // A failed hid_init leaves ok_ false, after which enumerate returns an empty list and open
  // returns null.
  HidapiBackend() { ok_ = hid_init() == 0; }
  ~HidapiBackend() override {
    if (ok_) hid_exit();
  }

  std::vector<HidDeviceInfo> enumerate() override {
    std::vector<HidDeviceInfo> list;
    if (!ok_) return list;
    // Zero vendor and product IDs make hid_enumerate list every HID interface.
    hid_device_info* all = hid_enumerate(0, 0);
    for (hid_device_info* d = all; d; d = d->next) {
      HidDeviceInfo info;
      // A null path is stored as an empty string.
      info.path = d->path ? d->path : "";
      info.vendor_id = d->vendor_id;
      info.product_id = d->product_id;
      info.serial = narrow(d->serial_number);
      list.push_back(std::move(info));
    }
    // The fields were copied into owned strings, so the enumeration list can be freed here.
    hid_free_enumeration(all);
    return list;
  }

  std::unique_ptr<HidDevice> open(const std::string& path) override {
    if (!ok_) return nullptr;
    hid_device* device = hid_open_path(path.c_str());
    if (!device) return nullptr;
    return std::make_unique<HidapiDevice>(device, path);
  }

 private:
  bool ok_ = false;
};

}  // namespace

std::unique_ptr<HidBackend> make_hidapi_backend() { return std::make_unique<HidapiBackend>(); }

}  // namespace halvox::handsets
