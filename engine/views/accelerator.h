// Keyboard accelerators: a key code with modifier flags (and whether it fires on the press or the
// release of the key), the targets that handle them and the manager that finds the handler.
#ifndef BRONTILE_ENGINE_VIEWS_ACCELERATOR_H_
#define BRONTILE_ENGINE_VIEWS_ACCELERATOR_H_

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <tuple>

#include "engine/views/event.h"

namespace views {

class Accelerator {
 public:
  enum class KeyState : int32_t { kPressed = 0, kReleased = 1 };

  Accelerator() = default;
  // `modifiers` are kEventFlag* bits; only the modifier keys among them count.
  Accelerator(int32_t key_code, int32_t modifiers, KeyState state = KeyState::kPressed)
      : key_code_(key_code), modifiers_(modifiers & kModifierFlagsMask), key_state_(state) {}
  explicit Accelerator(const KeyEvent& event)
      : Accelerator(event.key_code(), event.flags(),
                    event.type() == kEventKeyReleased ? KeyState::kReleased : KeyState::kPressed) {}

  int32_t key_code() const { return key_code_; }
  int32_t modifiers() const { return modifiers_; }
  KeyState key_state() const { return key_state_; }
  bool IsShiftDown() const { return modifiers_ & kEventFlagShiftDown; }
  bool IsCtrlDown() const { return modifiers_ & kEventFlagControlDown; }
  bool IsAltDown() const { return modifiers_ & kEventFlagAltDown; }
  // "Ctrl+Shift+F5" style text, for menus.
  std::u16string GetShortcutText() const;

  // Ordered by key code, then modifiers, then key state.
  friend auto operator<=>(const Accelerator& a, const Accelerator& b) {
    return std::tie(a.key_code_, a.modifiers_, a.key_state_) <=> std::tie(b.key_code_, b.modifiers_, b.key_state_);
  }
  friend bool operator==(const Accelerator&, const Accelerator&) = default;

 private:
  int32_t key_code_ = 0;
  int32_t modifiers_ = 0;
  KeyState key_state_ = KeyState::kPressed;
};

class AcceleratorTarget {
 public:
  virtual ~AcceleratorTarget() = default;
  // True when the target took the accelerator (no later target is asked).
  virtual bool AcceleratorPressed(const Accelerator& accelerator) = 0;
  // A target that answers false is skipped (a disabled or hidden view).
  virtual bool CanHandleAccelerators() const { return true; }
};

// Targets by accelerator. High-priority targets are asked before normal ones; within a priority,
// in the order they were registered. A target is registered at most once per accelerator.
class AcceleratorManager {
 public:
  enum class Priority : int32_t { kNormal = 0, kHigh = 1 };

  AcceleratorManager();
  AcceleratorManager(const AcceleratorManager&) = delete;
  AcceleratorManager& operator=(const AcceleratorManager&) = delete;
  ~AcceleratorManager();

  void Register(const Accelerator& accelerator, Priority priority, AcceleratorTarget* target);
  void Unregister(const Accelerator& accelerator, AcceleratorTarget* target);
  void UnregisterAll(AcceleratorTarget* target);
  bool IsRegistered(const Accelerator& accelerator) const;
  bool HasPriorityHandler(const Accelerator& accelerator) const;
  // Asks the targets in order until one takes the accelerator; true when one did. A target may
  // register or unregister (itself or others) while it runs: targets unregistered meanwhile are not
  // asked, targets registered meanwhile wait for the next accelerator.
  bool Process(const Accelerator& accelerator);

 private:
  struct Entry {
    AcceleratorTarget* target;
    Priority priority;
  };
  std::map<Accelerator, std::list<Entry>> targets_;
};

}  // namespace views

#endif  // BRONTILE_ENGINE_VIEWS_ACCELERATOR_H_
