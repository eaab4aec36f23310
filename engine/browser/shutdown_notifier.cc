/*
 * Keeps closures in a map held by a shared pointer and hands out subscriptions that reach it
 * through a weak one, so either side may go first. Ids only grow, so the map's last entry is the
 * newest, and the destructor drains from that end.
 */
#include "engine/browser/shutdown_notifier.h"

#include <iterator>
#include <utility>

namespace engine {

struct ShutdownNotifier::Subscription::Closures {
  uint64_t next_id = 1;
  bool ending = false;
  std::map<uint64_t, base::OnceClosure> by_id;
};

ShutdownNotifier::Subscription& ShutdownNotifier::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    Reset();
    closures_ = std::move(other.closures_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void ShutdownNotifier::Subscription::Reset() {
  // The lock fails once the notifier is gone, and for an empty or moved-from subscription, so a
  // repeated Reset does nothing.
  if (std::shared_ptr<Closures> closures = closures_.lock()) closures->by_id.erase(id_);
  closures_.reset();
  id_ = 0;
}

ShutdownNotifier::ShutdownNotifier() : closures_(std::make_shared<Subscription::Closures>()) {}

ShutdownNotifier::~ShutdownNotifier() {
  // One at a time, each taken out before it runs: a closure may drop other subscriptions (those
  // then do not run) or its own.
  closures_->ending = true;
  while (!closures_->by_id.empty()) {
    auto last = std::prev(closures_->by_id.end());
    base::OnceClosure closure = std::move(last->second);
    closures_->by_id.erase(last);
    std::move(closure).Run();
  }
  closures_.reset();
}

ShutdownNotifier::Subscription ShutdownNotifier::Subscribe(base::OnceClosure closure) {
  // Refusing here keeps the closures that the destructor runs from refilling its loop.
  if (closures_->ending) return Subscription();
  const uint64_t id = closures_->next_id++;
  closures_->by_id.emplace(id, std::move(closure));
  return Subscription(closures_, id);
}

size_t ShutdownNotifier::subscribed() const { return closures_->by_id.size(); }

}  // namespace engine
