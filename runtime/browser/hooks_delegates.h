// The delegates and per-call objects the browser hooks hand to the engine: the process-watching
// and keyed-state delegates and the plain embedder delegate it keeps (one each, made on first
// use), and the stateless and allowing delegates it makes for each request. UI thread.
#ifndef BRONTILE_RUNTIME_BROWSER_HOOKS_DELEGATES_H_
#define BRONTILE_RUNTIME_BROWSER_HOOKS_DELEGATES_H_

#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/memory/weak_reference.h"
#include "engine/browser/client_delegates.h"

namespace runtime {

// Watches renderer process hosts by id; a host leaves the map (and is no longer observed) when it
// is destroyed, and the hosts still watched are let go with the delegate.
class ObservingDelegate final : public engine::ProcessWatchingDelegate {
 public:
  ObservingDelegate() = default;
  ObservingDelegate(const ObservingDelegate&) = delete;
  ObservingDelegate& operator=(const ObservingDelegate&) = delete;
  ~ObservingDelegate() override;

  base::WeakReference<ObservingDelegate> GetWeakReference() { return weak_factory_.GetWeakReference(); }

  // engine::ProcessWatchingDelegate:
  void WatchProcess(engine::RendererHost* host) override;
  bool IsWatching(int32_t host_id) const override { return hosts_.count(host_id) != 0; }
  void RenderProcessHostDestroyed(engine::RendererHost* host) override;

 private:
  std::unordered_map<int32_t, engine::RendererHost*> hosts_;
  base::WeakReferenceFactory<ObservingDelegate> weak_factory_{this};
};

// Small state by key.
class MappedDelegate final : public engine::KeyedStateDelegate {
 public:
  MappedDelegate() = default;
  MappedDelegate(const MappedDelegate&) = delete;
  MappedDelegate& operator=(const MappedDelegate&) = delete;

  base::WeakReference<MappedDelegate> GetWeakReference() { return weak_factory_.GetWeakReference(); }

  // engine::KeyedStateDelegate:
  void SetState(const std::string& key, std::string value) override { states_[key] = std::move(value); }
  const std::string* FindState(const std::string& key) const override;

 private:
  std::unordered_map<std::string, std::string> states_;
  base::WeakReferenceFactory<MappedDelegate> weak_factory_{this};
};

// The engine's embedder delegate as it stands: nothing added.
class BaseDelegate final : public engine::EmbedderDelegate {};

// A request delegate holding nothing but its interface.
class StatelessDelegate final : public engine::RequestDelegate {};

// Allows every request at once. It is also a request delegate, so the engine may hold it as either.
class AllowingDelegate final : public engine::DecisionDelegate, public engine::RequestDelegate {
 public:
  // Answers (allowed, remembered) before returning.
  void Decide(base::BoundCallback<void(bool, bool)> reply) override;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_HOOKS_DELEGATES_H_
