// The file-backed `AudioDriver` for tests and tools: a WAV file is the
// microphone and what is played is recorded to another, both at the pace of
// a real sound card (320 samples every 40 ms on a thread of its own).
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/voice/audio_driver.h"
#include "engine/voice/audio_streams.h"
#include "engine/voice/wav_file.h"

namespace halvox::voice {
namespace {

// Integer milliseconds per buffer; with the 320 samples at 8000 per second described above, this
// is 1000*320/8000 = 40 ms.
constexpr auto kBufferPeriod = std::chrono::milliseconds(1000 * kFramesPerBuffer / kStreamRate);

struct FileDriverFiles {
  std::string microphone;
  std::string speaker;
};

// A function-local static holds the paths, so file_driver_configure must run before initialize
// reads them; changing them later does not affect a card that already exists.
FileDriverFiles& files() {
  static FileDriverFiles instance;
  return instance;
}

// The per-driver state, owned through driver->priv from initialize until destroy.
struct FileCard {
  StreamBuffers buffers;
  WavAudio microphone;
  // Index into the interleaved samples of the microphone file; it moves one whole frame (every
  // channel) per captured sample.
  size_t microphone_at = 0;
  std::unique_ptr<WavWriter> speaker;
  SoundDevice device{"file", kDeviceInput | kDeviceOutput | kDeviceRing | kDeviceDefaultInput |
                                 kDeviceDefaultOutput | kDeviceDefaultRing, 0};
  // These selections are only stored and reported back; capture and playback ignore them.
  int input_device = 0, output_device = 0, ring_device = 0;

  std::thread pacer;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  // Touched only by start and stop, so those calls must not run at the same time.
  bool running = false;

  // What the sound card's stream callback would do once per buffer.
  void one_buffer() {
    int16_t captured[kFramesPerBuffer] = {};
    const std::vector<int16_t>& mic = microphone.samples;
    // Only the first channel of each frame is taken; a file that reports 0 channels is read as
    // mono.
    const size_t step = static_cast<size_t>(microphone.channels > 0 ? microphone.channels : 1);
    // After the file ends, the remaining samples stay at the zeros they were initialised with, so
    // capture goes on as silence.
    for (int i = 0; i < kFramesPerBuffer && microphone_at < mic.size(); ++i, microphone_at += step) {
      captured[i] = mic[microphone_at];
    }
    buffers.capture_from(captured, kFramesPerBuffer, false);
    int16_t played[kFramesPerBuffer];
    // Playback is pulled every period even with no speaker file, so the output ring drains at a
    // sound card's pace.
    buffers.play_into(played, kFramesPerBuffer, false);
    if (speaker) speaker->write(played, kFramesPerBuffer);
  }

  void run() {
    // Deadlines are absolute and advance by one period each time, so time spent in one_buffer does
    // not add up as drift; after a late pass, wait_until returns at once and the thread catches
    // up.
    auto due = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex);
    while (!stopping) {
      // The lock is released during the buffer work so stop can set stopping without waiting for
      // it.
      lock.unlock();
      one_buffer();
      lock.lock();
      due += kBufferPeriod;
      // The predicate returns true once stop has set stopping, so the thread leaves without
      // waiting out the rest of the period.
      wake.wait_until(lock, due, [this] { return stopping; });
    }
  }
};

FileCard* card(AudioDriver* driver) { return static_cast<FileCard*>(driver->priv); }

int start(AudioDriver* driver) {
  FileCard* c = card(driver);
  // Starting a running card, or a driver without a card, does nothing and reports success.
  if (!c || c->running) return 0;
  // The rings are reset before the thread exists, while neither side is using them.
  c->buffers.reset();
  c->stopping = false;
  // The thread keeps a raw pointer, so the card must outlive it; stop joins the thread before
  // destroy frees the card.
  c->pacer = std::thread([c] { c->run(); });
  c->running = true;
  return 0;
}

int stop(AudioDriver* driver) {
  FileCard* c = card(driver);
  if (!c || !c->running) return 0;
  {
    std::lock_guard lock(c->mutex);
    // Set under the mutex so the pacer's wait predicate cannot miss it.
    c->stopping = true;
  }
  c->wake.notify_all();
  c->pacer.join();
  c->running = false;
  return 0;
}

int destroy(AudioDriver* driver) {
  // The pacer is stopped before the card is deleted, so the thread never runs on freed memory.
  stop(driver);
  delete card(driver);
  driver->priv = nullptr;
  driver->devices = nullptr;
  driver->device_count = 0;
  return 0;
}

int select_devices(AudioDriver* driver, int input, int output, int ring) {
  FileCard* c = card(driver);
  if (!c) return -1;
  c->input_device = input;
  c->output_device = output;
  c->ring_device = ring;
  return 0;
}

int selected_devices(AudioDriver* driver, int* input, int* output, int* ring) {
  FileCard* c = card(driver);
  *input = c ? c->input_device : -1;
  *output = c ? c->output_device : -1;
  *ring = c ? c->ring_device : -1;
  return 0;
}

int output(AudioDriver* driver, const int16_t* samples, int count) {
  FileCard* c = card(driver);
  // With no card, nothing is queued and 0 is returned.
  return c ? c->buffers.output(samples, count) : 0;
}

int input(AudioDriver* driver, int16_t* samples, int* count) {
  FileCard* c = card(driver);
  if (!c) {
    *count = 0;
    return 0;
  }
  return c->buffers.input(samples, count);
}

double no_level(AudioDriver*) { return -1; }
int no_level_set(AudioDriver*, double) { return -1; }

int initialize(AudioDriver* driver, int rate) {
  if (rate != kStreamRate) return -1;
  // Held in a unique_ptr until the end, so each early -1 frees the card and leaves driver->priv
  // untouched.
  auto c = std::make_unique<FileCard>();
  const FileDriverFiles& f = files();
  if (!f.microphone.empty()) {
    std::string error;
    // A missing or unreadable file, or one at another rate, fails initialisation; the error text
    // is discarded.
    if (!read_wav(f.microphone, c->microphone, error) || c->microphone.rate != kStreamRate) return -1;
  }
  if (!f.speaker.empty()) {
    c->speaker = std::make_unique<WavWriter>(f.speaker, kStreamRate);
    if (!c->speaker->ok()) return -1;
  }
  // The one device lives inside the card, so the pointer stays valid until destroy clears it.
  driver->devices = &c->device;
  driver->device_count = 1;
  driver->priv = c.release();
  return 0;
}

}  // namespace

void file_driver_configure(const std::string& microphone_wav, const std::string& speaker_wav) {
  // Both paths are replaced together; an empty path means no microphone file (silence) or no
  // recording.
  files() = FileDriverFiles{microphone_wav, speaker_wav};
}

int file_driver_initialize(AudioDriver* driver, int rate) {
  *driver = AudioDriver{};
  driver->initialize = initialize;
  driver->destroy = destroy;
  driver->select_devices = select_devices;
  driver->selected_devices = selected_devices;
  driver->start = start;
  driver->stop = stop;
  driver->output = output;
  driver->input = input;
  driver->input_level_get = no_level;
  driver->input_level_set = no_level_set;
  driver->output_level_get = no_level;
  driver->output_level_set = no_level_set;
  return driver->initialize(driver, rate);
}

}  // namespace halvox::voice
