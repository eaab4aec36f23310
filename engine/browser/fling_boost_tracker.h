// Watches the gesture events of one input stream while a fling runs and keeps the window in which
// a new scroll in the fling's direction may still boost it instead of cancelling it. Any event that
// breaks the conditions resets the window. The fling's owner sets the fling's velocity and source
// device when the fling starts and reads the state. Used on the stream's sequence only.
#ifndef BRONTILE_ENGINE_BROWSER_FLING_BOOST_TRACKER_H_
#define BRONTILE_ENGINE_BROWSER_FLING_BOOST_TRACKER_H_

#include <cstdint>

#include "base/time/time.h"
#include "render_common/input/input_event.h"

namespace engine {

class FlingBoostTracker {
 public:
  // How long after the last event that kept it a boost stays possible.
  static constexpr base::TimeDelta kBoostWindow = base::TimeDelta::FromMilliseconds(50);
  // Scroll updates closer together than this are not judged by their speed.
  static constexpr base::TimeDelta kMinSpeedInterval = base::TimeDelta::FromMilliseconds(10);
  // Updates slower than this (pixels a second) end the boost window.
  static constexpr float kMinBoostSpeed = 150.0f;

  struct State {
    base::TimeTicks cutoff;  // null: no window
    float velocity_x = 0;
    float velocity_y = 0;
    uint64_t reserved = 0;
    int32_t source_device = 0;
    base::TimeTicks previous_update;  // null: none
  };

  // A fling of `velocity` from `source_device` started (the owner's call).
  void StartFling(float velocity_x, float velocity_y, int32_t source_device);
  void ResetFlingBoost();
  void ObserveGestureEvent(const render_common::GestureInputEvent& event);

  const State& state() const { return state_; }

 private:
  void ResetWithInstant();
  void ExtendWindow(base::TimeTicks from);

  State state_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_FLING_BOOST_TRACKER_H_
