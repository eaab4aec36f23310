#include "platform/process_arguments.h"

#include <mutex>
#include <optional>

#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/strings/utf.h"

namespace platform {
namespace {

std::mutex& ArgumentsLock() {
  static std::mutex lock;
  return lock;
}

std::optional<std::vector<std::u16string>>& StoredArguments() {
  static std::optional<std::vector<std::u16string>> stored;
  return stored;
}

}  // namespace

void SetProcessMainArguments(int argc, const char* const* argv) {
  std::lock_guard<std::mutex> hold(ArgumentsLock());
  if (StoredArguments()) return;
  std::vector<std::u16string> wide;
  wide.reserve(argc > 0 ? argc : 0);
  for (int i = 0; i < argc; ++i) wide.push_back(base::Utf8ToUtf16(argv[i] ? argv[i] : ""));
  StoredArguments() = std::move(wide);
}

bool GetProcessWideArguments(std::vector<std::u16string>* out) {
  std::lock_guard<std::mutex> hold(ArgumentsLock());
  if (!StoredArguments()) {
    std::string raw;
    if (!base::ReadFileToString(base::FilePath("/proc/self/cmdline"), &raw)) return false;
    std::vector<std::u16string> wide;
    size_t start = 0;
    while (start < raw.size()) {
      size_t end = raw.find('\0', start);
      if (end == std::string::npos) end = raw.size();
      wide.push_back(base::Utf8ToUtf16(std::string_view(raw).substr(start, end - start)));
      start = end + 1;
    }
    StoredArguments() = std::move(wide);
  }
  *out = *StoredArguments();
  return true;
}

}  // namespace platform
