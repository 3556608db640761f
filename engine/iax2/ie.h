// IAX2 information elements: the buffer that builds them and the parsed set.
//
// On the wire an element is its number, a length byte and that many data
// bytes; integers are big-endian and strings carry no terminator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvox::iax2 {

enum IeNumber : int {
  kIeCalledNumber = 1,
  kIeCallingNumber = 2,
  kIeCallingAni = 3,
  kIeCallingName = 4,
  kIeCalledContext = 5,
  kIeUsername = 6,
  kIePassword = 7,
  kIeCapability = 8,
  kIeFormat = 9,
  kIeLanguage = 10,
  kIeVersion = 11,
  kIeAdsiCpe = 12,
  kIeDnid = 13,
  kIeAuthMethods = 14,
  kIeChallenge = 15,
  kIeMd5Result = 16,
  kIeRsaResult = 17,
  kIeApparentAddress = 18,
  kIeRefresh = 19,
  kIeDialplanStatus = 20,
  kIeCallNumber = 21,
  kIeCause = 22,
  kIeUnknownCommand = 23,
  kIeMessageCount = 24,
  kIeAutoAnswer = 25,
  kIeMusicOnHold = 26,
  kIeTransferId = 27,
  kIeReferringDnis = 28,
  kIeProvisioning = 29,
  kIeAesProvisioning = 30,
  kIeDateTime = 31,
  kIeDeviceType = 32,
  kIeServiceIdent = 33,
  kIeFirmwareVersion = 34,
  kIeFwBlockDesc = 35,
  kIeFwBlockData = 36,
  kIeProvisioningVersion = 37,
  kIeCallingPresentation = 38,
  kIeCallingTypeOfNumber = 39,
  kIeCallingTransitNetwork = 40,
  kIeSamplingRate = 41,
  kIeCauseCode = 42,
  kIeRrJitter = 46,
  kIeRrLoss = 47,
  kIeRrPackets = 48,
  kIeRrDelay = 49,
  kIeRrDropped = 50,
  kIeRrOutOfOrder = 51,
};

// AUTHMETHODS bit of the MD5 challenge.
constexpr uint32_t kAuthMd5 = 2;
// APPARENT ADDRESS is the 16-byte image of an IPv4 socket address.
constexpr size_t kApparentAddressSize = 16;

constexpr size_t kIeBufferSize = 1024;

struct IeBuffer {
  uint8_t buf[kIeBufferSize];
  int pos = 0;
};

// Each returns 0, or -1 when the element does not fit (it is then left out
// and the buffer stays as it was).
int ie_append_raw(IeBuffer& ies, int ie, const void* data, int length);
int ie_append_int(IeBuffer& ies, int ie, uint32_t value);
int ie_append_short(IeBuffer& ies, int ie, uint16_t value);
int ie_append_str(IeBuffer& ies, int ie, const char* text);
int ie_append_empty(IeBuffer& ies, int ie);

// The name used in diagnostics; "Unknown IE" for numbers without one.
const char* ie_name(int ie);

// Strings and raw data point into the parsed buffer; null when absent.
struct IeSet {
  char* called_number = nullptr;
  char* calling_number = nullptr;
  char* calling_ani = nullptr;
  char* calling_name = nullptr;
  char* called_context = nullptr;
  char* username = nullptr;
  char* password = nullptr;
  uint32_t capability = 0;
  uint32_t format = 0;
  char* language = nullptr;
  uint32_t version = 0;
  uint32_t adsicpe = 0;
  char* dnid = nullptr;
  uint32_t authmethods = 0;
  char* challenge = nullptr;
  char* md5_result = nullptr;
  char* rsa_result = nullptr;
  const uint8_t* apparent_address = nullptr;
  int apparent_address_length = 0;
  uint32_t refresh = 0;
  uint32_t dpstatus = 0;
  uint32_t callno = 0;
  char* cause = nullptr;
  uint32_t iax_unknown = 0;
  int msgcount = -1;
  bool autoanswer = false;
  bool musiconhold = false;
  uint32_t transferid = 0;
  char* rdnis = nullptr;
  uint32_t datetime = 0;
  char* devicetype = nullptr;
  char* serviceident = nullptr;
  int firmwarever = -1;
  uint32_t fwdesc = 0;
  const uint8_t* fwdata = nullptr;
  int fwdatalen = 0;
  uint32_t provver = 0;
  bool provverpres = false;
  int calling_pres = -1;
  int calling_ton = -1;
  int calling_tns = -1;
  uint32_t samprate = 1;  // 8 kHz
  uint32_t causecode = 0;
  uint32_t rr_jitter = 0;
  uint32_t rr_loss = 0;  // bits 24-31 loss percent, bits 0-23 lost frames
  uint32_t rr_pkts = 0;
  uint32_t rr_delay = 0;
  uint32_t rr_dropped = 0;
  uint32_t rr_ooo = 0;
};

// Parses `length` bytes of elements into `ies` (reset first). Strings are
// terminated in place, so `data` must be writable and have one spare byte
// after its end. Returns 0, or -1 for a malformed list.
int parse_ies(IeSet& ies, uint8_t* data, int length);

}  // namespace halvox::iax2
