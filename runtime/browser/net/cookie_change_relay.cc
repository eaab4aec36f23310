/*
 * Takes cookie changes off a message pipe and fans them out to in-process callbacks. A change
 * record arrives at the listener's stub, becomes a net::CookieChangeInfo and goes to the relay,
 * which runs the callbacks in the order they subscribed. The listener and the subscriptions hold
 * weak references, so either does nothing once the relay is gone. While notifying_ is set, entries
 * of callbacks_ are appended or emptied but not erased, which keeps a running pass's indexes
 * valid.
 */
#include "runtime/browser/net/cookie_change_relay.h"

#include <algorithm>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "engine/browser/cookie_service.h"
#include "engine/browser/network_context.h"
#include "ipc/bindings/cookies/cookie_store_records.h"

namespace runtime {

// The receiving side of the relay's change listener.
class CookieChangeRelay::Listener : public ipc::bindings::CookieChangeListener {
 public:
  explicit Listener(base::WeakReference<CookieChangeRelay> relay) : relay_(std::move(relay)) {}
  void OnCookieChange(ipc::bindings::CookieChangeRecord change) override {
    CookieChangeRelay* relay = relay_.get();
    if (!relay) return;
    net::CookieChangeInfo info;
    info.cookie = ipc::bindings::CanonicalCookieFieldsOf(std::move(change.cookie));
    info.cause = static_cast<net::CookieChangeCause>(change.cause);
    relay->OnCookieChange(info);
  }
  ipc::bindings::CookieChangeListenerStub stub{this};

 private:
  base::WeakReference<CookieChangeRelay> relay_;
};

class CookieChangeRelay::Subscription : public net::CookieChangeSubscription {
 public:
  Subscription(base::WeakReference<CookieChangeRelay> relay, int id) : relay_(std::move(relay)), id_(id) {}
  ~Subscription() override {
    CookieChangeRelay* relay = relay_.get();
    if (!relay) return;
    auto it = std::find_if(relay->callbacks_.begin(), relay->callbacks_.end(),
                           [this](const Entry& entry) { return entry.id == id_; });
    if (it == relay->callbacks_.end()) return;
    // Erasing here would shift the entries under the running pass: if the first of three dropped
    // itself, the second would move to index 0 and the pass, going on at index 1, would skip it.
    if (relay->notifying_) it->callback = {};
    else relay->callbacks_.erase(it);
  }

 private:
  base::WeakReference<CookieChangeRelay> relay_;
  int id_;
};

CookieChangeRelay::CookieChangeRelay(SessionContext* context) : context_(context) {}

CookieChangeRelay::~CookieChangeRelay() {
  // OnCookieChange still uses notifying_ and callbacks_ after a callback returns, so the relay
  // must outlive the pass.
  CHECK(!notifying_) << "cookie change relay destroyed from inside its own notification";
  if (listener_) listener_->Close();
  if (service_) service_->Close();
  weak_factory_.InvalidateWeakReferences();
  context_ = nullptr;
}

void CookieChangeRelay::OnNetworkContextCreated(engine::NetworkContext* network_context) {
  // The old context's pipes closed with it; the new one's service is watched in their place.
  if (listener_) listener_->Close();
  if (service_) service_->Close();
  listener_.reset();
  service_.reset();
  ipc::core::IpcHandle service_end = 0, served_end = 0, listener_end = 0, watched_end = 0;
  if (ipc::core::CreateMessagePipe(nullptr, &service_end, &served_end) != ipc::core::kOk) return;
  if (ipc::core::CreateMessagePipe(nullptr, &listener_end, &watched_end) != ipc::core::kOk) {
    // No endpoint has taken over the first pipe yet, so both its ends are closed by hand.
    ipc::core::Close(service_end);
    ipc::core::Close(served_end);
    return;
  }
  const auto runner = base::GetCurrentSequencedTaskRunner();
  engine::CookieServiceReceiver* receiver = network_context->BindCookieService(served_end);
  service_ = ipc::bindings::Endpoint::Create(service_end, ipc::bindings::CookieServiceInfo(), runner);
  service_->Start(nullptr);
  // The stub is made once and serves each later context's endpoint too, since it holds nothing but
  // the relay's weak reference.
  if (!listener_stub_) listener_stub_ = std::make_unique<Listener>(weak_factory_.GetWeakReference());
  listener_ = ipc::bindings::Endpoint::Create(listener_end, ipc::bindings::CookieChangeListenerInfo(), runner);
  listener_->Start(&listener_stub_->stub);
  ipc::bindings::CookieServiceProxy(service_).WatchAllCookies(ipc::bindings::InterfaceEndpoint(watched_end));
  // The watch holds from now on: no change the context's first calls make goes unheard.
  receiver->DispatchPending();
}

void CookieChangeRelay::OnCookieChange(const net::CookieChangeInfo& change) {
  // A change made by a subscriber during the pass is passed on after it, as its own pass.
  const bool outer = !notifying_;
  notifying_ = true;
  // Fixed before the first callback runs: with two entries and a third added during the pass, the
  // third does not hear this change.
  const size_t count = callbacks_.size();
  for (size_t i = 0; i < count && i < callbacks_.size(); ++i) {
    // Run from a copy, because the callback may subscribe (and so reallocate the vector) or drop
    // its own subscription (and so empty the entry).
    net::CookieChangeCallback callback = callbacks_[i].callback;
    if (callback) callback.Run(change);
  }
  if (outer) {
    notifying_ = false;
    // Left to the outermost pass; a nested one would move entries the outer loop has yet to reach.
    std::erase_if(callbacks_, [](const Entry& entry) { return !entry.callback; });
  }
}

std::unique_ptr<net::CookieChangeSubscription> CookieChangeRelay::AddCookieChangeCallback(
    net::CookieChangeCallback callback) {
  const int id = next_id_++;
  callbacks_.push_back({id, std::move(callback)});
  return std::make_unique<Subscription>(weak_factory_.GetWeakReference(), id);
}

std::unique_ptr<net::CookieChangeSubscription> RegisterCookieChangeCallback(CookieChangeRelay* relay,
                                                                            net::CookieChangeCallback callback) {
  return relay->AddCookieChangeCallback(std::move(callback));
}

}  // namespace runtime
