/*
 * Checks the work that the library records on an application's behalf: clears, resolve-target
 * loads, stencil writes and depth copies done with draws, texture-to-buffer copies done with
 * compute, and indirect-draw validation. The tests record through a real encoder, finish it, and
 * compare the command ids and arguments that come out. Pipelines and output buffers made on the
 * way are kept in the device's internal objects, which several tests inspect for reuse. The last
 * part covers the staging memory behind uploads, whose space is given back by serial number.
 */
#include "webgpu/core/internal_operations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shader_compiler/spirv/generate_spirv.h"
#include "absl/strings/str_format.h"
#include "webgpu/core/command_state.h"
#include "webgpu/core/indirect_validation.h"
#include "webgpu/core/staging_uploader.h"
#include "webgpu/core/toggles.h"
#include "webgpu/spirv/spirv_validation.h"
#include "webgpu/tests/encoding_test_objects.h"

namespace webgpu {
namespace {

class InternalOperationsTest : public EncodingTest {};

// Float clear values reach integer formats rounded towards zero: -1.5 becomes -1 and 3.9 becomes
// 3. The toggle has to be set before the device is made.
TEST_F(InternalOperationsTest, ClearWithDrawTruncatesIntegerClearValuesAndReusesItsPipeline) {
  GpuDeviceDescriptor descriptor;
  descriptor.toggles.set(kToggleClearColorWithDraw);
  MakeDevice(descriptor);
  GpuTextureView* sint = View(Texture(WGPUTextureFormat_R32Sint, WGPUTextureUsage_RenderAttachment));
  GpuTextureView* uint = View(Texture(WGPUTextureFormat_R32Uint, WGPUTextureUsage_RenderAttachment));
  WGPURenderPassColorAttachment attachments[2] = {};
  for (auto& a : attachments) {
    a.depthSlice = 0;
    a.loadOp = WGPULoadOp_Clear;
    a.storeOp = WGPUStoreOp_Store;
  }
  attachments[0].view = reinterpret_cast<WGPUTextureView>(sint);
  attachments[0].clearValue = {-1.5, 0, 0, 0};
  attachments[1].view = reinterpret_cast<WGPUTextureView>(uint);
  attachments[1].clearValue = {3.9, 0, 0, 0};
  WGPURenderPassDescriptor pass{};
  pass.colorAttachmentCount = 2;
  pass.colorAttachments = attachments;

  const ClearWithDrawKey key = MakeClearWithDrawKey(*device_, pass);
  // The mask has one bit for each attachment to clear, so attachments 0 and 1 give binary 11.
  EXPECT_EQ(key.mask, 3u);
  const std::vector<uint8_t> data = ClearWithDrawUniforms(*device_, pass, key);
  // Each cleared attachment takes one four-component value of 16 bytes, which puts the second
  // attachment's first channel at byte 16.
  ASSERT_EQ(data.size(), 32u);
  int32_t signed_value;
  uint32_t unsigned_value;
  std::memcpy(&signed_value, data.data(), 4);
  std::memcpy(&unsigned_value, data.data() + 16, 4);
  EXPECT_EQ(signed_value, -1);
  EXPECT_EQ(unsigned_value, 3u);

  // The second round must find the first round's pipeline, which the cache size after the loop
  // confirms.
  for (int round = 0; round < 2; ++round) {
    GpuCommandEncoder* encoder = Encoder();
    GpuRef<GpuRenderPassEncoder> encoded = BeginRenderPass(*encoder, pass);
    ASSERT_FALSE(encoded->is_error());
    encoded->End();
    std::vector<RecordedCommand> commands = Finish(encoder);
    // The ids read: begin pass, set bind group, set pipeline, draw, end pass. The test itself
    // issued nothing between begin and end.
    ASSERT_EQ(Ids(commands), (std::vector<uint32_t>{2, 29, 24, 10, 16}));
    const DrawCmd& draw = commands[3].As<DrawCmd>();
    EXPECT_EQ(draw.vertex_count, 6u);
    // The recorded load op is Load although the descriptor asked for Clear, because the draw now
    // does the clearing.
    EXPECT_EQ(commands[0].As<BeginRenderPassCmd>().color_attachments[0].load_op, WGPULoadOp_Load);
  }
  EXPECT_EQ(GetInternalObjects(*device_).clear_with_draw.size(), 1u);

  // The clear's pipeline is not left for the application's draws.
  GpuCommandEncoder* encoder = Encoder();
  GpuRef<GpuRenderPassEncoder> encoded = BeginRenderPass(*encoder, pass);
  encoded->Draw(3, 1, 0, 0);
  // Draw returns nothing; a failed check is stored in the encoder's state and read from there.
  const GpuErrorRecord* error = encoder->encoding_state().error();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->backtrace.front().line, kCheckStateNoPipeline) << FormatGpuErrorMessage(*error);
  encoded->End();
}

// With bit 3 alone set, the generated program must declare an output at location 3 and none for
// the lower indices. Slots outside the mask carry no format here.
TEST_F(InternalOperationsTest, AProgramOfOneAttachmentAtIndexThreeNamesOnlyThatIndex) {
  ClearWithDrawKey key;
  key.mask = 1u << 3;
  key.formats[3] = WGPUTextureFormat_RGBA8Uint;
  const std::string code = ClearWithDrawWgsl(*device_, key);
  EXPECT_NE(code.find("@location(3) output_3 : vec4<u32>"), std::string::npos) << code;
  EXPECT_EQ(code.find("output_0"), std::string::npos);
  Module(code);  // our compiler accepts it
}

// ---- Loading resolve targets at an implicit sample count

class ResolveLoadTest : public InternalOperationsTest {
 public:
  // The inherited SetUp is not called, so the device of these tests is the one made here, with the
  // feature that implicit sample counts need.
  void SetUp() override {
    GpuDeviceDescriptor descriptor;
    descriptor.features.set(kDeviceFeatureImplicitSampleCount);
    MakeDevice(descriptor);
  }
  // Colour attachments over views of 16 x 16 textures that can be sampled, each with its load op,
  // all at `implicit` samples when it is above 1.
  WGPURenderPassDescriptor Pass(const std::vector<std::pair<WGPUTextureFormat, WGPULoadOp>>& attachments,
                                uint32_t implicit) {
    // The descriptor returned points into implicit_ and attachments_, and all attachments share
    // this one chained struct. A later call to Pass overwrites both, so a descriptor must be used
    // before the next one is made.
    implicit_ = {{nullptr, WGPUSType_RenderPassColorAttachmentImplicitSampleCount}, implicit};
    // The vector gets its full size before its address is taken and is not resized afterwards,
    // which keeps the pointers in the descriptor valid.
    attachments_.assign(attachments.size(), WGPURenderPassColorAttachment{});
    for (size_t i = 0; i < attachments.size(); ++i) {
      WGPURenderPassColorAttachment& a = attachments_[i];
      // A count of 1 means no chained struct at all, which gives an ordinary single-sampled
      // attachment.
      a.nextInChain = implicit > 1 ? &implicit_.chain : nullptr;
      a.view = reinterpret_cast<WGPUTextureView>(
          View(Texture(attachments[i].first, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding)));
      a.depthSlice = 0;
      a.loadOp = attachments[i].second;
      a.storeOp = WGPUStoreOp_Store;
    }
    WGPURenderPassDescriptor descriptor{};
    descriptor.colorAttachmentCount = attachments_.size();
    descriptor.colorAttachments = attachments_.data();
    return descriptor;
  }
  // The view that the application supplied for attachment i, for comparison with what the pass
  // recorded in its place.
  GpuTextureView* AppView(size_t i) const { return reinterpret_cast<GpuTextureView*>(attachments_[i].view); }

