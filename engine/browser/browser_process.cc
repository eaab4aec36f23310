#include "engine/browser/browser_process.h"

#include "engine/browser/process_security_policy.h"

namespace engine {
namespace {
BrowserProcess* g_browser_process = nullptr;
}  // namespace

BrowserProcess::BrowserProcess() { g_browser_process = this; }

BrowserProcess::~BrowserProcess() {
  if (g_browser_process == this) g_browser_process = nullptr;
}

BrowserProcess* GetBrowserProcess() { return g_browser_process; }

ProcessSecurityPolicy* ProcessSecurityPolicy::GetInstance() {
  static auto* policy = new ProcessSecurityPolicy();
  return policy;
}

// The web's own schemes are always safe.
ProcessSecurityPolicy::ProcessSecurityPolicy() {
  for (const char* scheme : {"http", "https", "ws", "wss", "data", "blob", "filesystem"})
    web_safe_schemes_.emplace(scheme, true);
}

void ProcessSecurityPolicy::RegisterWebSafeScheme(std::string scheme, bool always_allow_in_origin_headers) {
  std::lock_guard<std::mutex> hold(lock_);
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
  return it != web_safe_schemes_.end() && it->second;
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
