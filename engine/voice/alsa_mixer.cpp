// Capture source selection and volumes through ALSA's simple mixer API.
#include "engine/voice/alsa_mixer.h"

#include <alsa/asoundlib.h>

#include <cctype>
#include <cstdint>
#include <regex>

namespace halvox::voice {
namespace {

// What drivers call the microphone line, compared ignoring case.
constexpr const char* kMicrophoneNames[] = {"microphone", "przechwyt.", "capture", "mikrofon"};
// The speakers' volume, and the wave output volume where there is none.
constexpr const char* kOutputControls[] = {"Master", "Speaker", "PCM"};

// Compares whole strings: the result is true only if both end at the same index, so "capture"
// matches "Capture" but not "Capture Volume". The unsigned char cast keeps tolower defined for
// bytes above 127.
bool equal_ignoring_case(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return i == a.size() && b[i] == '\0';
}

// The Windows mixer's 16-bit volume onto the element's own range.
long to_range(double level, long min, long max) {
  // First scales to 0..65535 with truncation, e.g. 0.5 becomes 32767.
  const auto value = static_cast<uint16_t>(static_cast<long>(level * 65535));
  // Example: 32767 on a 0..31 element gives 32767*31/65535 = 15 (integer division), so the result
  // is min+15. The 64-bit product avoids overflow on wide ranges.
  return min + static_cast<long>((static_cast<int64_t>(value) * (max - min)) / 65535);
}

double from_range(long value, long min, long max) {
  // An empty or inverted range yields -1, which callers pass on as "no control". Otherwise the
  // value is scaled linearly, e.g. 15 on 0..31 gives about 0.48.
  if (max <= min) return -1;
  return static_cast<double>(value - min) / static_cast<double>(max - min);
}

bool control_exists(const std::string& name) {
  snd_ctl_t* ctl = nullptr;
  // Opening without blocking and closing at once serves only to test whether the control device
  // exists.
  if (snd_ctl_open(&ctl, name.c_str(), SND_CTL_NONBLOCK) < 0) return false;
  snd_ctl_close(ctl);
  return true;
}

}  // namespace

int choose_capture_source(const std::vector<std::string>& sources, const std::function<bool(int)>& select) {
  const int count = static_cast<int>(sources.size());
  for (int i = 0; i < count; ++i) {
    // This is a case-sensitive prefix test, so "Microphone Boost" does not match here while
    // "microphone (rear)" does.
    if (sources[static_cast<size_t>(i)].starts_with("microphone")) {
      if (select(i)) return i;
      // Only the first prefix match is offered. If select refuses it, later prefix matches are not
      // tried, and control passes to the name walk.
      break;
    }
  }
  // The walk stops at the second source: a match in the first place alone
  // is not taken for the microphone.
  for (int i = count - 1; i >= 1; --i) {
    // The first exact name found from the end settles the result: a refusal by select returns -1
    // rather than continuing the walk.
    for (const char* name : kMicrophoneNames) {
      if (equal_ignoring_case(sources[static_cast<size_t>(i)], name)) return select(i) ? i : -1;
    }
  }
  return -1;
}

std::string mixer_device_for(const std::string& device_name) {
  // Matches only a "(hw:N,M)" that ends the name, capturing the card number N. The pattern is
  // static, so it is compiled once.
  static const std::regex card(R"(\(hw:(\d+),\d+\)$)");
  std::smatch match;
  // For example, "... (hw:12,3)" yields "hw:12".
  if (std::regex_search(device_name, match, card)) return "hw:" + match[1].str();
  // An empty name skips the probe and goes straight to "default".
  if (!device_name.empty() && control_exists(device_name)) return device_name;
  return "default";
}

std::unique_ptr<AlsaMixer> AlsaMixer::open(const std::string& control_device) {
  snd_mixer_t* mixer = nullptr;
  if (snd_mixer_open(&mixer, 0) < 0) return nullptr;
  // The elements can be walked only after attach, register and load all succeed; any failure
  // closes the handle before returning null.
  if (snd_mixer_attach(mixer, control_device.c_str()) < 0 || snd_mixer_selem_register(mixer, nullptr, nullptr) < 0 ||
      snd_mixer_load(mixer) < 0) {
    snd_mixer_close(mixer);
    return nullptr;
  }
  // The constructor is private, so make_unique cannot reach it. From here the object owns the
  // handle and closes it in its destructor.
  std::unique_ptr<AlsaMixer> result(new AlsaMixer(mixer, control_device));
  // The source list and output control are fixed once at open. Later calls only re-read values
  // through refresh().
  result->collect();
  return result;
}

AlsaMixer::AlsaMixer(snd_mixer_t* mixer, std::string device) : mixer_(mixer), device_(std::move(device)) {}

AlsaMixer::~AlsaMixer() { snd_mixer_close(mixer_); }

void AlsaMixer::collect() {
  snd_mixer_elem_t* capture_master = nullptr;
  for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_); e; e = snd_mixer_elem_next(e)) {
    if (!snd_mixer_selem_is_active(e)) continue;
    // The first active enumerated capture element becomes the selector, and the first active
    // element with capture volume becomes the master.
    if (!enumeration_ && snd_mixer_selem_is_enum_capture(e)) enumeration_ = e;
    if (!capture_master && snd_mixer_selem_has_capture_volume(e)) capture_master = e;
  }
  if (enumeration_) {
    // A selector (e.g. "Capture Source"): its items are the sources; each
    // takes the volume of the element of its name, else the capture master.
    const int items = snd_mixer_selem_get_enum_items(enumeration_);
    for (int i = 0; i < items; ++i) {
      char name[64] = {};
      if (snd_mixer_selem_get_enum_item_name(enumeration_, static_cast<unsigned>(i), sizeof name, name) < 0) continue;
      // Each item starts with the capture master as its volume and refers to the selector and to
      // its own item index.
      Source source{name, capture_master, enumeration_, static_cast<unsigned>(i)};
      for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_); e; e = snd_mixer_elem_next(e)) {
        // Exact name comparison; if several elements match, the last one found wins.
        if (snd_mixer_selem_has_capture_volume(e) && source.name == snd_mixer_selem_get_name(e)) source.volume = e;
      }
      sources_.push_back(source);
    }
  } else {
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_); e; e = snd_mixer_elem_next(e)) {
      if (!snd_mixer_selem_is_active(e)) continue;
      const bool volume = snd_mixer_selem_has_capture_volume(e);
      if (!volume && !snd_mixer_selem_has_capture_switch(e)) continue;
      // Without a selector, each active element with a capture volume or a capture switch is a
      // source, and the item index stays 0.
      sources_.push_back(Source{snd_mixer_selem_get_name(e), volume ? e : nullptr, e, 0});
    }
  }
  // The names are tried in kOutputControls order, and the first with a playback volume wins. The
  // inner loop condition and the outer break both stop at that first match.
  for (const char* name : kOutputControls) {
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_); e && !output_; e = snd_mixer_elem_next(e)) {
      if (snd_mixer_selem_has_playback_volume(e) && std::string(name) == snd_mixer_selem_get_name(e)) output_ = e;
    }
    if (output_) break;
  }
}

