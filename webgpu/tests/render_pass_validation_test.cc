/*
 * Checks render pass validation by starting from a descriptor that passes, changing a little of it
 * and looking for the check that should reject it. The fixture holds the parts of the descriptor
 * as fields; Validate assembles them, so a test edits fields and calls it again. Errors are
 * recognised mainly by the check ids in their backtrace, which runs from the innermost check
 * outwards. A large table covers single rules, while separate tests cover device features, a
 * toggle, the colour byte budget and pixel-local storage.
 */
#include "webgpu/core/render_pass_validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "webgpu/core/bind_group_validation.h"
#include "webgpu/tests/test_objects.h"

namespace webgpu {
namespace {

constexpr uint32_t kAttachment = WGPUTextureUsage_RenderAttachment;
constexpr uint32_t kSampled = WGPUTextureUsage_TextureBinding;
// A double, like the components of a colour clear value; the float depth clear value uses
// std::nanf instead.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A device with the optional features the descriptor records need, and textures and views to
// build passes from. Each test mutates one valid descriptor.
class RenderPassValidationTest : public ::testing::Test {
 public:
  // Public and repeatable: the table test calls it again before each case, so it must reset
  // whatever a case can change. timestamp_writes_ may stay stale because Validate passes it on
  // only when with_timestamps_ is set.
  void SetUp() override {
    kept_.clear();
    with_depth_ = false;
    chain_ = nullptr;
    occlusion_set_ = nullptr;
    with_timestamps_ = false;
    GpuDeviceDescriptor descriptor;
    descriptor.features.set(kDeviceFeatureImplicitSampleCount);
    descriptor.features.set(kDeviceFeatureTimestampQuery);
    descriptor.features.set(kDeviceFeaturePixelLocalStorageCoherent);
    descriptor.formats.features.insert(WGPUFeatureName_PixelLocalStorageCoherent);
    device_ = NewPlainDevice(descriptor);
    color_ = View(WGPUTextureFormat_RGBA8Unorm, kAttachment | kSampled);
    second_color_ = View(WGPUTextureFormat_RGBA8Unorm, kAttachment | kSampled);
    msaa_ = View(WGPUTextureFormat_RGBA8Unorm, kAttachment, 4);
    depth_stencil_ = View(WGPUTextureFormat_Depth24PlusStencil8, kAttachment);
    depth_ = View(WGPUTextureFormat_Depth32Float, kAttachment);
    occlusion_ = Keep(new GpuQuerySet(device_.get(), WGPUQueryType_Occlusion, 4));
    timestamps_ = Keep(new GpuQuerySet(device_.get(), WGPUQueryType_Timestamp, 2));

    // Shrinks the list again if an earlier case added attachments. Overwriting slot 0 then also
    // drops a chain or resolve target left there.
    colors_.resize(1);
    colors_[0] = Color(color_);
    // Prepared in full but unused until a test sets with_depth_, so a depth case needs to state
    // just its own difference.
    depth_attachment_ = {};
    depth_attachment_.view = ToApi(depth_stencil_);
    depth_attachment_.depthLoadOp = WGPULoadOp_Clear;
    depth_attachment_.depthStoreOp = WGPUStoreOp_Store;
    depth_attachment_.depthClearValue = 1.0f;
    depth_attachment_.stencilLoadOp = WGPULoadOp_Load;
    depth_attachment_.stencilStoreOp = WGPUStoreOp_Store;
  }

