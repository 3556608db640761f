// Frames built by the IAX2 layer, decoded by an independent dissector.
//
// Every kind of frame this layer sends is written as a UDP datagram into a
// pcap file; Wireshark's tshark decodes it and each decoded field must match
// what we meant to send, with no frame marked malformed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/iax2/frame.h"
#include "engine/iax2/ie.h"
#include "tests/support/pcap_writer.h"
#include "tests/support/text_tools.h"

namespace halvox::iax2 {
namespace {

using Fields = std::map<std::string, std::string>;

// One frame to decode: the name tags failures, the datagram goes into the pcap in case order, and
// only the fields listed in expected are compared.
struct WireCase {
  std::string name;
  std::vector<uint8_t> datagram;
  Fields expected;  // tshark field name -> text it must print
};

struct FrameSpec {
  // Defaults give a fixed call pair and timestamp; most cases replace the whole spec with an
  // aggregate in this field order.
  uint16_t source_call = 0x0123;
  uint16_t dest_call = 0x0456;
  bool retransmitted = false;
  uint32_t ts = 1000;
  uint8_t oseqno = 0;
  uint8_t iseqno = 0;
  int type = kFrameIax;
  int subclass = 0;
};

// Encodes a full frame through the frame record, as the transmit path does.
std::vector<uint8_t> full_frame(const FrameSpec& spec, const uint8_t* payload = nullptr, size_t length = 0) {
  // The record is built from the unencoded description and then given an explicit full header, so
  // timestamp, sequence numbers and retransmit flag come from spec alone.
  UnencodedFrame unencoded;
  unencoded.frametype = spec.type;
  unencoded.subclass = spec.subclass;
  unencoded.ts = spec.ts;
  unencoded.data = payload;
  unencoded.datalen = length;
  FramePtr frame = frame_wrap(unencoded, FrameDirection::sent);
  FullHeader header;
  header.source_call = spec.source_call;
  header.dest_call = spec.dest_call;
  header.retransmitted = spec.retransmitted;
  header.timestamp = spec.ts;
  header.oseqno = spec.oseqno;
  header.iseqno = spec.iseqno;
  header.type = static_cast<uint8_t>(spec.type);
  // The header carries the compressed form of the subclass, while the record keeps the full value.
  header.subclass = compress_subclass(spec.subclass);
  frame->encode_full(header);
  // The encoded bytes are copied into a vector the caller owns.
  return {frame->datagram(), frame->datagram() + frame->datagram_length};
}

std::vector<uint8_t> iax_frame(FrameSpec spec, int command, const IeBuffer& ies) {
  spec.type = kFrameIax;
  spec.subclass = command;
  // pos is the number of bytes appended so far, so an empty buffer gives a frame with no elements.
  return full_frame(spec, ies.buf, static_cast<size_t>(ies.pos));
}

std::vector<uint8_t> mini_frame(uint16_t source_call, uint32_t ts, const std::vector<uint8_t>& payload) {
  UnencodedFrame unencoded;
  unencoded.frametype = kFrameVoice;
  unencoded.data = payload.data();
  unencoded.datalen = payload.size();
  FramePtr frame = frame_wrap(unencoded, FrameDirection::sent);
  // The mini header holds only 16 bits of timestamp; the cast keeps the low half, so 65550 becomes
  // 14.
  frame->encode_mini(MiniHeader{source_call, static_cast<uint16_t>(ts)});
  return {frame->datagram(), frame->datagram() + frame->datagram_length};
}

Fields header_fields(const FrameSpec& spec) {
  // Header fields every full frame is checked on; full frames expect packet_type 1, while the mini
  // cases expect 0.
  return {{"iax2.packet_type", "1"},
          {"iax2.src_call", std::to_string(spec.source_call)},
          {"iax2.dst_call", std::to_string(spec.dest_call)},
          {"iax2.retransmission", spec.retransmitted ? "1" : "0"},
          {"iax2.timestamp", std::to_string(spec.ts)},
          {"iax2.oseqno", std::to_string(spec.oseqno)},
          {"iax2.iseqno", std::to_string(spec.iseqno)},
          {"iax2.type", std::to_string(spec.type)}};
}

Fields with(Fields base, const Fields& more) {
  // Entries of more override base on equal keys.
  for (const auto& [key, value] : more) base[key] = value;
  return base;
}

std::vector<WireCase> build_cases() {
  std::vector<WireCase> cases;
  FrameSpec spec;

  // NEW with strings, 32-bit, 16-bit and 8-bit elements.
  IeBuffer ies;
  // The elements cover 16-bit, string, 32-bit and raw one-byte values, so each append helper is
  // decoded at least once.
  ie_append_short(ies, kIeVersion, 2);
  ie_append_str(ies, kIeCalledNumber, "48221234567");
  ie_append_str(ies, kIeCallingNumber, "123456");
  ie_append_str(ies, kIeCallingName, "Halvox");
  ie_append_str(ies, kIeUsername, "u100200");
  ie_append_str(ies, kIeCalledContext, "default");
  ie_append_str(ies, kIeLanguage, "pl");
  ie_append_str(ies, kIeDnid, "555");
  ie_append_int(ies, kIeCapability, kFormatSpeex | kFormatGsm | kFormatUlaw | kFormatAlaw);
  ie_append_int(ies, kIeFormat, kFormatSpeex);
  ie_append_short(ies, kIeSamplingRate, 1);
  const uint8_t presentation = 0x03;
  ie_append_raw(ies, kIeCallingPresentation, &presentation, 1);
  // Aggregate order: source call, dest call, retransmitted, ts, oseqno, iseqno, type, subclass.
  spec = {0x0123, 0, false, 3, 0, 0, kFrameIax, kIaxNew};
  // Capability 526 is the OR of the four format bits, 512 of them from Speex, which is also the
  // format sent.
  cases.push_back({"NEW", iax_frame(spec, kIaxNew, ies),
                   with(header_fields(spec), {{"iax2.iax.subclass", "1"},
                                              {"iax2.iax.version", "2"},
                                              {"iax2.iax.called_number", "48221234567"},
                                              {"iax2.iax.calling_number", "123456"},
                                              {"iax2.iax.calling_name", "Halvox"},
                                              {"iax2.iax.username", "u100200"},
                                              {"iax2.iax.called_context", "default"},
                                              {"iax2.iax.language", "pl"},
                                              {"iax2.iax.dnid", "555"},
                                              {"iax2.iax.capability", "526"},
                                              {"iax2.iax.format", "512"},
                                              {"iax2.iax.samplingrate", "1"},
                                              {"iax2.iax.callingpres", "3"}})});

  // The same elements are sent again with only the retransmit flag and timestamp changed; only the
  // header and subclass are compared.
  spec.retransmitted = true;
  spec.ts = 3;
  cases.push_back({"NEW retransmitted", iax_frame(spec, kIaxNew, ies),
                   with(header_fields(spec), {{"iax2.iax.subclass", "1"}})});

  const IeBuffer none{};
  struct Bare {
    const char* name;
    int command;
  };
  const Bare bare[] = {{"ACCEPT", kIaxAccept}, {"ACK", kIaxAck},     {"PING", kIaxPing},
                       {"LAGRP", kIaxLagRp},   {"VNAK", kIaxVnak},   {"TXACC", kIaxTxAcc},
                       {"TXREADY", kIaxTxReady}, {"UNQUELCH", kIaxUnquelch}};
  // seq numbers the bare frames 1 to 8, so each gets its own header: the third, PING, has ts 300,
  // oseqno 3 and iseqno 4.
  uint8_t seq = 1;
  for (const Bare& b : bare) {
    spec = {0x0123, 0x2222, false, static_cast<uint32_t>(100 * seq), seq, static_cast<uint8_t>(seq + 1), kFrameIax,
            b.command};
    cases.push_back({b.name, iax_frame(spec, b.command, none),
                     with(header_fields(spec), {{"iax2.iax.subclass", std::to_string(b.command)}})});
    ++seq;
  }

  ies = IeBuffer{};
  ie_append_str(ies, kIeMd5Result, "0123456789abcdef0123456789abcdef");
  spec = {0x0123, 0x2222, false, 40, 1, 1, kFrameIax, kIaxAuthRep};
  cases.push_back({"AUTHREP", iax_frame(spec, kIaxAuthRep, ies),
                   with(header_fields(spec), {{"iax2.iax.subclass", "9"},
                                              {"iax2.iax.auth.md5", "0123456789abcdef0123456789abcdef"}})});

  ies = IeBuffer{};
  ie_append_str(ies, kIeUsername, "u100200");
  ie_append_short(ies, kIeRefresh, 60);
  spec = {0x0200, 0, false, 5, 0, 0, kFrameIax, kIaxRegReq};
  cases.push_back({"REGREQ", iax_frame(spec, kIaxRegReq, ies),
                   with(header_fields(spec), {{"iax2.iax.subclass", "13"},
                                              {"iax2.iax.username", "u100200"},
                                              {"iax2.iax.refresh", "60"}})});

  ies = IeBuffer{};
  ie_append_str(ies, kIeCause, "Dumped Call");
  const uint8_t cause_code = 16;
  ie_append_raw(ies, kIeCauseCode, &cause_code, 1);
  spec = {0x0123, 0x2222, false, 9000, 7, 6, kFrameIax, kIaxHangup};
  cases.push_back({"HANGUP", iax_frame(spec, kIaxHangup, ies),
                   with(header_fields(spec), {{"iax2.iax.subclass", "5"},
                                              {"iax2.iax.cause", "Dumped Call"},
                                              {"iax2.iax.causecode", "16"}})});

  ies = IeBuffer{};
  ie_append_str(ies, kIeCause, "Unable to negotiate codec");
  spec = {0x0123, 0x2222, false, 50, 1, 1, kFrameIax, kIaxReject};
  cases.push_back({"REJECT", iax_frame(spec, kIaxReject, ies),
                   with(header_fields(spec), {{"iax2.iax.subclass", "6"},
                                              {"iax2.iax.cause", "Unable to negotiate codec"}})});

  ies = IeBuffer{};
  ie_append_int(ies, kIeRrJitter, 12);
  // Puts 5 in the top byte and 7 in the low bits; the field is compared as the whole 32-bit value,
  // 83886087.
  ie_append_int(ies, kIeRrLoss, (5u << 24) | 7);
  ie_append_int(ies, kIeRrPackets, 1500);
  ie_append_short(ies, kIeRrDelay, 40);
  ie_append_int(ies, kIeRrDropped, 2);
  ie_append_int(ies, kIeRrOutOfOrder, 3);
  spec = {0x0123, 0x2222, false, 2001, 3, 4, kFrameIax, kIaxPong};
  cases.push_back({"PONG", iax_frame(spec, kIaxPong, ies),
                   with(header_fields(spec), {{"iax2.iax.subclass", "3"},
                                              {"iax2.iax.rrjitter", "12"},
                                              {"iax2.iax.rrloss", std::to_string((5u << 24) | 7)},
                                              {"iax2.iax.rrpkts", "1500"},
                                              {"iax2.iax.rrdelay", "40"},
                                              {"iax2.iax.rrdropped", "2"},
                                              {"iax2.iax.rrooo", "3"}})});

  // The provider sends TXREQ; building it here covers the raw address element.
  ies = IeBuffer{};
  // The family travels in the sender's host order (little-endian AF_INET);
  // port and address are big-endian.
  const uint8_t address[kApparentAddressSize] = {2, 0, 0x11, 0xD9, 192, 0, 2, 33};
  ie_append_raw(ies, kIeApparentAddress, address, sizeof address);
  ie_append_short(ies, kIeCallNumber, 0x0777);
  ie_append_int(ies, kIeTransferId, 0x01020304);
  // Source and destination calls are swapped relative to the other cases, as the frame comes from
  // the far end.
  spec = {0x2222, 0x0123, false, 7000, 5, 5, kFrameIax, kIaxTxReq};
  // 0x0777 is expected as 1911 and 0x01020304 as 16909060.
  cases.push_back({"TXREQ", iax_frame(spec, kIaxTxReq, ies),
                   with(header_fields(spec), {{"iax2.iax.subclass", "22"},
                                              {"iax2.iax.app_addr.sinfamily", "2"},
                                              {"iax2.iax.app_addr.sinport", "4569"},
                                              {"iax2.iax.app_addr.sinaddr", "192.0.2.33"},
                                              {"iax2.iax.call_no", "1911"},
                                              {"iax2.iax.transferid", "16909060"}})});

  ies = IeBuffer{};
  ie_append_int(ies, kIeTransferId, 0x01020304);
  spec = {0x0123, 0x0777, false, 7010, 0, 0, kFrameIax, kIaxTxCnt};
  cases.push_back({"TXCNT", iax_frame(spec, kIaxTxCnt, ies),
                   with(header_fields(spec), {{"iax2.iax.subclass", "23"}, {"iax2.iax.transferid", "16909060"}})});

  ies = IeBuffer{};
  ie_append_short(ies, kIeCallNumber, 0x0777);
  spec = {0x0123, 0x2222, false, 7100, 6, 6, kFrameIax, kIaxTxRel};
  cases.push_back({"TXREL", iax_frame(spec, kIaxTxRel, ies),
                   with(header_fields(spec), {{"iax2.iax.subclass", "26"}, {"iax2.iax.call_no", "1911"}})});

  ies = IeBuffer{};
  // The element has no value, so only its id is compared.
  ie_append_empty(ies, kIeMusicOnHold);
  spec = {0x0123, 0x2222, false, 8000, 8, 6, kFrameIax, kIaxQuelch};
  cases.push_back({"QUELCH with music on hold", iax_frame(spec, kIaxQuelch, ies),
                   with(header_fields(spec), {{"iax2.iax.subclass", "28"}, {"iax2.ie_id", "26"}})});

  // The digit character itself is the subclass, and tshark prints it as 5.
  spec = {0x0123, 0x2222, false, 8100, 9, 6, kFrameDtmf, '5'};
  cases.push_back({"DTMF", full_frame(spec), with(header_fields(spec), {{"iax2.dtmf.subclass", "5"}})});

  for (int control : {kControlRinging, kControlAnswer, kControlBusy}) {
    // Timestamp and oseqno are offset by the control code, so each of the three frames has a
    // distinct header.
    spec = {0x0123, 0x2222, false, static_cast<uint32_t>(8200 + control), static_cast<uint8_t>(10 + control), 6,
            kFrameControl, control};
    cases.push_back({"CONTROL " + std::to_string(control), full_frame(spec),
                     with(header_fields(spec), {{"iax2.control.subclass", std::to_string(control)}})});
  }

  const char announcement[] = "IP 192.0.2.7 4570";
  spec = {0x0123, 0x2222, false, 8300, 20, 6, kFrameText, 0};
  // sizeof counts the terminating zero, so the payload ends with it; the decoded text must still
  // equal the string.
  cases.push_back({"TEXT", full_frame(spec, reinterpret_cast<const uint8_t*>(announcement), sizeof announcement),
                   with(header_fields(spec), {{"iax2.text.text", announcement}})});

  const uint8_t noise_level = 60;
  spec = {0x0123, 0x2222, false, 8400, 21, 6, kFrameComfortNoise, 10};
  // One byte of noise level as payload; only the generic subclass field is compared.
  cases.push_back({"COMFORT NOISE", full_frame(spec, &noise_level, 1),
                   with(header_fields(spec), {{"iax2.subclass", "10"}})});

  struct Voice {
    int format;
    size_t length;
    const char* compressed;
  };
  // Payload length per codec and the subclass tshark shows: format values of 128 and above travel
  // as 0x80 plus their bit number, so 512 gives 137 and 1024 gives 138, while GSM's 2 stays 2.
  const Voice voices[] = {{kFormatGsm, 33, "2"}, {kFormatSpeex, 38, "137"}, {kFormatIlbc, 50, "138"}};
  uint16_t call = 0x0300;
  for (const Voice& v : voices) {
    const std::vector<uint8_t> payload(v.length, 0x55);
    // The full frame's timestamp 65530 lies just below the 16-bit wrap and the mini frame's 65550
    // just above it, so the mini timestamp expected is 14.
    spec = {call, 0x2222, false, 65530, 22, 6, kFrameVoice, v.format};
    cases.push_back({"VOICE " + std::to_string(v.format), full_frame(spec, payload.data(), payload.size()),
                     with(header_fields(spec), {{"iax2.voice.subclass", v.compressed},
                                                {"iax2.voice.codec", std::to_string(v.format)}})});
    // Mini frames of the same call carry only the low half of the timestamp.
    cases.push_back({"MINI " + std::to_string(v.format), mini_frame(call, 65550, payload),
                     {{"iax2.packet_type", "0"},
                      {"iax2.src_call", std::to_string(call)},
                      {"iax2.timestamp", std::to_string(65550 & 0xFFFF)}}});
    // Each codec gets its own source call number, starting at 0x0300.
    ++call;
  }
  return cases;
}

// tshark prints some integers in hex ("0x0028"); compare those by value.
std::string normalised(const std::string& text) {
  // Absent fields come back empty and are kept as they are.
  if (text.empty()) return text;
  char* end = nullptr;
  // Base 0 accepts 0x-prefixed hex, so 0x0028 becomes 40; text that does not parse to its end,
  // such as a comma-joined list or a word, is returned unchanged.
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  return *end == '\0' ? std::to_string(value) : text;
}

class WireDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    // std::system returns 0 only when the shell finds tshark; the pcap name carries the process id
    // so concurrent runs use different files.
    ASSERT_EQ(std::system("command -v tshark >/dev/null"), 0) << "tshark is needed (scripts/install-deps)";
    pcap_ = std::filesystem::temp_directory_path() /
            ("halvox-wire-" + std::to_string(::getpid()) + ".pcap");
  }
  void TearDown() override { std::filesystem::remove(pcap_); }

