#include "platform/notifications/launcher_entry.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include "base/logging.h"
#include "platform/notifications/sd_bus_library.h"

namespace platform {
namespace {

constexpr char kInterface[] = "com.canonical.Unity.LauncherEntry";
constexpr char kPathPrefix[] = "/com/canonical/unity/launcherentry/";

// Opened at the first update and kept: a bus that cannot be had is not asked for again.
sd_bus* LauncherBus() {
  static sd_bus* bus = OpenSessionBus();
  return bus;
}

struct SentState {
  std::string desktop_id;
  bool visible = false;
  int64_t thousandths = 0;
  bool operator==(const SentState&) const = default;
};

// The object path of an entry: any path does, one per entry keeps two applications apart.
std::string EntryPath(const std::string& uri) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : uri) hash = (hash ^ c) * 16777619u;
  return kPathPrefix + std::to_string(hash);
}

}  // namespace

void UpdateLauncherEntryProgress(const std::string& desktop_id, bool visible, double progress) {
  static std::optional<SentState> last;
  const double clamped = std::isfinite(progress) ? std::fmin(1.0, std::fmax(0.0, progress)) : 0.0;
  SentState state{desktop_id, visible, visible ? std::llround(clamped * 1000) : 0};
  if (last == state) return;
  sd_bus* bus = LauncherBus();
  if (!bus) return;
  last = state;
  const std::string uri = "application://" + desktop_id;
  int r = SdBus().emit_signal(bus, EntryPath(uri).c_str(), kInterface, "Update", "sa{sv}", uri.c_str(), 2, "progress",
                              "d", static_cast<double>(state.thousandths) / 1000, "progress-visible", "b",
                              visible ? 1 : 0);
  if (r >= 0) r = SdBus().flush(bus);
  if (r < 0) {
    static bool warned = false;
    if (!warned) LOG(WARNING) << "The launcher entry's progress was not sent: error " << -r;
    warned = true;
  }
}

}  // namespace platform
