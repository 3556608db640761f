// Building, naming and parsing information element lists.
#include "engine/iax2/ie.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/diag_capture.h"

namespace halvox::iax2 {
namespace {

// Copies only the bytes written so far, buf[0] up to pos, so comparisons never see the unset rest
// of the 1024-byte array.
std::vector<uint8_t> bytes_of(const IeBuffer& ies) { return {ies.buf, ies.buf + ies.pos}; }

// The parse writes into what it reads; give it a copy with a spare byte and a
// guard area behind that must stay untouched.
class ParseFixture : public ::testing::Test {
 protected:
  // Fills the eight bytes behind the spare byte; any other value there after a parse means the
  // parser wrote beyond data[length].
  static constexpr uint8_t kGuard = 0xA5;

  // Lays out the list, one spare byte 0xEE, then eight guard bytes, and passes only the list's own
  // length, so a string that ends the list can be terminated in the spare byte and nowhere
  // further.
  int parse(const std::vector<uint8_t>& list) {
    storage_.assign(list.begin(), list.end());
    storage_.push_back(0xEE);  // the spare byte
    storage_.insert(storage_.end(), 8, kGuard);
    return parse_ies(ies_, storage_.data(), static_cast<int>(list.size()));
  }

  // Checks only the last eight bytes, which are the guard area whatever the list length was.
  bool guard_intact() const {
    for (size_t i = storage_.size() - 8; i < storage_.size(); ++i) {
      if (storage_[i] != kGuard) return false;
    }
    return true;
  }

