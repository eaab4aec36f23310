/*
 * Combines a forced state with the system's tablet mode into one touch answer and tells
 * subscribers when that answer flips. Both setters take the old answer, store the new value and
 * leave the comparison to Update.
 */
#include "engine/views/touch_interface.h"

#include <vector>

namespace views {

TouchInterfaceController::TouchInterfaceController() = default;
TouchInterfaceController::~TouchInterfaceController() = default;

TouchInterfaceController& TouchInterfaceController::Get() {
  static TouchInterfaceController* controller = new TouchInterfaceController();
  return *controller;
}

void TouchInterfaceController::SetState(State state) {
  bool was = touch_mode();
  state_ = state;
  Update(was);
}

void TouchInterfaceController::SetTabletMode(bool tablet_mode) {
  bool was = touch_mode();
  tablet_mode_ = tablet_mode;
  Update(was);
}

int32_t TouchInterfaceController::Subscribe(base::RepeatingClosure callback) {
  int32_t id = next_id_++;
  callbacks_.emplace(id, std::move(callback));
  return id;
}

void TouchInterfaceController::Unsubscribe(int32_t id) { callbacks_.erase(id); }

void TouchInterfaceController::Update(bool was_touch) {
  // Going from kAuto in tablet mode to kEnabled leaves the answer true, so nobody is called.
  if (touch_mode() == was_touch) return;
  // Subscribers may unsubscribe (themselves or others) while they run.
  std::vector<int32_t> ids;
  for (const auto& [id, callback] : callbacks_) ids.push_back(id);
  for (int32_t id : ids) {
    auto it = callbacks_.find(id);
    if (it == callbacks_.end()) continue;
    // The copy keeps the closure alive if it unsubscribes itself while running.
    base::RepeatingClosure callback = it->second;
    callback.Run();
  }
}

}  // namespace views
