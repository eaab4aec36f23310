#include "runtime/common/process_kind.h"

#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

namespace runtime {
namespace {

// The process's own arguments as the kernel keeps them (NUL-separated).
std::vector<std::string> ReadProcessArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string::size_type start = 0;
  while (start < all.size()) {
    std::string::size_type end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

// "--type=x" or "-type=x"; switches end at a lone "--". The last occurrence wins.
std::string ComputeProcessType() {
  std::vector<std::string> args = ReadProcessArguments();
  std::string value;
  const std::string name = std::string(kProcessTypeSwitch) + "=";
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--") break;
    if (arg.starts_with("--")) {
      arg.remove_prefix(2);
    } else if (arg.starts_with("-")) {
      arg.remove_prefix(1);
    } else {
      continue;
    }
    if (arg.starts_with(name)) value = std::string(arg.substr(name.size()));
  }
  return value;
}

const std::string& CachedProcessType() {
  static const std::string type = ComputeProcessType();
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

}  // namespace runtime
