// CPU per second of call through the whole audio pipeline, both directions,
// next to what the codec libraries alone spend on the same audio.
//
// Each iteration is one second of call: 50 captured frames levelled,
// preprocessed (with the filters given), encoded and sent, and 50 received
// frames decoded and played. bench/audio_pipeline_ratio.sh counts the
// instructions of both with callgrind and prints the ratio.
#include <benchmark/benchmark.h>
#include <gsm.h>
#include <speex/speex.h>

#include <cmath>
#include <deque>
#include <memory>
#include <vector>

// spandsp's G.711 stands in for a G.711 library (after <cmath>).
#include <inttypes.h>
#include <stdlib.h>
#include <spandsp/telephony.h>
#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>

#include "engine/base/clock.h"
#include "engine/iax2/frame.h"
#include "engine/iax2/session.h"
#include "engine/voice/voice_state.h"

namespace halvox::voice {
namespace {

constexpr int kFrame = 160;
constexpr int kFramesPerSecond = 50;
constexpr int kIterations = 10;

// Speech-like audio: a voice whose pitch wanders, shaped by two formants,
// in syllables, over a little room noise.
std::vector<int16_t> speech_second() {
  std::vector<int16_t> out(kFrame * kFramesPerSecond);
  uint32_t noise = 12345;
  double phase = 0;
  for (size_t n = 0; n < out.size(); ++n) {
    const double t = static_cast<double>(n) / 8000;
    const double pitch = 120 + 30 * std::sin(2 * M_PI * 0.7 * t);
    phase += 2 * M_PI * pitch / 8000;
    double x = 0;
    for (int h = 1; h * pitch < 3600; ++h) {
      const double f = h * pitch;
      x += (1 / (1 + std::pow((f - 650) / 200, 2)) + 0.6 / (1 + std::pow((f - 1700) / 300, 2))) * std::sin(h * phase);
    }
    const double syllable = std::max(0.0, std::sin(2 * M_PI * 3 * t));
    noise = noise * 1664525 + 1013904223;
    out[n] = static_cast<int16_t>(7000 * syllable * x / 1.6 + static_cast<int>(noise >> 22) - 512);
  }
  return out;
}

int discard(const void*, size_t length, const sockaddr_in&) { return static_cast<int>(length); }
int nothing(void*, size_t, sockaddr_in&) { return 0; }

// A sound card in memory: the test's frames are captured, playback is dropped.
struct BenchCard {
  std::deque<int16_t> microphone;
  static BenchCard* of(AudioDriver* d) { return static_cast<BenchCard*>(d->priv); }
  void install(AudioDriver& driver) {
    driver = AudioDriver{};
    driver.priv = this;
    driver.start = [](AudioDriver*) { return 0; };
    driver.stop = [](AudioDriver*) { return 0; };
    driver.input = [](AudioDriver* d, int16_t* samples, int* count) {
      std::deque<int16_t>& mic = of(d)->microphone;
      if (static_cast<int>(mic.size()) < *count) {
        *count = 0;
        return 0;
      }
      std::copy(mic.begin(), mic.begin() + *count, samples);
      mic.erase(mic.begin(), mic.begin() + *count);
      return 0;
    };
    driver.output = [](AudioDriver*, const int16_t*, int count) { return count; };
    driver.input_level_get = [](AudioDriver*) { return -1.0; };
    driver.input_level_set = [](AudioDriver*, double) { return -1; };
  }
};

// An answered call on the silent layer whose datagrams go nowhere.
class PipelineRig {
 public:
  PipelineRig(int format, int filters) : speech_(speech_second()) {
    vc_set_clock(&clock_);
    vc_initialize(kAudioSilent, 1);
    iax2::iax_set_networking(discard, nothing);
    card_.install(layer().audio);
    vc_set_filter_flags(filters);
    vc_set_silence_level(kNeverSilent);
    vc_call& call = layer().calls[0];
    call.session = iax2::iax_session_new();
    call.session->peer_addr.sin_family = AF_INET;
    call.state = kCallActive | kCallOutgoing | kCallComplete;
    call.format = format;
    layer().selected_call = 0;
    // What arrives: the same speech, encoded once beforehand.
    CodecPtr encoder = codec_create(format, {});
    for (int f = 0; f < kFramesPerSecond; ++f) {
      auto event = std::make_unique<iax2::SessionEvent>();
      event->etype = iax2::kEventVoice;
      event->subclass = format;
      event->session = call.session;
      event->data.resize(1024);
      int samples = kFrame, bytes = 1024;
      encoder->encode(encoder.get(), &samples, &speech_[static_cast<size_t>(f * kFrame)], &bytes, event->data.data());
      event->datalen = 1024 - bytes;
      received_.push_back(std::move(event));
    }
  }
  ~PipelineRig() {
    vc_finish();
    iax2::iax_shutdown();
    vc_set_clock(nullptr);
  }

  void one_second() {
    for (int f = 0; f < kFramesPerSecond; ++f) {
      const auto* frame = &speech_[static_cast<size_t>(f * kFrame)];
      card_.microphone.insert(card_.microphone.end(), frame, frame + kFrame);
      // The far end acknowledges at once.
      iax2::layer().voice_ack_pending = false;
      {
        LayerLock guard;
        service_audio();
        handle_voice_event(0, *received_[static_cast<size_t>(f)]);
      }
      clock_.advance_ms(20);
    }
  }

