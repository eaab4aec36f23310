/*
 * Keeps the touch layout state and the tablet mode flag, and runs the subscribed closures when the
 * answer derived from the two changes. Each setter must read touch_ui() before it stores, or
 * Update would have nothing to compare with.
 */
#include "engine/views/touch_ui.h"

#include <vector>

namespace views {

TouchUiController::TouchUiController() = default;
TouchUiController::~TouchUiController() = default;

TouchUiController& TouchUiController::Get() {
  static TouchUiController* controller = new TouchUiController();
  return *controller;
}

void TouchUiController::SetState(State state) {
  bool was = touch_ui();
  state_ = state;
  Update(was);
}

void TouchUiController::SetTabletMode(bool tablet_mode) {
  bool was = touch_ui();
  tablet_mode_ = tablet_mode;
  Update(was);
}

int32_t TouchUiController::Subscribe(base::RepeatingClosure callback) {
  int32_t id = next_id_++;
  callbacks_.emplace(id, std::move(callback));
  return id;
}

void TouchUiController::Unsubscribe(int32_t id) { callbacks_.erase(id); }

void TouchUiController::Update(bool was_touch) {
  // Turning tablet mode on under kDisabled changes no answer and so runs no callback.
  if (touch_ui() == was_touch) return;
  // Subscribers may unsubscribe (themselves or others) while they run.
  std::vector<int32_t> ids;
  for (const auto& [id, callback] : callbacks_) ids.push_back(id);
  for (int32_t id : ids) {
    auto it = callbacks_.find(id);
    if (it == callbacks_.end()) continue;
    // Run from a copy, since erasing the map entry during the call would destroy the original.
    base::RepeatingClosure callback = it->second;
    callback.Run();
  }
}

}  // namespace views
