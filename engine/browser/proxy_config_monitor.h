// Follows the proxy preference of one preference service and hands its configuration to network
// contexts: each context's parameters get the configuration in effect and an update connection,
// over which every later change reaches the context. Contexts that are gone are forgotten.
// UI thread only; the service must outlive the monitor.
#ifndef BRONTILE_ENGINE_BROWSER_PROXY_CONFIG_MONITOR_H_
#define BRONTILE_ENGINE_BROWSER_PROXY_CONFIG_MONITOR_H_

#include <memory>
#include <vector>

#include "engine/browser/network_context.h"
#include "engine/browser/prefs/pref_store.h"

namespace engine {

class PrefService;

class ProxyConfigMonitor : public PrefStore::Observer {
 public:
  // `prefs` may be null: the configuration is then direct and never changes.
  explicit ProxyConfigMonitor(PrefService* prefs);
  ProxyConfigMonitor(const ProxyConfigMonitor&) = delete;
  ProxyConfigMonitor& operator=(const ProxyConfigMonitor&) = delete;
  ~ProxyConfigMonitor() override;

  // The configuration in effect and a new update connection go into `params`.
  void AddToNetworkContextParams(NetworkContextParams* params);
  const net::ProxyConfig& config() const { return config_; }
  size_t connection_count() const { return links_.size(); }

  // PrefStore::Observer:
  void OnPrefValueChanged(std::string_view name) override;

 private:
  PrefService* prefs_;
  std::vector<base::RefPtr<PrefStore>> observed_;
  net::ProxyConfig config_;
  std::vector<std::shared_ptr<ProxyConfigLink>> links_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_PROXY_CONFIG_MONITOR_H_
