// The EGL context each GL adapter renders through, created by the back end on the embedder's EGL
// display (robust access is mandatory), and CheckEglResult, which turns a failed EGL call into an
// error record of the kind its EGL error code calls for.
#ifndef BRONTILE_WEBGPU_OPENGL_EGL_CONTEXT_H_
#define BRONTILE_WEBGPU_OPENGL_EGL_CONTEXT_H_

#include <memory>

#include "webgpu/core/gpu_error.h"
#include "webgpu/opengl/gl_procs.h"

namespace webgpu {

inline constexpr EGLint kEglRenderableType = 0x3040;
inline constexpr EGLint kEglSurfaceType = 0x3033;
inline constexpr EGLint kEglDontCare = -1;
inline constexpr EGLint kEglOpenGlEs3Bit = 0x40;
inline constexpr EGLint kEglOpenGlBit = 0x8;
inline constexpr EGLint kEglContextMajorVersion = 0x3098;
inline constexpr EGLint kEglContextMinorVersion = 0x30FB;
inline constexpr EGLint kEglContextOpenGlRobustAccess = 0x31B2;
inline constexpr EGLint kEglDisplayTextureShareGroup = 0x33AF;
inline constexpr EGLint kEglBadAlloc = 0x3003;
inline constexpr EGLint kEglContextLost = 0x300E;

inline constexpr char kEglRobustnessExtension[] = "EGL_EXT_create_context_robustness";
inline constexpr char kEglTextureShareExtension[] = "EGL_VANTE_display_texture_share_group";

// Fixed texts (their lengths are part of what callers may rely on).
inline constexpr char kEglVersionFormat[] = "EGL 1.5 or later is required, got %d.%d.";
inline constexpr char kEglNoConfigText[] = "No EGL configuration matches the API.";
inline constexpr char kEglNoRobustnessText[] = "EGL_EXT_create_context_robustness must be supported";
inline constexpr char kEglNoShareGroupText[] =
    "Texture sharing needs EGL_VANTE_display_texture_share_group, but it is not here.";
inline constexpr char kEglJoiner[] = " failed with ";
inline constexpr char kEglUnknownErrorText[] = "unknown error value";
static_assert(sizeof(kEglVersionFormat) - 1 == 40);
static_assert(sizeof(kEglNoConfigText) - 1 == 37);
static_assert(sizeof(kEglNoRobustnessText) - 1 == 51);
static_assert(sizeof(kEglNoShareGroupText) - 1 == 80);
static_assert(sizeof(kEglJoiner) - 1 == 13);
static_assert(sizeof(kEglUnknownErrorText) - 1 == 19);

// The published name of an EGL error code (0x3000 to 0x300E), else the unknown-error text.
const char* EglErrorName(EGLint code);

// Nothing for EGL_TRUE; otherwise an error "<call> failed with <EGL error name>": OutOfMemory for
// EGL_BAD_ALLOC, DeviceLost for EGL_CONTEXT_LOST, Internal for every other code. Must run on the
// thread that made the call.
GpuErrorPtr CheckEglResult(const EglProcTable& egl, EGLBoolean result, const char* call);

class EglContext {
 public:
  EglContext(const EglProcTable& procs, EGLDisplay display, EGLContext context)
      : procs_(procs), display_(display), context_(context) {}
  virtual ~EglContext();
  EglContext(const EglContext&) = delete;
  EglContext& operator=(const EglContext&) = delete;

  // Current on this thread without a surface; nothing when it already is.
  virtual GpuErrorPtr MakeCurrent();
  // No context current on this thread when this one was.
  void ReleaseCurrent();

  const EglProcTable& procs() const { return procs_; }
  EGLDisplay display() const { return display_; }
  EGLContext context() const { return context_; }

 private:
  EglProcTable procs_;
  EGLDisplay display_;
  EGLContext context_;
};

// Initialises the display (EGL 1.5 or later), picks a configuration for `api` (EGL_OPENGL_ES_API:
// GLES 3.1; anything else desktop GL 4.4), binds the API and creates a robust context, sharing
// textures through the display's share group when asked. No context is current afterwards.
GpuErrorPtr CreateEglContext(const EglProcTable& egl, EGLenum api, EGLDisplay display, bool share_textures,
                             std::unique_ptr<EglContext>& out);

enum EglContextCheck : int32_t {
  kCheckEglCall = 6111,
  kCheckEglVersion = 6112,
  kCheckEglNoConfig = 6113,
  kCheckEglRobustness = 6114,
  kCheckEglShareGroup = 6115,
  kCheckEglCreate = 6116,
  kCheckEglMakeCurrent = 6117,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_OPENGL_EGL_CONTEXT_H_
