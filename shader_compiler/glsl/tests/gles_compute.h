/*
 * Takes compute shaders written in WGSL through the GLSL generator and a GLES driver, and hands
 * back the words they leave in their storage buffers. A test starts with REQUIRE_CONTEXT, which
 * skips it when no context can be made; the context is made once and shared through function
 * statics. RunWgsl and RunWgslWith then chain the steps: ComputeGlsl generates the text, glslang
 * checks it, Link builds a program, and Run uploads, dispatches and reads back. A failed
 * generation or link is reported to gtest and comes back as an empty string or 0, which ends the
 * chain with an empty result. Data travels as 32-bit words, with Bits and Float converting at
 * either end.
 */
#ifndef SHADER_COMPILER_GLSL_TESTS_GLES_COMPUTE_H_
#define SHADER_COMPILER_GLSL_TESTS_GLES_COMPUTE_H_

// A GLES 3.1 context (Mesa's llvmpipe when the machine has no GPU) for running generated GLSL as
// compute shaders with storage buffers read back.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gpu/egl_scratch_context.h"
#include "shader_compiler/glsl/generate_glsl.h"
#include "shader_compiler/glsl/tests/glslang_check.h"
#include "shader_compiler/transforms/tests/pass_test_support.h"

namespace shc {
namespace gles_test {

using GLuint = uint32_t;
using GLint = int32_t;
using GLenum = uint32_t;
using GLsizei = int32_t;

// These carry the numeric values of the GL enums they are named after and go to the driver as they
// are, so a wrong digit shows up as a GL error or a wrong answer, not as a build failure.
constexpr GLenum kComputeShader = 0x91B9;
constexpr GLenum kCompileStatus = 0x8B81;
constexpr GLenum kLinkStatus = 0x8B82;
constexpr GLenum kShaderStorageBuffer = 0x90D2;
constexpr GLenum kUniformBuffer = 0x8A11;
constexpr GLenum kDynamicRead = 0x88E9;
constexpr GLenum kMapRead = 0x0001;
constexpr GLenum kAllBarriers = 0xFFFFFFFF;
// Members of a uniform block are looked up in the first interface, members of a storage block in
// the second; a name asked for in the wrong one is not found.
constexpr GLenum kUniformInterface = 0x92E1;
constexpr GLenum kBufferVariable = 0x92E5;
constexpr GLenum kOffset = 0x92FC;
constexpr GLenum kArrayStride = 0x92FE;
constexpr GLenum kMatrixStride = 0x92FF;
// The answer of glGetProgramResourceIndex when the program has no active resource of the given
// name.
constexpr GLuint kInvalidIndex = 0xFFFFFFFF;

// Each signature has to match its GL entry point exactly, because Make casts the looked-up address
// to the member's type and nothing checks the cast. A new function needs both a member here and a
// load line in Make; without the load line the pointer stays null.
struct Gl {
  GLuint (*CreateShader)(GLenum);
  void (*ShaderSource)(GLuint, GLsizei, const char* const*, const GLint*);
  void (*CompileShader)(GLuint);
  void (*GetShaderiv)(GLuint, GLenum, GLint*);
  void (*GetShaderInfoLog)(GLuint, GLsizei, GLsizei*, char*);
  GLuint (*CreateProgram)();
  void (*AttachShader)(GLuint, GLuint);
  void (*LinkProgram)(GLuint);
  void (*GetProgramiv)(GLuint, GLenum, GLint*);
  void (*GetProgramInfoLog)(GLuint, GLsizei, GLsizei*, char*);
  void (*UseProgram)(GLuint);
  void (*DeleteProgram)(GLuint);
  void (*DeleteShader)(GLuint);
  void (*GenBuffers)(GLsizei, GLuint*);
  void (*DeleteBuffers)(GLsizei, const GLuint*);
  void (*BindBuffer)(GLenum, GLuint);
  void (*BufferData)(GLenum, intptr_t, const void*, GLenum);
  void (*BindBufferBase)(GLenum, GLuint, GLuint);
  void (*DispatchCompute)(GLuint, GLuint, GLuint);
  void (*MemoryBarrier)(GLenum);
  void* (*MapBufferRange)(GLenum, intptr_t, intptr_t, GLenum);
  uint8_t (*UnmapBuffer)(GLenum);
  GLuint (*GetProgramResourceIndex)(GLuint, GLenum, const char*);
  void (*GetProgramResourceiv)(GLuint, GLenum, GLuint, GLsizei, const GLenum*, GLsizei, GLsizei*, GLint*);
  void (*GenTextures)(GLsizei, GLuint*);
  void (*DeleteTextures)(GLsizei, const GLuint*);
  void (*BindTexture)(GLenum, GLuint);
  void (*ActiveTexture)(GLenum);
  void (*TexParameteri)(GLenum, GLenum, GLint);
  void (*TexStorage2D)(GLenum, GLsizei, GLenum, GLsizei, GLsizei);
  void (*TexStorage3D)(GLenum, GLsizei, GLenum, GLsizei, GLsizei, GLsizei);
  void (*TexSubImage2D)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*);
  void (*TexSubImage3D)(GLenum, GLint, GLint, GLint, GLint, GLsizei, GLsizei, GLsizei, GLenum, GLenum, const void*);
  GLenum (*GetError)();
  GLint (*GetUniformLocation)(GLuint, const char*);
  void (*Uniform1i)(GLint, GLint);
  // Drawing into a framebuffer of its own.
  void (*GenFramebuffers)(GLsizei, GLuint*);
  void (*DeleteFramebuffers)(GLsizei, const GLuint*);
  void (*BindFramebuffer)(GLenum, GLuint);
  void (*GenRenderbuffers)(GLsizei, GLuint*);
  void (*DeleteRenderbuffers)(GLsizei, const GLuint*);
  void (*BindRenderbuffer)(GLenum, GLuint);
  void (*RenderbufferStorage)(GLenum, GLenum, GLsizei, GLsizei);
  void (*FramebufferRenderbuffer)(GLenum, GLenum, GLenum, GLuint);
  void (*Viewport)(GLint, GLint, GLsizei, GLsizei);
  void (*DrawArrays)(GLenum, GLint, GLsizei);
};

// One GLES 3.1 context for the whole test program; null with the reason when there is none.
class Context {
 public:
  // Make runs on the first call only. A failure is kept as well, so later calls return the same
  // null and copy out the same reason instead of trying again. `why` must not be null, and it
  // becomes empty or is overwritten even on success.
  static Context* Get(std::string* why) {
    // Initialised before `context`, whose initialiser writes into it.
    static std::string reason;
    static std::unique_ptr<Context> context = Make(&reason);
    *why = reason;
    return context.get();
  }
  const Gl& gl() const { return gl_; }

