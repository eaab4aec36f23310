#include "graphics/core/pixel_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace graphics {
namespace {

float Clamp01(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

uint32_t ToUnorm(float v, uint32_t max) {
  return static_cast<uint32_t>(std::lround(Clamp01(v) * static_cast<float>(max)));
}

float FromUnorm(uint32_t code, uint32_t max) {
  return static_cast<float>(code) / static_cast<float>(max);
}

float SrgbEncode(float linear) {
  linear = Clamp01(linear);
  return linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1 / 2.4f) - 0.055f;
}

float SrgbDecode(float encoded) {
  return encoded <= 0.04045f ? encoded / 12.92f : std::pow((encoded + 0.055f) / 1.055f, 2.4f);
}

uint16_t Read16(const uint8_t* p, int index) {
  uint16_t v;
  std::memcpy(&v, p + 2 * index, 2);
  return v;
}
void Write16(uint8_t* p, int index, uint16_t v) { std::memcpy(p + 2 * index, &v, 2); }
uint32_t Read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Write32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Packs three 10-bit codes at bits 0, 10 and 20 and a 2-bit code at 30.
uint32_t Pack1010102(uint32_t low, uint32_t mid, uint32_t high, uint32_t top) {
  return low | mid << 10 | high << 20 | top << 30;
}

uint32_t ToXr(float v) {
  float code = std::isnan(v) ? 384.0f : std::clamp(v * 510.0f + 384.0f, 0.0f, 1023.0f);
  return static_cast<uint32_t>(std::lround(code));
}
float FromXr(uint32_t code) { return (static_cast<float>(code) - 384.0f) / 510.0f; }

}  // namespace

FloatColor ColorFromArgb(uint32_t argb) {
  return {static_cast<float>((argb >> 16) & 0xFF) / 255.0f,
          static_cast<float>((argb >> 8) & 0xFF) / 255.0f,
          static_cast<float>(argb & 0xFF) / 255.0f,
          static_cast<float>(argb >> 24) / 255.0f};
}

uint16_t FloatToHalf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
  const uint32_t magnitude = bits & 0x7FFFFFFF;
  if (magnitude > 0x7F800000) return sign | 0x7E00;       // NaN
  if (magnitude >= 0x477FF000) return sign | 0x7C00;      // rounds past 65504: infinity
  if (magnitude < 0x38800000) {                            // below the smallest normal half
    if (magnitude < 0x33000000) return sign;               // rounds to zero
    const uint32_t mantissa = (magnitude & 0x7FFFFF) | 0x800000;
    const int shift = 126 - static_cast<int>(magnitude >> 23);  // 14..24
    uint32_t half = mantissa >> shift;
    const uint32_t rest = mantissa & ((1u << shift) - 1);
    const uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (half & 1))) ++half;
    return static_cast<uint16_t>(sign | half);
  }
  uint32_t half = ((magnitude >> 13) - (112u << 10));
  const uint32_t rest = magnitude & 0x1FFF;
  if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;
  return static_cast<uint16_t>(sign | half);
}

float HalfToFloat(uint16_t half) {
  const uint32_t sign = uint32_t{half & 0x8000u} << 16;
  const uint32_t exponent = (half >> 10) & 0x1F;
  uint32_t mantissa = half & 0x3FF;
  uint32_t bits;
  if (exponent == 0x1F) {
    bits = sign | 0x7F800000 | (mantissa << 13);
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    int e = 113;
    while (!(mantissa & 0x400)) {
      mantissa <<= 1;
      --e;
    }
    bits = sign | (static_cast<uint32_t>(e) << 23) | ((mantissa & 0x3FF) << 13);
  }
  float result;
  std::memcpy(&result, &bits, 4);
  return result;
}