  WGPURenderPassColorAttachmentImplicitSampleCount implicit_{};
  std::vector<WGPURenderPassColorAttachment> attachments_;
};

// The application's view becomes the resolve target of an internal four-sample texture. Its old
// contents must be in those samples before the application draws, so they are drawn in first,
// inside the same pass.
TEST_F(ResolveLoadTest, ALoadedAttachmentStartsWithItsResolveTargetDrawnIntoEverySample) {
  const WGPURenderPassDescriptor descriptor = Pass({{WGPUTextureFormat_BGRA8Unorm, WGPULoadOp_Load}}, 4);
  for (int round = 0; round < 2; ++round) {
    GpuCommandEncoder* encoder = Encoder();
    GpuRef<GpuRenderPassEncoder> pass = BeginRenderPass(*encoder, descriptor);
    ASSERT_FALSE(pass->is_error()) << (encoder->encoding_state().error()
                                           ? FormatGpuErrorMessage(*encoder->encoding_state().error())
                                           : "");
    pass->End();
    // The resolve target is sampled and resolved into in one pass: Finish checks that usage.
    std::vector<RecordedCommand> commands = Finish(encoder);
    ASSERT_EQ(Ids(commands), (std::vector<uint32_t>{2, 29, 24, 10, 16}));

    const BeginRenderPassCmd& begin = commands[0].As<BeginRenderPassCmd>();
    // The multisampled texture starts cleared and the draw covers every sample of it.
    const ColorAttachmentRecord& record = begin.color_attachments[0];
    EXPECT_EQ(record.view->texture()->sample_count(), 4u);
    EXPECT_EQ(record.resolve_target.get(), AppView(0));
    // The descriptor asked for Load, but a fresh multisampled texture has nothing to load; the
    // draw brings in the contents.
    EXPECT_EQ(record.load_op, WGPULoadOp_Clear);
    // The samples need not outlive the pass, since the result is resolved into the application's
    // view. Store was asked for and is met by that resolve.
    EXPECT_EQ(record.store_op, WGPUStoreOp_Discard);
    const SetBindGroupCmd& group = commands[1].As<SetBindGroupCmd>();
    EXPECT_EQ(group.index, 0u);
    EXPECT_EQ(group.dynamic_offset_count, 0u);
    ASSERT_EQ(group.group->layout()->binding_count(), 1u);
    // The view read by the draw is the very one that the pass resolves into.
    EXPECT_EQ(group.group->resource(0), AppView(0));
    const GpuRenderPipeline& pipeline = *commands[2].As<SetRenderPipelineCmd>().pipeline;
    EXPECT_EQ(pipeline.sample_count(), 4u);
    // Attachment states are compared by pointer, so the pipeline and the pass must share one
    // object, not merely equal ones.
    EXPECT_EQ(pipeline.attachment_state(), begin.attachment_state.get());
    const DrawCmd& draw = commands[3].As<DrawCmd>();
    EXPECT_EQ(draw.vertex_count, 3u);
    EXPECT_EQ(draw.instance_count, 1u);
  }
  // One pipeline for the format and sample count, made by the first pass.
  ASSERT_EQ(GetInternalObjects(*device_).resolve_load.size(), 1u);
  const ResolveLoadKey& key = GetInternalObjects(*device_).resolve_load.begin()->first;
  EXPECT_EQ(key.mask, 1u);
  EXPECT_EQ(key.formats[0], static_cast<uint32_t>(WGPUTextureFormat_BGRA8Unorm));
  EXPECT_EQ(key.sample_count, 4u);

  // The application's own draw needs its own pipeline: the load's pipeline is not left bound.
  GpuCommandEncoder* encoder = Encoder();
  GpuRef<GpuRenderPassEncoder> pass = BeginRenderPass(*encoder, descriptor);
  pass->Draw(3, 1, 0, 0);
  const GpuErrorRecord* error = encoder->encoding_state().error();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->backtrace.front().line, kCheckStateNoPipeline) << FormatGpuErrorMessage(*error);
  pass->End();
}