 private:
  // Opens the display, surface and context in that order, then checks the version and loads the
  // functions. Each early return destroys the half-built object and with it the display it owns.
  static std::unique_ptr<Context> Make(std::string* why) {
    auto context = std::unique_ptr<Context>(new Context());
    context->display_ = platform::EglScratchDisplay::Open(why);
    if (!context->display_) return nullptr;
    // The version queries and all later GL calls act on the context that is current, so this has
    // to succeed before them.
    if (!context->display_->CreateSurface(why) || !context->display_->CreateContextAndMakeCurrent(3, why)) return nullptr;
    GLint major = 0;
    GLint minor = 0;
    context->display_->gl().GetIntegerv(0x821B, &major);  // GL_MAJOR_VERSION
    context->display_->gl().GetIntegerv(0x821C, &minor);  // GL_MINOR_VERSION
    // Asking for version 3 can yield 3.0, which has no compute shaders. 3.0 gives 30 and is
    // refused, while 3.1 gives 31 and 3.2 gives 32, and both pass.
    if (major * 10 + minor < 31) {
      *why = "the context is GLES " + std::to_string(major) + "." + std::to_string(minor) + ", not 3.1";
      return nullptr;
    }
    bool complete = true;
    // The generic parameter takes each member by reference, so one lambda serves every signature:
    // the cast target is deduced from the member being filled. A missing function only clears the
    // flag, and the decision falls once after the last load.
    auto load = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(context->display_->GetProcAddress(name));
      if (!fn) complete = false;
    };
    Gl& g = context->gl_;
    load(g.CreateShader, "glCreateShader");
    load(g.ShaderSource, "glShaderSource");
    load(g.CompileShader, "glCompileShader");
    load(g.GetShaderiv, "glGetShaderiv");
    load(g.GetShaderInfoLog, "glGetShaderInfoLog");
    load(g.CreateProgram, "glCreateProgram");
    load(g.AttachShader, "glAttachShader");
    load(g.LinkProgram, "glLinkProgram");
    load(g.GetProgramiv, "glGetProgramiv");
    load(g.GetProgramInfoLog, "glGetProgramInfoLog");
    load(g.UseProgram, "glUseProgram");
    load(g.DeleteProgram, "glDeleteProgram");
    load(g.DeleteShader, "glDeleteShader");
    load(g.GenBuffers, "glGenBuffers");
    load(g.DeleteBuffers, "glDeleteBuffers");
    load(g.BindBuffer, "glBindBuffer");
    load(g.BufferData, "glBufferData");
    load(g.BindBufferBase, "glBindBufferBase");
    load(g.DispatchCompute, "glDispatchCompute");
    load(g.MemoryBarrier, "glMemoryBarrier");
    load(g.MapBufferRange, "glMapBufferRange");
    load(g.UnmapBuffer, "glUnmapBuffer");
    load(g.GetProgramResourceIndex, "glGetProgramResourceIndex");
    load(g.GetProgramResourceiv, "glGetProgramResourceiv");
    load(g.GenTextures, "glGenTextures");
    load(g.DeleteTextures, "glDeleteTextures");
    load(g.BindTexture, "glBindTexture");
    load(g.ActiveTexture, "glActiveTexture");
    load(g.TexParameteri, "glTexParameteri");
    load(g.TexStorage2D, "glTexStorage2D");
    load(g.TexStorage3D, "glTexStorage3D");
    load(g.TexSubImage2D, "glTexSubImage2D");
    load(g.TexSubImage3D, "glTexSubImage3D");
    load(g.GetError, "glGetError");
    load(g.GetUniformLocation, "glGetUniformLocation");
    load(g.Uniform1i, "glUniform1i");
    load(g.GenFramebuffers, "glGenFramebuffers");
    load(g.DeleteFramebuffers, "glDeleteFramebuffers");
    load(g.BindFramebuffer, "glBindFramebuffer");
    load(g.GenRenderbuffers, "glGenRenderbuffers");
    load(g.DeleteRenderbuffers, "glDeleteRenderbuffers");
    load(g.BindRenderbuffer, "glBindRenderbuffer");
    load(g.RenderbufferStorage, "glRenderbufferStorage");
    load(g.FramebufferRenderbuffer, "glFramebufferRenderbuffer");
    load(g.Viewport, "glViewport");
    load(g.DrawArrays, "glDrawArrays");
    if (!complete) {
      *why = "the context lacks GLES 3.1 entry points";
      return nullptr;
    }
    return context;
  }
  Context() = default;
  // Owns the display for as long as the context object lives, which is until the program exits
  // because Get holds it in a static.
  std::unique_ptr<platform::EglScratchDisplay> display_;
  // The braces null every pointer until Make fills it.
  Gl gl_{};
};

