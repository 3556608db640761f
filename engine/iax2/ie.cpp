// Building and parsing IAX2 information element lists.
#include "engine/iax2/ie.h"

#include <array>
#include <cstring>

#include "engine/base/diag.h"

namespace halvox::iax2 {
namespace {

// Numeric kinds carry their width on the wire; string, flag and raw carry no parsed value; unknown
// elements are skipped with a note.
enum class Kind { unknown, string, u32, u16, u8, flag, raw };

// How the parser takes one element and where it puts it.
struct IeDesc {
  // A null name still parses the element; only ie_name then reports "Unknown IE".
  const char* name = nullptr;  // null: "Unknown IE"
  Kind kind = Kind::unknown;
  // Each entry uses at most one of these member pointers, as chosen by the helpers below. The
  // parser writes through the one its kind calls for.
  char* IeSet::*text = nullptr;
  uint32_t IeSet::*number = nullptr;
  int IeSet::*signed_number = nullptr;  // fields whose absence is -1
  bool IeSet::*flag = nullptr;
  // A printf format. Single-byte kinds take one argument, the actual length; wider kinds take the
  // expected width and then the actual length.
  const char* length_message = nullptr;
};

constexpr IeDesc text_ie(const char* name, char* IeSet::*field) {
  return {name, Kind::string, field, nullptr, nullptr, nullptr, nullptr};
}
constexpr IeDesc number_ie(const char* name, Kind kind, uint32_t IeSet::*field, const char* message) {
  return {name, kind, nullptr, field, nullptr, nullptr, message};
}
constexpr IeDesc signed_ie(const char* name, Kind kind, int IeSet::*field, const char* message) {
  return {name, kind, nullptr, nullptr, field, nullptr, message};
}
constexpr IeDesc flag_ie(const char* name, bool IeSet::*field) {
  return {name, Kind::flag, nullptr, nullptr, nullptr, field, nullptr};
}
// Raw entries keep a pointer and length into the datagram rather than a copied value.
constexpr IeDesc raw_ie(const char* name) { return {name, Kind::raw}; }
// The entry is named for diagnostics, but the parser treats it like an unknown element and skips
// it.
constexpr IeDesc ignored_ie(const char* name) { return {name, Kind::unknown}; }

// kIeRrOutOfOrder is the highest number in the table. Any element number above it is treated as
// unknown.
constexpr int kHighestIe = kIeRrOutOfOrder;

// The table is indexed by element number and built at compile time. Slots left unset stay
// default-constructed, with kind unknown and no name, so the parser notes and skips such elements.
constexpr std::array<IeDesc, kHighestIe + 1> make_table() {
  std::array<IeDesc, kHighestIe + 1> t{};
  t[kIeCalledNumber] = text_ie("CALLED NUMBER", &IeSet::called_number);
  t[kIeCallingNumber] = text_ie("CALLING NUMBER", &IeSet::calling_number);
  t[kIeCallingAni] = text_ie("ANI", &IeSet::calling_ani);
  t[kIeCallingName] = text_ie("CALLING NAME", &IeSet::calling_name);
  t[kIeCalledContext] = text_ie("CALLED CONTEXT", &IeSet::called_context);
  t[kIeUsername] = text_ie("USERNAME", &IeSet::username);
  t[kIePassword] = text_ie("PASSWORD", &IeSet::password);
  t[kIeCapability] = number_ie("CAPABILITY", Kind::u32, &IeSet::capability,
                               "Expecting capability to be %d bytes long but was %d\n");
  t[kIeFormat] = number_ie("FORMAT", Kind::u32, &IeSet::format,
                           "Expecting format to be %d bytes long but was %d\n");
  t[kIeLanguage] = text_ie("LANGUAGE", &IeSet::language);
  t[kIeVersion] = number_ie("VERSION", Kind::u16, &IeSet::version,
                            "Expecting version to be %d bytes long but was %d\n");
  t[kIeAdsiCpe] = number_ie("ADSICPE", Kind::u16, &IeSet::adsicpe,
                            "Expecting adsicpe to be %d bytes long but was %d\n");
  t[kIeDnid] = text_ie("DNID", &IeSet::dnid);
  t[kIeAuthMethods] = number_ie("AUTHMETHODS", Kind::u16, &IeSet::authmethods,
                                "Expecting authmethods to be %d bytes long but was %d\n");
  t[kIeChallenge] = text_ie("CHALLENGE", &IeSet::challenge);
  t[kIeMd5Result] = text_ie("MD5 RESULT", &IeSet::md5_result);
  t[kIeRsaResult] = text_ie("RSA RESULT", &IeSet::rsa_result);
  // Apparent address and firmware block data are the only two raw entries. The parser's else
  // branch for raw kinds therefore handles firmware data.
  t[kIeApparentAddress] = raw_ie("APPARENT ADDRESS");
  t[kIeRefresh] = number_ie("REFRESH", Kind::u16, &IeSet::refresh,
                            "Expecting refresh to be %d bytes long but was %d\n");
  t[kIeDialplanStatus] = number_ie("DIALPLAN STATUS", Kind::u16, &IeSet::dpstatus,
                                   "Expecting dpstatus to be %d bytes long but was %d\n");
  t[kIeCallNumber] = number_ie("CALL NUMBER", Kind::u16, &IeSet::callno,
                               "Expecting callno to be %d bytes long but was %d\n");
  t[kIeCause] = text_ie("CAUSE", &IeSet::cause);
  t[kIeUnknownCommand] = number_ie("UNKNOWN IAX CMD", Kind::u8, &IeSet::iax_unknown,
                                   "Expected single byte Unknown command, but was %d long\n");
  t[kIeMessageCount] = signed_ie("MESSAGE COUNT", Kind::u16, &IeSet::msgcount,
                                 "Expecting msgcount to be %d bytes long but was %d\n");
  t[kIeAutoAnswer] = flag_ie("AUTO ANSWER REQ", &IeSet::autoanswer);
  t[kIeMusicOnHold] = flag_ie(nullptr, &IeSet::musiconhold);
  t[kIeTransferId] = number_ie("TRANSFER ID", Kind::u32, &IeSet::transferid,
                               "Expecting transferid to be %d bytes long but was %d\n");
  t[kIeReferringDnis] = text_ie("REFERRING DNIS", &IeSet::rdnis);
  t[kIeProvisioning] = ignored_ie("PROVISIONING");
  t[kIeAesProvisioning] = ignored_ie("AES PROVISIONG");
  t[kIeDateTime] = number_ie("DATE TIME", Kind::u32, &IeSet::datetime,
                             "Expecting date/time to be %d bytes long but was %d\n");
  t[kIeDeviceType] = text_ie("DEVICE TYPE", &IeSet::devicetype);
  t[kIeServiceIdent] = text_ie("SERVICE IDENT", &IeSet::serviceident);
  t[kIeFirmwareVersion] = signed_ie("FIRMWARE VER", Kind::u16, &IeSet::firmwarever,
                                    "Expecting firmwarever to be %d bytes long but was %d\n");
  t[kIeFwBlockDesc] = number_ie("FW BLOCK DESC", Kind::u32, &IeSet::fwdesc,
                                "Expected block desc to be %d bytes long but was %d\n");
  t[kIeFwBlockData] = raw_ie("FW BLOCK DATA");
  t[kIeProvisioningVersion] = number_ie("PROVISIONG VER", Kind::u32, &IeSet::provver,
                                        "Expected provisioning version to be %d bytes long but was %d\n");
  t[kIeCallingPresentation] = signed_ie("CALLING PRESNTN", Kind::u8, &IeSet::calling_pres,
                                        "Expected single byte callingpres, but was %d long\n");
  t[kIeCallingTypeOfNumber] = signed_ie("CALLING TYPEOFNUM", Kind::u8, &IeSet::calling_ton,
                                        "Expected single byte callington, but was %d long\n");
  t[kIeCallingTransitNetwork] = signed_ie("CALLING TRANSITNET", Kind::u16, &IeSet::calling_tns,
                                          "Expecting callingtns to be %d bytes long but was %d\n");
  t[kIeSamplingRate] = number_ie("SAMPLINGRATE", Kind::u16, &IeSet::samprate,
                                 "Expecting samplingrate to be %d bytes long but was %d\n");
  t[kIeCauseCode] = number_ie(nullptr, Kind::u8, &IeSet::causecode,
                              "Expecting causecode to be single byte but was %d\n");
  t[kIeRrJitter] = number_ie(nullptr, Kind::u32, &IeSet::rr_jitter,
                             "Expected jitter rr to be %d bytes long but was %d\n");
  t[kIeRrLoss] = number_ie(nullptr, Kind::u32, &IeSet::rr_loss,
                           "Expected loss rr to be %d bytes long but was %d\n");
  t[kIeRrPackets] = number_ie(nullptr, Kind::u32, &IeSet::rr_pkts,
                              "Expected packets rr to be %d bytes long but was %d\n");
  t[kIeRrDelay] = number_ie(nullptr, Kind::u16, &IeSet::rr_delay,
                            "Expected delay rr to be %d bytes long but was %d\n");
  t[kIeRrDropped] = number_ie(nullptr, Kind::u32, &IeSet::rr_dropped,
                              "Expected dropped rr to be %d bytes long but was %d\n");
  t[kIeRrOutOfOrder] = number_ie(nullptr, Kind::u32, &IeSet::rr_ooo,
                                 "Expected ooo rr to be %d bytes long but was %d\n");
  return t;
}

constexpr std::array<IeDesc, kHighestIe + 1> kIeTable = make_table();

// Element numbers come from a byte, 0..255; those beyond the table return null instead of reading
// past it.
const IeDesc* describe(int ie) {
  if (ie < 0 || ie > kHighestIe) return nullptr;
  return &kIeTable[ie];
}

// Gives the exact length a numeric element must have; non-numeric kinds give 0.
int width_of(Kind kind) {
  switch (kind) {
    case Kind::u32: return 4;
    case Kind::u16: return 2;
    case Kind::u8: return 1;
    default: return 0;
  }
}

// Accumulates big-endian bytes: 01 02 with width 2 gives 0x0102.
uint32_t read_be(const uint8_t* data, int width) {
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) value = value << 8 | data[i];
  return value;
}

// A wrong length warns and leaves the field as it was, so a 3-byte FORMAT is ignored. The warning
// splits on width because the single-byte messages take only one argument.
void store_number(IeSet& ies, const IeDesc& desc, const uint8_t* data, int length) {
  const int width = width_of(desc.kind);
  if (length != width) {
    if (width == 1) {
      diag::warning(desc.length_message, length);
    } else {
      diag::warning(desc.length_message, width, length);
    }
    return;
  }
  const uint32_t value = read_be(data, width);
  if (desc.number) ies.*desc.number = value;
  // The signed cast lets a field read back as -1 when absent while still holding any 16-bit value
  // when present.
  if (desc.signed_number) ies.*desc.signed_number = static_cast<int>(value);
}

}  // namespace

