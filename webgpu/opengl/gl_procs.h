// The GL back end reaches EGL and GL only through tables of procedure pointers, filled through a
// procedure getter (the embedder's, or eglGetProcAddress of the EGL library); it links against
// neither. EglProcTable holds the sixteen EGL entry points the back end calls, GlProcTable every GL
// entry point, the context's parsed version and its extension set.
#ifndef BRONTILE_WEBGPU_OPENGL_GL_PROCS_H_
#define BRONTILE_WEBGPU_OPENGL_GL_PROCS_H_

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "webgpu/core/gpu_error.h"

namespace webgpu {

// A procedure getter: the address of the named procedure, or null.
using GlProcGetter = void* (*)(const char* name);

using EGLDisplay = void*;
using EGLConfig = void*;
using EGLContext = void*;
using EGLSurface = void*;
using EGLint = int32_t;
using EGLBoolean = uint32_t;
using EGLenum = uint32_t;

// The EGL constants are spelled out here, next to the EGL types, because the back end gets its
// entry points at run time. They cross into the driver as plain integers, so each must keep the
// value EGL itself defines.
inline constexpr EGLBoolean kEglTrue = 1;
// EGL entry points that return EGLBoolean report failure with this value; GetError then tells the
// reason.
inline constexpr EGLBoolean kEglFalse = 0;
// Ends an attribute list. Lists of EGLint can use it as it is, but GetPlatformDisplay reads
// pointer-sized elements, so there it has to sit in an intptr_t array.
inline constexpr EGLint kEglNone = 0x3038;
// Argument for BindAPI, not an attribute, hence EGLenum. It selects OpenGL ES for contexts created
// afterwards on the same thread and is also the API EGL starts with.
inline constexpr EGLenum kEglOpenGlEsApi = 0x30A0;
// Desktop counterpart of the ES value. Since EGL starts out with ES, a desktop context needs
// BindAPI with this value before CreateContext.
inline constexpr EGLenum kEglOpenGlApi = 0x30A2;
// Name for QueryString; the answer is one string of extension names separated by spaces, so a
// plain substring search can match the front part of a longer name.
inline constexpr EGLint kEglExtensions = 0x3055;
// Platform argument for GetPlatformDisplay that asks for a display with no window system behind
// it. It comes from a Mesa extension, so an EGL library may refuse it.
inline constexpr EGLenum kEglPlatformSurfacelessMesa = 0x31DD;

// Alphabetical by entry point name.
struct EglProcTable {
  // Sets state of the calling thread that CreateContext reads, so it has to be called first and on
  // the same thread.
  EGLBoolean (*BindAPI)(EGLenum api) = nullptr;
  // The last argument receives the number of configs found. A search that matches nothing still
  // returns kEglTrue with a count of 0, so the result and the count both need a look.
  EGLBoolean (*ChooseConfig)(EGLDisplay, const EGLint*, EGLConfig*, EGLint, EGLint*) = nullptr;
  // The third argument is a context to share objects with, null for none. Null comes back on
  // failure.
  EGLContext (*CreateContext)(EGLDisplay, EGLConfig, EGLContext, const EGLint*) = nullptr;
  // Makes an off-screen surface. Its width and height come from the attribute list and are 0 when
  // the list leaves them out.
  EGLSurface (*CreatePbufferSurface)(EGLDisplay, EGLConfig, const EGLint*) = nullptr;
  // A context that is still current on some thread is only marked here and goes away once it is no
  // longer current.
  EGLBoolean (*DestroyContext)(EGLDisplay, EGLContext) = nullptr;
  // As with contexts, a surface that is still current lives on until it is released.
  EGLBoolean (*DestroySurface)(EGLDisplay, EGLSurface) = nullptr;
  // Writes one attribute of a config through the last pointer, which holds a result only if the
  // call returned kEglTrue.
  EGLBoolean (*GetConfigAttrib)(EGLDisplay, EGLConfig, EGLint, EGLint*) = nullptr;
  // Null when the calling thread has no current context. Together with the current display and
  // surfaces it gives what MakeCurrent needs to put an earlier binding back.
  EGLContext (*GetCurrentContext)() = nullptr;
  // The display belonging to the thread's current context, null when there is none.
  EGLDisplay (*GetCurrentDisplay)() = nullptr;
  // The argument picks the draw or the read surface; the two may differ, so saving a binding takes
  // two calls.
  EGLSurface (*GetCurrentSurface)(EGLint) = nullptr;
  // A null native display asks for the default one. A null result means no display matches, and no
  // EGL error is raised for that.
  EGLDisplay (*GetDisplay)(void* native_display) = nullptr;
  // Returns the error of the thread's latest EGL call and resets it to success, so it must be read
  // once, before any other EGL call, and kept if it is needed twice.
  EGLint (*GetError)() = nullptr;
  // The attributes are pointer-sized here, unlike the EGLint lists of the other entry points;
  // passing a 32-bit list would make EGL misread it on a 64-bit platform. LoadEglProcTable treats
  // this entry point as required, so an EGL library that does not offer it fails the whole load.
  EGLDisplay (*GetPlatformDisplay)(EGLenum platform, void* native_display, const intptr_t* attributes) = nullptr;
  // Must succeed on a display before configs, contexts or surfaces can be had from it. Calling it
  // again on an initialized display only returns the version, and either version pointer may be
  // null.
  EGLBoolean (*Initialize)(EGLDisplay, EGLint* major, EGLint* minor) = nullptr;
  // Binds for the calling thread only. Null for both surfaces and the context releases what is
  // current; a context with null surfaces works only where the display supports surfaceless
  // contexts.
  EGLBoolean (*MakeCurrent)(EGLDisplay, EGLSurface draw, EGLSurface read, EGLContext) = nullptr;
  // The string belongs to EGL and must not be freed. Null means failure.
  const char* (*QueryString)(EGLDisplay, EGLint name) = nullptr;
};
// Sixteen pointers and nothing else, 128 bytes with 8-byte pointers. A new member breaks the build
// until the count is raised, and that is the moment to add its BRONTILE_LOAD_EGL line too: the
// assertion counts members, not loads, and a member without a line would stay null after a
// successful load.
static_assert(sizeof(EglProcTable) == 16 * sizeof(void*));

// Message of a missing procedure, followed by its name.
inline constexpr char kMissingGlProcText[] = "Couldn't load GL proc: ";
// The 23 characters include the blank at the end, which keeps text and name apart, as in "Couldn't
// load GL proc: eglBindAPI". The terminator is the one subtracted.
static_assert(sizeof(kMissingGlProcText) - 1 == 23);

// Stores what the getter returns for `name` in `slot`; null is an Internal error naming it.
GpuErrorPtr GetEglProc(GlProcGetter getter, void** slot, const char* name);
// Typed front for the overload above, so that callers can pass a table member directly. Function
// is deduced from the member's own signature, which spares the loading macros a cast for each
// entry point.
template <typename Function>
GpuErrorPtr GetEglProc(GlProcGetter getter, Function*& slot, const char* name) {
  // The getter's result goes through a real void* variable, because a function pointer member must
  // not be written as if it were a void*.
  void* raw = nullptr;
  // Calls the void** overload, not itself: &raw is a temporary and cannot bind to the Function*&
  // parameter.
  GpuErrorPtr error = GetEglProc(getter, &raw, name);
  // Runs on failure as well, so the slot is then null and does not keep an old pointer.
  slot = reinterpret_cast<Function*>(raw);
  return error;
}

// Every member through the getter; the first missing one is the error.
GpuErrorPtr LoadEglProcTable(GlProcGetter getter, EglProcTable& out);

// GL types as the table's signatures spell them.
using GLenum = uint32_t;
using GLuint = uint32_t;
using GLint = int32_t;
using GLsizei = int32_t;
using GLboolean = uint8_t;
using GLbitfield = uint32_t;
using GLfloat = float;
using GLintptr = intptr_t;
using GLsizeiptr = intptr_t;

// Which family a context belongs to. Version numbers of the two are not comparable, ES 3.1 and
// desktop 3.1 being different feature sets, so checks on major and minor also look at this.
enum class GlApi : uint32_t { kDesktop = 0, kEs = 1 };

// Parsed form of the version text. ParseGlVersion writes it as a whole or not at all, so the three
// fields always come from the same text.
struct GlVersion {
  // ES with version 0.0 is what an unloaded table reports: IsEs is true there, while
  // IsAtLeastGLES(2, 0) and any desktop check are false.
  GlApi api = GlApi::kEs;
  // At most 65535 after parsing; a larger number makes the parse fail.
  uint32_t major = 0;
  // Read as a whole number, not as a decimal fraction: in "4.10" it is 10 and ranks above 3.
  // Whatever follows the digits, such as a release number, is ignored.
  uint32_t minor = 0;
};

// Reads the GL_VERSION text: "OpenGL ES 3.1 ..." is ES, "4.5 (Core Profile) ..." desktop. False
// when no major.minor number starts where one must.
bool ParseGlVersion(const char* text, GlVersion* out);

using GlExtensionSet = std::set<std::string, std::less<>>;

// Which contexts must offer an entry point: every one (kGlAll), ES 3.1 and desktop 4.3 (kGlCompute),
// or none: kGlOptional entry points may stay null and are tested before use.
enum GlProcNeed : uint32_t { kGlAll = 0, kGlCompute = 1, kGlOptional = 2 };

// X(return type, name without "gl", parameter list, need)
#define BRONTILE_GL_PROCS(X)                                                                                     \
  X(void, ActiveTexture, (GLenum texture), kGlAll)                                                              \
  X(void, AttachShader, (GLuint program, GLuint shader), kGlAll)                                                \
  X(void, BindBuffer, (GLenum target, GLuint buffer), kGlAll)                                                   \
  X(void, BindBufferRange, (GLenum target, GLuint index, GLuint buffer, GLintptr offset, GLsizeiptr size), kGlAll) \
  X(void, BindFramebuffer, (GLenum target, GLuint framebuffer), kGlAll)                                         \
  X(void, BindImageTexture,                                                                                     \
    (GLuint unit, GLuint texture, GLint level, GLboolean layered, GLint layer, GLenum access, GLenum format),   \
    kGlCompute)                                                                                                 \
  X(void, BindSampler, (GLuint unit, GLuint sampler), kGlAll)                                                   \
  X(void, BindTexture, (GLenum target, GLuint texture), kGlAll)                                                 \
  X(void, BindVertexArray, (GLuint array), kGlAll)                                                              \
  X(void, BlendColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), kGlAll)                                     \
  X(void, BlendEquationSeparate, (GLenum rgb, GLenum alpha), kGlAll)                                            \
  X(void, BlendEquationSeparatei, (GLuint buffer, GLenum rgb, GLenum alpha), kGlOptional)                       \
  X(void, BlendFuncSeparate, (GLenum src_rgb, GLenum dst_rgb, GLenum src_alpha, GLenum dst_alpha), kGlAll)      \
  X(void, BlendFuncSeparatei,                                                                                   \
    (GLuint buffer, GLenum src_rgb, GLenum dst_rgb, GLenum src_alpha, GLenum dst_alpha), kGlOptional)           \
  X(void, BlitFramebuffer,                                                                                      \
    (GLint sx0, GLint sy0, GLint sx1, GLint sy1, GLint dx0, GLint dy0, GLint dx1, GLint dy1, GLbitfield mask,   \
     GLenum filter),                                                                                            \
    kGlAll)                                                                                                     \
  X(void, BufferData, (GLenum target, GLsizeiptr size, const void* data, GLenum usage), kGlAll)                 \
  X(void, BufferSubData, (GLenum target, GLintptr offset, GLsizeiptr size, const void* data), kGlAll)           \
  X(GLenum, CheckFramebufferStatus, (GLenum target), kGlAll)                                                    \
  X(void, ClearBufferfi, (GLenum buffer, GLint drawbuffer, GLfloat depth, GLint stencil), kGlAll)               \
  X(void, ClearBufferfv, (GLenum buffer, GLint drawbuffer, const GLfloat* value), kGlAll)                       \
  X(void, ClearBufferiv, (GLenum buffer, GLint drawbuffer, const GLint* value), kGlAll)                         \
  X(void, ClearBufferuiv, (GLenum buffer, GLint drawbuffer, const GLuint* value), kGlAll)                       \
  X(void, ClearTexSubImage,                                                                                     \
    (GLuint texture, GLint level, GLint x, GLint y, GLint z, GLsizei width, GLsizei height, GLsizei depth,      \
     GLenum format, GLenum type, const void* data),                                                             \
    kGlOptional)                                                                                                \
  X(void, ColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), kGlAll)                              \
  X(void, ColorMaski, (GLuint buffer, GLboolean r, GLboolean g, GLboolean b, GLboolean a), kGlOptional)         \
  X(void, CompileShader, (GLuint shader), kGlAll)                                                               \
  X(void, CompressedTexSubImage2D,                                                                              \
    (GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,                \
     GLsizei size, const void* data),                                                                           \
    kGlAll)                                                                                                     \
  X(void, CompressedTexSubImage3D,                                                                              \
    (GLenum target, GLint level, GLint x, GLint y, GLint z, GLsizei width, GLsizei height, GLsizei depth,       \
     GLenum format, GLsizei size, const void* data),                                                            \
    kGlAll)                                                                                                     \
  X(void, CopyBufferSubData,                                                                                    \
    (GLenum read_target, GLenum write_target, GLintptr read_offset, GLintptr write_offset, GLsizeiptr size),    \
    kGlAll)                                                                                                     \
  X(void, CopyImageSubData,                                                                                     \
    (GLuint src, GLenum src_target, GLint src_level, GLint sx, GLint sy, GLint sz, GLuint dst,                  \
     GLenum dst_target, GLint dst_level, GLint dx, GLint dy, GLint dz, GLsizei width, GLsizei height,           \
     GLsizei depth),                                                                                            \
    kGlOptional)                                                                                                \
  X(GLuint, CreateProgram, (), kGlAll)                                                                          \
  X(GLuint, CreateShader, (GLenum type), kGlAll)                                                                \
  X(void, CullFace, (GLenum mode), kGlAll)                                                                      \
  X(void, DeleteBuffers, (GLsizei n, const GLuint* buffers), kGlAll)                                            \
  X(void, DeleteFramebuffers, (GLsizei n, const GLuint* framebuffers), kGlAll)                                  \
  X(void, DeleteProgram, (GLuint program), kGlAll)                                                              \
  X(void, DeleteSamplers, (GLsizei n, const GLuint* samplers), kGlAll)                                          \
  X(void, DeleteShader, (GLuint shader), kGlAll)                                                                \
  X(void, DeleteTextures, (GLsizei n, const GLuint* textures), kGlAll)                                          \
  X(void, DeleteVertexArrays, (GLsizei n, const GLuint* arrays), kGlAll)                                        \
  X(void, DepthFunc, (GLenum func), kGlAll)                                                                     \
  X(void, DepthMask, (GLboolean flag), kGlAll)                                                                  \
  X(void, DepthRangef, (GLfloat near_value, GLfloat far_value), kGlAll)                                         \
  X(void, DetachShader, (GLuint program, GLuint shader), kGlAll)                                                \
  X(void, Disable, (GLenum cap), kGlAll)                                                                        \
  X(void, DisableVertexAttribArray, (GLuint index), kGlAll)                                                     \
  X(void, DispatchCompute, (GLuint x, GLuint y, GLuint z), kGlCompute)                                          \
  X(void, DispatchComputeIndirect, (GLintptr offset), kGlCompute)                                               \
  X(void, DrawArrays, (GLenum mode, GLint first, GLsizei count), kGlAll)                                       \
  X(void, DrawArraysIndirect, (GLenum mode, const void* indirect), kGlCompute)                                  \
  X(void, DrawArraysInstanced, (GLenum mode, GLint first, GLsizei count, GLsizei instances), kGlAll)           \
  X(void, DrawArraysInstancedBaseInstance,                                                                      \
    (GLenum mode, GLint first, GLsizei count, GLsizei instances, GLuint base_instance), kGlOptional)            \
  X(void, DrawBuffers, (GLsizei n, const GLenum* buffers), kGlAll)                                              \
  X(void, DrawElements, (GLenum mode, GLsizei count, GLenum type, const void* indices), kGlAll)                \
  X(void, DrawElementsIndirect, (GLenum mode, GLenum type, const void* indirect), kGlCompute)                   \
  X(void, DrawElementsInstanced,                                                                                \
    (GLenum mode, GLsizei count, GLenum type, const void* indices, GLsizei instances), kGlAll)                 \
  X(void, DrawElementsInstancedBaseVertex,                                                                      \
    (GLenum mode, GLsizei count, GLenum type, const void* indices, GLsizei instances, GLint base_vertex),       \
    kGlOptional)                                                                                                \
  X(void, DrawElementsInstancedBaseVertexBaseInstance,                                                          \
    (GLenum mode, GLsizei count, GLenum type, const void* indices, GLsizei instances, GLint base_vertex,        \
     GLuint base_instance),                                                                                     \
    kGlOptional)                                                                                                \
  X(void, Enable, (GLenum cap), kGlAll)                                                                         \
  X(void, EnableVertexAttribArray, (GLuint index), kGlAll)                                                      \
  X(void, Finish, (), kGlAll)                                                                                   \
  X(void, Flush, (), kGlAll)                                                                                    \
  X(void, FramebufferTexture2D,                                                                                 \
    (GLenum target, GLenum attachment, GLenum texture_target, GLuint texture, GLint level), kGlAll)             \
  X(void, FramebufferTextureLayer,                                                                              \
    (GLenum target, GLenum attachment, GLuint texture, GLint level, GLint layer), kGlAll)                       \
  X(void, FrontFace, (GLenum mode), kGlAll)                                                                     \
  X(void, GenBuffers, (GLsizei n, GLuint* buffers), kGlAll)                                                     \
  X(void, GenFramebuffers, (GLsizei n, GLuint* framebuffers), kGlAll)                                           \
  X(void, GenSamplers, (GLsizei n, GLuint* samplers), kGlAll)                                                   \
  X(void, GenTextures, (GLsizei n, GLuint* textures), kGlAll)                                                   \
  X(void, GenVertexArrays, (GLsizei n, GLuint* arrays), kGlAll)                                                 \
  X(GLenum, GetError, (), kGlAll)                                                                               \
  X(void, GetIntegerv, (GLenum name, GLint* value), kGlAll)                                                     \
  X(void, GetProgramInfoLog, (GLuint program, GLsizei size, GLsizei* length, char* log), kGlAll)               \
  X(void, GetProgramiv, (GLuint program, GLenum name, GLint* value), kGlAll)                                    \
  X(void, GetShaderInfoLog, (GLuint shader, GLsizei size, GLsizei* length, char* log), kGlAll)                 \
  X(void, GetShaderiv, (GLuint shader, GLenum name, GLint* value), kGlAll)                                      \
  X(const uint8_t*, GetString, (GLenum name), kGlAll)                                                           \
  X(const uint8_t*, GetStringi, (GLenum name, GLuint index), kGlAll)                                            \
  X(GLint, GetUniformLocation, (GLuint program, const char* name), kGlAll)                                      \
  X(void, LinkProgram, (GLuint program), kGlAll)                                                                \
  X(void*, MapBufferRange, (GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access), kGlAll)     \
  X(void, MemoryBarrier, (GLbitfield barriers), kGlCompute)                                                     \
  X(void, PixelStorei, (GLenum name, GLint value), kGlAll)                                                      \
  X(void, PolygonOffset, (GLfloat factor, GLfloat units), kGlAll)                                               \
  X(void, ReadPixels,                                                                                           \
    (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels), kGlAll)        \
  X(void, SampleMaski, (GLuint word, GLbitfield mask), kGlCompute)                                              \
  X(void, SamplerParameterf, (GLuint sampler, GLenum name, GLfloat value), kGlAll)                              \
  X(void, SamplerParameteri, (GLuint sampler, GLenum name, GLint value), kGlAll)                                \
  X(void, Scissor, (GLint x, GLint y, GLsizei width, GLsizei height), kGlAll)                                   \
  X(void, ShaderSource, (GLuint shader, GLsizei count, const char* const* text, const GLint* lengths), kGlAll) \
  X(void, StencilFuncSeparate, (GLenum face, GLenum func, GLint reference, GLuint mask), kGlAll)               \
  X(void, StencilMask, (GLuint mask), kGlAll)                                                                   \
  X(void, StencilOpSeparate, (GLenum face, GLenum fail, GLenum depth_fail, GLenum pass), kGlAll)               \
  X(void, TexParameteri, (GLenum target, GLenum name, GLint value), kGlAll)                                     \
  X(void, TexStorage2D, (GLenum target, GLsizei levels, GLenum format, GLsizei width, GLsizei height), kGlAll) \
  X(void, TexStorage2DMultisample,                                                                              \
    (GLenum target, GLsizei samples, GLenum format, GLsizei width, GLsizei height, GLboolean fixed),            \
    kGlCompute)                                                                                                 \
  X(void, TexStorage3D,                                                                                         \
    (GLenum target, GLsizei levels, GLenum format, GLsizei width, GLsizei height, GLsizei depth), kGlAll)      \
  X(void, TexSubImage2D,                                                                                        \
    (GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,   \
     const void* pixels),                                                                                       \
    kGlAll)                                                                                                     \
  X(void, TexSubImage3D,                                                                                        \
    (GLenum target, GLint level, GLint x, GLint y, GLint z, GLsizei width, GLsizei height, GLsizei depth,       \
     GLenum format, GLenum type, const void* pixels),                                                           \
    kGlAll)                                                                                                     \
  X(void, Uniform1i, (GLint location, GLint value), kGlAll)                                                     \
  X(GLboolean, UnmapBuffer, (GLenum target), kGlAll)                                                            \
  X(void, UseProgram, (GLuint program), kGlAll)                                                                 \
  X(void, VertexAttribDivisor, (GLuint index, GLuint divisor), kGlAll)                                          \
  X(void, VertexAttribIPointer,                                                                                 \
    (GLuint index, GLint size, GLenum type, GLsizei stride, const void* pointer), kGlAll)                       \
  X(void, VertexAttribPointer,                                                                                  \
    (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void* pointer), kGlAll) \
  X(void, Viewport, (GLint x, GLint y, GLsizei width, GLsizei height), kGlAll)                                  \
  X(void, ViewportIndexedf, (GLuint index, GLfloat x, GLfloat y, GLfloat width, GLfloat height), kGlOptional)

