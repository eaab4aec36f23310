// Blitter: the span writer of the rasteriser. Scan conversion hands it spans, anti-aliased runs,
// vertical runs, rects, masks and anti-aliased pixel pairs; the blitters below turn them into pixel
// writes: clipping wrappers, alpha-only destinations, a solid colour and opaque black on native
// 32-bit pixels, opaque and translucent shaders, and the sprite blitters that copy an image at an
// integer offset. Blitters live in the draw's ScratchArena, which destroys them on reset.
#ifndef BRONTILE_GRAPHICS_RASTER_BLITTER_H_
#define BRONTILE_GRAPHICS_RASTER_BLITTER_H_

#include <cstdint>
#include <vector>

#include "graphics/core/paint.h"
#include "graphics/core/pixel_view.h"
#include "graphics/core/ref_counted.h"
#include "graphics/raster/coverage_mask.h"
#include "graphics/raster/region.h"
#include "graphics/raster/scratch_arena.h"

namespace graphics {

class Blitter {
 public:
  virtual ~Blitter() = default;
  // Full coverage over [x, x + width) of row y.
  virtual void BlitH(int32_t x, int32_t y, int32_t width) = 0;
  // Runs from x: runs[i] pixels of coverage aa[i] (aa advances with the runs); a run of 0 ends.
  virtual void BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) = 0;
  virtual void BlitV(int32_t x, int32_t y, int32_t height, uint8_t alpha);
  virtual void BlitRect(int32_t x, int32_t y, int32_t width, int32_t height);
  // A rect with one partly covered column on each side: la at x, ra at x + 1 + width.
  virtual void BlitAntiRect(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t la, uint8_t ra);
  // The part of the mask inside `clip`.
  virtual void BlitMask(const CoverageMask& mask, const IntRect& clip);
  virtual void BlitAntiH2(int32_t x, int32_t y, uint8_t a0, uint8_t a1);
};

// The default operations, callable from overrides.
void DefaultBlitRect(Blitter* blitter, int32_t x, int32_t y, int32_t width, int32_t height);
void DefaultBlitAntiRect(Blitter* blitter, int32_t x, int32_t y, int32_t width, int32_t height, uint8_t la,
                         uint8_t ra);

// Forwards what falls inside the clip rect.
class RectClippingBlitter final : public Blitter {
 public:
  RectClippingBlitter(Blitter* blitter, const IntRect& clip) : blitter_(blitter), clip_(clip) {}
  void BlitH(int32_t x, int32_t y, int32_t width) override;
  void BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) override;
  void BlitV(int32_t x, int32_t y, int32_t height, uint8_t alpha) override;
  void BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void BlitAntiRect(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t la, uint8_t ra) override;
  void BlitMask(const CoverageMask& mask, const IntRect& clip) override;

 private:
  Blitter* blitter_;
  IntRect clip_;
  // Scratch of the cut runs, kept between rows.
  std::vector<int16_t> cut_runs_;
  std::vector<uint8_t> cut_aa_;
};

// The rect operation for every rect of the region.
void BlitRegionRects(Blitter* blitter, const Region& region);

// What a shader gives the shader blitter: flags (bit 0: every colour opaque) and premultiplied
// native 32-bit colours of a span.
struct ShaderSpanContext {
  virtual ~ShaderSpanContext() = default;
  virtual void ShadeSpan(int32_t x, int32_t y, uint32_t* destination, int32_t count) = 0;
  uint32_t flags = 0;
};
inline constexpr uint32_t kShaderSpanOpaque = 1;

// Base of the blitters that write pixels themselves.
class PixelWriteBlitter : public Blitter {
 public:
  PixelWriteBlitter(const PixelView& destination, const Paint& paint, ShaderSpanContext* context)
      : destination_(destination), shader_(paint.shader), context_(context) {}

 protected:
  PixelView destination_;
  RefPtr<PaintShader> shader_;
  ShaderSpanContext* context_;
};