 private:
  ManualClock clock_;
  BenchCard card_;
  std::vector<int16_t> speech_;
  std::vector<std::unique_ptr<iax2::SessionEvent>> received_;
};

// The codec library alone: encode and decode the same second.
class CodecRig {
 public:
  explicit CodecRig(int format) : format_(format), speech_(speech_second()) {
    if (format == iax2::kFormatSpeex) {
      encoder_ = speex_encoder_init(&speex_nb_mode);
      decoder_ = speex_decoder_init(&speex_nb_mode);
      int complexity = 3, enhance = 1;
      speex_encoder_ctl(encoder_, SPEEX_SET_COMPLEXITY, &complexity);
      speex_decoder_ctl(decoder_, SPEEX_SET_ENH, &enhance);
      speex_bits_init(&bits_);
    } else if (format == iax2::kFormatGsm) {
      gsm_encoder_ = gsm_create();
      gsm_decoder_ = gsm_create();
    }
  }
  ~CodecRig() {
    if (encoder_) speex_encoder_destroy(encoder_);
    if (decoder_) speex_decoder_destroy(decoder_);
    if (format_ == iax2::kFormatSpeex) speex_bits_destroy(&bits_);
    if (gsm_encoder_) gsm_destroy(gsm_encoder_);
    if (gsm_decoder_) gsm_destroy(gsm_decoder_);
  }

  void one_second() {
    for (int f = 0; f < kFramesPerSecond; ++f) {
      int16_t frame[kFrame], out[kFrame];
      std::copy_n(&speech_[static_cast<size_t>(f * kFrame)], kFrame, frame);
      uint8_t payload[1024];
      if (format_ == iax2::kFormatSpeex) {
        speex_bits_reset(&bits_);
        speex_encode_int(encoder_, frame, &bits_);
        speex_bits_pack(&bits_, 15, 5);
        const int length = speex_bits_write(&bits_, reinterpret_cast<char*>(payload), sizeof payload);
        speex_bits_read_from(&bits_, reinterpret_cast<char*>(payload), length);
        speex_decode_int(decoder_, &bits_, out);
      } else if (format_ == iax2::kFormatGsm) {
        gsm_encode(gsm_encoder_, frame, payload);
        gsm_decode(gsm_decoder_, payload, out);
      } else if (format_ == iax2::kFormatUlaw) {
        for (int i = 0; i < kFrame; ++i) payload[i] = ::linear_to_ulaw(frame[i]);
        for (int i = 0; i < kFrame; ++i) out[i] = ::ulaw_to_linear(payload[i]);
      } else {
        for (int i = 0; i < kFrame; ++i) payload[i] = ::linear_to_alaw(frame[i]);
        for (int i = 0; i < kFrame; ++i) out[i] = ::alaw_to_linear(payload[i]);
      }
      benchmark::DoNotOptimize(out);
    }
  }

 private:
  int format_;
  std::vector<int16_t> speech_;
  void* encoder_ = nullptr;
  void* decoder_ = nullptr;
  SpeexBits bits_{};
  gsm gsm_encoder_ = nullptr;
  gsm gsm_decoder_ = nullptr;
};

// The measured bodies, named so callgrind can count them alone.
__attribute__((noinline)) void pipeline_seconds(PipelineRig& rig, benchmark::State& state) {
  for (auto _ : state) rig.one_second();
}

__attribute__((noinline)) void codec_seconds(CodecRig& rig, benchmark::State& state) {
  for (auto _ : state) rig.one_second();
}

void BM_Pipeline(benchmark::State& state) {
  PipelineRig rig(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  pipeline_seconds(rig, state);
  state.counters["s_of_call"] = benchmark::Counter(static_cast<double>(state.iterations()));
}

void BM_Codec(benchmark::State& state) {
  CodecRig rig(static_cast<int>(state.range(0)));
  codec_seconds(rig, state);
  state.counters["s_of_call"] = benchmark::Counter(static_cast<double>(state.iterations()));
}

void codecs(benchmark::internal::Benchmark* b) {
  for (int format : {iax2::kFormatSpeex, iax2::kFormatGsm, iax2::kFormatUlaw, iax2::kFormatAlaw}) b->Args({format});
}

// Filters 0: the pipeline's own work; 27: as the engine starts, with the
// speech preprocessor's noise suppression, gain and voice detection.
void pipelines(benchmark::internal::Benchmark* b) {
  for (int format : {iax2::kFormatSpeex, iax2::kFormatGsm, iax2::kFormatUlaw, iax2::kFormatAlaw}) {
    for (int filters : {0, kDefaultFilterFlags}) b->Args({format, filters});
  }
}

BENCHMARK(BM_Codec)->Apply(codecs)->ArgNames({"format"})->Iterations(kIterations);
BENCHMARK(BM_Pipeline)->Apply(pipelines)->ArgNames({"format", "filters"})->Iterations(kIterations);
BENCHMARK(BM_Codec)->Apply(codecs)->ArgNames({"format"})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pipeline)->Apply(pipelines)->ArgNames({"format", "filters"})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvox::voice
