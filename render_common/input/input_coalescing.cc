/*
 * Decides whether a newer queued input event may be folded into an older one, performs that merge,
 * and implements the container that holds the result. A container's CanMergeNewer and MergeNewer
 * go through the event's virtual CanCoalesce and Coalesce, which forward to the rule pair for
 * mouse, wheel or gesture events. The Coalesce half casts without checking, so a merge must follow
 * a positive answer for the same pair. Mouse and wheel merges start from the newer event and add
 * back what the older one had accumulated, while gesture merges update the older event in place.
 */
#include "render_common/input/input_coalescing.h"

#include <cmath>
#include <limits>

#include "base/logging.h"
#include "tracing/client/trace_event.h"

namespace render_common {
namespace {

// Adds in unsigned arithmetic because signed overflow is undefined in C++; the largest value plus
// 1 becomes the smallest.
int32_t WrappingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// A zero on either side gives the neutral ratio 1, which also avoids dividing by zero when merged
// deltas cancel out.
float RatioOf(float unaccelerated, float delta) {
  if (unaccelerated == 0 || delta == 0) return 1.0f;
  return unaccelerated / delta;
}

// Truncated toward zero; values outside the 32-bit range (and NaN) saturate instead of being
// undefined.
int32_t TruncatedMovement(float value) {
  if (std::isnan(value)) return 0;
  // 2147483648 is exact as a float while the largest int32_t is not, so the bound is tested with
  // >= before the cast.
  if (value >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace

void InitLatencyRecord(LatencyRecord* record) { *record = LatencyRecord(); }
void CopyLatencyRecord(LatencyRecord* target, const LatencyRecord& source) { *target = source; }

bool CanCoalesceMouseInputEvents(const MouseInputEvent& event, const InputEventBase& newer) {
  // The type code has to be tested as well as the class: WheelInputEvent derives from
  // MouseInputEvent, so the cast below would accept a wheel event.
  if (!IsMouseEventType(newer.type)) return false;
  const auto* other = dynamic_cast<const MouseInputEvent*>(&newer);
  if (!other) return false;
  return event.type == kMouseMove && other->type == kMouseMove && event.modifiers == other->modifiers &&
         event.pointer.pointer_id == other->pointer.pointer_id &&
         event.pointer.pointer_type == other->pointer.pointer_type;
}

void CoalesceMouseInputEvents(MouseInputEvent* event, const MouseInputEvent& newer) {
  // Saved first because the assignment below overwrites the whole mouse event. Movements of 3 and
  // then 4 merge to 7, at the newer event's position.
  const int32_t movement_x = event->pointer.movement_x;
  const int32_t movement_y = event->pointer.movement_y;
  static_cast<MouseInputEvent&>(*event) = newer;
  event->pointer.movement_x = WrappingAdd(event->pointer.movement_x, movement_x);
  event->pointer.movement_y = WrappingAdd(event->pointer.movement_y, movement_y);
}

bool CanCoalesceWheelInputEvents(const WheelInputEvent& event, const InputEventBase& newer) {
  if (newer.type != kMouseWheel) return false;
  const auto* other = dynamic_cast<const WheelInputEvent*>(&newer);
  if (!other) return false;
  if (event.modifiers != other->modifiers || event.delta_unit_code != other->delta_unit_code ||
      event.phase_merge != other->phase_merge) {
    return false;
  }
  // Equal phases merge whether or not phase_merge is set.
  if (event.phase == other->phase && event.second_phase == other->second_phase) return true;
  // With phase_merge set, a began event may also absorb a changed one. The second phases are not
  // compared in this case, and the merge keeps the newer one.
  return event.phase_merge && event.phase == WheelInputEvent::kPhaseBegan &&
         other->phase == WheelInputEvent::kPhaseChanged;
}

// Sums deltas, ticks and movement; fields not handled separately come from the newer event.
// Everything needed from the older event is read before it is overwritten.
void CoalesceWheelInputEvents(WheelInputEvent* event, const WheelInputEvent& newer) {
  const float delta_x = event->delta_x, delta_y = event->delta_y;
  const float ticks_x = event->wheel_ticks_x, ticks_y = event->wheel_ticks_y;
  const float movement_x = static_cast<float>(event->pointer.movement_x);
  const float movement_y = static_cast<float>(event->pointer.movement_y);
  const int32_t phase = event->phase;
  const int32_t dispatch_level = event->dispatch_level;
  // Weights each delta by its own ratio, so the merged ratio describes the sum. Deltas 10 at ratio
  // 0.5 and 20 at 0.25 give 5 + 5 = 10 unaccelerated over 30, a ratio of about 0.33.
  const float unaccelerated_x = delta_x * event->acceleration_ratio_x + newer.delta_x * newer.acceleration_ratio_x;
  const float unaccelerated_y = delta_y * event->acceleration_ratio_y + newer.delta_y * newer.acceleration_ratio_y;

  *event = newer;
  event->delta_x = newer.delta_x + delta_x;
  event->delta_y = newer.delta_y + delta_y;
  event->wheel_ticks_x = newer.wheel_ticks_x + ticks_x;
  event->wheel_ticks_y = newer.wheel_ticks_y + ticks_y;
  // Unlike mouse merging, this sum is made in float and saturates at the int32_t limits instead of
  // wrapping. Movements beyond 2^24 can lose their low digits.
  event->pointer.movement_x = TruncatedMovement(static_cast<float>(newer.pointer.movement_x) + movement_x);
  event->pointer.movement_y = TruncatedMovement(static_cast<float>(newer.pointer.movement_y) + movement_y);
  // Must follow the delta sums, since it divides by the merged delta.
  event->acceleration_ratio_x = RatioOf(unaccelerated_x, event->delta_x);
  event->acceleration_ratio_y = RatioOf(unaccelerated_y, event->delta_y);
  // The lower of the two dispatch levels wins.
  event->dispatch_level = std::min(dispatch_level, newer.dispatch_level);
  // After a positive CanCoalesceWheelInputEvents, phases can differ only as began followed by
  // changed. The merged event stays began, so the opening of the sequence is not lost.
  if (newer.phase_merge && newer.phase != phase) event->phase = WheelInputEvent::kPhaseBegan;
}

bool CanCoalesceGestureInputEvents(const GestureInputEvent& event, const InputEventBase& newer) {
  if (!IsGestureEventType(newer.type)) return false;
  const auto* other = dynamic_cast<const GestureInputEvent*>(&newer);
  if (!other) return false;
  if (event.type != other->type || event.source_device != other->source_device ||
      event.modifiers != other->modifiers) {
    return false;
  }
  if (event.type == kGestureScrollUpdate) return true;
  if (event.type == kGesturePinchUpdate) {
    // Pinch updates must lie less than one unit apart on both axes; a NaN position fails the
    // comparison and prevents the merge.
    return std::fabs(event.position_x - other->position_x) < 1.0f &&
           std::fabs(event.position_y - other->position_y) < 1.0f;
  }
  return false;
}

// Only the type's data changes; position and the other fields stay those of the older event.
void CoalesceGestureInputEvents(GestureInputEvent* event, const GestureInputEvent& newer) {
  if (event->type == kGestureScrollUpdate) {
    event->data.scroll_update.delta_x += newer.data.scroll_update.delta_x;
    event->data.scroll_update.delta_y += newer.data.scroll_update.delta_y;
  } else if (event->type == kGesturePinchUpdate) {
    // Scales are successive factors, so they multiply: 1.5 and then 2 gives 3. The result is held
    // between the smallest positive normal float and the largest finite one, so zero or a negative
    // product becomes that small positive value.
    float scale = event->data.pinch_update.scale * newer.data.pinch_update.scale;
    // NaN compares false both ways and stays.
    if (scale < std::numeric_limits<float>::min()) scale = std::numeric_limits<float>::min();
    else if (scale > std::numeric_limits<float>::max()) scale = std::numeric_limits<float>::max();
    event->data.pinch_update.scale = scale;
  }
}

bool MouseInputEvent::CanCoalesce(const InputEventBase& newer) const {
  return CanCoalesceMouseInputEvents(*this, newer);
}
void MouseInputEvent::Coalesce(const InputEventBase& newer) {
  // The cast is unchecked and relies on CanCoalesce having confirmed the class with its
  // dynamic_cast.
  CoalesceMouseInputEvents(this, static_cast<const MouseInputEvent&>(newer));
}
bool WheelInputEvent::CanCoalesce(const InputEventBase& newer) const {
  return CanCoalesceWheelInputEvents(*this, newer);
}
void WheelInputEvent::Coalesce(const InputEventBase& newer) {
  CoalesceWheelInputEvents(this, static_cast<const WheelInputEvent&>(newer));
}
bool GestureInputEvent::CanCoalesce(const InputEventBase& newer) const {
  return CanCoalesceGestureInputEvents(*this, newer);
}
void GestureInputEvent::Coalesce(const InputEventBase& newer) {
  CoalesceGestureInputEvents(this, static_cast<const GestureInputEvent&>(newer));
}

MergedInputEvent::MergedInputEvent(std::unique_ptr<InputEventBase> event, const LatencyRecord& latency)
    : event_(std::move(event)), latency_(latency) {
  // Checked before the clone below dereferences the event. The other members count on event_ being
  // non-null as well.
  CHECK(event_) << "a merged input event needs an event";
  coalesced_.push_back(event_->CloneEvent());
}

// No copy of the event is added here, so the coalesced list may be empty. Entries in both lists
// must be non-null, because copying the container dereferences them.
MergedInputEvent::MergedInputEvent(std::unique_ptr<InputEventBase> event, InputEventList coalesced,
                                   InputEventList attached, const LatencyRecord& latency)
    : event_(std::move(event)), coalesced_(std::move(coalesced)), attached_(std::move(attached)), latency_(latency) {
  CHECK(event_) << "a merged input event needs an event";
}

// Deep copy: each event is cloned through its virtual CloneEvent, so the two containers share no
// events and derived types survive.
MergedInputEvent::MergedInputEvent(const MergedInputEvent& other)
    : event_(other.event_->CloneEvent()), latency_(other.latency_) {
  coalesced_.reserve(other.coalesced_.size());
  for (const auto& event : other.coalesced_) coalesced_.push_back(event->CloneEvent());
  attached_.reserve(other.attached_.size());
  for (const auto& event : other.attached_) attached_.push_back(event->CloneEvent());
}

// Releases the attached copies first, then the coalesced ones, each from last to first, and the
// main event at the end.
MergedInputEvent::~MergedInputEvent() {
  while (!attached_.empty()) attached_.pop_back();
  while (!coalesced_.empty()) coalesced_.pop_back();
  event_.reset();
}

void MergedInputEvent::AppendMergedCopy(const InputEventBase& event) { coalesced_.push_back(event.CloneEvent()); }

const InputEventBase& MergedInputEvent::MergedCopyAt(size_t index) const {
  CHECK_LT(index, coalesced_.size());
  return *coalesced_[index];
}

void MergedInputEvent::AppendAttachedCopy(const InputEventBase& event) { attached_.push_back(event.CloneEvent()); }

bool MergedInputEvent::CanMergeNewer(const MergedInputEvent& newer) const {
  return event_->CanCoalesce(*newer.event_);
}

// Call only after CanMergeNewer returned true. The newer container is left untouched, and this one
// keeps its own latency record and trace id.
void MergedInputEvent::MergeNewer(const MergedInputEvent& newer) {
  TRACE_EVENT2("input", "MergedInputEvent::MergeNewer", "trace_id", static_cast<uint64_t>(latency_.trace_id),
               "newer_trace_id", static_cast<uint64_t>(newer.latency_.trace_id));
  const base::TimeTicks newer_time = newer.event_->time_stamp;
  event_->Coalesce(*newer.event_);
  // Mouse and wheel merges already copy the newer time, but gesture merges do not; setting it here
  // gives all of them the same result.
  event_->time_stamp = newer_time;
  // Appending at the end keeps the list oldest first. The copy is taken from the newer event, so
  // it holds that event's own deltas and not the merged sums.
  coalesced_.push_back(newer.event_->CloneEvent());
  TRACE_EVENT_INSTANT2("input", "CoalescedInto", "trace_id", static_cast<uint64_t>(newer.latency_.trace_id),
                       "into_trace_id", static_cast<uint64_t>(latency_.trace_id));
}

}  // namespace render_common
