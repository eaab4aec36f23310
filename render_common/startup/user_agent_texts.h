// The pieces of the user-agent string: the operating-system part added to the application's
// product text, the fixed-platform form, and the architecture and bitness texts of user-agent
// metadata. On Linux the system's name, version and processor come from uname(2).
//
//   from product     "Mozilla/5.0 (" platform ") " product, the platform the OS text
//   OS text          "X11; Linux " major "." minor "; " processor (the build number never appears)
//   fixed platform   "Mozilla/5.0 (X11; Linux; generic desktop) " product
#ifndef BRONTILE_RENDER_COMMON_STARTUP_USER_AGENT_TEXTS_H_
#define BRONTILE_RENDER_COMMON_STARTUP_USER_AGENT_TEXTS_H_

#include <string>
#include <string_view>

namespace render_common {

inline constexpr std::string_view kFixedPlatformText = "X11; Linux; generic desktop";
inline constexpr std::string_view kArchitectureArm = "arm";
inline constexpr std::string_view kArchitectureX86 = "x86";

// What the system reports: its version numbers and processor name.
struct OsVersionInfo {
  int major = 0;
  int minor = 0;
  int build = 0;
  std::string machine;
};
OsVersionInfo GetOsVersionInfo();

std::string BuildUserAgentFromProduct(std::string_view product);
std::string BuildOsInfoText();
std::string BuildOsInfoTextFor(const OsVersionInfo& info);
std::string BuildFixedPlatformUserAgent(std::string_view product);
std::string BuildFixedInfoText();
// "arm" for ARM processors, "x86" for x86 ones, "" for any other.
std::string GetArchitectureText();
std::string GetArchitectureTextFor(std::string_view machine);
// "64" or "32", from the size of a pointer.
std::string GetBitnessText();

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_STARTUP_USER_AGENT_TEXTS_H_
