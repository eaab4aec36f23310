/*
 * Opens an offscreen GLES context on Mesa's surfaceless EGL platform, through functions bound from
 * libEGL at run time. Open() yields an initialised display; CreateSurface() then picks the config,
 * which CreateContextAndMakeCurrent() needs, and that call fills in the GL entry points. The EGL
 * handles live together in State, where null marks a surface or context that does not exist.
 * Teardown runs backwards: context, surface, display. Failing steps describe the cause in the
 * caller's `error`, which must not be null.
 */
#include "platform/gpu/egl_scratch_context.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "base/native_library.h"

namespace platform {
namespace {

using EGLDisplay = void*;
using EGLConfig = void*;
using EGLSurface = void*;
using EGLContext = void*;
using EGLint = int32_t;
using EGLBoolean = unsigned int;
using EGLenum = unsigned int;

// No EGL header is included, so these tokens and the types above are declared by hand and must
// keep the values and sizes of the EGL ABI. kEglNone ends an attribute list; without it EGL would
// read past the array.
constexpr EGLint kEglNone = 0x3038;
constexpr EGLint kEglSurfaceType = 0x3033;
constexpr EGLint kEglPbufferBit = 0x0001;
constexpr EGLint kEglRenderableType = 0x3040;
constexpr EGLint kEglOpenglEs2Bit = 0x0004;
constexpr EGLint kEglWidth = 0x3057;
constexpr EGLint kEglHeight = 0x3056;
constexpr EGLint kEglContextClientVersion = 0x3098;
constexpr EGLenum kEglOpenglEsApi = 0x30A0;
constexpr EGLenum kEglPlatformSurfacelessMesa = 0x31DD;
constexpr EGLint kEglExtensions = 0x3055;

// The signatures must agree with libEGL's, because the functions are looked up by name and the
// compiler cannot compare them.
struct EglFunctions {
  void* (*GetProcAddress)(const char*) = nullptr;
  EGLDisplay (*GetDisplay)(void*) = nullptr;
  EGLBoolean (*Initialize)(EGLDisplay, EGLint*, EGLint*) = nullptr;
  EGLBoolean (*Terminate)(EGLDisplay) = nullptr;
  const char* (*QueryString)(EGLDisplay, EGLint) = nullptr;
  EGLBoolean (*BindAPI)(EGLenum) = nullptr;
  EGLBoolean (*ChooseConfig)(EGLDisplay, const EGLint*, EGLConfig*, EGLint, EGLint*) = nullptr;
  EGLSurface (*CreatePbufferSurface)(EGLDisplay, EGLConfig, const EGLint*) = nullptr;
  EGLBoolean (*DestroySurface)(EGLDisplay, EGLSurface) = nullptr;
  EGLContext (*CreateContext)(EGLDisplay, EGLConfig, EGLContext, const EGLint*) = nullptr;
  EGLBoolean (*DestroyContext)(EGLDisplay, EGLContext) = nullptr;
  EGLBoolean (*MakeCurrent)(EGLDisplay, EGLSurface, EGLSurface, EGLContext) = nullptr;
  EGLint (*GetError)() = nullptr;
};

const EglFunctions* Egl() {
  static const EglFunctions* table = base::LoadNativeLibraryTable<EglFunctions>(
      "libEGL.so.1", "GL context information", [](EglFunctions& t, auto bind) {
        bind(t.GetProcAddress, "eglGetProcAddress");
        bind(t.GetDisplay, "eglGetDisplay");
        bind(t.Initialize, "eglInitialize");
        bind(t.Terminate, "eglTerminate");
        bind(t.QueryString, "eglQueryString");
        bind(t.BindAPI, "eglBindAPI");
        bind(t.ChooseConfig, "eglChooseConfig");
        bind(t.CreatePbufferSurface, "eglCreatePbufferSurface");
        bind(t.DestroySurface, "eglDestroySurface");
        bind(t.CreateContext, "eglCreateContext");
        bind(t.DestroyContext, "eglDestroyContext");
        bind(t.MakeCurrent, "eglMakeCurrent");
        bind(t.GetError, "eglGetError");
      });
  return table;
}

// eglGetError() reports the thread's latest EGL call and resets the code, so this has to run
// straight after the failing call, before any cleanup through EGL. A code of 0x3001 at
// eglInitialize gives "eglInitialize failed (EGL error 0x3001)".
std::string ErrorText(const char* step, const EglFunctions* egl) {
  char code[16];
  std::snprintf(code, sizeof(code), "0x%04x", static_cast<unsigned>(egl->GetError()));
  return std::string(step) + " failed (EGL error " + code + ")";
}

}  // namespace

// The display is set from Open() on. `config` is chosen by CreateSurface(), and `surface` may stay
// null even after that succeeds.
struct EglScratchDisplay::State {
  const EglFunctions* egl = nullptr;
  EGLDisplay display = nullptr;
  EGLConfig config = nullptr;
  EGLSurface surface = nullptr;
  EGLContext context = nullptr;
};

std::unique_ptr<EglScratchDisplay> EglScratchDisplay::Open(std::string* error) {
  const EglFunctions* egl = Egl();
  if (!egl) {
    *error = "libEGL.so.1 is not available";
    return nullptr;
  }
  // Asking with no display returns the client extensions, those that exist before any display
  // does. An EGL without that feature returns null, hence the check before strstr().
  const char* client_extensions = egl->QueryString(nullptr, kEglExtensions);
  if (!client_extensions || !std::strstr(client_extensions, "EGL_MESA_platform_surfaceless")) {
    *error = "EGL has no surfaceless platform";
    return nullptr;
  }
  // This is an extension function, so it is asked for at run time and its absence is an ordinary
  // failure, not part of the required table.
  auto get_platform_display = reinterpret_cast<EGLDisplay (*)(EGLenum, void*, const EGLint*)>(
      egl->GetProcAddress("eglGetPlatformDisplayEXT"));
  if (!get_platform_display) {
    *error = "EGL lacks eglGetPlatformDisplayEXT";
    return nullptr;
  }
  EGLDisplay display = get_platform_display(kEglPlatformSurfacelessMesa, nullptr, nullptr);
  EGLint major = 0, minor = 0;
  // The list is taken before eglInitialize, so that the libraries loaded by that call can be told
  // from those already present.
  const std::set<std::string> loaded = base::LoadedLibraryPaths();
  if (!display || !egl->Initialize(display, &major, &minor)) {
    *error = ErrorText("eglInitialize", egl);
    return nullptr;
  }
  // Mesa unloads its driver at eglTerminate, and what the driver's globals held becomes unreachable
  // memory. The libraries the display loaded stay resident instead: the next display reuses them.
  base::KeepLoadedLibrariesResident(loaded);
  // The binding belongs to the calling thread and decides which API eglCreateContext makes
  // contexts for. From here on a failure must terminate the display itself, as there is no object
  // yet whose destructor would do so.
  if (!egl->BindAPI(kEglOpenglEsApi)) {
    *error = ErrorText("eglBindAPI", egl);
    egl->Terminate(display);
    return nullptr;
  }
  // The constructor is private, so make_unique cannot reach it. The state is attached at once
  // because the destructor dereferences it.
  std::unique_ptr<EglScratchDisplay> result(new EglScratchDisplay());
  result->state_ = std::make_unique<State>();
  result->state_->egl = egl;
  result->state_->display = display;
  return result;
}

EglScratchDisplay::~EglScratchDisplay() {
  ReleaseContext();
  ReleaseSurface();
  state_->egl->Terminate(state_->display);
}

// Tries a config that can draw to a pbuffer first and makes a 1x1 surface on it. If there is no
// such config, it chooses one without a surface and still succeeds.
bool EglScratchDisplay::CreateSurface(std::string* error) {
  State& s = *state_;
  const EGLint pbuffer_attributes[] = {kEglSurfaceType, kEglPbufferBit, kEglRenderableType, kEglOpenglEs2Bit,
                                       kEglNone};
  EGLint count = 0;
  // eglChooseConfig also succeeds when nothing matches and then reports a count of 0, so both are
  // tested.
  if (s.egl->ChooseConfig(s.display, pbuffer_attributes, &s.config, 1, &count) && count > 0) {
    const EGLint size[] = {kEglWidth, 1, kEglHeight, 1, kEglNone};
    s.surface = s.egl->CreatePbufferSurface(s.display, s.config, size);
    if (!s.surface) {
      *error = ErrorText("eglCreatePbufferSurface", s.egl);
      return false;
    }
    return true;
  }
  // No pbuffer: a context on no surface, of any GLES config.
  const EGLint any_attributes[] = {kEglSurfaceType, 0, kEglRenderableType, kEglOpenglEs2Bit, kEglNone};
  // The surface type of 0 is given explicitly because leaving it out would mean EGL's default, a
  // config that can draw to windows.
  if (!s.egl->ChooseConfig(s.display, any_attributes, &s.config, 1, &count) || count == 0) {
    *error = "no GLES config on the display";
    return false;
  }
  return true;
}

// Needs the config from CreateSurface(). With `client_version` 3 the list asks for a GLES 3
// context; the null argument means it shares objects with no other context.
bool EglScratchDisplay::CreateContextAndMakeCurrent(int client_version, std::string* error) {
  State& s = *state_;
  const EGLint attributes[] = {kEglContextClientVersion, client_version, kEglNone};
  s.context = s.egl->CreateContext(s.display, s.config, nullptr, attributes);
  if (!s.context) {
    *error = ErrorText("eglCreateContext", s.egl);
    return false;
  }
  // A null surface here makes the context current without one, which the driver must support.
  if (!s.egl->MakeCurrent(s.display, s.surface, s.surface, s.context)) {
    *error = ErrorText("eglMakeCurrent", s.egl);
    s.egl->DestroyContext(s.display, s.context);
    s.context = nullptr;
    return false;
  }
  gl_.GetString = reinterpret_cast<const uint8_t* (*)(uint32_t)>(s.egl->GetProcAddress("glGetString"));
  gl_.GetIntegerv = reinterpret_cast<void (*)(uint32_t, int32_t*)>(s.egl->GetProcAddress("glGetIntegerv"));
  gl_.GetError = reinterpret_cast<uint32_t (*)()>(s.egl->GetProcAddress("glGetError"));
  // The three pointers are needed together; if one is missing, ReleaseContext() undoes the context
  // and clears the others.
  if (!gl_.GetString || !gl_.GetIntegerv || !gl_.GetError) {
    *error = "EGL gives no GLES entry points";
    ReleaseContext();
    return false;
  }
  return true;
}

// The context is detached first, since EGL delays the destruction of one that is still current.
// Clearing `gl_` leaves null pointers instead of entry points without a context. A second call
// does nothing.
void EglScratchDisplay::ReleaseContext() {
  State& s = *state_;
  if (!s.context) return;
  s.egl->MakeCurrent(s.display, nullptr, nullptr, nullptr);
  s.egl->DestroyContext(s.display, s.context);
  s.context = nullptr;
  gl_ = GlesFunctions();
}

// The config is kept, so a surfaceless context can still be made on it.
void EglScratchDisplay::ReleaseSurface() {
  State& s = *state_;
  if (!s.surface) return;
  s.egl->DestroySurface(s.display, s.surface);
  s.surface = nullptr;
}

std::string EglScratchDisplay::QueryString(int32_t name) const {
  const char* text = state_->egl->QueryString(state_->display, name);
  return text ? text : "";
}

void* EglScratchDisplay::GetProcAddress(const char* name) const {
  if (!state_ || !state_->egl || !state_->egl->GetProcAddress) return nullptr;
  return state_->egl->GetProcAddress(name);
}

}  // namespace platform
