// Crash keys of the runtime: the application's own keys (set from script, kept in base's store,
// base/crash_keys.h), the process kind and the platform.
#ifndef BRONTILE_RUNTIME_STARTUP_CRASH_KEYS_H_
#define BRONTILE_RUNTIME_STARTUP_CRASH_KEYS_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/crash_keys.h"

namespace base {
class CommandLine;
}

namespace v8 {
class Isolate;
}

namespace runtime {

using base::CrashAnnotation;
using base::GetCrashKeyValues;
using base::kCrashKeyValueSize;
using base::kMaxCrashKeyNameLength;
inline constexpr size_t kSmallCrashKeyValueSize = 16;
inline constexpr char kCrashKeyWarningType[] = "brontile";
// The process kind of script-runtime mode and of the browser process.
inline constexpr char kScriptRuntimeProcessKind[] = "node";
inline constexpr char kBrowserProcessKind[] = "browser";

struct SmallCrashAnnotation {
  const char* name = nullptr;
  uint32_t size = 0;
  char value[kSmallCrashKeyValueSize] = {};
};

// A name of 40 or more characters is refused with a process warning on the current runtime
// environment (none when there is none). Values are cut to 20320 bytes.

void SetCrashKey(const std::string& key, const std::string& value);
void ClearCrashKey(const std::string& key);

void SetProcessTypeCrashKey(const base::CommandLine& command_line);
void SetPlatformCrashKey();
const SmallCrashAnnotation& GetProcessTypeCrashAnnotation();
const SmallCrashAnnotation& GetPlatformCrashAnnotation();

// The run-as-script-runtime environment variable (any non-empty value).
inline constexpr char kScriptModeEnvVar[] = "BRONTILE_SCRIPT_MODE";
// Whether the build allows script-runtime mode and the variable asks for it.
bool IsScriptRuntimeModeRequested();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_STARTUP_CRASH_KEYS_H_
