/*
 * Relays loader-factory calls to a wrapped factory at the far end of a message pipe. Calls come
 * either from local code or from a peer on the pipe given to `BindReceiver`, which arrive through
 * `stub_` in the overrides at the end. Both routes meet in `ForwardCreateLoader`, which sends
 * through one cached proxy if the remote is still open. Endpoints are passed by value, so those
 * that are not sent are dropped when the call returns.
 */
#include "engine/browser/forwarding_loader_factory.h"

#include <utility>

namespace engine {

using ipc::bindings::Endpoint;
using ipc::bindings::InterfaceEndpoint;
using ipc::bindings::LoaderFactoryInfo;
using ipc::bindings::LoaderFactoryProxy;
using ipc::bindings::LoaderRequestTag;
using ipc::bindings::UrlRequestRecord;

ForwardingLoaderFactory::ForwardingLoaderFactory(ipc::core::IpcHandle remote,
                                                 std::shared_ptr<base::SequencedTaskRunner> runner)
    : runner_(std::move(runner)) {
  if (remote != 0) {
    remote_ = Endpoint::Create(remote, LoaderFactoryInfo(), runner_);
    // No stub is given here, as this endpoint sends calls and serves none; the receiving endpoint
    // gets `&stub_`.
    remote_->Start(nullptr);
  }
}

ForwardingLoaderFactory::~ForwardingLoaderFactory() {
  // The receiver was started with a pointer to `stub_`, a member of this object, so it is closed
  // before the members are destroyed.
  if (receiver_) receiver_->Close();
  if (remote_) remote_->Close();
}

bool ForwardingLoaderFactory::is_bound() const { return remote_ && !remote_->closed(); }

LoaderFactoryProxy* ForwardingLoaderFactory::Proxy() {
  // Built on first use and kept. That works because `remote_` is set in the constructor and never
  // replaced; callers check `is_bound()` first, so the proxy is not made over a null remote.
  if (!proxy_) proxy_ = std::make_unique<LoaderFactoryProxy>(remote_);
  return proxy_.get();
}

void ForwardingLoaderFactory::ForwardCreateLoader(InterfaceEndpoint loader, int32_t request_id,
                                                  uint32_t options, UrlRequestRecord& request,
                                                  InterfaceEndpoint client,
                                                  LoaderRequestTag& tag) {
  if (is_bound()) {
    Proxy()->SendCreateLoader(std::move(loader), request_id, options, request, std::move(client),
                              tag);
  }
  // Whatever was not sent closes here, and the loader's client sees its pipe close.
}

std::unique_ptr<ForwardingLoaderFactory> ForwardingLoaderFactory::CloneForwardingFactory() {
  ipc::core::IpcHandle remote = 0, receiver = 0;
  if (ipc::core::CreateMessagePipe(nullptr, &remote, &receiver) != ipc::core::kOk) {
    // If no pipe can be made, the caller still gets a wrapper, an unbound one, and need not check
    // for null.
    return std::make_unique<ForwardingLoaderFactory>(0, runner_);
  }
  // `pending` now owns the receiving end. When this wrapper is unbound it is not sent on and goes
  // at return, while the new wrapper keeps the other end.
  InterfaceEndpoint pending(receiver);
  if (is_bound()) Proxy()->Clone(std::move(pending));
  return std::make_unique<ForwardingLoaderFactory>(remote, runner_);
}

void ForwardingLoaderFactory::BindReceiver(ipc::core::IpcHandle pipe, bool trusted) {
  if (receiver_) receiver_->Close();
  // Set before the new endpoint starts, so that no call from the new pipe is judged by the
  // previous pipe's trust.
  trusted_receiver_ = trusted;
  receiver_ = Endpoint::Create(pipe, LoaderFactoryInfo(), runner_);
  receiver_->Start(&stub_);
}

void ForwardingLoaderFactory::CreateLoader(InterfaceEndpoint loader, int32_t request_id,
                                           uint32_t options, UrlRequestRecord request,
                                           InterfaceEndpoint client, LoaderRequestTag tag) {
  // The peer's trusted parameters count only on a pipe bound as trusted; dropping them closes
  // the endpoints they carried.
  if (!trusted_receiver_) request.trusted.reset();
  ForwardCreateLoader(std::move(loader), request_id, options, request, std::move(client), tag);
}

void ForwardingLoaderFactory::Clone(InterfaceEndpoint factory) {
  if (is_bound()) Proxy()->Clone(std::move(factory));
}

}  // namespace engine