// The extra draw needs both conditions at once: an implicit sample count above 1 and a load op of
// Load. Each case drops one of them, and the pass must then hold only its begin and end, with the
// load op as the application gave it.
TEST_F(ResolveLoadTest, NothingIsDrawnUnlessAnAttachmentAtAnImplicitSampleCountLoads) {
  struct Case {
    const char* name;
    WGPULoadOp load_op;
    uint32_t implicit;
  };
  const Case cases[] = {
      {"implicit, cleared", WGPULoadOp_Clear, 4},
      {"single-sampled, loaded", WGPULoadOp_Load, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WGPURenderPassDescriptor descriptor = Pass({{WGPUTextureFormat_RGBA8Unorm, c.load_op}}, c.implicit);
    GpuCommandEncoder* encoder = Encoder();
    GpuRef<GpuRenderPassEncoder> pass = BeginRenderPass(*encoder, descriptor);
    ASSERT_FALSE(pass->is_error());
    pass->End();
    std::vector<RecordedCommand> commands = Finish(encoder);
    ASSERT_EQ(Ids(commands), (std::vector<uint32_t>{2, 16}));
    EXPECT_EQ(commands[0].As<BeginRenderPassCmd>().color_attachments[0].load_op, c.load_op);
  }
  // An explicitly multisampled attachment with a resolve target loads its own samples.
  GpuTextureView* samples = View(Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment, 4));
  GpuTextureView* target = View(Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment));
  WGPURenderPassColorAttachment attachment{nullptr, reinterpret_cast<WGPUTextureView>(samples), 0,
                                           reinterpret_cast<WGPUTextureView>(target), WGPULoadOp_Load,
                                           WGPUStoreOp_Store, {0, 0, 0, 0}};
  WGPURenderPassDescriptor descriptor{};
  descriptor.colorAttachmentCount = 1;
  descriptor.colorAttachments = &attachment;
  GpuCommandEncoder* encoder = Encoder();
  // The temporary reference lives to the end of the full statement, so the pass is still alive
  // while End runs.
  BeginRenderPass(*encoder, descriptor)->End();
  EXPECT_EQ(Ids(Finish(encoder)), (std::vector<uint32_t>{2, 16}));
  // None of the passes above may have made a load pipeline as a side effect.
  EXPECT_TRUE(GetInternalObjects(*device_).resolve_load.empty());
}

