// The audio pipeline: captured samples through levels, the speech
// preprocessor and the silence decision to encoded voice frames; received
// voice frames through the decoders (or concealment) to the speaker; the
// sending-format rule and the level events.
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>

#include "engine/base/diag.h"
#include "engine/base/net_env.h"
#include "engine/iax2/session.h"
#include "engine/voice/voice_state.h"

namespace halvox::voice {
namespace {

constexpr int kRate = 8000;
// 160 samples are 20 ms at 8000 samples per second; each encoded send covers at least this much.
constexpr int kMinSendSamples = 160;
// The size of the capture buffer, which also caps each request to the driver.
constexpr int kCaptureSamples = 1024;
constexpr int kEncodedBytes = 1024;
constexpr int kPlaybackSamples = 1024;
// The number of idle passes between level events while no call carries audio.
constexpr int kIdleLevelPasses = 50;
// Posted for both directions while no call is active.
constexpr float kNoSignalDb = -99.0f;
// Posted for a direction that has not processed audio in the last second.
constexpr double kStaleDb = -99.9;
// Level events go out at most every 100 ms, and both directions share this one timer.
constexpr Micros kLevelIntervalUs = 100'000;
constexpr Micros kLevelStaleUs = 1'000'000;
constexpr int kProbStartPercent = 30;
constexpr int kProbContinuePercent = 7;
// The analog gain acts only on frames whose speech probability exceeds this percentage, and only
// on one frame in kAnalogGainEvery.
constexpr int kAnalogGainSpeechPercent = 20;
constexpr int kAnalogGainEvery = 64;
// libspeexdsp reports loudness divided by 1000 (its internal amplitude
// scale); the analog gain steps are in sample units.
constexpr int kLoudnessScale = 1000;

AudioState& audio() { return layer().audio_state; }

void post_levels(float input_db, float output_db) {
  ClientEvent event;
  event.type = kEventLevels;
  event.levels.input = input_db;
  event.levels.output = output_db;
  post_event(event);
}

// The 1e-99 term avoids log10(0): a level of 0 gives about -1980 dB instead of minus infinity.
double to_db(double level) { return 20 * std::log10(level + 1e-99); }

void post_levels_if_due() {
  AudioState& a = audio();
  const Micros t = now();
  if (t - a.last_levels < kLevelIntervalUs) return;
  a.last_levels = t;
  // Never processed counts as long ago.
  const double input_db = !a.last_input || t - a.last_input > kLevelStaleUs ? kStaleDb : to_db(a.input_level);
  const double output_db = !a.last_output || t - a.last_output > kLevelStaleUs ? kStaleDb : to_db(a.output_level);
  post_levels(static_cast<float>(input_db), static_cast<float>(output_db));
}

void follow_peak(double& level, const int16_t* samples, int count) {
  // Smallest and largest in one plain pass, which the compiler vectorises.
  int16_t low = 0, high = 0;
  for (int i = 0; i < count; ++i) {
    low = std::min(low, samples[i]);
    high = std::max(high, samples[i]);
  }
  // Negating in int turns -32768 into 32768 without overflowing int16_t, so a full-scale negative
  // peak is slightly above 1 after scaling.
  const int peak = std::max(-int{low}, int{high});
  // Exponential smoothing moves the level a fifth of the way toward the peak each frame, e.g. 0
  // then 0.2 then 0.36 for repeated full-scale peaks.
  level += (peak / 32767.0 - level) / 5;
}

void analog_gain(bool silent) {
  AudioState& a = audio();
  const int wanted = kFilterAutoGain | kFilterAnalogGain;
  // Works only with both the auto-gain and analog-gain flags set, a nonzero silence threshold and
  // a frame judged not silent.
  if (silent || a.silence_threshold == 0 || (a.filter_flags & wanted) != wanted) return;
  int probability = 0;
  speex_preprocess_ctl(a.preprocessor.get(), SPEEX_PREPROCESS_GET_PROB, &probability);
  if (probability <= kAnalogGainSpeechPercent) return;
  // The counter advances only on frames that pass the probability test, so the mixer is touched on
  // every 64th speech frame.
  if (++a.analog_gain_frames % kAnalogGainEvery != 0) return;
  int loudness = 0;
  speex_preprocess_ctl(a.preprocessor.get(), SPEEX_PREPROCESS_GET_AGC_LOUDNESS, &loudness);
  // Brought back to sample units for the thresholds in analog_gain_step.
  loudness *= kLoudnessScale;
  AudioDriver& driver = layer().audio;
  const double level = driver.input_level_get ? driver.input_level_get(&driver) : -1;
  if (level < 0) return;  // no mixer to move
  const double next = analog_gain_step(loudness, level);
  // The mixer is written only when the step changes the level.
  if (next != level && driver.input_level_set) driver.input_level_set(&driver, next);
}

// Levels, preprocessing and the silence decision for one captured frame.
bool process_input(int16_t* samples, int count) {
  AudioState& a = audio();
  // A new frame size needs a new preprocessor, and its settings must be applied again, so
  // apply_preprocessor_settings follows the reset.
  if (!a.preprocessor || a.preprocessor_frame != count || a.preprocessor_rate != kRate) {
    a.preprocessor.reset(speex_preprocess_state_init(count, kRate));
    a.preprocessor_frame = count;
    a.preprocessor_rate = kRate;
    apply_preprocessor_settings();
  }
  follow_peak(a.input_level, samples, count);
  const bool voice_activity = a.silence_threshold > 0;
  bool silent = false;
  if ((a.filter_flags & (kFilterNoiseSuppression | kFilterAutoGain)) || voice_activity) {
    // The preprocessor runs in place on the samples before encoding. With its VAD always on, a
    // return of 0 means no speech.
    silent = speex_preprocess_run(a.preprocessor.get(), samples) == 0;
  }
  analog_gain(silent);
  // In VAD mode a silent frame zeroes the meter at once instead of letting it decay.
  if (voice_activity && silent) a.input_level = 0;
  post_levels_if_due();
  if (voice_activity) return silent;
  // Without VAD, the smoothed peak in dB is compared with the threshold. For example, with a
  // threshold of -40, a level of 0.005 is about -46 dB, so the frame is silent.
  return to_db(a.input_level) < a.silence_threshold;
}

int send_captured(vc_call& call, int16_t* samples, int count, int format) {
  AudioState& a = audio();
  // Stamped before any early return, so the input meter counts captured audio even when nothing is
  // sent.
  a.last_input = now();
  const bool silent = process_input(samples, count);
  // Nothing goes out before the far end has answered with a format: a frame
  // sent earlier would spend a sequence number ahead of the call's
  // authentication reply, on a session the server does not know yet.
  if (format == 0) return 0;
  if (silent) {
    // Only the first silent frame of a run sends comfort noise; speech clears tx_silent again.
    if (!call.tx_silent) {
      call.tx_silent = 1;
      if (a.filter_flags & kFilterComfortNoise) iax2::iax_send_comfort_noise(call.session);
    }
    return 0;
  }
  call.tx_silent = 0;
  // A change of format drops the encoder, and a new one is built below with the current Speex
  // settings.
  if (call.encoder && call.encoder->format != format) call.encoder.reset();
  // Until the last voice full frame is acknowledged nothing more goes out.
  if (iax2::layer().voice_ack_pending) return 0;
  if (!call.encoder) {
    call.encoder = codec_create(format, a.speex);
    if (!call.encoder) {
      diag::error("ERROR: Codec could not be created: %d\n", format);
      return 0;
    }
  }
  uint8_t encoded[kEncodedBytes];
  int left = count;
  int room = kEncodedBytes;
  // On return, left holds unconsumed samples and room holds unused bytes. For example, if room
  // falls from 1024 to 1004, 20 bytes are sent for count - left samples.
  if (call.encoder->encode(call.encoder.get(), &left, samples, &room, encoded) < 0) {
    diag::error("ERROR: encode error: %d\n", format);
    return 0;
  }
  // If no samples were consumed the result is -1, unlike an encode failure, which returns 0.
  if (left == count) {
    diag::error("ERROR encoding (no samples output (samples=%d)\n", count);
    return -1;
  }
  if (iax2::iax_send_voice(call.session, format, encoded, static_cast<size_t>(kEncodedBytes - room), count - left) <
      0) {
    diag::note("Failed to send voice!\n");
    return -1;
  }
  return 0;
}

// One decoding round; returns the bytes consumed, or -1.
int decode_audio(vc_call& call, int16_t* out, const uint8_t* data, int* length, int format, int* room) {
  AudioState& a = audio();
  a.last_output = now();
  if (format == 0) {
    diag::error("decode_audio: Format is zero (should't happen)!\n");
    return -1;
  }
  if (call.decoder && call.decoder->format != format) call.decoder.reset();
  if (!call.decoder) {
    call.decoder = codec_create(format, a.speex);
    if (!call.decoder) {
      diag::error("ERROR: Codec could not be created: %d\n", format);
      return -1;
    }
  }
  // length and room are updated by the decoder, so the starting values are kept to compute bytes
  // consumed and samples produced.
  const int given = *length;
  const int space = *room;
  if (call.decoder->decode(call.decoder.get(), length, data, room, out) < 0) {
    diag::error("ERROR: decode error: %d\n", format);
    return -1;
  }
  // Only the samples actually produced feed the output meter.
  follow_peak(a.output_level, out, space - *room);
  post_levels_if_due();
  return given - *length;
}

// Which format a call sends with once voice arrives in `received`.
void follow_received_format(vc_call& call, int received) {
  if (received == call.format) return;
  // The call counts as away from the server when its peer address differs from the fixed server
  // address.
  const bool away_from_server = call.session && call.session->peer_addr.sin_addr.s_addr != netenv::fixed_server_address();
  if (iax2::iax_media_path_changed() && away_from_server) {
    // Talking to the other party directly: keep to what both sides chose.
    call.format = choose_codec(call.format | received);
  } else {
    call.format = received;
  }
}

}  // namespace

void apply_preprocessor_settings() {
  AudioState& a = audio();
  SpeexPreprocessState* p = a.preprocessor.get();
  if (!p) return;
  int on = 1;
  // VAD is always on because process_input takes silence from the preprocessor's return value. AGC
  // and denoise follow the filter flags. Without a preprocessor yet, this does nothing, and
  // process_input calls it again after creating one.
  speex_preprocess_ctl(p, SPEEX_PREPROCESS_SET_VAD, &on);
  int agc = (a.filter_flags & kFilterAutoGain) ? 1 : 0;
  speex_preprocess_ctl(p, SPEEX_PREPROCESS_SET_AGC, &agc);
  int denoise = (a.filter_flags & kFilterNoiseSuppression) ? 1 : 0;
  speex_preprocess_ctl(p, SPEEX_PREPROCESS_SET_DENOISE, &denoise);
  int start = kProbStartPercent;
  speex_preprocess_ctl(p, SPEEX_PREPROCESS_SET_PROB_START, &start);
  int keep = kProbContinuePercent;
  speex_preprocess_ctl(p, SPEEX_PREPROCESS_SET_PROB_CONTINUE, &keep);
}

void PreprocessorDeleter::operator()(SpeexPreprocessState_* state) const { speex_preprocess_state_destroy(state); }

double analog_gain_step(int loudness, double level) {
  if (loudness > 16000 && level > 0.5) return level - 0.2;
  if (loudness > 8000 && level >= 0.15) return level - 0.1;
  if (loudness < 4000 && level <= 0.9) return level + 0.1;
  return level;
}

void destroy_codecs(vc_call& call) {
  call.encoder.reset();
  call.decoder.reset();
}

void service_audio() {
  VoiceLayer& l = layer();
  AudioState& a = audio();
  const int selected = l.selected_call;
  const bool valid = selected >= 0 && selected < static_cast<int>(l.calls.size());
  // Without a selected call in the outgoing or complete state, the driver is stopped on each pass,
  // and no-signal levels are posted every kIdleLevelPasses passes.
  if (!valid || !(l.calls[static_cast<size_t>(selected)].state & (kCallOutgoing | kCallComplete))) {
    if (++a.idle_passes % kIdleLevelPasses == 0) post_levels(kNoSignalDb, kNoSignalDb);
    if (l.audio.stop) l.audio.stop(&l.audio);
    return;
  }
  vc_call& call = l.calls[static_cast<size_t>(selected)];
  // A failed start is reported, but capture is still attempted below.
  if (!l.audio.start || l.audio.start(&l.audio) < 0) post_text(kTextError, selected, "Can't start audio");
  int16_t samples[kCaptureSamples];
  for (;;) {
    const int frame = call.encoder ? call.encoder->minimum_frame_size : 1;
    // Rounds up to a whole number of encoder frames. For example, with a frame of 240 the request
    // is 240, with 20 it is 160, and with no encoder yet (frame 1) it is 160.
    const int want = (std::max(kMinSendSamples, frame) + frame - 1) / frame * frame;
    int count = std::min(want, kCaptureSamples);
    if (!l.audio.input || l.audio.input(&l.audio, samples, &count) < 0) {
      post_text(kTextError, selected, "ERROR reading audio\n");
      break;
    }
    // The loop drains the driver: input hands over exactly the requested count or none, so zero
    // means nothing more is buffered.
    if (count == 0) break;
    send_captured(call, samples, count, call.format);
  }
}

void handle_voice_event(int callno, const iax2::SessionEvent& event) {
  VoiceLayer& l = layer();
  // Voice for a call other than the selected one is discarded without decoding.
  if (callno != l.selected_call) return;
  vc_call& call = l.calls[static_cast<size_t>(callno)];
  const int format = event.subclass;
  follow_received_format(call, format);

  int16_t out[kPlaybackSamples];
  const uint8_t* data = event.data.data();
  int left = event.datalen;
  // No payload: the jitter buffer asks for one concealed frame.
  bool conceal = left == 0;
  while (left > 0 || conceal) {
    int room = kPlaybackSamples;
    int length = left;
    // One round may consume only part of the payload, so the loop advances by the bytes used.
    const int used = decode_audio(call, out, data, &length, format, &room);
    if (used < 0) {
      post_text(kTextStatus, callno, "Bad or incomplete voice packet.  Unable to decode. dropping");
      return;
    }
    const int produced = kPlaybackSamples - room;
    if (produced > 0 && l.audio.output) l.audio.output(&l.audio, out, produced);
    // A concealed frame is produced once, and a round that consumed nothing ends the loop instead
    // of repeating on the same data.
    if (conceal || used == 0) break;
    data += used;
    left -= used;
  }
}

}  // namespace halvox::voice
