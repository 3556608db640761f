// The boundary between the engine control and the USB handsets: the one
// manager per process, the key codes and the event word it reports with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/base/clock.h"
#include "engine/handsets/hid_backend.h"

namespace halvox::handsets {

// Key codes a handset produces (0 to 25); kNoKey means nothing this time.
enum KeyCode : int {
  kKeyStar = 10,
  kKeyHash = 11,
  kKeyNextNumber = 12,
  kKeyPreviousNumber = 13,
  kKeyVolumeDown = 14,
  kKeyVolumeUp = 15,
  kKeyDelete = 16,
  kKeyNoAction = 17,
  kKeyVolumeUp2 = 18,
  kKeyVolumeDown2 = 19,
  kKeyCall = 20,
  kKeyHangUp = 21,
  kKeyNextNumber2 = 22,
  kKeyOffHook = 25,
  kNoKey = 255,
};

// Kinds carried in the low 16 bits of the event word.
enum EventKind : int16_t {
  kEventKey = 1,
  kEventPresent = 2,
  kEventAllGone = -9,
};

// Bits 0-15 the signed kind, bits 16-23 the value, bits 24-31 zero.
constexpr int32_t MakeEventWord(int kind, int value) {
  return static_cast<int32_t>((static_cast<uint32_t>(value & 0xFF) << 16) | (static_cast<uint32_t>(kind) & 0xFFFF));
}
constexpr int EventKindOf(int32_t word) { return static_cast<int16_t>(word & 0xFFFF); }
constexpr int EventValueOf(int32_t word) { return (word >> 16) & 0xFF; }

// What a device lookup returns when no sound device matches.
constexpr int kNoWaveDevice = 0xFFFF;

// True when a sound device name belongs to a USB handset ("usb" or
// "doro 212ipc" in it, whatever the letter case).
bool IsHandsetSoundDeviceName(const std::string& name);
// Index among the output devices of the last handset sound device, or kNoWaveDevice.
int FindHandsetWaveOut();
// Index of the output device named exactly `name` (case-sensitive), or kNoWaveDevice.
int FindWaveOutByName(const std::string& name);

class HandsetManager {
 public:
  // Uses the process-wide backend factory and clock; starts the scanner,
  // whose first scan runs about 2.5 s later.
  HandsetManager();
  // Blanks the displays, stops and joins every thread, releases the
  // handsets and wakes a caller waiting in ReadKey.
  ~HandsetManager();
  HandsetManager(const HandsetManager&) = delete;
  HandsetManager& operator=(const HandsetManager&) = delete;

  // Stores the engine callback; 0 when fn is null, else 1.
  int SetEventCallback(int (*fn)(int32_t event_word));
  // Blocks until a key is queued and returns it; kNoKey once the manager is torn down.
  int ReadKey();
  // Lamp off on every handset.
  void LampOffAll();
  // Lamp on on every handset.
  void LampOnAll();
  // Shows a UTF-8 text on every handset display.
  void ShowTextAll(const std::string& text);
  // Blanks every handset display.
  void ClearDisplayAll();
  // Dial tone on in every handset's earpiece.
  void DialToneOnAll();
  // Dial tone off in every handset's earpiece.
  void DialToneOffAll();
  // Date and time on every handset (weekday 1-7, Sunday = 1).
  void SetClockAll(int day, int month, int weekday, int hour, int minute);
  // Rings every handset (dial tone off first); 1 when ringing was already requested, else 0.
  int RingAll();
  // Stops every handset's ringer and clears the ringing request; 0.
  int StopRingAll();
  // Loops the ring tone on the output device of exactly that name; 1 when a
  // ring-tone thread runs or ringing was already requested, else 0.
  int StartRingOn(const std::string& device_name);
  // Stops that loop and clears the ringing request; 0.
  int StopRingOn();
  // Number of handsets present (also written by the engine on presence events).
  int32_t handset_count() const;
  void set_handset_count(int32_t count);
  // A single call/hang-up key handset (castel) was present at creation.
  bool single_hook_key() const;
  // WAVE file for the ring tone; empty = the built-in tone.
  void set_ring_file(const std::string& path);
  std::string ring_file() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Tests install a simulated backend and a manual clock before creating a
// manager; the defaults are hidapi and the system clock.
void set_backend_factory(std::function<std::unique_ptr<HidBackend>()> factory);  // null = hidapi
void set_clock(halvox::Clock* clock);                                            // null = system clock

}  // namespace halvox::handsets
