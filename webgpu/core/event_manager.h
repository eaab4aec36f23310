// The instance's event manager: futures (64-bit identifiers) of tracked events, and the two ways
// they complete from the client's side, WaitAny (wait for at least one of given futures) and
// ProcessEvents (poll once, complete every ready event that allows it). An event's completion
// (and its callback) runs exactly once, whichever call wins.
#ifndef BRONTILE_WEBGPU_CORE_EVENT_MANAGER_H_
#define BRONTILE_WEBGPU_CORE_EVENT_MANAGER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "webgpu/core/object_base.h"
#include "webgpu/core/webgpu_api.h"

namespace webgpu {

inline constexpr uint32_t kGpuEventCompletionReady = 0;

class TrackedGpuEvent : public GpuRefCounted {
 public:
  TrackedGpuEvent(WGPUCallbackMode mode, uint64_t wait_key = 0) : wait_key_(wait_key), mode_(mode) {}

  uint64_t wait_key() const { return wait_key_; }
  WGPUCallbackMode callback_mode() const { return mode_; }
  // Set by the one caller that completes the event.
  std::atomic<uint8_t>& completed() { return completed_; }
  // Whether the wait key orders this event among others being waited on.
  virtual bool WaitKeyApplies() const { return false; }
  // Runs the event's callback; `completion_type` 0 is ready.
  virtual void Complete(uint32_t completion_type) = 0;

  // Readiness, as the waiting primitive sees it (set through SignalGpuEvent).
  bool IsReady() const { return ready_.load(std::memory_order_acquire); }

 private:
  friend class GpuEventManager;
  uint64_t wait_key_;
  WGPUCallbackMode mode_;
  std::atomic<uint8_t> completed_{0};
  std::atomic<bool> ready_{false};
};

struct GpuEventWaitEntry {
  uint64_t future = 0;
  GpuRef<TrackedGpuEvent> event;
  uint64_t index = 0;  // into the client's array; 0 in ProcessEvents
  bool ready = false;
};

class GpuEventManager {
 public:
  GpuEventManager(bool timed_wait_allowed, uint64_t timed_wait_max_count);

  // Registers an event; returns its future (identifiers start at 1).
  WGPUFuture Track(GpuRef<TrackedGpuEvent> event);
  // Marks an event ready and wakes waiters.
  void Signal(TrackedGpuEvent* event);
  // Drops the map; using the manager afterwards is a programming error.
  void ShutDown();
  size_t TrackedCountForTesting();

  // The waiting primitive: marks ready entries, waiting up to `timeout_ns` for one; 0 when at least
  // one is ready, 1 (TimedOut) otherwise.
  uint32_t WaitForReady(std::vector<GpuEventWaitEntry>& entries, uint64_t timeout_ns);

 private:
  friend WGPUWaitStatus WaitAnyGpuEvents(GpuEventManager& manager, size_t count, WGPUFutureWaitInfo* infos,
                                         uint64_t timeout_ns);
  friend void ProcessGpuEvents(GpuEventManager& manager);
  void RemoveReady(const std::vector<GpuEventWaitEntry>& entries);

  bool timed_wait_allowed_;
  uint64_t timed_wait_max_count_;
  std::mutex process_events_mutex_;
  std::mutex events_mutex_;
  std::optional<std::unordered_map<uint64_t, GpuRef<TrackedGpuEvent>>> events_;
  uint64_t next_future_ = 1;
  // Wakes timed waits when an event becomes ready.
  std::mutex ready_mutex_;
  std::condition_variable ready_changed_;
};

WGPUWaitStatus WaitAnyGpuEvents(GpuEventManager& manager, size_t count, WGPUFutureWaitInfo* infos,
                                uint64_t timeout_ns);
void ProcessGpuEvents(GpuEventManager& manager);
// Ascending by wait key, where an event whose key does not apply counts 0.
void OrderGpuEventWaitEntries(std::vector<GpuEventWaitEntry>& entries);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_EVENT_MANAGER_H_
