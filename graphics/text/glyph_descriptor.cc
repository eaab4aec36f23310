/*
 * Turns a font, paint, surface and matrix into a fixed-size scaler record, then packs that record
 * and any flattened effects into a checksummed descriptor. Descriptors are compared and hashed as
 * raw bytes, so equal settings must give equal bytes: matrices are rounded to a grid, colours are
 * reduced to a few levels and unused fields are zeroed. MakeGlyphScalerRecord comes first,
 * BuildGlyphDescriptor second. PrepareGlyphScalerRecord later takes the record back out and
 * adjusts it for scaling. Blocks from another process go through IsValidGlyphDescriptor, which
 * checks the layout before the checksum.
 */
#include "graphics/text/glyph_descriptor.h"

#include <cmath>
#include <cstring>

#include "graphics/core/hash.h"
#include "graphics/effects/effect_serialization.h"
#include "graphics/effects/image_source.h"
#include "graphics/raster/blitter.h"

namespace graphics {

// Cuts each channel to 8 levels so that similar text colours share a record: 0x7F keeps the bits
// 011 and becomes 0x6D, 0x80 keeps 100 and becomes 0x92. Applying it twice changes nothing.
uint32_t CanonicalLuminanceColor(uint32_t argb) {
  uint32_t out = 0xFF000000u;
  for (int shift : {16, 8, 0}) {
    const uint32_t t = ((argb >> shift) & 0xFF) >> 5;
    out |= ((t << 5) | (t << 2) | (t >> 1)) << shift;
  }
  return out;
}

namespace {

// Opaque grey of the colour's luminance.
uint32_t GreyOfLuminance(uint32_t color) {
  const uint32_t r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
  // The weights add up to 256, so white stays 255 and a grey keeps its value; pure green gives
  // 182. Multiplying by 0x010101 copies the result to all three channels.
  return 0xFF000000u | ((r * 54 + g * 183 + b * 19) >> 8) * 0x010101u;
}

// The colour whose luminance text drawn with the paint has: a colour source's own luminance
// colour, middle grey for a source without one, else the paint's colour.
uint32_t PaintLuminanceColor(const Paint& paint) {
  if (!paint.shader) return PaintColorToArgb(paint);
  uint32_t color = 0;
  return GetSourceLuminanceColor(*paint.shader, &color) ? color : 0xFF7F807Fu;
}

}  // namespace

// Keys must ascend and `n` must be at least 1. Outside the keys the nearest end value is used,
// without extrapolation.
float InterpolateScalarTable(float x, const float* keys, const float* values, int32_t n) {
  int32_t i = 0;
  while (i < n && keys[i] < x) ++i;
  if (i == n) return values[n - 1];
  if (i == 0) return values[0];
  return values[i - 1] + (values[i] - values[i - 1]) * (x - keys[i - 1]) / (keys[i] - keys[i - 1]);
}

namespace {

// Rounds to the nearest 1/1024, so 0.3333 becomes 341/1024. Matrices that differ only by float
// noise then usually give the same record.
float Quantise(float v) {
  return static_cast<float>(std::floor(double{v} * kGlyphMatrixGrid + 0.5) * (1.0 / kGlyphMatrixGrid));
}

}  // namespace

void MakeGlyphScalerRecord(const TextFont& font, const Paint& paint, const SurfaceProperties& surface,
                           uint32_t context_flags, const TransformMatrix& device_matrix, GlyphScalerRecord* record,
                           GlyphEffects* effects) {
  // Clears the reserved byte and the fields that some paths below leave unset, because the whole
  // record is hashed and compared as bytes.
  std::memset(record, 0, sizeof(*record));
  *effects = GlyphEffects{};
  record->typeface_id = font.typeface ? font.typeface->unique_id() : 0;
  record->text_size = font.size;
  record->pre_scale_x = font.horizontal_scale;
  record->pre_skew_x = font.skew;
  // Only the 2 by 2 part of the matrix is recorded. Translation is left out, so the same text
  // drawn elsewhere gives the same record.
  const int32_t mask = GetTypeMask(device_matrix);
  if (mask & kMaskScale) {
    record->post[0][0] = Quantise(device_matrix[kScaleX]);
    record->post[1][1] = Quantise(device_matrix[kScaleY]);
  } else {
    record->post[0][0] = record->post[1][1] = 1;
  }
  if (mask & kMaskAffine) {
    record->post[0][1] = Quantise(device_matrix[kSkewX]);
    record->post[1][0] = Quantise(device_matrix[kSkewY]);
  }
  const bool non_trivial = (mask & (kMaskScale | kMaskAffine)) != 0;

  uint32_t style = paint.style();
  float width = paint.stroke_width;
  if (font.flags & 0x10) {
    // At size 18, a third of the way from 9 to 36, the factor is about 0.0382 and the extra width
    // 0.6875. A filled glyph becomes stroke-and-fill with that width; a stroked one gets a wider
    // stroke.
    const float extra = InterpolateScalarTable(font.size, kEmboldenSizeKeys, kEmboldenExtraPerSize, 2) * font.size;
    if (style == kFillStyle) {
      style = kStrokeAndFillStyle;
      width = kEmboldenBaseWidth + extra;
    } else {
      width += extra;
    }
  }
  uint16_t flags = 0;
  if (style != kFillStyle && width >= 0) {
    record->frame_width = width;
    record->miter_limit = paint.miter_limit;
    record->stroke_join_cap = static_cast<uint8_t>((paint.join() & 3) | (paint.cap() & 3) << 4);
    if (style == kStrokeAndFillStyle) flags |= kRecordStrokeAndFill;
  } else {
    // -1 marks a plain fill. Miter, join and cap are set to fixed values, so paints that differ
    // only in unused stroke settings share a record.
    record->frame_width = -1;
    record->miter_limit = 0;
    record->stroke_join_cap = 0;
  }

  if (font.edging == 2) {
    record->mask_format = kMaskLcd16;
    bool too_big;
    if (non_trivial) {
      const float area = (record->post[0][0] * record->post[1][1] - record->post[1][0] * record->post[0][1]) *
                         font.size * font.size;
      too_big = area > kMaxLcdGlyphArea;
    } else {
      too_big = font.size > kMaxLcdGlyphSize;
    }
    if (too_big) {
      record->mask_format = kMaskA8;
      flags |= kRecordA8FromLcd;
    } else {
      switch (surface.pixel_geometry) {
        case 1: break;
        case 2: flags |= kRecordLcdBgr; break;
        case 3: flags |= kRecordLcdVertical; break;
        case 4: flags |= kRecordLcdVertical | kRecordLcdBgr; break;
        // An unknown pixel layout cannot be drawn as LCD, so coverage is made instead, with a flag
        // that tells it from text that asked for 8-bit edging.
        default:
          record->mask_format = kMaskA8;
          flags |= kRecordA8FromLcd;
      }
    }
  } else {
    record->mask_format = font.edging == 0 ? kMaskOneBit : kMaskA8;
  }
  if (font.flags & 0x01) flags |= kRecordFontFlag0;
  if (font.flags & 0x02) flags |= kRecordFontFlag1;
  if (font.flags & 0x04) flags |= kRecordSubpixelPositioning;
  if (font.flags & 0x08) flags |= kRecordFontFlag3;
  if (font.flags & 0x20) flags |= kRecordBaselineSnap;
  if (font.typeface && font.typeface->GlyphMaskNeedsForegroundColor()) {
    flags |= kRecordNeedsForeground;
    record->foreground_color = PaintColorToArgb(paint);
  }
  // The two hinting bits land in kRecordHintingMask: 3 << 7 is 0x180.
  flags |= static_cast<uint16_t>((font.hinting & 3) << 7);
  record->flags = flags;

  // The paint's luminance colour: grey for 8-bit coverage, where only the luminance counts.
  uint32_t color = PaintLuminanceColor(paint);
  // Depends on the final mask format, so the LCD fallback above must be settled first. LCD keeps a
  // colour for each channel.
  if (record->mask_format != kMaskLcd16) color = GreyOfLuminance(color);
  record->luminance_color = CanonicalLuminanceColor(color);
  record->device_gamma = 0;
  record->paint_gamma = 0;
  record->contrast = 0x80;
  // Without gamma correction the text colour is replaced by black, so that records do not multiply
  // by colour. 0x40 is 64 / 64, a gamma of 1.
  if (!(context_flags & kGlyphContextGammaCorrect)) {
    record->luminance_color = 0xFF000000u;
    record->device_gamma = record->paint_gamma = 0x40;
  }
  if (!(context_flags & kGlyphContextContrastBoost)) record->contrast = 0;
  effects->path_effect = paint.path_effect.get();
  effects->mask_filter = paint.mask_filter.get();
}

namespace {

void PutU32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }
uint32_t GetU32(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

}  // namespace

// Reads `length` from the descriptor, so that field must be set, and known to match the block,
// before the call.
uint32_t ComputeGlyphDescriptorChecksum(const GlyphDescriptor& descriptor) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&descriptor);
  // Everything after the checksum word.
  const uint64_t hash = HashBytes(bytes + 4, descriptor.length - 4, 0x676C7970);
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

