/*
 * Finds the GL or GLES adapter of a backend connection and describes it: names, ids, features,
 * limits and formats. Discovery picks a function getter, either the embedder's registered one or
 * eglGetProcAddress from the EGL library, and CreateGlAdapter uses it to build a context, load the
 * GL functions and read the driver's strings. The connection then keeps that adapter together with
 * its getter and display, and returns it for later requests naming the same pair. Discovery
 * failures are logged and give an empty list. The getter registry is shared by the process and
 * guarded by a lock.
 */
#include "webgpu/opengl/gl_adapter.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "absl/strings/str_format.h"
#include "base/logging.h"
#include "base/native_library.h"
#include "webgpu/core/gpu_names.h"
#include "webgpu/core/toggles.h"
#include "webgpu/opengl/gl_device.h"
#include "webgpu/opengl/gl_enums.h"

namespace webgpu {
namespace {

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}
// Allocated once and never freed, so lookups during process exit still find a live set. Callers
// hold RegistryLock while they use the reference.
std::set<std::pair<GlProcGetter, EGLDisplay>>& Registry() {
  static auto* registry = new std::set<std::pair<GlProcGetter, EGLDisplay>>();
  return *registry;
}

// The system's library directories, for the search path entry that stands for the system search.
constexpr const char* kSystemLibraryDirectories[] = {
    "/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/lib/aarch64-linux-gnu",
    "/usr/lib64", "/lib64", "/usr/lib", "/lib",
};

// Adds a slash only where one is needed: "/usr/lib" and "/usr/lib/" give the same path, and an
// empty directory gives the bare file name.
std::string JoinPath(const std::string& directory, const char* file) {
  std::string joined = directory;
  if (!joined.empty() && joined.back() != '/') joined += '/';
  return joined + file;
}

}  // namespace

// Returns the first candidate that base::IsTrustedLibraryPath accepts, in search path order, or an
// empty string when none is accepted.
std::string FindTrustedEglLibrary(const GpuInstance* instance, const char* file) {
  std::vector<std::string> paths;
  if (instance) paths = instance->runtime_search_paths();
  // An empty entry stands for the system directories, so a null instance or an empty list searches
  // just those.
  if (paths.empty()) paths.emplace_back();
  for (const std::string& directory : paths) {
    if (directory.empty()) {
      for (const char* system : kSystemLibraryDirectories) {
        std::string candidate = JoinPath(system, file);
        if (base::IsTrustedLibraryPath(candidate)) return candidate;
      }
      continue;
    }
    // Relative directories are skipped, as their meaning would depend on the working directory.
    if (directory.front() != '/') continue;
    std::string candidate = JoinPath(directory, file);
    if (base::IsTrustedLibraryPath(candidate)) return candidate;
  }
  return std::string();
}

namespace {

// Repeats are suppressed through the instance's own record of logged errors; without an instance
// the error is logged each time.
void LogOnce(GpuInstance* instance, GpuErrorPtr error) {
  if (instance) {
    ConsumeAndLogGpuErrorOnce(instance->logged_errors(), error);
  } else {
    ConsumeAndLogGpuError(error);
  }
}

// Returns the first record of the type, or null for an empty chain or no match. Callers cast the
// result, so the type must identify the struct's layout.
const WGPUChainedStruct* FindChainRecord(const WGPUChainedStruct* chain, uint32_t type) {
  for (; chain; chain = chain->next) {
    if (static_cast<uint32_t>(chain->sType) == type) return chain;
  }
  return nullptr;
}

// The cast matters: passing a negative char to isxdigit is undefined.
bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::unique_ptr<GpuBackendConnection> ConnectGl(GpuInstance* instance) {
  return std::make_unique<GlBackendConnection>(instance, WGPUBackendType_OpenGL);
}
std::unique_ptr<GpuBackendConnection> ConnectGles(GpuInstance* instance) {
  return std::make_unique<GlBackendConnection>(instance, WGPUBackendType_OpenGLES);
}

}  // namespace

