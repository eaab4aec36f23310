/*
 * Publishes the embedder's process object through a global pointer, and implements the policy that
 * says which URLs a process, named by its id, may request. Scheme, origin and folder grants sit in
 * separate maps keyed by that id, and one lock guards them together with the schemes open to all
 * processes. CanRequestUrl reads what the grant methods stored, so a grant must come before the
 * request it is meant to allow.
 */
#include "engine/browser/browser_process.h"

#include <filesystem>
#include <optional>

#include "engine/browser/process_security_policy.h"
#include "engine/common/page_url.h"

namespace engine {
namespace {
BrowserProcess* g_browser_process = nullptr;
}  // namespace

BrowserProcess::BrowserProcess() { g_browser_process = this; }

BrowserProcess::~BrowserProcess() {
  // An object built later may have replaced this one; the check keeps that newer object published.
  if (g_browser_process == this) g_browser_process = nullptr;
}

BrowserProcess* GetBrowserProcess() { return g_browser_process; }

ProcessSecurityPolicy* ProcessSecurityPolicy::GetInstance() {
  // Allocated once and not deleted, so it stays usable while other statics are destroyed at exit.
  static auto* policy = new ProcessSecurityPolicy();
  return policy;
}

// The web's own schemes are always safe.
ProcessSecurityPolicy::ProcessSecurityPolicy() {
  // The stored value is the origin-header permission, so these schemes get both rights at once.
  for (const char* scheme : {"http", "https", "ws", "wss", "data", "blob", "filesystem"})
    web_safe_schemes_.emplace(scheme, true);
}

void ProcessSecurityPolicy::RegisterWebSafeScheme(std::string scheme, bool always_allow_in_origin_headers) {
  std::lock_guard<std::mutex> hold(lock_);
  // A new scheme starts as false here, and the OR below can raise the flag but not lower it:
  // registering with true and then with false leaves it true.
  bool& allowed = web_safe_schemes_[std::move(scheme)];
  allowed = allowed || always_allow_in_origin_headers;
}

bool ProcessSecurityPolicy::IsWebSafeScheme(std::string_view scheme) const {
  std::lock_guard<std::mutex> hold(lock_);
  return web_safe_schemes_.find(scheme) != web_safe_schemes_.end();
}

bool ProcessSecurityPolicy::IsSchemeAllowedInOriginHeaders(std::string_view scheme) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = web_safe_schemes_.find(scheme);
  // Being listed is not enough: a scheme registered with false is web safe but still refused here.
  return it != web_safe_schemes_.end() && it->second;
}

void ProcessSecurityPolicy::SetSecureOriginAllowlist(std::vector<std::string> origins) {
  std::lock_guard<std::mutex> hold(lock_);
  secure_origins_ = std::move(origins);
}

std::vector<std::string> ProcessSecurityPolicy::GetSecureOriginAllowlist() const {
  std::lock_guard<std::mutex> hold(lock_);
  return secure_origins_;
}

void ProcessSecurityPolicy::GrantRequestScheme(int32_t process_id, std::string scheme) {
  std::lock_guard<std::mutex> hold(lock_);
  granted_schemes_[process_id].insert(std::move(scheme));
}

void ProcessSecurityPolicy::RevokeRequestScheme(int32_t process_id, std::string_view scheme) {
  std::lock_guard<std::mutex> hold(lock_);
  auto schemes = granted_schemes_.find(process_id);
  if (schemes == granted_schemes_.end()) return;
  if (auto found = schemes->second.find(scheme); found != schemes->second.end()) schemes->second.erase(found);
  // The process's entry goes with its last scheme, so the map gathers no empty sets.
  if (schemes->second.empty()) granted_schemes_.erase(schemes);
}

void ProcessSecurityPolicy::GrantRequestOrigin(int32_t process_id, std::string origin) {
  std::lock_guard<std::mutex> hold(lock_);
  granted_origins_[process_id].insert(std::move(origin));
}

bool ProcessSecurityPolicy::HasGrantedOrigin(int32_t process_id, std::string_view origin) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto origins = granted_origins_.find(process_id);
  return origins != granted_origins_.end() && origins->second.count(std::string(origin)) != 0;
}

// Tries the web-safe schemes, then the process's schemes, origins and folders, and stops at the
// first match; a URL that does not parse is refused. `grants` switches off the scheme grants only:
// origin and folder grants count whatever its value.
bool ProcessSecurityPolicy::CanRequestUrl(int32_t process_id, std::string_view url, SchemeGrants grants) const {
  std::optional<PageUrl> parsed = PageUrl::Parse(url);
  if (!parsed) return false;
  std::lock_guard<std::mutex> hold(lock_);
  if (web_safe_schemes_.count(parsed->scheme()) != 0) return true;
  if (auto schemes = granted_schemes_.find(process_id); grants == SchemeGrants::kInclude &&
                                                         schemes != granted_schemes_.end() &&
                                                         schemes->second.count(parsed->scheme()) != 0)
    return true;
  auto origins = granted_origins_.find(process_id);
  if (origins != granted_origins_.end() && origins->second.count(parsed->Origin()) != 0) return true;
  auto folders = granted_folders_.find(process_id);
  // Folder grants speak for file URLs alone, so other schemes end here.
  if (folders == granted_folders_.end() || parsed->scheme() != "file") return false;
  std::optional<std::string> path = parsed->DecodedPath();
  if (!path || path->empty() || path->front() != '/') return false;
  // The path as it names a file, ".." and "." resolved.
  const std::string normal = std::filesystem::path(*path).lexically_normal().string();
  // The character after the prefix must be a slash. With the folder "/home/a", the path
  // "/home/a/b" matches because its character 7 is '/', while "/home/ab" has 'b' there and does
  // not. The folder "/" is a case of its own, since its slash is already part of the prefix.
  for (const std::string& folder : folders->second) {
    if (normal == folder ||
        (normal.size() > folder.size() && normal.compare(0, folder.size(), folder) == 0 &&
         (folder == "/" || normal[folder.size()] == '/')))
      return true;
  }
  return false;
}

void ProcessSecurityPolicy::GrantReadFolder(int32_t process_id, std::string folder) {
  // A relative or empty folder is dropped silently and grants nothing.
  if (folder.empty() || folder.front() != '/') return;
  // Stored in the form CanRequestUrl compares with: "/srv/a/../b/" becomes "/srv/b/", and the loop
  // below makes it "/srv/b". A slash left at the end would break the prefix test there; the size
  // check keeps "/" itself.
  folder = std::filesystem::path(folder).lexically_normal().string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::lock_guard<std::mutex> hold(lock_);
  granted_folders_[process_id].insert(std::move(folder));
}

void ProcessSecurityPolicy::GrantProcessCapability(int32_t process_id) {
  std::lock_guard<std::mutex> hold(lock_);
  capable_processes_.insert(process_id);
}

bool ProcessSecurityPolicy::HasProcessCapability(int32_t process_id) const {
  std::lock_guard<std::mutex> hold(lock_);
  return capable_processes_.count(process_id) != 0;
}

}  // namespace engine
