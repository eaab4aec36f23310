// BrowserHooks: the answers about URLs the network does not load (the extension scheme and the
// internal pages), and the guarded loader factory. No extension is ever enabled here, so no
// process hosts one and no extension URL has an enabled extension behind it.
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

bool IsExtensionUrl(const std::string& url) {
  std::optional<engine::PageUrl> parsed = engine::PageUrl::Parse(url);
  return parsed && parsed->scheme() == kExtensionScheme;
}

// The extensions a renderer process hosts: none without extension support.
int ExtensionsHostedBy(int32_t /*process_id*/) { return 0; }

}  // namespace

bool BrowserHooks::IsFirstPartySchemeAtTopLevel(std::string_view scheme, bool embedded_origin_is_secure) {
  if (embedded_origin_is_secure && scheme == kInternalPagesScheme) return true;
  return scheme == kExtensionScheme;
}

bool BrowserHooks::IsSuitableProcessForUrl(engine::RendererHost* host, const std::string& url) {
  const int url_privilege = IsExtensionUrl(url) ? kExtensionPrivilege : 0;
  const int process_privilege = host && ExtensionsHostedBy(host->id()) > 0 ? kExtensionPrivilege : 0;
  return url_privilege == process_privilege;
}

bool BrowserHooks::UsesProcessPerSite(engine::BrowserContext* /*context*/, const std::string& /*url*/) {
  // Only an enabled extension's URLs share one process per site, and none is enabled.
  return false;
}

engine::UrlLoadResult GuardedLoaderFactory::Load(std::string_view url) {
  if (!engine::ProcessSecurityPolicy::GetInstance()->CanRequestUrl(process_id_, url))
    return engine::UrlLoadResult{net::kErrAccessDenied, {}};
  return engine::UrlLoaderRegistry::Get()->Load(url);
}

}  // namespace runtime