FloatColor LoadPixel(int32_t color_type, const void* pixel) {
  const uint8_t* p = static_cast<const uint8_t*>(pixel);
  switch (color_type) {
    case kAlpha8ColorType:
      return {0, 0, 0, FromUnorm(p[0], 255)};
    case kRgb565ColorType: {
      uint16_t v = Read16(p, 0);
      return {FromUnorm(v >> 11, 31), FromUnorm((v >> 5) & 63, 63), FromUnorm(v & 31, 31), 1};
    }
    case kArgb4444ColorType: {
      uint16_t v = Read16(p, 0);
      return {FromUnorm(v >> 12, 15), FromUnorm((v >> 8) & 15, 15), FromUnorm((v >> 4) & 15, 15),
              FromUnorm(v & 15, 15)};
    }
    case kRgba8888ColorType:
      return {FromUnorm(p[0], 255), FromUnorm(p[1], 255), FromUnorm(p[2], 255), FromUnorm(p[3], 255)};
    case kRgb888xColorType:
      return {FromUnorm(p[0], 255), FromUnorm(p[1], 255), FromUnorm(p[2], 255), 1};
    case kBgra8888ColorType:
      return {FromUnorm(p[2], 255), FromUnorm(p[1], 255), FromUnorm(p[0], 255), FromUnorm(p[3], 255)};
    case kSrgba8888ColorType:
      return {SrgbDecode(FromUnorm(p[0], 255)), SrgbDecode(FromUnorm(p[1], 255)),
              SrgbDecode(FromUnorm(p[2], 255)), FromUnorm(p[3], 255)};
    case kRgba1010102ColorType:
    case kRgb101010xColorType: {
      uint32_t v = Read32(p);
      return {FromUnorm(v & 1023, 1023), FromUnorm((v >> 10) & 1023, 1023),
              FromUnorm((v >> 20) & 1023, 1023),
              color_type == kRgb101010xColorType ? 1.0f : FromUnorm(v >> 30, 3)};
    }
    case kBgra1010102ColorType:
    case kBgr101010xColorType: {
      uint32_t v = Read32(p);
      return {FromUnorm((v >> 20) & 1023, 1023), FromUnorm((v >> 10) & 1023, 1023),
              FromUnorm(v & 1023, 1023),
              color_type == kBgr101010xColorType ? 1.0f : FromUnorm(v >> 30, 3)};
    }
    case kBgr101010xXrColorType: {
      uint32_t v = Read32(p);
      return {FromXr((v >> 20) & 1023), FromXr((v >> 10) & 1023), FromXr(v & 1023), 1};
    }
    case kGray8ColorType: {
      float l = FromUnorm(p[0], 255);
      return {l, l, l, 1};
    }
    case kR8UnormColorType:
      return {FromUnorm(p[0], 255), 0, 0, 1};
    case kRgbaF16NormColorType:
    case kRgbaF16ColorType:
      return {HalfToFloat(Read16(p, 0)), HalfToFloat(Read16(p, 1)), HalfToFloat(Read16(p, 2)),
              HalfToFloat(Read16(p, 3))};
    case kRgbaF32ColorType: {
      FloatColor c;
      std::memcpy(&c, p, 16);
      return c;
    }
    case kR8g8UnormColorType:
      return {FromUnorm(p[0], 255), FromUnorm(p[1], 255), 0, 1};
    case kA16UnormColorType:
      return {0, 0, 0, FromUnorm(Read16(p, 0), 65535)};
    case kR16g16FloatColorType:
      return {HalfToFloat(Read16(p, 0)), HalfToFloat(Read16(p, 1)), 0, 1};
    case kA16FloatColorType:
      return {0, 0, 0, HalfToFloat(Read16(p, 0))};
    case kR16g16UnormColorType:
      return {FromUnorm(Read16(p, 0), 65535), FromUnorm(Read16(p, 1), 65535), 0, 1};
    case kR16g16b16a16UnormColorType:
      return {FromUnorm(Read16(p, 0), 65535), FromUnorm(Read16(p, 1), 65535),
              FromUnorm(Read16(p, 2), 65535), FromUnorm(Read16(p, 3), 65535)};
    case kRgba10x6ColorType:
      return {FromUnorm(Read16(p, 0) >> 6, 1023), FromUnorm(Read16(p, 1) >> 6, 1023),
              FromUnorm(Read16(p, 2) >> 6, 1023), FromUnorm(Read16(p, 3) >> 6, 1023)};
    default:
      return {};
  }
}

