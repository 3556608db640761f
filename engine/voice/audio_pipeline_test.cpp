// The audio pipeline pass by pass: a scripted sound card in memory, a call
// to a scripted server on the in-memory network, and a manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/net_env.h"
#include "engine/iax2/session.h"
#include "engine/voice/voice_state.h"
#include "tests/support/diag_capture.h"
#include "tests/support/fake_network.h"

namespace halvox::voice {
namespace {

using test::SentFrame;

// A sound card in memory: samples queued by the test are "captured", what
// the pipeline plays is kept.
struct ScriptedCard {
  // Samples the test queues for capture. Input pops them from the front, so they reach the
  // pipeline in the order they were spoken.
  std::deque<int16_t> microphone;
  std::vector<int16_t> speaker;
  // One entry per output call, holding that call's sample count. This lets a test see how a
  // received payload was split, e.g. {320} for two GSM frames played at once.
  std::vector<int> played_counts;
  // A start made while already running returns 0 without counting. A failing start still counts,
  // because it is an attempt.
  int starts = 0;
  // Counts only stops that found the card running, so a repeated stop is not counted twice.
  int stops = 0;
  bool running = false;
  // When negative, start returns -1 and leaves running false, so the next pass attempts it again.
  int start_result = 0;
  // When negative, every input call returns -1 and consumes no samples.
  int input_result = 0;
  // Returned by input_level_get and overwritten by each set.
  double mixer_level = 0.6;
  // Every level the pipeline sets, in order; a non-empty vector marks the first mixer move.
  std::vector<double> mixer_sets;

  // The cast is valid only for a driver prepared by install, whose priv points at this card.
  static ScriptedCard* of(AudioDriver* d) { return static_cast<ScriptedCard*>(d->priv); }

  void install(AudioDriver& driver) {
    // Resetting the whole driver first means any callback not assigned below keeps its default
    // value.
    driver = AudioDriver{};
    driver.priv = this;
    driver.start = [](AudioDriver* d) {
      ScriptedCard* c = of(d);
      if (c->running) return 0;
      ++c->starts;
      if (c->start_result < 0) return -1;
      c->running = true;
      return 0;
    };
    driver.stop = [](AudioDriver* d) {
      ScriptedCard* c = of(d);
      if (c->running) ++c->stops;
      c->running = false;
      return 0;
    };
    // Works all or nothing: with fewer queued samples than *count it reports 0 samples and leaves
    // the queue untouched. Asking for 160 with 100 queued gives *count == 0, and all 100 stay
    // queued.
    driver.input = [](AudioDriver* d, int16_t* samples, int* count) {
      ScriptedCard* c = of(d);
      if (c->input_result < 0) return -1;
      if (static_cast<int>(c->microphone.size()) < *count) {
        *count = 0;
        return 0;
      }
      for (int i = 0; i < *count; ++i) {
        samples[i] = c->microphone.front();
        c->microphone.pop_front();
      }
      return 0;
    };
    // Appends to the speaker, so consecutive payloads play back to back.
    driver.output = [](AudioDriver* d, const int16_t* samples, int count) {
      ScriptedCard* c = of(d);
      c->speaker.insert(c->speaker.end(), samples, samples + count);
      c->played_counts.push_back(count);
      return 0;
    };
    driver.input_level_get = [](AudioDriver* d) { return of(d)->mixer_level; };
    driver.input_level_set = [](AudioDriver* d, double level) {
      of(d)->mixer_level = level;
      of(d)->mixer_sets.push_back(level);
      return 0;
    };
  }