// Layout: 12 header bytes, then 8 + 56 for the record, 76 in all; effects add another 8 plus their
// flattened bytes. The result points into `holder`.
const GlyphDescriptor* BuildGlyphDescriptor(const GlyphScalerRecord& record, const GlyphEffects& effects,
                                            GlyphDescriptorHolder* holder) {
  EffectWriter writer;
  const bool any = effects.path_effect || effects.mask_filter;
  if (effects.path_effect) writer.WriteFlattenable(effects.path_effect);
  if (effects.mask_filter) writer.WriteFlattenable(effects.mask_filter);
  const uint32_t written = static_cast<uint32_t>(writer.bytes().size());
  const uint32_t size = any ? 84 + written : 76;
  GlyphDescriptor* descriptor = holder->Reset(size);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(descriptor);
  uint32_t at = kDescriptorHeaderBytes;
  const auto add = [&](uint32_t tag, uint32_t length, const void* data) {
    PutU32(bytes + at, tag);
    PutU32(bytes + at + 4, length);
    if (length) std::memcpy(bytes + at + 8, data, length);
    at += kDescriptorEntryHeaderBytes + length;
    descriptor->entry_count += 1;
  };
  add(kScalerRecordTag, sizeof(record), &record);
  if (written) add(kEffectsTag, written, writer.bytes().data());
  // Length goes in before the checksum, which covers it and uses it as its range.
  descriptor->length = size;
  descriptor->checksum = ComputeGlyphDescriptorChecksum(*descriptor);
  return descriptor;
}

