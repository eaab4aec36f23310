// The Direct3D 11 back end's arithmetic: compile flags, register flattening, bind slots and
// constant ranges, the render-pass UAV list, replay values and the staging read-back.
#include "webgpu/d3d11/d3d11_backend.h"

#include <gtest/gtest.h>

#include "webgpu/tests/test_objects.h"

namespace webgpu {
namespace {

// Reading the table by difference: 0x8 is present in each case; toggle 23 or 36 alone removes
// 0x4000; toggle 79 removes 0x2000; toggle 29 adds 0x1 and 0x4. With all four on, 0x8 | 0x1 | 0x4
// remains.
TEST(D3D11CompileFlagsTest, Toggles) {
  struct Case {
    D3D11ShaderToggles toggles;
    uint32_t flags;
  };
  const Case cases[] = {
      {{}, 0x8 | 0x4000 | 0x2000},
      {{.toggle23 = true}, 0x8 | 0x2000},
      {{.toggle36 = true}, 0x8 | 0x2000},
      {{.toggle29 = true}, 0x8 | 0x4000 | 0x2000 | 0x1 | 0x4},
      {{.toggle79 = true}, 0x8 | 0x4000},
      {{true, true, true, true}, 0x8 | 0x1 | 0x4},
  };
  for (const Case& c : cases) EXPECT_EQ(ComputeD3D11CompileFlags(c.toggles), c.flags);
}

TEST(D3D11RegistersTest, Flattening) {
  std::array<std::optional<D3D11GroupRegisters>, 4> groups;
  // Group 0: bindings 0 and 1 keep their numbers, binding 5 sits at register 2; an external texture
  // whose expansion points are bindings 6 and 7 (registers 6 and 7).
  groups[0] = D3D11GroupRegisters{{{0, 0}, {1, 1}, {5, 2}, {6, 3}, {7, 4}}, {0, 1, 2, 6, 7}, {{6, 7}}};
  // Group 2 (group 1 absent from the mask): binding 0 at register 3.
  groups[2] = D3D11GroupRegisters{{{0, 0}, {4, 1}}, {3, 9}, {}};
  D3D11UsedBindings used;
  // Only these bindings count as used. Group 2's binding 4, at register 9, is left out and must
  // therefore not appear in the result.
  used[0] = {0, 1, 5};
  used[2] = {0};
  // Bindings 0 and 1 of group 0 already sit at their own registers, so they have no entry, while 5
  // moves to 2. The expansion points 6 and 7 are listed although they map to themselves and are
  // not in `used`. Group 2's binding 0 becomes register 3 of group 0. The last entry places the
  // internal constant buffer, at group 4 just past the four bind groups, at register 13.
  const std::map<ResourceBindingPoint, ResourceBindingPoint> expected = {
      {{0, 5}, {0, 2}}, {{0, 6}, {0, 6}}, {{0, 7}, {0, 7}}, {{2, 0}, {0, 3}}, {{4, 0}, {0, 13}},
  };
  EXPECT_EQ(BuildD3D11BindingRemapping(groups, used), expected);
}

// Follows one remapped binding from the request into the generated text. The shader declares its
// uniform at group 2, binding 0, and the layout gives it register 3.
TEST(D3D11RegistersTest, RequestCompilesWithTheFlattenedPoints) {
  auto device = NewPlainDevice();
  auto module = NewWgslModule(*device, R"(
@group(2) @binding(0) var<uniform> u: vec4f;
@fragment fn main() -> @location(0) vec4f { return u; })");
  std::array<std::optional<D3D11GroupRegisters>, 4> groups;
  groups[2] = D3D11GroupRegisters{{{0, 0}}, {3}, {}};
  D3D11UsedBindings used;
  used[2] = {0};
  HlslCompileRequest request = MakeD3D11CompileRequest(*module, "main", 1, ComputeD3D11CompileFlags({}),
                                                       BuildD3D11BindingRemapping(groups, used),
                                                       ComputeLimitsOf(device->limits()), false);
  EXPECT_EQ(request.shader_model, 50u);
  // Stage kind 1 is the fragment stage, hence a pixel shader profile.
  EXPECT_EQ(request.fxc_target_profile, "ps_5_0");
  EXPECT_EQ(request.compile_flags, 0x8u | 0x4000 | 0x2000);
  GeneratedHlsl generated;
  GpuErrorPtr error = GenerateHlslForRequest(request, generated);
  ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
  // Register b3 shows that the layout's register was used, and the absence of "space2" shows that
  // the original group number did not survive as a register space.
  EXPECT_NE(generated.hlsl.find("register(b3)"), std::string::npos) << generated.hlsl;
  EXPECT_EQ(generated.hlsl.find("space2"), std::string::npos) << generated.hlsl;
}

// Ranges are counted in constants of 16 bytes. The first constant is offset / 16, and the size is
// rounded up to 256 bytes before it is divided: 20 bytes become 256, so 16 constants, and 257
// bytes become 512, so 32. The offset is not rounded to 256, as {16, 1} giving first constant 1
// shows.
TEST(D3D11BindGroupTest, ConstantRanges) {
  struct Case {
    uint64_t offset, size;
    uint32_t first, count;
  };
  const Case cases[] = {
      {256, 20, 16, 16}, {0, 16, 0, 16}, {0, 256, 0, 16}, {0, 257, 0, 32}, {65536, 65536, 4096, 4096}, {16, 1, 1, 16},
  };
  for (const Case& c : cases) {
    const D3D11ConstantRange range = ComputeD3D11ConstantRange(c.offset, c.size);
    EXPECT_EQ(range.first_constant, c.first) << c.offset << " " << c.size;
    EXPECT_EQ(range.num_constants, c.count) << c.offset << " " << c.size;
  }
}

// Builds a buffer entry. In the cases below type 1 is uniform, 2 storage, 3 read-only storage, -1
// internal storage and 0 undefined. Visibility is a bit mask with 1 for vertex, 2 for fragment and
// 4 for compute.
D3D11BindingEntry Buffer(D3D11BufferBindingType type, uint32_t visibility, uint32_t resource, uint64_t offset = 0,
                         uint64_t size = 64, bool dynamic = false) {
  D3D11BindingEntry e;
  e.type = D3D11BindingType::kBuffer;
  e.buffer_type = type;
  e.visibility = visibility;
  e.resource = resource;
  e.offset = offset;
  e.size = size;
  e.has_dynamic_offset = dynamic;
  return e;
}
// Builds an entry that is not a buffer and leaves the buffer fields at their defaults. An access
// of 2 is read-only; 1 and 3 are the writable ones.
D3D11BindingEntry Of(D3D11BindingType type, uint32_t visibility, uint32_t resource, uint32_t access = 0,
                     bool stencil = false) {
  D3D11BindingEntry e;
  e.type = type;
  e.visibility = visibility;
  e.resource = resource;
  e.storage_access = access;
  e.stencil_aspect = stencil;
  return e;
}

// Plans one binding at a time at register 7 and compares the complete call list. A call is
// expected for each stage that is in both the entry's visibility and the pipeline's mask, so
// visibility 4 against mask 3 gives none. Writable storage yields a call only for compute; in a
// render pass it is left to the list tested in RenderPassUavsGoFirstToLast.
TEST(D3D11BindGroupTest, CallsPerBinding) {
  using K = D3D11CallKind;
  using T = D3D11BindingType;
  struct Case {
    const char* name;
    D3D11BindingEntry entry;
    uint32_t stage_mask;
    std::vector<D3D11BindCall> calls;
  };
  // A call reads as kind, stage bit, register, resource, offset, size, first constant and constant
  // count. In the first case the dynamic offset 256 is added to offset 0, so the 20 bytes start at
  // constant 256 / 16 = 16 and cover 16 constants.
  const Case cases[] = {
      {"uniform with its dynamic offset", Buffer(1, 3, 10, 0, 20, true), 3,
       {{K::kConstantBuffers, 1, 7, 10, 256, 20, 16, 16}, {K::kConstantBuffers, 2, 7, 10, 256, 20, 16, 16}}},
      {"storage visible to the fragment stage: nothing per stage", Buffer(2, 2, 11), 3, {}},
      {"storage in a compute pass", Buffer(2, 4, 11, 32, 64), 4, {{K::kComputeUnorderedAccessViews, 4, 7, 11, 32, 64}}},
      {"internal storage in a compute pass", Buffer(-1, 4, 11), 4, {{K::kComputeUnorderedAccessViews, 4, 7, 11, 0, 64}}},
      {"read-only storage", Buffer(3, 5, 12), 5, {{K::kShaderResources, 1, 7, 12, 0, 64}, {K::kShaderResources, 4, 7, 12, 0, 64}}},
      {"undefined buffer type", Buffer(0, 7, 12), 7, {}},
      {"visibility outside the pipeline's stages", Buffer(1, 4, 10), 3, {}},
      {"sampler", Of(T::kSampler, 2, 13), 3, {{K::kSamplers, 2, 7, 13}}},
      {"texture", Of(T::kTexture, 1, 14), 3, {{K::kShaderResources, 1, 7, 14}}},
      {"stencil texture", Of(T::kTexture, 2, 14, 0, true), 3, {{K::kStencilShaderResources, 2, 7, 14}}},
      {"read-only storage texture", Of(T::kStorageTexture, 2, 15, 2), 3, {{K::kShaderResources, 2, 7, 15}}},
      {"writable storage texture, fragment", Of(T::kStorageTexture, 2, 15, 1), 3, {}},
      {"writable storage texture, compute", Of(T::kStorageTexture, 4, 15, 3), 4, {{K::kComputeUnorderedAccessViews, 4, 7, 15}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<D3D11BindCall> calls;
    // The dynamic offset 256 is passed for every case, but only an entry marked as dynamic takes
    // it: the storage buffer at offset 32 keeps 32.
    ASSERT_EQ(PlanD3D11BindGroup({c.entry}, {7}, {256}, c.stage_mask, calls), nullptr);
    EXPECT_EQ(calls, c.calls);
  }
  std::vector<D3D11BindCall> calls;
  // The sampler is planned before the external texture is refused, so its call is already in the
  // list when the error comes back.
  GpuErrorPtr error = PlanD3D11BindGroup({Of(T::kSampler, 1, 1), Of(T::kExternalTexture, 1, 2)}, {0, 1}, {}, 1, calls);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Internal);
  EXPECT_EQ(error->message, "Unimplemented: external texture bindings in D3D11.");
  EXPECT_EQ(calls.size(), 1u);  // what came before stays bound
}

// Writable resources fill the slots from the top down. Of 8 slots, the first one found, a, takes
// slot 7, then b takes 6 and c takes 5, so the list, which starts at slot 5, reads c, b, a. The
// uniform buffer 90, the read-only texture 91 and the read-only buffer 92 are left out. With
// nothing to bind, the start slot equals the limit.
TEST(D3D11BindGroupTest, RenderPassUavsGoFirstToLast) {
  const uint32_t a = 1, b = 2, c = 3;
  std::vector<std::vector<D3D11BindingEntry>> groups = {
      {Buffer(2, 2, a), Buffer(1, 2, 90), Of(D3D11BindingType::kStorageTexture, 2, 91, 2)},
      {Of(D3D11BindingType::kStorageTexture, 2, b, 1)},
      {Buffer(-1, 1, c), Buffer(3, 2, 92)},
  };
  const D3D11RenderPassUavs uavs = CollectD3D11RenderPassUavs(groups, 8);
  EXPECT_EQ(uavs.start_slot, 5u);
  EXPECT_EQ(uavs.resources, (std::vector<uint32_t>{c, b, a}));
  EXPECT_EQ(CollectD3D11RenderPassUavs({}, 8).start_slot, 8u);
}

TEST(D3D11ReplayTest, Values) {
  // A scissor is origin and size, while the rectangle holds edges: right is 10 + 30 = 40 and
  // bottom is 20 + 40 = 60.
  EXPECT_EQ(ScissorToD3D11Rect(10, 20, 30, 40), (D3D11Rect{10, 20, 40, 60}));
  EXPECT_EQ(ScissorToD3D11Rect(0, 0, 0, 0), (D3D11Rect{0, 0, 0, 0}));
  EXPECT_EQ(PassViewport(640, 480), (D3D11Viewport{0, 0, 640, 480, 0, 1}));
  EXPECT_EQ(BlendConstantToFloats({0.5, 1.0 / 3.0, -2.0, 1e40}),
            (std::array<float, 4>{0.5f, static_cast<float>(1.0 / 3.0), -2.0f, static_cast<float>(1e40)}));
  struct Clear {
    bool has_depth, has_stencil, depth_clear, stencil_clear;
    uint32_t flags;
  };
  // Flag 1 clears depth and 2 clears stencil. Each needs both the aspect in the format and a clear
  // that was asked for, so asking for both on a depth-only format gives 1.
  const Clear clears[] = {
      {true, true, false, false, 0}, {true, true, true, false, 1}, {true, true, false, true, 2},
      {true, true, true, true, 3},   {true, false, true, true, 1}, {false, true, true, true, 2},
  };
  for (const Clear& c : clears)
    EXPECT_EQ(D3D11DepthStencilClearFlags(c.has_depth, c.has_stencil, c.depth_clear, c.stencil_clear), c.flags);
  // The count reaches up to the highest attachment in the mask, not the number of bits set: 0b101
  // gives 3 and 0x80 gives 8.
  EXPECT_EQ(D3D11RenderTargetCount(0b101), 3u);  // attachments 0 and 2: a null one at 1
  EXPECT_EQ(D3D11RenderTargetCount(0), 0u);
  EXPECT_EQ(D3D11RenderTargetCount(0x80), 8u);
  // Mip level plus layer times the number of levels: 2 + 3 * 5 = 17.
  EXPECT_EQ(D3D11Subresource(2, 3, 5), 17u);
  EXPECT_FALSE(D3D11UsageNeedsInitialization(0x10));
  EXPECT_TRUE(D3D11UsageNeedsInitialization(0x10 | 0x4));
  EXPECT_EQ(CheckD3D11TextureCopyDimensions(1, 1), nullptr);
  GpuErrorPtr error = CheckD3D11TextureCopyDimensions(1, 2);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Internal);
}

// One callback of the read-back: the destination offset and a copy of the bytes handed over. The
// defaulted comparison lets whole lists be checked at once.
struct Delivery {
  uint64_t offset;
  std::vector<uint8_t> bytes;
  bool operator==(const Delivery&) const = default;
};

// Runs a single mapped image with a slice pitch of 0 through the delivery and collects what
// arrives. The destination starts at 1000, so the expected offsets also prove that the base is
// added.
std::vector<Delivery> Read(const std::vector<uint8_t>& mapped, uint32_t row_pitch, const D3D11ReadLayout& layout) {
  std::vector<Delivery> out;
  GpuErrorPtr error = DeliverD3D11MappedImage({mapped.data(), row_pitch, 0}, layout, 1000,
                                              [&](const uint8_t* data, uint64_t offset, uint64_t size) -> GpuErrorPtr {
                                                out.push_back({offset, std::vector<uint8_t>(data, data + size)});
                                                return nullptr;
                                              });
  EXPECT_EQ(error, nullptr);
  return out;
}

TEST(D3D11ReadBackTest, RowsAndStencilSplit) {
  // Two D24_UNORM_S8_UINT texels, little-endian: depth 0x030201 with stencil 0x04, then 0x070605/0x08.
  const std::vector<uint8_t> d24s8 = {1, 2, 3, 4, 5, 6, 7, 8};
  D3D11ReadLayout stencil{2, 1, 1, 1, 1, 256, 1, true, true, kDxgiFormatD24UnormS8Uint};
  // The stencil is the fourth byte of each 4-byte texel, so 4 and 8 arrive packed together.
  EXPECT_EQ(Read(d24s8, 8, stencil), (std::vector<Delivery>{{1000, {4, 8}}}));
  D3D11ReadLayout depth = stencil;
  depth.stencil_aspect = false;
  // The depth read drops the stencil byte of each texel: two texels of 4 bytes are delivered as 6
  // bytes, not 8.
  depth.block_bytes = 4;
  EXPECT_EQ(Read(d24s8, 8, depth), (std::vector<Delivery>{{1000, {1, 2, 3, 5, 6, 7}}}));
  // D32_FLOAT_S8X24_UINT: 8-byte texels, the stencil in byte 4.
  const std::vector<uint8_t> d32s8 = {1, 2, 3, 4, 9, 0, 0, 0, 5, 6, 7, 8, 10, 0, 0, 0};
  D3D11ReadLayout wide{2, 1, 1, 1, 1, 256, 1, true, true, 20};
  EXPECT_EQ(Read(d32s8, 16, wide), (std::vector<Delivery>{{1000, {9, 10}}}));

  // A tight destination and pitch: one delivery of the whole image.
  std::vector<uint8_t> rgba(2 * 3 * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i);
  // A row is 2 texels of 4 bytes, so 8 bytes, equal to both the mapped pitch and the destination's
  // bytes per row. With no gaps on either side, all 24 bytes can go in one delivery.
  D3D11ReadLayout tight{2, 3, 1, 1, 4, 8, 3};
  EXPECT_EQ(Read(rgba, 8, tight), (std::vector<Delivery>{{1000, rgba}}));
  // A wider mapped pitch: one delivery per row, each at its destination row.
  std::vector<uint8_t> pitched(3 * 16);
  for (size_t i = 0; i < pitched.size(); ++i) pitched[i] = static_cast<uint8_t>(i);
  // The rows still hold 8 bytes, but they lie 16 apart in the source and 256 apart in the
  // destination. They are delivered at 1000, 1256 and 1512, without the 8 padding bytes after each
  // source row.
  D3D11ReadLayout rows{2, 3, 1, 1, 4, 256, 3};
  const std::vector<Delivery> per_row = Read(pitched, 16, rows);
  ASSERT_EQ(per_row.size(), 3u);
  for (uint32_t y = 0; y < 3; ++y) {
    EXPECT_EQ(per_row[y].offset, 1000 + 256 * y);
    EXPECT_EQ(per_row[y].bytes, std::vector<uint8_t>(pitched.begin() + 16 * y, pitched.begin() + 16 * y + 8));
  }
  // Compressed blocks: 8 texels of 4x4 blocks of 8 bytes are two blocks per row, one row of blocks.
  D3D11ReadLayout bc{8, 4, 4, 4, 8, 16, 1};
  EXPECT_EQ(Read(std::vector<uint8_t>(16, 7), 16, bc), (std::vector<Delivery>{{1000, std::vector<uint8_t>(16, 7)}}));

  // The first failing delivery stops the read.
  int calls = 0;
  GpuErrorPtr error = DeliverD3D11MappedImage({pitched.data(), 16, 0}, rows, 0,
                                              [&](const uint8_t*, uint64_t, uint64_t) -> GpuErrorPtr {
                                                ++calls;
                                                return GPU_ERROR(GpuErrorKind::OutOfMemory, "full", 1);
                                              });
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(calls, 1);
  // The error that comes back is the callback's own, passed on with its backtrace.
  EXPECT_EQ(error->backtrace.size(), 2u);
}

// A range reads as aspect, first layer, layer count, first level and level count. Neighbouring
// subresources that need initialization are joined, so two layers of three levels, all sampled,
// give the single range {1, 0, 2, 0, 3}.
TEST(D3D11PassResourcesTest, InitializationRanges) {
  // Attachment-only subresources need no initialisation; sampled ones do.
  PerSubresourceStore<uint32_t> attachment(1, 2, 3, 0x10);
  EXPECT_TRUE(D3D11PassInitializationRanges(attachment).empty());
  PerSubresourceStore<uint32_t> sampled(1, 2, 3, 0x10 | 0x04);
  EXPECT_EQ(D3D11PassInitializationRanges(sampled), (std::vector<D3D11SubresourceRange>{{1, 0, 2, 0, 3}}));
  // Layer 0 sampled whole, layer 1 attachment at level 0 and sampled at level 2.
  PerSubresourceStore<uint32_t> mixed(1, 2, 3, 0);
  mixed.Update(0, 0, 1, 0, 3, [](uint32_t& u) { u = 0x04; });
  // Layer 1 cannot be joined to layer 0, since only its level 2 qualifies. Its level 1 keeps usage
  // 0 and gives no range either.
  mixed.Set(0, 1, 0, 0x10);
  mixed.Set(0, 1, 2, 0x04);
  EXPECT_EQ(D3D11PassInitializationRanges(mixed),
            (std::vector<D3D11SubresourceRange>{{1, 0, 1, 0, 3}, {1, 1, 1, 2, 1}}));
  // Depth-stencil: each aspect on its own, the stencil second.
  PerSubresourceStore<uint32_t> depth_stencil(6, 1, 1, 0x04);
  EXPECT_EQ(D3D11PassInitializationRanges(depth_stencil),
            (std::vector<D3D11SubresourceRange>{{2, 0, 1, 0, 1}, {4, 0, 1, 0, 1}}));
}

// Stands in for the device context. It serves byte vectors as mapped subresources with a fixed row
// pitch of 4 and logs each Map and Unmap, so that the tests can check their pairing and order. The
// mapped pointer refers to the mapper's own vectors, which must not change while mapped. Copying a
// mapper copies its data and its log.
class FakeMapper : public D3D11StagingMapper {
 public:
  std::vector<std::vector<uint8_t>> subresources;
  uint32_t depth_pitch = 0;
  // The default -1 matches none of the subresources used here, so no Map fails unless a test sets
  // this.
  HResult fail_at = -1;  // the subresource whose Map fails
  std::vector<std::string> calls;
  HResult Map(uint32_t subresource, D3D11MappedImage& image) override {
    // Logged before the failure check, so a failed Map shows up as a "map" without a matching
    // "unmap".
    calls.push_back("map " + std::to_string(subresource));
    if (static_cast<HResult>(subresource) == fail_at) return kEOutOfMemory;
    image = {subresources[subresource].data(), 4, depth_pitch};
    return kSOk;
  }
  void Unmap(uint32_t subresource) override { calls.push_back("unmap " + std::to_string(subresource)); }
};

// Checks the two ways a staging texture holds several images: array layers, each in its own
// subresource, and depth slices inside one subresource. Both must give the same destination
// offsets.
TEST(D3D11ReadBackTest, StagingLayersAndSlices) {
  // A 1x2 RGBA8 region: rows of 4 bytes, read into rows of 256 and images of 3 rows.
  const D3D11ReadLayout layout{1, 2, 1, 1, 4, 256, 3};
  std::vector<std::pair<uint64_t, uint64_t>> got;  // {offset, first byte}
  auto collect = [&](const uint8_t* data, uint64_t offset, uint64_t) -> GpuErrorPtr {
    got.push_back({offset, data[0]});
    return nullptr;
  };
  FakeMapper layers;
  layers.subresources = {{1, 1, 1, 1, 2, 2, 2, 2}, {3, 3, 3, 3, 4, 4, 4, 4}};
  ASSERT_EQ(ReadD3D11StagingTexture(layers, layout, true, 2, collect), nullptr);
  // The second image starts at 256 * 3 = 768, although only two rows are read, because the
  // destination's images are 3 rows tall. Its second row follows at 768 + 256 = 1024.
  EXPECT_EQ(got, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 1}, {256, 2}, {768, 3}, {1024, 4}}));
  EXPECT_EQ(layers.calls, (std::vector<std::string>{"map 0", "unmap 0", "map 1", "unmap 1"}));

  got.clear();
  FakeMapper slices;
  slices.subresources = {{5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8, 8}};
  // Two rows of 4 bytes make a slice, so the second slice starts at byte 8 of the same mapping,
  // and one Map serves both.
  slices.depth_pitch = 8;
  ASSERT_EQ(ReadD3D11StagingTexture(slices, layout, false, 2, collect), nullptr);
  EXPECT_EQ(got, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 5}, {256, 6}, {768, 7}, {1024, 8}}));
  EXPECT_EQ(slices.calls, (std::vector<std::string>{"map 0", "unmap 0"}));

  // A failed Map stops the read; a failed delivery still unmaps.
  FakeMapper failing = layers;
  failing.calls.clear();
  failing.fail_at = 1;
  GpuErrorPtr error = ReadD3D11StagingTexture(failing, layout, true, 2, collect);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, "ID3D11DeviceContext::Map failed with E_OUTOFMEMORY (0x8007000E)");
  // Layer 0 is mapped, read and unmapped before layer 1 is tried. The failed Map has nothing to
  // undo, so no "unmap 1" follows.
  EXPECT_EQ(failing.calls, (std::vector<std::string>{"map 0", "unmap 0", "map 1"}));
  FakeMapper refused = slices;
  refused.calls.clear();
  error = ReadD3D11StagingTexture(refused, layout, false, 2,
                                  [](const uint8_t*, uint64_t, uint64_t) -> GpuErrorPtr {
                                    return GPU_ERROR(GpuErrorKind::Internal, "no room", 1);
                                  });
  ASSERT_NE(error, nullptr);
  // The callback refuses the first row, and the mapping is still released exactly once.
  EXPECT_EQ(refused.calls, (std::vector<std::string>{"map 0", "unmap 0"}));
}

}  // namespace
}  // namespace webgpu
