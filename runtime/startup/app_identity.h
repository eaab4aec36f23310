// The process-wide values that describe the running application and process: the application's
// name and version (overrides set by the application, else the executable's own), the default user
// agent, the locale's text direction and the process's start-up arguments.
#ifndef BRONTILE_RUNTIME_STARTUP_APP_IDENTITY_H_
#define BRONTILE_RUNTIME_STARTUP_APP_IDENTITY_H_

#include <string>
#include <vector>

namespace runtime {

// The framework's default application name: the executable's product name.
inline constexpr char kDefaultApplicationName[] = "Brontile";
// The version given when the executable's own cannot be had.
inline constexpr char kFallbackApplicationVersion[] = "0.0.0";

// Empty until the application sets them.
std::string& ApplicationNameOverride();
std::string& ApplicationVersionOverride();

// The name override when set, else the executable's product name.
void GetApplicationName(std::string* out);
void GetAppName(std::string* out);
void GetAppVersion(std::string* out);
void SetAppName(const std::string& name);
void SetAppVersion(const std::string& version);

// The default user agent: the product text made from the application's name and version (or, for
// the framework's own name, the framework's product text) in the engine's user-agent form.
void BuildApplicationUserAgent(std::string* out);
// The product text BuildApplicationUserAgent hands to the engine.
std::string BuildApplicationProductText();

// Whether the application locale's script runs right to left.
bool IsApplicationLocaleRightToLeft();
// The application locale: the resource bundle's when one is loaded, else the environment's.
std::string GetApplicationLocale();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_STARTUP_APP_IDENTITY_H_