void AlsaMixer::refresh() {
  // Picks up changes other programs made since the last look.
  snd_mixer_handle_events(mixer_);
}

std::vector<std::string> AlsaMixer::capture_sources() const {
  std::vector<std::string> names;
  for (const Source& source : sources_) names.push_back(source.name);
  return names;
}

bool AlsaMixer::select_capture_source(int index) {
  if (index < 0 || index >= static_cast<int>(sources_.size())) return false;
  const Source& source = sources_[static_cast<size_t>(index)];
  // A selector source is chosen by setting its item. Otherwise the element's capture switch is
  // turned on, and an element without a switch needs nothing.
  if (source.element == enumeration_ && enumeration_) {
    if (snd_mixer_selem_set_enum_item(enumeration_, SND_MIXER_SCHN_MONO, source.item) < 0) return false;
  } else if (snd_mixer_selem_has_capture_switch(source.element)) {
    if (snd_mixer_selem_set_capture_switch_all(source.element, 1) < 0) return false;
  }
  // Success is judged by reading the state back, so a request the driver ignored returns false.
  return selected_capture_source() == index;
}

int AlsaMixer::selected_capture_source() {
  // Refreshed first, so that changes made by other programs are seen.
  refresh();
  if (enumeration_) {
    unsigned item = 0;
    if (snd_mixer_selem_get_enum_item(enumeration_, SND_MIXER_SCHN_MONO, &item) < 0) return -1;
    for (size_t i = 0; i < sources_.size(); ++i) {
      // Maps the current item back to a source index; in selector mode each source's item equals
      // its index.
      if (sources_[i].item == item) return static_cast<int>(i);
    }
    return -1;
  }
  // Without a selector, the lowest-indexed source that has capture on, or has no switch, is
  // reported, even when several are on.
  for (size_t i = 0; i < sources_.size(); ++i) {
    snd_mixer_elem_t* e = sources_[i].element;
    int on = 1;  // a source without a switch always records
    // Only the front-left channel's switch is read.
    if (snd_mixer_selem_has_capture_switch(e)) snd_mixer_selem_get_capture_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &on);
    if (on) return static_cast<int>(i);
  }
  return -1;
}

// Returns -1 when no source is selected, the source has no volume element, or ALSA fails.
// Otherwise returns the front-left volume scaled to 0..1.
double AlsaMixer::input_level() {
  const int selected = selected_capture_source();
  if (selected < 0) return -1;
  snd_mixer_elem_t* e = sources_[static_cast<size_t>(selected)].volume;
  long min = 0, max = 0, value = 0;
  if (!e || snd_mixer_selem_get_capture_volume_range(e, &min, &max) < 0 ||
      snd_mixer_selem_get_capture_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &value) < 0) {
    return -1;
  }
  return from_range(value, min, max);
}

int AlsaMixer::set_input_level(double level) {
  const int selected = selected_capture_source();
  if (selected < 0) return -1;
  snd_mixer_elem_t* e = sources_[static_cast<size_t>(selected)].volume;
  long min = 0, max = 0;
  if (!e || snd_mixer_selem_get_capture_volume_range(e, &min, &max) < 0) return -1;
  // Sets every channel to the same value; returns 0 on success and -1 on failure.
  return snd_mixer_selem_set_capture_volume_all(e, to_range(level, min, max)) < 0 ? -1 : 0;
}

double AlsaMixer::output_level() {
  if (!output_) return -1;
  // Refreshed only once a control exists, so the value read is current.
  refresh();
  long min = 0, max = 0, value = 0;
  if (snd_mixer_selem_get_playback_volume_range(output_, &min, &max) < 0 ||
      snd_mixer_selem_get_playback_volume(output_, SND_MIXER_SCHN_FRONT_LEFT, &value) < 0) {
    return -1;
  }
  return from_range(value, min, max);
}

int AlsaMixer::set_output_level(double level) {
  if (!output_) return -1;
  long min = 0, max = 0;
  // The range is queried on each call rather than cached.
  if (snd_mixer_selem_get_playback_volume_range(output_, &min, &max) < 0) return -1;
  // Both channels the same, as the Windows wave volume was set.
  return snd_mixer_selem_set_playback_volume_all(output_, to_range(level, min, max)) < 0 ? -1 : 0;
}

}  // namespace halvox::voice