  // Samples wait in the queue until passes ask for them, 160 at a time in these tests.
  void speak(const std::vector<int16_t>& samples) { microphone.insert(microphone.end(), samples.begin(), samples.end()); }
};

// Mixes 300 Hz and 900 Hz at 8000 samples per second with weights 0.6 and 0.4, so the peak stays
// at or below `amplitude`. Passing `start` continues the phase, so tone(160, a, 160) follows
// tone(160, a) without a jump.
std::vector<int16_t> tone(int samples, double amplitude, int start = 0) {
  std::vector<int16_t> out(static_cast<size_t>(samples));
  for (int n = 0; n < samples; ++n) {
    const double t = (start + n) / 8000.0;
    out[static_cast<size_t>(n)] =
        static_cast<int16_t>(amplitude * (0.6 * std::sin(2 * M_PI * 300 * t) + 0.4 * std::sin(2 * M_PI * 900 * t)));
  }
  return out;
}

// Syllables: the tone above under a 3 Hz envelope, as speech rises and falls.
std::vector<int16_t> speech(int samples, double amplitude, int start = 0) {
  std::vector<int16_t> out = tone(samples, amplitude, start);
  // The envelope 0.5 + 0.5·sin runs from 0 to 1 and is 0.5 at sample 0.
  for (int n = 0; n < samples; ++n) {
    out[static_cast<size_t>(n)] = static_cast<int16_t>(
        out[static_cast<size_t>(n)] * (0.5 + 0.5 * std::sin(2 * M_PI * 3 * (start + n) / 8000.0)));
  }
  return out;
}

// Every frame peaks at exactly `amplitude`.
std::vector<int16_t> square(int samples, int16_t amplitude) {
  std::vector<int16_t> out(static_cast<size_t>(samples));
  // Alternates sign: sample 0 is -amplitude and sample 1 is +amplitude.
  for (int n = 0; n < samples; ++n) out[static_cast<size_t>(n)] = static_cast<int16_t>(n % 2 ? amplitude : -amplitude);
  return out;
}

// A global because the event handler is a plain function pointer; SetUp clears it for each test.
std::vector<ClientEvent> g_events;
int record(ClientEvent event) {
  g_events.push_back(event);
  return 1;
}

// Mini frames carry no type, so every frame that is not full counts as voice, along with full
// voice frames.
bool is_voice(const SentFrame& f) { return !f.full || f.header.type == iax2::kFrameVoice; }
bool is_comfort_noise(const SentFrame& f) { return f.full && f.header.type == iax2::kFrameComfortNoise; }

class AudioPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    // A fresh network also resets the protocol layer (its pending ACK too).
    peer_.reset();
    net_.reset();
    net_.emplace();
    peer_.emplace(*net_, test::ipv4("127.0.0.1", 4569), 700);
    card_ = ScriptedCard{};
    // The layer reads time from the network's manual clock, so only run() moves time forward.
    vc_set_clock(&net_->clock());
    ASSERT_EQ(vc_initialize(kAudioSilent, 1), 0);
    vc_set_event_handler(record);
    // card_ was replaced above, so each test installs a fresh card into the layer's audio driver.
    card_.install(layer().audio);
    vc_set_filter_flags(kDefaultFilterFlags);
    // The default threshold; the first silence case shows that digital silence still goes out as
    // voice under it.
    vc_set_silence_level(kNeverSilent);
    vc_set_speex_options(1, -1, -1, 0, 0, 3);
  }
  // Undoes SetUp in reverse. netenv::reset also clears any fixed server address a case has set.
  void TearDown() override {
    vc_finish();
    vc_set_event_handler(nullptr);
    vc_set_clock(nullptr);
    netenv::reset();
    peer_.reset();
    net_.reset();
  }

  // Passes of the processing loop, 5 ms of clock apart.
  void run(int ms) {
    // Makes one pass per started 5 ms: run(30) makes 6 passes, run(15) makes 3 and run(10) makes
    // 2.
    for (int t = 0; t < ms; t += 5) {
      {
        // The lock is held only around the pass, as in receive, so the clock advances outside it.
        LayerLock guard;
        process_pass();
      }
      net_->clock().advance_ms(5);
    }
  }

  // An answered outgoing call sending `format`, nothing sent yet.
  void answered_call(int format) {
    // The first frame sent carries our call number, which the peer must address its replies to.
    vc_dial("127.0.0.1/904");
    std::vector<SentFrame> sent = net_->take_sent();
    ASSERT_FALSE(sent.empty());
    peer_->set_our_callno(sent[0].header.source_call);
    peer_->set_iseqno(1);
    iax2::IeBuffer ies;
    ies.pos = 0;
    iax2::ie_append_int(ies, iax2::kIeFormat, static_cast<uint32_t>(format));
    // The accept carries the format IE that becomes calls[0].format.
    peer_->send_iax(iax2::kIaxAccept, 5, ies);
    peer_->send(iax2::kFrameControl, iax2::kControlAnswer, 10);
    run(100);  // events pass the jitter buffer first
    ASSERT_EQ(layer().calls[0].format, format);
    ASSERT_TRUE(layer().calls[0].state & kCallComplete);
    // Drops the frames and events from call setup, so a test sees only what its own steps cause.
    net_->take_sent();
    g_events.clear();
  }

