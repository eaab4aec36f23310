// Bitmap sampling procedures: how an image drawn onto native 32-bit pixels without a pipeline
// turns destination pixels into source texels. A sampler is set up once per draw (the pixels to
// sample, from the image or one of its mipmap levels; the inverse of the total transform; the
// paint alpha; tile modes; the filter) and chooses a matrix procedure (destination positions to
// texel indices), a sample procedure (indices to colours) and, for the common cases, one
// procedure that does whole spans.
//
// Index formats written by the matrix procedures:
// - rows: one u32 row index, then `count` i16 column indices, two to a u32, low half first
//   (matrices without skew or perspective, unfiltered);
// - points: one u32 per pixel, y << 16 | x (other matrices, unfiltered);
// - filtered rows: one u32 packed row pair, then one packed column pair per pixel; filtered
//   points: a packed row pair and a packed column pair per pixel. A pair packs
//   first << 18 | weight << 14 | second, the weight in sixteenths toward the second.
#ifndef BRONTILE_GRAPHICS_RASTER_BITMAP_SAMPLER_H_
#define BRONTILE_GRAPHICS_RASTER_BITMAP_SAMPLER_H_

#include <cstdint>

#include "graphics/canvas/image.h"
#include "graphics/core/pixel_view.h"
#include "graphics/core/sampling_choice.h"
#include "graphics/core/transform_matrix.h"
#include "graphics/raster/scratch_arena.h"

namespace graphics {

struct BitmapSamplerState;

using SamplerMatrixProc = void (*)(const BitmapSamplerState& state, uint32_t* indices, int32_t count, int32_t x,
                                   int32_t y);
using SamplerSampleProc = void (*)(const BitmapSamplerState& state, const uint32_t* indices, int32_t count,
                                   uint32_t* colors);
using SamplerShaderProc = void (*)(const BitmapSamplerState& state, int32_t x, int32_t y, uint32_t* colors,
                                   int32_t count);
using SamplerMapProc = Point (*)(const TransformMatrix& matrix, float x, float y);

// Tile modes of the sampler.
enum SamplerTileMode : int32_t { kSamplerClamp = 0, kSamplerRepeat = 1, kSamplerMirror = 2 };

// Textures this wide or high or more are never filtered: the packed pairs hold 14-bit indices.
inline constexpr int32_t kMaxFilteredSamplerSize = 0x4000;

struct BitmapSamplerState {
  const ImmutableImage* image = nullptr;
  PixelView source;
  TransformMatrix inverse;
  uint8_t paint_alpha = 0xFF;
  int32_t tile_x = 0, tile_y = 0;
  bool filter = false;
  SamplerMapProc map_proc = nullptr;
  int64_t fixed_step_x = 0;  // the inverse's x scale as 16.16, saturated
  int64_t fixed_step_y = 0;  // its y skew
  int32_t tile_factor_x = 0, tile_factor_y = 0;
  uint16_t alpha_scale = 256;
  bool point_indices = false;  // the matrix procedure writes the point formats
  SamplerShaderProc shader_proc = nullptr;
  SamplerMatrixProc matrix_proc = nullptr;
  SamplerSampleProc sample_proc = nullptr;
  alignas(16) uint8_t inline_storage[136];
  ScratchArena arena{inline_storage, sizeof(inline_storage)};

  BitmapSamplerState() = default;
  BitmapSamplerState(const BitmapSamplerState&) = delete;
  BitmapSamplerState& operator=(const BitmapSamplerState&) = delete;
};

void InitBitmapSampler(BitmapSamplerState* state, const ImmutableImage& image, int32_t tile_x, int32_t tile_y);
// `inverse` maps device positions to image positions. False when no pixels can be had.
bool SetupBitmapSampler(BitmapSamplerState* state, const TransformMatrix& inverse, uint8_t paint_alpha,
                        const SamplingChoice& sampling);
// False when a procedure the draw needs is missing (different tile modes for x and y).
bool ChooseBitmapSamplerProcs(BitmapSamplerState* state);

// Writes `count` premultiplied native 32-bit colours for the destination run starting at (x, y),
// through the shader procedure when there is one, else the matrix and sample procedures. False
// when the sampler has neither.
bool SampleBitmapSpan(const BitmapSamplerState& state, int32_t x, int32_t y, uint32_t* colors, int32_t count);

// The procedures named for the common cases.
void SampleN32Nearest(const BitmapSamplerState& state, const uint32_t* indices, int32_t count, uint32_t* colors);
void RepeatTranslateN32Proc(const BitmapSamplerState& state, int32_t x, int32_t y, uint32_t* colors, int32_t count);
void ClampTranslateMatrixProc(const BitmapSamplerState& state, uint32_t* indices, int32_t count, int32_t x, int32_t y);
SamplerShaderProc ChooseN32ShaderProc(BitmapSamplerState* state);
SamplerMatrixProc ChooseMatrixProc(BitmapSamplerState* state, bool translate_only);
bool FindIntegerTranslation(BitmapSamplerState* state);

// The filtered sample procedures: portable, and the SSSE3 one that SelectSpanProcsForCpu installs
// when the processor has it. `BilinearSampleProc` answers the installed one.
void BilinearSamplePortable(const BitmapSamplerState& state, const uint32_t* indices, int32_t count, uint32_t* colors);
void BilinearSampleSsse3(const BitmapSamplerState& state, const uint32_t* indices, int32_t count, uint32_t* colors);
SamplerSampleProc BilinearSampleProc();
// The procedure the feature word selects (what SelectSpanProcsForCpu installs).
SamplerSampleProc BilinearSampleProcFor(uint32_t features);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_RASTER_BITMAP_SAMPLER_H_
