// Sealed data as unsealing reads it, under a fixed key: opened or refused; what opens seals again
// into data that opens to the same text. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_ENCRYPTION_SEALED_TEXT_INPUT_H_
#define BRONTILE_FUZZ_ENCRYPTION_SEALED_TEXT_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/browser/encryption/text_encryptor.h"
#include "fuzz/fuzz_assert.h"

namespace fuzz {

// The key of the seeds: 32 bytes of 0x01.
inline const std::string& SealedTextFuzzKey() {
  static const std::string key(engine::kSealingKeySize, '\x01');
  return key;
}

inline void FeedSealedText(const uint8_t* data, size_t size) {
  const std::string_view sealed(reinterpret_cast<const char*>(data), size);
  std::string plain;
  if (!engine::UnsealWithKey(SealedTextFuzzKey(), sealed, &plain)) return;
  std::string again, reopened;
  FUZZ_ASSERT(engine::SealWithKey(sealed.substr(0, 3), SealedTextFuzzKey(), plain, &again));
  FUZZ_ASSERT(engine::UnsealWithKey(SealedTextFuzzKey(), again, &reopened) && reopened == plain);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_ENCRYPTION_SEALED_TEXT_INPUT_H_
