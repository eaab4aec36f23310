// The GPU preferences on the command line: the Base64 text (standard alphabet) of their message
// form, the GPU configuration record (ValidateGpuConfigRecord in
// ipc/bindings/defs/gpu_preferences.toml).
#ifndef BRONTILE_GPU_CONFIG_GPU_PREFERENCES_WIRE_H_
#define BRONTILE_GPU_CONFIG_GPU_PREFERENCES_WIRE_H_

#include <string>
#include <string_view>

#include "platform/gpu/gpu_preferences.h"

namespace gpu {

// The switch that carries the encoded preferences to the GPU process.
inline constexpr char kGpuPreferencesSwitch[] = "gpu-preferences";

// An enumeration outside its range is reported and written as 0.
std::string EncodeGpuPreferences(const GpuPreferences& preferences);
// A fresh record is filled and handed over only when decoding, validation and reading all
// succeed; on false `preferences` is untouched.
bool DecodeGpuPreferences(std::string_view text, GpuPreferences* preferences);

}  // namespace gpu

#endif  // BRONTILE_GPU_CONFIG_GPU_PREFERENCES_WIRE_H_
