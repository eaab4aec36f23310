#include "gpu/gl/gl_implementation.h"

#include <mutex>
#include <string_view>

#include "absl/strings/str_cat.h"

namespace gpu {

namespace {

struct NamedParts {
  std::string_view name;
  GlImplementationParts parts;
};
constexpr NamedParts kUseGlValues[] = {
    {"desktop", {kGlImplementationDesktopGl, kGlTranslationNone}},
    {"egl", {kGlImplementationEglGles, kGlTranslationNone}},
    {"egl-software", {kGlImplementationEglGles, kGlTranslationSoftware}},
    {"mock", {kGlImplementationMock, kGlTranslationNone}},
    {"stub", {kGlImplementationStub, kGlTranslationNone}},
    {"disabled", kGlDisabledParts},
    {"none", {kGlImplementationNone, kGlTranslationNone}},
};

std::mutex g_flags_lock;
GlWorkaroundFlags g_flags;
GlImplementationParts g_in_use;

std::string GlName(uint32_t gl) {
  switch (gl) {
    case kGlImplementationNone:
      return "none";
    case kGlImplementationDesktopGl:
      return "desktop";
    case kGlImplementationEglGles:
      return "egl";
    case kGlImplementationMock:
      return "mock";
    case kGlImplementationStub:
      return "stub";
    case kGlImplementationDisabled:
      return "disabled";
    default:
      return absl::StrCat(gl);
  }
}

std::string LayerName(uint32_t translation) {
  switch (translation) {
    case kGlTranslationNone:
      return "none";
    case kGlTranslationSoftware:
      return "software";
    default:
      return absl::StrCat(translation);
  }
}

}  // namespace

std::optional<GlImplementationParts> GetRequestedGlImplementation(const base::CommandLine& command_line) {
  if (!command_line.HasSwitch(kUseGlSwitch)) return std::nullopt;
  const std::string value = command_line.GetSwitchValue(kUseGlSwitch);
  for (const NamedParts& entry : kUseGlValues) {
    if (entry.name == value) return entry.parts;
  }
  return std::nullopt;
}

GlImplementationParts GetSoftwareGlImplementation() {
  return {kGlImplementationEglGles, kGlTranslationSoftware};
}

std::string GlImplementationPartsText(const GlImplementationParts& parts) {
  return absl::StrCat("gl=", GlName(parts.gl), " layer=", LayerName(parts.translation));
}

bool CommandLineFlagFromSwitches(const base::CommandLine& command_line) {
  return command_line.HasSwitch(kGpuDirectCommandsSwitch) &&
         command_line.GetSwitchValue(kGpuDirectCommandsSwitch) != "0";
}

bool IsSoftwareGlImplementation(const GlImplementationParts& parts) {
  return parts == GetSoftwareGlImplementation();
}

void AppendSoftwareGlSwitches(base::CommandLine* command_line) {
  command_line->AppendSwitch(kUseGlSwitch, "egl-software");
}

void SetGlWorkaroundFlags(const GlWorkaroundFlags& flags) {
  std::lock_guard<std::mutex> hold(g_flags_lock);
  g_flags = flags;
}

GlWorkaroundFlags GetGlWorkaroundFlags() {
  std::lock_guard<std::mutex> hold(g_flags_lock);
  return g_flags;
}

std::optional<platform::AdapterDescription> GetGlDeviceAdapter() {
  return platform::GetGpuAdapterSystem()->GlDeviceAdapter();
}

void SetGlImplementationInUse(const GlImplementationParts& parts) {
  std::lock_guard<std::mutex> hold(g_flags_lock);
  g_in_use = parts;
}

GlImplementationParts GetGlImplementationInUse() {
  std::lock_guard<std::mutex> hold(g_flags_lock);
  return g_in_use;
}

}  // namespace gpu
