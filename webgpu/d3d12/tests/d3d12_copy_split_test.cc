// Copy splitting: the fixed cases, then random copies whose footprints, read with Direct3D 12's
// placed-footprint rules, must move every byte where a Python model of WebGPU's buffer layout puts
// it.
#include "webgpu/d3d12/d3d12_copy_split.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace webgpu {
namespace {

// Checks the splitter in two ways: against pieces worked out by hand, and against an independent
// model run as a child process. For the second, ApplyPieces walks the footprints byte by byte and
// adds a hash of each move to a running sum, which is compared with the model's sum together with
// the number of bytes. Cases are written to the model and its answers read back in the same order.
// The hash in Entry has to be the one the model uses, or every digest differs.
TEST(CopySplitTest, FixedCases) {
  const TexelBlockInfo rgba8{4, 1, 1};
  struct Case {
    const char* name;
    CopyOrigin3D origin;
    CopyExtent3D size;
    uint64_t offset;
    uint32_t bytes_per_row;
    // Each piece lists its aligned buffer offset, texture offset, offset inside the footprint,
    // footprint size and copy size.
    std::vector<TextureCopyPiece> pieces;
  };
  // In the cut row, offset 128 rounds down to 0 and leaves 128 bytes, or 32 texels of 4 bytes. A
  // 64-texel row starting at x = 32 overruns the 256-byte pitch, so its second half is read from x
  // = 0 one row lower. At 512 + 64 the 16 texels skipped plus 16 copied fit within the 512-byte
  // pitch, so one piece is enough.
  const Case cases[] = {
      {"an aligned offset: one piece", {3, 4, 0}, {64, 5, 1}, 1024, 256, {{1024, {3, 4, 0}, {0, 0, 0}, {64, 5, 1}, {64, 5, 1}}}},
      {"one row skipped", {0, 0, 0}, {64, 3, 1}, 256, 256, {{0, {0, 0, 0}, {0, 1, 0}, {64, 4, 1}, {64, 3, 1}}}},
      {"a row cut in two", {0, 0, 0}, {64, 3, 1}, 128, 256,
       {{0, {0, 0, 0}, {32, 0, 0}, {64, 3, 1}, {32, 3, 1}}, {0, {32, 0, 0}, {0, 1, 0}, {32, 4, 1}, {32, 3, 1}}}},
      {"skipped bytes inside a row", {0, 0, 0}, {16, 2, 1}, 512 + 64, 512,
       {{512, {0, 0, 0}, {16, 0, 0}, {32, 2, 1}, {16, 2, 1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TextureCopyLayerSplit split = SplitTextureCopyLayer(c.origin, c.size, rgba8, c.offset, c.bytes_per_row);
    ASSERT_EQ(split.count, c.pieces.size());
    for (size_t i = 0; i < c.pieces.size(); ++i) EXPECT_EQ(split.pieces[i], c.pieces[i]) << i;
    // Slots past count hold an empty copy of zero width.
    for (size_t i = split.count; i < 4; ++i) {
      EXPECT_EQ(split.pieces[i].copy_size, (CopyExtent3D{0, 1, 1}));
    }
  }
  // Layer 1: split anew when the layer size is not 512-aligned, shifted otherwise.
  const TextureCopyLayersSplit three = SplitTextureCopyLayers({0, 0, 0}, {64, 3, 2}, rgba8, 128, 256, 3);
  // Three rows of 256 bytes make a layer of 768. Layer 1 thus begins at 896, which is 384 past the
  // 512 boundary where layer 0 was 128 past its own, so the same pieces cannot be reused. Four
  // rows make 1024, a multiple of 512, and only the aligned offset moves.
  const TextureCopyLayerSplit at768 = SplitTextureCopyLayer({0, 0, 0}, {64, 3, 1}, rgba8, 128 + 768, 256);
  ASSERT_EQ(three.layers[1].count, at768.count);
  for (uint32_t i = 0; i < at768.count; ++i) EXPECT_EQ(three.layers[1].pieces[i], at768.pieces[i]);
  const TextureCopyLayersSplit four = SplitTextureCopyLayers({0, 0, 0}, {64, 3, 2}, rgba8, 128, 256, 4);
  ASSERT_EQ(four.layers[1].count, four.layers[0].count);
  for (uint32_t i = 0; i < four.layers[0].count; ++i)
    EXPECT_EQ(four.layers[1].pieces[i].aligned_offset, four.layers[0].pieces[i].aligned_offset + 1024);
  // With a single layer, the second entry stays empty.
  EXPECT_EQ(SplitTextureCopyLayers({0, 0, 0}, {64, 3, 1}, rgba8, 128, 256, 3).layers[1].count, 0u);
  // A 3-D box's footprints are as high as an image of rows per image, not the copy plus the rows
  // skipped: slices then start where WebGPU puts them.
  const std::vector<TextureCopyPiece> box = SplitTextureCopy3D({0, 0, 0}, {64, 3, 4}, rgba8, 256, 256, 8);
  ASSERT_EQ(box.size(), 1u);
  // Eight rows of 256 bytes put slices 2048 bytes apart. A height of 1 + 3 = 4 would have put
  // slice 1 at 1024.
  EXPECT_EQ(box[0].buffer_size, (CopyExtent3D{64, 8, 4}));
  EXPECT_EQ(box[0].buffer_offset, (CopyOrigin3D{0, 1, 0}));
}

// ---- Against the model

struct ModelCase {
  // Origin and size are in texels, offset and bytes_per_row in bytes, and rows_per_image in rows
  // of blocks. size.depth counts slices for a 3-D copy and layers otherwise.
  TexelBlockInfo block;
  CopyOrigin3D origin;
  CopyExtent3D size;
  uint64_t offset;
  uint32_t bytes_per_row, rows_per_image;
  bool is_3d;
};

// Relies on unsigned arithmetic wrapping at 64 bits. The mixing keeps moves with wrong addresses
// from cancelling out when the hashes are added up.
uint64_t SplitMix64(uint64_t v) {
  v += 0x9E3779B97F4A7C15ull;
  v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
  v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
  return v ^ (v >> 31);
}
// Stands for byte k of the block at texel (tx, ty, tz) being paired with one buffer address.
// Multiplying before each addition makes the order of the parts matter, so swapped coordinates
// give another value.
uint64_t Entry(uint64_t tx, uint64_t ty, uint64_t tz, uint64_t k, uint64_t offset) {
  uint64_t v = 0;
  for (uint64_t part : {tx, ty, tz, k, offset}) v = v * 1000003 + part;
  return SplitMix64(v);
}

// Reads the pieces as Direct3D 12 does: the footprint's rows are the row pitch apart, its slices
// the footprint height in block rows times the row pitch. Checks each footprint's alignment and
// bounds; adds every byte moved to the digest.
void ApplyPieces(const std::vector<TextureCopyPiece>& pieces, const ModelCase& c, uint32_t layer, uint64_t& count,
                 uint64_t& digest) {
  const uint32_t b = c.block.byte_size, bw = c.block.width, bh = c.block.height;
  for (const TextureCopyPiece& p : pieces) {
    // A failed ASSERT leaves only this function, so the caller has to look for fatal failures
    // itself.
    ASSERT_EQ(p.aligned_offset % 512, 0u);
    ASSERT_LE(p.buffer_offset.x + p.copy_size.width, p.buffer_size.width);
    ASSERT_LE(p.buffer_offset.y + p.copy_size.height, p.buffer_size.height);
    ASSERT_LE(p.buffer_offset.z + p.copy_size.depth, p.buffer_size.depth);
    ASSERT_LE(uint64_t{p.buffer_size.width} / bw * b, c.bytes_per_row);
    ASSERT_EQ(p.buffer_offset.x % bw, 0u);
    ASSERT_EQ(p.buffer_offset.y % bh, 0u);
    const uint64_t slice = uint64_t{c.bytes_per_row} * (p.buffer_size.height / bh);
    for (uint32_t dz = 0; dz < p.copy_size.depth; ++dz)
      for (uint32_t row = 0; row < p.copy_size.height / bh; ++row)
        for (uint32_t col = 0; col < p.copy_size.width / bw; ++col)
          for (uint32_t k = 0; k < b; ++k) {
            // For the cut row of the fixed cases, the first piece starts at 0 + 32 * 4 = 128, the
            // offset asked for. The second starts at row 1, byte 256, which is where texel 32
            // lies: 128 + 32 * 4.
            const uint64_t at = p.aligned_offset + (p.buffer_offset.z + dz) * slice +
                                (p.buffer_offset.y / bh + row) * uint64_t{c.bytes_per_row} +
                                (p.buffer_offset.x / bw + col) * uint64_t{b} + k;
            // Addition makes the digest independent of the order of pieces; a byte moved twice
            // shows in the count.
            digest += Entry(p.texture_offset.x + col * bw, p.texture_offset.y + row * bh,
                            p.texture_offset.z + dz + layer, k, at);
            ++count;
          }
  }
}

// Gives the model's input line and also names the case in failure messages. is_3d is left out
// because the expected bytes do not depend on it: layers and slices are laid out alike in the
// buffer.
std::string Describe(const ModelCase& c) {
  std::ostringstream out;
  out << c.block.byte_size << " " << c.block.width << " " << c.block.height << " " << c.origin.x << " " << c.origin.y
      << " " << c.origin.z << " " << c.size.width << " " << c.size.height << " " << c.size.depth << " " << c.offset
      << " " << c.bytes_per_row << " " << c.rows_per_image;
  return out.str();
}

TEST(CopySplitTest, MatchesTheByteModel) {
  // A fixed seed repeats the same cases on every run with a given standard library.
  std::mt19937 random(273);
  auto pick = [&](uint32_t low, uint32_t high) { return std::uniform_int_distribution<uint32_t>(low, high)(random); };
  const TexelBlockInfo blocks[] = {{1, 1, 1}, {2, 1, 1}, {4, 1, 1}, {8, 1, 1}, {16, 1, 1}, {8, 4, 4}, {16, 4, 4}};
  std::vector<ModelCase> cases;
  for (int i = 0; i < 600; ++i) {
    ModelCase c;
    c.block = blocks[pick(0, std::size(blocks) - 1)];
    const uint32_t bw = c.block.width, bh = c.block.height;
    // Sizes and origins are multiples of the block, as copies of compressed formats need.
    c.size.width = pick(1, 80) * bw;
    c.size.height = pick(1, 6) * bh;
    c.size.depth = pick(1, 4);
    c.is_3d = pick(0, 1) == 1;
    c.origin = {pick(0, 8) * bw, pick(0, 8) * bh, c.is_3d ? pick(0, 3) : 0};
    const uint32_t row_bytes = c.size.width / bw * c.block.byte_size;
    // Rounds the row up to a multiple of 256, then adds up to two spare units: 65 texels of 4
    // bytes are 260 bytes, so the pitch is 512, 768 or 1024.
    c.bytes_per_row = (row_bytes + 255) / 256 * 256 + 256 * pick(0, 2);
    c.rows_per_image = c.size.height / bh + pick(0, 3);
    // Aligned to the block but seldom to 512, which is what forces skipped rows and cut rows.
    c.offset = uint64_t{c.block.byte_size} * pick(0, 3000);
    cases.push_back(c);
  }
  // The model reads the cases from a file and prints one line per case.
  char dir[] = "/tmp/copy_split_XXXXXX";
  // mkdtemp writes the final name over the X characters, hence a modifiable array.
  ASSERT_TRUE(mkdtemp(dir));
  const std::string input = std::string(dir) + "/cases.txt";
  {
    // The inner scope closes the stream, so all lines are on disk before the model starts reading.
    std::ofstream out(input);
    for (const ModelCase& c : cases) out << Describe(c) << "\n";
  }
  const std::string command = std::string(BRONTILE_PYTHON3) + " " + COPY_SPLIT_MODEL + " < " + input;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  // The output has been read to its end by now; a non-zero exit status fails the test and shows
  // what was printed.
  ASSERT_EQ(pclose(pipe), 0) << text;
  // rmdir removes only an empty directory, so the file has to go first.
  std::remove(input.c_str());
  rmdir(dir);
  std::istringstream lines(text);
  size_t checked = 0;
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(Describe(c) + (c.is_3d ? " 3-D" : " array"));
    uint64_t want_count = 0, want_digest = 0;
    // Fails when the model printed fewer results than there are cases.
    ASSERT_TRUE(lines >> want_count >> want_digest);
    uint64_t count = 0, digest = 0;
    if (c.is_3d) {
      // The pieces carry their own depth here, so the layer added to the texture's z is 0.
      ApplyPieces(SplitTextureCopy3D(c.origin, c.size, c.block, c.offset, c.bytes_per_row, c.rows_per_image), c, 0,
                  count, digest);
    } else {
      const TextureCopyLayersSplit split =
          SplitTextureCopyLayers(c.origin, c.size, c.block, c.offset, c.bytes_per_row, c.rows_per_image);
      for (uint32_t layer = 0; layer < c.size.depth; ++layer) {
        const TextureCopyLayerSplit s = SplitOfTextureCopyLayer(split, c.origin, c.size, c.block, c.offset,
                                                                c.bytes_per_row, c.rows_per_image, layer);
        // Passes only the first count pieces; layer supplies the texture's z, and the count and
        // digest run on across all layers.
        ApplyPieces(std::vector<TextureCopyPiece>(s.pieces.begin(), s.pieces.begin() + s.count), c, layer, count,
                    digest);
      }
    }
    // Stops at the first case with a broken footprint, whose totals would be incomplete.
    if (HasFatalFailure()) return;
    EXPECT_EQ(count, want_count);
    EXPECT_EQ(digest, want_digest);
    ++checked;
  }
  EXPECT_EQ(checked, cases.size());
}

}  // namespace
}  // namespace webgpu
