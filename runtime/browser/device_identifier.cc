#include "runtime/browser/device_identifier.h"

#include "absl/strings/ascii.h"
#include "base/strings/string_util.h"

namespace runtime {
namespace {

// A random identifier in its lower-case text form.
std::string NewIdentifier() { return absl::AsciiStrToLower(base::RandomUuid()); }

}  // namespace

void RegisterDeviceIdentifierPreference(engine::PrefRegistry* registry) {
  registry->RegisterStringPref(kDeviceIdentifierPref, std::string(), 0);
}

DeviceIdentifierRecord::DeviceIdentifierRecord(engine::PrefService* prefs) {
  Init(kDeviceIdentifierPref, prefs);
  if (GetValue().empty()) SetValue(NewIdentifier());
}

void ResetDeviceIdentifier(engine::PrefService* prefs) { prefs->SetString(kDeviceIdentifierPref, NewIdentifier()); }

}  // namespace runtime
