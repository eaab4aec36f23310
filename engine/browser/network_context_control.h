// The receiving side of a network context's control interface: loader factories bound through it
// (served on the factory pipes they were asked for), proxy lookups and host lookups through the
// context's own; every other method answers as the interface's defaults.
#ifndef BRONTILE_ENGINE_BROWSER_NETWORK_CONTEXT_CONTROL_H_
#define BRONTILE_ENGINE_BROWSER_NETWORK_CONTEXT_CONTROL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/browser/network_context.h"
#include "engine/browser/url_loader_factory_pipe.h"
#include "ipc/bindings/records.h"

namespace engine {

class NetworkContext::ControlReceiver : public ipc::bindings::NetworkContextControlDefaults {
 public:
  // Serves `pipe` (taken over) on the current sequence.
  ControlReceiver(NetworkContext* context, ipc::core::IpcHandle pipe, FactoryPipeHolder holder);
  ~ControlReceiver() override;

  void DispatchPending();
  size_t factory_count() const { return factories_.size(); }
  // The ordinals that reached the defaults, in arrival order.
  const std::vector<uint32_t>& unserved() const { return unserved_; }

  // The factory's process and trust come from the pipe's holder; a null record counts as a
  // fresh one.
  void BindNewLoaderFactory(ipc::bindings::InterfaceEndpoint factory,
                            std::optional<ipc::bindings::LoaderFactoryParams> params) override;
  // The answer: a network error and, on success, the proxy list's script form.
  void LookUpProxyForUrl(ipc::bindings::ProxyLookupRequest request, LookUpProxyForUrlCallback callback) override;
  // The answer: the lookup's result and the addresses as "address:port" texts.
  void ResolveHost(ipc::bindings::HostLookupRequest request, ResolveHostCallback callback) override;
  void OnDefault(uint32_t ordinal) override { unserved_.push_back(ordinal); }

 private:
  NetworkContext* context_;
  FactoryPipeHolder holder_;
  ipc::bindings::NetworkContextControlStub stub_{this};
  std::shared_ptr<ipc::bindings::Endpoint> endpoint_;
  std::vector<std::unique_ptr<UrlLoaderFactoryReceiver>> factories_;
  std::vector<uint32_t> unserved_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_NETWORK_CONTEXT_CONTROL_H_