// Holds what one loaded context offers. The members and the loading code both expand
// BRONTILE_GL_PROCS, so a new line in that list adds the member and its lookup together. The
// pointers were obtained with a particular context current, and version and extensions describe
// that context, so the table should not be used for a context of another kind.
struct GlProcTable {
// Turns a list line into a null pointer member: X(GLenum, GetError, (), kGlAll) becomes a member
// GetError that points to a function taking nothing and returning GLenum. The need plays no part
// here; it matters only while loading, so the type does not show which members may be null.
#define BRONTILE_GL_PROC_MEMBER(ret, name, params, need) ret(*name) params = nullptr;
  // Members carry no "gl" in front; the loader adds it to the looked-up name, so a name changed in
  // the list changes the procedure asked for.
  BRONTILE_GL_PROCS(BRONTILE_GL_PROC_MEMBER)
#undef BRONTILE_GL_PROC_MEMBER

  GlVersion version;
  // Holds its own copies of the names, so it does not depend on strings the driver owns. The
  // std::less<> comparator lets HasGlExtension search with a string_view without building a
  // std::string, and a name reported twice is kept once.
  GlExtensionSet extensions;

  // Desktop GL of at least major.minor (false on ES), and the ES twin.
  bool IsAtLeastGL(uint32_t major, uint32_t minor) const {
    // The minor counts only when the majors are equal. For IsAtLeastGL(4, 3), 4.5 passes on the
    // minor, 5.0 passes on the major although its minor is lower, and 3.3 fails.
    return version.api == GlApi::kDesktop && (version.major > major || (version.major == major && version.minor >= minor));
  }
  // A false result does not mean an old ES context, since a desktop context of any version gives
  // false too. Code that serves both families has to ask both questions, as in IsAtLeastGLES(3, 1)
  // or IsAtLeastGL(4, 3), the pair that matches kGlCompute.
  bool IsAtLeastGLES(uint32_t major, uint32_t minor) const {
    // On ES 3.1 the arguments (3, 1) and (2, 0) give true, (3, 2) gives false.
    return version.api == GlApi::kEs && (version.major > major || (version.major == major && version.minor >= minor));
  }
  // Also true for a table that was never loaded, because GlVersion starts as ES; it cannot serve
  // as a test for a filled table.
  bool IsEs() const { return version.api == GlApi::kEs; }
};

