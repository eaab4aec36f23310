// The switches through which the browser tells its children the URL schemes the application gave
// privileges, and the one way they are read.
#ifndef BRONTILE_RUNTIME_COMMON_SCHEME_SWITCHES_H_
#define BRONTILE_RUNTIME_COMMON_SCHEME_SWITCHES_H_

#include <string>
#include <string_view>
#include <vector>

namespace runtime {

inline constexpr char kServiceWorkerSchemesSwitch[] = "sw-url-schemes";
inline constexpr char kStandardSchemesSwitch[] = "std-url-schemes";
inline constexpr char kSecureSchemesSwitch[] = "secure-url-schemes";
inline constexpr char kCspBypassingSchemesSwitch[] = "csp-bypass-url-schemes";
inline constexpr char kCorsEnabledSchemesSwitch[] = "cors-url-schemes";
inline constexpr char kStreamingSchemesSwitch[] = "streaming-url-schemes";
inline constexpr char kFetchSchemesSwitch[] = "fetch-url-schemes";
inline constexpr char kCodeCacheSchemesSwitch[] = "code-cache-url-schemes";

// Separates the entries of a list-valued switch: the scheme lists and the browser's other lists
// for its children.
inline constexpr char kSwitchListSeparator = ',';

// Appends the switch's value, split at kSwitchListSeparator, each part trimmed of white space, empty parts dropped.
void AppendDelimitedSwitchValues(std::string_view switch_name, std::vector<std::string>* list);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_SCHEME_SWITCHES_H_
