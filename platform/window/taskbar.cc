#include "platform/window/taskbar.h"

#include <utility>

#include "base/strings/utf.h"

namespace platform {

std::string_view TaskbarProgressStateName(TaskbarProgressState state) {
  switch (state) {
    case TaskbarProgressState::kNoProgress:
      return "none";
    case TaskbarProgressState::kIndeterminate:
      return "indeterminate";
    case TaskbarProgressState::kNormal:
      return "normal";
    case TaskbarProgressState::kError:
      return "error";
    case TaskbarProgressState::kPaused:
      return "paused";
  }
  return "none";
}

namespace {

// Keeps each window's taskbar state in the model.
class ModelTaskbar : public Taskbar {
 public:
  explicit ModelTaskbar(WindowModel* model) : model_(model) {}

  bool Initialize() override { return true; }

  bool AddButtons(WindowHandle window, const std::vector<TaskbarButtonEntry>& buttons) override {
    return SetButtons(window, buttons);
  }
  bool UpdateButtons(WindowHandle window, const std::vector<TaskbarButtonEntry>& buttons) override {
    return SetButtons(window, buttons);
  }

  bool SetProgressState(WindowHandle window, TaskbarProgressState state) override {
    return Change(window, [&](WindowTaskbarState& taskbar) {
      taskbar.progress_state = std::string(TaskbarProgressStateName(state));
      // Without a progress the value goes too.
      if (state == TaskbarProgressState::kNoProgress || state == TaskbarProgressState::kIndeterminate) {
        taskbar.completed = 0;
        taskbar.total = 0;
      }
    });
  }

  bool SetProgressValue(WindowHandle window, uint64_t completed, uint64_t total) override {
    return Change(window, [&](WindowTaskbarState& taskbar) {
      taskbar.completed = completed;
      taskbar.total = total;
    });
  }

  bool SetOverlayIcon(WindowHandle window, const Icon* icon, const std::u16string& description) override {
    return Change(window, [&](WindowTaskbarState& taskbar) {
      taskbar.overlay_icon = icon != nullptr;
      taskbar.overlay_description = icon ? base::Utf16ToUtf8(description) : std::string();
    });
  }

  bool SetThumbnailClip(WindowHandle window, const std::optional<ScreenRect>& clip) override {
    return Change(window, [&](WindowTaskbarState& taskbar) { taskbar.clip = clip; });
  }

  bool SetThumbnailTooltip(WindowHandle window, const std::u16string& tooltip) override {
    return Change(window, [&](WindowTaskbarState& taskbar) { taskbar.tooltip = base::Utf16ToUtf8(tooltip); });
  }

 private:
  template <typename Edit>
  bool Change(WindowHandle window, Edit&& edit) {
    if (!model_->Exists(window)) return false;
    WindowTaskbarState taskbar = model_->GetTaskbarState(window).value_or(WindowTaskbarState());
    edit(taskbar);
    return model_->SetTaskbarState(window, std::move(taskbar));
  }

  bool SetButtons(WindowHandle window, const std::vector<TaskbarButtonEntry>& entries) {
    if (entries.size() != kTaskbarButtonSlots) return false;
    return Change(window, [&](WindowTaskbarState& taskbar) {
      taskbar.buttons.clear();
      for (const TaskbarButtonEntry& entry : entries) {
        WindowTaskbarButton button;
        button.id = entry.id;
        if (entry.mask & kThumbButtonMaskFlags) button.flags = entry.flags;
        if (entry.mask & kThumbButtonMaskTooltip) button.tooltip = base::Utf16ToUtf8(entry.tooltip);
        button.icon = (entry.mask & kThumbButtonMaskIcon) && entry.icon;
        taskbar.buttons.push_back(std::move(button));
      }
    });
  }

  WindowModel* model_;
};

}  // namespace

std::unique_ptr<Taskbar> CreateModelTaskbar(WindowModel* model) { return std::make_unique<ModelTaskbar>(model); }

}  // namespace platform
