/*
 * Builds user-agent strings and the architecture and bitness texts, either from what uname reports
 * or from fixed text. The functions ending in For work on values passed in, and their plain
 * counterparts query the system first and then call them. Nothing is cached, so a call that needs
 * system data asks uname again.
 */
#include "render_common/startup/user_agent_texts.h"

#include <sys/utsname.h>

#include <cstdio>

#include "absl/strings/str_format.h"

namespace render_common {
namespace {

constexpr char kOsVersionTemplate[] = "X11; Linux %d.%d";
constexpr char kOsJoiner[] = "; ";
constexpr char kPlatformTemplate[] = "%s%s";
constexpr char kFinalTemplate[] = "Mozilla/5.0 (%s) %s";
constexpr char kFixedPlatformTemplate[] = "Mozilla/5.0 (%s) %s";
constexpr char kFixedInfoTemplate[] = "X11; %s";
constexpr char kFixedInfoText[] = "Linux";
// Stops the build when an edit changes the length of the fixed platform text.
static_assert(kFixedPlatformText.size() == 27);

// The processor's architecture as user-agent metadata groups it: 0 x86, 1 x86-64, 3 64-bit ARM,
// 4 anything else.
int ArchitectureValue(std::string_view machine) {
  if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") return 0;
  if (machine == "x86_64") return 1;
  if (machine == "aarch64") return 3;
  return 4;
}

}  // namespace

OsVersionInfo GetOsVersionInfo() {
  OsVersionInfo info;
  struct utsname name;
  // On failure the numbers stay 0 and the processor stays empty, so the OS text becomes "X11;
  // Linux 0.0".
  if (uname(&name) != 0) return info;
  // Parsing stops at the first mismatch: "6.8.0-45-generic" gives 6, 8, 0, while "6.8-rc1" gives 6
  // and 8 and leaves the build at 0.
  std::sscanf(name.release, "%d.%d.%d", &info.major, &info.minor, &info.build);
  info.machine = name.machine;
  return info;
}

std::string BuildOsInfoTextFor(const OsVersionInfo& info) {
  std::string version = absl::StrFormat(kOsVersionTemplate, info.major, info.minor);
  if (info.machine.empty()) return version;
  return version + kOsJoiner + info.machine;
}

std::string BuildOsInfoText() { return BuildOsInfoTextFor(GetOsVersionInfo()); }

std::string BuildUserAgentFromProduct(std::string_view product) {
  const std::string platform = absl::StrFormat(kPlatformTemplate, "", BuildOsInfoText());
  return absl::StrFormat(kFinalTemplate, platform, product);
}

std::string BuildFixedPlatformUserAgent(std::string_view product) {
  const std::string platform(kFixedPlatformText);
  return absl::StrFormat(kFixedPlatformTemplate, platform, product);
}

std::string BuildFixedInfoText() { return absl::StrFormat(kFixedInfoTemplate, kFixedInfoText); }

std::string GetArchitectureTextFor(std::string_view machine) {
  // A name such as "armv7l" maps to 4 like an unknown processor, so the prefix test below is what
  // makes it ARM.
  const int value = ArchitectureValue(machine);
  // 32-bit ARM and the big-endian 64-bit form are ARM too.
  if (value == 3 || machine.starts_with("arm") || machine == "aarch64_be") return std::string(kArchitectureArm);
  if (value == 0 || value == 1) return std::string(kArchitectureX86);
  return std::string();
}

std::string GetArchitectureText() { return GetArchitectureTextFor(GetOsVersionInfo().machine); }

// Describes this process, not the kernel: a 32-bit build on an x86_64 system yields "32".
std::string GetBitnessText() { return sizeof(void*) == 8 ? "64" : "32"; }

}  // namespace render_common