void StorePixel(int32_t color_type, const FloatColor& c, void* pixel) {
  uint8_t* p = static_cast<uint8_t*>(pixel);
  switch (color_type) {
    case kAlpha8ColorType:
      p[0] = static_cast<uint8_t>(ToUnorm(c.a, 255));
      return;
    case kRgb565ColorType:
      Write16(p, 0, static_cast<uint16_t>(ToUnorm(c.r, 31) << 11 | ToUnorm(c.g, 63) << 5 |
                                          ToUnorm(c.b, 31)));
      return;
    case kArgb4444ColorType:
      Write16(p, 0, static_cast<uint16_t>(ToUnorm(c.r, 15) << 12 | ToUnorm(c.g, 15) << 8 |
                                          ToUnorm(c.b, 15) << 4 | ToUnorm(c.a, 15)));
      return;
    case kRgba8888ColorType:
    case kRgb888xColorType:
      p[0] = static_cast<uint8_t>(ToUnorm(c.r, 255));
      p[1] = static_cast<uint8_t>(ToUnorm(c.g, 255));
      p[2] = static_cast<uint8_t>(ToUnorm(c.b, 255));
      p[3] = color_type == kRgb888xColorType ? 255 : static_cast<uint8_t>(ToUnorm(c.a, 255));
      return;
    case kBgra8888ColorType:
      p[0] = static_cast<uint8_t>(ToUnorm(c.b, 255));
      p[1] = static_cast<uint8_t>(ToUnorm(c.g, 255));
      p[2] = static_cast<uint8_t>(ToUnorm(c.r, 255));
      p[3] = static_cast<uint8_t>(ToUnorm(c.a, 255));
      return;
    case kSrgba8888ColorType:
      p[0] = static_cast<uint8_t>(ToUnorm(SrgbEncode(c.r), 255));
      p[1] = static_cast<uint8_t>(ToUnorm(SrgbEncode(c.g), 255));
      p[2] = static_cast<uint8_t>(ToUnorm(SrgbEncode(c.b), 255));
      p[3] = static_cast<uint8_t>(ToUnorm(c.a, 255));
      return;
    case kRgba1010102ColorType:
      Write32(p, Pack1010102(ToUnorm(c.r, 1023), ToUnorm(c.g, 1023), ToUnorm(c.b, 1023), ToUnorm(c.a, 3)));
      return;
    case kRgb101010xColorType:
      Write32(p, Pack1010102(ToUnorm(c.r, 1023), ToUnorm(c.g, 1023), ToUnorm(c.b, 1023), 3));
      return;
    case kBgra1010102ColorType:
      Write32(p, Pack1010102(ToUnorm(c.b, 1023), ToUnorm(c.g, 1023), ToUnorm(c.r, 1023), ToUnorm(c.a, 3)));
      return;
    case kBgr101010xColorType:
      Write32(p, Pack1010102(ToUnorm(c.b, 1023), ToUnorm(c.g, 1023), ToUnorm(c.r, 1023), 3));
      return;
    case kBgr101010xXrColorType:
      Write32(p, Pack1010102(ToXr(c.b), ToXr(c.g), ToXr(c.r), 3));
      return;
    case kGray8ColorType:
      p[0] = static_cast<uint8_t>(ToUnorm(0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b, 255));
      return;
    case kR8UnormColorType:
      p[0] = static_cast<uint8_t>(ToUnorm(c.r, 255));
      return;
    case kRgbaF16NormColorType:
      Write16(p, 0, FloatToHalf(Clamp01(c.r)));
      Write16(p, 1, FloatToHalf(Clamp01(c.g)));
      Write16(p, 2, FloatToHalf(Clamp01(c.b)));
      Write16(p, 3, FloatToHalf(Clamp01(c.a)));
      return;
    case kRgbaF16ColorType:
      Write16(p, 0, FloatToHalf(c.r));
      Write16(p, 1, FloatToHalf(c.g));
      Write16(p, 2, FloatToHalf(c.b));
      Write16(p, 3, FloatToHalf(c.a));
      return;
    case kRgbaF32ColorType:
      std::memcpy(p, &c, 16);
      return;
    case kR8g8UnormColorType:
      p[0] = static_cast<uint8_t>(ToUnorm(c.r, 255));
      p[1] = static_cast<uint8_t>(ToUnorm(c.g, 255));
      return;
    case kA16UnormColorType:
      Write16(p, 0, static_cast<uint16_t>(ToUnorm(c.a, 65535)));
      return;
    case kR16g16FloatColorType:
      Write16(p, 0, FloatToHalf(c.r));
      Write16(p, 1, FloatToHalf(c.g));
      return;
    case kA16FloatColorType:
      Write16(p, 0, FloatToHalf(c.a));
      return;
    case kR16g16UnormColorType:
      Write16(p, 0, static_cast<uint16_t>(ToUnorm(c.r, 65535)));
      Write16(p, 1, static_cast<uint16_t>(ToUnorm(c.g, 65535)));
      return;
    case kR16g16b16a16UnormColorType:
      Write16(p, 0, static_cast<uint16_t>(ToUnorm(c.r, 65535)));
      Write16(p, 1, static_cast<uint16_t>(ToUnorm(c.g, 65535)));
      Write16(p, 2, static_cast<uint16_t>(ToUnorm(c.b, 65535)));
      Write16(p, 3, static_cast<uint16_t>(ToUnorm(c.a, 65535)));
      return;
    case kRgba10x6ColorType:
      Write16(p, 0, static_cast<uint16_t>(ToUnorm(c.r, 1023) << 6));
      Write16(p, 1, static_cast<uint16_t>(ToUnorm(c.g, 1023) << 6));
      Write16(p, 2, static_cast<uint16_t>(ToUnorm(c.b, 1023) << 6));
      Write16(p, 3, static_cast<uint16_t>(ToUnorm(c.a, 1023) << 6));
      return;
    default:
      return;
  }
}

