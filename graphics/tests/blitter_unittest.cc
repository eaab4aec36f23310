/*
 * Checks the raster blitters against independent results. The first test draws random shapes onto
 * a surface, composites the matching coverage with pixman onto a copy of it and compares the two.
 * Later tests record how calls are clipped or split, inspect the stage lists of compiled
 * pipelines, and hold fused or grouped code against a slower route that must give the same pixels.
 * Blitters and their contexts live in a ScratchArena, which has to outlive their use. Random data
 * comes from generators with fixed seeds read in sequence, so an added draw changes the data of
 * all that follow it.
 */
#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "graphics/canvas/image.h"
#include "graphics/core/bitmap.h"
#include "graphics/core/color_type.h"
#include "graphics/core/cpu_features.h"
#include "graphics/core/image_description.h"
#include "graphics/effects/color_effects.h"
#include "graphics/effects/filtered_image.h"
#include "graphics/effects/image_source.h"
#include "graphics/raster/blitter.h"
#include "graphics/raster/pipeline_blitter.h"
#include "graphics/raster/pipeline_builder.h"
#include "graphics/raster/pipeline_stages.h"

namespace graphics {
namespace {

// Size of each Surface and coverage buffer in the pixman comparison. Coverage has no row padding
// and is indexed as y * kWidth + x. The width must stay a multiple of 4, because it is also the
// stride of the a8 mask, and pixman wants strides in whole 32-bit words.
constexpr int kWidth = 40;
constexpr int kHeight = 12;

// A destination of one colour type with its pixman twin over a copy of the same bytes.
struct Surface {
  Surface(int32_t color_type, std::mt19937& rng) : color_type(color_type) {
    const int32_t bpp = BytesPerPixelForColorType(color_type);
    // Adds 4 bytes and rounds down to a multiple of 4, as pixman needs: 164 bytes for 32-bit
    // pixels, 84 for 565 and 44 for a8. The row is thus longer than its pixels, and code that
    // mixes up width and stride gives wrong pixels.
    row_bytes = static_cast<uint64_t>(kWidth * bpp + 4) & ~uint64_t{3};
    bytes.resize(row_bytes * kHeight);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* p = bytes.data() + y * row_bytes + x * bpp;
        if (color_type == kBgra8888ColorType) {
          // Premultiplied: no channel above alpha.
          const uint8_t a = static_cast<uint8_t>(rng());
          // With a = 128 the channels range from 0 to 128. When alpha is 0 no number is drawn,
          // since 0 is the one value allowed.
          for (int k = 0; k < 3; ++k) p[k] = a ? static_cast<uint8_t>(rng() % (a + 1)) : 0;
          p[3] = a;
        } else {
          // Any bit pattern is a valid 565 or a8 pixel, so raw random bytes will do.
          for (int k = 0; k < bpp; ++k) p[k] = static_cast<uint8_t>(rng());
        }
      }
    }
    view.pixels = bytes.data();
    view.row_bytes = row_bytes;
    view.info = MakeImageDescription(kWidth, kHeight, color_type,
                                     color_type == kRgb565ColorType ? kOpaqueAlphaType : kPremulAlphaType);
    // Copied once the pixels are filled in, so that both sides start out equal.
    reference = bytes;
  }
  // Pixman names formats by the native 32-bit or 16-bit word. On a little-endian machine bytes in
  // the order blue, green, red, alpha read as the word a8r8g8b8.
  pixman_format_code_t PixmanFormat() const {
    return color_type == kBgra8888ColorType ? PIXMAN_a8r8g8b8 : color_type == kRgb565ColorType ? PIXMAN_r5g6b5 : PIXMAN_a8;
  }

  int32_t color_type;
  uint64_t row_bytes;
  // The blitter draws into bytes, through the view; pixman draws into reference.
  std::vector<uint8_t> bytes, reference;
  // Points into bytes. A copy of the Surface would still point at the original's buffer, and
  // resizing bytes would leave the pointer dangling.
  PixelView view;
};

