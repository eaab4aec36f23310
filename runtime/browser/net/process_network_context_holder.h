// The browser process's own network context, tied to no session: it answers the application's
// proxy lookups and serves the loader factory that process-wide users get. One instance per
// process, made during start-up over the local state (whose proxy preference it follows) and
// deleted after the main loop.
#ifndef BRONTILE_RUNTIME_BROWSER_NET_PROCESS_NETWORK_CONTEXT_HOLDER_H_
#define BRONTILE_RUNTIME_BROWSER_NET_PROCESS_NETWORK_CONTEXT_HOLDER_H_

#include <memory>

#include "base/memory/ref_counted.h"
#include "engine/browser/network_context.h"

namespace engine {
class PrefService;
}

namespace runtime {

class ProcessNetworkContextHolder;

// A loader factory handle that outlives the holder's context being made again: it loads through
// the holder's current factory, and fails every load (net::kErrFailed) once the holder is gone.
class SharedProcessLoaderFactory : public engine::UrlLoaderFactory {
 public:
  explicit SharedProcessLoaderFactory(ProcessNetworkContextHolder* holder) : holder_(holder) {}
  engine::UrlLoadResult Load(std::string_view url) override;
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

  // Made on first use.
  engine::NetworkContext* GetProcessNetworkContext();
  base::RefPtr<engine::UrlLoaderFactory> GetProcessUrlLoaderFactory();
  base::RefPtr<SharedProcessLoaderFactory> GetSharedProcessLoaderFactory() const { return shared_factory_; }

  // The parameters of the process's context: no HTTP cache, the local state's proxy preference.
  engine::NetworkContextParams BuildProcessNetworkContextParams() const;
  // The network layer's boolean local-state preference (false without a local state).
  bool ReadLocalStateFlag() const;

 private:
  engine::PrefService* local_state_;
  std::unique_ptr<engine::NetworkContext> network_context_;
  base::RefPtr<SharedProcessLoaderFactory> shared_factory_;
  base::RefPtr<engine::UrlLoaderFactory> url_loader_factory_;
};

// The process-wide instance: made once, or null.
ProcessNetworkContextHolder* CreateProcessNetworkContextHolder(engine::PrefService* local_state);
ProcessNetworkContextHolder* GetProcessNetworkContextHolder();
void DeleteProcessNetworkContextHolder();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NET_PROCESS_NETWORK_CONTEXT_HOLDER_H_
