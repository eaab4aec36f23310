// The GL implementation in use: which GL library and which translation layer beneath it, as the
// "use-gl" switch requests them. Values of the switch:
//   desktop        {1, 0}  the desktop GL library
//   egl            {3, 0}  EGL and GLES from Mesa, on whatever driver Mesa picks
//   egl-software   {3, 5}  EGL and GLES from Mesa on its llvmpipe software rasteriser
//   mock           {4, 0}, stub {5, 0}, disabled {8, 0}, none {0, 0} (no GL implementation at all)
#ifndef BRONTILE_GPU_GL_GL_IMPLEMENTATION_H_
#define BRONTILE_GPU_GL_GL_IMPLEMENTATION_H_

#include <cstdint>
#include <optional>
#include <string>

#include "base/command_line.h"
#include "platform/gpu/gpu_adapters.h"

namespace gpu {

enum GlImplementation : uint32_t {
  kGlImplementationNone = 0,
  kGlImplementationDesktopGl = 1,
  kGlImplementationEglGles = 3,
  kGlImplementationMock = 4,
  kGlImplementationStub = 5,
  kGlImplementationDisabled = 8,
  kGlImplementationTranslationLayerEgl = 9,  // GLES through a translation layer over EGL
};

enum GlTranslationLayer : uint32_t {
  kGlTranslationNone = 0,
  kGlTranslationSoftware = 5,  // Mesa's llvmpipe
};

struct GlImplementationParts {
  uint32_t gl = kGlImplementationNone;
  uint32_t translation = kGlTranslationNone;
  bool operator==(const GlImplementationParts&) const = default;
};

inline constexpr char kUseGlSwitch[] = "use-gl";
// Present (with any value but "0"): the GPU process sends commands straight to the driver.
inline constexpr char kGpuDirectCommandsSwitch[] = "gpu-direct-commands";

inline constexpr GlImplementationParts kGlDisabledParts{kGlImplementationDisabled, kGlTranslationNone};

// The implementation `use-gl` asks for; none when the switch is absent or names none of the above.
std::optional<GlImplementationParts> GetRequestedGlImplementation(const base::CommandLine& command_line);
// The software implementation: Mesa's EGL on llvmpipe.
GlImplementationParts GetSoftwareGlImplementation();
// "gl=<name> layer=<name>", names as the switch spells them ("none" for 0, the number otherwise).
std::string GlImplementationPartsText(const GlImplementationParts& parts);
bool CommandLineFlagFromSwitches(const base::CommandLine& command_line);
// Whether `parts` renders in software (Mesa's llvmpipe).
bool IsSoftwareGlImplementation(const GlImplementationParts& parts);
// Asks for the software implementation on `command_line` (use-gl=egl-software).
void AppendSoftwareGlSwitches(base::CommandLine* command_line);

// The driver workarounds the GL layer itself acts on, as the feature computation hands them over.
struct GlWorkaroundFlags {
  bool recompile_shaders_on_context_loss = false;  // workaround 28
  bool disable_pixel_buffer_readback = false;      // workaround 48
  bool limit_varying_vectors = false;              // workaround 41
  bool limit_uniform_vectors = false;              // workaround 42
  bool init_shader_outputs = false;                // workaround 32
  bool emulate_is_nan = false;                     // workaround 34
  bool operator==(const GlWorkaroundFlags&) const = default;
};
void SetGlWorkaroundFlags(const GlWorkaroundFlags& flags);
GlWorkaroundFlags GetGlWorkaroundFlags();

// The implementation the GL layer initialised; none until it has.
void SetGlImplementationInUse(const GlImplementationParts& parts);
GlImplementationParts GetGlImplementationInUse();

// The adapter behind the device the GL layer renders with, from the platform's adapters.
std::optional<platform::AdapterDescription> GetGlDeviceAdapter();

}  // namespace gpu

#endif  // BRONTILE_GPU_GL_GL_IMPLEMENTATION_H_