  // Takes over the reference that `new` created and returns a borrowed pointer, which stays good
  // until the next SetUp or the end of the fixture. Callers must not release it.
  template <typename T>
  T* Keep(T* object) {
    kept_.push_back(GpuRef<GpuApiObjectBase>::Adopt(object));
    return object;
  }
  GpuTexture* Texture(WGPUTextureFormat format, uint32_t usage, uint32_t samples = 1, uint32_t mips = 1,
                      uint32_t layers = 1, WGPUTextureDimension dimension = WGPUTextureDimension_2D,
                      uint32_t size = 16) {
    WGPUTextureDescriptor descriptor{};
    descriptor.usage = usage;
    descriptor.dimension = dimension;
    // `layers` fills the third extent, so for a 3D texture it is the depth, not a layer count.
    descriptor.size = {size, size, layers};
    descriptor.format = format;
    descriptor.mipLevelCount = mips;
    descriptor.sampleCount = samples;
    return Keep(new GpuTexture(device_.get(), descriptor));
  }
  GpuTextureView* View(GpuTexture* texture, GpuTextureViewInfo info = {}) {
    return Keep(new GpuTextureView(texture, info));
  }
  // Makes the texture as well; both objects go into kept_, so callers need to hold neither.
  GpuTextureView* View(WGPUTextureFormat format, uint32_t usage, uint32_t samples = 1) {
    return View(Texture(format, usage, samples));
  }
  static WGPURenderPassColorAttachment Color(GpuTextureView* view) {
    // Value-initialising leaves the chain and resolve target null and depthSlice 0, which passes
    // for a 2D view.
    WGPURenderPassColorAttachment attachment{};
    attachment.view = ToApi(view);
    attachment.loadOp = WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    attachment.clearValue = {0, 0, 0, 1};
    return attachment;
  }

  // Builds a new descriptor from the fields on every call, so edits made between two calls take
  // effect. It points into colors_ and depth_attachment_, which must not change while validation
  // runs.
  GpuErrorPtr Validate() {
    WGPURenderPassDescriptor descriptor{};
    descriptor.nextInChain = chain_;
    descriptor.colorAttachmentCount = colors_.size();
    descriptor.colorAttachments = colors_.data();
    // A null pointer is how the pass says it has no such attachment, so the prepared one goes
    // unnoticed while the flag is off.
    descriptor.depthStencilAttachment = with_depth_ ? &depth_attachment_ : nullptr;
    descriptor.occlusionQuerySet = occlusion_set_;
    descriptor.timestampWrites = with_timestamps_ ? &timestamp_writes_ : nullptr;
    // Cleared first so that a test can't read sizes or counts left by an earlier call.
    result_ = {};
    return ValidateRenderPassDescriptor(*device_, descriptor, result_, GpuUsageValidationMode::Default);
  }

