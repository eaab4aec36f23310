// Glyph scaler records and descriptors: the exact combination of typeface, size, transform, stroke,
// mask format, hinting, LCD layout and quantised text colour a glyph is made for, packed with the
// drawing effects into a tagged, checksummed block that is the identity of a glyph strike.
#ifndef BRONTILE_GRAPHICS_TEXT_GLYPH_DESCRIPTOR_H_
#define BRONTILE_GRAPHICS_TEXT_GLYPH_DESCRIPTOR_H_

#include <cstddef>
#include <cstdint>

#include "graphics/core/paint.h"
#include "graphics/core/pixel_conversion.h"
#include "graphics/core/shared_bytes.h"
#include "graphics/core/transform_matrix.h"
#include "graphics/raster/coverage_mask.h"
#include "graphics/text/fonts.h"

namespace graphics {

// Record flags.
enum GlyphRecordFlags : uint16_t {
  kRecordStrokeAndFill = 0x0001,
  kRecordFontFlag1 = 0x0004,
  kRecordSubpixelPositioning = 0x0010,
  kRecordFontFlag0 = 0x0020,
  kRecordHintingMask = 0x0180,
  kRecordLcdVertical = 0x0200,
  kRecordLcdBgr = 0x0400,
  kRecordA8FromLcd = 0x0800,
  kRecordFontFlag3 = 0x1000,
  kRecordBaselineSnap = 0x2000,
  kRecordNeedsForeground = 0x4000,
};

// Context flags of MakeGlyphScalerRecord.
inline constexpr uint32_t kGlyphContextGammaCorrect = 1;
inline constexpr uint32_t kGlyphContextContrastBoost = 2;

struct GlyphScalerRecord {
  uint32_t typeface_id;
  float text_size;
  float pre_scale_x;
  float pre_skew_x;
  float post[2][2];
  float frame_width;  // -1: filled only
  float miter_limit;
  uint32_t foreground_color;
  uint32_t luminance_color;
  uint8_t device_gamma;  // byte / 64; 0 the standard curve
  uint8_t paint_gamma;
  uint8_t contrast;      // 0 or 0x80
  uint8_t reserved;
  uint8_t mask_format;   // 0 one bit, 1 8-bit coverage, 4 LCD
  uint8_t stroke_join_cap;
  uint16_t flags;
};
static_assert(sizeof(GlyphScalerRecord) == 56);

// The paint's path effect and mask filter (no references of their own).
struct GlyphEffects {
  const PaintPathEffect* path_effect = nullptr;
  const PaintMaskFilter* mask_filter = nullptr;
};

inline constexpr uint32_t kScalerRecordTag = 0x73726563;  // "srec"
inline constexpr uint32_t kEffectsTag = 0x65666374;       // "efct"
inline constexpr uint32_t kDescriptorHeaderBytes = 12;
inline constexpr uint32_t kDescriptorEntryHeaderBytes = 8;
// Descriptors from other processes longer than this are refused.
inline constexpr uint32_t kMaxGlyphDescriptorBytes = 4096;

// The matrix grid of the record (post matrix values are multiples of its reciprocal).
inline constexpr double kGlyphMatrixGrid = 1024.0;
// Emboldening: extra stroke per text size at the two keys (sizes), and the width a fill starts at.
inline constexpr float kEmboldenSizeKeys[2] = {9, 36};
inline constexpr float kEmboldenExtraPerSize[2] = {1.0f / 24, 1.0f / 32};
inline constexpr float kEmboldenBaseWidth = 0;
// LCD glyphs larger than this (device area in square pixels, or size with a trivial matrix) are
// made as 8-bit coverage.
inline constexpr float kMaxLcdGlyphArea = 160.0f * 160.0f;
inline constexpr float kMaxLcdGlyphSize = 160.0f;

// Each channel's top three bits repeated across the byte; alpha 0xFF.
uint32_t CanonicalLuminanceColor(uint32_t argb);
float InterpolateScalarTable(float x, const float* keys, const float* values, int32_t n);

void MakeGlyphScalerRecord(const TextFont& font, const Paint& paint, const SurfaceProperties& surface,
                           uint32_t context_flags, const TransformMatrix& device_matrix, GlyphScalerRecord* record,
                           GlyphEffects* effects);
const GlyphDescriptor* BuildGlyphDescriptor(const GlyphScalerRecord& record, const GlyphEffects& effects,
                                            GlyphDescriptorHolder* holder);
// The record a scaler works from: the descriptor's, filtered by the typeface and adjusted for a
// mask filter and 8-bit coverage.
void PrepareGlyphScalerRecord(GlyphScalerRecord* out, const Typeface& typeface, const GlyphEffects& effects,
                              const GlyphDescriptor& descriptor);
// 0 none, 1 text runs along x, 2 along y (baseline snapping).
int32_t GlyphAxisAlignment(const GlyphScalerRecord& record);

// The bytes of the entry with `tag` (its length in `length` when given), or null.
const uint8_t* FindGlyphDescriptorEntry(const GlyphDescriptor& descriptor, uint32_t tag, uint32_t* length = nullptr);
uint32_t ComputeGlyphDescriptorChecksum(const GlyphDescriptor& descriptor);
bool GlyphDescriptorsEqual(const GlyphDescriptor& a, const GlyphDescriptor& b);
// Whether `size` bytes from another process are one whole descriptor: a length that matches and is
// at most kMaxGlyphDescriptorBytes, entries inside it, a first "srec" entry of 56 bytes, no tag but
// "srec" and "efct", each at most once, and a checksum that matches.
bool IsValidGlyphDescriptor(const void* bytes, size_t size);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_TEXT_GLYPH_DESCRIPTOR_H_