// The element type follows the format's sample type and must be the same for the source texture
// and the output. The generated text is checked first and then compiled to SPIR-V, and the words
// are validated as well.
TEST_F(ResolveLoadTest, ProgramsOfEachElementTypeCompileToValidSpirv) {
  struct Case {
    WGPUTextureFormat format;
    const char* type;
  };
  const Case cases[] = {
      {WGPUTextureFormat_RGBA8Unorm, "f32"},
      {WGPUTextureFormat_RGBA32Float, "f32"},  // not filterable: loaded, never sampled
      {WGPUTextureFormat_RGBA8Sint, "i32"},
      {WGPUTextureFormat_RG16Uint, "u32"},
  };
  for (const Case& c : cases) {
    ResolveLoadKey key;
    key.mask = 1;
    key.sample_count = 4;
    key.formats[0] = c.format;
    const std::string code = ResolveLoadWgsl(*device_, key);
    // Any failure in this round prints the whole generated program.
    SCOPED_TRACE(code);
    EXPECT_NE(code.find(absl::StrFormat("@binding(0) var source_0 : texture_2d<%s>", c.type)), std::string::npos);
    EXPECT_NE(code.find(absl::StrFormat("@location(0) output_0 : vec4<%s>", c.type)), std::string::npos);
    GpuShaderModule* module = Module(code);
    ASSERT_NE(module->program(), nullptr);
    const shc::StageResult<std::vector<uint32_t>> result = shc::GenerateSpirv(*module->program());
    // Tag 1 marks a result that holds a value; otherwise the diagnostics are printed.
    ASSERT_EQ(result.tag(), 1) << (result.diagnostics() ? shc::FormatDiagnostics(*result.diagnostics()) : "");
    const std::vector<uint32_t>& words = *result.value();
    GpuErrorPtr error = CheckSpirvWords(*device_, words.data(), words.size(), false);
    // The streamed message is evaluated only when the check fails, so a null error is not
    // dereferenced.
    EXPECT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
  }
}

// Stencil data is written one bit at a time: in each layer's pass there is one draw at instance 0
// and then one for each of the eight bits.
TEST_F(InternalOperationsTest, StencilByDrawsRecordsNineDrawsPerLayer) {
  GpuTexture* stencil = Texture(WGPUTextureFormat_Stencil8, WGPUTextureUsage_RenderAttachment, 1, 2);
  // One byte per texel for two layers of 16 by 16, 512 bytes in all. The value 0x5A has only four
  // bits set, yet all eight bit draws are expected, so the draws do not depend on the data.
  std::vector<uint8_t> data(16 * 16 * 2, 0x5A);
  GpuCommandEncoder* encoder = Encoder();
  GpuErrorPtr error = WriteStencilByDraws(device_.get(), *encoder, data.data(), data.size(), {stencil, 0, {0, 0, 0}},
                                          {16, 16, 2});
  ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
  std::vector<RecordedCommand> commands = Finish(encoder);
  std::vector<std::vector<uint32_t>> instances_per_pass;
  for (const RecordedCommand& c : commands) {
    // Each begin opens a new list, so a draw is counted under the pass begun most recently.
    if (c.id == static_cast<uint32_t>(GpuCommand::BeginRenderPass)) instances_per_pass.emplace_back();
    if (c.id == static_cast<uint32_t>(GpuCommand::Draw)) {
      EXPECT_EQ(c.As<DrawCmd>().vertex_count, 3u);
      instances_per_pass.back().push_back(c.As<DrawCmd>().first_instance);
    }
  }
  // The first instance carries the bit: 1 to 128 are the single-bit values of an eight-bit
  // stencil, after the draw at 0.
  const std::vector<uint32_t> expected = {0, 1, 2, 4, 8, 16, 32, 64, 128};
  ASSERT_EQ(instances_per_pass.size(), 2u);
  for (const auto& instances : instances_per_pass) EXPECT_EQ(instances, expected);
}

// A depth attachment covers one layer per pass here, so copying three layers yields three complete
// passes, each with its own bind group, pipeline and draw.
TEST_F(InternalOperationsTest, DepthCopiesDrawOnePassPerLayer) {
  const uint32_t usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding;
  GpuTexture* source = Texture(WGPUTextureFormat_Depth32Float, usage, 1, 3);
  GpuTexture* destination = Texture(WGPUTextureFormat_Depth32Float, usage, 1, 3);
  GpuCommandEncoder* encoder = Encoder();
  GpuErrorPtr error =
      CopyDepthByDraws(device_.get(), *encoder, {source, 0, {0, 0, 0}}, {destination, 0, {0, 0, 0}}, {16, 16, 3});
  ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
  std::vector<RecordedCommand> commands = Finish(encoder);
  std::vector<uint32_t> one_pass = {2, 29, 24, 10, 16};
  std::vector<uint32_t> expected;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), one_pass.begin(), one_pass.end());
  EXPECT_EQ(Ids(commands), expected);
}