  // Voice after the first full voice frame is withheld until an ACK arrives, as the mini frame
  // test shows.
  void acknowledge() { peer_->send_iax(iax2::kIaxAck, 100); }

  // Drains everything sent, so frames the predicate rejects are gone too. Retransmitted full
  // frames are skipped, so a resend is not counted twice.
  std::vector<SentFrame> sent_where(bool (*pred)(const SentFrame&)) {
    std::vector<SentFrame> out;
    for (SentFrame& f : net_->take_sent()) {
      if (pred(f) && !(f.full && f.header.retransmitted)) out.push_back(std::move(f));
    }
    return out;
  }

  std::vector<std::string> texts(int kind) const {
    std::vector<std::string> out;
    for (const ClientEvent& e : g_events) {
      if (e.type == kEventText && e.text.kind == kind) out.emplace_back(e.text.message);
    }
    return out;
  }

  std::vector<LevelsEvent> levels() const {
    std::vector<LevelsEvent> out;
    for (const ClientEvent& e : g_events) {
      if (e.type == kEventLevels) out.push_back(e.levels);
    }
    return out;
  }

  // Hands a voice event straight to the handler, bypassing the network and the jitter buffer, so
  // playback happens within this call.
  void receive(int format, const std::vector<uint8_t>& payload) {
    iax2::SessionEvent event;
    event.etype = iax2::kEventVoice;
    event.subclass = format;
    event.session = layer().calls[0].session;
    event.datalen = static_cast<int>(payload.size());
    event.data = payload;
    // datalen keeps the payload size while the data gets one extra zero byte after it.
    event.data.push_back(0);
    LayerLock guard;
    handle_voice_event(0, event);
  }

  // Held in std::optional so SetUp and TearDown can destroy and rebuild them inside one test.
  std::optional<test::FakeNetwork> net_;
  std::optional<test::ScriptedPeer> peer_;
  ScriptedCard card_;
};

TEST_F(AudioPipelineTest, SilenceThresholdDecidesBetweenVoiceAndOneComfortNoiseFrame) {
  struct Case {
    const char* name;
    double threshold;
    int filters;
    int voice_frames;
    int comfort_noise_frames;
  };
  for (const Case& c : {Case{"default threshold: digital silence is voice", kNeverSilent, kDefaultFilterFlags, 1, 0},
                        Case{"-99 dB: silent, one comfort noise frame", -99, kDefaultFilterFlags, 0, 1},
                        Case{"-99 dB without filter 16: nothing", -99, kDefaultFilterFlags & ~kFilterComfortNoise, 0, 0},
                        Case{"-99 dB, no preprocessing: the level alone decides", -99, kFilterComfortNoise, 0, 1}}) {
    SCOPED_TRACE(c.name);
    // gtest builds the fixture once per TEST_F, so each case rebuilds the layer by hand to start
    // from a fresh call.
    TearDown();
    SetUp();
    answered_call(iax2::kFormatGsm);
    vc_set_silence_level(c.threshold);
    vc_set_filter_flags(c.filters);
    // 800 samples are five 160-sample frames. Under the default threshold the first becomes a full
    // voice frame and the rest wait for an ACK, which gives one voice frame. A silent level gives
    // at most one comfort noise frame.
    card_.speak(std::vector<int16_t>(160 * 5, 0));
    run(30);
    EXPECT_TRUE(card_.microphone.empty());
    const std::vector<SentFrame> sent = sent_where([](const SentFrame&) { return true; });
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), is_voice), c.voice_frames);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), is_comfort_noise), c.comfort_noise_frames);
  }
}

// Before the far end answers the call has no format; a frame sent then would
// take a sequence number ahead of the authentication reply.
TEST_F(AudioPipelineTest, NothingIsSentForASilentMicrophoneBeforeTheAnswer) {
  // Set before dialing, so the pre-answer passes already treat the microphone as silent.
  vc_set_silence_level(-99);
  vc_set_filter_flags(kFilterComfortNoise);
  vc_dial("127.0.0.1/904");
  std::vector<SentFrame> sent = net_->take_sent();
  ASSERT_FALSE(sent.empty());
  peer_->set_our_callno(sent[0].header.source_call);
  peer_->set_iseqno(1);
  card_.speak(std::vector<int16_t>(160 * 5, 0));
  run(30);
  EXPECT_TRUE(card_.microphone.empty());  // captured and dropped
  EXPECT_TRUE(sent_where([](const SentFrame& f) { return is_comfort_noise(f) || is_voice(f); }).empty());

  iax2::IeBuffer ies;
  ies.pos = 0;
  iax2::ie_append_int(ies, iax2::kIeFormat, static_cast<uint32_t>(iax2::kFormatGsm));
  peer_->send_iax(iax2::kIaxAccept, 5, ies);
  peer_->send(iax2::kFrameControl, iax2::kControlAnswer, 10);
  run(100);
  net_->take_sent();
  // The same silence after the answer now yields exactly one comfort noise frame.
  card_.speak(std::vector<int16_t>(160 * 5, 0));
  run(30);
  EXPECT_EQ(sent_where(is_comfort_noise).size(), 1u);
}

