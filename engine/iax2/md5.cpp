// The MD5 answer to an IAX2 challenge, computed by OpenSSL.
#include "engine/iax2/md5.h"

#include <openssl/evp.h>

#include <cstdio>

namespace halvox::iax2 {

std::string md5_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%2.2x", digest[i]);
    hex += pair;
  }
  return hex;
}

}  // namespace halvox::iax2
