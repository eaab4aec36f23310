// Font files from outside: the first four bytes are the face index, the rest the file.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "graphics/text/fonts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  int32_t face;
  std::memcpy(&face, data, 4);
  graphics::MemoryFontStream stream(data + 4, size - 4);
  static uint32_t tags[65536];
  graphics::GetFontTableTags(&stream, face, tags);
  return 0;
}
