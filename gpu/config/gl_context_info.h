// The GL part of the GPU information: a scratch surface and context on the GL layer's display,
// the driver's strings and limits read into the record, the display type's name, the shader
// versions, and which adapter is the active one.
#ifndef BRONTILE_GPU_CONFIG_GL_CONTEXT_INFO_H_
#define BRONTILE_GPU_CONFIG_GL_CONTEXT_INFO_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "gpu/config/gpu_info.h"

namespace gpu {

// The GL layer's display as the collection uses it.
class GlContextDisplay {
 public:
  virtual ~GlContextDisplay() = default;
  // Whether it is an EGL display, and then its type (0 to 18).
  virtual bool IsEgl() const = 0;
  virtual uint32_t DisplayType() const = 0;
  virtual bool CreateSurface(std::string* error) = 0;
  // A context of client version 2 on the surface, made current.
  virtual bool CreateContextAndMakeCurrent(std::string* error) = 0;
  // Releases the context and then the surface (each when it exists).
  virtual void Release() = 0;
  // Valid while the context is current; a null string reads as empty.
  virtual std::string GetString(uint32_t name) = 0;
  virtual int32_t GetInteger(uint32_t name) = 0;
  // The display's own four texts (vendor, version, client APIs, extensions for EGL).
  virtual bool PlatformInfo(std::string texts[4]) = 0;
};

// The EGL surfaceless display (platform/gpu/egl_scratch_context.h); null with `error` when EGL
// cannot be had.
std::unique_ptr<GlContextDisplay> OpenEglContextDisplay(std::string* error);
// The display CollectContextGpuInfo opens: the EGL one unless a test installed a factory.
using GlContextDisplayFactory = std::unique_ptr<GlContextDisplay> (*)(std::string* error);
void SetGlContextDisplayFactoryForTesting(GlContextDisplayFactory factory);

inline constexpr uint32_t kGlRenderer = 0x1F01;
inline constexpr uint32_t kGlVendor = 0x1F00;
inline constexpr uint32_t kGlVersion = 0x1F02;
inline constexpr uint32_t kGlExtensions = 0x1F03;
inline constexpr uint32_t kGlShadingLanguageVersion = 0x8B8C;
inline constexpr uint32_t kGlMaxSamples = 0x8D57;
inline constexpr uint32_t kGlResetNotificationStrategy = 0x8256;

inline constexpr char kMaxSamplesHistogram[] = "GPU.MaxMsaaSampleCount";
inline constexpr char kShaderModelHistogram[] = "GPU.D3DShaderModel";

// Opens the display, runs CollectGlContextInfo and, when it succeeds, refines the shader versions
// from the renderer text. Answers CollectGlContextInfo's result (false when no display opens).
bool CollectContextGpuInfo(GpuInfoRecord* record);
bool CollectGlContextInfo(GpuInfoRecord* record, GlContextDisplay* display);
void IdentifyActiveGpuByVendor(GpuInfoRecord* record);

// The name of a display type; empty (with an internal-error report) above 18.
std::string GlDisplayTypeName(uint32_t type);
// "major.minor" from the first run of digits and full stops of a shading-language text; empty
// when there is no digit or the run has no full stop.
std::string ShaderVersionFromText(std::string_view text);
// The index of the first piece (split at " ,./()-", trimmed) equal to one of the words; -1 for none.
int FindVendorWord(std::string_view text, const char* const* words, int count);
inline constexpr const char* kVendorWords[5] = {"nvidia", "nouveau", "intel", "amd", "ati"};
inline constexpr uint32_t kVendorWordIds[5] = {0x10de, 0x10de, 0x8086, 0x1002, 0x1002};

// What the GL version text says: the major version, and the driver's vendor and version.
struct GlVersionInfo {
  int major = 0;
  std::string driver_vendor;
  std::string driver_version;
};
GlVersionInfo ParseGlVersion(std::string_view version, std::string_view renderer,
                             const std::set<std::string, std::less<>>& extensions);

// The translation layer's Direct3D renderer text ("VANTE (vendor, device Direct3D11 vs_5_0 ps_5_0,
// D3D11)"): shader_version_2 from the vertex model, shader_version_1 from the pixel model, and the
// histogram bucket of shader_version_2. Nothing changes when a pattern does not match.
void RefineShaderVersionsFromRenderer(GpuInfoRecord* record);

}  // namespace gpu

#endif  // BRONTILE_GPU_CONFIG_GL_CONTEXT_INFO_H_