namespace {

bool KnownTypes(const ImageDescription& d) {
  return d.color_type() > kUnknownColorType && d.color_type() <= kLastColorType &&
         d.alpha_type() > kUnknownAlphaType && d.alpha_type() <= kLastAlphaType;
}

bool StrideHoldsRow(const ImageDescription& d, uint64_t row_bytes) {
  return uint64_t{static_cast<uint32_t>(BytesPerPixelForColorType(d.color_type()))} *
             static_cast<uint64_t>(d.width) <= row_bytes;
}

}  // namespace

bool ConvertPixels(const ImageDescription& dst, void* dst_pixels, uint64_t dst_row_bytes,
                   const ImageDescription& src, const void* src_pixels, uint64_t src_row_bytes) {
  if (!dst_pixels || !src_pixels) return false;
  if (dst.width != src.width || dst.height != src.height || dst.width <= 0 || dst.height <= 0)
    return false;
  if (!KnownTypes(dst) || !KnownTypes(src)) return false;
  if (!StrideHoldsRow(dst, dst_row_bytes) || !StrideHoldsRow(src, src_row_bytes)) return false;
  if (dst.color_space() && src.color_space() &&
      !ColorSpaceEquals(dst.color_space(), src.color_space()))
    return false;

  auto* dst_row = static_cast<uint8_t*>(dst_pixels);
  auto* src_row = static_cast<const uint8_t*>(src_pixels);
  const int32_t dst_bpp = BytesPerPixelForColorType(dst.color_type());
  const int32_t src_bpp = BytesPerPixelForColorType(src.color_type());

  // Same layout and same alpha meaning: a copy of rows.
  const bool same_alpha = dst.alpha_type() == src.alpha_type() ||
                          (src.alpha_type() == kOpaqueAlphaType);
  if (dst.color_type() == src.color_type() && same_alpha) {
    const size_t row = static_cast<size_t>(dst_bpp) * static_cast<size_t>(dst.width);
    for (int32_t y = 0; y < dst.height; ++y)
      std::memmove(dst_row + y * dst_row_bytes, src_row + y * src_row_bytes, row);
    return true;
  }

  for (int32_t y = 0; y < dst.height; ++y) {
    const uint8_t* s = src_row + y * src_row_bytes;
    uint8_t* d = dst_row + y * dst_row_bytes;
    for (int32_t x = 0; x < dst.width; ++x, s += src_bpp, d += dst_bpp) {
      FloatColor c = LoadPixel(src.color_type(), s);
      // Work in premultiplied form.
      if (src.alpha_type() == kOpaqueAlphaType) {
        c.a = 1;
      } else if (src.alpha_type() == kUnpremulAlphaType) {
        c.r *= c.a;
        c.g *= c.a;
        c.b *= c.a;
      }
      if (dst.alpha_type() == kUnpremulAlphaType) {
        const float scale = c.a == 0 ? 0.0f : 1.0f / c.a;
        c.r *= scale;
        c.g *= scale;
        c.b *= scale;
      }
      StorePixel(dst.color_type(), c, d);
    }
  }
  return true;
}

}  // namespace graphics
