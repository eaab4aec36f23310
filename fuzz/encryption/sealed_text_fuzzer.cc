// Sealed data as the text sealing module unseals it.
#include "fuzz/encryption/sealed_text_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedSealedText(data, size);
  return 0;
}
