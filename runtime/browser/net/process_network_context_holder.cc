#include "runtime/browser/net/process_network_context_holder.h"

#include "base/logging.h"
#include "engine/browser/prefs/pref_service.h"
#include "engine/browser/prefs/proxy_prefs.h"
#include "net/base/net_errors.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/startup/app_identity.h"

namespace runtime {
namespace {
ProcessNetworkContextHolder* g_holder = nullptr;
}  // namespace

engine::UrlLoadResult SharedProcessLoaderFactory::Load(std::string_view url) {
  if (!holder_) return {net::kErrFailed, {}};
  return holder_->GetProcessUrlLoaderFactory()->Load(url);
}

ProcessNetworkContextHolder::ProcessNetworkContextHolder(engine::PrefService* local_state)
    : local_state_(local_state), shared_factory_(base::MakeRefCounted<SharedProcessLoaderFactory>(this)) {}

ProcessNetworkContextHolder::~ProcessNetworkContextHolder() {
  shared_factory_->DetachFromHolder();
  url_loader_factory_.reset();
  network_context_.reset();
}

engine::NetworkContextParams ProcessNetworkContextHolder::BuildProcessNetworkContextParams() const {
  engine::NetworkContextParams params;
  if (BrowserHooks* hooks = GetBrowserHooks())
    params.user_agent = hooks->GetUserAgent();
  else
    BuildApplicationUserAgent(&params.user_agent);
  params.http_cache_enabled = false;
  engine::PrefService* local_state = local_state_;
  params.proxy_config = base::BindRepeating([](engine::PrefService* prefs) {
    return prefs ? engine::ReadProxyConfig(*prefs) : net::ProxyConfig::Direct();
  }, local_state);
  return params;
}

engine::NetworkContext* ProcessNetworkContextHolder::GetProcessNetworkContext() {
  if (!network_context_) network_context_ = std::make_unique<engine::NetworkContext>(BuildProcessNetworkContextParams());
  return network_context_.get();
}

base::RefPtr<engine::UrlLoaderFactory> ProcessNetworkContextHolder::GetProcessUrlLoaderFactory() {
  if (!url_loader_factory_) url_loader_factory_ = GetProcessNetworkContext()->CreateUrlLoaderFactory();
  return url_loader_factory_;
}

bool ProcessNetworkContextHolder::ReadLocalStateFlag() const {
  return local_state_ && local_state_->GetBoolean(engine::kBuiltInDnsClientPrefName);
}

ProcessNetworkContextHolder* CreateProcessNetworkContextHolder(engine::PrefService* local_state) {
  CHECK(!g_holder) << "the process network context exists already";
  g_holder = new ProcessNetworkContextHolder(local_state);
  return g_holder;
}

ProcessNetworkContextHolder* GetProcessNetworkContextHolder() { return g_holder; }

void DeleteProcessNetworkContextHolder() { delete std::exchange(g_holder, nullptr); }

}  // namespace runtime