// The span procedures of an alpha-only destination: single pixel (paint alpha, destination byte),
// full-coverage span, span with coverage.
using AlphaPixelProc = uint8_t (*)(uint8_t alpha, uint8_t destination);
using AlphaSpanProc = void (*)(uint8_t* destination, uint8_t alpha, int32_t count);
using AlphaCoverageSpanProc = void (*)(uint8_t* destination, uint8_t alpha, int32_t count, uint8_t coverage);
struct AlphaProcTable {
  AlphaPixelProc pixel;
  AlphaSpanProc span;
  AlphaCoverageSpanProc coverage_span;
};
// x / 255 rounded, exact for 0 <= x <= 65025.
constexpr uint32_t Div255(uint32_t x) { return (x * 257 + 32896) >> 16; }
void AlphaSrcOverSpan(uint8_t* destination, uint8_t alpha, int32_t count);
void AlphaSrcOverSpanWithCoverage(uint8_t* destination, uint8_t alpha, int32_t count, uint8_t coverage);
// The tables of source-over (3) and source (1); null for other modes.
const AlphaProcTable* GetAlphaProcTable(int32_t blend_mode);

class AlphaOnlyBlitter final : public PixelWriteBlitter {
 public:
  AlphaOnlyBlitter(const PixelView& destination, const Paint& paint, const AlphaProcTable& procs, uint8_t alpha)
      : PixelWriteBlitter(destination, paint, nullptr), procs_(procs), alpha_(alpha) {}
  void BlitH(int32_t x, int32_t y, int32_t width) override;
  void BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) override;
  void BlitV(int32_t x, int32_t y, int32_t height, uint8_t alpha) override;
  uint8_t alpha() const { return alpha_; }

 private:
  uint8_t* Row(int32_t x, int32_t y) const { return static_cast<uint8_t*>(destination_.AddressOf(x, y)); }
  AlphaProcTable procs_;
  uint8_t alpha_;
};

// Writes the coverage itself into an alpha-only destination (the mask a clip or filter draws).
class AlphaOnlyCoverageBlitter final : public PixelWriteBlitter {
 public:
  AlphaOnlyCoverageBlitter(const PixelView& destination, const Paint& paint)
      : PixelWriteBlitter(destination, paint, nullptr) {}
  void BlitH(int32_t x, int32_t y, int32_t width) override;
  void BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) override;
  void BlitV(int32_t x, int32_t y, int32_t height, uint8_t alpha) override;
};

// Null unless the destination is alpha-only and the paint has no shader, colour filter or clip
// shader; with `coverage_mode` an AlphaOnlyCoverageBlitter, else source-over or source only. The
// clip shader reference is released.
Blitter* MakeAlphaOnlyBlitter(const PixelView& destination, const TransformMatrix& matrix, const Paint& paint,
                              ScratchArena* arena, bool coverage_mode, RefPtr<PaintShader> clip_shader);

// The paint colour as unpremultiplied 32-bit ARGB (each channel rounded).
uint32_t PaintColorToArgb(const Paint& paint);

// Source-over of one colour onto native 32-bit pixels.
class SolidColorBlitter : public PixelWriteBlitter {
 public:
  SolidColorBlitter(const PixelView& destination, const Paint& paint);
  void BlitH(int32_t x, int32_t y, int32_t width) override;
  void BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) override;
  void BlitV(int32_t x, int32_t y, int32_t height, uint8_t alpha) override;  // SolidColorBlitV
  void BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void BlitMask(const CoverageMask& mask, const IntRect& clip) override;
  void BlitAntiH2(int32_t x, int32_t y, uint8_t a0, uint8_t a1) override;  // SolidColorBlitAntiH2

  uint32_t packed() const { return packed_; }

 protected:
  uint32_t* Row(int32_t x, int32_t y) const { return static_cast<uint32_t*>(destination_.AddressOf(x, y)); }
  void BlendRun(uint32_t* row, int32_t count, uint32_t coverage);

  uint32_t color_;   // unpremultiplied ARGB
  uint32_t packed_;  // premultiplied A << 24 | R << 16 | G << 8 | B
  uint32_t alpha_;
  uint32_t red_, green_, blue_;  // premultiplied
};

