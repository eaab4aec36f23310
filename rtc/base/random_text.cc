#include "rtc/base/random_text.h"

#include <openssl/rand.h>

#include <vector>

#include "base/logging.h"

namespace rtc {

std::string CreateRandomText(size_t length) {
  std::vector<unsigned char> bytes(length);
  // 64 letters: each byte's low six bits pick one without bias.
  CHECK(length == 0 || RAND_bytes(bytes.data(), static_cast<int>(length)) == 1) << "no random bytes";
  std::string text(length, 'A');
  for (size_t i = 0; i < length; ++i) text[i] = kRandomTextAlphabet[bytes[i] & 63];
  return text;
}

}  // namespace rtc