// The sums are made in 64 bits so that a huge entry length cannot wrap round and pass the bounds
// test. Entries may start at unaligned offsets, hence the GetU32 copies.
const uint8_t* FindGlyphDescriptorEntry(const GlyphDescriptor& descriptor, uint32_t tag, uint32_t* length) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&descriptor);
  uint32_t at = kDescriptorHeaderBytes;
  for (uint32_t i = 0; i < descriptor.entry_count; ++i) {
    if (uint64_t{at} + kDescriptorEntryHeaderBytes > descriptor.length) return nullptr;
    const uint32_t entry_tag = GetU32(bytes + at), entry_length = GetU32(bytes + at + 4);
    if (uint64_t{at} + kDescriptorEntryHeaderBytes + entry_length > descriptor.length) return nullptr;
    if (entry_tag == tag) {
      if (length) *length = entry_length;
      return bytes + at + kDescriptorEntryHeaderBytes;
    }
    at += kDescriptorEntryHeaderBytes + entry_length;
  }
  return nullptr;
}

bool GlyphDescriptorsEqual(const GlyphDescriptor& a, const GlyphDescriptor& b) {
  // Comparing lengths first keeps memcmp inside both blocks.
  return a.length == b.length && std::memcmp(&a, &b, a.length) == 0;
}

