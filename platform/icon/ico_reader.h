// The reader of Windows icon files (".ico"): a directory of images, each either a PNG file or a
// device-independent bitmap (1, 4, 8, 16, 24 or 32 bits per pixel) followed by its 1-bit
// transparency mask. Everything is checked against the file's length: a malformed file gives
// false, never a read outside the bytes.
#ifndef BRONTILE_PLATFORM_ICON_ICO_READER_H_
#define BRONTILE_PLATFORM_ICON_ICO_READER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "graphics/core/bitmap.h"
#include "platform/icon/icon.h"

namespace platform {

struct IcoEntry {
  // As the directory gives them (0 there means 256).
  int32_t width = 0;
  int32_t height = 0;
  int32_t bit_count = 0;
  bool is_png = false;
  // The entry's bytes inside the file.
  size_t offset = 0;
  size_t size = 0;
};

// The directory of an icon (type 1) or cursor (type 2) file. False when the header is not one,
// the directory is empty, or an entry's bytes lie outside the file.
bool ReadIcoDirectory(std::string_view file, std::vector<IcoEntry>* entries);

// Decodes one entry into a native 32-bit premultiplied bitmap; PNG entries go to `decode_png`
// (refused when it is null). A bitmap entry whose size or depth differs from the directory's is refused.
bool DecodeIcoEntry(std::string_view file, const IcoEntry& entry, IconPngDecoder decode_png,
                    graphics::Bitmap* out);

// The index of the entry that best fits `size`: an exact size with the most bits per pixel, else
// the smallest larger entry, else the largest; -1 for no entries. A size of 0 or less picks the
// largest.
int32_t ChooseIcoEntry(const std::vector<IcoEntry>& entries, int32_t size);

}  // namespace platform

#endif  // BRONTILE_PLATFORM_ICON_ICO_READER_H_
