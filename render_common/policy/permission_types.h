// Permission types, a signed 32-bit enumeration shared by the rendering engine and the browser:
// their names, the list of the 28 types in use and the mapping from a permission descriptor to
// the type that decides it.
#ifndef BRONTILE_RENDER_COMMON_POLICY_PERMISSION_TYPES_H_
#define BRONTILE_RENDER_COMMON_POLICY_PERMISSION_TYPES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace render_common {

using PermissionType = int32_t;

// The script-visible descriptor names, as the mapping receives them.
enum class PermissionDescriptorName : int32_t {
  kGeolocation = 0,
  kNotifications = 1,
  kPush = 2,
  kMidi = 3,
  kCamera = 4,
  kMicrophone = 5,
  kBackgroundFetch = 6,
  kBackgroundSync = 7,
  kPersistentStorage = 8,
  kAmbientLightSensor = 9,
  kAccelerometer = 10,
  kGyroscope = 11,
  kMagnetometer = 12,
  kClipboard = 13,
  kPaymentHandler = 14,
  kIdleDetection = 15,
  kPeriodicBackgroundSync = 16,
  kScreenWakeLock = 17,
  kSystemWakeLock = 18,
  kNfc = 19,
  kStorageAccess = 20,
  kDisplayCapture = 21,
  kTopLevelStorageAccess = 22,
  kKeyboardLock = 23,
  kPointerLock = 24,
  kFileSystemAccess = 25,
  kProtectedMediaIdentifier = 26,
  kVideoCapture = 27,
};

// A descriptor's extension: tag 0 {sysex}, tag 1 {pan-tilt-zoom, pan-tilt-zoom allowed}, tag 2
// {write}; any other tag, or none, counts as all flags false.
struct PermissionDescriptorExtension {
  int32_t tag = -1;
  bool first = false;
  bool second = false;
};

struct PermissionDescriptor {
  PermissionDescriptorName name = PermissionDescriptorName::kGeolocation;
  const PermissionDescriptorExtension* extension = nullptr;
};

// The type's name; a value outside the named types is reported (not fatally) and gives "".
std::string PermissionTypeToName(PermissionType type);
// The 28 types in use, increasing; built once.
const std::vector<PermissionType>& GetAllPermissionTypes();
// Always engaged for the descriptor names above.
std::optional<PermissionType> PermissionDescriptorToType(const PermissionDescriptor& descriptor);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_POLICY_PERMISSION_TYPES_H_
