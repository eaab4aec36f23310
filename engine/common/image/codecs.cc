#include "engine/common/image/codecs.h"

// clang-format off
#include <cstdio>   // jpeglib.h needs FILE and size_t declared first.
#include <csetjmp>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
// clang-format on

#include <cstring>
#include <memory>

#include "graphics/core/color_type.h"
#include "graphics/core/row_routines.h"
#include "graphics/core/image_description.h"

namespace engine::image {
namespace {

// The largest image the decoders accept: one the graphics library can address, of at most the
// caller's pixels.
bool DecodableSize(uint64_t width, uint64_t height, uint64_t max_pixels) {
  return width > 0 && height > 0 && width < (uint64_t{1} << 29) && height < (uint64_t{1} << 29) &&
         width * height * 4 < graphics::kMaxImageByteSize && width * height <= max_pixels;
}

// c * 255 / a rounded, as a 24-bit fixed-point reciprocal per alpha value.
struct UnpremultiplyTable {
  uint64_t scale[256];
  constexpr UnpremultiplyTable() : scale() {
    scale[0] = 0;
    for (uint64_t a = 1; a < 256; ++a) scale[a] = ((255u << 24) + a / 2) / a;
  }
};
constexpr UnpremultiplyTable kUnpremultiply;

inline uint8_t Unpremultiply(uint8_t c, uint8_t a) {
  if (a == 255) return c;
  uint64_t v = (c * kUnpremultiply.scale[a] + (1u << 23)) >> 24;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

void PremultiplyRows(graphics::Bitmap* bitmap) {
  const graphics::RowRoutine premultiply = graphics::GetRowRoutines().routines[graphics::kRowPremultiply];
  for (int32_t y = 0; y < bitmap->height(); ++y) {
    void* row = bitmap->view().AddressOf(0, y);
    premultiply(row, row, bitmap->width());
  }
}

// Native 32-bit pixels of any readable bitmap: the bitmap itself when it already has them, else a
// converted copy (premultiplied, so transparent colour is composited on black).
class Native32Rows {
 public:
  explicit Native32Rows(const graphics::Bitmap& bitmap) {
    if (!bitmap.pixels() || bitmap.width() <= 0 || bitmap.height() <= 0) return;
    if (bitmap.color_type() == graphics::kNative32ColorType &&
        bitmap.alpha_type() != graphics::kUnpremulAlphaType) {
      view_ = bitmap.view();
      opaque_ = bitmap.alpha_type() == graphics::kOpaqueAlphaType;
      ok_ = true;
      return;
    }
    graphics::ImageDescription info = graphics::MakeNative32ImageDescription(
        bitmap.width(), bitmap.height(), graphics::kPremulAlphaType);
    if (!graphics::TryAllocBitmapPixels(&copy_, info, 0) ||
        !graphics::ReadBitmapPixels(bitmap, copy_.info(), copy_.pixels(), copy_.row_bytes(), 0, 0))
      return;
    view_ = copy_.view();
    opaque_ = bitmap.alpha_type() == graphics::kOpaqueAlphaType;
    ok_ = true;
  }
  bool ok() const { return ok_; }
  bool opaque() const { return opaque_; }
  int32_t width() const { return view_.width(); }
  int32_t height() const { return view_.height(); }
  const uint8_t* Row(int32_t y) const { return static_cast<const uint8_t*>(view_.AddressOf(0, y)); }

 private:
  graphics::Bitmap copy_;
  graphics::PixelView view_;
  bool opaque_ = false;
  bool ok_ = false;
};

// ---- PNG writing ------------------------------------------------------------------------------

// Fills row y of the PNG (channels bytes per pixel).
class PngRowSource {
 public:
  virtual void Fill(int32_t y, uint8_t* row) = 0;

 protected:
  ~PngRowSource() = default;
};

void AppendPngBytes(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void FlushNothing(png_structp) {}

// libpng reports errors by longjmp: only trivially destructible locals live here.
bool WritePng(int32_t width, int32_t height, int channels, PngRowSource* source, uint8_t* row,
              std::vector<uint8_t>* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, &AppendPngBytes, &FlushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < height; ++y) {
    source->Fill(y, row);
    png_write_row(png, row);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool WritePngRows(int32_t width, int32_t height, int channels, PngRowSource* source,
                  std::vector<uint8_t>* out) {
  std::vector<uint8_t> row(static_cast<size_t>(width) * channels);
  std::vector<uint8_t> encoded;
  if (!WritePng(width, height, channels, source, row.data(), &encoded)) return false;
  *out = std::move(encoded);
  return true;
}

class Native32ToRgba final : public PngRowSource {
 public:
  Native32ToRgba(const Native32Rows& rows, bool keep_alpha) : rows_(rows), keep_alpha_(keep_alpha) {}
  void Fill(int32_t y, uint8_t* row) override {
    const uint8_t* p = rows_.Row(y);
    const int32_t width = rows_.width();
    if (!keep_alpha_) {
      for (int32_t x = 0; x < width; ++x, p += 4, row += 3) {
        row[0] = p[2];
        row[1] = p[1];
        row[2] = p[0];
      }
      return;
    }
    for (int32_t x = 0; x < width; ++x, p += 4, row += 4) {
      const uint8_t a = p[3];
      row[0] = Unpremultiply(p[2], a);
      row[1] = Unpremultiply(p[1], a);
      row[2] = Unpremultiply(p[0], a);
      row[3] = a;
    }
  }

 private:
  const Native32Rows& rows_;
  bool keep_alpha_;
};

class RgbaRows final : public PngRowSource {
 public:
  RgbaRows(const uint8_t* rgba, size_t stride, size_t row_bytes)
      : rgba_(rgba), stride_(stride), row_bytes_(row_bytes) {}
  void Fill(int32_t y, uint8_t* row) override {
    std::memcpy(row, rgba_ + static_cast<size_t>(y) * stride_, row_bytes_);
  }

 private:
  const uint8_t* rgba_;
  size_t stride_;
  size_t row_bytes_;
};

// ---- JPEG -------------------------------------------------------------------------------------

struct JpegErrorManager {
  jpeg_error_mgr base;
  jmp_buf jump;
  // The data ended before the image did, or its coded data is corrupt: the decoder would go on
  // with grey or garbled rows.
  bool damaged;
};

void JpegErrorExit(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  longjmp(manager->jump, 1);
}

void JpegSilence(j_common_ptr, int) {}

// Warnings are corrupt data; only bytes between markers are harmless (the image data is whole).
void JpegNoteWarning(j_common_ptr cinfo, int level) {
  auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  if (level < 0 && cinfo->err->msg_code != JWRN_EXTRANEOUS_DATA) manager->damaged = true;
}

// Whether `size` bytes can code the image the header announces. Huffman coding spends at least one
// bit on every 8x8 block of the full-resolution component (a DC difference code), so a header
// announcing more blocks than the data has bits describes data that is not there: decoding it
// would only fill a bitmap of that size with padding. Arithmetic coding can spend far less on a
// flat block; it is held to a looser bound of 1024 blocks a byte (65,536 pixels).
bool JpegDataCanHoldImage(const jpeg_decompress_struct& cinfo, size_t size) {
  const uint64_t blocks = ((uint64_t{cinfo.image_width} + 7) / 8) * ((uint64_t{cinfo.image_height} + 7) / 8);
  const uint64_t blocks_per_byte = cinfo.arith_code ? uint64_t{1024} : 8;
  return blocks <= uint64_t{size} * blocks_per_byte;
}

// libjpeg reports errors by longjmp: only trivially destructible locals live here; the bitmap is
// the caller's.
bool ReadJpeg(const uint8_t* data, size_t size, uint64_t max_pixels, graphics::Bitmap* bitmap,
              uint8_t** cmyk_row) {
  jpeg_decompress_struct cinfo;
  JpegErrorManager errors;
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = &JpegErrorExit;
  errors.base.emit_message = &JpegNoteWarning;
  errors.damaged = false;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK ||
      !DecodableSize(cinfo.image_width, cinfo.image_height, max_pixels) || !JpegDataCanHoldImage(cinfo, size)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // What the decoder itself may hold (a progressive image's coefficients) stays within the image
  // limit too.
  cinfo.mem->max_memory_to_use = static_cast<long>(graphics::kMaxImageByteSize);
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_start_decompress(&cinfo);
  if (!graphics::TryAllocNative32BitmapPixels(bitmap, static_cast<int32_t>(cinfo.output_width),
                                              static_cast<int32_t>(cinfo.output_height), true)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  if (cmyk) {
    *cmyk_row = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(cinfo.output_width) * 4));
    if (!*cmyk_row) {
      jpeg_destroy_decompress(&cinfo);
      return false;
    }
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    auto* row = static_cast<uint8_t*>(
        bitmap->view().AddressOf(0, static_cast<int32_t>(cinfo.output_scanline)));
    JSAMPROW target = cmyk ? *cmyk_row : row;
    if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) break;
    if (!cmyk) continue;
    // Adobe writes inverted CMYK, which is what the decoder hands out.
    graphics::GetRowRoutines().routines[graphics::kRowInvertedCmykToBgrx](
        row, *cmyk_row, static_cast<int32_t>(cinfo.output_width));
  }
  const bool complete = cinfo.output_scanline == cinfo.output_height && !errors.damaged;
  if (complete) jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return complete;
}

bool WriteJpeg(const Native32Rows& rows, int quality, unsigned char** buffer, unsigned long* size) {
  jpeg_compress_struct cinfo;
  JpegErrorManager errors;
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = &JpegErrorExit;
  errors.base.emit_message = &JpegSilence;
  errors.damaged = false;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, buffer, size);
  cinfo.image_width = static_cast<JDIMENSION>(rows.width());
  cinfo.image_height = static_cast<JDIMENSION>(rows.height());
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg takes non-const rows but only reads them.
    auto* row = const_cast<uint8_t*>(rows.Row(static_cast<int32_t>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

bool HasPngSignature(const uint8_t* data, size_t size) {
  return data && size >= 8 && png_sig_cmp(data, 0, 8) == 0;
}

bool HasJpegSignature(const uint8_t* data, size_t size) {
  return data && size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

namespace {

// libjpeg reports errors by longjmp: only trivially destructible locals live here.
bool ReadJpegSize(const uint8_t* data, size_t size, uint32_t* width, uint32_t* height) {
  jpeg_decompress_struct cinfo;
  JpegErrorManager errors;
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = &JpegErrorExit;
  errors.base.emit_message = &JpegSilence;
  errors.damaged = false;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  const bool read = jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK;
  if (read) {
    *width = cinfo.image_width;
    *height = cinfo.image_height;
  }
  jpeg_destroy_decompress(&cinfo);
  return read;
}

}  // namespace

bool ReadImageSize(const uint8_t* data, size_t size, uint32_t* width, uint32_t* height) {
  if (HasPngSignature(data, size)) {
    // The signature, then the IHDR chunk: length, type, width and height (big-endian).
    if (size < 24 || std::memcmp(data + 12, "IHDR", 4) != 0) return false;
    auto be32 = [&](size_t at) {
      return uint32_t{data[at]} << 24 | uint32_t{data[at + 1]} << 16 | uint32_t{data[at + 2]} << 8 | data[at + 3];
    };
    *width = be32(16);
    *height = be32(20);
    return true;
  }
  return HasJpegSignature(data, size) && ReadJpegSize(data, size, width, height);
}

bool DecodePng(const uint8_t* data, size_t size, graphics::Bitmap* out) {
  return DecodePng(data, size, kMaxDecodedPixels, out);
}

bool DecodeJpeg(const uint8_t* data, size_t size, graphics::Bitmap* out) {
  return DecodeJpeg(data, size, kMaxDecodedPixels, out);
}

bool DecodePng(const uint8_t* data, size_t size, uint64_t max_pixels, graphics::Bitmap* out) {
  if (!HasPngSignature(data, size)) return false;
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) {
    png_image_free(&image);
    return false;
  }
  if (!DecodableSize(image.width, image.height, max_pixels)) {
    png_image_free(&image);
    return false;
  }
  const bool opaque = (image.format & PNG_FORMAT_FLAG_ALPHA) == 0;
  image.format = PNG_FORMAT_BGRA;
  graphics::Bitmap bitmap;
  if (!graphics::TryAllocNative32BitmapPixels(&bitmap, static_cast<int32_t>(image.width),
                                              static_cast<int32_t>(image.height), opaque)) {
    png_image_free(&image);
    return false;
  }
  if (!png_image_finish_read(&image, nullptr, bitmap.pixels(),
                             static_cast<png_int_32>(bitmap.row_bytes()), nullptr)) {
    png_image_free(&image);
    return false;
  }
  png_image_free(&image);
  if (!opaque) PremultiplyRows(&bitmap);
  *out = std::move(bitmap);
  return true;
}

bool DecodeJpeg(const uint8_t* data, size_t size, uint64_t max_pixels, graphics::Bitmap* out) {
  if (!HasJpegSignature(data, size)) return false;
  graphics::Bitmap bitmap;
  uint8_t* cmyk_row = nullptr;
  const bool ok = ReadJpeg(data, size, max_pixels, &bitmap, &cmyk_row);
  std::free(cmyk_row);
  if (!ok) return false;
  *out = std::move(bitmap);
  return true;
}

bool EncodeRgbaPng(const uint8_t* rgba, int32_t width, int32_t height, size_t stride,
                   std::vector<uint8_t>* out) {
  if (!rgba || width <= 0 || height <= 0) return false;
  RgbaRows rows(rgba, stride, static_cast<size_t>(width) * 4);
  return WritePngRows(width, height, 4, &rows, out);
}

bool EncodePng(const graphics::Bitmap& bitmap, bool discard_transparency, std::vector<uint8_t>* out) {
  out->clear();
  Native32Rows rows(bitmap);
  if (!rows.ok()) return false;
  Native32ToRgba source(rows, !discard_transparency);
  return WritePngRows(rows.width(), rows.height(), discard_transparency ? 3 : 4, &source, out);
}

bool EncodeJpeg(const graphics::Bitmap& bitmap, int quality, std::vector<uint8_t>* out) {
  out->clear();
  Native32Rows rows(bitmap);
  if (!rows.ok()) return false;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = WriteJpeg(rows, quality, &buffer, &size);
  if (ok && buffer) out->assign(buffer, buffer + size);
  std::free(buffer);
  return ok;
}

}  // namespace engine::image