// The getter and display form one key. Registering a pair twice keeps a single entry, so one
// unregister call removes it.
void RegisterEmbedderGlGetter(GlProcGetter getter, EGLDisplay display) {
  std::lock_guard<std::mutex> hold(RegistryLock());
  Registry().insert({getter, display});
}
void UnregisterEmbedderGlGetter(GlProcGetter getter, EGLDisplay display) {
  std::lock_guard<std::mutex> hold(RegistryLock());
  Registry().erase({getter, display});
}
// Both parts must match; a known getter with another display is not accepted.
bool IsEmbedderGlGetter(GlProcGetter getter, EGLDisplay display) {
  std::lock_guard<std::mutex> hold(RegistryLock());
  return Registry().count({getter, display}) != 0;
}

// Fills the table by expanding the rows of the included list through the macro. The rows are
// compiled inside this function and see its locals, so BGRA8_INTERNAL and the short component
// names must be declared before the include. Formats without a row keep the zeroed record.
GlFormatInfoTable BuildGlFormatTable(GLenum bgra8unorm_internal_format) {
  GlFormatInfoTable table{};
  [[maybe_unused]] const GLenum BGRA8_INTERNAL = bgra8unorm_internal_format;
  using namespace gl;
  constexpr GlComponentType F = GlComponentType::kFloat;
  constexpr GlComponentType S = GlComponentType::kSint;
  constexpr GlComponentType U = GlComponentType::kUint;
  constexpr GlComponentType D = GlComponentType::kDepthStencil;
#define BRONTILE_GL_FORMAT(wgpu, internal, format, type, component) \
  table[WGPUTextureFormat_##wgpu - 1] = GlFormatRecord{internal, format, type, true, component};
#include "webgpu/opengl/gl_formats.inc"
#undef BRONTILE_GL_FORMAT
  return table;
}

// Format values start at 1 and the table at 0. The check stops the process for format 0, which
// would otherwise wrap to a huge index, and for values past the end.
const GlFormatRecord& GetGlFormat(const GlFormatInfoTable& table, uint32_t format) {
  CHECK(format >= 1 && format <= table.size()) << "format " << format;
  return table[format - 1];
}

// Searched from the top for a name contained in the driver's vendor string, with case significant;
// the first hit decides.
const std::array<GlVendorEntry, 7> kGlVendorTable = {{
    {"ARM", 0x13B5},
    {"ATI", 0x1002},
    {"Imagination", 0x1010},
    {"Intel", 0x8086},
    {"Mesa", 0x10005},
    {"NVIDIA", 0x10DE},
    {"Qualcomm", 0x5143},
}};

// Reads the hexadecimal id out of a renderer string that starts with VANTE, and gives 0 for other
// renderers or when no digits follow. For "VANTE (GPU (0x00001F08))" the search stops at "(0x",
// the digits run up to the closing bracket and the result is 0x1F08.
uint32_t ParseTranslationLayerDeviceId(const std::string& renderer) {
  if (renderer.rfind("VANTE", 0) != 0) return 0;
  size_t at = renderer.find("(0x");
  if (at == std::string::npos) at = renderer.find(" 0x");
  if (at == std::string::npos) return 0;
  // Both search patterns are three characters long, so the same step lands on the first digit.
  at += 3;
  if (at >= renderer.size() || !IsHexDigit(renderer[at])) return 0;
  uint32_t id = 0;
  for (; at < renderer.size() && IsHexDigit(renderer[at]); ++at) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(renderer[at])));
    // After lowering the case, digits sort before letters, so one comparison separates them: "1f"
    // gives 1, then 1 * 16 + 15 = 31. Beyond eight digits the earliest ones are shifted out.
    id = id * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return id;
}

// Needs a renderer and a version; a missing vendor merely leaves the vendor id at its default. The
// result is built in a local and moved to out at the end, so a failure leaves out untouched.
GpuErrorPtr IdentifyGlAdapter(const char* renderer, const char* vendor, const char* version, GlAdapterIdentity& out) {
  if (!renderer || !version) {
    return GPU_ERROR(GpuErrorKind::Internal,
                     renderer ? "The GL context reports no GL_VERSION" : "The GL context reports no GL_RENDERER",
                     kCheckGlIdentity);
  }
  GlAdapterIdentity identity;
  identity.name = renderer;
  const std::string vendor_text = vendor ? vendor : "";
  for (const GlVendorEntry& entry : kGlVendorTable) {
    if (vendor_text.find(entry.name) != std::string::npos) {
      identity.vendor_id = entry.id;
      break;
    }
  }
  identity.device_id = ParseTranslationLayerDeviceId(identity.name);
  identity.driver_description = std::string("OpenGL version ") + version;
  // The CPU rasterisers: the emulator, and Mesa's llvmpipe and softpipe.
  if (identity.name.find("Lumenraster") != std::string::npos || identity.name.find("llvmpipe") != std::string::npos ||
      identity.name.find("softpipe") != std::string::npos) {
    identity.type = WGPUAdapterType_CPU;
  }
  out = std::move(identity);
  return nullptr;
}