// Composites a premultiplied solid through an a8 coverage image onto the reference bytes: OVER
// with pixman's OVER; SRC (a blend that replaces) as pixman's OUT_REVERSE of an opaque solid
// through the coverage and then ADD of the colour through it, d = s x c + d x (1 - c), which is
// SRC where the coverage is 0 or 255.
// A 16-bit destination takes the two steps on a 32-bit copy, so that it is rounded only once.
void PixmanDraw(Surface& s, const std::vector<uint8_t>& coverage, const uint8_t premul[4], bool source_mode) {
  pixman_image_t* target = pixman_image_create_bits(s.PixmanFormat(), kWidth, kHeight,
                                                    reinterpret_cast<uint32_t*>(s.reference.data()),
                                                    static_cast<int>(s.row_bytes));
  // Stays equal to target unless the 32-bit copy is used; the comparison near the end tells the
  // two apart.
  pixman_image_t* dst = target;
  std::vector<uint32_t> wide;
  if (source_mode && s.color_type == kRgb565ColorType) {
    wide.resize(kWidth * kHeight);
    dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, wide.data(), kWidth * 4);
    pixman_image_composite32(PIXMAN_OP_SRC, target, nullptr, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
  }
  // Pixman takes a pointer to non-const bits, so the mask is a copy of the caller's coverage.
  std::vector<uint8_t> mask_bytes(coverage);
  pixman_image_t* mask =
      pixman_image_create_bits(PIXMAN_a8, kWidth, kHeight, reinterpret_cast<uint32_t*>(mask_bytes.data()), kWidth);
  // Multiplying by 257 repeats the byte in both halves of 16 bits: 255 becomes 65535 and 0x80
  // becomes 0x8080. The components go in as red, green, blue, alpha, the order of premul.
  pixman_color_t color{static_cast<uint16_t>(premul[0] * 257), static_cast<uint16_t>(premul[1] * 257),
                       static_cast<uint16_t>(premul[2] * 257), static_cast<uint16_t>(premul[3] * 257)};
  pixman_image_t* solid = pixman_image_create_solid_fill(&color);
  if (source_mode) {
    pixman_color_t white{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    pixman_image_t* opaque = pixman_image_create_solid_fill(&white);
    // This step multiplies the destination by 1 - c and has to come before the ADD; the other way
    // round, the new colour would be scaled down as well.
    pixman_image_composite32(PIXMAN_OP_OUT_REVERSE, opaque, mask, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    pixman_image_unref(opaque);
    pixman_image_composite32(PIXMAN_OP_ADD, solid, mask, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
  } else {
    pixman_image_composite32(PIXMAN_OP_OVER, solid, mask, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
  }
  if (dst != target) {
    pixman_image_composite32(PIXMAN_OP_SRC, dst, nullptr, target, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    pixman_image_unref(dst);
  }
  // The images only wrap memory owned by the vectors, so dropping them frees the wrappers and
  // leaves the drawn pixels in s.reference.
  pixman_image_unref(solid);
  pixman_image_unref(mask);
  pixman_image_unref(target);
}

// The channels of a pixel in the format's own units.
std::vector<int> Channels(int32_t color_type, const uint8_t* p) {
  if (color_type == kBgra8888ColorType) return {p[0], p[1], p[2], p[3]};
  if (color_type == kAlpha8ColorType) return {p[0]};
  const uint16_t v = static_cast<uint16_t>(p[0] | p[1] << 8);
  return {v & 31, (v >> 5) & 63, v >> 11};
}

::testing::AssertionResult SameWithin(const Surface& s, int tolerance) {
  const int32_t bpp = BytesPerPixelForColorType(s.color_type);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const auto got = Channels(s.color_type, s.bytes.data() + y * s.row_bytes + x * bpp);
      const auto want = Channels(s.color_type, s.reference.data() + y * s.row_bytes + x * bpp);
      for (size_t k = 0; k < got.size(); ++k) {
        if (std::abs(got[k] - want[k]) > tolerance) {
          return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") channel " << k << ": " << got[k]
                                               << " want " << want[k];
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// One drawing call and the coverage it should leave.
struct Shape {
  // Also picks the tolerance in DrawsWhatPixmanComposites, which compares these strings, so a
  // renamed shape has to be renamed there too.
  std::string name;
  // Runs after RandomShapes has returned, so it holds its numbers by value and its buffers through
  // shared pointers.
  std::function<void(Blitter*)> draw;
  // One byte per pixel, 0 where the call should leave the surface as it is.
  std::vector<uint8_t> coverage;
};

// Six rounds of five kinds of call give 30 shapes. Their numbers are picked so that what is drawn
// stays inside the surface; only the mask's own bounds may reach past it.
std::vector<Shape> RandomShapes(std::mt19937& rng) {
  std::vector<Shape> shapes;
  // Both ends are included: pick(0, 3) gives 0 to 3. It needs hi >= lo; with hi = lo - 1 the
  // remainder would be taken by 0.
  auto pick = [&rng](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)); };
  auto blank = [] { return std::vector<uint8_t>(kWidth * kHeight, 0); };
  for (int round = 0; round < 6; ++round) {
    {
      // The declarators are evaluated in order, so w can depend on x. At x = 39 the one width left
      // is 1.
      const int x = pick(0, kWidth - 1), y = pick(0, kHeight - 1), w = pick(1, kWidth - x);
      Shape s{"span", [=](Blitter* b) { b->BlitH(x, y, w); }, blank()};
      std::fill_n(s.coverage.begin() + y * kWidth + x, w, 0xFF);
      shapes.push_back(std::move(s));
    }
    {
      // Runs across a row with coverages including 0 and 255.
      const int y = pick(0, kHeight - 1);
      auto aa = std::make_shared<std::vector<uint8_t>>(kWidth + 1);
      // One entry more than the surface is wide, all 0, so that an end marker is left even when
      // the runs start at column 0 and fill the row.
      auto runs = std::make_shared<std::vector<int16_t>>(kWidth + 1, 0);
      Shape s{"anti-aliased runs", nullptr, blank()};
      int x = pick(0, 3);
      const int start = x;
      while (x < kWidth) {
        const int n = pick(1, std::min(6, kWidth - x));
        const int choice = pick(0, 3);
        // About one run in four is forced to 0 and one in four to 255, so the extremes come up far
        // more often than plain random bytes would give them.
        const uint8_t c = choice == 0 ? 0 : choice == 1 ? 0xFF : static_cast<uint8_t>(pick(1, 254));
        (*aa)[x - start] = c;
        (*runs)[x - start] = static_cast<int16_t>(n);
        std::fill_n(s.coverage.begin() + y * kWidth + x, n, c);
        x += n;
      }
      // A run's length and coverage sit at the offset of its first pixel from start. Runs of 3 and
      // 2 pixels are stored as {3, 0, 0, 2, 0, 0}: the entries inside a run are not lengths, and
      // the last 0 ends the row.
      s.draw = [=](Blitter* b) { b->BlitAntiH(start, y, aa->data(), runs->data()); };
      shapes.push_back(std::move(s));
    }
    {
      const int x = pick(0, kWidth - 1), y = pick(0, kHeight - 1), h = pick(1, kHeight - y);
      const uint8_t a = static_cast<uint8_t>(pick(0, 255));
      Shape s{"vertical run", [=](Blitter* b) { b->BlitV(x, y, h, a); }, blank()};
      for (int i = 0; i < h; ++i) s.coverage[(y + i) * kWidth + x] = a;
      shapes.push_back(std::move(s));
    }
    {
      // w counts the interior columns alone and may be 0; the two edge columns come on top, so the
      // shape covers w + 2 columns. At the largest x, 37, w is at most 1, and 37 + 1 + 2 is
      // exactly the surface's width.
      const int x = pick(0, kWidth - 3), w = pick(0, kWidth - x - 2), y = pick(0, kHeight - 1), h = pick(1, kHeight - y);
      const uint8_t la = static_cast<uint8_t>(pick(0, 255)), ra = static_cast<uint8_t>(pick(0, 255));
      Shape s{"anti-aliased rect", [=](Blitter* b) { b->BlitAntiRect(x, y, w, h, la, ra); }, blank()};
      for (int i = 0; i < h; ++i) {
        uint8_t* row = s.coverage.data() + (y + i) * kWidth;
        row[x] = la;
        std::fill_n(row + x + 1, w, 0xFF);
        row[x + 1 + w] = ra;
      }
      shapes.push_back(std::move(s));
    }
    {
      // An a8 mask larger than the clip it is drawn through.
      auto image = std::make_shared<std::vector<uint8_t>>();
      CoverageMask mask;
      // Right and bottom are placeholders here, as they depend on the left and top just picked.
      mask.bounds = {pick(-4, 10), pick(-3, 4), 0, 0};
      mask.bounds.right = mask.bounds.left + pick(8, 30);
      mask.bounds.bottom = mask.bounds.top + pick(3, 10);
      // Three spare bytes per row keep the mask's stride different from its width.
      mask.row_bytes = static_cast<uint32_t>(mask.bounds.width() + 3);
      mask.format = kMaskA8;
      image->resize(mask.row_bytes * mask.bounds.height());
      for (auto& v : *image) v = static_cast<uint8_t>(pick(0, 3) == 0 ? 0xFF : rng());
      // Takes one column off each side of the mask and then cuts to the surface: columns -4 to 4
      // give a clip from 0 to 3. With top -3 and height 3 the clip is empty; the coverage then
      // stays 0 and the blitter must draw nothing.
      const IntRect clip{std::max(0, mask.bounds.left + 1), std::max(0, mask.bounds.top), std::min(kWidth, mask.bounds.right - 1),
                         std::min(kHeight, mask.bounds.bottom)};
      Shape s{"a8 mask", nullptr, blank()};
      for (int y = clip.top; y < clip.bottom; ++y) {
        for (int x = clip.left; x < clip.right; ++x) {
          // The image starts at the corner of the mask's bounds, not at the clip, so the mask's
          // origin is subtracted from both coordinates.
          s.coverage[y * kWidth + x] =
              (*image)[(y - mask.bounds.top) * mask.row_bytes + (x - mask.bounds.left)];
        }
      }
      // The captured mask is const inside the lambda, so the image pointer goes into a copy. The
      // captured shared pointer keeps the bytes alive until the call.
      s.draw = [=](Blitter* b) {
        CoverageMask m = mask;
        m.image = image->data();
        b->BlitMask(m, clip);
      };
      shapes.push_back(std::move(s));
    }
  }
  return shapes;
}

// A shader of one premultiplied native 32-bit colour through a span context.
class SolidSpanShader final : public PaintShader {
 public:
  explicit SolidSpanShader(uint32_t premul) : premul_(premul) {}
  Factory GetFactory() const override { return nullptr; }
  const char* GetTypeName() const override { return "SolidSpanShader"; }
  void Flatten(EffectWriter&) const override {}
  // The shift binds before the comparison: alpha is the top byte of the word.
  bool IsOpaque() const override { return premul_ >> 24 == 0xFF; }
  ShaderSpanContext* MakeSpanContext(ScratchArena* arena, const TransformMatrix&) const override {
    struct Context final : ShaderSpanContext {
      uint32_t color;
      void ShadeSpan(int32_t, int32_t, uint32_t* destination, int32_t count) override {
        std::fill_n(destination, count, color);
      }
    };
    // The colour is copied into a context that the arena owns. MakeBlitter builds the shader on
    // its own stack, so a context that pointed back at the shader would dangle by the time the
    // blitter draws.
    auto* context = arena->MakeDestroyed<Context>();
    context->color = premul_;
    context->flags = IsOpaque() ? kShaderSpanOpaque : 0;
    return context;
  }

 private:
  uint32_t premul_;
};

// A shader with no stages.
class StagelessShader final : public PaintShader {
 public:
  Factory GetFactory() const override { return nullptr; }
  const char* GetTypeName() const override { return "StagelessShader"; }
  void Flatten(EffectWriter&) const override {}
};

enum class Kind { kSolid, kOpaqueBlack, kAlphaOnly, kShader, kPipeline };

struct Case {
  const char* name;
  Kind kind;
  int32_t color_type;
  // Replace rather than draw over. It sets the paint's blender and also sends PixmanDraw down its
  // two-step route; the two have to agree.
  bool source_mode;
  // Forces alpha to 255; otherwise alpha is any byte, 0 and 255 included.
  bool opaque_color;
};

// The shader kind draws premul_word, while the others take their colour from the paint, so the
// caller has to derive both from the same colour. The arena owns the result.
Blitter* MakeBlitter(const Case& c, const PixelView& view, const Paint& paint, ScratchArena* arena,
                     uint32_t premul_word) {
  switch (c.kind) {
    case Kind::kSolid:
      return arena->MakeDestroyed<SolidColorBlitter>(view, paint);
    case Kind::kOpaqueBlack:
      return arena->MakeDestroyed<OpaqueBlackBlitter>(view, paint);
    case Kind::kAlphaOnly:
      return MakeAlphaOnlyBlitter(view, MakeIdentityMatrix(), paint, arena, false, nullptr);
    case Kind::kShader: {
      SolidSpanShader shader(premul_word);
      ShaderSpanContext* context = shader.MakeSpanContext(arena, MakeIdentityMatrix());
      return arena->MakeDestroyed<ShaderBlitter>(view, paint, context);
    }
    case Kind::kPipeline:
      return MakePipelineBlitter(view, paint, MakeIdentityMatrix(), arena, nullptr, SurfaceProperties{});
  }
  // The kinds listed all return above; null would stop the caller at its ASSERT_NE.
  return nullptr;
}

TEST(BlitterTest, DrawsWhatPixmanComposites) {
  const Case cases[] = {
      {"solid colour over", Kind::kSolid, kBgra8888ColorType, false, false},
      {"opaque black over", Kind::kOpaqueBlack, kBgra8888ColorType, false, true},
      {"alpha-only over", Kind::kAlphaOnly, kAlpha8ColorType, false, false},
      {"alpha-only source", Kind::kAlphaOnly, kAlpha8ColorType, true, false},
      {"shader over", Kind::kShader, kBgra8888ColorType, false, false},
      {"opaque shader over", Kind::kShader, kBgra8888ColorType, false, true},
      {"pipeline over 8888", Kind::kPipeline, kBgra8888ColorType, false, false},
      {"pipeline source 8888", Kind::kPipeline, kBgra8888ColorType, true, false},
      {"pipeline opaque over 8888", Kind::kPipeline, kBgra8888ColorType, false, true},
      {"pipeline over 565", Kind::kPipeline, kRgb565ColorType, false, false},
      {"pipeline source 565", Kind::kPipeline, kRgb565ColorType, true, true},
      {"pipeline over a8", Kind::kPipeline, kAlpha8ColorType, false, false},
      {"pipeline source a8", Kind::kPipeline, kAlpha8ColorType, true, false},
  };
  std::mt19937 rng(121);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Shape& shape : RandomShapes(rng)) {
      SCOPED_TRACE(shape.name);
      // A new random destination for each shape, so that rounding differences of one drawing
      // cannot add up with those of the next.
      Surface surface(c.color_type, rng);
      // A premultiplied colour in bytes; the paint holds it unpremultiplied.
      uint8_t premul[4];  // r, g, b, a
      premul[3] = c.opaque_color ? 0xFF : static_cast<uint8_t>(rng() % 256);
      for (int k = 0; k < 3; ++k) {
        premul[k] = c.kind == Kind::kOpaqueBlack ? 0 : static_cast<uint8_t>(premul[3] ? rng() % (premul[3] + 1) : 0);
      }
      Paint paint;
      const float a = premul[3] / 255.0f;
      // Undoes the premultiplication: 64 under alpha 128 is (64 / 255) / (128 / 255) = 0.5. Alpha
      // 0 gives zeros instead of a division by 0.
      const float rgba[4] = {a ? premul[0] / 255.0f / a : 0, a ? premul[1] / 255.0f / a : 0,
                             a ? premul[2] / 255.0f / a : 0, a};
      InitPaintWithColor(&paint, rgba, nullptr);
      if (c.source_mode) SetPaintBlender(&paint, GetBlendModeBlender(static_cast<int32_t>(BlendMode::kSource)));
      // The solid-colour blitter premultiplies its 8-bit colour itself; give pixman the same bytes.
      if (c.kind == Kind::kSolid) {
        SolidColorBlitter probe(surface.view, paint);
        premul[0] = probe.packed() >> 16 & 0xFF;
        premul[1] = probe.packed() >> 8 & 0xFF;
        premul[2] = probe.packed() & 0xFF;
      }
      // Alpha, red, green and blue from the top byte down: red 0x10, green 0x20, blue 0x30 under
      // alpha 0x80 give 0x80102030.
      const uint32_t word = uint32_t{premul[3]} << 24 | uint32_t{premul[0]} << 16 | uint32_t{premul[1]} << 8 | premul[2];
      // Declared after the surface and the paint, so the blitter inside it is destroyed while both
      // still exist.
      ScratchArena arena;
      Blitter* blitter = MakeBlitter(c, surface.view, paint, &arena, word);
      ASSERT_NE(blitter, nullptr);
      // The two drawings are independent: this one changes surface.bytes, the next
      // surface.reference.
      shape.draw(blitter);
      PixmanDraw(surface, shape.coverage, premul, c.source_mode);
      // The solid colour's vertical run and the opaque shader's partial coverage use the 8-bit
      // formulas (x (a + 1) >> 8) that truncate twice: within 2 there, within 1 everywhere else.
      const bool truncating = (c.kind == Kind::kSolid && (shape.name == "vertical run" || shape.name == "anti-aliased rect")) ||
                              (c.kind == Kind::kShader && c.opaque_color && shape.name != "span");
      EXPECT_TRUE(SameWithin(surface, truncating ? 2 : 1));
    }
  }
}

// Records what reaches it.
class RecordingBlitter final : public Blitter {
 public:
  void BlitH(int32_t x, int32_t y, int32_t width) override { Log("H", x, y, width, 0); }
  // Keeps the position alone; the coverages and run lengths are not recorded.
  void BlitAntiH(int32_t x, int32_t y, const uint8_t*, const int16_t*) override { Log("AntiH", x, y, 0, 0); }
  void BlitV(int32_t x, int32_t y, int32_t height, uint8_t alpha) override { Log("V", x, y, height, alpha); }
  void BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) override { Log("Rect", x, y, width, height); }
  void BlitAntiRect(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t la, uint8_t ra) override {
    Log("AntiRect", x, y, width, height, la, ra);
  }
  std::vector<std::string> calls;

 private:
  // Writes four numbers, with 0 for what an operation lacks, so a span of 3 at (5, 2) reads
  // H(5,2,3,0). The last two are added when e is not negative, as in AntiRect(10,1,2,3,255,90).
  void Log(const char* op, int a, int b, int c, int d, int e = -1, int f = -1) {
    std::string s = std::string(op) + "(" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) +
                    "," + std::to_string(d);
    if (e >= 0) s += "," + std::to_string(e) + "," + std::to_string(f);
    calls.push_back(s + ")");
  }
};

// Passes four operations on to the recorder and leaves BlitAntiRect to the base class, so what the
// recorder sees of such a rect is the simpler calls it was split into.
class DefaultsBlitter final : public Blitter {
 public:
  explicit DefaultsBlitter(RecordingBlitter* log) : log_(log) {}
  void BlitH(int32_t x, int32_t y, int32_t w) override { log_->BlitH(x, y, w); }
  void BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) override {
    log_->BlitAntiH(x, y, aa, runs);
  }
  void BlitV(int32_t x, int32_t y, int32_t h, uint8_t a) override { log_->BlitV(x, y, h, a); }
  void BlitRect(int32_t x, int32_t y, int32_t w, int32_t h) override { log_->BlitRect(x, y, w, h); }

 private:
  RecordingBlitter* log_;
};

TEST(BlitterTest, EdgeCases) {
  // Each row draws through a clipping blitter over a recorder (no clip: the defaults).
  struct Row {
    const char* name;
    std::optional<IntRect> clip;
    std::function<void(Blitter*)> draw;
    std::vector<std::string> want;
  };
  // In an anti-aliased rect x is the left edge column and the interior starts at x + 1. At x = 4
  // and width 3 the interior is Rect(5,2,3,5). At x = 8 and width 4 the interior is columns 9 to
  // 12 and the right edge is 8 + 1 + 4 = 13.
  const Row rows[] = {
      {"anti-aliased rect with both edge coverages 0 draws only its interior", std::nullopt,
       [](Blitter* b) { DefaultBlitAntiRect(b, 4, 2, 3, 5, 0, 0); }, {"Rect(5,2,3,5)"}},
      // Columns 10 to 12 full, 13 at the right coverage: an anti-aliased rect from 10 of width 2
      // whose left edge (interior) has coverage 255.
      {"the clip {10, 0, 20, 10} cuts an anti-aliased rect at x = 8, width 4 to columns 10 to 13",
       IntRect{10, 0, 20, 10}, [](Blitter* b) { b->BlitAntiRect(8, 1, 4, 3, 40, 90); }, {"AntiRect(10,1,2,3,255,90)"}},
      {"the clip keeps only the right edge column", IntRect{13, 0, 20, 10},
       [](Blitter* b) { b->BlitAntiRect(8, 1, 4, 3, 40, 90); }, {"V(13,1,3,90)"}},
      {"a vertical run is cut to the clip rows", IntRect{0, 2, 5, 6},
       [](Blitter* b) {
         // Rows 0 to 9 meet the clip's rows 2 to 5, which leaves 4 rows from row 2. Column 5 is
         // the clip's exclusive right edge, so the second run draws nothing.
         b->BlitV(1, 0, 10, 7);
         b->BlitV(5, 0, 10, 7);
       },
       {"V(1,2,4,7)"}},
      {"a region's rects reach the rect operation", std::nullopt,
       [](Blitter* b) {
         Region region;
         // One band from row 1 to row 2, with columns 0 to 2 and 4 to 6 inside it, hence two rects
         // of 2 by 1.
         RegionSetBands(&region, {{0, 2, 4, 6}}, 1, {2});
         BlitRegionRects(b, region);
       },
       {"Rect(0,1,2,1)", "Rect(4,1,2,1)"}},
  };
  for (const Row& row : rows) {
    RecordingBlitter log;
    DefaultsBlitter defaults(&log);
    if (row.clip) {
      // The clipping blitter draws straight into the recorder, not through the defaults, so a
      // clipped anti-aliased rect shows up as one call.
      RectClippingBlitter clipped(&log, *row.clip);
      row.draw(&clipped);
    } else {
      row.draw(&defaults);
    }
    EXPECT_EQ(log.calls, row.want) << row.name;
  }

  // The two ends have to be exact: alpha 255 gives 255 whatever was there, and alpha 0 changes no
  // byte. A rounding error would show in one of the three values.
  uint8_t bytes[3] = {10, 128, 250};
  AlphaSrcOverSpan(bytes, 255, 3);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 3), (std::vector<uint8_t>{255, 255, 255}));
  uint8_t kept[3] = {10, 128, 250};
  AlphaSrcOverSpan(kept, 0, 3);
  EXPECT_EQ(std::vector<uint8_t>(kept, kept + 3), (std::vector<uint8_t>{10, 128, 250}));

  // A transparent colour writes nothing through the vertical run.
  uint32_t pixels[4] = {0x80402010, 0x80402010, 0x80402010, 0x80402010};
  PixelView view{pixels, 4, MakeNative32ImageDescription(1, 4, kPremulAlphaType)};
  Paint paint;
  // Alpha is 0 while the colour bits are not, so the premultiplied colour is 0. Even at coverage
  // 255 the run must leave the pixels alone and not darken them by a rounding step.
  SetPaintColor(&paint, 0x00FF8040);
  SolidColorBlitter(view, paint).BlitV(0, 0, 4, 255);
  EXPECT_EQ(pixels[3], 0x80402010u);

  // No sprite blitter for an unpremultiplied source, whatever else would suit it.
  uint32_t source_pixels[4] = {};
  PixelView source{source_pixels, 8, MakeNative32ImageDescription(2, 2, kUnpremulAlphaType)};
  ScratchArena arena;
  Paint plain;
  EXPECT_EQ(ChooseImageCopyBlitter(view, plain, source, 0, 0, &arena, nullptr), nullptr);

  // Numbers outside the blend modes give null, so a caller has to check before using the result. A
  // valid mode returns the same shared object each time, which lets blenders be compared by
  // pointer.
  EXPECT_EQ(GetBlendModeBlender(29), nullptr);
  EXPECT_EQ(GetBlendModeBlender(-1), nullptr);
  RefPtr<PaintBlender> first = GetBlendModeBlender(3), second = GetBlendModeBlender(3);
  EXPECT_EQ(first.get(), second.get());
}