bool IsValidGlyphDescriptor(const void* data, size_t size) {
  if (size < kDescriptorHeaderBytes + kDescriptorEntryHeaderBytes + sizeof(GlyphScalerRecord) ||
      size > kMaxGlyphDescriptorBytes)
    return false;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  const uint32_t length = GetU32(bytes + 4), count = GetU32(bytes + 8);
  // The stored length must equal `size` before the checksum is computed, since that function
  // trusts the field for its range.
  if (length != size || count < 1 || count > 2) return false;
  uint32_t at = kDescriptorHeaderBytes;
  bool seen_effects = false;
  for (uint32_t i = 0; i < count; ++i) {
    if (uint64_t{at} + kDescriptorEntryHeaderBytes > size) return false;
    const uint32_t tag = GetU32(bytes + at), entry_length = GetU32(bytes + at + 4);
    if (uint64_t{at} + kDescriptorEntryHeaderBytes + entry_length > size) return false;
    if (i == 0) {
      if (tag != kScalerRecordTag || entry_length != sizeof(GlyphScalerRecord)) return false;
    } else if (tag != kEffectsTag || seen_effects || entry_length == 0) {
      return false;
    } else {
      seen_effects = true;
    }
    at += kDescriptorEntryHeaderBytes + entry_length;
  }
  // Bytes left over after the last entry are refused, too.
  if (at != size) return false;
  // Aligned for the header's reads.
  alignas(GlyphDescriptor) uint8_t copy[kMaxGlyphDescriptorBytes];
  std::memcpy(copy, bytes, size);
  const auto* descriptor = reinterpret_cast<const GlyphDescriptor*>(copy);
  return descriptor->checksum == ComputeGlyphDescriptorChecksum(*descriptor);
}

// A missing or wrongly sized entry leaves an all-zero record, which still goes through the
// typeface's filter.
void PrepareGlyphScalerRecord(GlyphScalerRecord* out, const Typeface& typeface, const GlyphEffects& effects,
                              const GlyphDescriptor& descriptor) {
  uint32_t length = 0;
  const uint8_t* entry = FindGlyphDescriptorEntry(descriptor, kScalerRecordTag, &length);
  std::memset(out, 0, sizeof(*out));
  if (entry && length == sizeof(*out)) std::memcpy(out, entry, sizeof(*out));
  typeface.FilterRecord(out);
  // Read after FilterRecord, which may change the colour as well as the mask format tested below.
  uint32_t color = out->luminance_color;
  // With a mask filter the coverage is made with gamma 1, no contrast and black, so it does not
  // depend on the text colour.
  if (effects.mask_filter) {
    out->device_gamma = out->paint_gamma = 0x40;
    out->contrast = 0;
    color = 0xFF000000u;
  }
  if (out->mask_format == kMaskA8) color = GreyOfLuminance(color);
  out->luminance_color = CanonicalLuminanceColor(color);
}

int32_t GlyphAxisAlignment(const GlyphScalerRecord& record) {
  if (!(record.flags & kRecordBaselineSnap)) return 0;
  // A zero here means that the x axis gains no height in the device, so text runs level. The exact
  // comparison works because Quantise turns tiny skews such as 0.0004 into 0. The numbering is
  // that of MakeGlyphPositionRounding's `alignment`.
  if (record.post[1][0] == 0) return 1;
  if (record.post[0][0] == 0) return 2;
  return 0;
}

}  // namespace graphics
