// An echo call through the local provider with each codec, on PulseAudio
// devices: speech enters the microphone, comes back through the echo and is
// recorded from the speaker. Measures the round trip and what survived, and
// lets FFmpeg decode the GSM and Speex we sent, taken from a pcap of the call.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/iax2/frame.h"
#include "engine/iax2/session.h"
#include "engine/voice/voice_state.h"
#include "engine/voice/wav_file.h"
#include "tests/support/audio_analysis.h"
#include "tests/support/loopback_udp.h"
#include "tests/support/ogg_speex.h"
#include "tests/support/pcap_writer.h"
#include "tests/support/provider_process.h"
#include "tests/support/pulse_fixture.h"

namespace halvox::voice {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kSpeech =
    "Halvox echo test. One, two, three, four, five. "
    "The quick brown fox jumps over the lazy dog, while seven windy sailors sing quietly.";

// The layer's datagrams through a socket of the test: each goes into a pcap
// and is timed, so the server's share of the round trip can be read off.
class CallTap {
 public:
  explicit CallTap(const std::string& pcap_path) : pcap_(pcap_path) { current_ = this; }
  ~CallTap() { current_ = nullptr; }

  struct Voice {
    std::vector<uint8_t> payload;
    SteadyClock::time_point at;
  };
  std::vector<Voice> sent, received;
  uint16_t port() const { return socket_.port(); }

  static int send(const void* datagram, size_t length, const sockaddr_in& to) {
    CallTap* t = current_;
    const auto* bytes = static_cast<const uint8_t*>(datagram);
    std::vector<uint8_t> copy(bytes, bytes + length);
    t->pcap_.write_udp({0x7F000001, t->port()}, {0x7F000001, ntohs(to.sin_port)}, copy);
    t->note(copy, t->sent);
    return t->socket_.send_to(bytes, length, to) ? static_cast<int>(length) : -1;
  }
  static int receive(void* buffer, size_t capacity, sockaddr_in& from) {
    CallTap* t = current_;
    std::optional<test::Datagram> d = t->socket_.receive(0);
    if (!d || d->bytes.size() > capacity) return 0;
    from = d->from;
    t->pcap_.write_udp({0x7F000001, ntohs(from.sin_port)}, {0x7F000001, t->port()}, d->bytes);
    t->note(d->bytes, t->received);
    std::memcpy(buffer, d->bytes.data(), d->bytes.size());
    return static_cast<int>(d->bytes.size());
  }

 private:
  // Voice payloads, from full voice frames and mini frames alike.
  void note(const std::vector<uint8_t>& datagram, std::vector<Voice>& into) {
    if (datagram.size() < 4) return;
    if (datagram[0] & 0x80) {
      if (datagram.size() > iax2::kFullHeaderSize && datagram[10] == iax2::kFrameVoice) {
        into.push_back({{datagram.begin() + iax2::kFullHeaderSize, datagram.end()}, SteadyClock::now()});
      }
    } else {
      into.push_back({{datagram.begin() + iax2::kMiniHeaderSize, datagram.end()}, SteadyClock::now()});
    }
  }

  test::LoopbackSocket socket_;
  test::PcapWriter pcap_;
  static CallTap* current_;
};

CallTap* CallTap::current_ = nullptr;

std::mutex g_events_lock;
std::vector<ClientEvent> g_events;
int record(ClientEvent event) {
  std::lock_guard guard(g_events_lock);
  g_events.push_back(event);
  return 1;
}

bool call_answered() {
  std::lock_guard guard(g_events_lock);
  for (const ClientEvent& e : g_events) {
    if (e.type == kEventState && (e.call.state & kCallComplete)) return true;
  }
  return false;
}

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::vector<int16_t> read_raw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<int16_t> out;
  int16_t sample;
  while (in.read(reinterpret_cast<char*>(&sample), 2)) out.push_back(sample);
  return out;
}

// Our sent voice payloads as tshark reads them from the pcap.
std::vector<std::vector<uint8_t>> payloads_from_pcap(const std::string& pcap, int our_port, int server_port) {
  const std::string out = pcap + ".txt";
  const std::string command = "tshark -r " + pcap + " -d udp.port==" + std::to_string(server_port) +
                              ",iax2 -Y 'udp.srcport==" + std::to_string(our_port) +
                              " && (iax2.packet_type==0 || iax2.type==2)' -T fields -e data.data > " + out +
                              " 2>/dev/null";
  std::vector<std::vector<uint8_t>> payloads;
  if (std::system(command.c_str()) != 0) return payloads;
  std::ifstream in(out);
  std::string hex;
  while (std::getline(in, hex)) {
    hex.erase(std::remove(hex.begin(), hex.end(), ':'), hex.end());
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    if (!bytes.empty()) payloads.push_back(bytes);
  }
  return payloads;
}

struct EchoCase {
  const char* name;
  int format;
  bool waveform;     // judged by segmental SNR (dB), else by envelope correlation
  double threshold;
};