TEST_F(InternalOperationsTest, TextureToBufferCopiesDispatchByTexelSize) {
  GpuTexture* line = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_TextureBinding, 1, 1, 128,
                             WGPUTextureDimension_1D);
  // At four bytes per texel the 100 columns are split into groups of 8: 12.5 rounds up to 13. A 1D
  // texture gets a height of 1 whatever row count is passed.
  const WGPUExtent3D a = TextureToBufferWorkgroups(*line, kGpuAspectColor, {100, 20, 1});
  EXPECT_EQ(a.width, 13u);
  EXPECT_EQ(a.height, 1u);
  EXPECT_EQ(a.depthOrArrayLayers, 1u);
  EXPECT_EQ(TextureToBufferViewDimension(*line), WGPUTextureViewDimension_1D);

  GpuTexture* layers = Texture(WGPUTextureFormat_R16Uint, WGPUTextureUsage_TextureBinding, 1, 3, 112);
  EXPECT_EQ(TextureToBufferViewDimension(*layers), WGPUTextureViewDimension_2DArray);
  // A row holds 100 two-byte texels, 200 bytes, padded to the 256-byte stride; 20 rows and 3
  // layers follow. The buffer has just the CopyDst usage an application would give it.
  GpuBuffer* destination = Buffer(256 * 20 * 3, WGPUBufferUsage_CopyDst);
  GpuCommandEncoder* encoder = Encoder();
  GpuErrorPtr error = CopyTextureToBufferByCompute(device_.get(), *encoder, {layers, 0, {0, 0, 0}}, kGpuAspectColor,
                                                   {destination, 0, 256, 20}, {100, 20, 3});
  ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
  std::vector<RecordedCommand> commands = Finish(encoder);
  // The whole copy is one compute pass with a single dispatch, and no buffer copy comes after it.
  ASSERT_EQ(Ids(commands), (std::vector<uint32_t>{0, 23, 29, 8, 14}));
  const DispatchCmd& dispatch = commands[3].As<DispatchCmd>();
  // At two bytes per texel a group spans 16 columns: 100 / 16 = 6.25 rounds up to 7. The 20 rows
  // in groups of 8 round up from 2.5 to 3, and z counts the layers.
  EXPECT_EQ(dispatch.x, 7u);
  EXPECT_EQ(dispatch.y, 3u);
  EXPECT_EQ(dispatch.z, 3u);
}

// The program depends on format, aspect and view dimension. The table takes in the four dimensions
// 1D, 2D, 2D array and 3D, and the colour, depth and stencil aspects, without pairing each with
// each.
TEST_F(InternalOperationsTest, EachTextureToBufferProgramCompiles) {
  struct Case {
    WGPUTextureFormat format;
    uint8_t aspect;
    WGPUTextureViewDimension dimension;
  };
  const Case cases[] = {
      {WGPUTextureFormat_R8Snorm, kGpuAspectColor, WGPUTextureViewDimension_2D},
      {WGPUTextureFormat_RG8Snorm, kGpuAspectColor, WGPUTextureViewDimension_2DArray},
      {WGPUTextureFormat_RGBA8Snorm, kGpuAspectColor, WGPUTextureViewDimension_3D},
      {WGPUTextureFormat_BGRA8Unorm, kGpuAspectColor, WGPUTextureViewDimension_1D},
      {WGPUTextureFormat_R16Sint, kGpuAspectColor, WGPUTextureViewDimension_2D},
      {WGPUTextureFormat_Depth16Unorm, kGpuAspectDepth, WGPUTextureViewDimension_2D},
      {WGPUTextureFormat_Depth32Float, kGpuAspectDepth, WGPUTextureViewDimension_2DArray},
      {WGPUTextureFormat_Stencil8, kGpuAspectStencil, WGPUTextureViewDimension_2D},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(GpuFormatName(c.format)));
    GpuRef<GpuComputePipeline> pipeline;
    GpuErrorPtr error = CreateInternalComputePipeline(device_.get(), device_->GetFormat(c.format), c.aspect,
                                                      c.dimension, pipeline);
    EXPECT_EQ(error, nullptr) << (error ? FormatGpuErrorMessage(*error) : "");
  }
}

// ---- Indirect-draw validation

struct FakeDraws {
  std::vector<DrawIndirectCmd> commands;
  // The vector gets its final size here and must not grow later, because At hands out pointers to
  // its elements.
  explicit FakeDraws(size_t n) : commands(n) {}
  // Returns a draw at the given client offset, with pointers to the buffer and offset fields of
  // command i. Validation writes through them, so this object must outlive the record.
  IndirectDraw At(size_t i, uint64_t offset) { return {offset, &commands[i].indirect_buffer, &commands[i].indirect_offset}; }
};

