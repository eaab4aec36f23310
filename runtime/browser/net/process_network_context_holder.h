// The browser process's own network context, tied to no session: it answers the application's
// proxy lookups, resolves hosts for requests without a session and serves the loader factory that
// process-wide users and child processes get. One instance per process, made during start-up over
// the local state (whose proxy preference it follows) and deleted after the main loop. Each new
// network service is configured here (ConfigureNetworkService): it gets the process's HTTP
// authentication preferences, a new process context and the stub resolver's settings, the
// settings through the service's control interface over an in-process pipe.
#ifndef BRONTILE_RUNTIME_BROWSER_NET_PROCESS_NETWORK_CONTEXT_HOLDER_H_
#define BRONTILE_RUNTIME_BROWSER_NET_PROCESS_NETWORK_CONTEXT_HOLDER_H_

#include <memory>

#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/network_context.h"
#include "engine/browser/network_service.h"
#include "engine/browser/proxy_config_monitor.h"

namespace engine {
class PrefService;
}

namespace runtime {

class ProcessNetworkContextHolder;

// A loader factory handle that outlives the holder's context being made again: it loads through
// the holder's current factory. Once the holder is gone, whole-body loads fail (net::kErrFailed)
// and the loader and client ends it is given are closed.
class SharedProcessLoaderFactory : public engine::UrlLoaderFactory {
 public:
  explicit SharedProcessLoaderFactory(ProcessNetworkContextHolder* holder) : holder_(holder) {}
  engine::UrlLoadResult Load(std::string_view url) override;
  void CreateLoader(engine::PendingUrlLoaderReceiver loader, const engine::UrlLoadStart& start,
                    engine::ResourceRequest request, engine::UrlLoaderClientRemote client) override;
  using engine::UrlLoaderFactory::CreateLoader;
  void DetachFromHolder() { holder_ = nullptr; }

 private:
  ~SharedProcessLoaderFactory() override = default;
  ProcessNetworkContextHolder* holder_;
};

class ProcessNetworkContextHolder {
 public:
  // `local_state` may be null (then the proxy configuration is direct); it must outlive the holder.
  explicit ProcessNetworkContextHolder(engine::PrefService* local_state);
  ProcessNetworkContextHolder(const ProcessNetworkContextHolder&) = delete;
  ProcessNetworkContextHolder& operator=(const ProcessNetworkContextHolder&) = delete;
  ~ProcessNetworkContextHolder();

  // Gives a new network service the process's settings and a new process context.
  void ConfigureNetworkService(engine::NetworkService* service);

  // The process context; a lost one is made again through the network service.
  engine::NetworkContext* GetProcessNetworkContext();
  // A factory over the process context, made again when its context was lost.
  base::RefPtr<engine::UrlLoaderFactory> GetProcessUrlLoaderFactory();
  base::RefPtr<SharedProcessLoaderFactory> GetSharedProcessLoaderFactory() const { return shared_factory_; }

  // What every network context of the shell gets first.
  static void ApplyNetworkContextDefaults(engine::NetworkContextParams* params);
  // The defaults, and what only the process context gets besides.
  static engine::NetworkContextParams NewDefaultNetworkContextParams();
  // The parameters of the process's context: the process's user agent, no HTTP cache, default TLS
  // settings, the local state's proxy preference.
  engine::NetworkContextParams BuildProcessNetworkContextParams();
  engine::ProxyConfigMonitor* proxy_config_monitor() { return &proxy_config_monitor_; }
  // The proxy of the process context's control interface, over an in-process pipe whose
  // receiving side the context serves on this sequence; bound again when the context was made
  // again. Its factories serve the browser process, trusted. Null without a sequence to serve on
  // or without the IPC core.
  ipc::bindings::NetworkContextControlProxy* EnsureNetworkContextControlProxy();

 private:
  // Binds a new process context on `service`, releasing the one held before.
  void CreateProcessNetworkContext(engine::NetworkService* service);

  engine::ProxyConfigMonitor proxy_config_monitor_;
  base::WeakReference<engine::NetworkContext> network_context_;
  base::RefPtr<SharedProcessLoaderFactory> shared_factory_;
  base::RefPtr<engine::UrlLoaderFactory> url_loader_factory_;
  // The context the factory was made over; the factory counts as lost with it.
  base::WeakReference<engine::NetworkContext> factory_context_;
  // The calling end of the current service's control pipe.
  std::shared_ptr<ipc::bindings::Endpoint> service_control_;
  // The calling end of the process context's control pipe, its proxy and the context it was
  // bound to.
  std::shared_ptr<ipc::bindings::Endpoint> context_control_;
  std::unique_ptr<ipc::bindings::NetworkContextControlProxy> context_control_proxy_;
  base::WeakReference<engine::NetworkContext> control_context_;
};

// The process-wide instance: made once, or null.
ProcessNetworkContextHolder* CreateProcessNetworkContextHolder(engine::PrefService* local_state);
ProcessNetworkContextHolder* GetProcessNetworkContextHolder();
void DeleteProcessNetworkContextHolder();

// The stub resolver's settings from the secure-DNS and built-in-client features (templates that do
// not parse leave the server list empty).
engine::StubResolverConfig StubResolverConfigFromFeatures();

// A session's new allow-list of the servers integrated authentication answers: the service keeps
// the rest of its authentication preferences (the command line's delegate list, the allowed
// schemes) and takes the two negotiate flags from the command line again.
void SetAuthServerAllowList(engine::NetworkService* service, std::string allow_list);

// The local state's request to move session network data (false without a local state).
bool ReadLocalStateFlag();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NET_PROCESS_NETWORK_CONTEXT_HOLDER_H_