// Opaque black: full coverage fills, partial coverage is a cheaper blend.
class OpaqueBlackBlitter final : public SolidColorBlitter {
 public:
  using SolidColorBlitter::SolidColorBlitter;
  void BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) override;  // OpaqueBlackBlitAntiH
};

// Row procedures of 32-bit premultiplied pixels: (destination, source, count, coverage). Flags:
// bit 0 global alpha (the coverage applies), bit 1 the source has per-pixel alpha.
using RowProc32 = void (*)(uint32_t* destination, const uint32_t* source, int32_t count, uint8_t coverage);
RowProc32 PickRowProc32(uint32_t flags);
void LerpRow32(uint32_t* destination, const uint32_t* source, int32_t count, uint8_t coverage);
// Chooses the processor-specific span procedures once per process.
void SelectSpanProcsForCpu();

// A shader over native 32-bit pixels through its span context.
class ShaderBlitter final : public PixelWriteBlitter {
 public:
  ShaderBlitter(const PixelView& destination, const Paint& paint, ShaderSpanContext* context);
  ~ShaderBlitter() override;
  void BlitH(int32_t x, int32_t y, int32_t width) override;  // ShaderBlitH
  void BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) override;
  void BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) override;  // ShaderBlitRect

 private:
  uint32_t* buffer_;
  RowProc32 proc_;
  RowProc32 coverage_proc_;
  bool shade_direct_;
};

// Base of the sprite blitters: a source drawn with its top-left at (left, top).
class ImageCopyBlitter : public Blitter {
 public:
  explicit ImageCopyBlitter(const PixelView& source) : source_(source) {}
  // Stores the destination, offset and paint; false when the sprite cannot be drawn.
  virtual bool Setup(const PixelView& destination, int32_t left, int32_t top, const Paint& paint);
  void BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) override;

 protected:
  PixelView destination_;
  PixelView source_;
  int32_t left_ = 0;
  int32_t top_ = 0;
  const Paint* paint_ = nullptr;
};

bool CanCopySpritePixels(const PixelView& destination, const PixelView& source, const Paint& paint);
// Null for an unpremultiplied source, or when no sprite blitter can draw it.
Blitter* ChooseImageCopyBlitter(const PixelView& destination, const Paint& paint, const PixelView& source,
                                int32_t left, int32_t top, ScratchArena* arena, RefPtr<PaintShader> clip_shader);
// The native 32-bit sprite blitter, or null for colour filters, mask filters, a source of another
// colour type or blending other than plain source-over.
ImageCopyBlitter* ChooseImageCopyBlitter32(const PixelView& source, const Paint& paint, ScratchArena* arena);
// The global alpha of a native 32-bit sprite blitter (255 for other blitters).
uint8_t SpriteBlitterGlobalAlpha(const Blitter* blitter);
// When set, every sprite goes to the pipeline sprite blitter.
void SetForcePipelineSprites(bool force);

// Modes 2, 4, 12; and 3, 8, 9, 11 unless coverage is per channel.
bool BlendModeTakesCoverageAsAlpha(int32_t mode, bool per_channel_coverage);
// The process-wide blender of a mode 0..28 (a new reference), null otherwise.
RefPtr<PaintBlender> GetBlendModeBlender(int32_t mode);
// The paint's plain blend mode (source-over without a blender); false for another blender.
bool GetPaintBlendMode(const Paint& paint, int32_t* mode);
// 0, 1 or 2: how far a paint's blend may be simplified (1 and 2 allow the cheaper routes).
int32_t ClassifyPaintBlendMode(const Paint& paint, bool flag);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_RASTER_BLITTER_H_
