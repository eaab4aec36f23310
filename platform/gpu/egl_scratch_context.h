// A scratch GLES context on EGL: the display (Mesa's surfaceless platform, so no window system is
// needed; without a GPU Mesa renders with llvmpipe), an offscreen surface and a context made
// current on it, for reading the driver's strings and limits. libEGL.so.1 is loaded on first use;
// the GL entry points come from eglGetProcAddress.
#ifndef BRONTILE_PLATFORM_GPU_EGL_SCRATCH_CONTEXT_H_
#define BRONTILE_PLATFORM_GPU_EGL_SCRATCH_CONTEXT_H_

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// The GLES entry points the scratch context reads with.
struct GlesFunctions {
  const uint8_t* (*GetString)(uint32_t name) = nullptr;
  void (*GetIntegerv)(uint32_t name, int32_t* value) = nullptr;
  uint32_t (*GetError)() = nullptr;
};

class EglScratchDisplay {
 public:
  // The surfaceless display, initialised for GLES; null with `error` set when libEGL, the platform
  // or the initialisation is missing.
  static std::unique_ptr<EglScratchDisplay> Open(std::string* error);
  ~EglScratchDisplay();
  EglScratchDisplay(const EglScratchDisplay&) = delete;
  EglScratchDisplay& operator=(const EglScratchDisplay&) = delete;

  // A 1x1 pbuffer when a GLES config offers one, else none (a surfaceless context).
  bool CreateSurface(std::string* error);
  // A GLES context with EGL_CONTEXT_CLIENT_VERSION `client_version`, made current on the surface.
  bool CreateContextAndMakeCurrent(int client_version, std::string* error);
  // Releases the current context and destroys it; then the surface.
  void ReleaseContext();
  void ReleaseSurface();

  // eglQueryString of the display: EGL_VENDOR 0x3053, EGL_VERSION 0x3054, EGL_EXTENSIONS 0x3055,
  // EGL_CLIENT_APIS 0x308D. Empty when the display has none.
  std::string QueryString(int32_t name) const;
  // Valid while a context is current.
  const GlesFunctions& gl() const { return gl_; }
  // eglGetProcAddress: any other GLES or EGL entry point, for callers that run more than the
  // reads above (null when the display has none by that name).
  void* GetProcAddress(const char* name) const;

 private:
  EglScratchDisplay() = default;
  struct State;
  std::unique_ptr<State> state_;
  GlesFunctions gl_;
};

}  // namespace platform

#endif  // BRONTILE_PLATFORM_GPU_EGL_SCRATCH_CONTEXT_H_
