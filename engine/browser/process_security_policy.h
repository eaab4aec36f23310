// Which URL schemes any renderer may request: the web-safe schemes every process may ask the
// browser for, and those of them whose origins may appear in request origin headers.
#ifndef BRONTILE_ENGINE_BROWSER_PROCESS_SECURITY_POLICY_H_
#define BRONTILE_ENGINE_BROWSER_PROCESS_SECURITY_POLICY_H_

#include <cstdint>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <string_view>

namespace engine {

class ProcessSecurityPolicy {
 public:
  static ProcessSecurityPolicy* GetInstance();

  // Registers `scheme` (lower case) as web-safe; registering it again may widen the origin-header
  // permission, never narrow it.
  void RegisterWebSafeScheme(std::string scheme, bool always_allow_in_origin_headers);
  bool IsWebSafeScheme(std::string_view scheme) const;
  bool IsSchemeAllowedInOriginHeaders(std::string_view scheme) const;

  // The extra capability a permission grants a renderer process (by the engine's process id).
  void GrantProcessCapability(int32_t process_id);
  bool HasProcessCapability(int32_t process_id) const;

 private:
  ProcessSecurityPolicy();

  mutable std::mutex lock_;
  std::map<std::string, bool, std::less<>> web_safe_schemes_;
  std::set<int32_t> capable_processes_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_PROCESS_SECURITY_POLICY_H_
