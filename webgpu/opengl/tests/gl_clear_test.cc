// Lazy-initialisation clears on a real GL ES context.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "webgpu/opengl/gl_texture_clear.h"
#include "webgpu/opengl/tests/gl_test_device.h"

namespace webgpu {
namespace {

// Runs ClearGlTexture on a live device and checks it from two sides: the texels or depth-stencil
// values it leaves, and the GL calls it makes. InstallLog replaces four entries of the device's
// procedure table with functions that record into clear_log and then forward to the original
// table, so the clears still take effect. The tests set the initialised marks by hand, because
// those marks decide what a zero clear skips and whether a later read sees the cleared contents.
struct ClearLog {
  std::vector<GLenum> clears;  // GL_COLOR, GL_DEPTH, GL_STENCIL or GL_DEPTH_STENCIL per call
  std::vector<GLenum> attachments;
  // Borrowed from the fixture and null until InstallLog sets it; the logging functions dereference
  // it without a check.
  GlProcTable* real = nullptr;
};
ClearLog clear_log;

void LogClearfv(GLenum buffer, GLint draw, const GLfloat* value) {
  clear_log.clears.push_back(buffer);
  clear_log.real->ClearBufferfv(buffer, draw, value);
}
void LogCleariv(GLenum buffer, GLint draw, const GLint* value) {
  clear_log.clears.push_back(buffer);
  clear_log.real->ClearBufferiv(buffer, draw, value);
}
void LogClearfi(GLenum buffer, GLint draw, GLfloat depth, GLint stencil) {
  clear_log.clears.push_back(buffer);
  clear_log.real->ClearBufferfi(buffer, draw, depth, stencil);
}
void LogAttach(GLenum target, GLenum attachment, GLenum texture_target, GLuint texture, GLint level) {
  clear_log.attachments.push_back(attachment);
  clear_log.real->FramebufferTexture2D(target, attachment, texture_target, texture, level);
}

class GlClearTest : public GlDeviceTest {
 protected:
  void InstallLog() {
    // Starts from an empty log and sets the forwarding pointer before the hooks go in, so no hook
    // can run with a null table.
    clear_log = ClearLog{};
    clear_log.real = &original_gl_;
    gl().ClearBufferfv = &LogClearfv;
    gl().ClearBufferiv = &LogCleariv;
    gl().ClearBufferfi = &LogClearfi;
    gl().FramebufferTexture2D = &LogAttach;
  }
  // Draws red where the depth-stencil attachment holds depth 1.0 and stencil 1.
  bool DepthAndStencilAreOne(GpuTexture* depth) {
    WGPUDepthStencilState state{};
    state.format = depth->format_code();
    // Both tests use Equal: the triangle is drawn at depth 1.0 and the stencil reference is 1, so
    // a fragment survives only where the attachment holds exactly those values.
    state.depthCompare = WGPUCompareFunction_Equal;
    state.stencilFront = {WGPUCompareFunction_Equal, WGPUStencilOperation_Keep, WGPUStencilOperation_Keep,
                          WGPUStencilOperation_Keep};
    state.stencilBack = state.stencilFront;
    state.stencilReadMask = 0xFF;
    PipelineOptions options;
    options.depth_stencil = &state;
    // Corners at -1 and 3 make one triangle that covers the whole target, so a texel that isn't
    // red means a failed depth or stencil test and not a gap in the geometry.
    GpuRenderPipeline* pipeline = RenderPipeline(Module(R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4<f32> {
  var p = array<vec2<f32>, 3>(vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  return vec4<f32>(p[i], 1.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0, 0.0, 0.0, 1.0); }
)"),
                                                 options);
    GpuTexture* target = Texture(WGPUTextureFormat_RGBA8Unorm,
                                 WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, depth->width(), depth->height());
    WGPURenderPassDepthStencilAttachment attachment{};
    attachment.view = reinterpret_cast<WGPUTextureView>(View(depth));
    // Load keeps the values under test. The caller has to mark the texture initialised first, or
    // the contents count as never written and may be zeroed before the draw.
    attachment.depthLoadOp = WGPULoadOp_Load;
    attachment.depthStoreOp = WGPUStoreOp_Store;
    attachment.stencilLoadOp = WGPULoadOp_Load;
    attachment.stencilStoreOp = WGPUStoreOp_Store;
    GpuCommandEncoder* encoder = Encoder();
    GpuRenderPassEncoder* pass = Pass(encoder, {ColorAttachment(View(target))}, &attachment);
    pass->SetPipeline(pipeline);
    pass->SetStencilReference(1);
    pass->Draw(3, 1, 0, 0);
    pass->End();
    SubmitOk(encoder);
    const std::vector<uint8_t> pixels = ReadTexture(target, 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
      // One texel without full red is enough to answer false.
      if (pixels[i] != 255) return false;
    }
    return true;
  }
};

// Covers three kinds of format, since "one" is stored differently in each: 255 in an 8-bit
// normalised channel, the integer 1 in R16Uint, and depth 1.0 with stencil 1.
TEST_F(GlClearTest, NonZeroClearsReadBackOnes) {
  GpuTexture* color = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopySrc, 4, 4);
  ASSERT_EQ(ClearGlTexture(*device_, color, color->full_range(), GlClearValue::kNonZero), nullptr);
  EXPECT_FALSE(color->IsContentInitialized(color->full_range())) << "a non-zero clear records nothing";
  color->SetContentInitialized(color->full_range(), true);  // so that the copy reads what the clear wrote
  // 4 x 4 texels of 4 bytes make the 64 bytes expected.
  EXPECT_EQ(ReadTexture(color, 4), std::vector<uint8_t>(64, 255));

