// Whether the user interface is laid out for touch: forced on, forced off, or following the
// system's tablet mode. Subscribers hear of every change of the answer. Main thread only.
#ifndef BRONTILE_ENGINE_VIEWS_TOUCH_INTERFACE_H_
#define BRONTILE_ENGINE_VIEWS_TOUCH_INTERFACE_H_

#include <cstdint>
#include <map>

#include "base/functional/callback.h"

namespace views {

class TouchInterfaceController {
 public:
  enum class State : int32_t { kDisabled = 0, kAuto = 1, kEnabled = 2 };

  TouchInterfaceController();
  TouchInterfaceController(const TouchInterfaceController&) = delete;
  TouchInterfaceController& operator=(const TouchInterfaceController&) = delete;
  ~TouchInterfaceController();

  // The process's controller (kAuto, not in tablet mode).
  static TouchInterfaceController& Get();

  // On for kEnabled, and for kAuto while the system is in tablet mode.
  bool touch_mode() const { return state_ == State::kEnabled || (state_ == State::kAuto && tablet_mode_); }
  State state() const { return state_; }
  void SetState(State state);
  bool tablet_mode() const { return tablet_mode_; }
  void SetTabletMode(bool tablet_mode);

  // The callback runs after each change of touch_mode() until the returned id is unsubscribed.
  int32_t Subscribe(base::RepeatingClosure callback);
  void Unsubscribe(int32_t id);

 private:
  void Update(bool was_touch);

  State state_ = State::kAuto;
  bool tablet_mode_ = false;
  int32_t next_id_ = 1;
  std::map<int32_t, base::RepeatingClosure> callbacks_;
};

}  // namespace views

#endif  // BRONTILE_ENGINE_VIEWS_TOUCH_INTERFACE_H_