TEST(BlitterTest, BlendModeHelpers) {
  // Runs past the valid modes on purpose: 29, which has no blender, must simply answer false.
  for (int mode = 0; mode <= 30; ++mode) {
    const bool always = mode == 2 || mode == 4 || mode == 12;
    // Coverage can be folded into the source when scaling the source first equals blending and
    // then interpolating. For s + d * (1 - a) both give s * c + d * (1 - a * c). With a coverage
    // per channel, a * c differs between channels, and one alpha value cannot hold them all.
    const bool unless_per_channel = mode == 3 || mode == 8 || mode == 9 || mode == 11;
    EXPECT_EQ(BlendModeTakesCoverageAsAlpha(mode, false), always || unless_per_channel) << mode;
    EXPECT_EQ(BlendModeTakesCoverageAsAlpha(mode, true), always) << mode;
  }
  Paint solid;
  Paint translucent;
  SetPaintAlpha(&translucent, 0.5f);
  // Takes the paint by value, so solid and translucent keep their own blenders from row to row.
  auto with_mode = [](Paint p, int32_t mode) {
    SetPaintBlender(&p, GetBlendModeBlender(mode));
    return p;
  };
  struct Row {
    int32_t mode;
    int32_t solid_flag, solid_no_flag, translucent_flag;
  };
  // The flag changes the result for the solid paint in modes 2 and 6 alone; the paint's alpha
  // changes it in modes 1, 5 and 6.
  const Row rows[] = {{0, 0, 0, 0}, {1, 1, 1, 0}, {2, 2, 0, 2}, {3, 1, 1, 1},
                      {4, 2, 2, 2}, {5, 2, 2, 0}, {6, 1, 0, 0}, {7, 0, 0, 0}};
  for (const Row& r : rows) {
    EXPECT_EQ(ClassifyPaintBlendMode(with_mode(solid, r.mode), true), r.solid_flag) << r.mode;
    EXPECT_EQ(ClassifyPaintBlendMode(with_mode(solid, r.mode), false), r.solid_no_flag) << r.mode;
    EXPECT_EQ(ClassifyPaintBlendMode(with_mode(translucent, r.mode), true), r.translucent_flag) << r.mode;
  }
  // A blend mode blender appends its blend stage.
  ScratchArena arena;
  PipelineBuilder builder(&arena);
  ASSERT_TRUE(GetBlendModeBlender(24)->AppendStages(&builder));
  EXPECT_EQ(builder.last->stage, BlendModeStage(24));
}

