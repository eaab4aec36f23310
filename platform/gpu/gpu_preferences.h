// The settings the browser process decides for the GPU process. The fields no other code reads yet
// keep positional names; they are carried and defaulted as they are.
#ifndef BRONTILE_PLATFORM_GPU_GPU_PREFERENCES_H_
#define BRONTILE_PLATFORM_GPU_GPU_PREFERENCES_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace gpu {

struct GpuPreferencePair {
  uint32_t value = 0;
  uint8_t code = 0;
  bool operator==(const GpuPreferencePair&) const = default;
};

// vulkan_mode: 0 turns Vulkan off, 1 lets the blocklist turn it off, 2 keeps it on, 3 runs every
// feature by the software rule.
inline constexpr uint32_t kVulkanModeOff = 0;
inline constexpr uint32_t kVulkanModeBlocklisted = 1;
inline constexpr uint32_t kVulkanModeOn = 2;
inline constexpr uint32_t kVulkanModeSoftware = 3;
// backend_mode 2 turns the 2-D library's newer GPU back end on.
inline constexpr uint32_t kBackendModeNewer = 2;

struct GpuPreferences {
  // pref_flag_1 ... pref_flag_20 (index 0 is pref_flag_1); pref_flag_6 defaults to true.
  std::array<bool, 20> pref_flags_1 = {false, false, false, false, false, true};
  std::array<uint32_t, 3> pref_values_1 = {};
  uint32_t pref_size_limit = 0x600000;
  std::array<bool, 8> pref_flags_21 = {};  // pref_flag_21 ... pref_flag_28
  std::vector<GpuPreferencePair> pref_pairs;
  bool ignore_blocklist = false;
  bool log_blocklist = false;
  uint32_t backend_mode = 0;  // 0-3
  uint32_t vulkan_mode = 0;   // 0-3
  std::array<bool, 3> pref_flags_29 = {};  // pref_flag_29 ... pref_flag_31
  std::array<uint32_t, 2> pref_values_4 = {};  // pref_value_4, pref_value_5
  std::array<bool, 2> pref_flags_32 = {};  // pref_flag_32, pref_flag_33
  bool toggle_flag_1 = false;
  bool toggle_flag_2 = false;
  uint32_t pref_mode_1 = 0;  // 0-2
  uint32_t pref_mode_2 = 0;  // 0-3
  uint32_t pref_mode_3 = 0;  // 0-4
  bool pref_flag_34 = false;
  std::vector<std::string> enabled_toggle_names;
  std::vector<std::string> disabled_toggle_names;
  std::array<bool, 4> pref_flags_35 = {};  // pref_flag_35 ... pref_flag_38

  bool operator==(const GpuPreferences&) const = default;
};

inline void InitGpuPreferences(GpuPreferences* record) { *record = GpuPreferences(); }

}  // namespace gpu

#endif  // BRONTILE_PLATFORM_GPU_GPU_PREFERENCES_H_
