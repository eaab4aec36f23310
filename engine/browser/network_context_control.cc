#include "engine/browser/network_context_control.h"

#include <string>
#include <utility>

#include "base/task/task_runner.h"
#include "net/base/net_errors.h"

namespace engine {
namespace {

// Answers a proxy lookup's reply once, then goes.
class ProxyLookupAnswer : public ProxyLookupClient {
 public:
  explicit ProxyLookupAnswer(NetworkContext::ControlReceiver::LookUpProxyForUrlCallback callback)
      : callback_(std::move(callback)) {}
  ProxyLookupClientRemote Remote() { return ProxyLookupClientRemote(weak_factory_.GetWeakReference()); }
  void OnProxyLookupComplete(int32_t net_error, const std::optional<net::ProxyList>& proxy_info) override {
    std::optional<std::string> text;
    if (proxy_info) text = proxy_info->ToPacString();
    auto callback = std::move(callback_);
    delete this;
    std::move(callback).Run(net_error, std::move(text));
  }

 private:
  NetworkContext::ControlReceiver::LookUpProxyForUrlCallback callback_;
  base::WeakReferenceFactory<ProxyLookupClient> weak_factory_{this};
};

class HostLookupAnswer : public ResolveHostClient {
 public:
  explicit HostLookupAnswer(NetworkContext::ControlReceiver::ResolveHostCallback callback)
      : callback_(std::move(callback)) {}
  ResolveHostClientRemote Remote() { return ResolveHostClientRemote(weak_factory_.GetWeakReference()); }
  void OnResolveHostComplete(int32_t result, const net::dns::ResolveErrorInfo&,
                             const std::optional<net::dns::AddressList>& addresses,
                             const std::optional<std::vector<net::dns::EndpointResult>>&) override {
    std::vector<std::string> texts;
    if (addresses)
      for (const net::IPEndpoint& endpoint : addresses->endpoints) texts.push_back(endpoint.ToString());
    Answer(result, std::move(texts));
  }
  void OnResolveHostDisconnected() override { Answer(net::kErrFailed, {}); }

 private:
  void Answer(int32_t result, std::vector<std::string> addresses) {
    auto callback = std::move(callback_);
    delete this;
    std::move(callback).Run(result, std::move(addresses));
  }
  NetworkContext::ControlReceiver::ResolveHostCallback callback_;
  base::WeakReferenceFactory<ResolveHostClient> weak_factory_{this};
};

}  // namespace

NetworkContext::ControlReceiver::ControlReceiver(NetworkContext* context, ipc::core::IpcHandle pipe,
                                                 FactoryPipeHolder holder)
    : context_(context), holder_(holder) {
  endpoint_ = ipc::bindings::Endpoint::Create(pipe, ipc::bindings::NetworkContextControlInfo(),
                                              base::GetCurrentSequencedTaskRunner());
  endpoint_->Start(&stub_);
}

NetworkContext::ControlReceiver::~ControlReceiver() {
  endpoint_->Close();
  factories_.clear();
}

void NetworkContext::ControlReceiver::DispatchPending() { endpoint_->DispatchPending(); }

void NetworkContext::ControlReceiver::BindNewLoaderFactory(ipc::bindings::InterfaceEndpoint factory,
                                                           std::optional<ipc::bindings::LoaderFactoryParams> params) {
  if (!factory.valid()) return;
  const ipc::bindings::LoaderFactoryParams record = params ? std::move(*params) : ipc::bindings::LoaderFactoryParams{};
  factories_.push_back(
      BindUrlLoaderFactory(factory.release(), context_->CreateUrlLoaderFactory(LoaderFactoryParamsFromRecord(record, holder_))));
}

void NetworkContext::ControlReceiver::LookUpProxyForUrl(ipc::bindings::ProxyLookupRequest request,
                                                        LookUpProxyForUrlCallback callback) {
  auto* answer = new ProxyLookupAnswer(std::move(callback));
  context_->LookUpProxyForUrl(request.url, net::NetworkPartitionKey(), answer->Remote());
}

void NetworkContext::ControlReceiver::ResolveHost(ipc::bindings::HostLookupRequest request,
                                                  ResolveHostCallback callback) {
  auto* answer = new HostLookupAnswer(std::move(callback));
  context_->ResolveHost(net::dns::LookupTarget(std::move(request.host), request.port), net::NetworkPartitionKey(),
                        std::nullopt, answer->Remote());
}

void NetworkContext::BindControlReceiver(ipc::core::IpcHandle pipe, FactoryPipeHolder holder) {
  control_.reset();
  control_ = std::make_unique<ControlReceiver>(this, pipe, holder);
}

void NetworkContext::ServePendingControlCalls() {
  if (control_) control_->DispatchPending();
}

}  // namespace engine
