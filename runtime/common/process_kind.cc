#include "runtime/common/process_kind.h"

#include "base/command_line.h"

namespace runtime {
namespace {

const std::string& CachedProcessType() {
  static const std::string type =
      base::CommandLine::ForCurrentProcess()->GetSwitchValue(kProcessTypeSwitch);
  return type;
}

}  // namespace

std::string GetProcessType() { return CachedProcessType(); }

namespace internal {
bool ComputeIsBrowserProcess() {
  bool is_browser = CachedProcessType().empty();
  g_is_browser_process.store(is_browser ? 1 : 0, std::memory_order_relaxed);
  return is_browser;
}
}  // namespace internal

bool IsRendererProcess() {
  static const bool is_renderer = CachedProcessType() == kRendererProcessType;
  return is_renderer;
}

bool IsUtilityProcess() {
  static const bool is_utility = CachedProcessType() == kUtilityProcessType;
  return is_utility;
}

namespace {
std::atomic<bool (*)()> g_ready_query{nullptr};
}  // namespace

void SetApplicationReadyQuery(bool (*is_ready)()) { g_ready_query.store(is_ready); }

bool IsApplicationReady() {
  bool (*query)() = g_ready_query.load();
  return query && query();
}

}  // namespace runtime