// Weight 255 must give the source exactly and weight 0 must leave the destination, with no
// rounding trace of the other. Seven pixels are no multiple of 4, so code that works in groups has
// to get its leftover pixels right as well.
TEST(BlitterTest, LerpRowAndRowProcedures) {
  std::vector<uint32_t> d(7, 0x10203040), s(7, 0xF0E0D0C0);
  LerpRow32(d.data(), s.data(), 7, 255);
  for (uint32_t v : d) EXPECT_EQ(v, 0xF0E0D0C0u);
  std::fill(d.begin(), d.end(), 0x10203040u);
  LerpRow32(d.data(), s.data(), 7, 0);
  for (uint32_t v : d) EXPECT_EQ(v, 0x10203040u);
  EXPECT_EQ(PickRowProc32(1), &LerpRow32);
  EXPECT_NE(PickRowProc32(2), nullptr);
}

TEST(ScratchArenaTest, ResetRunsDestructorsNewestFirst) {
  // Declared before the arena, since the destructors the arena runs write into it.
  std::vector<int> order;
  struct Noted {
    std::vector<int>* order;
    int id;
    ~Noted() { order->push_back(id); }
  };
  // Far too small for 20 objects that hold a pointer and an int, so the arena has to go to the
  // heap, which heap_bytes() confirms.
  uint8_t block[64];
  ScratchArena arena(block, sizeof(block));
  // The argument is a temporary whose destructor writes its id as well, so the list is cleared
  // before the arena's own objects are counted.
  for (int i = 0; i < 20; ++i) arena.MakeDestroyed<Noted>(Noted{&order, i});
  order.clear();  // the temporaries
  EXPECT_GT(arena.heap_bytes(), 0u);
  arena.Reset();
  ASSERT_EQ(order.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], 19 - i);
  EXPECT_EQ(arena.heap_bytes(), 0u);
  // The first block is in use again.
  void* p = arena.Allocate(8, 8);
  // An address inside the block shows that Reset went back to the caller's memory instead of
  // staying with a heap block.
  EXPECT_GE(static_cast<uint8_t*>(p), block);
  EXPECT_LT(static_cast<uint8_t*>(p), block + sizeof(block));
}

