// What a page holds of its window exclusively: the pointer lock, the keyboard lock and
// fullscreen. The page object keeps one; the Escape key lets go of what the page holds (unless
// the page locked Escape itself).
#ifndef BRONTILE_RUNTIME_API_PAGE_EXCLUSIVE_ACCESS_H_
#define BRONTILE_RUNTIME_API_PAGE_EXCLUSIVE_ACCESS_H_

#include "engine/browser/page_contents.h"

namespace runtime {

class PageObject;

// The key code of Escape.
inline constexpr int32_t kEscapeKeyCode = 0x1B;

class ExclusiveAccessManager {
 public:
  explicit ExclusiveAccessManager(PageObject* owner) : owner_(owner) {}
  ExclusiveAccessManager(const ExclusiveAccessManager&) = delete;
  ExclusiveAccessManager& operator=(const ExclusiveAccessManager&) = delete;

  // Grants the page the pointer lock.
  void LockPointer(engine::PageContents* page, bool user_gesture, bool last_unlocked_by_target);
  void OnPointerLost() { pointer_locked_ = false; }
  bool pointer_locked() const { return pointer_locked_; }
  // Grants the page the keyboard lock (Escape included when `esc_key_locked`).
  void LockKeyboard(engine::PageContents* page, bool esc_key_locked);
  void CancelKeyboardLock() { keyboard_locked_ = esc_key_locked_ = false; }
  bool keyboard_locked() const { return keyboard_locked_; }
  // What the page holds now: its own fullscreen and both locks.
  engine::ExclusiveAccessState QueryState() const;

  // A key of the window before the page sees it: Escape lets go of the page's locks and its
  // fullscreen. True when it did (the key is used up).
  bool HandleUserKeyEvent(const engine::NativeKeyboardEvent& event);

 private:
  PageObject* const owner_;
  bool pointer_locked_ = false;
  bool keyboard_locked_ = false;
  bool esc_key_locked_ = false;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_EXCLUSIVE_ACCESS_H_
