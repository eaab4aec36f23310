// The end of the browser process's services, as engine components hear of it. The embedder's
// browser-process object holds one from its construction to its destruction (after the network
// objects went, before the local state goes) and answers it from
// BrowserProcess::GetShutdownNotifier. A component subscribes a closure; the closures still
// subscribed run when the notifier goes, the latest first. Dropping the subscription first
// withdraws the closure. UI thread only.
#ifndef BRONTILE_ENGINE_BROWSER_SHUTDOWN_NOTIFIER_H_
#define BRONTILE_ENGINE_BROWSER_SHUTDOWN_NOTIFIER_H_

#include <cstdint>
#include <map>
#include <memory>

#include "base/functional/callback.h"

namespace engine {

class ShutdownNotifier {
 public:
  // Withdraws its closure when dropped before the notifier went (nothing happens after).
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept { *this = std::move(other); }
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription() { Reset(); }
    void Reset();

   private:
    friend class ShutdownNotifier;
    struct Closures;
    Subscription(std::weak_ptr<Closures> closures, uint64_t id) : closures_(std::move(closures)), id_(id) {}
    std::weak_ptr<Closures> closures_;
    uint64_t id_ = 0;
  };

  ShutdownNotifier();
  ShutdownNotifier(const ShutdownNotifier&) = delete;
  ShutdownNotifier& operator=(const ShutdownNotifier&) = delete;
  // Runs the closures still subscribed, the latest first. A closure may drop subscriptions (theirs
  // then do not run); one subscribed meanwhile is dropped at once and never runs.
  ~ShutdownNotifier();

  [[nodiscard]] Subscription Subscribe(base::OnceClosure closure);
  size_t subscribed() const;

 private:
  std::shared_ptr<Subscription::Closures> closures_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_SHUTDOWN_NOTIFIER_H_