// Derives feature bits from the GL version and extensions, taking either where a capability became
// core in a later version.
std::bitset<64> SelectGlAdapterFeatures(const GlProcTable& gl, const std::string& name) {
  std::bitset<64> features;
  auto has = [&](const char* extension) { return HasGlExtension(gl, extension); };
  // S3TC counts as present through the single extension or through the three separate ones
  // together.
  const bool s3tc = has("GL_EXT_texture_compression_s3tc") ||
                    (has("GL_EXT_texture_compression_dxt1") && has("GL_VANTE_texture_compression_dxt3") &&
                     has("GL_VANTE_texture_compression_dxt5"));
  const bool srgb_s3tc =
      has("GL_EXT_texture_sRGB") || has("GL_EXT_texture_compression_s3tc_srgb") || has("GL_NV_sRGB_formats");
  const bool rgtc =
      gl.IsAtLeastGL(3, 0) || has("GL_EXT_texture_compression_rgtc") || has("GL_ARB_texture_compression_rgtc");
  const bool bptc =
      gl.IsAtLeastGL(4, 2) || has("GL_EXT_texture_compression_bptc") || has("GL_ARB_texture_compression_bptc");
  // BC compression is one WebGPU feature covering several GL families, so a driver lacking any of
  // the four does not get it.
  if (s3tc && srgb_s3tc && rgtc && bptc) features.set(kGlFeatureTextureCompressionBc);
  if (name.rfind("VANTE", 0) == 0) features.set(kGlFeatureTranslationLayer);
  if (gl.IsAtLeastGL(4, 2)) features.set(kGlFeatureIndirectFirstInstance);
  if (has(kGlShaderF16Extension)) features.set(kGlFeatureShaderF16);
  if (has("GL_EXT_blend_func_extended") || gl.IsAtLeastGL(3, 3)) features.set(kGlFeatureDualSourceBlending);
  if (has(kGlFramebufferFetchExtension)) features.set(kGlFeatureFramebufferFetch);
  return features;
}

// Needs the context to be current already, because the body queries GL; CreateGlAdapter takes care
// of that before constructing.
GlAdapter::GlAdapter(GpuInstance* instance, WGPUBackendType backend, const GlAdapterIdentity& identity,
                     std::unique_ptr<EglContext> context, GlProcTable gl, std::bitset<64> features)
    : GpuPhysicalDevice(instance, backend, identity.type),
      context_(std::move(context)),
      gl_(std::move(gl)),
      gl_features_(features) {
  info().vendor_id = identity.vendor_id;
  info().device_id = identity.device_id;
  info().name = identity.name;
  info().driver_description = identity.driver_description;
  // Runs after the ids and names above are filled in, since it works on that same info record.
  RefreshGpuDeviceNames(info());
  // Three of the bits become WebGPU features; the complete set stays in gl_features_ for use
  // inside the back end.
  if (features.test(kGlFeatureTextureCompressionBc)) this->features().push_back(WGPUFeatureName_TextureCompressionBC);
  if (features.test(kGlFeatureIndirectFirstInstance))
    this->features().push_back(WGPUFeatureName_IndirectFirstInstance);
  if (features.test(kGlFeatureShaderF16)) this->features().push_back(WGPUFeatureName_ShaderF16);
  GLint value = 0;
  // Uses the member, as the parameter of nearly the same name was moved from in the initialiser
  // list.
  gl_.GetIntegerv(0x0D33 /* GL_MAX_TEXTURE_SIZE */, &value);
  // A failed query leaves value at 0 and the limit as it was. Otherwise the driver can lower the
  // limit but not raise it: a driver maximum of 4096 cuts a limit of 8192 to 4096.
  if (value > 0) limits().maxTextureDimension2D = std::min<uint32_t>(limits().maxTextureDimension2D, value);
  // Copied after the 2D limit has been lowered, so that both follow the driver.
  limits().maxTextureDimension1D = limits().maxTextureDimension2D;
}

