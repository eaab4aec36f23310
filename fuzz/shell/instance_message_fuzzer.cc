// What a second instance sends arrives from any process of the user: the reader must stay inside
// the bytes and refuse what does not add up, and a message it takes must encode back to them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/browser/single_instance_lock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  engine::SingleInstanceMessage message;
  if (!engine::DecodeSingleInstanceMessage(data, size, &message)) return 0;
  std::vector<uint8_t> encoded = engine::EncodeSingleInstanceMessage(message);
  if (encoded != std::vector<uint8_t>(data, data + size)) __builtin_trap();
  return 0;
}
