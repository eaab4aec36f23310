// Merging a newer queued input event into an older one, and the container an event travels in
// through the input pipeline: the merged event, a copy of every event merged into it (oldest
// first), the events attached to it and its latency record.
#ifndef BRONTILE_RENDER_COMMON_INPUT_INPUT_COALESCING_H_
#define BRONTILE_RENDER_COMMON_INPUT_INPUT_COALESCING_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "render_common/input/input_event.h"

namespace render_common {

// The latency bookkeeping of one event; its trace id names the event in traces.
struct LatencyRecord {
  int64_t trace_id = -1;
  int64_t source_id = 0;
  int32_t source_kind = 0;
  bool coalesced = false;
  bool operator==(const LatencyRecord&) const = default;
};
void InitLatencyRecord(LatencyRecord* record);
void CopyLatencyRecord(LatencyRecord* target, const LatencyRecord& source);

// The coalescing rules per record ("this" is the older event).
bool CanCoalesceMouseInputEvents(const MouseInputEvent& event, const InputEventBase& newer);
void CoalesceMouseInputEvents(MouseInputEvent* event, const MouseInputEvent& newer);
bool CanCoalesceWheelInputEvents(const WheelInputEvent& event, const InputEventBase& newer);
void CoalesceWheelInputEvents(WheelInputEvent* event, const WheelInputEvent& newer);
bool CanCoalesceGestureInputEvents(const GestureInputEvent& event, const InputEventBase& newer);
void CoalesceGestureInputEvents(GestureInputEvent* event, const GestureInputEvent& newer);

using InputEventList = std::vector<std::unique_ptr<InputEventBase>>;

class MergedInputEvent {
 public:
  // Takes the event; the coalesced list starts with a copy of it.
  MergedInputEvent(std::unique_ptr<InputEventBase> event, const LatencyRecord& latency);
  // Takes the event and both lists as they are.
  MergedInputEvent(std::unique_ptr<InputEventBase> event, InputEventList coalesced, InputEventList attached,
                   const LatencyRecord& latency);
  MergedInputEvent(const MergedInputEvent& other);
  MergedInputEvent& operator=(const MergedInputEvent&) = delete;
  ~MergedInputEvent();

  const InputEventBase& event() const { return *event_; }
  InputEventBase* mutable_event() { return event_.get(); }
  const LatencyRecord& latency() const { return latency_; }
  LatencyRecord* mutable_latency() { return &latency_; }

  void AppendMergedCopy(const InputEventBase& event);
  size_t MergedCopyCount() const { return coalesced_.size(); }
  // An index at or past the count ends the process.
  const InputEventBase& MergedCopyAt(size_t index) const;
  void AppendAttachedCopy(const InputEventBase& event);
  const InputEventList& AttachedCopies() const { return attached_; }

  bool CanMergeNewer(const MergedInputEvent& newer) const;
  // Merges the newer container's event into this one, which takes its time; a copy of it joins
  // the coalesced list.
  void MergeNewer(const MergedInputEvent& newer);

 private:
  std::unique_ptr<InputEventBase> event_;
  InputEventList coalesced_;
  InputEventList attached_;
  LatencyRecord latency_;
};

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_INPUT_INPUT_COALESCING_H_
