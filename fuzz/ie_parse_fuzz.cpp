// Fuzzes the information element parser, which writes into what it parses.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/base/diag.h"
#include "engine/iax2/ie.h"

namespace {

using halvox::iax2::IeSet;

// A string the parser hands out must lie inside the list and be terminated
// no later than the spare byte.
void check_text(const char* text, const uint8_t* begin, size_t size) {
  if (!text) return;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  if (p < begin || p > begin + size) __builtin_trap();
  if (!std::memchr(p, 0, static_cast<size_t>(begin + size + 1 - p))) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  halvox::diag::set_writer([](halvox::diag::Stream, std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;
  // Exactly the list plus the one spare byte the parser may write.
  std::unique_ptr<uint8_t[]> list(new uint8_t[size + 1]);
  if (size) std::memcpy(list.get(), data, size);
  IeSet ies;
  if (halvox::iax2::parse_ies(ies, list.get(), static_cast<int>(size)) != 0) return 0;
  for (const char* text : {ies.called_number, ies.calling_number, ies.calling_ani, ies.calling_name,
                           ies.called_context, ies.username, ies.password, ies.language, ies.dnid,
                           ies.challenge, ies.md5_result, ies.rsa_result, ies.cause, ies.rdnis,
                           ies.devicetype, ies.serviceident}) {
    check_text(text, list.get(), size);
  }
  if (ies.apparent_address &&
      ies.apparent_address + ies.apparent_address_length > list.get() + size) {
    __builtin_trap();
  }
  if (ies.fwdata && ies.fwdata + ies.fwdatalen > list.get() + size) __builtin_trap();
  return 0;
}
