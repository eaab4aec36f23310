// Crash keys: named annotations that the crash reporter attaches to a report.
//
// An annotation and the key name it points to never move once created: the crash reporter reads
// them from outside the process after a crash. Keys are never removed; clearing one empties it.
// The store's lock is held only while a key is looked up, added or written.
#ifndef BRONTILE_BASE_CRASH_KEYS_H_
#define BRONTILE_BASE_CRASH_KEYS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace base {

inline constexpr size_t kMaxCrashKeyNameLength = 40;  // a name must be shorter
inline constexpr size_t kCrashKeyValueSize = 20320;

// One annotation as the crash reporter reads it: the first `size` bytes of `value`. The rest of the
// room is left as it came (not zeroed), so that a key costs the pages its value fills, not 20 kB.
struct CrashAnnotation {
  CrashAnnotation() {}
  const char* name = nullptr;
  uint32_t size = 0;  // 0: not set
  char value[kCrashKeyValueSize];
};

// False (and nothing stored) for a name of 40 or more characters. Values are cut to 20320 bytes.
bool SetCrashKeyValue(std::string_view key, std::string_view value);
void ClearCrashKeyValue(std::string_view key);
// The keys that are set, by name.
void GetCrashKeyValues(std::map<std::string, std::string>* out);

// Calls `visit` for every key that is set, in the order the keys were made, from a fatal-signal
// handler: allocates nothing and does not wait for the store's lock (a thread that crashed while
// holding it would wait forever), so a key written at that moment may be read half-written.
using CrashKeyVisitor = void (*)(const char* name, const char* value, uint32_t size, void* data);
void VisitCrashKeysAfterCrash(CrashKeyVisitor visit, void* data);

// What a deliberate crash hands to the crash reporter before the process ends: called with the
// signal, its information (null for a crash the process asked for) and context. Signal-safe.
using CrashHandoff = void (*)(int signal_number, void* signal_info, void* context);
void SetCrashHandoff(CrashHandoff handoff);
// Ends the process by `signal_number`'s default action, after the crash reporter (when one was set)
// has been handed the crash.
[[noreturn]] void CrashWithSignal(int signal_number);
// Ends the process with a real fault: a write to address zero, which the fatal-signal handler (when
// one is installed) sees as the faulting address and instruction; without one the process ends by
// SIGSEGV.
[[noreturn]] void WriteToAddressZero();

}  // namespace base

#endif  // BRONTILE_BASE_CRASH_KEYS_H_