TEST_F(AudioPipelineTest, SpeechAfterSilenceIsSentAgainAndSilenceAgainSendsComfortNoiseAgain) {
  answered_call(iax2::kFormatGsm);
  vc_set_silence_level(-40);
  vc_set_filter_flags(kFilterComfortNoise);  // the level decides, untouched by the preprocessor
  // Two silent frames, yet only one comfort noise frame is sent.
  card_.speak(std::vector<int16_t>(320, 0));
  run(10);
  EXPECT_EQ(sent_where(is_comfort_noise).size(), 1u);
  // One 160-sample frame of tone encodes to a single 33-byte GSM payload.
  card_.speak(tone(160, 8000));
  run(10);
  const std::vector<SentFrame> voice = sent_where(is_voice);
  ASSERT_EQ(voice.size(), 1u);
  EXPECT_EQ(voice[0].subclass, iax2::kFormatGsm);
  EXPECT_EQ(voice[0].payload.size(), 33u);
  acknowledge();
  // The smoothed level needs a few quiet frames to fall below -40 dB.
  card_.speak(std::vector<int16_t>(160 * 30, 0));
  // 12 passes for 30 queued frames. Speech is not sent again, and silence produces exactly one
  // more comfort noise frame.
  run(60);
  EXPECT_EQ(sent_where(is_comfort_noise).size(), 1u);
}

TEST_F(AudioPipelineTest, CapturedVoiceIsDiscardedUntilTheAckThenGoesAsAMiniFrame) {
  answered_call(iax2::kFormatUlaw);
  // In u-law each sample is one byte, so 160 samples give a 160-byte payload.
  card_.speak(tone(160, 8000));
  run(10);
  std::vector<SentFrame> voice = sent_where(is_voice);
  ASSERT_EQ(voice.size(), 1u);
  EXPECT_TRUE(voice[0].full);
  EXPECT_EQ(voice[0].payload.size(), 160u);

  // Four more frames continue the tone from sample 160. All are captured during the 8 passes, but
  // none are sent without an ACK.
  card_.speak(tone(160 * 4, 8000, 160));
  run(40);
  EXPECT_TRUE(card_.microphone.empty()) << "captured all the same";
  EXPECT_TRUE(sent_where(is_voice).empty());

  acknowledge();
  // One pass to handle the ACK before new speech is queued.
  run(5);
  card_.speak(tone(160, 8000, 800));
  run(10);
  voice = sent_where(is_voice);
  ASSERT_EQ(voice.size(), 1u);
  // With the first voice frame acknowledged, later voice goes out as a mini frame.
  EXPECT_FALSE(voice[0].full);
  EXPECT_EQ(voice[0].payload.size(), 160u);
}

TEST_F(AudioPipelineTest, NoVoiceWhileTheFarEndHoldsUs) {
  answered_call(iax2::kFormatGsm);
  // run(100) lets the quelch through the jitter buffer before held is checked.
  peer_->send_iax(iax2::kIaxQuelch, 50);
  run(100);
  ASSERT_EQ(layer().calls[0].session->held, 1);
  net_->take_sent();
  card_.speak(tone(160 * 3, 8000));
  run(20);
  EXPECT_TRUE(card_.microphone.empty());
  EXPECT_TRUE(sent_where(is_voice).empty());
}

