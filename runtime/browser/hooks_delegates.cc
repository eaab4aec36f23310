/*
 * Keeps observer registrations in step with the watched hosts, looks up stored state and grants
 * decisions at once.
 */
#include "runtime/browser/hooks_delegates.h"

#include <utility>

namespace runtime {

ObservingDelegate::~ObservingDelegate() {
  for (auto& [id, host] : hosts_) host->RemoveObserver(this);
}

void ObservingDelegate::WatchProcess(engine::RendererHost* host) {
  // The emplace fails for an id already present, so watching a host twice registers the observer
  // once.
  if (!host || !hosts_.emplace(host->id(), host).second) return;
  host->AddObserver(this);
}

void ObservingDelegate::RenderProcessHostDestroyed(engine::RendererHost* host) {
  if (hosts_.erase(host->id()) != 0) host->RemoveObserver(this);
}

// The result points into the map, so a later SetState on that key changes it.
const std::string* MappedDelegate::FindState(const std::string& key) const {
  auto found = states_.find(key);
  return found == states_.end() ? nullptr : &found->second;
}

void AllowingDelegate::Decide(base::BoundCallback<void(bool, bool)> reply) {
  if (reply) std::move(reply).Run(true, true);
}

}  // namespace runtime
