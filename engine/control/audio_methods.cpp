// Sound devices by name, levels, filters and codecs, and following the
// sound device of a USB handset as it comes and goes.
#include "engine/control/control_state.h"
#include "engine/control/wide_text.h"
#include "engine/handsets/handset_manager.h"
#include "engine/voice/voice_client.h"

namespace halvox::control {
namespace {


// The filters the host may switch: noise suppression and automatic gain.
constexpr int32_t kHostFilterMask = 3;
// The driver is reopened at most this often while waiting for a handset's
// sound device to appear or go.
constexpr int kSoundDeviceAttempts = 11;

struct DeviceList {
  voice::SoundDevice* devices = nullptr;
  int count = 0;
};

// The caller holds the device lock: a reopen replaces the list.
DeviceList current_devices() {
  DeviceList list;
  int input = 0, output = 0, ring = 0;
  voice::vc_list_audio_devices(&list.devices, &list.count, &input, &output, &ring);
  if (!list.devices) list.count = 0;
  return list;
}

std::string device_name(const voice::SoundDevice& device) { return device.name ? device.name : ""; }

std::string list_devices_locked(ControlState& state, int capability) {
  auto& table = capability == voice::kDeviceInput ? state.input_table : state.output_table;
  const DeviceList list = current_devices();
  std::string names;
  size_t entry = 0;
  for (int i = 0; i < list.count; ++i) {
    const voice::SoundDevice& device = list.devices[i];
    if (!(device.capabilities & capability)) continue;
    names += device_name(device) + "\n";
    if (entry < table.size()) table[entry++] = {device_name(device), device.dev_id};
  }
  if (!names.empty()) names.pop_back();
  return names;
}

// The last device with `capability` that belongs to a handset; the caller
// holds the device lock.
std::string handset_device_locked(int capability) {
  const DeviceList list = current_devices();
  std::string found;
  for (int i = 0; i < list.count; ++i) {
    const voice::SoundDevice& device = list.devices[i];
    if ((device.capabilities & capability) && handsets::IsHandsetSoundDeviceName(device_name(device))) {
      found = device_name(device);
    }
  }
  return found;
}

std::string handset_device(ControlState& state, int capability) {
  std::lock_guard guard(state.device_lock);
  return handset_device_locked(capability);
}

// Selects the device of that exact name from a table; false when none has it.
bool select_device(ControlState& state, const BSTR& name, bool input) {
  voice::vc_hangup_all();
  const std::string wanted = to_utf8(name);
  std::lock_guard guard(state.device_lock);
  const auto& table = input ? state.input_table : state.output_table;
  for (const DeviceEntry& entry : table) {
    if (entry.name.empty() || entry.name != wanted) continue;
    if (input) {
      voice::vc_choose_audio_devices(entry.dev_id, state.selected_output, state.selected_ring);
      state.selected_input = entry.dev_id;
    } else {
      voice::vc_choose_audio_devices(state.selected_input, entry.dev_id, state.selected_ring);
      state.selected_output = entry.dev_id;
    }
    return true;
  }
  return false;
}

}  // namespace

std::string list_devices(ControlState& state, int capability) {
  std::lock_guard guard(state.device_lock);
  return list_devices_locked(state, capability);
}

void wait_for_handset_sound_device(ControlState& state) {
  EngineShared& s = shared();
  for (int attempt = 1;; ++attempt) {
    if (state.stopping || s.handsets_closing) return;
    bool listed = false;
    {
      std::lock_guard guard(state.device_lock);
      // A finished voice client gets no driver that nothing would close.
      if (state.voice_running) voice::vc_reopen_audio(state.audio_type);
      list_devices_locked(state, voice::kDeviceOutput);
      listed = !handset_device_locked(voice::kDeviceOutput).empty();
    }
    if (attempt == kSoundDeviceAttempts) return;
    const bool handsets_present = s.handset_count > 0;
    if (listed == handsets_present) return;
  }
}

BSTR CHalvoxLiteCtrl::GetAudioIn() {
  return guarded<BSTR>(BSTR(), [&] { return to_utf16(list_devices(*state_, voice::kDeviceInput)); });
}

BSTR CHalvoxLiteCtrl::GetAudioOut() {
  return guarded<BSTR>(BSTR(), [&] { return to_utf16(list_devices(*state_, voice::kDeviceOutput)); });
}

BOOL CHalvoxLiteCtrl::SetAudioIn(const BSTR& sAudio) {
  return guarded<BOOL>(kFalse, [&] { return to_bool(select_device(*state_, sAudio, true)); });
}

BOOL CHalvoxLiteCtrl::SetAudioOut(const BSTR& sAudio) {
  return guarded<BOOL>(kFalse, [&] { return to_bool(select_device(*state_, sAudio, false)); });
}

BOOL CHalvoxLiteCtrl::SetAudioLevelIn(int32_t level) {
  return guarded<BOOL>(kFalse, [&] { return to_bool(voice::vc_set_input_level(level / 100.0) == 0); });
}

BOOL CHalvoxLiteCtrl::SetAudioLevelOut(int32_t level) {
  return guarded<BOOL>(kFalse, [&] { return to_bool(voice::vc_set_output_level(level / 100.0) == 0); });
}

int32_t CHalvoxLiteCtrl::GetAudioLevelIn() {
  return guarded<int32_t>(0, [] { return static_cast<int32_t>(voice::vc_get_input_level() * 100); });
}

int32_t CHalvoxLiteCtrl::GetAudioLevelOut() {
  return guarded<int32_t>(0, [] { return static_cast<int32_t>(voice::vc_get_output_level() * 100); });
}

BOOL CHalvoxLiteCtrl::SetFilters(int32_t lFilter) {
  return guarded<BOOL>(kFalse, [&] {
    // Anything outside the host's two bits - negative masks too - switches
    // every filter off rather than reach bits the host does not own.
    voice::vc_set_filter_flags(lFilter >= 0 && lFilter <= kHostFilterMask ? lFilter : 0);
    return kTrue;
  });
}

int32_t CHalvoxLiteCtrl::GetFilters() {
  return guarded<int32_t>(0, [] { return voice::vc_get_filter_flags(); });
}

BOOL CHalvoxLiteCtrl::SetCodec(int16_t lPreferred, int16_t lCapability) {
  return guarded<BOOL>(kFalse, [&] {
    voice::vc_set_format_masks(lPreferred, lCapability);
    state_->preferred_formats = lPreferred;
    state_->allowed_formats = lCapability;
    return kTrue;
  });
}

int16_t CHalvoxLiteCtrl::GetCodec() { return 0; }

BSTR CHalvoxLiteCtrl::UsbAudioDeviceIn() {
  return guarded<BSTR>(BSTR(), [&] { return to_utf16(handset_device(*state_, voice::kDeviceInput)); });
}

BSTR CHalvoxLiteCtrl::UsbAudioDeviceOut() {
  return guarded<BSTR>(BSTR(), [&] { return to_utf16(handset_device(*state_, voice::kDeviceOutput)); });
}

int16_t CHalvoxLiteCtrl::DeviceChanged() {
  return guarded<int16_t>(0, [&] { return static_cast<int16_t>(to_bool(state_->devices_changed.exchange(false))); });
}

BOOL CHalvoxLiteCtrl::AudioTuningWizard() { return kTrue; }

}  // namespace halvox::control
