#include "platform/icon/ico_reader.h"

#include <cstring>
#include <limits>

#include "graphics/core/color_type.h"
#include "graphics/core/pixel_format.h"

namespace platform {
namespace {

constexpr size_t kHeaderSize = 6;
constexpr size_t kEntrySize = 16;
constexpr size_t kInfoHeaderSize = 40;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Icons are at most 256 pixels wide; a DIB entry claiming more than this is refused.
constexpr int32_t kMaxDibDimension = 1024;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

const uint8_t* Bytes(std::string_view file) { return reinterpret_cast<const uint8_t*>(file.data()); }

bool DecodeDib(const uint8_t* data, size_t size, graphics::Bitmap* out) {
  if (size < kInfoHeaderSize) return false;
  const uint32_t header_size = U32(data);
  // The header forms that exist: info, its two extensions with colour masks, and versions 4 and 5.
  if ((header_size != 40 && header_size != 52 && header_size != 56 && header_size != 108 &&
       header_size != 124) ||
      header_size > size)
    return false;
  const int32_t width = static_cast<int32_t>(U32(data + 4));
  const int32_t double_height = static_cast<int32_t>(U32(data + 8));
  const uint16_t planes = U16(data + 12);
  const uint16_t bit_count = U16(data + 14);
  const uint32_t compression = U32(data + 16);
  const uint32_t colors_used = U32(data + 32);
  // The stored height covers the colour rows and the mask rows; only bottom-up rows exist here.
  if (width <= 0 || width > kMaxDibDimension || double_height <= 0 ||
      double_height > 2 * kMaxDibDimension)
    return false;
  const int32_t height = double_height / 2;
  if (height <= 0 || planes != 1) return false;
  // Uncompressed only (BI_BITFIELDS with the default masks is the same layout for 32 bits).
  if (compression != 0 && !(compression == 3 && bit_count == 32)) return false;
  if (bit_count != 1 && bit_count != 4 && bit_count != 8 && bit_count != 16 && bit_count != 24 &&
      bit_count != 32)
    return false;

  size_t offset = header_size;
  if (compression == 3 && header_size == kInfoHeaderSize) {
    // The three colour masks follow a header of the short form.
    if (size - offset < 12) return false;
    offset += 12;
  }
  uint32_t palette_size = 0;
  if (bit_count <= 8) {
    const uint32_t max_colors = 1u << bit_count;
    // Icon writers store the whole palette; a shorter one announced in the header is taken as
    // damage (readers differ on where the pixels then start).
    if (colors_used != 0 && colors_used != max_colors) return false;
    palette_size = max_colors;
  } else if (colors_used != 0) {
    // A table of colours before deeper pixels is allowed by the format but never written for
    // icons; taken as damage likewise.
    return false;
  }
  const uint8_t* palette = data + offset;
  if (size - offset < static_cast<size_t>(palette_size) * 4) return false;
  offset += static_cast<size_t>(palette_size) * 4;

  const size_t color_stride = ((static_cast<size_t>(width) * bit_count + 31) / 32) * 4;
  const size_t mask_stride = ((static_cast<size_t>(width) + 31) / 32) * 4;
  if ((size - offset) / color_stride < static_cast<size_t>(height)) return false;
  const uint8_t* colors = data + offset;
  offset += color_stride * height;
  // Some writers leave the mask out; the image is then opaque unless its own alpha says otherwise.
  const bool has_mask = (size - offset) / mask_stride >= static_cast<size_t>(height);
  const uint8_t* mask = has_mask ? data + offset : nullptr;

  graphics::Bitmap bitmap;
  if (!graphics::TryAllocNative32BitmapPixels(&bitmap, width, height, false)) return false;
  bool any_alpha = false;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = colors + static_cast<size_t>(height - 1 - y) * color_stride;
    auto* o = static_cast<uint8_t*>(bitmap.view().AddressOf(0, y));
    for (int32_t x = 0; x < width; ++x, o += 4) {
      uint8_t b = 0, g = 0, r = 0, a = 255;
      if (bit_count == 32) {
        b = row[x * 4];
        g = row[x * 4 + 1];
        r = row[x * 4 + 2];
        a = row[x * 4 + 3];
        any_alpha = any_alpha || a != 0;
      } else if (bit_count == 16) {
        // 5 bits each of blue, green and red, widened by repeating their top bits.
        const uint32_t v = row[x * 2] | (row[x * 2 + 1] << 8);
        const uint32_t b5 = v & 31, g5 = (v >> 5) & 31, r5 = (v >> 10) & 31;
        b = static_cast<uint8_t>((b5 << 3) | (b5 >> 2));
        g = static_cast<uint8_t>((g5 << 3) | (g5 >> 2));
        r = static_cast<uint8_t>((r5 << 3) | (r5 >> 2));
      } else if (bit_count == 24) {
        b = row[x * 3];
        g = row[x * 3 + 1];
        r = row[x * 3 + 2];
      } else {
        const size_t bit = static_cast<size_t>(x) * bit_count;
        const uint32_t index = (row[bit / 8] >> (8 - bit_count - bit % 8)) & ((1u << bit_count) - 1);
        if (index < palette_size) {
          b = palette[index * 4];
          g = palette[index * 4 + 1];
          r = palette[index * 4 + 2];
        }
      }
      o[0] = b;
      o[1] = g;
      o[2] = r;
      o[3] = a;
    }
  }
  // 32-bit entries carry their own alpha; when it is all zero, or for fewer bits, the mask decides.
  const bool use_mask = bit_count != 32 || !any_alpha;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* mask_row = mask ? mask + static_cast<size_t>(height - 1 - y) * mask_stride : nullptr;
    auto* o = static_cast<uint8_t*>(bitmap.view().AddressOf(0, y));
    for (int32_t x = 0; x < width; ++x, o += 4) {
      if (use_mask) o[3] = mask_row && ((mask_row[x / 8] >> (7 - x % 8)) & 1) ? 0 : 255;
      if (o[3] != 255) {
        o[0] = graphics::PremultiplyByte(o[0], o[3]);
        o[1] = graphics::PremultiplyByte(o[1], o[3]);
        o[2] = graphics::PremultiplyByte(o[2], o[3]);
      }
    }
  }
  *out = std::move(bitmap);
  return true;
}

}  // namespace

