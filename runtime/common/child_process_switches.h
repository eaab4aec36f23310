// Switches the browser gives its child processes, read by the renderer and utility sides: the
// scheme lists the application registered, secure origins, identity and application path.
#ifndef BRONTILE_RUNTIME_COMMON_CHILD_PROCESS_SWITCHES_H_
#define BRONTILE_RUNTIME_COMMON_CHILD_PROCESS_SWITCHES_H_

#include <string>

#include "runtime/common/scheme_switches.h"

namespace runtime {

// The user-data directory, given to the browser and to its children.
inline constexpr char kUserDataDirSwitch[] = "user-data-path";

// Children log to the browser's log file too.
inline constexpr char kChildLoggingSwitch[] = "enable-child-logging";

// The crash handler's socket (an abstract socket name), which a child connects to at start: the
// browser gives it to every child it starts once crash reporting started. The browser's own
// command line never has it.
inline constexpr char kCrashHandlerSocketSwitch[] = "crash-handler-socket";

// The browser switches a renderer or utility child is started with as the browser has them: the
// scheme lists of the scheme-privilege registration and the logging switch.
inline constexpr const char* kCopiedSwitchNames[] = {
    kStandardSchemesSwitch,  kSecureSchemesSwitch,    kCspBypassingSchemesSwitch,
    kCorsEnabledSchemesSwitch, kFetchSchemesSwitch,   kServiceWorkerSchemesSwitch,
    kStreamingSchemesSwitch, kCodeCacheSchemesSwitch, kChildLoggingSwitch,
};
static_assert(sizeof(kCopiedSwitchNames) / sizeof(kCopiedSwitchNames[0]) == 9);

// The origins treated as secure, joined by kSwitchListSeparator.
inline constexpr char kSecureOriginsSwitch[] = "secure-origin-list";
// The application user-model id of the browser process.
inline constexpr char kAppUserModelIdSwitch[] = "app-user-model-id";
// The application's directory or archive.
inline constexpr char kAppPathSwitch[] = "app-path";
// The renderer hosts extension pages.
inline constexpr char kExtensionProcessSwitch[] = "extension-process";
// When this variable is set in the browser's environment (to anything, empty too), renderers print
// the script stacks of fatal errors: they get the switch below.
inline constexpr char kRendererStacksVariable[] = "BRONTILE_RENDERER_STACK_DUMPS";
inline constexpr char kRendererStacksSwitch[] = "print-renderer-stacks";
static_assert(sizeof(kRendererStacksVariable) - 1 == 29 && sizeof(kRendererStacksSwitch) - 1 == 21);

// The crash handler's socket the browser gives each child (kCrashHandlerSocketSwitch): set once
// its crash reporting started; empty before. Safe from any thread.
void SetChildCrashHandlerSocket(std::string name);
std::string GetChildCrashHandlerSocket();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_CHILD_PROCESS_SWITCHES_H_
