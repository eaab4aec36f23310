/*
 * Cuts a copy between a linear buffer and a texture into placed footprints whose starts are
 * multiples of 512 bytes. One routine splits a single layer; the array and 3-D routines build on
 * it, reusing a split by moving its offsets when the distance between layers keeps the alignment
 * and splitting again where it does not. Nothing is stored between calls, so the caller has to
 * pass the same layout values to the array routine and to the per-layer lookup that follows it.
 */
#include "webgpu/d3d12/d3d12_copy_split.h"

#include "base/logging.h"

namespace webgpu {

namespace {

uint64_t AlignDown(uint64_t value) { return value / kD3D12TextureDataPlacementAlignment * kD3D12TextureDataPlacementAlignment; }

// `by` has to be a multiple of 512, or the shifted footprints lose their alignment.
TextureCopyLayerSplit Shifted(TextureCopyLayerSplit split, uint64_t by) {
  for (uint32_t i = 0; i < split.count; ++i) split.pieces[i].aligned_offset += by;
  return split;
}

}  // namespace

TextureCopyLayerSplit SplitTextureCopyLayer(CopyOrigin3D origin, CopyExtent3D size, TexelBlockInfo block,
                                            uint64_t offset, uint32_t bytes_per_row) {
  TextureCopyLayerSplit split;
  const uint32_t w = size.width, h = size.height, d = size.depth;
  const uint32_t b = block.byte_size, bw = block.width, bh = block.height;
  // The recorder passes the row pitch the copy really has, also for a single row.
  CHECK(b > 0 && bw > 0 && bh > 0 && bytes_per_row > 0);
  const uint64_t aligned = AlignDown(offset);
  if (aligned == offset) {
    split.count = 1;
    split.pieces[0] = {offset, origin, {0, 0, 0}, {w, h, d}, {w, h, d}};
    return split;
  }
  const uint64_t r = offset - aligned;
  // Texel position of the copy inside the footprint: at offset 800 with 256-byte rows and 4-byte
  // texels, r is 288, so x is 8 and y is 1.
  const uint32_t x = static_cast<uint32_t>((r % bytes_per_row) / b * bw);
  const uint32_t y = static_cast<uint32_t>(r / bytes_per_row * bh);
  if (uint64_t{w / bw + x / bw} * b <= bytes_per_row) {
    split.count = 1;
    split.pieces[0] = {aligned, origin, {x, y, 0}, {w + x, h + y, d}, {w, h, d}};
    return split;
  }
  const uint32_t pitch_texels = bytes_per_row / b * bw;
  // With offset 700, 256-byte rows, 4-byte texels and width 30, x is 47 and the row ends after 17
  // texels. The other 13 start at byte 768, which is x1 = 0, y1 = 1 of the footprint at 512.
  const uint32_t w0 = pitch_texels - x;
  split.count = 2;
  split.pieces[0] = {aligned, origin, {x, y, 0}, {pitch_texels, h + y, d}, {w0, h, d}};
  const uint64_t offset1 = offset + uint64_t{w0 / bw} * b;
  const uint64_t aligned1 = AlignDown(offset1);
  const uint64_t r1 = offset1 - aligned1;
  const uint32_t x1 = static_cast<uint32_t>((r1 % bytes_per_row) / b * bw);
  const uint32_t y1 = static_cast<uint32_t>(r1 / bytes_per_row * bh);
  split.pieces[1] = {aligned1, {origin.x + w0, origin.y, origin.z}, {x1, y1, 0}, {w - w0 + x1, h + y1, d},
                     {w - w0, h, d}};
  return split;
}

TextureCopyLayersSplit SplitTextureCopyLayers(CopyOrigin3D origin, CopyExtent3D size, TexelBlockInfo block,
                                              uint64_t offset, uint32_t bytes_per_row, uint32_t rows_per_image) {
  TextureCopyLayersSplit split;
  const CopyOrigin3D layer_origin{origin.x, origin.y, 0};
  const CopyExtent3D layer_size{size.width, size.height, 1};
  split.layers[0] = SplitTextureCopyLayer(layer_origin, layer_size, block, offset, bytes_per_row);
  // layers[1] stays empty (count 0) for a single layer.
  if (size.depth <= 1) return split;
  // In 64 bits: a layer of more than 4 GiB still lands at its own offset.
  const uint64_t layer_bytes = uint64_t{bytes_per_row} * rows_per_image;
  if (layer_bytes % kD3D12TextureDataPlacementAlignment == 0) {
    split.layers[1] = Shifted(split.layers[0], layer_bytes);
  } else {
    split.layers[1] = SplitTextureCopyLayer(layer_origin, layer_size, block, offset + layer_bytes, bytes_per_row);
  }
  return split;
}

TextureCopyLayerSplit SplitOfTextureCopyLayer(const TextureCopyLayersSplit& split, CopyOrigin3D origin,
                                              CopyExtent3D size, TexelBlockInfo block, uint64_t offset,
                                              uint32_t bytes_per_row, uint32_t rows_per_image, uint32_t layer) {
  if (layer < 2) return split.layers[layer];
  const uint64_t layer_bytes = uint64_t{bytes_per_row} * rows_per_image;
  if (layer_bytes % kD3D12TextureDataPlacementAlignment == 0) return Shifted(split.layers[0], layer * layer_bytes);
  // Layers of 768 bytes repeat their alignment at every second layer: layer 5 is layer 1 moved by
  // 4 * 768 = 3072 bytes, a multiple of 512.
  if (2 * layer_bytes % kD3D12TextureDataPlacementAlignment == 0)
    return Shifted(split.layers[layer % 2], (layer - layer % 2) * layer_bytes);
  return SplitTextureCopyLayer({origin.x, origin.y, 0}, {size.width, size.height, 1}, block,
                               offset + layer * layer_bytes, bytes_per_row);
}

std::vector<TextureCopyPiece> SplitTextureCopy3D(CopyOrigin3D origin, CopyExtent3D size, TexelBlockInfo block,
                                                 uint64_t offset, uint32_t bytes_per_row, uint32_t rows_per_image) {
  std::vector<TextureCopyPiece> pieces;
  const TextureCopyLayerSplit whole = SplitTextureCopyLayer(origin, size, block, offset, bytes_per_row);
  const uint32_t slice_rows = rows_per_image * block.height;
  // Rows skipped at the top of a footprint count against the slice: with 4 rows per image, a 4-row
  // copy starting at y = 1 would need 5.
  bool fits = true;
  for (uint32_t i = 0; i < whole.count; ++i)
    fits = fits && whole.pieces[i].buffer_offset.y + size.height <= slice_rows;
  if (size.depth <= 1 || fits) {
    for (uint32_t i = 0; i < whole.count; ++i) {
      TextureCopyPiece piece = whole.pieces[i];
      // The footprint height sets the slice pitch, so it becomes the full image height once more
      // than one slice is read.
      if (size.depth > 1) piece.buffer_size.height = slice_rows;
      pieces.push_back(piece);
    }
    return pieces;
  }
  const uint64_t slice_bytes = uint64_t{bytes_per_row} * rows_per_image;
  for (uint32_t z = 0; z < size.depth; ++z) {
    const TextureCopyLayerSplit slice = SplitTextureCopyLayer({origin.x, origin.y, origin.z + z},
                                                              {size.width, size.height, 1}, block,
                                                              offset + z * slice_bytes, bytes_per_row);
    for (uint32_t i = 0; i < slice.count; ++i) pieces.push_back(slice.pieces[i]);
  }
  return pieces;
}

}  // namespace webgpu