TEST_F(InternalOperationsTest, BatchesBindTheClientBufferFromAnAlignedOffset) {
  GpuBuffer* client = Buffer(4096, WGPUBufferUsage_Indirect);
  FakeDraws draws(2);
  IndirectDrawRecord record;
  IndirectDrawGroupKey key{client, 0, false, kIndirectDrawNonIndexed};
  AddIndirectDrawToBatches(record[key], kMaxIndirectDrawsPerBatch, MaxIndirectBatchRange(*device_), draws.At(0, 300));
  AddIndirectDrawToBatches(record[key], kMaxIndirectDrawsPerBatch, MaxIndirectBatchRange(*device_), draws.At(1, 316));
  // The numbers below hold only for this alignment, so it is asserted before them.
  ASSERT_EQ(device_->limits().minStorageBufferOffsetAlignment, 256u);
  std::vector<IndirectValidationPass> passes;
  uint64_t output = 0;
  ASSERT_EQ(PlanIndirectDrawValidation(*device_, record, passes, output), nullptr);
  ASSERT_EQ(passes.size(), 1u);
  const IndirectValidationBatch& batch = passes[0].batches[0];
  // The first draw's offset of 300 is rounded down to a multiple of 256, as a storage binding
  // needs an aligned start.
  EXPECT_EQ(batch.client_offset, 256u);
  // The binding ends with the last draw's four 32-bit arguments: 316 + 16 = 332, less the start of
  // 256, leaves 76 bytes.
  EXPECT_EQ(batch.client_size, 316u + 16u - 256u);
  // Draw positions follow a 16-byte header and count 32-bit words from the aligned start: (300 -
  // 256) / 4 = 11 and (316 - 256) / 4 = 15. The number of draws is in the header at byte 8.
  uint32_t words[2];
  std::memcpy(words, passes[0].data.data() + 16, 8);
  EXPECT_EQ(words[0], 11u);
  EXPECT_EQ(words[1], 15u);
  uint32_t count;
  std::memcpy(&count, passes[0].data.data() + 8, 4);
  EXPECT_EQ(count, 2u);
  // Two validated non-indexed draws of 16 bytes each.
  EXPECT_EQ(output, 32u);
}

TEST_F(InternalOperationsTest, BatchesOfOneBufferShareAPassAndAnotherBufferStartsOne) {
  GpuBuffer* a = Buffer(1 << 20, WGPUBufferUsage_Indirect);
  GpuBuffer* b = Buffer(1 << 20, WGPUBufferUsage_Indirect);
  FakeDraws draws(3);
  IndirectDrawRecord record;
  // A small batch range splits draws of one buffer into two batches.
  const IndirectDrawGroupKey key_a{a, 0, false, kIndirectDrawNonIndexed};
  const IndirectDrawGroupKey key_b{b, 0, false, kIndirectDrawNonIndexed};
  AddIndirectDrawToBatches(record[key_a], 100, 1024, draws.At(0, 0));
  // Offset 8192 lies beyond the 1024-byte range of the batch that starts at 0, so this draw opens
  // a second batch under the same key.
  AddIndirectDrawToBatches(record[key_a], 100, 1024, draws.At(1, 8192));
  AddIndirectDrawToBatches(record[key_b], 100, 1024, draws.At(2, 0));
  ASSERT_EQ(record[key_a].size(), 2u);
  std::vector<IndirectValidationPass> passes;
  uint64_t output = 0;
  ASSERT_EQ(PlanIndirectDrawValidation(*device_, record, passes, output), nullptr);
  // Passes come out in the order of the buffers' addresses, which can differ between runs, so the
  // shared pass has to be found by comparing the pointers.
  const bool a_first = a < b;
  ASSERT_EQ(passes.size(), 2u);
  const IndirectValidationPass& shared = a_first ? passes[0] : passes[1];
  EXPECT_EQ(shared.batches.size(), 2u);
  // The second batch's data starts at the next multiple of 256, even though the first batch holds
  // a single draw.
  EXPECT_EQ(shared.batches[1].data_offset, 256u);
  // Output offsets are aligned too, since each batch binds its own part of the output buffer.
  for (const IndirectValidationPass& pass : passes)
    for (const IndirectValidationBatch& batch : pass.batches) EXPECT_EQ(batch.output_offset % 256, 0u);
}