void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

double similarity(const EchoCase& c, const std::vector<int16_t>& reference, const std::vector<int16_t>& later,
                  const test::Alignment& alignment) {
  return c.waveform ? test::segmental_snr(reference, later, alignment)
                    : test::envelope_correlation(reference, later, alignment);
}

class EchoCallTest : public ::testing::TestWithParam<EchoCase> {
 protected:
  static void SetUpTestSuite() {
    pulse_ = new test::PulseFixture;
    provider_ = new test::ProviderProcess;
    if (!pulse_->ready()) return;
    const std::string dir = pulse_->dir();
    // Speech at -6 dBFS peak: loud enough for G.711, never clipped.
    speech_ok_ = run("espeak-ng -w " + dir + "/voice.wav \"" + std::string(kSpeech) + "\"") == 0 &&
                 run("sox " + dir + "/voice.wav -r 8000 -c 1 -b 16 " + dir + "/speech.wav gain -n -6") == 0;
  }
  static void TearDownTestSuite() {
    delete provider_;
    delete pulse_;
  }

  void SetUp() override {
    ASSERT_TRUE(pulse_->ready()) << pulse_->error();
    ASSERT_TRUE(provider_->ready()) << provider_->output();
    ASSERT_TRUE(speech_ok_) << "espeak-ng and sox make the speech";
  }

  static int device(const char* name) {
    SoundDevice* devices = nullptr;
    int count = 0, in = 0, out = 0, ring = 0;
    vc_list_audio_devices(&devices, &count, &in, &out, &ring);
    for (int i = 0; i < count; ++i) {
      if (std::string(devices[i].name) == name) return devices[i].dev_id;
    }
    return -1;
  }

  static test::PulseFixture* pulse_;
  static test::ProviderProcess* provider_;
  static bool speech_ok_;
};

test::PulseFixture* EchoCallTest::pulse_ = nullptr;
test::ProviderProcess* EchoCallTest::provider_ = nullptr;
bool EchoCallTest::speech_ok_ = false;