GlAdapter::~GlAdapter() = default;

GLenum GlAdapter::bgra8_internal_format() const {
  // Desktop GL stores BGRA data in an RGBA format; ES needs the BGRA extension's own format.
  if (gl_.IsEs() && HasGlExtension(gl_, "GL_EXT_texture_format_BGRA8888")) return gl::BGRA8_EXT;
  return gl::RGBA8;
}

GpuErrorPtr GlAdapter::CreateDevice(GpuAdapter* adapter, const GpuDeviceDescriptor& descriptor,
                                    GpuRef<GpuDevice>& out) {
  // Comes first, so that device setup finds this adapter's context current on the calling thread.
  if (GpuErrorPtr error = context_->MakeCurrent()) return GPU_PASS_ERROR(std::move(error), kCheckGlCreateDevice);
  // GL ES cannot upload stencil values: copies into a stencil aspect are drawn, so such textures
  // render internally.
  GpuDeviceDescriptor gl_descriptor = descriptor;
  // Set on a copy, which leaves the caller's descriptor unchanged.
  gl_descriptor.toggles.set(kToggleUseBlitForBufferToStencilTextureCopy);
  auto device = GpuRef<GlDevice>::Adopt(new GlDevice(this, adapter, gl_descriptor));
  if (GpuErrorPtr error = InitializeGpuDevice(*device, GpuRef<GpuQueue>::Adopt(new GpuQueue())))
    return GPU_PASS_ERROR(std::move(error), kCheckGlCreateDevice);
  // Reached only after initialisation succeeded, so callers do not receive a half-built device.
  out = GpuRef<GpuDevice>(device.get());
  return nullptr;
}

// The order is fixed: EGL functions, display, context, making it current, GL functions, driver
// strings, features. An early return destroys the context through its unique_ptr.
GpuErrorPtr CreateGlAdapter(GpuInstance* instance, WGPUBackendType backend, GlProcGetter getter, EGLDisplay display,
                            GpuRef<GlAdapter>& out) {
  EglProcTable egl;
  if (GpuErrorPtr error = LoadEglProcTable(getter, egl)) return GPU_PASS_ERROR(std::move(error), kCheckGlCreateAdapter);
  if (!display) {
    // Without a display from the caller, Mesa's surfaceless platform is tried first, as it needs
    // no window system, and then the default display.
    display = egl.GetPlatformDisplay(kEglPlatformSurfacelessMesa, nullptr, nullptr);
    if (!display) display = egl.GetDisplay(nullptr);
    if (!display) return GPU_ERROR(GpuErrorKind::Internal, "No EGL display is available", kCheckGlNoDisplay);
  }
  const bool es = backend == WGPUBackendType_OpenGLES;
  std::unique_ptr<EglContext> context;
  if (GpuErrorPtr error = CreateEglContext(egl, es ? kEglOpenGlEsApi : kEglOpenGlApi, display, false, context))
    return GPU_PASS_ERROR(std::move(error), kCheckGlCreateAdapter);
  // glGetString needs a current context, so this must precede the identity and feature queries.
  if (GpuErrorPtr error = context->MakeCurrent()) return GPU_PASS_ERROR(std::move(error), kCheckGlCreateAdapter);
  GlProcTable gl;
  if (GpuErrorPtr error = LoadGlProcTable(getter, es ? GlApi::kEs : GlApi::kDesktop, gl))
    return GPU_PASS_ERROR(std::move(error), kCheckGlCreateAdapter);
  GlAdapterIdentity identity;
  if (GpuErrorPtr error = IdentifyGlAdapter(reinterpret_cast<const char*>(gl.GetString(gl::RENDERER)),
                                            reinterpret_cast<const char*>(gl.GetString(gl::VENDOR)),
                                            reinterpret_cast<const char*>(gl.GetString(gl::VERSION)), identity))
    return GPU_PASS_ERROR(std::move(error), kCheckGlCreateAdapter);
  const std::bitset<64> features = SelectGlAdapterFeatures(gl, identity.name);
  // The context and the function table are moved away here, so the queries that use them have to
  // be finished.
  out = GpuRef<GlAdapter>::Adopt(new GlAdapter(instance, backend, identity, std::move(context), std::move(gl), features));
  return nullptr;
}