// The format follows what is received, except when the media path changed and the fixed server
// address is not the peer's. Then the better of the two is used: Speex over GSM in either order.
TEST_F(AudioPipelineTest, SendingFormatFollowsReceivedVoice) {
  struct Case {
    const char* name;
    int sending;
    int received;
    bool media_path_changed;
    const char* fixed_server;
    int expected;
  };
  // The peer is 127.0.0.1.
  for (const Case& c : {Case{"through the server: follows", iax2::kFormatGsm, iax2::kFormatSpeex, false, "127.0.0.1",
                             iax2::kFormatSpeex},
                        Case{"through the server, lower codec: follows", iax2::kFormatSpeex, iax2::kFormatGsm, false,
                             "127.0.0.1", iax2::kFormatGsm},
                        Case{"transferred back to the server: follows", iax2::kFormatSpeex, iax2::kFormatGsm, true,
                             "127.0.0.1", iax2::kFormatGsm},
                        Case{"transferred to the other party: best of both", iax2::kFormatSpeex, iax2::kFormatGsm,
                             true, "127.0.0.2", iax2::kFormatSpeex},
                        Case{"transferred, GSM + Speex is Speex", iax2::kFormatGsm, iax2::kFormatSpeex, true,
                             "127.0.0.2", iax2::kFormatSpeex},
                        Case{"path unchanged, other address: follows", iax2::kFormatSpeex, iax2::kFormatUlaw, false,
                             "127.0.0.2", iax2::kFormatUlaw}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    answered_call(c.sending);
    netenv::set_fixed_server_address(c.fixed_server);
    // Set directly on the protocol layer, since no transfer actually runs.
    iax2::layer().call.media_path_changed = c.media_path_changed;
    receive(c.received, {});  // a concealment request carries the format too
    EXPECT_EQ(layer().calls[0].format, c.expected);
    // What goes out next is encoded in the new format.
    card_.speak(tone(160, 8000));
    run(10);
    const std::vector<SentFrame> voice = sent_where(is_voice);
    ASSERT_EQ(voice.size(), 1u);
    EXPECT_EQ(voice[0].subclass, c.expected);
  }
}

TEST_F(AudioPipelineTest, ReceivedGsmPlaysWholeFramesAndBadPayloadsAreDropped) {
  answered_call(iax2::kFormatGsm);
  // Encodes 320 samples into 66 bytes, which are two 33-byte GSM frames.
  CodecPtr encoder = codec_create(iax2::kFormatGsm, {});
  const std::vector<int16_t> speech = tone(320, 8000);
  std::vector<uint8_t> two_frames(66);
  int samples = 320, bytes = 66;
  encoder->encode(encoder.get(), &samples, speech.data(), &bytes, two_frames.data());

  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    std::vector<int> played;
    int bad_packet_texts;
  };
  std::vector<uint8_t> broken = two_frames;
  broken[33] = 0x00;  // the second frame loses its signature
  // 65 bytes hold only one whole frame; an empty payload plays one concealed frame; a broken
  // second frame plays nothing, not even the good first frame.
  for (const Case& c : {Case{"66 bytes: 320 samples", two_frames, {320}, 0},
                        Case{"65 bytes: 160 samples, the rest ignored",
                             std::vector<uint8_t>(two_frames.begin(), two_frames.begin() + 65), {160}, 0},
                        Case{"no payload: one concealed frame", {}, {160}, 0},
                        Case{"a bad second frame abandons the payload", broken, {}, 1}}) {
    SCOPED_TRACE(c.name);
    card_.played_counts.clear();
    g_events.clear();
    // Captures diagnostic output so the decode error message can be checked.
    test::DiagCapture diag;
    receive(iax2::kFormatGsm, c.payload);
    EXPECT_EQ(card_.played_counts, c.played);
    EXPECT_EQ(texts(kTextStatus).size(), static_cast<size_t>(c.bad_packet_texts));
    if (c.bad_packet_texts) {
      EXPECT_EQ(texts(kTextStatus)[0], "Bad or incomplete voice packet.  Unable to decode. dropping");
      EXPECT_NE(diag.err().find("ERROR: decode error: 2\n"), std::string::npos) << diag.err();
    }
  }
}

TEST_F(AudioPipelineTest, VoiceForACallThatIsNotSelectedIsIgnored) {
  answered_call(iax2::kFormatGsm);
  // With no appearance selected, even a format change (Speex here) is ignored and nothing plays.
  vc_select_appearance(-1);
  receive(iax2::kFormatSpeex, {});
  EXPECT_TRUE(card_.played_counts.empty());
  EXPECT_EQ(layer().calls[0].format, iax2::kFormatGsm);
}

