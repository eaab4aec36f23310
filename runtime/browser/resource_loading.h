// The shared resource bundle of a process: the locale's bundle with the framework's pack from the
// executable's directory.
#ifndef BRONTILE_RUNTIME_BROWSER_RESOURCE_LOADING_H_
#define BRONTILE_RUNTIME_BROWSER_RESOURCE_LOADING_H_

#include <string>

namespace runtime {

inline constexpr char kResourcePackFileName[] = "resources.pak";

// Initialises the shared resource bundle for the locale (empty: the environment's) and adds the
// framework's pack and the built-in extensions' files (component_resources.h); answers the locale
// loaded.
std::string LoadResourceBundleForLocale(const std::string& locale);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_RESOURCE_LOADING_H_