// Fills the table through `getter` with a context of `api` current: the version from GL_VERSION
// (an unreadable or missing version is an Internal error), the entry points the version needs (a
// missing one is the GetEglProc error), then the extensions.
GpuErrorPtr LoadGlProcTable(GlProcGetter getter, GlApi api, GlProcTable& out);
// GL_NUM_EXTENSIONS names through glGetStringi into the set (none for a count of 0 or less).
void CollectGlExtensions(GlProcTable& table);
// Exact, case-sensitive.
bool HasGlExtension(const GlProcTable& table, std::string_view name);

// Codes that tell which step of loading raised or passed on an error. A missing glFlush, for
// example, starts as 6101 in GetEglProc and is passed on by LoadGlProcTable with 6104. The numbers
// are written out, so inserting an entry does not shift the others.
enum GlProcCheck : int32_t {
  // Raised in GetEglProc for EGL and GL names alike; the name in the message tells them apart.
  kCheckGlMissingProc = 6101,
  // Covers three cases: no version text, a text that does not parse, and a version of the API that
  // was not asked for. The message quotes the text, or "(none)" without one.
  kCheckGlNoVersion = 6102,
  // Passed along with the first EGL entry point that is missing; the ones after it are not looked
  // up.
  kCheckGlLoadEgl = 6103,
  // Used for the early lookup of glGetString as well as for the entry points the version requires.
  kCheckGlLoadGl = 6104,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_OPENGL_GL_PROCS_H_