TEST_F(AudioPipelineTest, LevelEventsAreSpacedAndGoStaleWithoutAudio) {
  // Idle: every 50th pass reports no signal, and the driver stays stopped.
  run(5 * 100);
  std::vector<LevelsEvent> idle = levels();
  ASSERT_EQ(idle.size(), 2u);
  EXPECT_EQ(idle[0].input, -99.0f);
  EXPECT_EQ(idle[0].output, -99.0f);
  EXPECT_EQ(card_.starts, 0);

  answered_call(iax2::kFormatUlaw);
  EXPECT_EQ(card_.starts, 1);
  // 1 s of speech arriving 20 ms at a time, nothing received.
  for (int i = 0; i < 50; ++i) {
    card_.speak(square(160, 16000));
    // Acknowledging each round keeps every frame from being withheld.
    acknowledge();
    run(20);
  }
  const std::vector<LevelsEvent> talking = levels();
  ASSERT_GE(talking.size(), 9u);
  ASSERT_LE(talking.size(), 11u) << "at most one every 100 ms";
  // A peak of 16000 settles the input level at 0.49: -6.2 dB.
  EXPECT_NEAR(talking.back().input, -6.23, 0.05);
  // Nothing has been received, and the value is -99.9, not the idle -99.
  EXPECT_FLOAT_EQ(talking.back().output, -99.9f);

  vc_hangup_all();
  g_events.clear();
  // 50 passes after the hangup stop the card exactly once.
  run(5 * 50);
  EXPECT_EQ(card_.stops, 1);
}

TEST_F(AudioPipelineTest, DriverFailuresAreReportedAndTheNextPassTriesAgain) {
  // Set before the call, but answered_call clears its events, so only the three failures from
  // run(15) are counted.
  card_.start_result = -1;
  answered_call(iax2::kFormatGsm);
  run(15);
  EXPECT_EQ(texts(kTextError), (std::vector<std::string>{"Can't start audio", "Can't start audio", "Can't start audio"}));
  card_.start_result = 0;
  card_.input_result = -1;
  g_events.clear();
  run(5);
  EXPECT_EQ(texts(kTextError), std::vector<std::string>{"ERROR reading audio\n"});
  card_.input_result = 0;
  card_.speak(tone(160, 8000));
  // One pass after the driver recovers sends the queued frame as voice.
  run(5);
  EXPECT_EQ(sent_where(is_voice).size(), 1u);
}

TEST(AnalogGain, StepsTheMixerByLoudness) {
  struct Case {
    int loudness;
    double level;
    double expected;
  };
  // The cases pin the boundaries: loudness 4000 leaves the level alone, while 3999 raises 0.9 to
  // 1.0 but leaves 0.91. Loudness 9000 lowers 0.15 to 0.05 but leaves 0.14.
  for (const Case& c : {Case{20000, 0.6, 0.4}, Case{20000, 0.5, 0.4}, Case{16000, 0.6, 0.5}, Case{9000, 0.15, 0.05},
                        Case{9000, 0.14, 0.14}, Case{6000, 0.6, 0.6}, Case{4000, 0.5, 0.5}, Case{3999, 0.9, 1.0},
                        Case{3999, 0.91, 0.91}}) {
    EXPECT_NEAR(analog_gain_step(c.loudness, c.level), c.expected, 1e-9) << c.loudness << " at " << c.level;
  }
}

TEST_F(AudioPipelineTest, AnalogGainMovesTheMixerOnlyEverySixtyFourthSpeechFrame) {
  answered_call(iax2::kFormatUlaw);
  // Returns the 1-based frame after which the mixer first moved, or -1 if it never moved within
  // 200 frames.
  auto frames_until_first_move = [&](int filters) {
    vc_set_filter_flags(filters);
    card_.mixer_sets.clear();
    for (int i = 0; i < 200 && card_.mixer_sets.empty(); ++i) {
      // The offset 160·i keeps the envelope continuous from frame to frame.
      card_.speak(speech(160, 20000, 160 * i));
      acknowledge();
      run(20);
      if (!card_.mixer_sets.empty()) return i + 1;
    }
    return -1;
  };
  EXPECT_EQ(frames_until_first_move(kDefaultFilterFlags & ~kFilterAnalogGain), -1);
  // Restores the starting level so the expected step down from 0.6 to 0.4 holds.
  card_.mixer_level = 0.6;
  const int first = frames_until_first_move(kDefaultFilterFlags);
  EXPECT_GE(first, 64);
  ASSERT_EQ(card_.mixer_sets.size(), 1u);
  // Speech peaking at 20000 is loud: down by 0.2 from 0.6.
  EXPECT_NEAR(card_.mixer_sets[0], 0.4, 1e-9);
}

}  // namespace
}  // namespace halvox::voice
