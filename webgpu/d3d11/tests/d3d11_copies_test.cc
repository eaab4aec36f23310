// CPU read-back of Direct3D 11 textures through a staging texture (depth and stencil split, the
// rows or whole images handed to the caller, layers and slices, failures), and the stencil shadow
// that stands in for a depth-stencil texture's stencil aspect in shaders.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "webgpu/d3d11/tests/d3d11_recording_device.h"

namespace webgpu {
namespace {

using Calls = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;
// One callback: destination offset and bytes.
using Delivery = std::pair<uint64_t, Bytes>;

// Wraps ReadD3D11Texture so that a test sees a read as a list of deliveries, one per callback. The
// number of deliveries shows how the reader splits the data, and their offsets show where the
// caller is told to place it.
class D3D11CopiesTest : public D3D11ReplayTest {
 public:
  // Reads level 0 from the origin and keeps what the callback got.
  GpuErrorPtr Read(GpuTexture* texture, uint8_t aspect, WGPUExtent3D size, uint32_t bytes_per_row,
                   std::vector<Delivery>& out, GpuErrorPtr (*fail)() = nullptr) {
    D3D11TextureReadRequest request;
    request.aspect = aspect;
    request.size = size;
    request.bytes_per_row = bytes_per_row;
    // Rows per image equal the height asked for, so images follow one another at height times
    // bytes_per_row with no spare rows.
    request.rows_per_image = size.height;
    // The bytes are copied at once, because mapped memory must not be read after Unmap. The
    // delivery is stored before `fail` runs, so a callback that reports an error has still
    // recorded what it was given.
    request.callback = [&out, fail](const uint8_t* data, uint64_t offset, uint64_t count) -> GpuErrorPtr {
      out.emplace_back(offset, Bytes(data, data + count));
      return fail ? fail() : nullptr;
    };
    return ReadD3D11Texture(texture, ctx(), request);
  }
};

// A depth-stencil texel holds both aspects side by side, so reading one of them means picking
// bytes out of each texel and packing them together. Two texels are enough to show that the picked
// bytes end up adjacent.
TEST_F(D3D11CopiesTest, DepthStencilReadsKeepTheAskedAspectsBytesOfEachTexel) {
  struct Case {
    const char* name;
    WGPUTextureFormat format;
    Bytes texel0, texel1;
    uint8_t aspect;
    Bytes expected;
  };
  // The D24 depth read yields 3 bytes per texel, 6 in all, with no gap where the stencil byte was.
  // In the 8-byte format the three 9s are the unused bits and must appear in neither result.
  const Case cases[] = {
      {"D24_UNORM_S8_UINT stencil: the top byte", WGPUTextureFormat_Depth24PlusStencil8, {0x11, 0x22, 0x33, 0xA1},
       {0x44, 0x55, 0x66, 0xB2}, kGpuAspectStencil, {0xA1, 0xB2}},
      {"D24_UNORM_S8_UINT depth: the three lower bytes", WGPUTextureFormat_Depth24PlusStencil8,
       {0x11, 0x22, 0x33, 0xA1}, {0x44, 0x55, 0x66, 0xB2}, kGpuAspectDepth, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
      {"D32_FLOAT_S8X24_UINT stencil: byte 4", WGPUTextureFormat_Depth32FloatStencil8, {1, 2, 3, 4, 0xC1, 9, 9, 9},
       {5, 6, 7, 8, 0xD2, 9, 9, 9}, kGpuAspectStencil, {0xC1, 0xD2}},
      {"D32_FLOAT_S8X24_UINT depth: the float", WGPUTextureFormat_Depth32FloatStencil8, {1, 2, 3, 4, 0xC1, 9, 9, 9},
       {5, 6, 7, 8, 0xD2, 9, 9, 9}, kGpuAspectDepth, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpuTexture* texture = NamedTexture("ds", c.format, WGPUTextureUsage_CopySrc, {2, 1, 1});
    d3d_->SetTexel(texture, 0, 0, 0, 0, 0, c.texel0);
    d3d_->SetTexel(texture, 0, 0, 1, 0, 0, c.texel1);
    std::vector<Delivery> got;
    GpuErrorPtr error = Read(texture, c.aspect, {2, 1, 1}, 256, got);
    ASSERT_EQ(error, nullptr) << ErrorText(error);
    // A single row is handed over at offset 0 with its real length; the 256 bytes per row do not
    // pad the delivery.
    EXPECT_EQ(got, (std::vector<Delivery>{{0, c.expected}}));
  }
}

TEST_F(D3D11CopiesTest, AnImageWhoseRowsMatchBothLayoutsIsHandedOverInOneCallback) {
  struct Case {
    const char* name;
    uint32_t pitch_alignment;
    uint32_t bytes_per_row;
    std::vector<uint64_t> offsets;  // of the callbacks
    std::vector<size_t> sizes;
  };
  // A row of four RGBA8 texels is 16 bytes. With pitch and bytes_per_row both 16, the two rows are
  // contiguous on both sides and go out as 32 bytes. If either side is 256 the rows are delivered
  // singly, at 0 and bytes_per_row, 16 bytes each without the padding.
  const Case cases[] = {
      {"tight rows both sides: one callback", 1, 16, {0}, {32}},
      {"padded destination rows: a callback per row", 1, 256, {0, 256}, {16, 16}},
      {"padded mapped rows: a callback per row", 256, 16, {0, 16}, {16, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the pitch of mapped rows: alignment 1 keeps 16 bytes and 256 pads them to 256. It stays
    // set on the device, so each case assigns it before reading.
    d3d_->row_pitch_alignment = c.pitch_alignment;
    GpuTexture* texture = NamedTexture("rgba", WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopySrc, {4, 2, 1});
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 4; ++x)
        d3d_->SetTexel(texture, 0, 0, x, y, 0, {static_cast<uint8_t>(y * 4 + x), 0, 0, 0xFF});
    std::vector<Delivery> got;
    GpuErrorPtr error = Read(texture, kGpuAspectColor, {4, 2, 1}, c.bytes_per_row, got);
    ASSERT_EQ(error, nullptr) << ErrorText(error);
    // Must stop the test on a mismatch, since the loop below indexes the expected lists by the
    // number of deliveries.
    ASSERT_EQ(got.size(), c.offsets.size());
    Bytes all;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.offsets[i]);
      EXPECT_EQ(got[i].second.size(), c.sizes[i]);
      all.insert(all.end(), got[i].second.begin(), got[i].second.end());
    }
    // Texel t was written with red = y * 4 + x, so after joining the deliveries byte t * 4 must
    // equal t. Padding that slipped in or swapped rows would break the sequence.
    for (uint32_t t = 0; t < 8; ++t) EXPECT_EQ(all[t * 4], t) << "texel " << t;
  }
}

TEST_F(D3D11CopiesTest, LayersAreMappedOneByOneAndSlicesOfAVolumeAtOnce) {
  struct Case {
    const char* name;
    WGPUTextureDimension dimension;
    Calls maps;
  };
  // In Direct3D 11 each array layer is a subresource of its own, so two layers take two Map and
  // Unmap pairs, on subresources 0 and 1. The two slices of a volume share subresource 0 and one
  // mapping.
  const Case cases[] = {
      {"2-D array", WGPUTextureDimension_2D,
       {"Map(D3D11 read-back staging, 0, 1, 0)", "Unmap(D3D11 read-back staging, 0)",
        "Map(D3D11 read-back staging, 1, 1, 0)", "Unmap(D3D11 read-back staging, 1)"}},
      {"3-D", WGPUTextureDimension_3D,
       {"Map(D3D11 read-back staging, 0, 1, 0)", "Unmap(D3D11 read-back staging, 0)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpuTexture* texture =
        NamedTexture("t", WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopySrc, {2, 2, 2}, 1, 1, c.dimension);
    const bool is_3d = c.dimension == WGPUTextureDimension_3D;
    // Marks the texel at x 1, y 1 of the second image, which is layer 1 of the array or slice 1 of
    // the volume.
    d3d_->SetTexel(texture, 0, is_3d ? 0 : 1, 1, 1, is_3d ? 1 : 0, {0xAB, 0, 0, 0});
    std::vector<Delivery> got;
    calls().clear();
    GpuErrorPtr error = Read(texture, kGpuAspectColor, {2, 2, 2}, 256, got);
    ASSERT_EQ(error, nullptr) << ErrorText(error);
    EXPECT_EQ(d3d_->Calls({"Map", "Unmap"}), c.maps);
    // Each image lands at its index times bytes per row times rows per image.
    ASSERT_EQ(got.size(), 4u);
    // Two images of two rows give four deliveries. The last is image 1, row 1: 1 * 256 * 2 = 512
    // for the image plus 256 for the row. The marked texel is the second in its row, at byte 4.
    EXPECT_EQ(got[3].first, 512u + 256u);
    EXPECT_EQ(got[3].second[4], 0xAB);
  }
}

TEST_F(D3D11CopiesTest, FailuresOfTheMapOrTheCallbackReachTheCallerAndReleaseTheStagingTexture) {
  GpuTexture* texture = NamedTexture("t", WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopySrc, {4, 2, 1});
  std::vector<Delivery> got;
  d3d_->failing = {"Map"};
  GpuErrorPtr error = Read(texture, kGpuAspectColor, {4, 2, 1}, 256, got);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Internal);
  EXPECT_EQ(error->message, "ID3D11DeviceContext::Map failed with E_OUTOFMEMORY (0x8007000E)");
  // A Map that failed leaves nothing to unmap, but the staging texture made before it must still
  // be released.
  EXPECT_EQ(d3d_->Calls({"Unmap"}), Calls{});
  EXPECT_EQ(d3d_->internal_textures_alive, 0u);

  d3d_->failing.clear();
  calls().clear();
  // The lambda captures nothing, so it converts to the plain function pointer that Read takes.
  error = Read(texture, kGpuAspectColor, {4, 2, 1}, 256, got, [] {
    return GPU_ERROR(GpuErrorKind::Internal, "the caller's write failed", kCheckInjectedFailure);
  });
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, "the caller's write failed");
  // Entry 0 belongs to the callback's own error; the reader adds the next one as it passes the
  // error on.
  EXPECT_EQ(error->backtrace[1].line, kCheckD3D11ReadCallback);
  // The failing callback must not skip the Unmap: the texture is mapped once, unmapped, and then
  // released.
  EXPECT_EQ(d3d_->Calls({"Map", "Unmap"}),
            (Calls{"Map(D3D11 read-back staging, 0, 1, 0)", "Unmap(D3D11 read-back staging, 0)"}));
  EXPECT_EQ(d3d_->internal_textures_alive, 0u);
}

// The shadow is made for the whole texture on first use and kept, while the subresources the view
// covers are written again on every request.
TEST_F(D3D11CopiesTest, TheStencilShadowIsMadeOnceAndRefreshedForEachSubresourceOfTheView) {
  GpuTexture* texture = NamedTexture("ds", WGPUTextureFormat_Depth24PlusStencil8, WGPUTextureUsage_TextureBinding,
                                     {2, 2, 3}, 2);
  // Packs the position into one byte so that a texel copied to the wrong place shows. Level 0,
  // layer 1, x 1, y 1 gives 0x80 | 8 | 2 | 1 = 0x8B. The top bit keeps every value different from
  // the zero of an unwritten texel.
  auto stencil_of = [](uint32_t level, uint32_t layer, uint32_t x, uint32_t y) {
    return static_cast<uint8_t>(0x80 | level << 5 | layer << 3 | y << 1 | x);
  };
  // `2u >> level` is the mip's side: 2 at level 0 and 1 at level 1. The stencil goes into byte 3
  // of the D24S8 texel.
  for (uint32_t layer = 0; layer < 3; ++layer)
    for (uint32_t level = 0; level < 2; ++level)
      for (uint32_t y = 0; y < 2u >> level; ++y)
        for (uint32_t x = 0; x < 2u >> level; ++x)
          d3d_->SetTexel(texture, level, layer, x, y, 0, {0, 0, 0, stencil_of(level, layer, x, y)});
  GpuTextureViewInfo info;
  info.format = WGPUTextureFormat_Stencil8;
  info.dimension = WGPUTextureViewDimension_2DArray;
  info.aspects = kGpuAspectStencil;
  info.mip_level_count = 2;
  info.base_array_layer = 1;
  info.array_layer_count = 2;
  GpuTextureView* view = NamedView(texture, "stencil", info);

  // The view covers layers 1 and 2 with two levels each, so four writes are expected, layer by
  // layer with the levels inside. The numbers are level, layer, width and height.
  const Calls writes{"WriteInternalTexture(D3D11 stencil texture, 0, 1, 2, 2)",
                     "WriteInternalTexture(D3D11 stencil texture, 1, 1, 1, 1)",
                     "WriteInternalTexture(D3D11 stencil texture, 0, 2, 2, 2)",
                     "WriteInternalTexture(D3D11 stencil texture, 1, 2, 1, 1)"};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    calls().clear();
    D3DRef<D3D11ShaderResourceView> srv;
    GpuErrorPtr error = GetD3D11StencilShaderResourceView(texture, ctx(), view, srv);
    ASSERT_EQ(error, nullptr) << ErrorText(error);
    ASSERT_TRUE(srv);
    EXPECT_EQ(srv->name(), "srv:D3D11 stencil view");
    Calls expected = writes;
    // The creation is expected in the first round alone and ahead of the writes. It carries all 3
    // layers and both levels, more than the view covers.
    if (round == 0) expected.insert(expected.begin(), "CreateInternalTexture(D3D11 stencil texture, 2, 2 2 3, 3, 2)");
    EXPECT_EQ(d3d_->Calls({"CreateInternalTexture(D3D11 stencil", "WriteInternalTexture"}), expected);
  }
  GpuTexture* shadow = d3d_->StencilShadow(texture).get();
  ASSERT_NE(shadow, nullptr);
  for (uint32_t layer = 1; layer < 3; ++layer) {
    for (uint32_t level = 0; level < 2; ++level) {
      // The shadow stores one byte per texel, so x is used directly as the byte offset within a
      // row. Rows are stepped by the pitch, which can exceed the width.
      const D3D11RecordingDevice::Subresource& s = d3d_->TextureSubresource(shadow, level, layer);
      for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x)
          EXPECT_EQ(s.bytes[y * s.row_pitch + x], stencil_of(level, layer, x, y))
              << "level " << level << " layer " << layer << " at " << x << ", " << y;
    }
  }
  const D3D11RecordingDevice::Subresource& outside = d3d_->TextureSubresource(shadow, 0, 0);
  EXPECT_EQ(outside.bytes[0], 0) << "layer 0 is outside the view";
}

}  // namespace
}  // namespace webgpu