bool ReadIcoDirectory(std::string_view file, std::vector<IcoEntry>* entries) {
  const uint8_t* data = Bytes(file);
  if (file.size() < kHeaderSize || U16(data) != 0) return false;
  const uint16_t type = U16(data + 2);
  const uint16_t count = U16(data + 4);
  if ((type != 1 && type != 2) || count == 0) return false;
  if ((file.size() - kHeaderSize) / kEntrySize < count) return false;
  std::vector<IcoEntry> result;
  result.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* e = data + kHeaderSize + static_cast<size_t>(i) * kEntrySize;
    IcoEntry entry;
    entry.width = e[0] == 0 ? 256 : e[0];
    entry.height = e[1] == 0 ? 256 : e[1];
    // Cursors keep the hot spot where icons keep planes and bit count.
    entry.bit_count = type == 1 ? U16(e + 6) : 0;
    entry.size = U32(e + 8);
    entry.offset = U32(e + 12);
    if (entry.offset > file.size() || entry.size > file.size() - entry.offset || entry.size == 0)
      return false;
    entry.is_png = entry.size >= sizeof(kPngSignature) &&
                   std::memcmp(data + entry.offset, kPngSignature, sizeof(kPngSignature)) == 0;
    if (!entry.is_png && entry.size >= 16) {
      const uint16_t dib_bits = U16(data + entry.offset + 14);
      if (entry.bit_count == 0) entry.bit_count = dib_bits;
    }
    if (entry.is_png && entry.bit_count == 0) entry.bit_count = 32;
    result.push_back(entry);
  }
  *entries = std::move(result);
  return true;
}

bool DecodeIcoEntry(std::string_view file, const IcoEntry& entry, IconPngDecoder decode_png,
                    graphics::Bitmap* out) {
  if (entry.offset > file.size() || entry.size > file.size() - entry.offset) return false;
  const uint8_t* data = Bytes(file) + entry.offset;
  if (entry.is_png) {
    if (!decode_png) return false;
    graphics::Bitmap bitmap;
    if (!decode_png(data, entry.size, &bitmap)) return false;
    *out = std::move(bitmap);
    return true;
  }
  // The directory and the bitmap's own header must agree on the size and depth: a file where they
  // differ is damaged, and readers disagree on which one to believe.
  if (entry.size < kInfoHeaderSize || static_cast<int32_t>(U32(data + 4)) != entry.width ||
      static_cast<int32_t>(U32(data + 8)) / 2 != entry.height || U16(data + 14) != entry.bit_count)
    return false;
  return DecodeDib(data, entry.size, out);
}

int32_t ChooseIcoEntry(const std::vector<IcoEntry>& entries, int32_t size) {
  int32_t exact = -1, larger = -1, largest = -1;
  for (int32_t i = 0; i < static_cast<int32_t>(entries.size()); ++i) {
    const IcoEntry& e = entries[i];
    if (size > 0 && e.width == size && e.height == size &&
        (exact < 0 || e.bit_count > entries[exact].bit_count))
      exact = i;
    if (size > 0 && e.width > size &&
        (larger < 0 || e.width < entries[larger].width ||
         (e.width == entries[larger].width && e.bit_count > entries[larger].bit_count)))
      larger = i;
    if (largest < 0 || e.width > entries[largest].width ||
        (e.width == entries[largest].width && e.bit_count > entries[largest].bit_count))
      largest = i;
  }
  if (exact >= 0) return exact;
  if (larger >= 0) return larger;
  return largest;
}

}  // namespace platform