// One workgroup handles up to 64 draws, so 64 draws need one and 65 need two. The two sizes sit on
// either side of that step.
TEST_F(InternalOperationsTest, ValidationDispatchesOneWorkgroupPer64DrawsAndRewritesTheDraws) {
  GpuBuffer* client = Buffer(4096, WGPUBufferUsage_Indirect);
  for (uint32_t n : {64u, 65u}) {
    SCOPED_TRACE(n);
    FakeDraws draws(n);
    IndirectDrawRecord record;
    IndirectDrawGroupKey key{client, 0, true, kIndirectDrawIndexed};
    // Indexed draw arguments are five 32-bit words, hence the stride of 20 bytes. With 65 draws
    // they end at 1300, well inside the client buffer.
    for (uint32_t i = 0; i < n; ++i)
      AddIndirectDrawToBatches(record[key], kMaxIndirectDrawsPerBatch, MaxIndirectBatchRange(*device_),
                               draws.At(i, 20 * i));
    GpuCommandEncoder* encoder = Encoder();
    GpuErrorPtr error = EncodeIndirectDrawValidation(device_.get(), encoder, record);
    ASSERT_EQ(error, nullptr) << FormatGpuErrorMessage(*error);
    std::vector<RecordedCommand> commands = Finish(encoder);
    ASSERT_EQ(Ids(commands), (std::vector<uint32_t>{32, 0, 23, 29, 8, 14}));
    EXPECT_EQ(commands[4].As<DispatchCmd>().x, n == 64 ? 1u : 2u);
    // Indexed draws with duplicated first vertex and instance: 28 bytes per validated entry.
    GpuBuffer* output = GetInternalObjects(*device_).indirect_output.buffer.get();
    for (uint32_t i = 0; i < n; ++i) {
      // Each command now reads the internal output instead of the client's buffer. An entry is the
      // 20 bytes of indexed arguments plus two more words, so draw 64 is found at 28 * 64 = 1792.
      EXPECT_EQ(draws.commands[i].indirect_buffer.get(), output);
      EXPECT_EQ(draws.commands[i].indirect_offset, 28u * i);
    }
  }
  // An empty record records nothing.
  IndirectDrawRecord empty;
  GpuCommandEncoder* encoder = Encoder();
  ASSERT_EQ(EncodeIndirectDrawValidation(device_.get(), encoder, empty), nullptr);
  // Not even an empty compute pass may be left behind.
  EXPECT_TRUE(Finish(encoder).empty());
}

// The application begins its pass before it asks for the indirect draw, yet the validation must
// run earlier on the GPU. The finished command list therefore has the compute work ahead of the
// render pass.
TEST_F(InternalOperationsTest, IndirectDrawsOfAPassAreValidatedBeforeThePass) {
  GpuShaderModule* module = Module(R"(
@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4<f32>(0.0, 0.0, 0.0, 1.0); }
@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }
)");
  WGPUColorTargetState target{nullptr, WGPUTextureFormat_RGBA8Unorm, nullptr, WGPUColorWriteMask_All};
  WGPUFragmentState fragment{nullptr, ToApi(module), "fs", 0, nullptr, 1, &target};
  WGPURenderPipelineDescriptor descriptor{};
  descriptor.vertex.module = ToApi(module);
  descriptor.vertex.entryPoint = "vs";
  descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  // One sample, all mask bits set and no alpha-to-coverage. A zeroed struct would not do, since
  // its sample count and mask would both be 0.
  descriptor.multisample = {nullptr, 1, 0xFFFFFFFF, 0};
  descriptor.fragment = &fragment;
  GpuRef<GpuRenderPipeline> pipeline;
  ASSERT_EQ(DeviceCreateRenderPipeline(device_.get(), descriptor, pipeline), nullptr);
  GpuTextureView* color = View(Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment));
  GpuBuffer* client = Buffer(256, WGPUBufferUsage_Indirect);
  WGPURenderPassColorAttachment attachment{nullptr, reinterpret_cast<WGPUTextureView>(color),
                                           0, nullptr, WGPULoadOp_Clear, WGPUStoreOp_Store,
                                           {0, 0, 0, 0}};
  WGPURenderPassDescriptor pass_descriptor{};
  pass_descriptor.colorAttachmentCount = 1;
  pass_descriptor.colorAttachments = &attachment;
  GpuCommandEncoder* encoder = Encoder();
  GpuRef<GpuRenderPassEncoder> pass = BeginRenderPass(*encoder, pass_descriptor);
  pass->SetPipeline(pipeline.get());
  pass->DrawIndirect(client, 16);
  pass->End();
  std::vector<RecordedCommand> commands = Finish(encoder);
  // The first six ids are the validation, ending with its compute pass; the application's pass
  // follows, with the indirect draw next to last.
  ASSERT_EQ(Ids(commands), (std::vector<uint32_t>{32, 0, 23, 29, 8, 14, 2, 24, 12, 16}));
  EXPECT_EQ(commands[8].As<DrawIndirectCmd>().indirect_buffer.get(),
            GetInternalObjects(*device_).indirect_output.buffer.get());
  // The client offset was 16, but the draw is the only one validated and so comes first in the
  // output.
  EXPECT_EQ(commands[8].As<DrawIndirectCmd>().indirect_offset, 0u);
}

