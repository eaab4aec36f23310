// The GL back end's connection and its one adapter: how EGL is found (a procedure getter the
// embedder registered, or eglGetProcAddress of the EGL library loaded from a trusted path), how the
// adapter identifies the GL implementation behind its EGL context, which optional features it
// offers, and the table from WebGPU texture formats to GL formats.
#ifndef BRONTILE_WEBGPU_OPENGL_GL_ADAPTER_H_
#define BRONTILE_WEBGPU_OPENGL_GL_ADAPTER_H_

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "webgpu/core/adapter.h"
#include "webgpu/core/instance.h"
#include "webgpu/opengl/egl_context.h"
#include "webgpu/opengl/gl_procs.h"

namespace webgpu {

// The chained record of an adapter request that names the getter and display to use.
inline constexpr uint32_t kGpuSTypeGlAdapterDiscoveryOptions = 1011;
struct GlAdapterDiscoveryOptions {
  WGPUChainedStruct chain;
  GlProcGetter getProc;
  EGLDisplay display;
};
static_assert(sizeof(GlAdapterDiscoveryOptions) == 32);

// The getter and display of a discovery record are honoured only when the embedder of this process
// registered that pair: a request that crossed a process boundary cannot hand the back end code
// addresses to call.
void RegisterEmbedderGlGetter(GlProcGetter getter, EGLDisplay display);
void UnregisterEmbedderGlGetter(GlProcGetter getter, EGLDisplay display);
bool IsEmbedderGlGetter(GlProcGetter getter, EGLDisplay display);

// The EGL library, searched for by file name only in the instance's search paths and the system's
// library directories, and opened by the absolute path of a file base::IsTrustedLibraryPath accepts.
inline constexpr char kEglLibraryName[] = "libEGL.so.1";
// The absolute path of a trusted copy of `file`: the instance's search paths in order, an empty
// entry (or no instance) standing for the system's library directories; empty when none is found.
std::string FindTrustedEglLibrary(const GpuInstance* instance, const char* file = kEglLibraryName);

// Fixed texts.
inline constexpr char kEglLibraryFormat[] = "Couldn't load %s.";
inline constexpr char kNoEglGetProcAddressText[] = "Couldn't find eglGetProcAddress.";
inline constexpr char kGlDisplayMismatchText[] = "The GL back end serves one getter and display per instance.";
static_assert(sizeof(kGlDisplayMismatchText) - 1 == 59);
inline constexpr char kUnregisteredGetterText[] = "The GL proc getter and display were not registered by the embedder";
static_assert(sizeof(kEglLibraryFormat) - 1 == 17);
static_assert(sizeof(kNoEglGetProcAddressText) - 1 == 32);

// One record of the format table (20 bytes).
enum class GlComponentType : uint32_t { kFloat = 0, kSint = 1, kUint = 2, kDepthStencil = 3 };
struct GlFormatRecord {
  GLenum internal_format = 0;
  GLenum format = 0;
  GLenum type = 0;
  bool supported = false;
  GlComponentType component_type = GlComponentType::kFloat;
};
static_assert(sizeof(GlFormatRecord) == 20);

// Indexed by the core's format index (format number - 1).
using GlFormatInfoTable = std::array<GlFormatRecord, 103>;
GlFormatInfoTable BuildGlFormatTable(GLenum bgra8unorm_internal_format);
// The record of a format number (1 to 103; others stop the process).
const GlFormatRecord& GetGlFormat(const GlFormatInfoTable& table, uint32_t format);

// What the GL strings say about the adapter.
struct GlAdapterIdentity {
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  std::string name;
  std::string driver_description;
  WGPUAdapterType type = WGPUAdapterType_Unknown;
};
// The vendor table: name as GL_VENDOR spells it, PCI vendor id.
struct GlVendorEntry {
  const char* name;
  uint32_t id;
};
extern const std::array<GlVendorEntry, 7> kGlVendorTable;
// From GL_RENDERER, GL_VENDOR and GL_VERSION; null for either the renderer or the version is an
// Internal error (the adapter cannot describe itself).
GpuErrorPtr IdentifyGlAdapter(const char* renderer, const char* vendor, const char* version, GlAdapterIdentity& out);
// The device id in a translation layer's renderer string, else 0.
uint32_t ParseTranslationLayerDeviceId(const std::string& renderer);

// The core's feature numbers the adapter enables.
enum GlAdapterFeature : int {
  kGlFeatureTextureCompressionBc = 3,
  kGlFeatureIndirectFirstInstance = 6,
  kGlFeatureShaderF16 = 7,
  kGlFeatureDualSourceBlending = 20,
  kGlFeatureTranslationLayer = 22,
  kGlFeatureFramebufferFetch = 28,
};
inline constexpr char kGlShaderF16Extension[] = "GL_AMD_gpu_shader_half_float";
static_assert(sizeof(kGlShaderF16Extension) - 1 == 28);
inline constexpr char kGlFramebufferFetchExtension[] = "GL_EXT_shader_framebuffer_fetch";
std::bitset<64> SelectGlAdapterFeatures(const GlProcTable& gl, const std::string& name);

class GlAdapter : public GpuPhysicalDevice {
 public:
  GlAdapter(GpuInstance* instance, WGPUBackendType backend, const GlAdapterIdentity& identity,
            std::unique_ptr<EglContext> context, GlProcTable gl, std::bitset<64> features);
  GpuErrorPtr CreateDevice(GpuAdapter* adapter, const GpuDeviceDescriptor& descriptor, GpuRef<GpuDevice>& out) override;