// Declares `why` and the named pointer in the enclosing scope, so it can appear only once per
// scope. GTEST_SKIP returns from the function it stands in, so this belongs directly in the test
// body; inside a helper it would leave the helper and not the test.
#define REQUIRE_CONTEXT(name)                               \
  std::string why;                                          \
  Context* name = Context::Get(&why);                       \
  if (!name) GTEST_SKIP() << "no GLES 3.1 context: " << why

// The GLSL ES 3.10 of the module's compute entry point through the text route (or the IR route).
inline std::string ComputeGlsl(const std::string& wgsl, const GlslOptions& given,
                               const GlslPreparationInputs& inputs = {}) {
  PassInput input(wgsl);
  // Works on a copy so that the version can be forced to ES 3.10, whatever the caller's options
  // say.
  GlslOptions options = given;
  options.version = kEs310;
  GlslResult result;
  GenerateGlsl(result, *input.program, options, inputs);
  // Tag 1 is the alternative whose value is read below. Anything else becomes a test failure with
  // the formatted diagnostics, and callers recognise it by the empty string.
  if (result.tag() != 1) {
    std::string messages;
    if (result.diagnostics()) messages = FormatDiagnostics(*result.diagnostics());
    ADD_FAILURE() << messages;
    return "";
  }
  return result.value()->glsl;
}
// A call with the WGSL alone lands here, since the other overload has no default for its options.
inline std::string ComputeGlsl(const std::string& wgsl, bool use_ir = false) {
  GlslOptions options;
  options.use_ir = use_ir;
  return ComputeGlsl(wgsl, options);
}

