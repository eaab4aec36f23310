#include "runtime/common/saved_command_line.h"

#include <mutex>
#include <utility>

#include "base/strings/utf.h"

namespace runtime {
namespace {

std::mutex& ArgumentsLock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::u16string>& StoredArguments() {
  static std::vector<std::u16string> arguments;
  return arguments;
}

}  // namespace

void SaveCommandLineArguments(std::vector<std::u16string> arguments) {
  std::lock_guard<std::mutex> hold(ArgumentsLock());
  StoredArguments() = std::move(arguments);
}

std::vector<std::u16string> SavedCommandLineArguments() {
  std::lock_guard<std::mutex> hold(ArgumentsLock());
  return StoredArguments();
}

std::vector<std::string> SavedCommandLineArgumentsUtf8() {
  std::vector<std::string> result;
  for (const std::u16string& argument : SavedCommandLineArguments()) result.push_back(base::Utf16ToUtf8(argument));
  return result;
}

}  // namespace runtime
