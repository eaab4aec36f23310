/*
 * Allocates, measures, places and serialises single glyphs. Image sizes follow from the mask
 * format and dimensions, so a reader must take the record before the image: nothing in the stream
 * says whether an image follows or how large it is. Images and outlines read back live in the
 * GlyphArena passed in, so a record's pointers last only as long as that arena.
 * MakeGlyphPositionRounding prepares the offsets and masks with which PackGlyphAtPosition splits a
 * drawing position into a whole pixel and a packed id.
 */
#include "graphics/text/glyph.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "graphics/core/fatal_error.h"
#include "graphics/text/glyph_scaler.h"

namespace graphics {

// Bump allocation: `pad` brings the cursor up to the alignment, so an address ending in 5 with
// alignment 4 skips 3 bytes. `alignment` must not be zero. When a request does not fit, the rest
// of the current block is given up and a new block started.
void* GlyphArena::Allocate(size_t size, size_t alignment) {
  size_t pad = cursor_ ? (alignment - reinterpret_cast<uintptr_t>(cursor_) % alignment) % alignment : 0;
  if (!cursor_ || pad + size > left_) {
    // The 16 spare bytes leave room for the padding at the largest alignment. A first request of
    // 100 bytes takes a block of 1024; a later one of 5000 takes at least 5016. The usual block
    // size doubles with each new block up to 64 KiB.
    const size_t block = std::max(next_block_, size + 16);
    blocks_.push_back(std::make_unique<uint8_t[]>(block));
    next_block_ = std::min<size_t>(next_block_ * 2, 64 * 1024);
    cursor_ = blocks_.back().get();
    left_ = block;
    bytes_ += block;
    pad = (alignment - reinterpret_cast<uintptr_t>(cursor_) % alignment) % alignment;
  }
  uint8_t* at = cursor_ + pad;
  cursor_ = at + size;
  left_ -= pad + size;
  std::memset(at, 0, size);
  return at;
}

GlyphDrawable* GlyphArena::AdoptDrawable(std::unique_ptr<GlyphDrawable> drawable) {
  drawables_.push_back(std::move(drawable));
  return drawables_.back().get();
}

GlyphOutline* GlyphArena::MakeOutline() {
  outlines_.push_back(std::make_unique<GlyphOutline>());
  return outlines_.back().get();
}

void CopyGlyphRecord(GlyphRecord* destination, const GlyphRecord& source) {
  std::memcpy(static_cast<void*>(destination), &source, sizeof(GlyphRecord));
}

uint32_t GlyphRowBytes(const GlyphRecord& glyph) {
  switch (glyph.mask_format) {
    case kMaskOneBit: return (uint32_t{glyph.width} + 7) / 8;
    case kMaskA8:
    case kMaskThreePlanes:
    case kMaskGlyphA8: return glyph.width;
    case kMaskArgb32: return 4u * glyph.width;
    case kMaskLcd16: return 2u * glyph.width;
    default: ReportGraphicsFatalError("glyph mask format out of range");
  }
}

// Zero means that there is no image to make. A 10 by 20 glyph takes 400 bytes as LCD16 and 600 as
// three planes, since GlyphRowBytes counts the row of one plane only.
size_t GlyphImageSize(const GlyphRecord& glyph) {
  if (glyph.width == 0 || glyph.width >= kMaxGlyphImageWidth) return 0;
  const size_t size = size_t{GlyphRowBytes(glyph)} * glyph.height;
  return glyph.mask_format == kMaskThreePlanes ? size * 3 : size;
}

namespace {

int32_t SaturatedAdd(int64_t a, int64_t b) {
  return static_cast<int32_t>(std::clamp<int64_t>(a + b, INT32_MIN, INT32_MAX));
}

// NaN becomes 0 and the rest is held to the 32-bit range, so the cast is defined and the 64-bit
// sum in SaturatedAdd cannot overflow.
int64_t ClampedFloor(float v) {
  if (std::isnan(v)) return 0;
  return static_cast<int64_t>(std::clamp<double>(std::floor(v), INT32_MIN, INT32_MAX));
}

}  // namespace

void GetGlyphMask(const GlyphRecord& glyph, CoverageMask* out) { GetGlyphMaskAt(glyph, out, 0, 0); }

// With x = 10.7, left = -2 and width = 8 the mask spans 8 to 16. Right and bottom are added to the
// already clamped left and top, so at the edge of the integer range the box shrinks instead of
// wrapping round.
void GetGlyphMaskAt(const GlyphRecord& glyph, CoverageMask* out, float x, float y) {
  out->image = glyph.image;
  out->bounds.left = SaturatedAdd(ClampedFloor(x), glyph.left);
  out->bounds.top = SaturatedAdd(ClampedFloor(y), glyph.top);
  out->bounds.right = SaturatedAdd(out->bounds.left, glyph.width);
  out->bounds.bottom = SaturatedAdd(out->bounds.top, glyph.height);
  out->row_bytes = GlyphRowBytes(glyph);
  out->format = glyph.mask_format;
}

// A null outline still gets a holder, with has_outline false, so that "known to have none" differs
// from "not asked yet" (a null pointer). Calling this again points the glyph at a new holder while
// the arena keeps the old one alive.
void SetGlyphOutline(GlyphRecord* glyph, GlyphArena* arena, const VectorPath* outline, bool hairline) {
  GlyphOutline* holder = arena->MakeOutline();
  if (outline) {
    holder->path = *outline;
    holder->path.bounds();
    holder->has_outline = true;
    holder->hairline = hairline;
  }
  glyph->outline = holder;
}

bool SetGlyphOutlineOnce(GlyphRecord* glyph, GlyphArena* arena, const VectorPath* outline, bool hairline) {
  if (glyph->outline) return false;
  SetGlyphOutline(glyph, arena, outline, hairline);
  return glyph->outline->has_outline;
}

// False also means that an outline was already set, so callers that need the path must ask
// GetGlyphOutlinePath instead of relying on this result.
bool SetGlyphOutlineFromScaler(GlyphRecord* glyph, GlyphArena* arena, GlyphScaler* scaler) {
  if (glyph->outline) return false;
  GetGlyphOutline(scaler, glyph, arena);
  return glyph->outline && glyph->outline->has_outline;
}

const VectorPath* GetGlyphOutlinePath(const GlyphRecord& glyph) {
  return glyph.outline && glyph.outline->has_outline ? &glyph.outline->path : nullptr;
}

bool IsGlyphOutlineHairline(const GlyphRecord& glyph) { return glyph.outline && glyph.outline->hairline; }

void WriteGlyphRecord(const GlyphRecord& glyph, EffectWriter& writer) {
  writer.WriteU32(glyph.packed_id);
  writer.WritePoint(glyph.advance[0], glyph.advance[1]);
  writer.WriteU32(uint32_t{glyph.width} << 16 | glyph.height);
  // The casts to 16 bits drop the sign extension, which would otherwise overwrite the other half:
  // top = -10 and left = 3 give 0x0003FFF6.
  writer.WriteU32(static_cast<uint16_t>(glyph.top) | uint32_t{static_cast<uint16_t>(glyph.left)} << 16);
  writer.WriteU32(glyph.mask_format);
}

void ReadGlyphRecord(std::optional<GlyphRecord>* out, EffectReader& reader) {
  GlyphRecord glyph;
  const uint32_t id = reader.ReadU32();
  float advance[2] = {0, 0};
  reader.ReadPoint(advance);
  const uint32_t size = reader.ReadU32();
  const uint32_t place = reader.ReadU32();
  const uint32_t format = reader.ReadU32();
  // A format out of range is refused here because GlyphRowBytes would later end the process on it.
  if (format > kMaskGlyphA8) reader.Fail();
  if (!reader.IsValid()) {
    out->reset();
    return;
  }
  // Keeps the 20 bits that the packed id uses. The image, outline and drawable pointers stay null
  // until they are read or made separately.
  glyph.packed_id = id & 0xFFFFF;
  glyph.advance[0] = advance[0];
  glyph.advance[1] = advance[1];
  glyph.width = static_cast<uint16_t>(size >> 16);
  glyph.height = static_cast<uint16_t>(size & 0xFFFF);
  glyph.top = static_cast<int16_t>(place & 0xFFFF);
  glyph.left = static_cast<int16_t>(place >> 16);
  glyph.mask_format = static_cast<uint8_t>(format);
  *out = glyph;
}

namespace {

// Writer and reader both apply this test to the record, so they agree without a flag in the
// stream. Changing it on one side alone would put the reader out of step.
bool ImageCrossesProcesses(const GlyphRecord& glyph) {
  return glyph.width != 0 && std::max(glyph.width, glyph.height) < kMaxSerializedGlyphSide;
}

}  // namespace

void WriteGlyphImage(const GlyphRecord& glyph, EffectWriter& writer) {
  if (!ImageCrossesProcesses(glyph)) return;
  const size_t size = GlyphImageSize(glyph);
  writer.WriteByteArray(glyph.image, static_cast<uint32_t>(size));
}

// Returns 0 when no image was sent, when it is empty and when reading fails. After a failed read
// the image pointer is left as it was, and the arena keeps the memory.
size_t ReadGlyphImage(GlyphRecord* glyph, EffectReader& reader, GlyphArena* arena) {
  if (!ImageCrossesProcesses(*glyph)) return 0;
  const size_t size = GlyphImageSize(*glyph);
  const size_t alignment = glyph->mask_format == kMaskLcd16 ? 2 : glyph->mask_format == kMaskArgb32 ? 4 : 1;
  // A glyph with width but no height has size 0, so at least one byte is asked for.
  auto* memory = static_cast<uint8_t*>(arena->Allocate(std::max<size_t>(size, 1), alignment));
  if (!reader.ReadByteArray(memory, static_cast<uint32_t>(size)) || !reader.IsValid()) return 0;
  glyph->image = memory;
  return size;
}

void WriteGlyphOutline(const GlyphRecord& glyph, EffectWriter& writer) {
  const VectorPath* path = GetGlyphOutlinePath(glyph);
  if (!path) {
    writer.WriteU32(0);
    return;
  }
  writer.WriteU32(1);
  writer.WriteBool(glyph.outline->hairline);
  writer.WriteU32(static_cast<uint32_t>(path->verb_count()));
  writer.WriteByteArray(path->verbs(), static_cast<uint32_t>(path->verb_count()));
  writer.WriteScalarArray(reinterpret_cast<const float*>(path->points()), static_cast<uint32_t>(path->point_count()) * 2);
  writer.WriteScalarArray(path->weights(), static_cast<uint32_t>(path->weight_count()));
}

// True means that the stream was well formed, not that the glyph has an outline.
bool ReadGlyphOutline(GlyphRecord* glyph, EffectReader& reader, GlyphArena* arena) {
  const uint32_t present = reader.ReadU32();
  if (!reader.Validate(present <= 1)) return false;
  if (present == 0) {
    if (!glyph->outline) SetGlyphOutline(glyph, arena, nullptr, false);
    return true;
  }
  const bool hairline = reader.ReadBool();
  const uint32_t verb_count = reader.ReadU32();
  if (!reader.Validate(verb_count <= kMaxSerializedOutlineVerbs)) return false;
  std::vector<uint8_t> verbs(verb_count);
  if (!reader.ReadByteArray(verbs.data(), verb_count)) return false;
  uint32_t points = 0, weights = 0;
  for (uint8_t verb : verbs) {
    static constexpr uint8_t kPoints[6] = {1, 1, 2, 2, 3, 0};
    // Must come before the table lookup, which has entries only up to the close verb. The point
    // and weight totals come from the verbs: move, quad and close need 1 + 2 + 0 = 3 points, read
    // as 6 floats.
    if (!reader.Validate(verb <= kPathClose)) return false;
    points += kPoints[verb];
    weights += verb == kPathConic;
  }
  std::vector<Point> xy(points);
  std::vector<float> w(weights);
  if (!reader.ReadScalarArray(xy.data(), points * 2) || !reader.ReadScalarArray(w.data(), weights)) return false;
  for (const Point& p : xy)
    if (!reader.Validate(std::isfinite(p.x) && std::isfinite(p.y))) return false;
  VectorPath path;
  size_t p = 0, k = 0;
  // Walks the verbs with the same point counts as the table above, so `p` and `k` stay inside the
  // arrays. The two must be changed together.
  for (uint8_t verb : verbs) {
    switch (verb) {
      case kPathMove: path.MoveTo(xy[p]); p += 1; break;
      case kPathLine: path.LineTo(xy[p]); p += 1; break;
      case kPathQuad: path.QuadTo(xy[p], xy[p + 1]); p += 2; break;
      case kPathConic: path.ConicTo(xy[p], xy[p + 1], w[k++]); p += 2; break;
      case kPathCubic: path.CubicTo(xy[p], xy[p + 1], xy[p + 2]); p += 3; break;
      default: path.Close();
    }
  }
  // An outline already present wins, but the bytes have been consumed by now, so the reader is in
  // place for what follows.
  if (!glyph->outline) SetGlyphOutline(glyph, arena, &path, hairline);
  return true;
}

// Without sub-pixel placement the defaults stay: add a half and round to whole pixels. Otherwise
// an axis with quarter-pixel steps gets 0.125, half a step. Alignment 1 keeps the steps in x only,
// alignment 2 in y only, and the other axis rounds to whole pixels with its field masked out.
void MakeGlyphPositionRounding(GlyphPositionRounding* out, bool subpixel, int32_t alignment) {
  *out = GlyphPositionRounding{};
  if (!subpixel) return;
  out->x = alignment == 1 ? 0.125f : alignment == 2 ? 0.5f : 0.125f;
  out->y = alignment == 1 ? 0.5f : 0.125f;
  if (alignment == 0) out->x = out->y = 0.125f;
  out->x_integer_mask = alignment != 2 ? ~0u : 0;
  out->y_integer_mask = alignment != 1 ? ~0u : 0;
  out->x_field_mask = alignment != 2 ? 3u : 0;
  out->y_field_mask = alignment != 1 ? 3u << 18 : 0;
}

uint32_t PackGlyphAtPosition(const GlyphPositionRounding& rounding, uint16_t glyph, float x, float y,
                             int32_t* pixel_x, int32_t* pixel_y) {
  // With an offset of 0.125, x = 10.3 becomes 10.425: pixel 10, quarter 1, so it is drawn at
  // 10.25. x = 10.9 becomes 11.025 and carries over to pixel 11, quarter 0. Positions must be
  // finite, as PrepareGlyphsForMasks ensures.
  const float rx = x + rounding.x, ry = y + rounding.y;
  const float fx = std::floor(rx), fy = std::floor(ry);
  *pixel_x = static_cast<int32_t>(std::clamp<double>(fx, INT32_MIN, INT32_MAX));
  *pixel_y = static_cast<int32_t>(std::clamp<double>(fy, INT32_MIN, INT32_MAX));
  const uint32_t qx = static_cast<uint32_t>((rx - fx) * 4) & 3, qy = static_cast<uint32_t>((ry - fy) * 4) & 3;
  return uint32_t{glyph} << 2 | (qx & rounding.x_field_mask) | ((qy << 18) & rounding.y_field_mask);
}

}  // namespace graphics
