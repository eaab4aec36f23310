/*
 * Maps permission descriptors to numeric types and types to names, and lists the types in use. The
 * three functions rely on one numbering that each spells out for itself, so adding or retiring a
 * type means changing the name table, the skip rules of the list and the switch together. As they
 * stand, each listed type has a name.
 */
#include "render_common/policy/permission_types.h"

#include "base/logging.h"

namespace render_common {
namespace {

// Sizes the name table at 35 slots, which are tied to types by position alone: an entry inserted
// in the middle would shift the names of all later types.
constexpr int32_t kLastPermissionValue = 34;

// Indexed by type value; "" marks the values no type of today uses.
constexpr const char* kPermissionNames[kLastPermissionValue + 1] = {
    "",                          // 0
    "MidiSysex",                 // 1
    "",                          // 2
    "Notifications",             // 3
    "Geolocation",               // 4
    "ProtectedMediaIdentifier",  // 5
    "Midi",                      // 6
    "DurableStorage",            // 7
    "AudioCapture",              // 8
    "ClipboardRead",             // 9
    "BackgroundSync",            // 10
    "",                          // 11
    "Sensors",                   // 12
    "PaymentHandler",            // 13
    "",                          // 14
    "",                          // 15
    "BackgroundFetch",           // 16
    "IdleDetection",             // 17
    "PeriodicBackgroundSync",    // 18
    "WakeLockScreen",            // 19
    "WakeLockSystem",            // 20
    "Nfc",                       // 21
    "StorageAccess",             // 22
    "VideoCapture",              // 23
    "CameraPanTiltZoom",         // 24
    "WindowManagement",          // 25
    "LocalFonts",                // 26
    "DisplayCapture",            // 27
    "ClipboardWrite",            // 28
    "TopLevelStorageAccess",     // 29
    "KeyboardLock",              // 30
    "PointerLock",               // 31
    "",                          // 32
    "FileSystemAccess",          // 33
    "",                          // 34: the count, never a type
};

}  // namespace

std::string PermissionTypeToName(PermissionType type) {
  // The range test must come first, since it guards the index. Value 34 passes it but meets an
  // empty slot, so it is reported just like 0 or 35.
  if (type < 1 || type > kLastPermissionValue || kPermissionNames[type][0] == '\0') {
    base::ReportNotReached();
    return std::string();
  }
  return kPermissionNames[type];
}

const std::vector<PermissionType>& GetAllPermissionTypes() {
  static const std::vector<PermissionType>* types = [] {
    auto* list = new std::vector<PermissionType>();
    list->reserve(28);
    // The 33 values less the five skipped below give the 28 reserved above. The list is ascending,
    // built once and kept for the process, so the returned reference stays valid.
    for (PermissionType v = 1; v <= 33; ++v) {
      if (v == 14 || v == 15) continue;  // retired
      if (v == 2 || v == 11 || v == 32) continue;  // never listed
      list->push_back(v);
    }
    return list;
  }();
  return *types;
}

std::optional<PermissionType> PermissionDescriptorToType(const PermissionDescriptor& descriptor) {
  bool flag_0 = false, flag_1a = false, flag_1b = false, flag_2 = false;
  // Without an extension, or with one whose tag belongs to another name, the relevant flags stay
  // false and the plain type results: a camera descriptor with tag 0 gives 23.
  if (const PermissionDescriptorExtension* e = descriptor.extension) {
    if (e->tag == 0) flag_0 = e->first;
    if (e->tag == 1) {
      flag_1a = e->first;
      flag_1b = e->second;
    }
    if (e->tag == 2) flag_2 = e->first;
  }
  using N = PermissionDescriptorName;
  // Several names share a type, so a type cannot be turned back into its name: push joins
  // notifications at 3, and the four sensors join at 12.
  switch (descriptor.name) {
    case N::kBackgroundSync: return 10;
    case N::kGeolocation: return 4;
    case N::kNotifications:
    case N::kPush: return 3;
    case N::kMidi: return flag_0 ? 1 : 6;
    // Both flags are needed for 24; either one alone still gives 23.
    case N::kCamera: return flag_1a && flag_1b ? 24 : 23;
    case N::kMicrophone: return 8;
    case N::kBackgroundFetch: return 16;
    case N::kPersistentStorage: return 7;
    case N::kAmbientLightSensor:
    case N::kAccelerometer:
    case N::kGyroscope:
    case N::kMagnetometer: return 12;
    case N::kClipboard: return flag_2 ? 28 : 9;
    case N::kPaymentHandler: return 13;
    case N::kIdleDetection: return 17;
    case N::kPeriodicBackgroundSync: return 18;
    case N::kScreenWakeLock: return 19;
    case N::kSystemWakeLock: return 20;
    case N::kNfc: return 21;
    case N::kStorageAccess: return 22;
    case N::kDisplayCapture: return 27;
    case N::kTopLevelStorageAccess: return 29;
    case N::kKeyboardLock: return 30;
    case N::kPointerLock: return 31;
    case N::kFileSystemAccess: return 33;
    case N::kProtectedMediaIdentifier: return 5;
    case N::kVideoCapture: return 23;
  }
  // Callers pass only the names above.
  return 23;
}

}  // namespace render_common
