// A session's device identifier: one random string kept in the session's preferences, made the
// first time a session has none and handed to pages that ask for the device's id (media device
// ids are derived from it). UI thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_DEVICE_IDENTIFIER_H_
#define BRONTILE_RUNTIME_BROWSER_DEVICE_IDENTIFIER_H_

#include <string>

#include "engine/browser/prefs/pref_member.h"
#include "engine/browser/prefs/pref_registry.h"
#include "engine/browser/prefs/pref_service.h"

namespace runtime {

inline constexpr char kDeviceIdentifierPref[] = "media.device_identifier_value";
static_assert(sizeof(kDeviceIdentifierPref) - 1 == 29);

// The preference, a string that starts empty.
void RegisterDeviceIdentifierPreference(engine::PrefRegistry* registry);

class DeviceIdentifierRecord : public engine::StringPrefMember {
 public:
  // Binds to the service's preference; a session without an identifier gets a new one.
  explicit DeviceIdentifierRecord(engine::PrefService* prefs);
  // The identifier as the preference holds it now.
  std::string GetDeviceIdentifier() const { return GetValue(); }
};

// Gives the session a new identifier (its members see it on their next read).
void ResetDeviceIdentifier(engine::PrefService* prefs);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_DEVICE_IDENTIFIER_H_
