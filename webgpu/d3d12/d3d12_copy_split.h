// Buffer-texture copies for Direct3D 12: a placed footprint must start at a multiple of 512 bytes,
// while WebGPU only aligns the buffer offset to a texel block. One WebGPU copy of a layer (or of a
// 3-D box) becomes at most two footprint copies: the bytes before the copy are covered by a larger
// footprint and skipped through an offset inside it, and a first row that would cross the row
// pitch is cut in two. Pure computations; the copy recorder turns them into CopyTextureRegion calls.
#ifndef BRONTILE_WEBGPU_D3D12_D3D12_COPY_SPLIT_H_
#define BRONTILE_WEBGPU_D3D12_D3D12_COPY_SPLIT_H_

#include <array>
#include <cstdint>
#include <vector>

namespace webgpu {

inline constexpr uint64_t kD3D12TextureDataPlacementAlignment = 512;

struct CopyOrigin3D {
  uint32_t x = 0, y = 0, z = 0;
  bool operator==(const CopyOrigin3D&) const = default;
};
struct CopyExtent3D {
  uint32_t width = 0, height = 1, depth = 1;
  bool operator==(const CopyExtent3D&) const = default;
};

// One footprint copy: the footprint at `aligned_offset` is `buffer_size` texels with the copy's
// row pitch; the copy reads `copy_size` texels from `buffer_offset` inside it into the texture at
// `texture_offset`. The footprint's slice pitch is its height in block rows times the row pitch.
struct TextureCopyPiece {
  uint64_t aligned_offset = 0;
  CopyOrigin3D texture_offset;
  CopyOrigin3D buffer_offset;
  CopyExtent3D buffer_size;
  CopyExtent3D copy_size;
  bool operator==(const TextureCopyPiece&) const = default;
};
static_assert(sizeof(TextureCopyPiece) == 56);

struct TextureCopyLayerSplit {
  uint32_t count = 0;
  std::array<TextureCopyPiece, 4> pieces;
};
struct TextureCopyLayersSplit {
  std::array<TextureCopyLayerSplit, 2> layers;
};

struct TexelBlockInfo {
  uint32_t byte_size = 4;
  uint32_t width = 1;
  uint32_t height = 1;
};

TextureCopyLayerSplit SplitTextureCopyLayer(CopyOrigin3D origin, CopyExtent3D size, TexelBlockInfo block,
                                            uint64_t offset, uint32_t bytes_per_row);
// The first two layers of a 2-D array copy (layer 1 at offset + bytes per layer).
TextureCopyLayersSplit SplitTextureCopyLayers(CopyOrigin3D origin, CopyExtent3D size, TexelBlockInfo block,
                                              uint64_t offset, uint32_t bytes_per_row, uint32_t rows_per_image);
// Layer `layer` of a 2-D array copy whose first two layers `split` holds: a shifted copy of one of
// them when the shift keeps the 512-byte alignment, else split anew at its own offset.
TextureCopyLayerSplit SplitOfTextureCopyLayer(const TextureCopyLayersSplit& split, CopyOrigin3D origin,
                                              CopyExtent3D size, TexelBlockInfo block, uint64_t offset,
                                              uint32_t bytes_per_row, uint32_t rows_per_image, uint32_t layer);
// A 3-D box: footprints whose slice pitch is rows per image times the row pitch, so that every
// depth slice starts where WebGPU puts it. When the rows skipped inside the first footprint leave
// too few rows for a slice, each slice is split on its own.
std::vector<TextureCopyPiece> SplitTextureCopy3D(CopyOrigin3D origin, CopyExtent3D size, TexelBlockInfo block,
                                                 uint64_t offset, uint32_t bytes_per_row, uint32_t rows_per_image);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_D3D12_D3D12_COPY_SPLIT_H_
