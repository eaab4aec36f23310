// The desktop GL 4.4 paths: the same replay on a desktop context, glClearTexSubImage clears and
// fractional viewports.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "shader_compiler/glsl/tests/glslang_check.h"
#include "webgpu/opengl/gl_texture_clear.h"
#include "webgpu/opengl/tests/gl_test_device.h"

namespace webgpu {
namespace {

// Repeats the drawing and clearing checks on a desktop GL context, where other entry points are
// used than on ES. InstallLog resets the global desktop_log and hooks three entries of the
// procedure table; each hook records its arguments or a count and forwards to the original. Tests
// that count calls do their setup before installing the hooks, so that only the operation under
// test is recorded.
struct DesktopLog {
  // Counts framebuffer names and not calls, since one glGenFramebuffers call can create several.
  int framebuffers = 0;
  int tex_clears = 0;
  std::vector<std::array<float, 4>> viewports;
  GlProcTable* real = nullptr;
};
DesktopLog desktop_log;

void LogGenFramebuffers(GLsizei n, GLuint* names) {
  desktop_log.framebuffers += n;
  desktop_log.real->GenFramebuffers(n, names);
}
void LogClearTexSubImage(GLuint texture, GLint level, GLint x, GLint y, GLint z, GLsizei w, GLsizei h, GLsizei d,
                         GLenum format, GLenum type, const void* data) {
  ++desktop_log.tex_clears;
  desktop_log.real->ClearTexSubImage(texture, level, x, y, z, w, h, d, format, type, data);
}
void LogViewportIndexedf(GLuint index, GLfloat x, GLfloat y, GLfloat w, GLfloat h) {
  desktop_log.viewports.push_back({x, y, w, h});
  desktop_log.real->ViewportIndexedf(index, x, y, w, h);
}

class GlDesktopTest : public GlDeviceTest {
 protected:
  // Moves the whole fixture to the desktop backend, so the device and the helpers inherited from
  // GlDeviceTest work on that context.
  WGPUBackendType backend() const override { return WGPUBackendType_OpenGL; }
  void InstallLog() {
    desktop_log = DesktopLog{};
    desktop_log.real = &original_gl_;
    gl().GenFramebuffers = &LogGenFramebuffers;
    gl().ClearTexSubImage = &LogClearTexSubImage;
    gl().ViewportIndexedf = &LogViewportIndexedf;
  }
};

TEST_F(GlDesktopTest, ContextIsDesktopGl44OrLater) {
  const GlAdapter* adapter = SharedGlConnection(WGPUBackendType_OpenGL)->adapter();
  EXPECT_TRUE(adapter->gl().IsAtLeastGL(4, 4));
  EXPECT_FALSE(adapter->gl().IsAtLeastGLES(1, 0));
  EXPECT_EQ(adapter->backend_type(), WGPUBackendType_OpenGL);
  // rfind with position 0 can match only at the start, so a result of 0 means that the text begins
  // with the prefix.
  EXPECT_EQ(adapter->info().driver_description.rfind("OpenGL version 4.", 0), 0u) << adapter->info().driver_description;
}

TEST_F(GlDesktopTest, TriangleDraws) {
  GpuTexture* target = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc,
                               16, 16);
  GpuRenderPipeline* pipeline = RenderPipeline(Module(R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4<f32> {
  var p = array<vec2<f32>, 3>(vec2(-1.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0));
  return vec4<f32>(p[i], 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0, 0.0, 0.0, 1.0); }
)"),
                                               {});
  GpuCommandEncoder* encoder = Encoder();
  GpuRenderPassEncoder* pass = Pass(encoder, {ColorAttachment(View(target), {0, 0, 1, 1})});
  pass->SetPipeline(pipeline);
  pass->Draw(3, 1, 0, 0);
  pass->End();
  SubmitOk(encoder);
  GlProgramState* program = nullptr;
  ASSERT_EQ(device_->ProgramFor(pipeline, program), nullptr);
  // The GLSL made for this pipeline is validated separately too, since a driver may accept source
  // that glslang rejects. Index 0 is the vertex stage and 1 the fragment stage.
  EXPECT_EQ(shc::ValidateWithGlslang(program->glsl[0], shc::PipelineStage::kVertex), "") << program->glsl[0];
  EXPECT_EQ(shc::ValidateWithGlslang(program->glsl[1], shc::PipelineStage::kFragment), "") << program->glsl[1];
  const std::vector<uint8_t> pixels = ReadTexture(target, 4);
  // The triangle fills part of the upper half, and row 0 is the top. Texel (8, 4) has its centre
  // at about (0.06, 0.44), inside it, so red is 255. Texel (8, 12) lies at y = -0.56, below the
  // base, so it keeps the blue clear, read at byte offset 2.
  EXPECT_EQ(pixels[(4 * 16 + 8) * 4], 255);
  EXPECT_EQ(pixels[(12 * 16 + 8) * 4 + 2], 255);
}

TEST_F(GlDesktopTest, ColourClearUsesClearTexSubImageWithoutAFramebuffer) {
  GpuTexture* color = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_CopySrc | WGPUTextureUsage_RenderAttachment, 4, 4);
  // Called before the hooks go in, so that GL calls made for the texture itself stay out of the
  // counts.
  device_->Texture(color);
  InstallLog();
  ASSERT_EQ(ClearGlTexture(*device_, color, color->full_range(), GlClearValue::kNonZero), nullptr);
  EXPECT_EQ(desktop_log.tex_clears, 1);
  EXPECT_EQ(desktop_log.framebuffers, 0);
  color->SetContentInitialized(color->full_range(), true);
  // The counts are checked, so the original table goes back before the readback makes GL calls of
  // its own.
  gl() = original_gl_;
  EXPECT_EQ(ReadTexture(color, 4), std::vector<uint8_t>(64, 255));
}

TEST_F(GlDesktopTest, FractionalViewportIsKept) {
  GpuTexture* target = Texture(WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment, 128, 128);
  InstallLog();
  GpuCommandEncoder* encoder = Encoder();
  GpuRenderPassEncoder* pass = Pass(encoder, {ColorAttachment(View(target))});
  pass->SetViewport(0.7f, 1.5f, 99.9f, 50.5f, 0, 1);
  pass->End();
  SubmitOk(encoder);
  // The values must arrive as exactly the floats given, neither rounded to whole pixels nor
  // flipped: y stays 1.5 and doesn't become 128 - (1.5 + 50.5) = 76.
  ASSERT_EQ(desktop_log.viewports.size(), 1u);
  EXPECT_EQ(desktop_log.viewports[0], (std::array<float, 4>{0.7f, 1.5f, 99.9f, 50.5f}));
}

}  // namespace
}  // namespace webgpu