  // Kept across parse calls within one test, so a later parse must itself clear what an earlier
  // one set.
  IeSet ies_;
  std::vector<uint8_t> storage_;
  // Collects diagnostics: warnings are checked through err(), notes about ignored elements through
  // out().
  test::DiagCapture capture_;
};

// Traced: raw gives 18,3,9,8,7; the int gives 9,4 then 0x01020304 high byte first as 1,2,3,4; the
// short gives 11,2,0,2; the string gives 6,2,'a','b' with no terminator; the empty element is just
// 26,0.
TEST(IeBufferAppend, EveryFormIsByteExact) {
  IeBuffer ies;
  const uint8_t raw[] = {9, 8, 7};
  EXPECT_EQ(ie_append_raw(ies, kIeApparentAddress, raw, 3), 0);
  EXPECT_EQ(ie_append_int(ies, kIeFormat, 0x01020304), 0);
  EXPECT_EQ(ie_append_short(ies, kIeVersion, 2), 0);
  EXPECT_EQ(ie_append_str(ies, kIeUsername, "ab"), 0);
  EXPECT_EQ(ie_append_empty(ies, kIeMusicOnHold), 0);
  const std::vector<uint8_t> expected = {18, 3, 9, 8, 7,  9, 4, 1, 2, 3, 4, 11, 2, 0, 2,
                                         6,  2, 'a', 'b', 26, 0};
  EXPECT_EQ(bytes_of(ies), expected);
}

// With pos at 1000, 24 bytes remain. 23 data bytes plus number and length need 25 and are refused
// without moving pos. 22 plus 2 fill the buffer exactly, ending at buf[1023], after which even an
// empty element's 2 bytes do not fit.
TEST(IeBufferAppend, RefusesWhatDoesNotFit) {
  test::DiagCapture capture;
  IeBuffer ies;
  ies.pos = 1000;
  std::vector<uint8_t> data(23, 0x42);
  EXPECT_EQ(ie_append_raw(ies, kIeCalledNumber, data.data(), 23), -1);
  EXPECT_EQ(capture.err(), "WARNING: Out of space for ie 'CALLED NUMBER' (1), need 23 have 24\n");
  EXPECT_EQ(ies.pos, 1000);
  EXPECT_EQ(ie_append_raw(ies, kIeCalledNumber, data.data(), 22), 0);
  EXPECT_EQ(ies.pos, 1024);
  EXPECT_EQ(ies.buf[1023], 0x42);
  EXPECT_EQ(ie_append_empty(ies, kIeMusicOnHold), -1);
}

// The length byte caps data at 255: 256 characters are refused and leave pos at 0, while 255 are
// accepted and buf[1] records 255.
TEST(IeBufferAppend, RefusesDataLongerThanTheLengthByte) {
  test::DiagCapture capture;
  IeBuffer ies;
  const std::string long_text(256, 'x');
  EXPECT_EQ(ie_append_str(ies, kIeCause, long_text.c_str()), -1);
  EXPECT_EQ(ies.pos, 0);
  EXPECT_NE(capture.err(), "");
  EXPECT_EQ(ie_append_str(ies, kIeCause, long_text.substr(0, 255).c_str()), 0);
  EXPECT_EQ(ies.buf[1], 255);
}

// Numbers inside the enum can still lack a name (26, 42, 46), just like 0, 52, 255 and -1; the
// expected strings are compared exactly as ie_name returns them.
TEST(IeNames, KnownAndUnknown) {
  struct Case {
    int ie;
    const char* name;
  };
  const Case cases[] = {
      {kIeCalledNumber, "CALLED NUMBER"},  {kIeCallingAni, "ANI"},
      {kIeMd5Result, "MD5 RESULT"},        {kIeApparentAddress, "APPARENT ADDRESS"},
      {kIeUnknownCommand, "UNKNOWN IAX CMD"}, {kIeAesProvisioning, "AES PROVISIONG"},
      {kIeProvisioningVersion, "PROVISIONG VER"}, {kIeCallingTransitNetwork, "CALLING TRANSITNET"},
      {kIeSamplingRate, "SAMPLINGRATE"},   {kIeMusicOnHold, "Unknown IE"},
      {kIeCauseCode, "Unknown IE"},        {kIeRrJitter, "Unknown IE"},
      {0, "Unknown IE"},                   {52, "Unknown IE"},
      {255, "Unknown IE"},                 {-1, "Unknown IE"},
  };
  for (const Case& c : cases) EXPECT_STREQ(ie_name(c.ie), c.name) << c.ie;
}

// With nothing parsed, the -1 fields mean absent and samprate keeps its default of 1. Even an
// empty list has its spare byte, storage_[0], set to 0.
TEST_F(ParseFixture, EmptyListGivesDefaults) {
  EXPECT_EQ(parse({}), 0);
  EXPECT_EQ(ies_.msgcount, -1);
  EXPECT_EQ(ies_.firmwarever, -1);
  EXPECT_EQ(ies_.calling_ton, -1);
  EXPECT_EQ(ies_.calling_tns, -1);
  EXPECT_EQ(ies_.calling_pres, -1);
  EXPECT_EQ(ies_.samprate, 1u);
  EXPECT_EQ(ies_.capability, 0u);
  EXPECT_EQ(ies_.username, nullptr);
  EXPECT_FALSE(ies_.provverpres);
  EXPECT_EQ(storage_[0], 0);  // the spare byte terminates
  EXPECT_TRUE(guard_intact());
  EXPECT_EQ(capture_.err(), "");
}

// Traced: {6} has no length byte; {6,1,'a',7} leaves one stray byte after a good element;
// {6,3,'a','b'} claims three data bytes but has two; {6,0,1,255} follows an empty element with one
// claiming 255 bytes when none remain.
TEST_F(ParseFixture, MalformedListsAreRefused) {
  struct Case {
    std::vector<uint8_t> list;
    const char* message;
  };
  const Case cases[] = {
      {{6}, "WARNING: Invalid information element contents, strange boundary\n"},
      {{6, 1, 'a', 7}, "WARNING: Invalid information element contents, strange boundary\n"},
      {{6, 3, 'a', 'b'}, "WARNING: Information element length exceeds message size\n"},
      {{6, 0, 1, 255}, "WARNING: Information element length exceeds message size\n"},
  };
  // The capture is cleared per case so each message stands alone, and the guard must hold even
  // when the list is refused.
  for (const Case& c : cases) {
    capture_.clear();
    EXPECT_EQ(parse(c.list), -1);
    EXPECT_EQ(capture_.err(), c.message);
    EXPECT_TRUE(guard_intact());
  }
}

// The terminator of each string falls on the first byte of the element after it, so that element
// must still come out right; only the last string, "gone", uses the spare byte.
TEST_F(ParseFixture, StringsEndWhereTheNextElementStarts) {
  IeBuffer list;
  ie_append_str(list, kIeUsername, "alice");
  ie_append_str(list, kIeCalledNumber, "48123");
  ie_append_int(list, kIeCapability, 526);
  ie_append_str(list, kIeCause, "gone");
  ASSERT_EQ(parse(bytes_of(list)), 0);
  EXPECT_STREQ(ies_.username, "alice");
  EXPECT_STREQ(ies_.called_number, "48123");
  EXPECT_EQ(ies_.capability, 526u);
  EXPECT_STREQ(ies_.cause, "gone");  // terminated in the spare byte
  EXPECT_TRUE(guard_intact());
}

// Only the first 8 of the 16 address bytes are set, the rest stay 0. CALLING TON is never sent, so
// calling_ton keeps -1, and no element here may produce an "Ignoring" note.
TEST_F(ParseFixture, TakesEveryKindOfElement) {
  IeBuffer list;
  uint8_t address[kApparentAddressSize] = {0, 2, 0x11, 0xD9, 10, 0, 0, 7};
  ie_append_raw(list, kIeApparentAddress, address, sizeof address);
  ie_append_short(list, kIeVersion, 2);
  ie_append_short(list, kIeAuthMethods, 3);
  ie_append_short(list, kIeMessageCount, 4);
  ie_append_short(list, kIeFirmwareVersion, 5);
  ie_append_short(list, kIeCallingTransitNetwork, 6);
  ie_append_short(list, kIeSamplingRate, 2);
  ie_append_int(list, kIeTransferId, 0xDEADBEEF);
  ie_append_int(list, kIeProvisioningVersion, 42);
  const uint8_t one = 0x21;
  ie_append_raw(list, kIeCallingPresentation, &one, 1);
  ie_append_raw(list, kIeCauseCode, &one, 1);
  ie_append_empty(list, kIeAutoAnswer);
  ie_append_empty(list, kIeMusicOnHold);
  const uint8_t firmware[3] = {1, 2, 3};
  ie_append_raw(list, kIeFwBlockData, firmware, 3);
  // Kept as one value: 5 in bits 24-31 is the loss percent and 7 in bits 0-23 the lost frame
  // count.
  ie_append_int(list, kIeRrLoss, 0x05000007);
  // Sent with two bytes yet read as 40, whereas the out-of-order figure below uses four.
  ie_append_short(list, kIeRrDelay, 40);
  ie_append_int(list, kIeRrOutOfOrder, 3);
  ASSERT_EQ(parse(bytes_of(list)), 0);
  ASSERT_NE(ies_.apparent_address, nullptr);
  EXPECT_EQ(ies_.apparent_address_length, 16);
  EXPECT_EQ(ies_.apparent_address[3], 0xD9);
  EXPECT_EQ(ies_.version, 2u);
  EXPECT_EQ(ies_.authmethods, 3u);
  EXPECT_EQ(ies_.msgcount, 4);
  EXPECT_EQ(ies_.firmwarever, 5);
  EXPECT_EQ(ies_.calling_tns, 6);
  EXPECT_EQ(ies_.samprate, 2u);
  EXPECT_EQ(ies_.transferid, 0xDEADBEEFu);
  EXPECT_EQ(ies_.provver, 42u);
  EXPECT_TRUE(ies_.provverpres);
  EXPECT_EQ(ies_.calling_pres, 0x21);
  EXPECT_EQ(ies_.calling_ton, -1);
  EXPECT_EQ(ies_.causecode, 0x21u);
  EXPECT_TRUE(ies_.autoanswer);
  EXPECT_TRUE(ies_.musiconhold);
  ASSERT_EQ(ies_.fwdatalen, 3);
  EXPECT_EQ(ies_.fwdata[2], 3);
  EXPECT_EQ(ies_.rr_loss, 0x05000007u);
  EXPECT_EQ(ies_.rr_delay, 40u);
  EXPECT_EQ(ies_.rr_ooo, 3u);
  EXPECT_EQ(capture_.err(), "");
  EXPECT_EQ(capture_.out(), "");
}

// Each bad element is followed by a good REFRESH of 60: the parse still returns 0, warns once,
// leaves the bad element's field at its default and goes on to read the refresh.
TEST_F(ParseFixture, WrongLengthsAreReportedAndIgnored) {
  struct Case {
    int ie;
    int length;
    const char* message;
  };
  const Case cases[] = {
      {kIeCapability, 3, "Expecting capability to be 4 bytes long but was 3\n"},
      {kIeFormat, 2, "Expecting format to be 4 bytes long but was 2\n"},
      {kIeVersion, 4, "Expecting version to be 2 bytes long but was 4\n"},
      {kIeAdsiCpe, 1, "Expecting adsicpe to be 2 bytes long but was 1\n"},
      {kIeAuthMethods, 0, "Expecting authmethods to be 2 bytes long but was 0\n"},
      {kIeRefresh, 4, "Expecting refresh to be 2 bytes long but was 4\n"},
      {kIeDialplanStatus, 1, "Expecting dpstatus to be 2 bytes long but was 1\n"},
      {kIeCallNumber, 3, "Expecting callno to be 2 bytes long but was 3\n"},
      {kIeUnknownCommand, 2, "Expected single byte Unknown command, but was 2 long\n"},
      {kIeMessageCount, 1, "Expecting msgcount to be 2 bytes long but was 1\n"},
      {kIeTransferId, 2, "Expecting transferid to be 4 bytes long but was 2\n"},
      {kIeDateTime, 5, "Expecting date/time to be 4 bytes long but was 5\n"},
      {kIeFirmwareVersion, 4, "Expecting firmwarever to be 2 bytes long but was 4\n"},
      {kIeFwBlockDesc, 2, "Expected block desc to be 4 bytes long but was 2\n"},
      {kIeProvisioningVersion, 2, "Expected provisioning version to be 4 bytes long but was 2\n"},
      {kIeCallingPresentation, 2, "Expected single byte callingpres, but was 2 long\n"},
      {kIeCallingTypeOfNumber, 0, "Expected single byte callington, but was 0 long\n"},
      {kIeCallingTransitNetwork, 1, "Expecting callingtns to be 2 bytes long but was 1\n"},
      {kIeSamplingRate, 4, "Expecting samplingrate to be 2 bytes long but was 4\n"},
      {kIeCauseCode, 2, "Expecting causecode to be single byte but was 2\n"},
      {kIeRrJitter, 2, "Expected jitter rr to be 4 bytes long but was 2\n"},
      {kIeRrLoss, 3, "Expected loss rr to be 4 bytes long but was 3\n"},
      {kIeRrPackets, 8, "Expected packets rr to be 4 bytes long but was 8\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ie_name(c.ie));
    IeBuffer list;
    const std::vector<uint8_t> data(static_cast<size_t>(c.length), 0x7F);
    ie_append_raw(list, c.ie, data.data(), c.length);
    // Also covers the REFRESH case of length 4, whose field is then set by this second element.
    ie_append_short(list, kIeRefresh, 60);  // the list goes on after the bad element
    capture_.clear();
    ASSERT_EQ(parse(bytes_of(list)), 0);
    EXPECT_EQ(capture_.err(), std::string("WARNING: ") + c.message);
    const IeSet defaults;
    EXPECT_EQ(ies_.capability, defaults.capability);
    EXPECT_EQ(ies_.msgcount, defaults.msgcount);
    EXPECT_EQ(ies_.calling_pres, defaults.calling_pres);
    EXPECT_EQ(ies_.samprate, defaults.samprate);
    EXPECT_FALSE(ies_.provverpres);
    EXPECT_EQ(ies_.refresh, 60u);
  }
  // Three bytes are refused for RR delay, dropped and out-of-order alike; the zero sum shows none
  // of the three fields took a value.
  for (int ie : {kIeRrDelay, kIeRrDropped, kIeRrOutOfOrder}) {
    IeBuffer list;
    const uint8_t data[3] = {1, 1, 1};
    ie_append_raw(list, ie, data, 3);
    capture_.clear();
    ASSERT_EQ(parse(bytes_of(list)), 0);
    EXPECT_NE(capture_.err(), "") << ie;
    EXPECT_EQ(ies_.rr_delay + ies_.rr_dropped + ies_.rr_ooo, 0u);
  }
}

// PROVISIONING has a name but is still ignored; 44 sits in the unnamed gap between 42 and 46; 200
// has no data at all. Notes go to out(), not err(), and parsing carries on to CALLED CONTEXT.
TEST_F(ParseFixture, UnknownElementsAreNotedAndSkipped) {
  IeBuffer list;
  const uint8_t data[2] = {1, 2};
  ie_append_raw(list, kIeProvisioning, data, 2);
  ie_append_raw(list, 44, data, 1);
  ie_append_raw(list, 200, data, 0);
  ie_append_str(list, kIeCalledContext, "default");
  ASSERT_EQ(parse(bytes_of(list)), 0);
  EXPECT_EQ(capture_.out(),
            "Ignoring unknown information element 'PROVISIONING' (29) of length 2\n"
            "Ignoring unknown information element 'Unknown IE' (44) of length 1\n"
            "Ignoring unknown information element 'Unknown IE' (200) of length 0\n");
  EXPECT_EQ(capture_.err(), "");
  EXPECT_STREQ(ies_.called_context, "default");
}

// The second parse sees no elements, so username and msgcount can only be back at null and -1 if
// every parse starts from a reset set.
TEST_F(ParseFixture, ANewParseForgetsThePreviousOne) {
  IeBuffer first;
  ie_append_str(first, kIeUsername, "bob");
  ie_append_short(first, kIeMessageCount, 3);
  ASSERT_EQ(parse(bytes_of(first)), 0);
  ASSERT_EQ(parse({}), 0);
  EXPECT_EQ(ies_.username, nullptr);
  EXPECT_EQ(ies_.msgcount, -1);
}

}  // namespace
}  // namespace halvox::iax2
