/*
 * Keeps a deadline, `state_.cutoff`, up to which gestures may still count towards the running
 * fling. `StartFling` records the velocity and device that later events are measured against, and
 * `ObserveGestureEvent` then either moves the deadline on, leaves it alone or clears the whole
 * state. A cleared state has zero velocity, so the events after a reset are ignored until
 * `StartFling` runs again. Time arithmetic saturates, so extreme time stamps cannot wrap into a
 * wrong deadline.
 */
#include "engine/browser/fling_boost_tracker.h"

#include <limits>

#include "render_common/input/synthetic_gesture.h"
#include "tracing/client/trace_event.h"

namespace engine {

namespace {

constexpr char kTraceCategory[] = "input";

// `from` plus `delta`, held at the largest time instead of wrapping.
base::TimeTicks SaturatedAdd(base::TimeTicks from, base::TimeDelta delta) {
  const int64_t base = from.ToInternalValue();
  int64_t sum = 0;
  // The sign of `delta` picks the limit, because an overflowing sum can only have run off in the
  // direction of the addend.
  if (__builtin_add_overflow(base, delta.InMicroseconds(), &sum))
    sum = delta.InMicroseconds() > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return base::TimeTicks::FromInternalValue(sum);
}

// A difference that does not fit 64 bits becomes `Max()`, which `ObserveGestureEvent` turns into
// an infinite interval and so a speed of 0.
base::TimeDelta SaturatedSince(base::TimeTicks later, base::TimeTicks earlier) {
  int64_t difference = 0;
  if (__builtin_sub_overflow(later.ToInternalValue(), earlier.ToInternalValue(), &difference))
    return base::TimeDelta::Max();
  return base::TimeDelta::FromMicroseconds(difference);
}

}  // namespace

// Opens no window by itself: `cutoff` stays as it was until a scroll end, a fling start or a
// cancel extends it.
void FlingBoostTracker::StartFling(float velocity_x, float velocity_y, int32_t source_device) {
  state_.velocity_x = velocity_x;
  state_.velocity_y = velocity_y;
  state_.source_device = source_device;
}

void FlingBoostTracker::ResetFlingBoost() {
  TRACE_EVENT0(kTraceCategory, "FlingBoostTracker::Reset");
  state_ = State();
}

void FlingBoostTracker::ResetWithInstant() {
  TRACE_EVENT_INSTANT0(kTraceCategory, "FlingBoostTracker::BoostEnded");
  ResetFlingBoost();
}

void FlingBoostTracker::ExtendWindow(base::TimeTicks from) { state_.cutoff = SaturatedAdd(from, kBoostWindow); }

void FlingBoostTracker::ObserveGestureEvent(const render_common::GestureInputEvent& event) {
  TRACE_EVENT1(kTraceCategory, "FlingBoostTracker::ObserveGestureEvent", "type",
               render_common::InputEventTypeName(event.type));
  if (state_.velocity_x == 0 && state_.velocity_y == 0) return;
  // A null cutoff skips this test. The deadline itself still counts: extended at 100 ms it is 150
  // ms, so an event at 150 ms is kept and one at 151 ms resets.
  if (!state_.cutoff.is_null() && event.time_stamp > state_.cutoff) {
    ResetWithInstant();
    return;
  }
  if (event.source_device != state_.source_device) {
    ResetFlingBoost();
    return;
  }
  switch (event.type) {
    case render_common::kGestureScrollBegin:
      // The first update of a new scroll has no predecessor and is therefore not judged by speed.
      state_.previous_update = base::TimeTicks();
      break;
    case render_common::kGestureScrollEnd:
    case render_common::kGestureFlingStart:
      ExtendWindow(event.time_stamp);
      break;
    case render_common::kGestureFlingCancel:
      // A cancel that asks for no boost ends the window.
      if (event.data.fling_cancel.flag_a) {
        ResetWithInstant();
      } else {
        state_.previous_update = base::TimeTicks();
        ExtendWindow(event.time_stamp);
      }
      break;
    case render_common::kGestureScrollUpdate: {
      const render_common::GestureScrollUpdateData& update = event.data.scroll_update;
      // Momentum updates of the fling itself say nothing about the person's scrolling.
      if (state_.cutoff.is_null() || update.phase == 2) break;
      // The dot product is positive when the scroll goes broadly the fling's way: velocity (1000,
      // 0) with delta (5, -3) gives 5000 and passes, while delta (0, 8) gives 0 and ends the
      // window. Written as `!(dot > 0)`, the test also rejects NaN.
      const float dot = state_.velocity_x * update.delta_x + state_.velocity_y * update.delta_y;
      if (!(dot > 0)) {
        ResetWithInstant();
        return;
      }
      if (!state_.previous_update.is_null()) {
        const base::TimeDelta elapsed = SaturatedSince(event.time_stamp, state_.previous_update);
        if (elapsed >= kMinSpeedInterval) {
          // An infinite interval is no speed at all.
          const double seconds = elapsed.is_max() ? std::numeric_limits<double>::infinity() : elapsed.InSecondsF();
          const double speed_x = update.delta_x / seconds;
          const double speed_y = update.delta_y / seconds;
          // Compares squares to avoid a root: 1 pixel in 10 ms is 100 a second, and 10000 is below
          // 22500, so the window ends; 2 pixels give 40000 and pass.
          if (speed_x * speed_x + speed_y * speed_y < double{kMinBoostSpeed} * kMinBoostSpeed) {
            ResetWithInstant();
            return;
          }
        }
      }
      state_.previous_update = event.time_stamp;
      ExtendWindow(event.time_stamp);
      break;
    }
    default:
      break;
  }
}

}  // namespace engine
