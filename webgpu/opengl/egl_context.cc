/*
 * Creates, binds and destroys the surfaceless EGL context that GL work runs in, and turns failed
 * EGL calls into error records. CreateEglContext works through display, configuration, API and
 * extensions in that order and hands over an EglContext only once the driver has made one. From
 * then on the object owns the handle: MakeCurrent binds it to the calling thread, and destruction
 * unbinds it there before destroying it.
 */
#include "webgpu/opengl/egl_context.h"

#include <cstring>
#include <vector>

#include "absl/strings/str_format.h"

namespace webgpu {

const char* EglErrorName(EGLint code) {
  static constexpr const char* kNames[] = {
      "EGL_SUCCESS",         "EGL_NOT_INITIALIZED",     "EGL_BAD_ACCESS",        "EGL_BAD_ALLOC",
      "EGL_BAD_ATTRIBUTE",   "EGL_BAD_CONFIG",          "EGL_BAD_CONTEXT",       "EGL_BAD_CURRENT_SURFACE",
      "EGL_BAD_DISPLAY",     "EGL_BAD_MATCH",           "EGL_BAD_NATIVE_PIXMAP", "EGL_BAD_NATIVE_WINDOW",
      "EGL_BAD_PARAMETER",   "EGL_BAD_SURFACE",         "EGL_CONTEXT_LOST",
  };
  // The names stand in code order without gaps, so the offset is the index: 0x3003 gives entry 3,
  // EGL_BAD_ALLOC, and 0x300E the last, entry 14.
  if (code >= 0x3000 && code <= 0x300E) return kNames[code - 0x3000];
  return kEglUnknownErrorText;
}

GpuErrorPtr CheckEglResult(const EglProcTable& egl, EGLBoolean result, const char* call) {
  if (result == kEglTrue) return nullptr;
  // eglGetError reports on the latest EGL call of this thread, so it has to run before another one
  // replaces the code.
  const EGLint code = egl.GetError();
  GpuErrorKind kind = GpuErrorKind::Internal;
  if (code == kEglBadAlloc) kind = GpuErrorKind::OutOfMemory;
  if (code == kEglContextLost) kind = GpuErrorKind::DeviceLost;
  return GPU_ERROR(kind, std::string(call) + kEglJoiner + EglErrorName(code), kCheckEglCall);
}

// Unbinds first, because EGL keeps a destroyed context alive for as long as it is current on a
// thread.
EglContext::~EglContext() {
  ReleaseCurrent();
  procs_.DestroyContext(display_, context_);
}

GpuErrorPtr EglContext::MakeCurrent() {
  if (procs_.GetCurrentContext() == context_) return nullptr;
  if (GpuErrorPtr error = CheckEglResult(procs_, procs_.MakeCurrent(display_, nullptr, nullptr, context_), "eglMakeCurrent"))
    return GPU_PASS_ERROR(std::move(error), kCheckEglMakeCurrent);
  return nullptr;
}

// Leaves a different context alone if that is the current one.
void EglContext::ReleaseCurrent() {
  if (procs_.GetCurrentContext() == context_) procs_.MakeCurrent(display_, nullptr, nullptr, nullptr);
}

GpuErrorPtr CreateEglContext(const EglProcTable& egl, EGLenum api, EGLDisplay display, bool share_textures,
                             std::unique_ptr<EglContext>& out) {
  EGLint major = 0;
  EGLint minor = 0;
  if (GpuErrorPtr error = CheckEglResult(egl, egl.Initialize(display, &major, &minor), "eglInitialize"))
    return GPU_PASS_ERROR(std::move(error), kCheckEglCreate);
  // Turns away 1.4 and below, and a major version of 0; 1.5 and 2.0 pass.
  if (major <= 0 || (major == 1 && minor <= 4)) {
    return GPU_ERROR(GpuErrorKind::Validation, absl::StrFormat(kEglVersionFormat, major, minor), kCheckEglVersion);
  }

  const bool es = api == kEglOpenGlEsApi;
  // The context renders without a surface: any surface type will do (a surfaceless display offers
  // no window configurations, which the default criterion would ask for).
  const EGLint config_attributes[] = {kEglRenderableType, es ? kEglOpenGlEs3Bit : kEglOpenGlBit,
                                      kEglSurfaceType, kEglDontCare, kEglNone};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (GpuErrorPtr error = CheckEglResult(egl, egl.ChooseConfig(display, config_attributes, &config, 1, &count),
                                         "eglChooseConfig"))
    return GPU_PASS_ERROR(std::move(error), kCheckEglCreate);
  // eglChooseConfig succeeds even when nothing matches, so the count needs its own test.
  if (count == 0) return GPU_ERROR(GpuErrorKind::Validation, kEglNoConfigText, kCheckEglNoConfig);

  // The bound API is per-thread state that eglCreateContext reads, so this has to come first.
  if (GpuErrorPtr error = CheckEglResult(egl, egl.BindAPI(api), "eglBindAPI"))
    return GPU_PASS_ERROR(std::move(error), kCheckEglCreate);

  const EGLint context_major = es ? 3 : 4;
  const EGLint context_minor = es ? 1 : 4;
  const char* extensions_text = egl.QueryString(display, kEglExtensions);
  // A null extension string counts as empty and ends in the robustness error below.
  const std::string extensions = extensions_text ? extensions_text : "";
  if (extensions.find(kEglRobustnessExtension) == std::string::npos)
    return GPU_ERROR(GpuErrorKind::Internal, kEglNoRobustnessText, kCheckEglRobustness);

  std::vector<EGLint> attributes = {kEglContextMajorVersion, context_major, kEglContextMinorVersion, context_minor,
                                    kEglContextOpenGlRobustAccess, static_cast<EGLint>(kEglTrue)};
  if (share_textures) {
    if (extensions.find(kEglTextureShareExtension) == std::string::npos)
      return GPU_ERROR(GpuErrorKind::Internal, kEglNoShareGroupText, kCheckEglShareGroup);
    attributes.push_back(kEglDisplayTextureShareGroup);
    attributes.push_back(static_cast<EGLint>(kEglTrue));
  }
  // Ends the key and value pairs, so the optional share-group pair must be added before it.
  attributes.push_back(kEglNone);

  EGLContext context = egl.CreateContext(display, config, nullptr, attributes.data());
  // eglCreateContext returns a handle, not a boolean; null is mapped to EGL_FALSE to reach the
  // common check.
  if (GpuErrorPtr error = CheckEglResult(egl, context ? kEglTrue : kEglFalse, "eglCreateContext"))
    return GPU_PASS_ERROR(std::move(error), kCheckEglCreate);
  out = std::make_unique<EglContext>(egl, display, context);
  return nullptr;
}

}  // namespace webgpu
