// Icon files: the directory reader, the choice of entry and the decoding of every entry (DIB and
// PNG) must refuse what they cannot read, never read outside the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/common/image/codecs.h"
#include "platform/icon/ico_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  std::vector<platform::IcoEntry> entries;
  if (!platform::ReadIcoDirectory(file, &entries)) return 0;
  platform::ChooseIcoEntry(entries, 32);
  // Decoding is the expensive part; a handful of entries shows every path.
  for (size_t i = 0; i < entries.size() && i < 4; ++i) {
    graphics::Bitmap bitmap;
    if (platform::DecodeIcoEntry(file, entries[i], &engine::image::DecodePng, &bitmap) &&
        (bitmap.width() <= 0 || bitmap.height() <= 0))
      __builtin_trap();
  }
  return 0;
}