// ---- Pipeline routes -----------------------------------------------------------------------------

struct Destination {
  // Allocates 8 bytes per pixel whatever the format: 16 x 4 pixels of 4 bytes use 256 of 512
  // bytes. Tests that compare the whole vector thereby notice writes behind the image as well. The
  // fill of 0x55 gives drawings that blend a known start.
  Destination(int32_t color_type, int32_t alpha_type, int width = 16, int height = 4)
      : bytes(static_cast<size_t>(width * height * 8), 0x55) {
    view.pixels = bytes.data();
    view.row_bytes = static_cast<uint64_t>(width * BytesPerPixelForColorType(color_type));
    view.info = MakeImageDescription(width, height, color_type, alpha_type);
  }
  std::vector<uint8_t> bytes;
  // Points into bytes, so a Destination must not be copied and then drawn through its copy's view.
  PixelView view;
};

// The downcast is unchecked and relies on the factory returning a PipelineBlitter. A null result
// stays null through it, which callers test for.
PipelineBlitter* MakeRouteBlitter(const PixelView& view, const Paint& paint, ScratchArena* arena) {
  return static_cast<PipelineBlitter*>(
      MakePipelineBlitter(view, paint, MakeIdentityMatrix(), arena, nullptr, SurfaceProperties{}));
}

bool Contains(const std::vector<int32_t>& stages, int32_t stage) {
  return std::find(stages.begin(), stages.end(), stage) != stages.end();
}
// Gives the list's size when the stage is missing, so a check that the index plus 1 is below the
// size also catches an absent stage.
ptrdiff_t IndexOf(const std::vector<int32_t>& stages, int32_t stage) {
  return std::find(stages.begin(), stages.end(), stage) - stages.begin();
}

