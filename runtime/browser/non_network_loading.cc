// BrowserHooks: the answers about URLs the network does not load (the extension scheme and the
// internal pages), and the guarded loader factory. The extension answers come from the context's
// extension process map and registry.
#include <optional>

#include "engine/browser/extension_registry.h"
#include "engine/browser/process_security_policy.h"
#include "engine/browser/renderer_host.h"
#include "engine/browser/url_loader.h"
#include "engine/common/page_url.h"
#include "net/base/net_errors.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/browser/guarded_loader_factory.h"
#include "runtime/renderer/renderer_client_common.h"

namespace runtime {
namespace {

// The privilege of a URL or a process: 3 for the extension scheme's URLs and for processes that
// host an extension, 0 for everything else.
constexpr int kExtensionPrivilege = 3;

// The parsed URL when it is a valid URL of the extension scheme.
std::optional<engine::PageUrl> ParseExtensionUrl(const std::string& url) {
  std::optional<engine::PageUrl> parsed = engine::PageUrl::Parse(url);
  if (!parsed || parsed->scheme() != kExtensionScheme) return std::nullopt;
  return parsed;
}

}  // namespace

bool BrowserHooks::IsFirstPartySchemeAtTopLevel(std::string_view scheme, bool embedded_origin_is_secure) {
  if (embedded_origin_is_secure && scheme == kInternalPagesScheme) return true;
  return scheme == kExtensionScheme;
}

bool BrowserHooks::IsSuitableProcessForUrl(engine::RendererHost* host, const std::string& url) {
  const int url_privilege = ParseExtensionUrl(url) ? kExtensionPrivilege : 0;
  engine::ExtensionProcessMap* processes = host ? engine::ExtensionProcessMap::Get(host->browser_context()) : nullptr;
  const int process_privilege = processes && processes->Contains(host->id()) ? kExtensionPrivilege : 0;
  return url_privilege == process_privilege;
}

bool BrowserHooks::UsesProcessPerSite(engine::BrowserContext* context, const std::string& url) {
  // Only an enabled extension's pages share one process per site.
  std::optional<engine::PageUrl> parsed = ParseExtensionUrl(url);
  if (!parsed) return false;
  const engine::ExtensionRegistry* registry = engine::ExtensionRegistry::FromContext(context);
  return registry && registry->IsEnabled(parsed->host());
}

engine::UrlLoadResult GuardedLoaderFactory::Load(std::string_view url) {
  if (!engine::ProcessSecurityPolicy::GetInstance()->CanRequestUrl(process_id_, url))
    return engine::UrlLoadResult{net::kErrAccessDenied, {}};
  return engine::UrlLoaderRegistry::Get()->Load(url);
}

}  // namespace runtime
