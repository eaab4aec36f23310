/*
 * Grants a page's pointer and keyboard lock requests at once, and takes both back along with
 * fullscreen when Escape is pressed. The lock flags live here, while fullscreen is read from the
 * owning page object.
 */
#include "runtime/api/page/exclusive_access.h"

#include "runtime/api/page/page_object.h"

namespace runtime {

void ExclusiveAccessManager::LockPointer(engine::PageContents* page, bool user_gesture,
                                         bool last_unlocked_by_target) {
  pointer_locked_ = true;
  page->GotResponseToPointerLockRequest(engine::PointerLockResult::kSuccess);
}

void ExclusiveAccessManager::LockKeyboard(engine::PageContents* page, bool esc_key_locked) {
  keyboard_locked_ = true;
  esc_key_locked_ = esc_key_locked;
  page->GotResponseToKeyboardLockRequest(true);
}

bool ExclusiveAccessManager::HandleUserKeyEvent(const engine::NativeKeyboardEvent& event) {
  if (engine::KeyCodeOf(event) != kEscapeKeyCode || (event.type != engine::kRawKeyDown && event.type != engine::kKeyDown))
    return false;
  // A page that locked Escape gets it.
  if (keyboard_locked_ && esc_key_locked_) return false;
  // The page may be null; the flags are still cleared then and only the notices to it are skipped.
  engine::PageContents* page = owner_->page();
  bool used = false;
  if (pointer_locked_) {
    // Cleared before the page is told, so a QueryState() made from inside that notice already sees
    // the lock gone.
    pointer_locked_ = false;
    if (page) page->LostPointerLock();
    used = true;
  }
  if (keyboard_locked_) {
    // Clears the Escape flag as well, so a later lock starts without it.
    CancelKeyboardLock();
    if (page) page->GotResponseToKeyboardLockRequest(false);
    used = true;
  }
  if (owner_->html_fullscreen_ && owner_->owner_window()) {
    owner_->ExitFullscreenModeForTab(page);
    used = true;
  }
  return used;
}

engine::ExclusiveAccessState ExclusiveAccessManager::QueryState() const {
  engine::ExclusiveAccessState state;
  state.page_fullscreen = owner_->html_fullscreen_;
  state.pointer_locked = pointer_locked_;
  state.keyboard_locked = keyboard_locked_;
  state.esc_key_locked = esc_key_locked_;
  return state;
}

}  // namespace runtime
