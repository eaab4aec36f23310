// Which URL schemes any renderer may request: the web-safe schemes every process may ask the
// browser for, and those of them whose origins may appear in request origin headers; and the
// origins children treat as secure, what each renderer process may request, and the renderer
// processes granted the extra capability.
#ifndef BRONTILE_ENGINE_BROWSER_PROCESS_SECURITY_POLICY_H_
#define BRONTILE_ENGINE_BROWSER_PROCESS_SECURITY_POLICY_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class ProcessSecurityPolicy {
 public:
  static ProcessSecurityPolicy* GetInstance();

  // Registers `scheme` (lower case) as web-safe; registering it again may widen the origin-header
  // permission, never narrow it.
  void RegisterWebSafeScheme(std::string scheme, bool always_allow_in_origin_headers);
  bool IsWebSafeScheme(std::string_view scheme) const;
  bool IsSchemeAllowedInOriginHeaders(std::string_view scheme) const;

  // The origins children treat as secure although their scheme is not, in the order given.
  void SetSecureOriginAllowlist(std::vector<std::string> origins);
  std::vector<std::string> GetSecureOriginAllowlist() const;
  // What one renderer process may request beyond the web-safe schemes: whole schemes, or single
  // origins ("scheme://host[:port]"). Grants last until revoked (a scheme) or for the life of the
  // process id.
  void GrantRequestScheme(int32_t process_id, std::string scheme);
  void RevokeRequestScheme(int32_t process_id, std::string_view scheme);
  void GrantRequestOrigin(int32_t process_id, std::string origin);
  // Whether the process was given the origin itself (web-safe schemes aside).
  bool HasGrantedOrigin(int32_t process_id, std::string_view origin) const;
  // The file: addresses of the folder (an absolute path) and everything below it.
  void GrantReadFolder(int32_t process_id, std::string folder);
  // Whether the process may request `url`: a web-safe scheme, a granted scheme (unless excluded:
  // a scheme grant belongs to the documents that hold it) or a granted origin or folder. Text that
  // is not a URL is refused.
  enum class SchemeGrants { kInclude, kExclude };
  bool CanRequestUrl(int32_t process_id, std::string_view url, SchemeGrants grants = SchemeGrants::kInclude) const;

  // The extra capability a permission grants a renderer process (by the engine's process id).
  void GrantProcessCapability(int32_t process_id);
  bool HasProcessCapability(int32_t process_id) const;

 private:
  ProcessSecurityPolicy();

  mutable std::mutex lock_;
  std::map<std::string, bool, std::less<>> web_safe_schemes_;
  std::vector<std::string> secure_origins_;
  std::set<int32_t> capable_processes_;
  std::map<int32_t, std::set<std::string, std::less<>>> granted_schemes_;
  std::map<int32_t, std::set<std::string, std::less<>>> granted_origins_;
  std::map<int32_t, std::set<std::string, std::less<>>> granted_folders_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_PROCESS_SECURITY_POLICY_H_