// A linked program of `glsl`, or 0 after a test failure with the driver's log.
inline GLuint Link(const Gl& gl, const std::string& glsl) {
  const GLuint shader = gl.CreateShader(kComputeShader);
  const char* source = glsl.c_str();
  // The null length array tells GL that the string ends at its NUL.
  gl.ShaderSource(shader, 1, &source, nullptr);
  gl.CompileShader(shader);
  GLint ok = 0;
  gl.GetShaderiv(shader, kCompileStatus, &ok);
  if (!ok) {
    // Zeroed, so that it prints as an empty string if the driver writes no log. Longer logs are
    // cut to fit.
    char log[4096] = {};
    gl.GetShaderInfoLog(shader, sizeof(log), nullptr, log);
    ADD_FAILURE() << "the driver refused the shader: " << log << "\n" << glsl;
    gl.DeleteShader(shader);
    return 0;
  }
  const GLuint program = gl.CreateProgram();
  gl.AttachShader(program, shader);
  gl.LinkProgram(program);
  // The shader is still attached, so GL only marks it for deletion and frees it along with the
  // program. This leaves the program as the one object the caller has to delete.
  gl.DeleteShader(shader);
  gl.GetProgramiv(program, kLinkStatus, &ok);
  if (!ok) {
    char log[4096] = {};
    gl.GetProgramInfoLog(program, sizeof(log), nullptr, log);
    ADD_FAILURE() << "the driver did not link the program: " << log << "\n" << glsl;
    gl.DeleteProgram(program);
    return 0;
  }
  return program;
}