TEST_P(EchoCallTest, SpeechComesBackThroughTheEcho) {
  const EchoCase& c = GetParam();
  const std::string dir = pulse_->dir();
  const std::string stem = dir + "/" + c.name;
  {
    std::lock_guard guard(g_events_lock);
    g_events.clear();
  }
  ASSERT_EQ(vc_initialize(kAudioSoundCard, 1), 0);
  vc_set_event_handler(record);
  // The preprocessor's gain and noise suppression would change the speech
  // on purpose; what is measured here is the way through the call.
  vc_set_filter_flags(0);
  vc_set_silence_level(kNeverSilent);
  vc_set_format_masks(c.format, c.format);
  const int speaker = device(test::PulseFixture::kSpeaker);
  vc_choose_audio_devices(device(test::PulseFixture::kMicrophone), speaker, speaker);

  auto tap = std::make_unique<CallTap>(stem + ".pcap");
  iax2::iax_set_networking(CallTap::send, CallTap::receive);
  ASSERT_EQ(vc_start_worker(), 0);
  const std::string dial = "100100:demo-voice-1@127.0.0.1:" + std::to_string(provider_->ports().iax) + "/904";
  vc_dial(dial.c_str());
  for (int i = 0; i < 100 && !call_answered(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(call_answered());

  auto recorder = pulse_->record_bus(stem + ".bus.wav");
  std::this_thread::sleep_for(500ms);
  auto player = pulse_->play_into_microphone(dir + "/speech.wav");
  EXPECT_EQ(player->wait(20s), 0);
  std::this_thread::sleep_for(1500ms);

  SoundCardLatency streams;
  int jitter_buffer_ms = -1;
  {
    LayerLock guard;
    sound_card_latency(&layer().audio, &streams);
    int rtt = 0;
    iax2::NetStats local, remote;
    if (iax2::iax_get_netstats(layer().calls[0].session, rtt, local, remote) == 0) jitter_buffer_ms = local.delay;
  }
  recorder->stop();
  vc_hangup_all();
  vc_stop_worker();
  vc_finish();
  vc_set_event_handler(nullptr);
  const std::vector<CallTap::Voice> sent = tap->sent, received = tap->received;
  const int our_port = tap->port();
  tap.reset();  // closes the pcap

  // The bus holds the microphone (left) and the speaker (right) on one clock.
  WavAudio bus;
  std::string error;
  ASSERT_TRUE(read_wav(stem + ".bus.wav", bus, error)) << error;
  const test::Stereo split = test::split_stereo(bus.samples);
  const int delay = test::find_delay(split.left, split.right, 8000);
  ASSERT_GT(delay, 0) << "no speech came back";
  const test::Alignment alignment = test::follow_alignment(split.left, split.right, delay);
  const double returned = similarity(c, split.left, split.right, alignment);

  // What a broken path would have scored.
  const std::vector<int16_t> silence(split.right.size(), 0);
  const std::vector<int16_t> noise = test::white_noise(split.right.size(), test::rms(split.right), 3);
  const std::vector<int16_t> swapped = test::byte_swapped(split.right);
  const double for_silence = similarity(c, split.left, silence, test::follow_alignment(split.left, silence, delay));
  const double for_noise = similarity(c, split.left, noise, test::follow_alignment(split.left, noise, delay));
  const double for_swapped = similarity(c, split.left, swapped, test::follow_alignment(split.left, swapped, delay));

  // The server's share: from a payload leaving to the same payload coming
  // back; only payloads sent once (speech, not the silence before it).
  std::map<std::vector<uint8_t>, int> times_sent;
  for (const CallTap::Voice& v : sent) ++times_sent[v.payload];
  std::map<std::vector<uint8_t>, SteadyClock::time_point> departures;
  for (const CallTap::Voice& v : sent) {
    if (times_sent[v.payload] == 1) departures.emplace(v.payload, v.at);
  }
  double server_ms = 0;
  int matched = 0;
  for (const CallTap::Voice& v : received) {
    auto it = departures.find(v.payload);
    if (it == departures.end()) continue;
    server_ms += std::chrono::duration<double, std::milli>(v.at - it->second).count();
    ++matched;
    departures.erase(it);
  }
  if (matched) server_ms /= matched;

  const double round_trip_ms = delay / 8.0;
  std::printf(
      "[ figures  ] %s: round trip %.1f ms (delay changed %d times); %s %.2f (silence %.2f, noise %.2f, "
      "byte-swapped %.2f)\n",
      c.name, round_trip_ms, test::delay_changes(alignment), c.waveform ? "segmental SNR dB" : "envelope correlation",
      returned, for_silence, for_noise, for_swapped);
  // The sound devices' share is what the measured parts leave; PortAudio's
  // stream latencies are the capacities of its buffers, for comparison.
  std::printf(
      "[ figures  ] %s latency: server %.1f ms, jitter buffer %d ms, playback ring %.0f ms, capture and playback "
      "buffering %.0f ms (PortAudio's stream buffers hold %.0f + %.0f ms)\n",
      c.name, server_ms, jitter_buffer_ms, streams.playback_ring_ms,
      round_trip_ms - server_ms - jitter_buffer_ms - streams.playback_ring_ms, streams.input_ms, streams.output_ms);
  EXPECT_GE(returned, c.threshold);
  EXPECT_LT(for_silence, c.threshold);
  EXPECT_LT(for_noise, c.threshold);
  EXPECT_LT(for_swapped, c.threshold);
  EXPECT_GT(matched, 200) << "the echo returns what we sent";

  if (c.format != iax2::kFormatGsm && c.format != iax2::kFormatSpeex) return;
  // FFmpeg's own decoders on the payloads we sent, read back by tshark.
  const std::vector<std::vector<uint8_t>> payloads =
      payloads_from_pcap(stem + ".pcap", our_port, provider_->ports().iax);
  ASSERT_GT(payloads.size(), 200u);
  std::string input;
  if (c.format == iax2::kFormatGsm) {
    std::ofstream raw(stem + ".gsm", std::ios::binary);
    for (const auto& p : payloads) raw.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
    input = "-f gsm -c:a gsm -i " + stem + ".gsm";
  } else {
    ASSERT_TRUE(test::write_ogg_speex(stem + ".ogg", payloads));
    input = "-c:a speex -i " + stem + ".ogg";
  }
  ASSERT_EQ(run("ffmpeg -nostdin -v error -y " + input + " -f s16le -ar 8000 -ac 1 " + stem + ".raw"), 0);
  const std::vector<int16_t> decoded = read_raw(stem + ".raw");
  ASSERT_GT(decoded.size(), 8000u);
  // The payloads began with the call, before the recording of the bus.
  const int lead = test::find_delay(split.left, decoded, 16000);
  ASSERT_GE(lead, 0);
  const double ffmpeg_similarity = similarity(c, split.left, decoded, test::constant_alignment(split.left, lead));
  std::printf("[ figures  ] %s: FFmpeg's decode of our payloads: %s %.2f\n", c.name,
              c.waveform ? "segmental SNR dB" : "envelope correlation", ffmpeg_similarity);
  EXPECT_GE(ffmpeg_similarity, c.threshold);
}

// Thresholds: see the figures printed by a run and the note beside each.
INSTANTIATE_TEST_SUITE_P(Codecs, EchoCallTest,
                         ::testing::Values(EchoCase{"speex", iax2::kFormatSpeex, false, 0.8},
                                           EchoCase{"gsm", iax2::kFormatGsm, false, 0.8},
                                           EchoCase{"ulaw", iax2::kFormatUlaw, true, 25},
                                           EchoCase{"alaw", iax2::kFormatAlaw, true, 25}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvox::voice
