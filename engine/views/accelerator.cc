#include "engine/views/accelerator.h"

#include <algorithm>
#include <vector>

#include "engine/common/keyboard_layout.h"

namespace views {

std::u16string Accelerator::GetShortcutText() const {
  std::u16string key;
  if ((key_code_ >= '0' && key_code_ <= '9') || (key_code_ >= 'A' && key_code_ <= 'Z')) {
    key = std::u16string(1, static_cast<char16_t>(key_code_));
  } else if (key_code_ >= 0x70 && key_code_ <= 0x87) {  // F1 to F24
    std::string f = "F" + std::to_string(key_code_ - 0x70 + 1);
    key.assign(f.begin(), f.end());
  } else {
    switch (key_code_) {
      case engine::kVkeyTab:
        key = u"Tab";
        break;
      case engine::kVkeyReturn:
        key = u"Enter";
        break;
      case engine::kVkeyEscape:
        key = u"Esc";
        break;
      case engine::kVkeySpace:
        key = u"Space";
        break;
      case engine::kVkeyBack:
        key = u"Backspace";
        break;
      case engine::kVkeyDelete:
        key = u"Del";
        break;
      case engine::kVkeyInsert:
        key = u"Ins";
        break;
      case engine::kVkeyHome:
        key = u"Home";
        break;
      case engine::kVkeyEnd:
        key = u"End";
        break;
      case engine::kVkeyPrior:
        key = u"PgUp";
        break;
      case engine::kVkeyNext:
        key = u"PgDn";
        break;
      case engine::kVkeyLeft:
        key = u"Left";
        break;
      case engine::kVkeyRight:
        key = u"Right";
        break;
      case engine::kVkeyUp:
        key = u"Up";
        break;
      case engine::kVkeyDown:
        key = u"Down";
        break;
      case engine::kVkeyMenu:
        key = u"Alt";
        break;
      default:
        key = u"?";
        break;
    }
  }
  std::u16string text;
  if (IsCtrlDown()) text += u"Ctrl+";
  if (IsAltDown()) text += u"Alt+";
  if (IsShiftDown()) text += u"Shift+";
  if (modifiers_ & kEventFlagCommandDown) text += u"Win+";
  return text + key;
}

AcceleratorManager::AcceleratorManager() = default;
AcceleratorManager::~AcceleratorManager() = default;

void AcceleratorManager::Register(const Accelerator& accelerator, Priority priority, AcceleratorTarget* target) {
  std::list<Entry>& entries = targets_[accelerator];
  for (const Entry& entry : entries) {
    if (entry.target == target) return;
  }
  if (priority == Priority::kHigh) {
    // After the high-priority targets registered earlier, before every normal one.
    auto it =
        std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.priority != Priority::kHigh; });
    entries.insert(it, {target, priority});
  } else {
    entries.push_back({target, priority});
  }
}

void AcceleratorManager::Unregister(const Accelerator& accelerator, AcceleratorTarget* target) {
  auto it = targets_.find(accelerator);
  if (it == targets_.end()) return;
  it->second.remove_if([target](const Entry& e) { return e.target == target; });
  if (it->second.empty()) targets_.erase(it);
}

void AcceleratorManager::UnregisterAll(AcceleratorTarget* target) {
  for (auto it = targets_.begin(); it != targets_.end();) {
    it->second.remove_if([target](const Entry& e) { return e.target == target; });
    it = it->second.empty() ? targets_.erase(it) : std::next(it);
  }
}

bool AcceleratorManager::IsRegistered(const Accelerator& accelerator) const { return targets_.count(accelerator) != 0; }

bool AcceleratorManager::HasPriorityHandler(const Accelerator& accelerator) const {
  auto it = targets_.find(accelerator);
  return it != targets_.end() && it->second.front().priority == Priority::kHigh &&
         it->second.front().target->CanHandleAccelerators();
}

bool AcceleratorManager::Process(const Accelerator& accelerator) {
  auto it = targets_.find(accelerator);
  if (it == targets_.end()) return false;
  // A snapshot, so that targets may change the registrations while they run.
  std::vector<AcceleratorTarget*> snapshot;
  for (const Entry& entry : it->second) snapshot.push_back(entry.target);
  for (AcceleratorTarget* target : snapshot) {
    auto current = targets_.find(accelerator);
    if (current == targets_.end()) return false;
    bool still_registered = std::any_of(current->second.begin(), current->second.end(),
                                        [target](const Entry& e) { return e.target == target; });
    if (!still_registered || !target->CanHandleAccelerators()) continue;
    if (target->AcceleratorPressed(accelerator)) return true;
  }
  return false;
}

}  // namespace views