TEST(PipelineBlitterTest, Routes) {
  ScratchArena arena;
  {
    // An opaque constant with source-over fills memory and compiles nothing.
    Destination d(kBgra8888ColorType, kPremulAlphaType);
    Paint paint;
    SetPaintColor(&paint, 0xFF204080);
    PipelineBlitter* b = MakeRouteBlitter(d.view, paint, &arena);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->fills_memory());
    b->BlitRect(1, 1, 3, 2);
    EXPECT_TRUE(b->compiled_runners().empty());
    uint32_t px;
    // Byte 68 is row 1, column 1: the first pixel of the rect.
    std::memcpy(&px, d.bytes.data() + 16 * 4 + 4, 4);
    EXPECT_EQ(px, 0xFF204080u);
  }
  {
    // Half-transparent on a 32-bit destination: the fused source-over.
    Destination d(kBgra8888ColorType, kPremulAlphaType);
    Paint paint;
    SetPaintColor(&paint, 0x80204080);
    PipelineBlitter* b = MakeRouteBlitter(d.view, paint, &arena);
    b->BlitRect(0, 0, 16, 4);
    // One rect needs one runner, so the list has a single entry to inspect.
    ASSERT_EQ(b->compiled_runners().size(), 1u);
    const auto& stages = b->compiled_runners()[0].stages;
    EXPECT_EQ(stages.back(), kStageSourceOver8888);
    // The colour travels through the pipeline as red, green, blue, alpha, so a BGRA destination
    // needs the swap before it is stored.
    EXPECT_TRUE(Contains(stages, kStageSwapRedBlue));
  }
  {
    // Spans of coverage 0 draw nothing; of 255 exactly what rects draw.
    Destination spans(kRgb565ColorType, kOpaqueAlphaType), rects(kRgb565ColorType, kOpaqueAlphaType);
    Paint paint;
    SetPaintColor(&paint, 0x9A3060C0);
    PipelineBlitter* a = MakeRouteBlitter(spans.view, paint, &arena);
    PipelineBlitter* r = MakeRouteBlitter(rects.view, paint, &arena);
    // The single run of 3 takes its coverage from aa[0]; the 255 inside it must not be read as a
    // coverage of its own.
    const uint8_t aa[3] = {0, 255, 0};
    const int16_t runs[5] = {3, 0, 0, 0, 0};
    // Drawn from x = 2, the runs are 2 to 4 at 0, 5 to 8 at 255 and 9 to 11 at 0. That leaves the
    // 4 pixels from column 5, which is the rect drawn for comparison.
    const uint8_t mixed[] = {0, 0, 0, 255, 0, 0, 0, 0, 0, 0};
    const int16_t mixed_runs[] = {3, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0};
    a->BlitAntiH(0, 0, aa, runs);
    a->BlitAntiH(2, 1, mixed, mixed_runs);
    r->BlitRect(5, 1, 4, 1);
    EXPECT_EQ(spans.bytes, rects.bytes);
    // Partial coverage never occurs here, so the runner named "span" must not have been compiled
    // at all.
    for (const auto& runner : a->compiled_runners()) EXPECT_STRNE(runner.name, "span");
  }
  {
    // A shader that cannot append its stages gives no blitter.
    Destination d(kBgra8888ColorType, kPremulAlphaType);
    Paint paint;
    SetPaintShader(&paint, RefPtr<PaintShader>(new StagelessShader));
    EXPECT_EQ(MakeRouteBlitter(d.view, paint, &arena), nullptr);
  }
  {
    // An unpremultiplied destination: 6 after loading, 103 before storing.
    Destination d(kRgba8888ColorType, kUnpremulAlphaType);
    Paint paint;
    SetPaintColor(&paint, 0x80FF0000);
    PipelineBlitter* b = MakeRouteBlitter(d.view, paint, &arena);
    b->BlitRect(0, 0, 2, 2);
    ASSERT_EQ(b->compiled_runners().size(), 1u);
    const auto& stages = b->compiled_runners()[0].stages;
    const ptrdiff_t load = IndexOf(stages, kStageLoadDestination8888);
    ASSERT_LT(load + 1, static_cast<ptrdiff_t>(stages.size()));
    EXPECT_EQ(stages[load + 1], kStagePremultiplyDestination);
    ASSERT_GE(stages.size(), 2u);
    EXPECT_EQ(stages[stages.size() - 2], kStageUnpremultiply);
    EXPECT_EQ(stages.back(), kStageStore8888);
  }
  {
    // A three-plane mask applies its planes right after the colour.
    Destination d(kBgra8888ColorType, kPremulAlphaType);
    Paint paint;
    SetPaintColor(&paint, 0x80204080);
    PipelineBlitter* b = MakeRouteBlitter(d.view, paint, &arena);
    // Three planes of 4 x 2 bytes, matching the mask's bounds of columns 2 to 5 and rows 1 to 2.
    std::vector<uint8_t> planes(3 * 4 * 2, 128);
    CoverageMask mask{planes.data(), {2, 1, 6, 3}, 4, kMaskThreePlanes};
    b->BlitMask(mask, {0, 0, 16, 4});
    ASSERT_EQ(b->compiled_runners().size(), 1u);
    const auto& stages = b->compiled_runners()[0].stages;
    EXPECT_EQ(stages[0], kStageConstantColor);
    EXPECT_EQ(stages[1], kStageThreePlaneMask);
    EXPECT_TRUE(Contains(stages, kStageScaleByMaskA8));
  }
  {
    // Dithering asks for the destination's rate only for colours that vary.
    Destination d(kRgb565ColorType, kOpaqueAlphaType);
    Paint paint;
    SetPaintDither(&paint, true);
    // Half alpha still makes one constant colour, so the blitter's rate is 0 although the 565
    // format has a rate of its own.
    SetPaintAlpha(&paint, 0.5f);
    EXPECT_EQ(MakeRouteBlitter(d.view, paint, &arena)->dither_rate(), 0.0f);
    EXPECT_GT(DitherRateForColorType(kRgb565ColorType), 0.0f);
    EXPECT_EQ(DitherRateForColorType(kBgra8888ColorType), 0.0f);
  }
}

// A shader whose stages put one premultiplied colour in the working colour, pixel by pixel.
class StagedColorShader final : public PaintShader {
 public:
  explicit StagedColorShader(const float premul[4]) { std::copy(premul, premul + 4, premul_); }
  Factory GetFactory() const override { return nullptr; }
  const char* GetTypeName() const override { return "StagedColorShader"; }
  void Flatten(EffectWriter&) const override {}
  bool IsOpaque() const override { return premul_[3] == 1.0f; }
  bool AppendStages(const StageContext& context, const TransformMatrix&) const override {
    // The stage is given a pointer to the four floats, not their values, so they go into the arena
    // and last as long as the pipeline, whatever happens to the shader.
    float* color = context.arena->MakeArray<float>(4);
    std::copy(premul_, premul_ + 4, color);
    AppendPipelineStage(context.builder, kStageConstantColor, color);
    return true;
  }

 private:
  float premul_[4];
};

