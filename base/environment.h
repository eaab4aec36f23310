// Environment variables of this process. The functions serialise their own use of the process
// environment; code that calls getenv()/setenv() directly on other threads is not covered.
#ifndef BRONTILE_BASE_ENVIRONMENT_H_
#define BRONTILE_BASE_ENVIRONMENT_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace base {

std::optional<std::string> GetEnv(std::string_view name);
bool SetEnv(std::string_view name, std::string_view value);
bool UnsetEnv(std::string_view name);
// A copy of the whole environment.
std::map<std::string, std::string> GetEnvironmentMap();

class Environment {
 public:
  static std::unique_ptr<Environment> Create() { return std::make_unique<Environment>(); }

  bool GetVar(std::string_view name, std::string* value) const;
  bool HasVar(std::string_view name) const { return GetEnv(name).has_value(); }
  bool SetVar(std::string_view name, std::string_view value) { return SetEnv(name, value); }
  bool UnSetVar(std::string_view name) { return UnsetEnv(name); }
};

// Sets (or, with no value, removes) a variable for the life of the object and restores the earlier
// state afterwards. For tests.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, std::optional<std::string> value);
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;
  ~ScopedEnvironmentVariable();

 private:
  std::string name_;
  std::optional<std::string> old_value_;
};

}  // namespace base

#endif  // BRONTILE_BASE_ENVIRONMENT_H_