// Falls back to "Unknown IE" both for numbers outside the table and for entries without a name.
const char* ie_name(int ie) {
  const IeDesc* desc = describe(ie);
  return desc && desc->name ? desc->name : "Unknown IE";
}

// Each element is one type byte, one length byte and the value, so it uses 2 + length bytes. The
// length test comes first, so a negative length never reaches the space arithmetic.
int ie_append_raw(IeBuffer& ies, int ie, const void* data, int length) {
  const int space = static_cast<int>(kIeBufferSize) - ies.pos;
  if (length < 0 || length > 255) {
    // The length byte cannot say it; writing it anyway would corrupt the list.
    diag::warning("Information element '%s' (%d) cannot carry %d bytes\n", ie_name(ie), ie, length);
    return -1;
  }
  // For example, with 10 bytes left, a 9-byte value needs 11 bytes and is refused, leaving the
  // buffer unchanged.
  if (2 + length > space) {
    diag::warning("Out of space for ie '%s' (%d), need %d have %d\n", ie_name(ie), ie, length, space);
    return -1;
  }
  ies.buf[ies.pos] = static_cast<uint8_t>(ie);
  ies.buf[ies.pos + 1] = static_cast<uint8_t>(length);
  // A zero-length element writes only its two header bytes, so a null `data` is never copied.
  if (length > 0) std::memcpy(ies.buf + ies.pos + 2, data, static_cast<size_t>(length));
  ies.pos += 2 + length;
  return 0;
}