  // Declared before kept_, so at the end of a test it is released after the objects in that list.
  GpuRef<PlainDevice> device_;
  std::vector<GpuRef<GpuApiObjectBase>> kept_;
  // Borrowed from kept_: clearing that list invalidates these pointers until SetUp assigns them
  // again.
  GpuTextureView *color_, *second_color_, *msaa_, *depth_stencil_, *depth_;
  GpuQuerySet *occlusion_, *timestamps_;
  std::vector<WGPURenderPassColorAttachment> colors_;
  WGPURenderPassDepthStencilAttachment depth_attachment_{};
  bool with_depth_ = false;
  const WGPUChainedStruct* chain_ = nullptr;
  WGPUQuerySet occlusion_set_ = nullptr;
  bool with_timestamps_ = false;
  WGPURenderPassTimestampWrites timestamp_writes_{};
  GpuRenderPassValidationResult result_;
};

TEST_F(RenderPassValidationTest, AValidPassReportsItsSizeAndSampleCount) {
  with_depth_ = true;
  ASSERT_EQ(Validate(), nullptr);
  // 16 is the default edge length in Texture, shared by the colour and depth attachments.
  EXPECT_EQ(result_.width, 16u);
  EXPECT_EQ(result_.height, 16u);
  EXPECT_EQ(result_.sample_count, 1u);
  EXPECT_EQ(result_.implicit_sample_count, 0u);
}

struct PassCase {
  const char* name;
  // Receives the fixture as an argument, so a table entry can edit whichever fields it needs
  // without capturing anything.
  std::function<void(RenderPassValidationTest&)> mutate;
  int32_t check;  // the check that creates the error; 0: the pass is valid
};

// Searches the whole backtrace, because an error raised inside an attachment also carries entries
// from the checks around it. `line` holds the check id that the table compares.
bool Names(const GpuErrorRecord& error, int32_t check) {
  for (const GpuBacktraceEntry& entry : error.backtrace)
    if (entry.line == check) return true;
  return false;
}

TEST_F(RenderPassValidationTest, EachRuleNamesItsCheck) {
  // Static, so the lambdas below can name these records without a capture, and the chain pointers
  // stay valid through the whole loop.
  static WGPURenderPassColorAttachmentImplicitSampleCount implicit4{
      {nullptr, WGPUSType_RenderPassColorAttachmentImplicitSampleCount}, 4};
  static WGPURenderPassColorAttachmentImplicitSampleCount implicit1{
      {nullptr, WGPUSType_RenderPassColorAttachmentImplicitSampleCount}, 1};
  // A record type that belongs neither on a colour attachment nor on the pass, so one object
  // serves both chain cases.
  static WGPUChainedStruct foreign{nullptr, WGPUSType_TextureInternalUsageDescriptor};
  using T = RenderPassValidationTest;
  // The rows rely on what SetUp leaves: one 16 x 16 RGBA8Unorm attachment, cleared and stored,
  // with no depth. A row that would break a second rule has to set those fields right itself, or
  // another check might answer first.
  const PassCase cases[] = {
      // Colour clear values: NaN matters only when the attachment is cleared.
      {"NaN clear with load op load", [](T& t) { t.colors_[0].loadOp = WGPULoadOp_Load; t.colors_[0].clearValue.g = kNaN; }, 0},
      {"NaN clear with load op clear", [](T& t) { t.colors_[0].clearValue.a = kNaN; }, kCheckColorClearValue},
      // Depth clear values.
      {"depth clear 0.0", [](T& t) { t.with_depth_ = true; t.depth_attachment_.depthClearValue = 0.0f; }, 0},
      {"depth clear 1.0", [](T& t) { t.with_depth_ = true; t.depth_attachment_.depthClearValue = 1.0f; }, 0},
      {"depth clear 1.0000001", [](T& t) { t.with_depth_ = true; t.depth_attachment_.depthClearValue = 1.0000001f; },
       kCheckDepthClearRange},
      {"depth clear NaN",
       [](T& t) { t.with_depth_ = true; t.depth_attachment_.depthClearValue = std::nanf(""); }, kCheckDepthClearNaN},
      {"depth clear NaN, depth loaded",
       [](T& t) {
         t.with_depth_ = true;
         // With the aspect loaded, the clear value is not used, so NaN is accepted here though the
         // row above rejects it.
         t.depth_attachment_.depthLoadOp = WGPULoadOp_Load;
         t.depth_attachment_.depthClearValue = std::nanf("");
       },
       0},
      // Implicit sample counts.
      {"implicit 4 on one attachment", [](T& t) { t.colors_[0].nextInChain = &implicit4.chain; }, 0},
      {"implicit 4 with two colour attachments",
       [](T& t) {
         t.colors_[0].nextInChain = &implicit4.chain;
         t.colors_.push_back(Color(t.second_color_));
       },
       kCheckPassImplicitColorCount},
      {"implicit 1", [](T& t) { t.colors_[0].nextInChain = &implicit1.chain; }, kCheckColorImplicitCount},
      {"implicit 4 with a resolve target",
       [](T& t) {
         t.colors_[0].nextInChain = &implicit4.chain;
         t.colors_[0].resolveTarget = ToApi(t.second_color_);
       },
       kCheckColorImplicitResolveTarget},
      {"implicit on a view that cannot be sampled",
       [](T& t) {
         // Leaves out kSampled, which color_ has; that usage is what an implicit sample count asks
         // for.
         t.colors_[0] = Color(t.View(WGPUTextureFormat_RGBA8Unorm, kAttachment));
         t.colors_[0].nextInChain = &implicit4.chain;
       },
       kCheckColorImplicitUsage},
      {"implicit on a multisampled view",
       [](T& t) {
         // Keeps kSampled so the usage check passes and the four samples of the view are what gets
         // rejected.
         t.colors_[0] = Color(t.View(WGPUTextureFormat_RGBA8Unorm, kAttachment | kSampled, 4));
         t.colors_[0].nextInChain = &implicit4.chain;
       },
       kCheckSampleCountImplicitSource},
      {"foreign record on an attachment", [](T& t) { t.colors_[0].nextInChain = &foreign; }, kCheckColorChain},
      {"foreign record on the pass", [](T& t) { t.chain_ = &foreign; }, kCheckPassChain},
      // Attachments.
      {"every view null, nothing else",
       [](T& t) {
         t.colors_[0].view = nullptr;
         // Copies the entry whose view was just nulled, so the pass has two slots and still
         // nothing to draw into.
         t.colors_.push_back(t.colors_[0]);
       },
       kCheckPassNoAttachment},
      {"null colour views beside a depth attachment",
       [](T& t) {
         t.colors_[0].view = nullptr;
         // The depth attachment is enough for a pass, so null colour slots are then allowed as
         // gaps.
         t.with_depth_ = true;
       },
       0},
      {"too many colour attachments", [](T& t) { t.colors_.resize(9, Color(t.second_color_)); }, kCheckPassColorCount},
      {"depth format as colour", [](T& t) { t.colors_[0] = Color(t.depth_); }, kCheckColorFormat},
      {"colour view without the attachment usage",
       [](T& t) { t.colors_[0] = Color(t.View(WGPUTextureFormat_RGBA8Unorm, kSampled)); }, kCheckColorUsage},
      {"load op undefined", [](T& t) { t.colors_[0].loadOp = WGPULoadOp_Undefined; }, kCheckColorLoadOpUndefined},
      {"store op undefined", [](T& t) { t.colors_[0].storeOp = WGPUStoreOp_Undefined; }, kCheckColorStoreOpUndefined},
      {"load op out of range", [](T& t) { t.colors_[0].loadOp = static_cast<WGPULoadOp>(7); }, kCheckColorLoadOp},
      {"transient attachment loaded",
       [](T& t) {
         t.colors_[0] = Color(t.View(WGPUTextureFormat_RGBA8Unorm, kAttachment | kGpuTransientAttachmentUsage));
         // Storing a transient attachment is an error too; discarding it leaves the load op as the
         // one fault.
         t.colors_[0].storeOp = WGPUStoreOp_Discard;
         t.colors_[0].loadOp = WGPULoadOp_Load;
       },
       kCheckColorTransientLoadOp},
      {"transient attachment stored",
       [](T& t) { t.colors_[0] = Color(t.View(WGPUTextureFormat_RGBA8Unorm, kAttachment | kGpuTransientAttachmentUsage)); },
       kCheckColorTransientStoreOp},
      {"sizes differ",
       [](T& t) {
         // The other attachment is 16 x 16, so an edge of 32 gives the mismatch.
         GpuTexture* big = t.Texture(WGPUTextureFormat_RGBA8Unorm, kAttachment, 1, 1, 1, WGPUTextureDimension_2D, 32);
         t.colors_.push_back(Color(t.View(big)));
       },
       kCheckAttachmentSize},
      {"second mip level of a 32 texture matches 16",
       [](T& t) {
         GpuTexture* big = t.Texture(WGPUTextureFormat_RGBA8Unorm, kAttachment, 1, 2, 1, WGPUTextureDimension_2D, 32);
         GpuTextureViewInfo info;
         // Level 1 of a 32 x 32 texture is 32 / 2 = 16 on each edge: sizes are compared at the
         // viewed level, not at level 0.
         info.base_mip_level = 1;
         t.colors_.push_back(Color(t.View(big, info)));
       },
       0},
      {"two mip levels in one view",
       [](T& t) {
         GpuTextureViewInfo info;
         info.mip_level_count = 2;
         // The texture needs two levels itself, so that the view is at fault for spanning both and
         // not for reaching past the end.
         t.colors_[0] = Color(t.View(t.Texture(WGPUTextureFormat_RGBA8Unorm, kAttachment, 1, 2), info));
       },
       kCheckAttachmentSingleLevel},
      {"depth slice 1 on a 2D view", [](T& t) { t.colors_[0].depthSlice = 1; }, kCheckColorDepthSlice},
      {"depth slice 3 of a 3D view of depth 4",
       [](T& t) {
         GpuTextureViewInfo info;
         info.dimension = WGPUTextureViewDimension_3D;
         t.colors_[0] = Color(t.View(t.Texture(WGPUTextureFormat_RGBA8Unorm, kAttachment, 1, 1, 4,
                                               WGPUTextureDimension_3D), info));
         // Depth 4 gives slices 0 to 3, so this is the last one allowed.
         t.colors_[0].depthSlice = 3;
       },
       0},
      {"depth slice 4 of a 3D view of depth 4",
       [](T& t) {
         GpuTextureViewInfo info;
         info.dimension = WGPUTextureViewDimension_3D;
         t.colors_[0] = Color(t.View(t.Texture(WGPUTextureFormat_RGBA8Unorm, kAttachment, 1, 1, 4,
                                               WGPUTextureDimension_3D), info));
         // One past the last slice: the index must be less than the depth.
         t.colors_[0].depthSlice = 4;
       },
       kCheckColorDepthSlice3D},
      // Resolve targets.
      {"resolve a multisampled attachment",
       [](T& t) {
         t.colors_[0] = Color(t.msaa_);
         t.colors_[0].resolveTarget = ToApi(t.second_color_);
       },
       0},
      {"resolve a single-sampled attachment", [](T& t) { t.colors_[0].resolveTarget = ToApi(t.second_color_); },
       kCheckResolveSourceSingleSampled},
      {"resolve into a multisampled target",
       [](T& t) {
         t.colors_[0] = Color(t.msaa_);
         // Source and target both have four samples; a resolve needs a target with one.
         t.colors_[0].resolveTarget = ToApi(t.View(WGPUTextureFormat_RGBA8Unorm, kAttachment, 4));
       },
       kCheckResolveMultisampled},
      {"resolve into another format",
       [](T& t) {
         t.colors_[0] = Color(t.msaa_);
         // Sample counts and usage are right here, so the format is the remaining difference from
         // the attachment.
         t.colors_[0].resolveTarget = ToApi(t.View(WGPUTextureFormat_RGBA16Float, kAttachment));
       },
       kCheckResolveFormat},
      {"multisampled beside single-sampled",
       [](T& t) { t.colors_.push_back(Color(t.msaa_)); }, kCheckSampleCountMismatch},
      // Depth-stencil attachments.
      {"read-only depth, writable stencil",
       [](T& t) {
         t.with_depth_ = true;
         t.depth_attachment_.depthReadOnly = 1;
         // Read-only depth must have undefined ops. Unsetting them leaves the disagreement with
         // the writable stencil as the fault.
         t.depth_attachment_.depthLoadOp = WGPULoadOp_Undefined;
         t.depth_attachment_.depthStoreOp = WGPUStoreOp_Undefined;
       },
       kCheckDepthReadOnlyMismatch},
      {"read-only depth keeps its ops",
       [](T& t) {
         t.with_depth_ = true;
         t.depth_attachment_.depthReadOnly = 1;
         // Both aspects are read-only, so they agree, and the stencil ops are unset below. What
         // remains wrong is the depth clear and store from SetUp.
         t.depth_attachment_.stencilReadOnly = 1;
         t.depth_attachment_.stencilLoadOp = WGPULoadOp_Undefined;
         t.depth_attachment_.stencilStoreOp = WGPUStoreOp_Undefined;
       },
       kCheckDepthOps},
      {"stencil ops on a depth-only format",
       [](T& t) {
         t.with_depth_ = true;
         // Depth32Float has no stencil, yet the stencil load and store ops from SetUp are still in
         // place.
         t.depth_attachment_.view = ToApi(t.depth_);
       },
       kCheckStencilOps},
      {"depth-only format without stencil ops",
       [](T& t) {
         t.with_depth_ = true;
         t.depth_attachment_.view = ToApi(t.depth_);
         t.depth_attachment_.stencilLoadOp = WGPULoadOp_Undefined;
         t.depth_attachment_.stencilStoreOp = WGPUStoreOp_Undefined;
       },
       0},
      {"colour format as depth",
       [](T& t) {
         t.with_depth_ = true;
         t.depth_attachment_.view = ToApi(t.second_color_);
       },
       kCheckDepthFormat},
      {"depth aspect alone of a depth-stencil texture",
       [](T& t) {
         t.with_depth_ = true;
         GpuTextureViewInfo info;
         // The texture has depth and stencil; an attachment view has to cover both, even if a pass
         // needs one.
         info.aspects = kGpuAspectDepth;
         t.depth_attachment_.view = ToApi(t.View(t.depth_stencil_->texture(), info));
       },
       kCheckDepthAspects},
      {"multisampled depth with single-sampled colour",
       [](T& t) {
         t.with_depth_ = true;
         t.depth_attachment_.view = ToApi(t.View(WGPUTextureFormat_Depth24PlusStencil8, kAttachment, 4));
       },
       kCheckDepthSampleCount},
      // Queries.
      {"occlusion query set", [](T& t) { t.occlusion_set_ = ToApi(t.occlusion_); }, 0},
      {"timestamp set as occlusion set", [](T& t) { t.occlusion_set_ = ToApi(t.timestamps_); },
       kCheckPassOcclusionType},
      {"timestamps at 0 and 1",
       [](T& t) {
         t.with_timestamps_ = true;
         // The set holds two queries, so 0 and 1 are its full range, and begin and end use
         // different ones.
         t.timestamp_writes_ = {ToApi(t.timestamps_), 0, 1};
       },
       0},
      {"timestamp end only",
       [](T& t) {
         t.with_timestamps_ = true;
         // The undefined index skips the write at the beginning; one of the two writes is enough.
         t.timestamp_writes_ = {ToApi(t.timestamps_), WGPU_QUERY_SET_INDEX_UNDEFINED, 1};
       },
       0},
      {"timestamp index past the set",
       [](T& t) {
         t.with_timestamps_ = true;
         // Index 2 is the first one past a set of two.
         t.timestamp_writes_ = {ToApi(t.timestamps_), 0, 2};
       },
       kCheckTimestampIndex},
      {"timestamps at one index",
       [](T& t) {
         t.with_timestamps_ = true;
         t.timestamp_writes_ = {ToApi(t.timestamps_), 1, 1};
       },
       kCheckTimestampSameIndex},
      {"timestamps into an occlusion set",
       [](T& t) {
         t.with_timestamps_ = true;
         t.timestamp_writes_ = {ToApi(t.occlusion_), 0, 1};
       },
       kCheckTimestampType},
  };
  for (const PassCase& c : cases) {
    // Runs again although the framework has already called it: each case must start from an
    // unchanged descriptor and its own objects. The edit has to come after it, or it would be
    // undone.
    SetUp();
    c.mutate(*this);
    GpuErrorPtr error = Validate();
    if (c.check == 0) {
      EXPECT_EQ(error, nullptr) << c.name << ": " << (error ? FormatGpuErrorMessage(*error) : "");
      continue;
    }
    // Continues instead of asserting, so the null error is not read below and later cases still
    // run.
    if (!error) {
      ADD_FAILURE() << c.name << ": accepted";
      continue;
    }
    EXPECT_EQ(error->kind, GpuErrorKind::Validation) << c.name;
    EXPECT_TRUE(Names(*error, c.check)) << c.name << ": " << FormatGpuErrorMessage(*error);
  }
}

TEST_F(RenderPassValidationTest, ErrorsInsideAnAttachmentNameIt) {
  colors_.push_back(Color(second_color_));
  // Attachment 0 stays valid, so the index in the context must come from the failing attachment.
  colors_[1].clearValue.r = kNaN;
  GpuErrorPtr error = Validate();
  ASSERT_NE(error, nullptr);
  ASSERT_EQ(error->contexts.size(), 1u);
  EXPECT_EQ(error->contexts[0], "validating colorAttachments[1].");
  // The last entry is the outermost: the step where the pass handles its colour attachments.
  EXPECT_EQ(error->backtrace.back().line, kCheckPassColorAttachment);
}

TEST_F(RenderPassValidationTest, UnsafeApisLetDepthAndStencilDifferInReadOnly) {
  GpuDeviceDescriptor descriptor;
  descriptor.toggles.set(kToggleAllowUnsafeApis);
  // Views are made anew on this device because those from SetUp belong to the one being replaced.
  // The pass is the table's read-only depth, writable stencil case, which fails without the
  // toggle.
  device_ = NewPlainDevice(descriptor);
  depth_stencil_ = View(WGPUTextureFormat_Depth24PlusStencil8, kAttachment);
  colors_ = {Color(View(WGPUTextureFormat_RGBA8Unorm, kAttachment))};
  depth_attachment_.view = ToApi(depth_stencil_);
  depth_attachment_.depthReadOnly = 1;
  depth_attachment_.depthLoadOp = WGPULoadOp_Undefined;
  depth_attachment_.depthStoreOp = WGPUStoreOp_Undefined;
  with_depth_ = true;
  EXPECT_EQ(Validate(), nullptr);
}

TEST_F(RenderPassValidationTest, ImplicitSampleCountNeedsItsFeature) {
  device_ = NewPlainDevice();
  // Has the sampled usage, so the lack of the device feature is the one thing that can fail.
  colors_ = {Color(View(WGPUTextureFormat_RGBA8Unorm, kAttachment | kSampled))};
  WGPURenderPassColorAttachmentImplicitSampleCount implicit{
      {nullptr, WGPUSType_RenderPassColorAttachmentImplicitSampleCount}, 4};
  colors_[0].nextInChain = &implicit.chain;
  GpuErrorPtr error = Validate();
  ASSERT_NE(error, nullptr);
  // The first entry is the check that created the error, a stricter test than searching with
  // Names.
  EXPECT_EQ(error->backtrace.front().line, kCheckColorImplicitFeature);
}

TEST_F(RenderPassValidationTest, ImplicitSampleCountSetsThePassSampleCount) {
  WGPURenderPassColorAttachmentImplicitSampleCount implicit{
      {nullptr, WGPUSType_RenderPassColorAttachmentImplicitSampleCount}, 4};
  colors_[0].nextInChain = &implicit.chain;
  ASSERT_EQ(Validate(), nullptr);
  // The colour view has one sample, but the pass reports the four requested in the chained record.
  EXPECT_EQ(result_.sample_count, 4u);
  EXPECT_EQ(result_.implicit_sample_count, 4u);
  // A depth attachment must then be multisampled itself.
  with_depth_ = true;
  // depth_stencil_ has one sample and the pass now has four; the implicit count does not extend to
  // depth.
  GpuErrorPtr error = Validate();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->backtrace.front().line, kCheckDepthSampleCount);
}

TEST_F(RenderPassValidationTest, ColorBytesPerSampleCountAlignmentUpToTheLimit) {
  const GpuDevice& device = *device_;
  // Looks the formats up on the device, so the budget check can be called directly, without views
  // or a pass.
  auto records = [&](std::initializer_list<WGPUTextureFormat> formats) {
    std::vector<const GpuFormatRecord*> out;
    for (WGPUTextureFormat f : formats) out.push_back(&device.GetFormat(f));
    return out;
  };
  using F = WGPUTextureFormat;
  // Order matters within a list, since a format's alignment can add padding after smaller formats
  // before it.
  const struct {
    std::vector<const GpuFormatRecord*> formats;
    bool ok;
  } cases[] = {
      {{}, true},
      // 1, aligned to 4 then +4 = 8, +16 = 24, +8 = 32: exactly the limit.
      {records({F::WGPUTextureFormat_R8Unorm, F::WGPUTextureFormat_R32Float, F::WGPUTextureFormat_RGBA32Float,
                F::WGPUTextureFormat_RGBA8Unorm}),
       true},
      {records({F::WGPUTextureFormat_R8Unorm, F::WGPUTextureFormat_R32Float, F::WGPUTextureFormat_RGBA32Float,
                F::WGPUTextureFormat_RGBA8Unorm, F::WGPUTextureFormat_R8Unorm}),
       false},
      // 31 bytes unaligned, 36 once R32Float's alignment rounds 29 up to 32.
      {records({F::WGPUTextureFormat_RG8Unorm, F::WGPUTextureFormat_RGBA32Float, F::WGPUTextureFormat_RGBA8Unorm,
                F::WGPUTextureFormat_R8Unorm, F::WGPUTextureFormat_R32Float}),
       false},
  };
  for (const auto& c : cases) {
    GpuErrorPtr error = CheckColorAttachmentBytesPerSample(device, c.formats);
    // Prints the number of formats to tell a failing case apart: 0, 4 or 5.
    EXPECT_EQ(error == nullptr, c.ok) << c.formats.size();
    if (error) {
      EXPECT_EQ(error->backtrace[0].line, kCheckBytesPerSample);
      EXPECT_NE(error->message.find("with formats [ r"), std::string::npos) << error->message;
    }
  }

  // The same budget through a pass of four attachments.
  colors_ = {Color(View(WGPUTextureFormat_R8Unorm, kAttachment)), Color(View(WGPUTextureFormat_R32Float, kAttachment)),
             Color(View(WGPUTextureFormat_RGBA32Float, kAttachment)),
             Color(View(WGPUTextureFormat_RGBA8Unorm, kAttachment))};
  EXPECT_EQ(Validate(), nullptr);
  // The fifth attachment adds one byte to a full budget: 32 + 1 = 33, the total that the message
  // must quote.
  colors_.push_back(Color(View(WGPUTextureFormat_R8Unorm, kAttachment)));
  GpuErrorPtr error = Validate();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->backtrace.front().line, kCheckBytesPerSample);
  EXPECT_NE(error->message.find("(33)"), std::string::npos) << error->message;
}