// Runs one workgroup of the program with `buffers` bound at bindings 0, 1, ... as storage buffers
// and returns their contents afterwards.
inline std::vector<std::vector<uint32_t>> Run(const Gl& gl, GLuint program, std::vector<std::vector<uint32_t>> buffers,
                                              const std::function<void()>& before_dispatch = {}) {
  // `buffers` is taken by value because it serves twice: as the upload source and, overwritten
  // after the dispatch, as the result. Each result therefore has the size of its input, and a
  // runtime-sized array gets its length from the vector passed in.
  std::vector<GLuint> names(buffers.size());
  gl.GenBuffers(static_cast<GLsizei>(names.size()), names.data());
  for (size_t i = 0; i < buffers.size(); ++i) {
    gl.BindBuffer(kShaderStorageBuffer, names[i]);
    gl.BufferData(kShaderStorageBuffer, static_cast<intptr_t>(buffers[i].size() * 4), buffers[i].data(), kDynamicRead);
    // The position in the vector is the binding number, so the shader's storage buffers have to be
    // numbered from 0 without gaps.
    gl.BindBufferBase(kShaderStorageBuffer, static_cast<GLuint>(i), names[i]);
  }
  gl.UseProgram(program);
  // Runs after UseProgram because glUniform1i sets uniforms of the program in use.
  if (before_dispatch) before_dispatch();
  gl.DispatchCompute(1, 1, 1);
  // Shader writes to storage buffers are not ordered with later commands by themselves. Without
  // the barrier the mapping below could show the contents from before the dispatch.
  gl.MemoryBarrier(kAllBarriers);
  for (size_t i = 0; i < buffers.size(); ++i) {
    gl.BindBuffer(kShaderStorageBuffer, names[i]);
    const void* mapped =
        gl.MapBufferRange(kShaderStorageBuffer, 0, static_cast<intptr_t>(buffers[i].size() * 4), kMapRead);
    // GL also refuses to map a length of 0, so an empty input vector ends up here. The entry keeps
    // its uploaded words and the remaining buffers are still read.
    if (!mapped) {
      ADD_FAILURE() << "cannot map buffer " << i;
      continue;
    }
    std::memcpy(buffers[i].data(), mapped, buffers[i].size() * 4);
    gl.UnmapBuffer(kShaderStorageBuffer);
  }
  gl.DeleteBuffers(static_cast<GLsizei>(names.size()), names.data());
  return buffers;
}

// Needs a context, so the caller goes through REQUIRE_CONTEXT first. The result is empty when
// generation or linking failed, which is why tests assert its size before indexing into it.
inline std::vector<std::vector<uint32_t>> RunWgsl(const std::string& wgsl, std::vector<std::vector<uint32_t>> buffers,
                                           bool use_ir = false) {
  std::string why;
  Context* context = Context::Get(&why);
  const std::string glsl = ComputeGlsl(wgsl, use_ir);
  if (glsl.empty()) return {};
  // A complaint from glslang fails the test but does not stop it, so the driver's verdict on the
  // same text is reported too.
  EXPECT_EQ(ValidateWithGlslang(glsl, PipelineStage::kCompute), "") << glsl;
  const GLuint program = Link(context->gl(), glsl);
  if (!program) return {};
  auto out = Run(context->gl(), program, std::move(buffers));
  context->gl().DeleteProgram(program);
  return out;
}

// Generates with `options` (ES 3.10) and runs; `before_dispatch` binds what else the program reads.
inline std::vector<std::vector<uint32_t>> RunWgslWith(const std::string& wgsl, const GlslOptions& options,
                                                      std::vector<std::vector<uint32_t>> buffers,
                                                      const std::function<void(GLuint)>& before_dispatch = {},
                                                      const GlslPreparationInputs& inputs = {}) {
  std::string why;
  Context* context = Context::Get(&why);
  const std::string glsl = ComputeGlsl(wgsl, options, inputs);
  if (glsl.empty()) return {};
  EXPECT_EQ(ValidateWithGlslang(glsl, PipelineStage::kCompute), "") << glsl;
  const GLuint program = Link(context->gl(), glsl);
  if (!program) return {};
  // Wraps the caller's function to hand it the program name, which it needs to look up uniform
  // locations. Capturing by reference is fine because Run calls the lambda before it returns.
  auto out = Run(context->gl(), program, std::move(buffers), [&] {
    if (before_dispatch) before_dispatch(program);
  });
  context->gl().DeleteProgram(program);
  return out;
}

// Copies the bit pattern and does not convert the value: 7.5f becomes 0x40F00000, the word a
// shader reads back as an f32 of 7.5.
inline uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
inline float Float(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
// An int literal such as Bits(7) picks this overload and Bits(7.5f) the float one; an unsigned
// argument would be ambiguous. Negative values wrap modulo 2^32, so Bits(-1) is 0xFFFFFFFF.
inline uint32_t Bits(int32_t i) { return static_cast<uint32_t>(i); }

}  // namespace gles_test
}  // namespace shc

#endif  // SHADER_COMPILER_GLSL_TESTS_GLES_COMPUTE_H_
