/*
 * Keeps the process's arguments as UTF-16 and turns a UTF-16 list back into an argc/argv block.
 * Whichever of SetProcessMainArguments and GetProcessWideArguments stores the list first wins; if
 * the latter read it from /proc, main()'s array is not kept and later blocks use their own
 * allocation. One lock guards both stored values, and the accessors return bare references, so it
 * must be held while they are used.
 */
#include "platform/process_arguments.h"

#include <cstring>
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

// main()'s own argument array, kept so that the argument block can be main()'s memory.
struct MainArguments {
  int argc = 0;
  char* const* argv = nullptr;
};
MainArguments& StoredMainArguments() {
  static MainArguments stored;
  return stored;
}

// main()'s strings when they equal `utf8` and lie end to end, as the system lays them out.
bool MainArgumentsMatch(const std::vector<std::string>& utf8) {
  // Reads the stored array, so the caller must hold ArgumentsLock().
  const MainArguments& main_arguments = StoredMainArguments();
  if (!main_arguments.argv || main_arguments.argc != static_cast<int>(utf8.size()) || utf8.empty()) return false;
  const char* expected = main_arguments.argv[0];
  for (size_t i = 0; i < utf8.size(); ++i) {
    const char* argument = main_arguments.argv[i];
    if (argument != expected || std::strcmp(argument, utf8[i].c_str()) != 0) return false;
    // The next string must start right after this one's terminator: "app" at address 1000 requires
    // the next argument at 1004. One gap or changed argument rejects the whole block.
    expected = argument + utf8[i].size() + 1;
  }
  return true;
}

}  // namespace

ProcessArgumentBlock::ProcessArgumentBlock(const std::vector<std::u16string>& wide) {
  std::vector<std::string> utf8;
  utf8.reserve(wide.size());
  size_t total = 0;
  for (const std::u16string& argument : wide) {
    // A string argument cannot hold a zero character: it would end the argument early.
    utf8.push_back(base::Utf16ToUtf8(argument.substr(0, argument.find(u'\0'))));
    // Counts each terminator too: "ab" and "c" need 3 + 2 = 5 bytes.
    total += utf8.back().size() + 1;
  }
  pointers_.reserve(utf8.size() + 1);
  bool from_main;
  {
    std::lock_guard<std::mutex> hold(ArgumentsLock());
    from_main = MainArgumentsMatch(utf8);
    if (from_main)
      for (size_t i = 0; i < utf8.size(); ++i) pointers_.push_back(StoredMainArguments().argv[i]);
  }
  if (!from_main) {
    // Strings are packed without gaps into one allocation, at least one byte long even for an
    // empty list.
    owned_ = std::make_unique<char[]>(total > 0 ? total : 1);
    char* cursor = owned_.get();
    for (const std::string& argument : utf8) {
      std::memcpy(cursor, argument.c_str(), argument.size() + 1);
      pointers_.push_back(cursor);
      cursor += argument.size() + 1;
    }
  }
  // The closing null is not an argument; argc() subtracts it.
  pointers_.push_back(nullptr);
}

ProcessArgumentBlock::~ProcessArgumentBlock() = default;

void SetProcessMainArguments(int argc, const char* const* argv) {
  std::lock_guard<std::mutex> hold(ArgumentsLock());
  if (StoredArguments()) return;
  // main()'s strings are writable memory of the process; only the array's type is const here.
  StoredMainArguments() = {argc, const_cast<char* const*>(argv)};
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
    // Each argument in the file ends in a zero byte, so "app\0-v\0" gives "app" and "-v". Two zero
    // bytes in a row keep an empty argument, and a last one without a terminator runs to the end
    // of the text.
    while (start < raw.size()) {
      size_t end = raw.find('\0', start);
      if (end == std::string::npos) end = raw.size();
      wide.push_back(base::Utf8ToUtf16(std::string_view(raw).substr(start, end - start)));
      start = end + 1;
    }
    // Cached, so later calls do not read the file again.
    StoredArguments() = std::move(wide);
  }
  *out = *StoredArguments();
  return true;
}

}  // namespace platform