  EglContext& context() const { return *context_; }
  const GlProcTable& gl() const { return gl_; }
  const std::bitset<64>& gl_features() const { return gl_features_; }
  // The internal format the context gives bgra8unorm.
  GLenum bgra8_internal_format() const;

 protected:
  ~GlAdapter() override;

 private:
  std::unique_ptr<EglContext> context_;
  GlProcTable gl_;
  std::bitset<64> gl_features_;
};

// Makes the adapter: the EGL procedures through `getter`, the display (the surfaceless platform's
// when none is given), the context, made current, the GL procedures and identification.
GpuErrorPtr CreateGlAdapter(GpuInstance* instance, WGPUBackendType backend, GlProcGetter getter, EGLDisplay display,
                            GpuRef<GlAdapter>& out);

class GlBackendConnection : public GpuBackendConnection {
 public:
  GlBackendConnection(GpuInstance* instance, WGPUBackendType type) : GpuBackendConnection(instance, type) {}
  ~GlBackendConnection() override;
  std::vector<GpuRef<GpuPhysicalDevice>> DiscoverPhysicalDevices(const WGPURequestAdapterOptions& options) override;

  GlAdapter* adapter() const { return adapter_.get(); }

 private:
  friend std::vector<GpuRef<GpuPhysicalDevice>> DiscoverGlAdapters(GlBackendConnection& connection,
                                                                   const WGPURequestAdapterOptions& options);
  friend std::vector<GpuRef<GpuPhysicalDevice>> DiscoverGlAdapterForDisplay(GlBackendConnection& connection,
                                                                            GlProcGetter getter, EGLDisplay display);
  GpuRef<GlAdapter> adapter_;
  GlProcGetter get_proc_ = nullptr;
  EGLDisplay display_ = nullptr;
  void* egl_library_ = nullptr;
};

std::vector<GpuRef<GpuPhysicalDevice>> DiscoverGlAdapters(GlBackendConnection& connection,
                                                          const WGPURequestAdapterOptions& options);
std::vector<GpuRef<GpuPhysicalDevice>> DiscoverGlAdapterForDisplay(GlBackendConnection& connection,
                                                                   GlProcGetter getter, EGLDisplay display);

// Adds the connect routines of both back-end types (OpenGL and OpenGL ES) to the instance's list.
void RegisterGlBackends();

enum GlAdapterCheck : int32_t {
  kCheckGlLibrary = 6121,
  kCheckGlNoGetProcAddress = 6122,
  kCheckGlDisplayMismatch = 6123,
  kCheckGlUnregisteredGetter = 6124,
  kCheckGlIdentity = 6125,
  kCheckGlCreateAdapter = 6126,
  kCheckGlCreateDevice = 6127,
  kCheckGlNoDisplay = 6128,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_OPENGL_GL_ADAPTER_H_
