#include "runtime/browser/net/cookie_change_relay.h"

#include <algorithm>

#include "base/logging.h"
#include "engine/browser/network_context.h"

namespace runtime {

class CookieChangeRelay::Subscription : public net::CookieChangeSubscription {
 public:
  Subscription(base::WeakReference<CookieChangeRelay> relay, int id) : relay_(std::move(relay)), id_(id) {}
  ~Subscription() override {
    CookieChangeRelay* relay = relay_.get();
    if (!relay) return;
    auto it = std::find_if(relay->callbacks_.begin(), relay->callbacks_.end(),
                           [this](const Entry& entry) { return entry.id == id_; });
    if (it == relay->callbacks_.end()) return;
    if (relay->notifying_) it->callback = {};
    else relay->callbacks_.erase(it);
  }

 private:
  base::WeakReference<CookieChangeRelay> relay_;
  int id_;
};

CookieChangeRelay::CookieChangeRelay(SessionContext* context) : context_(context) {}

CookieChangeRelay::~CookieChangeRelay() {
  CHECK(!notifying_) << "cookie change relay destroyed from inside its own notification";
  store_subscription_.reset();
  weak_factory_.InvalidateWeakReferences();
  context_ = nullptr;
}

void CookieChangeRelay::OnNetworkContextCreated(engine::NetworkContext* network_context) {
  // The old store's subscription is inert once that store went; the new one replaces it.
  store_subscription_ = network_context->GetCookieStore()->AddChangeCallback(base::BindRepeating(
      [](base::WeakReference<CookieChangeRelay> relay, const net::CookieChangeInfo& change) {
        if (CookieChangeRelay* live = relay.get()) live->OnCookieChange(change);
      },
      weak_factory_.GetWeakReference()));
}

void CookieChangeRelay::OnCookieChange(const net::CookieChangeInfo& change) {
  // A change made by a subscriber during the pass is passed on after it, as its own pass.
  const bool outer = !notifying_;
  notifying_ = true;
  const size_t count = callbacks_.size();
  for (size_t i = 0; i < count && i < callbacks_.size(); ++i) {
    net::CookieChangeCallback callback = callbacks_[i].callback;
    if (callback) callback.Run(change);
  }
  if (outer) {
    notifying_ = false;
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
