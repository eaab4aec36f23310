/*
 * Wraps the C environment calls behind one process-wide mutex and returns copies, so no caller
 * keeps a pointer into the environment. Environment and ScopedEnvironmentVariable go through
 * GetEnv(), SetEnv() and UnsetEnv() and take no lock of their own.
 */
#include "base/environment.h"

#include <stdlib.h>

#include <mutex>

extern char** environ;

namespace base {
namespace {

std::mutex& EnvMutex() {
  static std::mutex mutex;
  return mutex;
}

// A NUL would cut the name short at c_str(): "AB\0C" would act on "AB".
bool ValidName(std::string_view name) { return !name.empty() && name.find('=') == std::string_view::npos &&
                                               name.find('\0') == std::string_view::npos; }

}  // namespace

std::optional<std::string> GetEnv(std::string_view name) {
  if (!ValidName(name)) return std::nullopt;
  std::lock_guard lock(EnvMutex());
  const char* value = getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  // Copied while the lock is held, since a later setenv() may invalidate what getenv() returned.
  return std::string(value);
}

bool SetEnv(std::string_view name, std::string_view value) {
  // A NUL in the value would silently store only the part before it.
  if (!ValidName(name) || value.find('\0') != std::string_view::npos) return false;
  std::lock_guard lock(EnvMutex());
  return setenv(std::string(name).c_str(), std::string(value).c_str(), 1) == 0;
}

bool UnsetEnv(std::string_view name) {
  if (!ValidName(name)) return false;
  std::lock_guard lock(EnvMutex());
  return unsetenv(std::string(name).c_str()) == 0;
}

std::map<std::string, std::string> GetEnvironmentMap() {
  std::lock_guard lock(EnvMutex());
  std::map<std::string, std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    // The first '=' splits, so "A=b=c" gives "A" and "b=c".
    size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    // If a name occurs twice, emplace() keeps the first entry.
    out.emplace(text.substr(0, eq), text.substr(eq + 1));
  }
  return out;
}

bool Environment::GetVar(std::string_view name, std::string* value) const {
  std::optional<std::string> found = GetEnv(name);
  if (!found) return false;
  // A null `value` makes this a plain test for presence.
  if (value) *value = std::move(*found);
  return true;
}

// old_value_ is read through name_, as the parameter has already been moved from; name_ must stay
// declared first.
ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_value_(GetEnv(name_)) {
  if (value)
    SetEnv(name_, *value);
  else
    UnsetEnv(name_);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  // An empty earlier value is set again, while an absent variable is removed.
  if (old_value_)
    SetEnv(name_, *old_value_);
  else
    UnsetEnv(name_);
}

}  // namespace base