int ie_append_int(IeBuffer& ies, int ie, uint32_t value) {
  // Big-endian: 0x01020304 is stored as 01 02 03 04 in a 4-byte element.
  const uint8_t data[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                           static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return ie_append_raw(ies, ie, data, sizeof data);
}

int ie_append_short(IeBuffer& ies, int ie, uint16_t value) {
  const uint8_t data[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return ie_append_raw(ies, ie, data, sizeof data);
}

// A null text becomes an empty element. No terminating NUL is written; the parser supplies
// termination on the receiving side.
int ie_append_str(IeBuffer& ies, int ie, const char* text) {
  const size_t length = text ? std::strlen(text) : 0;
  // Lengths beyond int range become -1, which ie_append_raw then refuses; anything over 255 is
  // refused there too.
  const int clamped = length > 0x7FFFFFFF ? -1 : static_cast<int>(length);
  return ie_append_raw(ies, ie, text, clamped);
}

int ie_append_empty(IeBuffer& ies, int ie) { return ie_append_raw(ies, ie, nullptr, 0); }

// Strings are returned as pointers into `data`, and the buffer is modified to terminate them. The
// buffer must therefore stay alive as long as `ies` is used, and must have one writable byte past
// `length`.
int parse_ies(IeSet& ies, uint8_t* data, int length) {
  // Clearing first means each call starts from defaults. On an error return, the elements parsed
  // before the failure remain filled in.
  ies = IeSet{};
  if (length < 0) {
    diag::warning("Invalid information element contents, strange boundary\n");
    return -1;
  }
  int position = 0;
  int remaining = length;
  // A single trailing byte cannot form a header; it leaves the loop with remaining 1 and is
  // reported below.
  while (remaining >= 2) {
    const int ie = data[position];
    const int len = data[position + 1];
    // The value must fit in what follows the two header bytes. For example, with 5 bytes left, a
    // declared length of 4 needs 6 and fails.
    if (len > remaining - 2) {
      diag::warning("Information element length exceeds message size\n");
      return -1;
    }
    uint8_t* value = data + position + 2;
    const IeDesc* desc = describe(ie);
    const Kind kind = desc ? desc->kind : Kind::unknown;
    switch (kind) {
      case Kind::string:
        ies.*desc->text = reinterpret_cast<char*>(value);
        break;
      case Kind::u32:
      case Kind::u16:
      case Kind::u8:
        store_number(ies, *desc, value, len);
        // The presence flag is set only when the 4-byte value was actually stored.
        if (ie == kIeProvisioningVersion && len == 4) ies.provverpres = true;
        break;
      case Kind::flag:
        ies.*desc->flag = true;
        break;
      case Kind::raw:
        if (ie == kIeApparentAddress) {
          ies.apparent_address = value;
          ies.apparent_address_length = len;
        } else {
          ies.fwdata = value;
          ies.fwdatalen = len;
        }
        break;
      case Kind::unknown:
        diag::note("Ignoring unknown information element '%s' (%d) of length %d\n", ie_name(ie), ie, len);
        break;
    }
    // Zeroing this element's number terminates the string of the one before.
    data[position] = 0;
    position += 2 + len;
    remaining -= 2 + len;
  }
  // Terminates the last element's string. When the list ends exactly at `length`, this writes the
  // spare byte past the list.
  data[position] = 0;
  // A leftover single byte means the list ended partway through an element header.
  if (remaining != 0) {
    diag::warning("Invalid information element contents, strange boundary\n");
    return -1;
  }
  return 0;
}

}  // namespace halvox::iax2
