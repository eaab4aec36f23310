/*
 * Exercises command encoding from outside: tests record passes, draws, dispatches and bundles,
 * then check the encoder's error state or the finished command stream. Recording calls return no
 * error; a mistake is held by the encoder and read through its encoding state, or returned by
 * Finish. Successful recordings are compared as lists of numeric command identifiers, so both the
 * order and the absence of commands are checked. Tests that change toggles or features replace the
 * fixture's device and then rebuild the fixture's shared objects. The last tests compare reference
 * counts and walk command streams directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "webgpu/core/command_encoder.h"
#include "webgpu/core/toggles.h"
#include "webgpu/tests/encoding_test_objects.h"

namespace webgpu {
namespace {

// One module serves all the fixture's render pipelines. The entry vs needs no vertex buffers, so
// most tests can draw right after setting a pipeline, while vs_two_inputs reads two locations and
// is used where missing vertex buffers matter.
constexpr char kDrawShaders[] = R"(
@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4<f32>(0.0, 0.0, 0.0, 1.0); }
@vertex fn vs_two_inputs(@location(0) a : vec4<f32>, @location(1) b : vec4<f32>) -> @builtin(position) vec4<f32> {
  return a + b;
}
@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }
)";

// Both bindings are declared read_write, so both count as writable storage even though main only
// reads from second. The aliasing test depends on that.
constexpr char kStorageShader[] = R"(
@group(0) @binding(0) var<storage, read_write> first : array<u32>;
@group(0) @binding(1) var<storage, read_write> second : array<u32>;
@compute @workgroup_size(1) fn main() { first[0] = second[0]; }
)";

class CommandEncoderTest : public EncodingTest {
 public:
  // Init comes second because it creates its objects through the fixture that the base class sets
  // up.
  void SetUp() override {
    EncodingTest::SetUp();
    Init();
  }
  // Kept apart from SetUp so that a test can call it again after MakeDevice. Without that second
  // call module_ and color_ would still be the objects made for the previous device.
  void Init() {
    module_ = Module(kDrawShaders);
    color_ = View(Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment));
  }

  // Builds a pipeline with one RGBA8Unorm target and one sample, which matches the attachment made
  // from color_. A test that draws in a pass of another format or sample count needs a pipeline of
  // its own. With the default empty buffer list the count is zero, so the data pointer is not
  // meant to be read.
  GpuRenderPipeline* Pipeline(const char* vertex_entry = "vs", const std::vector<WGPUVertexBufferLayout>& buffers = {}) {
    WGPUColorTargetState target{nullptr, WGPUTextureFormat_RGBA8Unorm, nullptr, WGPUColorWriteMask_All};
    WGPUFragmentState fragment{};
    fragment.module = ToApi(module_);
    fragment.entryPoint = "fs";
    fragment.targetCount = 1;
    fragment.targets = &target;
    WGPURenderPipelineDescriptor descriptor{};
    descriptor.vertex.module = ToApi(module_);
    descriptor.vertex.entryPoint = vertex_entry;
    descriptor.vertex.bufferCount = buffers.size();
    descriptor.vertex.buffers = buffers.data();
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.multisample.count = 1;
    descriptor.multisample.mask = 0xFFFFFFFF;
    descriptor.fragment = &fragment;
    GpuRef<GpuRenderPipeline> pipeline;
    GpuErrorPtr error = DeviceCreateRenderPipeline(device_.get(), descriptor, pipeline);
    // EXPECT rather than ASSERT, since gtest's fatal assertions return without a value and can't
    // be used in a function that returns one. A failure is reported here, and the caller still
    // goes on with whatever pointer comes back.
    EXPECT_EQ(error, nullptr) << (error ? FormatGpuErrorMessage(*error) : "");
    return Keep(std::move(pipeline));
  }

  // Describes an attachment that is cleared on load and stored at the end. Without a resolve view
  // the target is null, meaning no resolve; tests that need another store operation change the
  // returned struct before use.
  WGPURenderPassColorAttachment ColorAttachment(GpuTextureView* view, GpuTextureView* resolve = nullptr) {
    WGPURenderPassColorAttachment attachment{};
    attachment.view = reinterpret_cast<WGPUTextureView>(view);
    attachment.depthSlice = 0;
    attachment.resolveTarget = reinterpret_cast<WGPUTextureView>(resolve);
    attachment.loadOp = WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    return attachment;
  }

  // Begins a render pass and fails the test if that already gives an error pass. Without a
  // descriptor it uses a single attachment on color_. It rewrites attachment_ on each call, even
  // when a descriptor is given, so a descriptor pointing at attachment_ will see the plain color_
  // attachment and lose any other settings.
  GpuRenderPassEncoder* Pass(GpuCommandEncoder* encoder, const WGPURenderPassDescriptor* descriptor = nullptr) {
    attachment_ = ColorAttachment(color_);
    WGPURenderPassDescriptor fallback{};
    fallback.colorAttachmentCount = 1;
    fallback.colorAttachments = &attachment_;
    GpuRef<GpuRenderPassEncoder> pass = BeginRenderPass(*encoder, descriptor ? *descriptor : fallback);
    EXPECT_FALSE(pass->is_error()) << (encoder->encoding_state().error()
                                           ? FormatGpuErrorMessage(*encoder->encoding_state().error())
                                           : "");
    // The fixture keeps the reference, so the returned plain pointer stays usable after this
    // function's local reference is gone, also once the pass has ended.
    return Keep(std::move(pass));
  }

  // Identifies the failed check by the line number in the front entry of the error's backtrace,
  // which is what the kCheck constants are compared with. Zero stands for no error, so a test can
  // expect 0 for a recording that should succeed.
  static int32_t EncoderCheck(GpuCommandEncoder* encoder) {
    const GpuErrorRecord* error = encoder->encoding_state().error();
    return error ? error->backtrace.front().line : 0;
  }
  // Gives an empty string when there is no error. A search for a piece of the message then fails
  // as an ordinary expectation instead of dereferencing a null record.
  static std::string EncoderMessage(GpuCommandEncoder* encoder) {
    const GpuErrorRecord* error = encoder->encoding_state().error();
    return error ? FormatGpuErrorMessage(*error) : "";
  }

  // Plain pointers to objects that the fixture keeps alive; Init sets both again when the device
  // is replaced.
  GpuShaderModule* module_ = nullptr;
  GpuTextureView* color_ = nullptr;
  // A member rather than a local of Pass, because the fallback descriptor holds a pointer to it.
  WGPURenderPassColorAttachment attachment_{};
};

// ---- Render encoders

TEST_F(CommandEncoderTest, DrawsPastTheChainedMaximumFailAtEndAndTheEndWorkRunsOnce) {
  GpuCommandEncoder* encoder = Encoder();
  CommandEncodingState& state = encoder->encoding_state();
  // The limit travels in a struct chained to the pass descriptor. Ten is small enough to exceed
  // with a short loop.
  WGPURenderPassDescriptorMaxDrawCount max_draws{{nullptr, WGPUSType_RenderPassDescriptorMaxDrawCount}, 10};
  WGPURenderPassDescriptor descriptor{};
  descriptor.nextInChain = &max_draws.chain;
  GpuAttachmentStateContent content;
  // The attachment state must name the same colour format as the pipeline, or SetPipeline could
  // fail before the draw count is ever compared.
  content.color_formats[0] = WGPUTextureFormat_RGBA8Unorm;
  int calls = 0;
  // The pass encoder is created by hand here, instead of through BeginRenderPass, so that the test
  // can supply its own end callback. The state therefore has to be told before the pass is created
  // and given the pass afterwards, in this order, so that it treats the pass as the open one.
  state.WillBeginRenderPass();
  GpuRef<GpuRenderPassEncoder> pass =
      CreateRenderPassEncoder(device_.get(), descriptor, encoder, &state, {}, GetOrCreateAttachmentState(*device_, content),
                              16, 16, false, false, [&calls] { ++calls; });
  state.EnterPass(pass.get());
  EXPECT_EQ(pass->max_draw_count(), 10u);
  pass->SetPipeline(Pipeline());
  // Eleven draws against a maximum of 10. The eleventh is still accepted, as the next expectation
  // shows: the total is compared only in End, where the message reports 11.
  for (int i = 0; i < 11; ++i) pass->Draw(3, 1, 0, 0);
  EXPECT_FALSE(state.has_error());
  pass->End();
  EXPECT_EQ(EncoderCheck(encoder), kCheckPassDrawCount) << EncoderMessage(encoder);
  EXPECT_NE(EncoderMessage(encoder).find("(11)"), std::string::npos);
  // The end callback has run even though End found an error, so work placed in it can't assume
  // that the pass was valid.
  EXPECT_EQ(calls, 1);

  // A second end goes to the device, not to the encoder, and runs no end work.
  PushGpuErrorScope(device_->error_scopes(), WGPUErrorFilter_Validation);
  pass->End();
  GpuErrorScope scope = PopGpuErrorScope(device_->error_scopes());
  EXPECT_EQ(scope.captured_type, WGPUErrorType_Validation);
  EXPECT_NE(scope.captured_message.find("already ended"), std::string::npos);
  EXPECT_EQ(calls, 1);
}

TEST_F(CommandEncoderTest, TenDrawsWithinTheMaximumEndCleanly) {
  GpuCommandEncoder* encoder = Encoder();
  GpuRenderPassEncoder* pass = Pass(encoder);
  pass->SetPipeline(Pipeline());
  // One draw has no vertices and the other no instances. Both are valid, so they are recorded and
  // counted like other draws, and each adds one warning to the log.
  pass->Draw(0, 1, 0, 0);
  pass->Draw(3, 0, 0, 0);
  pass->End();
  std::vector<RecordedCommand> commands = Finish(encoder);
  // In order: begin render pass (2), set pipeline (24), the two draws (10, 10) and end render pass
  // (16). A zero-count draw dropped from the stream would show up here as a missing 10.
  EXPECT_EQ(Ids(commands), (std::vector<uint32_t>{2, 24, 10, 10, 16}));
  ASSERT_EQ(log_.size(), 2u);  // one warning per zero count
  EXPECT_EQ(log_[0].first, kGpuLogWarning);
  EXPECT_EQ(pass->draw_count(), 2u);
}

// Runs the same draw with the restriction on and off, each time on a fresh encoder, so the error
// of the first round can't reach the second.
TEST_F(CommandEncoderTest, ANonZeroBaseVertexFailsWithItsSignedValueWhereForbidden) {
  for (bool forbidden : {true, false}) {
    SCOPED_TRACE(forbidden);
    GpuCommandEncoder* encoder = Encoder();
    GpuRenderPassEncoder* pass = Pass(encoder);
    pass->set_forbid_base_vertex(forbidden);
    pass->SetPipeline(Pipeline());
    pass->SetIndexBuffer(Buffer(64, WGPUBufferUsage_Index), WGPUIndexFormat_Uint16);
    // Base vertex -1 tests the sign: printed as an unsigned 32-bit number it would read
    // 4294967295, and neither of the two message searches below would match.
    pass->DrawIndexed(3, 1, 0, -1, 0);
    if (forbidden) {
      EXPECT_EQ(EncoderCheck(encoder), kCheckDrawBaseVertex);
      EXPECT_NE(EncoderMessage(encoder).find("(-1)"), std::string::npos) << EncoderMessage(encoder);
      EXPECT_NE(EncoderMessage(encoder).find("DrawIndexed(3, 1, 0, -1, 0)"), std::string::npos);
    } else {
      pass->End();
      std::vector<RecordedCommand> commands = Finish(encoder);
      // Begin, set pipeline, set index buffer, indexed draw, end: five records, which puts the
      // draw at index 3.
      ASSERT_EQ(commands.size(), 5u);
      EXPECT_EQ(commands[3].As<DrawIndexedCmd>().base_vertex, -1);
    }
  }
}

// Init must follow MakeDevice, as the pass below uses color_. With the toggle set, the draw is
// still counted and recorded, and the identifiers go from begin (2) straight to draw (10) with no
// pipeline command between them.
TEST_F(CommandEncoderTest, WithValidationOffDrawsRecordWithoutAPipeline) {
  GpuDeviceDescriptor descriptor;
  descriptor.toggles.set(kToggleSkipValidation);
  MakeDevice(descriptor);
  Init();
  GpuCommandEncoder* encoder = Encoder();
  GpuRenderPassEncoder* pass = Pass(encoder);
  pass->Draw(3, 1, 0, 0);
  EXPECT_EQ(pass->draw_count(), 1u);
  pass->End();
  EXPECT_EQ(Ids(Finish(encoder)), (std::vector<uint32_t>{2, 10, 16}));
}

// ---- Command state

TEST_F(CommandEncoderTest, AMissingPipelineIsReportedBeforeMissingBindGroups) {
  GpuCommandEncoder* encoder = Encoder();
  GpuRenderPassEncoder* pass = Pass(encoder);
  // Neither a pipeline nor a bind group has been set. The missing pipeline has to be the one
  // reported, since it is the pipeline's layout that says which bind groups a draw needs.
  pass->Draw(3, 1, 0, 0);
  EXPECT_EQ(EncoderCheck(encoder), kCheckStateNoPipeline) << EncoderMessage(encoder);
}

TEST_F(CommandEncoderTest, TheHighestMissingVertexSlotIsNamed) {
  WGPUVertexAttribute first{WGPUVertexFormat_Float32x4, 0, 0};
  // Shader location 1 is fed from buffer slot 3, so location and slot differ. A check that mixed
  // them up would name slot 1 instead.
  WGPUVertexAttribute fourth{WGPUVertexFormat_Float32x4, 0, 1};
  std::vector<WGPUVertexBufferLayout> buffers = {
      {16, WGPUVertexStepMode_Vertex, 1, &first},
      {0, WGPUVertexStepMode_VertexBufferNotUsed, 0, nullptr},
      {0, WGPUVertexStepMode_VertexBufferNotUsed, 0, nullptr},
      {16, WGPUVertexStepMode_Vertex, 1, &fourth},
  };
  GpuRenderPipeline* pipeline = Pipeline("vs_two_inputs", buffers);
  // Bits 0 and 3 are set; the two layouts marked as not used add no requirement.
  EXPECT_EQ(pipeline->required_vertex_slots().to_ulong(), 0b1001u);
  GpuCommandEncoder* encoder = Encoder();
  GpuRenderPassEncoder* pass = Pass(encoder);
  pass->SetPipeline(pipeline);
  // Only slot 0 is filled. Of the required 0b1001 that leaves 0b1000, so the draw must name slot
  // 3.
  pass->SetVertexBuffer(0, Buffer(256, WGPUBufferUsage_Vertex));
  pass->Draw(3, 1, 0, 0);
  EXPECT_EQ(EncoderCheck(encoder), kCheckStateVertexBufferMissing);
  // The space after the digit belongs to the search: without it, a longer number that starts with
  // 3 would match as well.
  EXPECT_NE(EncoderMessage(encoder).find("slot 3 "), std::string::npos) << EncoderMessage(encoder);
}

TEST_F(CommandEncoderTest, WritableStorageRangesAliasWhenTheyShareAByte) {
  GpuShaderModule* module = Module(kStorageShader);
  WGPUComputePipelineDescriptor descriptor{};
  descriptor.compute.module = ToApi(module);
  descriptor.compute.entryPoint = "main";
  GpuRef<GpuComputePipeline> pipeline;
  ASSERT_EQ(DeviceCreateComputePipeline(device_.get(), descriptor, pipeline), nullptr);
  // Both bindings use this one buffer, so only their byte ranges decide whether they alias.
  GpuBuffer* buffer = Buffer(1024, WGPUBufferUsage_Storage);
  struct Case {
    uint64_t first_size;
    bool aliases;
  };
  // Storage bindings are whole words, so the overlapping range is [0, 260) rather than [0, 257).
  for (const Case& c : {Case{256, false}, Case{260, true}}) {
    SCOPED_TRACE(c.first_size);
    GpuRef<GpuBindGroup> group;
    WGPUBindGroupEntry entries[2] = {};
    entries[0] = {nullptr, 0, ToApi(buffer), 0, c.first_size, nullptr, nullptr};
    // The second range is fixed at [256, 512). A first size of 256 gives [0, 256), which ends
    // where the second begins and shares nothing; 260 gives [0, 260), which shares bytes 256 to
    // 259.
    entries[1] = {nullptr, 1, ToApi(buffer), 256, 256, nullptr, nullptr};
    // The layout is taken from the pipeline itself, so the group fits it and the dispatch can fail
    // only over the overlapping ranges.
    WGPUBindGroupDescriptor group_descriptor{nullptr, nullptr, ToApi(pipeline->layout()->groups()[0].get()), 2, entries};
    ASSERT_EQ(DeviceCreateBindGroup(device_.get(), group_descriptor, GpuUsageValidationMode::Default, group), nullptr);
    GpuCommandEncoder* encoder = Encoder();
    GpuRef<GpuComputePassEncoder> pass = BeginComputePass(*encoder, nullptr);
    pass->SetPipeline(pipeline.get());
    // Setting the group raises no question of aliasing yet in this test; the encoder is checked
    // after the dispatch, when pipeline and group are used together.
    pass->SetBindGroup(0, group.get());
    DispatchWorkgroups(*pass, 1, 1, 1);
    EXPECT_EQ(EncoderCheck(encoder), c.aliases ? kCheckStateBufferAliasing : 0) << EncoderMessage(encoder);
    pass->End();
  }
}

// ---- Passes

TEST_F(CommandEncoderTest, Toggle75ResolvesInAPassOfItsOwnOnlyWithSeveralAttachments) {
  GpuDeviceDescriptor descriptor;
  descriptor.toggles.set(kToggleResolveMultipleAttachmentsInSeparatePasses);
  MakeDevice(descriptor);
  Init();
  GpuTextureView* msaa_a = View(Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment, 4));
  GpuTextureView* msaa_b = View(Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment, 4));
  GpuTextureView* resolve = View(Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment));

  // One attachment: left as it is.
  {
    // Even with the toggle set, a lone resolving attachment keeps its resolve target in the main
    // pass, and no second pass is recorded.
    WGPURenderPassColorAttachment attachment = ColorAttachment(msaa_a, resolve);
    WGPURenderPassDescriptor pass_descriptor{};
    pass_descriptor.colorAttachmentCount = 1;
    pass_descriptor.colorAttachments = &attachment;
    GpuCommandEncoder* encoder = Encoder();
    Pass(encoder, &pass_descriptor)->End();
    std::vector<RecordedCommand> commands = Finish(encoder);
    ASSERT_EQ(Ids(commands), (std::vector<uint32_t>{2, 16}));
    EXPECT_EQ(commands[0].As<BeginRenderPassCmd>().color_attachments[0].resolve_target.get(), resolve);
  }
  // Two attachments, one resolving: the main pass stores, one extra pass resolves.
  WGPURenderPassColorAttachment attachments[2] = {ColorAttachment(msaa_a, resolve), ColorAttachment(msaa_b)};
  // Discard makes the conflict visible. The samples must survive the main pass so that the extra
  // pass can load and resolve them, so the main pass has to store instead, and the requested
  // discard moves to the extra pass.
  attachments[0].storeOp = WGPUStoreOp_Discard;
  WGPURenderPassDescriptor pass_descriptor{};
  pass_descriptor.colorAttachmentCount = 2;
  pass_descriptor.colorAttachments = attachments;
  GpuCommandEncoder* encoder = Encoder();
  Pass(encoder, &pass_descriptor)->End();
  std::vector<RecordedCommand> commands = Finish(encoder);
  // Two begin and end pairs: the extra pass comes after the main pass has ended, so its begin
  // record is at index 2.
  ASSERT_EQ(Ids(commands), (std::vector<uint32_t>{2, 16, 2, 16}));
  const BeginRenderPassCmd& main = commands[0].As<BeginRenderPassCmd>();
  EXPECT_FALSE(main.color_attachments[0].resolve_target);
  EXPECT_EQ(main.color_attachments[0].store_op, WGPUStoreOp_Store);
  const BeginRenderPassCmd& extra = commands[2].As<BeginRenderPassCmd>();
  EXPECT_EQ(extra.color_attachments[0].view.get(), msaa_a);
  EXPECT_EQ(extra.color_attachments[0].resolve_target.get(), resolve);
  EXPECT_EQ(extra.color_attachments[0].load_op, WGPULoadOp_Load);
  EXPECT_EQ(extra.color_attachments[0].store_op, WGPUStoreOp_Discard);
  // The extra pass holds just the resolving attachment, at index 0. The second one has no resolve
  // target and needs no further pass.
  EXPECT_FALSE(extra.color_attachments[1].view);
}

TEST_F(CommandEncoderTest, AComputePassWithoutDescriptorHasAnEmptyLabelAndNoTimestamps) {
  GpuCommandEncoder* encoder = Encoder();
  BeginComputePass(*encoder, nullptr)->End();
  std::vector<RecordedCommand> commands = Finish(encoder);
  ASSERT_EQ(Ids(commands), (std::vector<uint32_t>{0, 14}));
  const BeginComputePassCmd& begin = commands[0].As<BeginComputePassCmd>();
  EXPECT_EQ(begin.label, "");
  EXPECT_FALSE(begin.timestamp_writes.query_set);
  // The undefined index is the API's marker for no timestamp write. A plain zero would instead
  // mean the first query of a set.
  EXPECT_EQ(begin.timestamp_writes.beginning_index, WGPU_QUERY_SET_INDEX_UNDEFINED);
}

TEST_F(CommandEncoderTest, DispatchCountsAboveTheLimitFailNamingTheDimensionAndZeroOnlyWarns) {
  GpuShaderModule* module = Module("@compute @workgroup_size(1) fn main() {}");
  WGPUComputePipelineDescriptor descriptor{};
  descriptor.compute.module = ToApi(module);
  descriptor.compute.entryPoint = "main";
  GpuRef<GpuComputePipeline> pipeline;
  ASSERT_EQ(DeviceCreateComputePipeline(device_.get(), descriptor, pipeline), nullptr);
  const uint32_t limit = device_->limits().maxComputeWorkgroupsPerDimension;

  GpuCommandEncoder* encoder = Encoder();
  GpuRef<GpuComputePassEncoder> pass = BeginComputePass(*encoder, nullptr);
  pass->SetPipeline(pipeline.get());
  // Exactly the limit is still allowed, and each dimension is compared by itself: the product of
  // the three is far greater than the limit, yet no error may appear.
  DispatchWorkgroups(*pass, limit, limit, limit);
  DispatchWorkgroups(*pass, 0, 1, 1);
  EXPECT_FALSE(encoder->encoding_state().has_error()) << EncoderMessage(encoder);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].first, kGpuLogWarning);
  pass->End();
  std::vector<RecordedCommand> commands = Finish(encoder);
  // Begin compute pass (0), set pipeline (23), two dispatches (8, 8) and end compute pass (14).
  // The dispatch with a zero count is kept, at index 3, with its zero unchanged.
  ASSERT_EQ(Ids(commands), (std::vector<uint32_t>{0, 23, 8, 8, 14}));
  EXPECT_EQ(commands[3].As<DispatchCmd>().x, 0u);

  // A second encoder, so that the failing case starts with no error and the finished one is not
  // used again.
  GpuCommandEncoder* failing = Encoder();
  GpuRef<GpuComputePassEncoder> second = BeginComputePass(*failing, nullptr);
  second->SetPipeline(pipeline.get());
  DispatchWorkgroups(*second, 1, 1, limit + 1);
  EXPECT_EQ(EncoderCheck(failing), kCheckDispatchCount);
  // The number is written out, so the test also relies on the device limit being 65535. With x and
  // y at 1, only z can be the dimension at fault.
  EXPECT_NE(EncoderMessage(failing).find("count z (65536)"), std::string::npos) << EncoderMessage(failing);
  EXPECT_NE(EncoderMessage(failing).find("DispatchWorkgroups(1, 1, 65536)"), std::string::npos);
}

TEST_F(CommandEncoderTest, RecordingIntoAnEndedPassOrWhileAPassIsOpenIsAnError) {
  GpuCommandEncoder* encoder = Encoder();
  GpuRenderPassEncoder* pass = Pass(encoder);
  // The pass is still open, so the encoder itself is locked; commands may go only to the pass
  // until it ends.
  encoder->PushDebugGroup("while open");
  EXPECT_EQ(EncoderCheck(encoder), kCheckEncoderLocked);

  GpuCommandEncoder* second = Encoder();
  GpuRenderPassEncoder* ended = Pass(second);
  ended->End();
  // Unlike a second End, whose error goes to the device, a draw on an ended pass puts its error on
  // the parent encoder. Finish on that encoder then returns an error and leaves the output
  // reference empty.
  ended->Draw(3, 1, 0, 0);
  EXPECT_EQ(EncoderCheck(second), kCheckEncoderPassEnded);
  GpuRef<GpuCommandBuffer> buffer;
  GpuErrorPtr error = second->Finish(buffer);
  ASSERT_NE(error, nullptr);
  EXPECT_FALSE(buffer);
  (void)pass;
}

// ---- Render bundles

TEST_F(CommandEncoderTest, BundleDescriptorsNeedAnAttachmentAndUsableFormats) {
  const WGPUTextureFormat undefined = WGPUTextureFormat_Undefined;
  const WGPUTextureFormat rgba = WGPUTextureFormat_RGBA8Unorm;
  const WGPUTextureFormat depth = WGPUTextureFormat_Depth24Plus;
  std::vector<WGPUTextureFormat> nine(9, WGPUTextureFormat_R8Uint);
  nine[0] = static_cast<WGPUTextureFormat>(999);  // never looked at: the count fails first
  struct Case {
    const char* name;
    std::vector<WGPUTextureFormat> colors;
    WGPUTextureFormat depth_stencil;
    uint32_t samples;
    int32_t check;
  };
  // Each row is meant to break one rule, and a check of 0 marks a valid descriptor. Undefined
  // colour formats are gaps rather than attachments, so two of them count as no attachment at all,
  // while depth alone is enough. Sample count 4 passes and 3 does not.
  const Case cases[] = {
      {"nothing", {}, undefined, 1, kCheckBundleNoAttachment},
      {"only undefined colours", {undefined, undefined}, undefined, 1, kCheckBundleNoAttachment},
      {"only depth", {}, depth, 1, 0},
      {"one colour", {rgba}, undefined, 4, 0},
      {"sample count 3", {rgba}, undefined, 3, kCheckBundleSampleCount},
      {"one over the colour limit", nine, undefined, 1, kCheckBundleColorCount},
      {"depth as colour", {depth}, undefined, 1, kCheckBundleColorFormat},
      {"colour as depth", {rgba}, rgba, 1, kCheckBundleDepthStencil},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WGPURenderBundleEncoderDescriptor descriptor{};
    descriptor.colorFormatCount = c.colors.size();
    descriptor.colorFormats = c.colors.data();
    descriptor.depthStencilFormat = c.depth_stencil;
    descriptor.sampleCount = c.samples;
    EXPECT_EQ(FirstCheck(CheckRenderBundleEncoderDescriptor(*device_, descriptor)), c.check);
  }
}

TEST_F(CommandEncoderTest, ABundleRunsInAPassOfItsAttachmentsAndIsReleasedWithTheStream) {
  const WGPUTextureFormat rgba = WGPUTextureFormat_RGBA8Unorm;
  WGPURenderBundleEncoderDescriptor descriptor{};
  descriptor.label = "bundled";
  descriptor.colorFormatCount = 1;
  descriptor.colorFormats = &rgba;
  descriptor.sampleCount = 1;
  GpuRef<GpuRenderBundleEncoder> bundle_encoder;
  ASSERT_EQ(DeviceCreateRenderBundleEncoder(device_.get(), descriptor, bundle_encoder), nullptr);
  bundle_encoder->SetPipeline(Pipeline());
  bundle_encoder->Draw(3, 1, 0, 0);
  GpuRef<GpuRenderBundle> bundle;
  ASSERT_EQ(bundle_encoder->Finish("drawn", bundle), nullptr);
  // A bundle's stream holds just the recorded work, with no begin or end record of a pass around
  // it.
  EXPECT_EQ(Ids(ReadCommands(bundle->commands())), (std::vector<uint32_t>{24, 10}));
  std::string text;
  DescribeRenderBundle(*bundle, text);
  EXPECT_EQ(text, "RenderBundle \"drawn\" from RenderBundleEncoder \"bundled\"");

  // Taken once the bundle is finished, so the comparison below sees only references added by the
  // pass and its stream.
  const uint64_t before = bundle->RefCountForTesting();
  {
    // Encoder, pass and command buffer are held by local references instead of the fixture, so all
    // of them are gone at the closing brace and the count can be compared inside the test.
    GpuRef<GpuCommandEncoder> encoder = DeviceCreateCommandEncoder(device_.get(), nullptr);
    WGPURenderPassColorAttachment attachment = ColorAttachment(color_);
    WGPURenderPassDescriptor pass_descriptor{};
    pass_descriptor.colorAttachmentCount = 1;
    pass_descriptor.colorAttachments = &attachment;
    GpuRef<GpuRenderPassEncoder> pass = BeginRenderPass(*encoder, pass_descriptor);
    // The same bundle twice in one call. Each entry takes its own reference, giving before + 2,
    // and adds the bundle's one draw to the pass, giving a draw count of 2.
    GpuRenderBundle* list[2] = {bundle.get(), bundle.get()};
    pass->ExecuteBundles(2, list);
    pass->End();
    EXPECT_EQ(pass->draw_count(), 2u);
    EXPECT_EQ(bundle->RefCountForTesting(), before + 2);
    GpuRef<GpuCommandBuffer> buffer;
    ASSERT_EQ(encoder->Finish(buffer), nullptr);
    // The whole list becomes a single execute command (17), however many bundles it holds.
    EXPECT_EQ(Ids(ReadCommands(buffer->commands())), (std::vector<uint32_t>{2, 17, 16}));
  }
  EXPECT_EQ(bundle->RefCountForTesting(), before);

  // A pass of other attachments refuses it.
  GpuCommandEncoder* encoder = Encoder();
  // Only the colour format differs from the bundle's: R8Unorm here, RGBA8Unorm there.
  GpuTextureView* other = View(Texture(WGPUTextureFormat_R8Unorm, WGPUTextureUsage_RenderAttachment));
  WGPURenderPassColorAttachment attachment = ColorAttachment(other);
  WGPURenderPassDescriptor pass_descriptor{};
  pass_descriptor.colorAttachmentCount = 1;
  pass_descriptor.colorAttachments = &attachment;
  GpuRenderPassEncoder* pass = Pass(encoder, &pass_descriptor);
  GpuRenderBundle* list[1] = {bundle.get()};
  pass->ExecuteBundles(1, list);
  EXPECT_EQ(EncoderCheck(encoder), kCheckBundleAttachments);
}

TEST_F(CommandEncoderTest, ATextureABundleSamplesCannotBeThePassAttachment) {
  GpuShaderModule* module = Module(R"(
@group(0) @binding(0) var sampled : texture_2d<f32>;
@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4<f32>(0.0, 0.0, 0.0, 1.0); }
@fragment fn fs() -> @location(0) vec4<f32> { return textureLoad(sampled, vec2<i32>(0, 0), 0); }
)");
  WGPUColorTargetState target{nullptr, WGPUTextureFormat_RGBA8Unorm, nullptr, WGPUColorWriteMask_All};
  WGPUFragmentState fragment{nullptr, ToApi(module), "fs", 0, nullptr, 1, &target};
  WGPURenderPipelineDescriptor pipeline_descriptor{};
  pipeline_descriptor.vertex.module = ToApi(module);
  pipeline_descriptor.vertex.entryPoint = "vs";
  pipeline_descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  pipeline_descriptor.multisample = {nullptr, 1, 0xFFFFFFFF, 0};
  pipeline_descriptor.fragment = &fragment;
  GpuRef<GpuRenderPipeline> pipeline;
  ASSERT_EQ(DeviceCreateRenderPipeline(device_.get(), pipeline_descriptor, pipeline), nullptr);
  // The texture needs both usages. Without either one, creating the bind group or beginning the
  // pass would already fail, and the conflict within the pass would never be reached.
  GpuTexture* texture = Texture(WGPUTextureFormat_RGBA8Unorm,
                                WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding);
  GpuTextureView* view = View(texture);
  WGPUBindGroupEntry entry{nullptr, 0, nullptr, 0, WGPU_WHOLE_SIZE, nullptr, ToApi(view)};
  WGPUBindGroupDescriptor group_descriptor{nullptr, nullptr, ToApi(pipeline->layout()->groups()[0].get()), 1, &entry};
  GpuRef<GpuBindGroup> group;
  ASSERT_EQ(DeviceCreateBindGroup(device_.get(), group_descriptor, GpuUsageValidationMode::Default, group), nullptr);

  const WGPUTextureFormat rgba = WGPUTextureFormat_RGBA8Unorm;
  WGPURenderBundleEncoderDescriptor descriptor{nullptr, nullptr, 1, &rgba, WGPUTextureFormat_Undefined, 1, 0, 0};
  GpuRef<GpuRenderBundleEncoder> bundle_encoder;
  ASSERT_EQ(DeviceCreateRenderBundleEncoder(device_.get(), descriptor, bundle_encoder), nullptr);
  bundle_encoder->SetPipeline(pipeline.get());
  bundle_encoder->SetBindGroup(0, group.get());
  bundle_encoder->Draw(3, 1, 0, 0);
  GpuRef<GpuRenderBundle> bundle;
  // Finishing succeeds, because the bundle knows the formats of its future attachments but not the
  // textures behind them. The conflict exists only once the bundle runs in a pass that renders to
  // the texture it samples.
  ASSERT_EQ(bundle_encoder->Finish(nullptr, bundle), nullptr);

  WGPURenderPassColorAttachment attachment = ColorAttachment(view);
  WGPURenderPassDescriptor pass_descriptor{};
  pass_descriptor.colorAttachmentCount = 1;
  pass_descriptor.colorAttachments = &attachment;
  GpuCommandEncoder* encoder = Encoder();
  GpuRenderPassEncoder* pass = Pass(encoder, &pass_descriptor);
  GpuRenderBundle* list[1] = {bundle.get()};
  pass->ExecuteBundles(1, list);
  pass->End();
  EXPECT_EQ(EncoderCheck(encoder), kCheckSyncScopeTexture) << EncoderMessage(encoder);
}

TEST_F(CommandEncoderTest, Toggle2ResolvesThroughATemporaryTextureOnlyOutsideLevelAndLayerZero) {
  GpuDeviceDescriptor descriptor;
  descriptor.toggles.set(kToggleResolveIntoLevelZeroLayerZero);
  MakeDevice(descriptor);
  Init();
  // Eight texels wide, to match mip level 1 of the resolve texture: its base width is 16, and 16 /
  // 2 = 8. The case for level 0 makes another multisampled texture instead, as source and resolve
  // target must have the same size.
  GpuTextureView* msaa = View(Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment, 4, 1, 8));
  GpuTexture* resolve_texture =
      Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment, 1, 1, 16, WGPUTextureDimension_2D, 2);
  GpuTextureViewInfo level_zero;
  GpuTextureViewInfo level_one;
  level_one.base_mip_level = 1;
  for (const GpuTextureViewInfo& info : {level_zero, level_one}) {
    SCOPED_TRACE(info.base_mip_level);
    GpuTextureView* resolve = View(resolve_texture, info);
    GpuTextureView* source = info.base_mip_level == 0
                                 ? View(Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment, 4))
                                 : msaa;
    WGPURenderPassColorAttachment attachment = ColorAttachment(source, resolve);
    WGPURenderPassDescriptor pass_descriptor{};
    pass_descriptor.colorAttachmentCount = 1;
    pass_descriptor.colorAttachments = &attachment;
    GpuCommandEncoder* encoder = Encoder();
    Pass(encoder, &pass_descriptor)->End();
    std::vector<RecordedCommand> commands = Finish(encoder);
    const BeginRenderPassCmd& begin = commands[0].As<BeginRenderPassCmd>();
    if (info.base_mip_level == 0) {
      EXPECT_EQ(Ids(commands), (std::vector<uint32_t>{2, 16}));
      EXPECT_EQ(begin.color_attachments[0].resolve_target.get(), resolve);
      continue;
    }
    // The pass resolves into a temporary texture, and a texture copy (7) follows. It comes after
    // the end record (16), because copies can't be recorded inside a render pass.
    ASSERT_EQ(Ids(commands), (std::vector<uint32_t>{2, 16, 7}));
    GpuTextureView* temporary = begin.color_attachments[0].resolve_target.get();
    ASSERT_NE(temporary, resolve);
    // The temporary has the size of the selected mip level, 8, and not the 16 of the whole
    // texture; the copy below covers that same width.
    EXPECT_EQ(temporary->MipSize().width, 8u);
    const CopyTextureToTextureCmd& copy = commands[2].As<CopyTextureToTextureCmd>();
    EXPECT_EQ(copy.source.texture.get(), temporary->texture());
    EXPECT_EQ(copy.destination.texture.get(), resolve_texture);
    EXPECT_EQ(copy.destination.mip_level, 1u);
    EXPECT_EQ(copy.copy_size.width, 8u);
  }
}

TEST_F(CommandEncoderTest, UndefinedTimestampIndicesAreNotRecordedAsWritten) {
  GpuDeviceDescriptor descriptor;
  descriptor.features.set(kDeviceFeatureTimestampQuery);
  MakeDevice(descriptor);
  auto set = GpuRef<GpuQuerySet>::Adopt(new GpuQuerySet(device_.get(), WGPUQueryType_Timestamp, 4));
  GpuCommandEncoder* encoder = Encoder();
  // The begin index is undefined and the end index is 2, so the pass writes just one timestamp.
  WGPUComputePassTimestampWrites writes{reinterpret_cast<WGPUQuerySet>(set.get()), WGPU_QUERY_SET_INDEX_UNDEFINED, 2};
  WGPUComputePassDescriptor pass_descriptor{nullptr, "timed", &writes};
  BeginComputePass(*encoder, &pass_descriptor)->End();
  const auto& availability = encoder->query_availability();
  ASSERT_EQ(availability.count(set.get()), 1u);
  // One flag per query of the set, four in all, with only index 2 marked. The undefined index must
  // be skipped before it is used as a position, since it lies far outside the set.
  EXPECT_EQ(availability.at(set.get()), (GpuQueryAvailability{false, false, true, false}));
  std::vector<RecordedCommand> commands = Finish(encoder);
  EXPECT_EQ(commands[0].As<BeginComputePassCmd>().label, "timed");
}

TEST_F(CommandEncoderTest, EndingWithAnActiveOcclusionQueryFails) {
  auto set = GpuRef<GpuQuerySet>::Adopt(new GpuQuerySet(device_.get(), WGPUQueryType_Occlusion, 4));
  attachment_ = ColorAttachment(color_);
  WGPURenderPassDescriptor pass_descriptor{};
  pass_descriptor.colorAttachmentCount = 1;
  pass_descriptor.colorAttachments = &attachment_;
  pass_descriptor.occlusionQuerySet = reinterpret_cast<WGPUQuerySet>(set.get());
  GpuCommandEncoder* encoder = Encoder();
  GpuRenderPassEncoder* pass = Pass(encoder, &pass_descriptor);
  // Query 3 is the last valid index of a set of four, so beginning it is correct. The error comes
  // from ending the pass while the query is still active.
  pass->BeginOcclusionQuery(3);
  pass->End();
  EXPECT_EQ(EncoderCheck(encoder), kCheckPassOcclusionActive);
  EXPECT_NE(EncoderMessage(encoder).find("occlusion query 3 of QuerySet"), std::string::npos) << EncoderMessage(encoder);
}

// ---- The command stream

// Every reference a recorded command takes is released with the stream, whatever was recorded.
TEST_F(CommandEncoderTest, ReleasingRandomStreamsReturnsEveryReferenceCount) {
  GpuRenderPipeline* pipeline = Pipeline();
  GpuBuffer* vertex = Buffer(256, WGPUBufferUsage_Vertex);
  GpuBuffer* index = Buffer(256, WGPUBufferUsage_Index);
  GpuBuffer* indirect = Buffer(256, WGPUBufferUsage_Indirect);
  GpuBuffer* target = Buffer(256, WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc);
  GpuShaderModule* module = Module("@compute @workgroup_size(1) fn main() {}");
  WGPUComputePipelineDescriptor compute_descriptor{};
  compute_descriptor.compute.module = ToApi(module);
  compute_descriptor.compute.entryPoint = "main";
  GpuRef<GpuComputePipeline> compute;
  ASSERT_EQ(DeviceCreateComputePipeline(device_.get(), compute_descriptor, compute), nullptr);

  std::vector<GpuRefCounted*> watched = {pipeline, vertex, index, indirect, target, compute.get(), color_,
                                         color_->texture()};
  std::map<GpuRefCounted*, uint64_t> baseline;
  // Counted after every pipeline and buffer exists, so references they hold on each other are part
  // of the baseline. Objects recorded below but left out of the watched list would go unchecked.
  for (GpuRefCounted* object : watched) baseline[object] = object->RefCountForTesting();

  // Fixed seeds, and a generator whose output the C++ standard defines, make a failing seed
  // repeatable. The parity of the seed picks one of two ways for the stream to end: through a
  // command buffer or with the encoder.
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    GpuRef<GpuCommandEncoder> encoder = DeviceCreateCommandEncoder(device_.get(), nullptr);
    const int passes = 1 + static_cast<int>(random() % 3);
    for (int p = 0; p < passes; ++p) {
      if (random() % 2) {
        WGPURenderPassColorAttachment attachment = ColorAttachment(color_);
        WGPURenderPassDescriptor pass_descriptor{};
        pass_descriptor.colorAttachmentCount = 1;
        pass_descriptor.colorAttachments = &attachment;
        GpuRef<GpuRenderPassEncoder> pass = BeginRenderPass(*encoder, pass_descriptor);
        // Set before the loop, so a draw is valid whichever command the generator picks first.
        pass->SetPipeline(pipeline);
        for (int i = 0, n = static_cast<int>(random() % 40); i < n; ++i) {
          switch (random() % 6) {
            case 0: pass->SetVertexBuffer(0, vertex); break;
            case 1: pass->SetIndexBuffer(index, WGPUIndexFormat_Uint16); break;
            case 2: pass->Draw(3, 1, 0, 0); break;
            // Offsets are 0, 16, 32 or 48. A draw's indirect arguments are four 32-bit words, 16
            // bytes, so the furthest read ends at byte 64 of 256.
            case 3: pass->DrawIndirect(indirect, 16 * (random() % 4)); break;
            // Pushed and popped together, so no debug group is left open when the pass ends.
            case 4: pass->PushDebugGroup("group"); pass->PopDebugGroup(); break;
            default: pass->SetPipeline(pipeline); break;
          }
        }
        pass->End();
      } else {
        GpuRef<GpuComputePassEncoder> pass = BeginComputePass(*encoder, nullptr);
        pass->SetPipeline(compute.get());
        DispatchWorkgroups(*pass, 1 + random() % 4, 1, 1);
        pass->End();
      }
      const uint8_t bytes[16] = {};
      // Sizes are 4, 8, 12 or 16: multiples of four that stay within the 16 bytes of the array.
      // The write is recorded once the pass has ended, when the encoder accepts commands again.
      encoder->RecordWriteBuffer(target, 0, bytes, 4 + 4 * (random() % 4));
    }
    // A recording that had failed could hold fewer references than intended, and the comparison
    // below would then prove little.
    ASSERT_FALSE(encoder->encoding_state().has_error()) << EncoderMessage(encoder.get());
    if (seed % 2) {
      GpuRef<GpuCommandBuffer> buffer;
      ASSERT_EQ(encoder->Finish(buffer), nullptr);
      // Dropped before the stream is read, which shows that the command buffer holds the recorded
      // commands without its encoder. The buffer itself goes at the end of this block, ahead of
      // the count comparison.
      encoder = nullptr;
      ReadCommands(buffer->commands());  // the walk of a test agrees with the release walk
    } else {
      encoder = nullptr;  // never finished: the encoder releases what it recorded
    }
    for (GpuRefCounted* object : watched) EXPECT_EQ(object->RefCountForTesting(), baseline[object]);
  }
}

TEST(CommandStreamDeathTest, AnUnknownIdentifierEndsTheWalk) {
  GpuCommandAllocator allocator;
  // The command count is one past the last valid identifier, which makes it the smallest unknown
  // one, 34. The size of such a record can't be known, so the walk has no way to step over it to
  // the next.
  ASSERT_NE(allocator.AllocateCommand(kGpuCommandCount, 0, 4), nullptr);
  GpuCommandStream stream;
  AcquireCommandBlocks(stream, {&allocator});
  EXPECT_DEATH(ReleaseCommandStream(stream), "Unknown command identifier 34");
}

TEST(CommandStreamTest, AnEmptyStreamReleasesNothingAndARecordEndingAtABlockEndIsFollowedByTheNextBlock) {
  GpuCommandStream empty;
  ReleaseCommandStream(empty);
  uint32_t id;
  EXPECT_FALSE(empty.NextCommandId(&id));

  // Fill blocks with end-render-pass records until one ends exactly at a block end.
  GpuCommandAllocator allocator;
  // Enough records to need more than one block, which the size check below confirms.
  for (int i = 0; i < 2000; ++i) AllocateCommand<GpuCommand::EndRenderPass>(allocator);
  // A last record of another type with distinct values. Reading 9 back from its last field shows
  // that the walk was still aligned after crossing blocks, and the total must be 2000 + 1 records.
  AllocateCommand<GpuCommand::Dispatch>(allocator, 7u, 8u, 9u);
  GpuCommandStream stream;
  AcquireCommandBlocks(stream, {&allocator});
  EXPECT_GT(stream.blocks.size(), 1u);
  std::vector<RecordedCommand> commands = ReadCommands(stream);
  ASSERT_EQ(commands.size(), 2001u);
  EXPECT_EQ(commands.back().As<DispatchCmd>().z, 9u);
  // The stream has already been walked once by ReadCommands, so releasing it here relies on the
  // walk being able to start again from the first block.
  ReleaseCommandStream(stream);
}

}  // namespace
}  // namespace webgpu
