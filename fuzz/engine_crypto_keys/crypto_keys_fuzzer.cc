// The page's key import over any bytes: see crypto_keys_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/engine_crypto_keys/crypto_keys_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedCryptoKeys(data, size);
  return 0;
}