  std::string tshark(const std::string& arguments) {
    // -n turns off name resolution; stderr is discarded so only decoded output is returned.
    return test::run_command("tshark -n -r " + pcap_.string() + " " + arguments + " 2>/dev/null");
  }

  std::filesystem::path pcap_;
};

TEST_F(WireDecode, EveryFrameDecodesAsBuilt) {
  const std::vector<WireCase> cases = build_cases();
  {
    // The writer's scope ends before tshark runs, so the writer is destroyed before the file is
    // read.
    test::PcapWriter writer(pcap_.string());
    ASSERT_TRUE(writer.ok());
    const test::UdpEndpoint client{0x7F000001, 40000}, server{0x7F000002, 4569};
    // Every datagram goes from one loopback client to port 4569, the port tshark decodes as IAX2,
    // in case order, so frame i+1 is case i.
    for (const WireCase& c : cases) writer.write_udp(client, server, c.datagram);
  }

  std::vector<std::string> names;
  for (const WireCase& c : cases) {
    for (const auto& [field, value] : c.expected) names.push_back(field);
  }
  // Sorted and deduplicated so each field gets exactly one column, however many cases ask for it.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  // One line per frame with tab-separated columns, the frame number first and every occurrence of
  // a field joined by commas.
  std::string arguments = "-T fields -E separator=/t -E occurrence=a -E aggregator=, -e frame.number";
  for (const std::string& name : names) arguments += " -e " + name;

  const std::vector<std::string> lines = test::split(tshark(arguments), '\n');
  // Lines beyond the number of cases are not checked.
  ASSERT_GE(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::vector<std::string> columns = test::split(lines[i], '\t');
    // Each line must hold the frame number plus one column per requested field, even where a field
    // is empty.
    ASSERT_EQ(columns.size(), names.size() + 1) << lines[i];
    EXPECT_EQ(columns[0], std::to_string(i + 1));
    for (size_t f = 0; f < names.size(); ++f) {
      // Columns of fields this case did not ask for are skipped, such as the element fields on the
      // retransmitted NEW.
      const auto expected = cases[i].expected.find(names[f]);
      if (expected != cases[i].expected.end()) {
        EXPECT_EQ(normalised(columns[f + 1]), expected->second) << names[f];
      }
    }
  }

  // Any frame matching the filter prints a line, so empty output means no frame was malformed,
  // flagged at that expert severity or given an invalid element length.
  EXPECT_EQ(tshark("-Y '_ws.malformed || _ws.expert.severity >= 0x00800000 || iax2.invalid_len'"), "");
  // !iax2 matches frames the dissector did not take as IAX2; there must be none.
  EXPECT_EQ(tshark("-Y '!iax2'"), "") << "every datagram must be taken as IAX2";
}

}  // namespace
}  // namespace halvox::iax2
