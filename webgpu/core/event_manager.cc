/*
 * Tracks GPU events by future number and runs their callbacks when a client waits or polls. Both
 * client calls take the same path: copy entries out of the map under events_mutex_, test them with
 * WaitForReady, erase the ready ones with RemoveReady, then complete them with no manager lock
 * held. Signal only sets readiness and wakes waiters; it runs no callback.
 */
#include "webgpu/core/event_manager.h"

#include <algorithm>
#include <chrono>

#include "base/logging.h"

namespace webgpu {
namespace {

void CompleteOnce(TrackedGpuEvent& event) {
  // The exchange returns 0 to a single caller, so two threads that both found the event ready
  // still run one callback.
  if (event.completed().exchange(1) == 0) event.Complete(kGpuEventCompletionReady);
}

}  // namespace

GpuEventManager::GpuEventManager(bool timed_wait_allowed, uint64_t timed_wait_max_count)
    : timed_wait_allowed_(timed_wait_allowed), timed_wait_max_count_(timed_wait_max_count) {
  events_.emplace();
}

WGPUFuture GpuEventManager::Track(GpuRef<TrackedGpuEvent> event) {
  std::lock_guard lock(events_mutex_);
  CHECK(events_.has_value());
  uint64_t id = next_future_++;
  events_->emplace(id, std::move(event));
  return WGPUFuture{id};
}

void GpuEventManager::Signal(TrackedGpuEvent* event) {
  {
    // Setting the flag under ready_mutex_ keeps it from landing between a waiter's check and its
    // sleep, where the notification would be lost.
    std::lock_guard lock(ready_mutex_);
    event->ready_.store(true, std::memory_order_release);
  }
  ready_changed_.notify_all();
}

void GpuEventManager::ShutDown() {
  // Declared outside the locked scope, so the map's references are dropped after events_mutex_ is
  // released.
  std::unordered_map<uint64_t, GpuRef<TrackedGpuEvent>> events;
  {
    std::lock_guard lock(events_mutex_);
    CHECK(events_.has_value());
    events = std::move(*events_);
    events_.reset();
  }
}

size_t GpuEventManager::TrackedCountForTesting() {
  std::lock_guard lock(events_mutex_);
  CHECK(events_.has_value());
  return events_->size();
}

uint32_t GpuEventManager::WaitForReady(std::vector<GpuEventWaitEntry>& entries, uint64_t timeout_ns) {
  auto mark = [&entries] {
    bool any = false;
    for (GpuEventWaitEntry& entry : entries) {
      entry.ready = entry.event->IsReady();
      any |= entry.ready;
    }
    return any;
  };
  if (mark()) return 0;
  if (timeout_ns == 0) return WGPUWaitStatus_TimedOut;
  // The cap keeps a huge timeout within signed 64-bit nanoseconds; UINT64_MAX would otherwise
  // convert to -1 and put the deadline in the past.
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::nanoseconds(std::min<uint64_t>(timeout_ns, uint64_t{1} << 62));
  std::unique_lock lock(ready_mutex_);
  while (!mark()) {
    // The last check catches an event signalled right at the deadline.
    if (ready_changed_.wait_until(lock, deadline) == std::cv_status::timeout) return mark() ? 0 : 1;
  }
  return 0;
}

void GpuEventManager::RemoveReady(const std::vector<GpuEventWaitEntry>& entries) {
  std::lock_guard lock(events_mutex_);
  CHECK(events_.has_value());
  for (const GpuEventWaitEntry& entry : entries)
    if (entry.ready) events_->erase(entry.future);
}

WGPUWaitStatus WaitAnyGpuEvents(GpuEventManager& manager, size_t count, WGPUFutureWaitInfo* infos,
                                uint64_t timeout_ns) {
  if (timeout_ns != 0) {
    if (!manager.timed_wait_allowed_) return WGPUWaitStatus_UnsupportedTimeout;
    if (count > manager.timed_wait_max_count_) return WGPUWaitStatus_UnsupportedCount;
  }
  if (count == 0) return WGPUWaitStatus_Success;

  std::vector<GpuEventWaitEntry> entries;
  entries.reserve(count);
  bool one_already_complete = false;
  {
    std::lock_guard lock(manager.events_mutex_);
    CHECK(manager.events_.has_value());
    for (size_t i = 0; i < count; ++i) {
      auto it = manager.events_->find(infos[i].future.id);
      // A future absent from the map counts as completed, which covers one that an earlier call
      // already removed.
      if (it == manager.events_->end()) {
        infos[i].completed = 1;
        one_already_complete = true;
      } else {
        infos[i].completed = 0;
        entries.push_back({infos[i].future.id, it->second, i, false});
      }
    }
  }
  // Returns without polling the others: they keep completed at 0 and stay in the map for a later
  // call.
  if (one_already_complete) return WGPUWaitStatus_Success;

  uint32_t status = manager.WaitForReady(entries, timeout_ns);
  if (status != 0) return static_cast<WGPUWaitStatus>(status);

  // Erasing comes before the callbacks, and the entries' own references keep the events alive
  // until those have run.
  manager.RemoveReady(entries);
  for (GpuEventWaitEntry& entry : entries) {
    if (!entry.ready) continue;
    infos[entry.index].completed = 1;
    CompleteOnce(*entry.event);
  }
  return WGPUWaitStatus_Success;
}

void ProcessGpuEvents(GpuEventManager& manager) {
  std::vector<GpuEventWaitEntry> entries;
  {
    std::lock_guard lock(manager.events_mutex_);
    CHECK(manager.events_.has_value());
    for (auto& [future, event] : *manager.events_) {
      if (event->callback_mode() != WGPUCallbackMode_WaitAnyOnly) entries.push_back({future, event, 0, false});
    }
  }
  uint32_t status;
  {
    std::lock_guard lock(manager.process_events_mutex_);
    status = manager.WaitForReady(entries, 0);
  }
  // An empty entry list also ends here, since nothing in it can be ready.
  if (status == WGPUWaitStatus_TimedOut) return;
  manager.RemoveReady(entries);
  for (GpuEventWaitEntry& entry : entries)
    if (entry.ready) CompleteOnce(*entry.event);
}

void OrderGpuEventWaitEntries(std::vector<GpuEventWaitEntry>& entries) {
  auto key = [](const GpuEventWaitEntry& entry) {
    return entry.event->WaitKeyApplies() ? entry.event->wait_key() : 0;
  };
  // The sort is not stable, so entries with equal keys may change places; index still ties each
  // one to its client slot.
  std::sort(entries.begin(), entries.end(),
            [&key](const GpuEventWaitEntry& a, const GpuEventWaitEntry& b) { return key(a) < key(b); });
}

}  // namespace webgpu