TEST(PipelineBlitterTest, FoldedColorFilterEqualsFilteringTheUnfilteredResult) {
  struct FilterCase {
    const char* name;
    uint32_t filter_color;
    int32_t filter_mode;
    // Premultiplied red, green, blue, alpha: no channel is above the last one.
    float shader[4];
    float alpha;
  };
  const FilterCase cases[] = {
      {"source-over red, opaque shader", 0x80FF0000, 3, {0.2f, 0.4f, 0.6f, 1.0f}, 1.0f},
      {"source-over red, paint alpha", 0x80FF0000, 3, {0.2f, 0.4f, 0.6f, 1.0f}, 0.5f},
      {"modulate, translucent shader", 0xFF80C040, 13, {0.1f, 0.3f, 0.5f, 0.6f}, 1.0f},
      {"destination-in, paint alpha", 0x40000000, 6, {0.5f, 0.25f, 0.125f, 0.75f}, 0.8f},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchArena arena;
    const RefPtr<PaintShader> shader(new StagedColorShader(c.shader));
    Paint plain;
    SetPaintShader(&plain, shader);
    SetPaintAlpha(&plain, c.alpha);
    SetPaintBlender(&plain, GetBlendModeBlender(1));
    // Copied after shader, alpha and blender are set, so the colour filter is the sole difference
    // between the two paints.
    Paint filtered = plain;
    SetPaintColorFilter(&filtered, MakeBlendColorEffectFrom32(c.filter_color, c.filter_mode));
    FoldPaintColorFilter(&filtered);
    // Folding has to clear the paint's own filter; left in place, it could be applied a second
    // time.
    ASSERT_FALSE(filtered.color_filter);

    Destination unfiltered_pixels(kRgba8888ColorType, kPremulAlphaType);
    Destination filtered_pixels(kRgba8888ColorType, kPremulAlphaType);
    Blitter* a = MakeRouteBlitter(unfiltered_pixels.view, plain, &arena);
    Blitter* b = MakeRouteBlitter(filtered_pixels.view, filtered, &arena);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->BlitRect(0, 0, 16, 4);
    const uint8_t aa[2] = {255, 0};
    const int16_t runs[17] = {16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The plain paint is drawn as a rect and the filtered one as rows at coverage 255, so the
    // comparison spans both routes. The run of 16 is followed by a 0 at index 16, which ends the
    // row.
    for (int32_t y = 0; y < 4; ++y) b->BlitAntiH(0, y, aa, runs);

    for (size_t i = 0; i < 16 * 4; ++i) {
      const uint8_t* u = unfiltered_pixels.bytes.data() + i * 4;
      const uint8_t* f = filtered_pixels.bytes.data() + i * 4;
      // Read back from 8 bits, so the values are already rounded once before the filter runs; the
      // second rounding to 8 bits is why the check below allows a difference of 1.
      const float in[4] = {u[0] / 255.0f, u[1] / 255.0f, u[2] / 255.0f, u[3] / 255.0f};
      float out[4];
      MakeBlendColorEffectFrom32(c.filter_color, c.filter_mode)->FilterColor(out, in, nullptr);
      for (int ch = 0; ch < 4; ++ch) {
        const int expected = static_cast<int>(std::lround(std::clamp(out[ch], 0.0f, 1.0f) * 255.0f));
        ASSERT_NEAR(f[ch], expected, 1) << "pixel " << i << " channel " << ch;
      }
    }
  }
}

// A paint drawing a 2x2 sRGB-encoded image, whose source appends the decoding curve with its
// transfer function as the stage's context.
Paint SrgbImagePaint() {
  Bitmap bitmap;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns a Paint.
  EXPECT_TRUE(TryAllocBitmapPixels(&bitmap, MakeImageDescription(2, 2, kSrgba8888ColorType, kOpaqueAlphaType), 8));
  const uint8_t texels[4][4] = {{0x80, 0x40, 0xC0, 0xFF}, {0x20, 0xE0, 0x60, 0xFF},
                                {0xFF, 0x10, 0x90, 0xFF}, {0x08, 0x70, 0xF8, 0xFF}};
  for (int i = 0; i < 4; ++i)
    std::memcpy(static_cast<uint8_t*>(bitmap.pixels()) + (i / 2) * 8 + (i % 2) * 4, texels[i], 4);
  SetBitmapImmutable(&bitmap);
  Paint paint;
  SetPaintShader(&paint, MakeImageColorSource(MakeImageFromBitmap(bitmap), kTileRepeat, kTileRepeat,
                                              SamplingChoice{}, nullptr));
  SetPaintBlender(&paint, GetBlendModeBlender(1));
  return paint;
}

// A call of its own gives the factory a frame that is gone once it returns. Inlined, its locals
// would sit in the test's frame and survive, and a dangling stage context would go unnoticed.
[[gnu::noinline]] Blitter* MakeBlitterInItsOwnCall(const PixelView& view, const Paint& paint, ScratchArena* arena) {
  return MakePipelineBlitter(view, paint, MakeIdentityMatrix(), arena, nullptr, SurfaceProperties{});
}

// Writes over the stack below the caller's frame, where the last call's frame was.
[[gnu::noinline]] uint32_t ReuseTheStack() {
  // Volatile, so that the writes are really made although nothing else needs them. The sum adds
  // every 512th byte, 16 * 255 = 4080, and gives the caller a result to use.
  volatile uint8_t bytes[8192];
  for (size_t i = 0; i < sizeof(bytes); ++i) bytes[i] = 0xFF;
  uint32_t sum = 0;
  for (size_t i = 0; i < sizeof(bytes); i += 512) sum += bytes[i];
  return sum;
}

// Everything a blitter's stages read lives as long as the blitter, not as long as the call that
// made it: drawn after another call has reused the stack, the image draws as it does at once.
TEST(PipelineBlitterTest, StageContextsOutliveTheCallThatMadeTheBlitter) {
  const Paint paint = SrgbImagePaint();
  ScratchArena arena;
  Destination now(kRgba8888ColorType, kPremulAlphaType, 4, 2);
  Destination later(kRgba8888ColorType, kPremulAlphaType, 4, 2);
  Blitter* at_once = MakeBlitterInItsOwnCall(now.view, paint, &arena);
  ASSERT_NE(at_once, nullptr);
  at_once->BlitRect(0, 0, 4, 2);
  Blitter* kept = MakeBlitterInItsOwnCall(later.view, paint, &arena);
  ASSERT_NE(kept, nullptr);
  // Has to stand between making the blitter and drawing with it: a context left on the old stack
  // would then read 0xFF bytes, and the two images would differ.
  EXPECT_GT(ReuseTheStack(), 0u);
  kept->BlitRect(0, 0, 4, 2);
  EXPECT_EQ(later.bytes, now.bytes);
  // The texels were decoded: 0x80 encoded is about 0x37 in linear light.
  EXPECT_NEAR(now.bytes[0], 0x37, 2);
}

// The filter's own stages cannot stand in for the colour they work on, so a shader without stages
// must still mean no blitter after folding.
TEST(PipelineBlitterTest, FoldedColorFilterNeedsTheInnerShadersStages) {
  ScratchArena arena;
  Destination d(kBgra8888ColorType, kPremulAlphaType);
  Paint paint;
  SetPaintShader(&paint, RefPtr<PaintShader>(new StagelessShader));
  SetPaintColorFilter(&paint, MakeBlendColorEffectFrom32(0x80FF0000, 3));
  FoldPaintColorFilter(&paint);
  EXPECT_EQ(MakeRouteBlitter(d.view, paint, &arena), nullptr);
}

// Source-over of the constant premultiplied `color` onto rows of 32-bit pixels through the general
// pipeline of stages, as a rect runner of the pipeline blitter runs it.
void GeneralSourceOver(std::vector<uint32_t>& pixels, size_t stride, size_t width, size_t height, float* color,
                       bool swap) {
  ScratchArena arena;
  // The stride counts pixels, not bytes, as it steps through 32-bit words.
  PipelineMemoryContext memory{pixels.data(), stride};
  PipelineBuilder p(&arena);
  // The stage refers to the caller's floats, which therefore have to stay unchanged until the
  // runner has been called.
  AppendPipelineStage(&p, kStageConstantColor, color);
  AppendDestinationTypeStage(&p, kRgba8888ColorType);
  if (swap) AppendPipelineStage(&p, kStageSwapRedBlue, nullptr);
  AppendPipelineStage(&p, kStageSourceOver8888, &memory);
  PipelineRunner runner;
  CompilePipeline(&p, &runner);
  // Makes sure the compiler chose the low start. Another start could round differently, and the
  // exact comparisons made with this result would no longer mean anything.
  ASSERT_EQ(runner.start, GetPipelineStageTables().low_start);
  runner(0, 0, width, height);
}

TEST(PipelineBlitterTest, FusedSolidSourceOverEqualsTheGeneralPipeline) {
  InitGraphicsLibraryGlobals();
  std::vector<uint32_t> features = {0};
  // Word 0 selects the row that needs no extra features. The real word is added only on a
  // processor with AVX2, so instructions it lacks are never run.
  if (GetProcessorFeatures() & kCpuAvx2) features.push_back(GetProcessorFeatures());
  // Unpremultiplied ARGB colours over every alpha class: clear, nearly clear, half, nearly opaque.
  const uint32_t colors[] = {0x00000000, 0x01FFFFFF, 0x0180FF00, 0x7F336699, 0x80336699, 0x80FFFFFF,
                             0x80000000, 0xC8FF0080, 0xFE123456, 0xFEFFFFFF, 0x40FFFFFF, 0xB4A0B0C0};
  // 37 is four steps of 8 and a tail of 5. The stride leaves 3 pixels per row undrawn, and as
  // whole buffers are compared, a write past the row's end shows too.
  constexpr size_t kWidth = 37, kHeight = 3, kStride = 40;  // a tail after the 8-pixel steps
  std::mt19937 random(11);
  std::vector<uint32_t> start(kStride * kHeight);
  for (uint32_t& p : start) p = static_cast<uint32_t>(random());
  // Puts a clear pixel and an opaque white one into the first step, the two ends that random words
  // hardly ever hit.
  start[0] = 0;
  start[1] = 0xFFFFFFFFu;
  for (uint32_t argb : colors) {
    const float a = static_cast<float>(argb >> 24) / 255.0f;
    // Premultiplies as floats: 0x80336699 has a = 128 / 255, about 0.502, and red 0x33 / 255 =
    // 0.2, so the first entry is about 0.1.
    float color[4] = {static_cast<float>((argb >> 16) & 0xFF) / 255.0f * a,
                      static_cast<float>((argb >> 8) & 0xFF) / 255.0f * a, static_cast<float>(argb & 0xFF) / 255.0f * a,
                      a};
    for (bool swap : {false, true}) {
      std::vector<uint32_t> expected = start;
      GeneralSourceOver(expected, kStride, kWidth, kHeight, color, swap);
      for (uint32_t word : features) {
        SCOPED_TRACE(testing::Message() << std::hex << argb << " swap " << swap << " features " << word);
        std::vector<uint32_t> fused = start;
        const SolidSourceOverRow row = SolidSourceOverRowFor(word);
        // The fused row takes the colour as one packed word, with the swap of red and blue already
        // done in it, where the general pipeline has a stage for it.
        const uint32_t source = LowConstantWord8888(color, swap);
        for (size_t y = 0; y < kHeight; ++y) row(fused.data() + y * kStride, kWidth, source);
        EXPECT_EQ(fused, expected);
      }
    }
  }
}

TEST(PipelineBlitterTest, HalfTransparentRectsDrawWhatTheGeneralPipelineDraws) {
  for (uint32_t argb : {0x80336699u, 0x01FFFFFFu, 0xFE102030u}) {
    SCOPED_TRACE(testing::Message() << std::hex << argb);
    constexpr int kWidth = 21, kHeight = 5;
    Destination d(kBgra8888ColorType, kPremulAlphaType, kWidth, kHeight);
    std::mt19937 random(argb);
    for (uint8_t& byte : d.bytes) byte = static_cast<uint8_t>(random());
    std::vector<uint32_t> expected(static_cast<size_t>(kWidth) * kHeight);
    // The buffer has 8 bytes per pixel, so this copies the first half, which is the image.
    std::memcpy(expected.data(), d.bytes.data(), expected.size() * 4);
    Paint paint;
    SetPaintColor(&paint, argb);
    ScratchArena arena;
    PipelineBlitter* b = MakeRouteBlitter(d.view, paint, &arena);
    ASSERT_NE(b, nullptr);
    b->BlitRect(2, 1, 17, 3);
    const float a = static_cast<float>(argb >> 24) / 255.0f;
    float color[4] = {static_cast<float>((argb >> 16) & 0xFF) / 255.0f * a,
                      static_cast<float>((argb >> 8) & 0xFF) / 255.0f * a, static_cast<float>(argb & 0xFF) / 255.0f * a,
                      a};
    // Starts at pixel (2, 1), index 21 + 2 = 23. Drawing 17 x 3 at the origin of this window with
    // the full stride of 21 reaches the same pixels as the BlitRect above.
    std::vector<uint32_t> window(expected.begin() + kWidth + 2, expected.end());
    GeneralSourceOver(window, kWidth, 17, 3, color, true);
    std::copy(window.begin(), window.end(), expected.begin() + kWidth + 2);
    std::vector<uint32_t> drawn(expected.size());
    std::memcpy(drawn.data(), d.bytes.data(), drawn.size() * 4);
    EXPECT_EQ(drawn, expected);
  }
}

// An 8-bit mask blitted by the solid-colour blitter (four pixels at a time, then one) gives exactly
// what coverage runs of one pixel give, for opaque and translucent colours over random pixels, and
// for whole groups of four at full coverage.
TEST(SolidColorBlitterTest, MasksBlendAsCoverageRuns) {
  std::mt19937 rng(198);
  for (uint32_t color : {0xFF000000u, 0xFF2080C0u, 0x80402010u, 0x01FFFFFFu}) {
    constexpr int32_t kW = 23, kH = 5;
    std::vector<uint32_t> by_mask(kW * kH), by_runs(kW * kH);
    for (size_t i = 0; i < by_mask.size(); ++i) {
      const uint32_t a = rng() & 0xFF;
      // At most a, so the pixels are valid premultiplied ones; both buffers receive the same word.
      const auto channel = [&](int shift) { return (uint32_t(rng() % (a + 1))) << shift; };
      by_mask[i] = by_runs[i] = a << 24 | channel(16) | channel(8) | channel(0);
    }
    std::vector<uint8_t> coverage(kW * kH);
    for (uint8_t& c : coverage) {
      const uint32_t pick = rng() % 4;
      c = pick == 0 ? 0 : pick == 1 ? 255 : uint8_t(rng());
    }
    // A fully covered row: whole groups of four at full coverage.
    std::fill_n(coverage.begin() + 2 * kW, kW, uint8_t{255});
    Paint paint;
    SetPaintColor(&paint, color);
    PixelView mask_view{by_mask.data(), kW * 4, MakeNative32ImageDescription(kW, kH, kPremulAlphaType)};
    PixelView runs_view{by_runs.data(), kW * 4, MakeNative32ImageDescription(kW, kH, kPremulAlphaType)};
    CoverageMask mask;
    mask.image = coverage.data();
    mask.bounds = {0, 0, kW, kH};
    mask.row_bytes = kW;
    mask.format = kMaskA8;
    // Leaving out column 0 starts the rows off the buffer's edge and gives 22 pixels: five groups
    // of four and two single ones. Column 0 must stay as it was, which the comparison covers.
    SolidColorBlitter(mask_view, paint).BlitMask(mask, {1, 0, kW, kH});
    SolidColorBlitter runs_blitter(runs_view, paint);
    // One run of a single pixel, then the 0 that ends the row.
    const int16_t runs[2] = {1, 0};
    // Starts at column 1 to match the clip of the mask. Each call reads its one coverage straight
    // from the mask's buffer, so both blitters see the same values.
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 1; x < kW; ++x) runs_blitter.BlitAntiH(x, y, &coverage[size_t(y) * kW + x], runs);
    EXPECT_EQ(by_mask, by_runs) << std::hex << color;
  }
}

}  // namespace
}  // namespace graphics
