/*
 * Keeps one process-wide list of live listeners, which constructors append to and destructors
 * erase from under a shared lock. A notification walks a copy of that list and runs the callbacks
 * with the lock released, so a callback can itself create or destroy listeners without
 * deadlocking.
 */
#include "base/memory/memory_pressure_listener.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace base {
namespace {

std::mutex& ListenersLock() {
  // Never deleted, so listeners with static storage can still unregister during process exit.
  static auto* lock = new std::mutex();
  return *lock;
}

std::vector<MemoryPressureListener*>& Listeners() {
  static auto* listeners = new std::vector<MemoryPressureListener*>();
  return *listeners;
}

}  // namespace

MemoryPressureListener::MemoryPressureListener(Callback callback) : callback_(std::move(callback)) {
  std::lock_guard<std::mutex> hold(ListenersLock());
  Listeners().push_back(this);
}

MemoryPressureListener::~MemoryPressureListener() {
  std::lock_guard<std::mutex> hold(ListenersLock());
  std::vector<MemoryPressureListener*>& listeners = Listeners();
  listeners.erase(std::remove(listeners.begin(), listeners.end(), this), listeners.end());
}

void MemoryPressureListener::NotifyMemoryPressure(MemoryPressureLevel level) {
  std::vector<MemoryPressureListener*> snapshot;
  {
    std::lock_guard<std::mutex> hold(ListenersLock());
    snapshot = Listeners();
  }
  for (MemoryPressureListener* listener : snapshot) {
    bool alive = false;
    {
      std::lock_guard<std::mutex> hold(ListenersLock());
      // Looked up again before each call, since an earlier callback may have destroyed this
      // listener.
      alive = std::find(Listeners().begin(), Listeners().end(), listener) != Listeners().end();
    }
    if (alive && listener->callback_) listener->callback_(level);
  }
}

}  // namespace base