TEST_F(RenderPassValidationTest, PixelLocalStorage) {
  GpuTextureView* storage = View(WGPUTextureFormat_R32Uint, kGpuStorageAttachmentUsage);
  WGPURenderPassStorageAttachment attachments[2] = {};
  // The fields are chain, offset, view, load op, store op and clear value. This slot takes bytes 0
  // to 3 and the next one bytes 8 to 11, so the gaps up to the total of 16 are allowed.
  attachments[0] = {nullptr, 0, ToApi(storage), WGPULoadOp_Clear, WGPUStoreOp_Store, {0, 0, 0, 0}};
  attachments[1] = attachments[0];
  attachments[1].offset = 8;
  attachments[1].storage = ToApi(View(WGPUTextureFormat_R32Float, kGpuStorageAttachmentUsage));
  WGPURenderPassPixelLocalStorage pls{{nullptr, WGPUSType_RenderPassPixelLocalStorage}, 16, 2, attachments};
  // The chain points at these locals, so changes to `pls` or `attachments` reach the next Validate
  // call without any rebuilding.
  chain_ = &pls.chain;
  // With no colour or depth attachment, the storage attachments alone must make the pass valid.
  colors_.clear();
  EXPECT_EQ(Validate(), nullptr);

  // The cases start from a total of 16 with slots at 0 and 8. For example, a slot at 16 would need
  // 16 + 4 = 20 bytes and runs past the end, while one at 6 fits but is not a multiple of 4.
  const struct {
    const char* name;
    std::function<void()> mutate;
    int32_t check;
  } cases[] = {
      {"total not a multiple of 4", [&] { pls.totalPixelLocalStorageSize = 14; }, kCheckLocalStorageTotalAlignment},
      {"total above the maximum", [&] { pls.totalPixelLocalStorageSize = 20; }, kCheckLocalStorageTotalSize},
      {"slot past the end", [&] { attachments[1].offset = 16; }, kCheckLocalStorageOutOfBounds},
      {"misaligned slot", [&] { attachments[1].offset = 6; }, kCheckLocalStorageOffset},
      {"overlapping slots", [&] { attachments[1].offset = 0; }, kCheckLocalStorageOverlap},
      {"load op undefined", [&] { attachments[1].loadOp = WGPULoadOp_Undefined; }, kCheckStorageLoadOpUndefined},
      {"NaN clear", [&] { attachments[0].clearValue.b = kNaN; }, kCheckStorageClearValue},
      {"without the storage-attachment usage",
       [&] { attachments[0].storage = ToApi(View(WGPUTextureFormat_R32Uint, kAttachment)); }, kCheckStorageUsage},
  };
  for (const auto& c : cases) {
    // Saves and restores by hand instead of calling SetUp, because what the cases change lives in
    // this test and not in the fixture.
    const WGPURenderPassStorageAttachment saved[2] = {attachments[0], attachments[1]};
    c.mutate();
    GpuErrorPtr error = Validate();
    ASSERT_NE(error, nullptr) << c.name;
    EXPECT_TRUE(Names(*error, c.check)) << c.name << ": " << error->message;
    attachments[0] = saved[0];
    attachments[1] = saved[1];
    // The total is not part of the saved pair, so it is put back to its starting value separately.
    pls.totalPixelLocalStorageSize = 16;
  }

  // Pixel-local storage and an implicit sample count exclude each other.
  WGPURenderPassColorAttachmentImplicitSampleCount implicit{
      {nullptr, WGPUSType_RenderPassColorAttachmentImplicitSampleCount}, 4};
  // The record stays in the chain with no attachments, which shows that its presence alone rules
  // out an implicit sample count.
  pls.storageAttachmentCount = 0;
  // color_ can be sampled and the device has the feature, so the implicit count would be accepted
  // without the storage record.
  colors_ = {Color(color_)};
  colors_[0].nextInChain = &implicit.chain;
  GpuErrorPtr error = Validate();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->backtrace.front().line, kCheckPassImplicitWithStorage);
}

}  // namespace
}  // namespace webgpu
