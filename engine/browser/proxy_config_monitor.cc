/*
 * A change reported by either preference store makes the monitor read the whole configuration
 * again and, if it differs, pass it to each link still held elsewhere.
 */
#include "engine/browser/proxy_config_monitor.h"

#include "engine/browser/prefs/pref_service.h"
#include "engine/browser/prefs/proxy_prefs.h"

namespace engine {

ProxyConfigMonitor::ProxyConfigMonitor(PrefService* prefs)
    : prefs_(prefs), config_(prefs ? ReadProxyConfig(*prefs) : net::ProxyConfig::Direct()) {
  if (!prefs_) return;
  for (PrefStore* store : {prefs_->command_line_prefs(), static_cast<PrefStore*>(prefs_->user_prefs())}) {
    if (!store) continue;
    store->AddObserver(this);
    // The reference keeps the store alive until the destructor has removed this observer.
    observed_.emplace_back(store);
  }
}

ProxyConfigMonitor::~ProxyConfigMonitor() {
  for (const base::RefPtr<PrefStore>& store : observed_) store->RemoveObserver(this);
}

void ProxyConfigMonitor::AddToNetworkContextParams(NetworkContextParams* params) {
  params->initial_proxy_config = config_;
  auto link = std::make_shared<ProxyConfigLink>();
  links_.push_back(link);
  params->proxy_config_client = std::move(link);
}

void ProxyConfigMonitor::OnPrefValueChanged(std::string_view name) {
  if (!prefs_ || name != kProxyPrefName) return;
  net::ProxyConfig config = ReadProxyConfig(*prefs_);
  // A write that leaves the configuration in effect unchanged is not passed on.
  if (config == config_) return;
  config_ = config;
  // A link whose context is gone (or never came) and whose parameters went too is dropped.
  std::erase_if(links_, [](const std::shared_ptr<ProxyConfigLink>& link) {
    // A count of 1 is the entry in links_ alone.
    return link.use_count() == 1;
  });
  for (const std::shared_ptr<ProxyConfigLink>& link : links_) {
    // Without a client the link keeps just the newest configuration, as initial_proxy_config is
    // now out of date.
    if (ProxyConfigClient* client = link->client.get())
      client->OnProxyConfigUpdated(config_);
    else
      link->pending_update = config_;
  }
}

}  // namespace engine