// ---- Staging

TEST_F(InternalOperationsTest, LargeUploadsGetADedicatedBufferReleasedAtItsSerial) {
  GpuStagingUploader& uploader = *device_->staging_uploader();
  ASSERT_EQ(uploader.ring_buffers.size(), 1u);
  StagingAllocation ring;
  ASSERT_EQ(AllocateStaging(uploader, kStagingRingBufferSize, 1, 4, ring), nullptr);
  EXPECT_EQ(ring.offset, 0u);
  EXPECT_EQ(ring.staging_buffer, uploader.ring_buffers[0]->staging_buffer.get());
  EXPECT_EQ(ring.staging_buffer->size(), kStagingRingBufferSize);

  // The device is moved on to serial 5 to agree with the serial passed to the allocation below.
  device_->SetCommandSerials(5, 0);
  StagingAllocation dedicated;
  ASSERT_EQ(AllocateStaging(uploader, kStagingRingBufferSize + 1, 5, 4, dedicated), nullptr);
  EXPECT_EQ(dedicated.offset, 0u);
  // With a ring of 4194304 bytes, the 4194305 requested are rounded up to a multiple of 4.
  EXPECT_EQ(dedicated.staging_buffer->size(), 4194308u);
  EXPECT_NE(dedicated.mapped_address, nullptr);
  ASSERT_EQ(uploader.released_buffers.groups.size(), 1u);
  // Serial 4 comes before the buffer's own serial 5, so the buffer has to survive this call.
  ReleaseStaging(uploader, 4);
  EXPECT_EQ(uploader.released_buffers.groups.size(), 1u);
  ReleaseStaging(uploader, 5);
  EXPECT_TRUE(uploader.released_buffers.empty());
}

// When no ring has room a new one is added, and a ring that has become empty is dropped as long as
// another remains.
TEST_F(InternalOperationsTest, AFullRingAddsASecondThatOutlivesTheFirst) {
  GpuStagingUploader& uploader = *device_->staging_uploader();
  StagingAllocation full, more;
  // Fills the first ring completely under serial 1, so that even 64 bytes no longer fit.
  ASSERT_EQ(AllocateStaging(uploader, kStagingRingBufferSize, 1, 4, full), nullptr);
  ASSERT_EQ(AllocateStaging(uploader, 64, 2, 4, more), nullptr);
  ASSERT_EQ(uploader.ring_buffers.size(), 2u);
  EXPECT_EQ(more.offset, 0u);
  EXPECT_NE(more.staging_buffer, full.staging_buffer);
  // Serial 1 empties the first ring, while the second still holds its 64 bytes for serial 2.
  ReleaseStaging(uploader, 1);
  ASSERT_EQ(uploader.ring_buffers.size(), 1u);
  EXPECT_EQ(uploader.ring_buffers[0]->staging_buffer.get(), more.staging_buffer);
  ReleaseStaging(uploader, 2);
  EXPECT_EQ(uploader.ring_buffers.size(), 1u);  // the last ring stays
}

// Follows one ring of 1024 bytes through alignment, a full state, a wrap and a release. Space is
// freed from the head in serial order, and an allocation must be contiguous, so it never straddles
// the end.
TEST(RingAllocatorTest, OffsetsWrapAroundOnceTheHeadIsFree) {
  GpuRingAllocator ring(1024);
  EXPECT_EQ(ring.Allocate(600, 1), 0u);
  EXPECT_EQ(ring.Allocate(300, 2, 256), kInvalidRingOffset);  // no room before the end nor the head
  // Offset 600 is aligned up to 768, and 768 + 200 = 968 still fits. The 168 bytes skipped stay
  // unavailable until this allocation is freed.
  EXPECT_EQ(ring.Allocate(200, 2, 256), 768u);
  // Only 56 bytes remain after 968, and the front is still held by serial 1.
  EXPECT_EQ(ring.Allocate(600, 3), kInvalidRingOffset);
  // Gives back [0, 600) and moves the head to 600; serial 2 stays in use.
  ring.Deallocate(1);
  EXPECT_EQ(ring.Allocate(500, 3), 0u);  // wraps: [0, 500) lies before the head at 600
  // Frees everything up to and including serial 3, and so the range of serial 2 with it.
  ring.Deallocate(3);
  EXPECT_TRUE(ring.empty());
}

}  // namespace
}  // namespace webgpu
