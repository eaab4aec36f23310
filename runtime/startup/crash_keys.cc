/*
 * Holds the runtime's two small crash annotations, process kind and platform, and passes the
 * application's own keys on to base's store. The small ones live in static storage and are filled
 * through one truncating copy, while readers get references to them. A key the store refuses leads
 * to a process warning, but only where script can receive it. The script-runtime test here also
 * decides the process kind.
 */
#include "runtime/startup/crash_keys.h"

#include <node.h>
#include <v8.h>

#include <algorithm>
#include <cstring>

#include "absl/strings/str_format.h"
#include "base/command_line.h"
#include "base/environment.h"
#include "engine/main/process_types.h"
#include "runtime/common/event_emission.h"
#include "runtime/renderer/process_warning.h"
#include "runtime/common/build_switches.h"

namespace runtime {
namespace {

SmallCrashAnnotation g_process_type_annotation{"process_type"};
SmallCrashAnnotation g_platform_annotation{"platform"};

// Cuts the value to 16 bytes and adds no terminator, so readers must go by size: a 20-byte value
// is stored with size 16. A shorter value leaves older bytes in place behind it.
void StoreSmall(SmallCrashAnnotation* annotation, std::string_view value) {
  const size_t size = std::min(value.size(), kSmallCrashKeyValueSize);
  std::memcpy(annotation->value, value.data(), size);
  annotation->size = static_cast<uint32_t>(size);
}

void WarnOverlongKey(const std::string& key) {
  // The engine's current isolate can be asked for only once the engine is in use; every process
  // that runs script holds its isolate's locker.
  if (!v8::Locker::IsActive()) return;
  v8::Isolate* isolate = v8::Isolate::TryGetCurrent();
  if (!isolate) return;
  // Without a runtime environment in the current context the refusal passes silently.
  if (!GetRuntimeEnvironmentOfCurrentContext(isolate)) return;
  std::string message = absl::StrFormat(
      "The crash key name \"%s\" is too long: names must be shorter than %d characters", key,
      static_cast<int>(kMaxCrashKeyNameLength));
  EmitProcessWarning(isolate, message, kCrashKeyWarningType);
}

}  // namespace


void SetCrashKey(const std::string& key, const std::string& value) {
  if (!base::SetCrashKeyValue(key, value)) WarnOverlongKey(key);
}

void ClearCrashKey(const std::string& key) { base::ClearCrashKeyValue(key); }

bool IsScriptRuntimeModeRequested() {
  // The build switch is tested first, so the variable has no effect in a build that turns the mode
  // off.
  if (!IsBuildSwitch0On()) return false;
  std::optional<std::string> value = base::GetEnv(kScriptModeEnvVar);
  // A variable that is set but empty counts as not set.
  return value && !value->empty();
}

void SetProcessTypeCrashKey(const base::CommandLine& command_line) {
  // Script-runtime mode takes precedence over any process type on the command line.
  if (IsScriptRuntimeModeRequested()) {
    StoreSmall(&g_process_type_annotation, kScriptRuntimeProcessKind);
    return;
  }
  std::string type = command_line.GetSwitchValue(engine::kProcessTypeSwitch);
  // A missing or empty type switch means the browser process.
  StoreSmall(&g_process_type_annotation, type.empty() ? std::string_view(kBrowserProcessKind) : type);
}

void SetPlatformCrashKey() { StoreSmall(&g_platform_annotation, "linux"); }

const SmallCrashAnnotation& GetProcessTypeCrashAnnotation() { return g_process_type_annotation; }
const SmallCrashAnnotation& GetPlatformCrashAnnotation() { return g_platform_annotation; }

}  // namespace runtime