  GpuTexture* integer = Texture(WGPUTextureFormat_R16Uint, WGPUTextureUsage_CopySrc, 4, 4);
  ASSERT_EQ(ClearGlTexture(*device_, integer, integer->full_range(), GlClearValue::kNonZero), nullptr);
  integer->SetContentInitialized(integer->full_range(), true);
  const std::vector<uint8_t> bytes = ReadTexture(integer, 2);
  // 16 texels of 2 bytes are 32 bytes, copied into 16-bit values so that the comparison is with
  // the number 1 and not with a byte pattern.
  std::vector<uint16_t> values(16);
  std::memcpy(values.data(), bytes.data(), 32);
  EXPECT_EQ(values, std::vector<uint16_t>(16, 1));

  GpuTexture* depth = Texture(WGPUTextureFormat_Depth24PlusStencil8, WGPUTextureUsage_RenderAttachment, 4, 4);
  ASSERT_EQ(ClearGlTexture(*device_, depth, depth->full_range(), GlClearValue::kNonZero), nullptr);
  depth->SetContentInitialized(depth->full_range(), true);
  EXPECT_TRUE(DepthAndStencilAreOne(depth));
  // The control: after a zero clear the same draw finds neither.
  depth->SetContentInitialized(depth->full_range(), false);
  // The mark was dropped just before, because a zero clear skips ranges that count as initialised
  // and would otherwise leave the ones in place.
  ASSERT_EQ(ClearGlTexture(*device_, depth, depth->full_range(), GlClearValue::kZero), nullptr);
  EXPECT_FALSE(DepthAndStencilAreOne(depth));
}

TEST_F(GlClearTest, ZeroClearWithStencilInitialisedClearsDepthOnly) {
  GpuTexture* depth = Texture(WGPUTextureFormat_Depth24PlusStencil8, WGPUTextureUsage_RenderAttachment, 4, 4);
  // With stencil marked and depth not, only one half of a packed format is left to clear.
  depth->SetContentInitialized({kGpuAspectStencil, 0, 1, 0, 1}, true);
  InstallLog();
  const uint64_t clears_before = device_->lazy_clear_count();
  ASSERT_EQ(ClearGlTexture(*device_, depth, depth->full_range(), GlClearValue::kZero), nullptr);
  // Depth and stencil share one image, so the attachment is still the joint one. Only the clear
  // call is narrowed to depth, which keeps the stencil contents that are already valid.
  EXPECT_EQ(clear_log.clears, std::vector<GLenum>{gl::DEPTH});
  EXPECT_EQ(clear_log.attachments, std::vector<GLenum>{gl::DEPTH_STENCIL_ATTACHMENT});
  EXPECT_TRUE(depth->IsContentInitialized(depth->full_range()));
  EXPECT_EQ(device_->lazy_clear_count(), clears_before + 1);
  // Nothing left to clear: no framebuffer attachment at all.
  clear_log.clears.clear();
  clear_log.attachments.clear();
  ASSERT_EQ(ClearGlTexture(*device_, depth, depth->full_range(), GlClearValue::kZero), nullptr);
  EXPECT_TRUE(clear_log.clears.empty());
  EXPECT_TRUE(clear_log.attachments.empty());
}

TEST_F(GlClearTest, NonZeroClearCoversInitialisedLevels) {
  GpuTexture* color = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment, 4, 4, 1, 2);
  // The last two numbers of the range are the first mip level and the level count, so this marks
  // level 0 and leaves level 1 unmarked.
  color->SetContentInitialized({kGpuAspectColor, 0, 1, 0, 1}, true);
  InstallLog();
  ASSERT_EQ(ClearGlTexture(*device_, color, color->full_range(), GlClearValue::kNonZero), nullptr);
  // One clear per level: a non-zero clear ignores the marks and covers level 0 as well.
  EXPECT_EQ(clear_log.clears, (std::vector<GLenum>{gl::COLOR, gl::COLOR}));
  // Level 1 was written but stays unmarked, which leaves the zero clear below exactly one level to
  // do.
  EXPECT_FALSE(color->IsContentInitialized({kGpuAspectColor, 0, 1, 1, 1}));
  clear_log.clears.clear();
  ASSERT_EQ(ClearGlTexture(*device_, color, color->full_range(), GlClearValue::kZero), nullptr);
  EXPECT_EQ(clear_log.clears, std::vector<GLenum>{gl::COLOR}) << "the zero clear skips the initialised level";
}

TEST_F(GlClearTest, StagingRowsOfANarrowTwoByteFormatArePadded) {
  GpuTexture* texture = Texture(WGPUTextureFormat_RG8Snorm, WGPUTextureUsage_TextureBinding, 1, 3);
  // Guards the premise: a renderable format would be cleared through a framebuffer and would never
  // reach the staging layout.
  ASSERT_FALSE(texture->format().isRenderable);
  const GlStagingLayout layout = ComputeGlClearStagingLayout(*texture, texture->full_range());
  // One texel of 2 bytes is padded to 4 bytes per row, and 3 rows give 12 bytes.
  EXPECT_EQ(layout.bytes_per_row, 4u);
  EXPECT_EQ(layout.rows, 3u);
  EXPECT_EQ(layout.size, 12u);
  ASSERT_EQ(ClearGlTexture(*device_, texture, texture->full_range(), GlClearValue::kZero), nullptr);
  // GL holds an error until it is asked for, so this catches a call that the driver refused
  // without any other sign.
  EXPECT_EQ(gl().GetError(), 0u);
  EXPECT_TRUE(texture->IsContentInitialized(texture->full_range()));
}

TEST_F(GlClearTest, CompressedTextureIsLeftAlone) {
  GpuTexture* texture = Texture(WGPUTextureFormat_BC1RGBAUnorm, WGPUTextureUsage_TextureBinding, 4, 4);
  const uint64_t clears_before = device_->lazy_clear_count();
  // Success doesn't mean that the texture was cleared: for a compressed format the call returns
  // null, marks nothing and leaves the clear counter alone.
  ASSERT_EQ(ClearGlTexture(*device_, texture, texture->full_range(), GlClearValue::kZero), nullptr);
  EXPECT_FALSE(texture->IsContentInitialized(texture->full_range()));
  EXPECT_EQ(device_->lazy_clear_count(), clears_before);
}

}  // namespace
}  // namespace webgpu
