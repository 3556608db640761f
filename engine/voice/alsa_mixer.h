// The system mixer of a sound device through ALSA's simple mixer API: the
// capture sources with their volumes, and the playback volume.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _snd_mixer snd_mixer_t;
typedef struct _snd_mixer_elem snd_mixer_elem_t;

namespace halvox::voice {

// Picks the microphone among `sources` (capture source names in mixer
// order): the first name beginning with "microphone"; failing that, or if
// `select` says the selection did not take, the walk from the last source
// down to the second over the names Windows and Polish drivers use. Returns
// the index selected, or -1 when none was.
int choose_capture_source(const std::vector<std::string>& sources, const std::function<bool(int)>& select);

// The ALSA control device that carries the mixer of a sound device listed
// as `device_name`: "hw:N" for a card's "... (hw:N,M)", otherwise a control
// of the device's own name when one exists, else "default".
std::string mixer_device_for(const std::string& device_name);

class AlsaMixer {
 public:
  // Null when the control device has no mixer.
  static std::unique_ptr<AlsaMixer> open(const std::string& control_device);
  ~AlsaMixer();
  AlsaMixer(const AlsaMixer&) = delete;
  AlsaMixer& operator=(const AlsaMixer&) = delete;

  const std::string& device() const { return device_; }
  std::vector<std::string> capture_sources() const;
  bool select_capture_source(int index);
  // The source whose capture is on; -1 without sources.
  int selected_capture_source();

  // Levels from 0 to 1 over the element's range; -1 without a control.
  double input_level();
  int set_input_level(double level);
  bool has_output_control() const { return output_ != nullptr; }
  double output_level();
  int set_output_level(double level);

 private:
  struct Source {
    std::string name;
    snd_mixer_elem_t* volume = nullptr;  // capture volume, may be null
    snd_mixer_elem_t* element = nullptr;  // switch owner, or the enumeration
    unsigned item = 0;                   // within the enumeration
  };

  AlsaMixer(snd_mixer_t* mixer, std::string device);
  void collect();
  void refresh();

  snd_mixer_t* mixer_;
  std::string device_;
  std::vector<Source> sources_;
  snd_mixer_elem_t* enumeration_ = nullptr;  // a capture source selector
  snd_mixer_elem_t* output_ = nullptr;
};

}  // namespace halvox::voice