GlBackendConnection::~GlBackendConnection() {
  // Releases the adapter before the other members go; destroying its context calls into the EGL
  // library.
  adapter_ = nullptr;
  // The EGL library stays loaded: drivers keep threads and handlers that outlive their users.
}

std::vector<GpuRef<GpuPhysicalDevice>> GlBackendConnection::DiscoverPhysicalDevices(
    const WGPURequestAdapterOptions& options) {
  return DiscoverGlAdapters(*this, options);
}

// Offers nothing when a fallback adapter is demanded or compatibility mode is not requested.
std::vector<GpuRef<GpuPhysicalDevice>> DiscoverGlAdapters(GlBackendConnection& connection,
                                                          const WGPURequestAdapterOptions& options) {
  if (options.forceFallbackAdapter != 0) return {};
  if (options.compatibilityMode == 0) return {};
  const auto* record = reinterpret_cast<const GlAdapterDiscoveryOptions*>(
      FindChainRecord(options.nextInChain, kGpuSTypeGlAdapterDiscoveryOptions));
  // A record may carry a display without a getter; that display is then used with the EGL
  // library's getter.
  EGLDisplay display = record ? record->display : nullptr;
  if (record && record->getProc) {
    // The embedder must have registered the pair beforehand. An unregistered getter is rejected
    // without being called.
    if (!IsEmbedderGlGetter(record->getProc, record->display)) {
      LogOnce(connection.instance(),
              GPU_ERROR(GpuErrorKind::Validation, kUnregisteredGetterText, kCheckGlUnregisteredGetter));
      return {};
    }
    return DiscoverGlAdapterForDisplay(connection, record->getProc, record->display);
  }
  // The handle is kept in the connection, so later discoveries skip the search. After a failure it
  // stays null and the next request tries again.
  if (!connection.egl_library_) {
    const std::string path = FindTrustedEglLibrary(connection.instance(), kEglLibraryName);
    base::NativeLibraryLoadError load_error;
    if (!path.empty()) connection.egl_library_ = base::LoadNativeLibrary(path, &load_error);
    if (!connection.egl_library_) {
      LogOnce(connection.instance(), GPU_ERROR(GpuErrorKind::Validation,
                                               absl::StrFormat(kEglLibraryFormat, kEglLibraryName), kCheckGlLibrary));
      return {};
    }
  }
  auto getter = reinterpret_cast<GlProcGetter>(
      base::GetFunctionPointerFromNativeLibrary(connection.egl_library_, "eglGetProcAddress"));
  if (!getter) {
    LogOnce(connection.instance(),
            GPU_ERROR(GpuErrorKind::Validation, kNoEglGetProcAddressText, kCheckGlNoGetProcAddress));
    return {};
  }
  return DiscoverGlAdapterForDisplay(connection, getter, display);
}

// A connection holds at most one adapter. Asking again with the same getter and display returns
// it; a different pair is logged and gets an empty list.
std::vector<GpuRef<GpuPhysicalDevice>> DiscoverGlAdapterForDisplay(GlBackendConnection& connection,
                                                                   GlProcGetter getter, EGLDisplay display) {
  if (connection.adapter_) {
    // Compares the display as requested: after a null request, another null matches, although
    // CreateGlAdapter chose a real display for itself.
    if (connection.get_proc_ == getter && connection.display_ == display)
      return {GpuRef<GpuPhysicalDevice>(connection.adapter_.get())};
    LogOnce(connection.instance(),
            GPU_ERROR(GpuErrorKind::Validation, kGlDisplayMismatchText, kCheckGlDisplayMismatch));
    return {};
  }
  GpuRef<GlAdapter> adapter;
  GpuErrorPtr error = CreateGlAdapter(connection.instance(), connection.type(), getter, display, adapter);
  if (error) {
    LogOnce(connection.instance(), std::move(error));
    return {};
  }
  // Stored only after creation succeeded, so a failed attempt does not tie the connection to its
  // getter and display.
  connection.adapter_ = std::move(adapter);
  connection.get_proc_ = getter;
  connection.display_ = display;
  return {GpuRef<GpuPhysicalDevice>(connection.adapter_.get())};
}

// Each backend type gets its own connection, and with it its own adapter and context.
void RegisterGlBackends() {
  RegisterGpuBackendConnectRoutine(&ConnectGl);
  RegisterGpuBackendConnectRoutine(&ConnectGles);
}

}  // namespace webgpu
