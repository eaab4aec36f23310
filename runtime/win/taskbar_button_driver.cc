#include "runtime/win/taskbar_button_driver.h"

#include <utility>

#include "base/strings/utf.h"
#include "platform/icon/icon.h"

namespace runtime {
namespace {

// An icon of the image's 1× bitmap; null when the image has none.
platform::IconHandle IconFromImage(const engine::image::ImageValue& image) {
  if (image.IsEmpty()) return nullptr;
  return platform::CreateIconFromBitmap(image.GetBitmap());
}

}  // namespace

bool ThumbnailFlagFromWord(const std::string& word, uint32_t* flag) {
  static const struct {
    const char* word;
    uint32_t flag;
  } kFlags[] = {
      {"disabled", platform::kThumbButtonDisabled},
      {"dismissonclick", platform::kThumbButtonDismissOnClick},
      {"nobackground", platform::kThumbButtonNoBackground},
      {kThumbnailFlagHidden, platform::kThumbButtonHidden},
      {"noninteractive", platform::kThumbButtonNonInteractive},
  };
  for (const auto& entry : kFlags) {
    if (word == entry.word) {
      *flag = entry.flag;
      return true;
    }
  }
  return false;
}

TaskbarButtonDriver::TaskbarButtonDriver(TaskbarFactory factory) : factory_(std::move(factory)) {}

TaskbarButtonDriver::~TaskbarButtonDriver() = default;

bool TaskbarButtonDriver::InitializeTaskbar() {
  if (taskbar_) return true;
  std::unique_ptr<platform::Taskbar> taskbar = factory_ ? factory_.Run() : nullptr;
  if (!taskbar || !taskbar->Initialize()) return false;
  taskbar_ = std::move(taskbar);
  return true;
}

bool TaskbarButtonDriver::SetThumbnailButtons(platform::WindowHandle window,
                                              const std::vector<ThumbnailButton>& buttons) {
  if (buttons.size() > platform::kTaskbarButtonSlots) return false;
  if (!InitializeTaskbar()) return false;
  // Every flag word is checked before anything changes: an unknown one leaves the toolbar shown
  // and its callbacks in place.
  std::vector<uint32_t> flags(buttons.size(), 0);
  for (size_t i = 0; i < buttons.size(); ++i) {
    for (const std::string& word : buttons[i].flags) {
      uint32_t flag = 0;
      if (!ThumbnailFlagFromWord(word, &flag)) return false;
      flags[i] |= flag;
    }
  }
  click_callbacks_.clear();
  std::vector<platform::TaskbarButtonEntry> entries(platform::kTaskbarButtonSlots);
  // The icons live until the taskbar has taken the entries.
  std::vector<platform::IconHandle> icons;
  for (size_t i = 0; i < entries.size(); ++i) {
    platform::TaskbarButtonEntry& entry = entries[i];
    entry.id = kFirstThumbnailButtonId + static_cast<uint32_t>(i);
    entry.mask = platform::kThumbButtonMaskFlags;
    if (i >= buttons.size()) {
      entry.flags = platform::kThumbButtonHidden;
      continue;
    }
    const ThumbnailButton& button = buttons[i];
    entry.flags = flags[i];
    if (platform::IconHandle icon = IconFromImage(button.icon)) {
      entry.mask |= platform::kThumbButtonMaskIcon;
      entry.icon = icon.get();
      icons.push_back(std::move(icon));
    }
    if (!button.tooltip.empty()) {
      entry.mask |= platform::kThumbButtonMaskTooltip;
      std::u16string tooltip = base::Utf8ToUtf16(button.tooltip);
      if (tooltip.size() >= platform::kThumbButtonTooltipUnits) tooltip.resize(platform::kThumbButtonTooltipUnits - 1);
      entry.tooltip = std::move(tooltip);
    }
    click_callbacks_[entry.id] = button.click;
  }
  const bool ok = buttons_added_ ? taskbar_->UpdateButtons(window, entries) : taskbar_->AddButtons(window, entries);
  buttons_added_ = true;
  last_buttons_ = buttons;
  return ok;
}

void TaskbarButtonDriver::RestoreThumbnailButtons(platform::WindowHandle window) {
  if (!buttons_added_) return;
  buttons_added_ = false;
  const std::vector<ThumbnailButton> buttons = last_buttons_;
  SetThumbnailButtons(window, buttons);
}

bool TaskbarButtonDriver::HandleThumbnailButtonEvent(uint32_t id) {
  auto it = click_callbacks_.find(id);
  if (it == click_callbacks_.end()) return false;
  base::RepeatingClosure callback = it->second;
  if (callback) callback.Run();
  return true;
}

bool TaskbarButtonDriver::SetProgressBar(platform::WindowHandle window, double value, int32_t mode) {
  using platform::TaskbarProgressState;
  if (!InitializeTaskbar()) return false;
  if (value > kProgressIndeterminateAbove || mode == 1)
    return taskbar_->SetProgressState(window, TaskbarProgressState::kIndeterminate);
  if (value < 0 || mode == 0) return taskbar_->SetProgressState(window, TaskbarProgressState::kNoProgress);
  TaskbarProgressState state = mode == 2   ? TaskbarProgressState::kError
                               : mode == 3 ? TaskbarProgressState::kPaused
                                           : TaskbarProgressState::kNormal;
  if (!taskbar_->SetProgressState(window, state)) return false;
  return taskbar_->SetProgressValue(window, static_cast<uint64_t>(value * kProgressScale), 100);
}

bool TaskbarButtonDriver::SetOverlayIcon(platform::WindowHandle window, const engine::image::ImageValue& image,
                                         const std::string& description) {
  if (!InitializeTaskbar()) return false;
  platform::IconHandle icon = IconFromImage(image);
  return taskbar_->SetOverlayIcon(window, icon.get(), base::Utf8ToUtf16(description));
}

bool TaskbarButtonDriver::SetThumbnailClip(platform::WindowHandle window, const platform::ScreenRect& bounds) {
  if (!InitializeTaskbar()) return false;
  if (bounds.width == 0 || bounds.height == 0) return taskbar_->SetThumbnailClip(window, std::nullopt);
  // The window model's units are the screen's.
  return taskbar_->SetThumbnailClip(window, bounds);
}

bool TaskbarButtonDriver::SetThumbnailToolTip(platform::WindowHandle window, const std::string& text) {
  if (!InitializeTaskbar()) return false;
  return taskbar_->SetThumbnailTooltip(window, base::Utf8ToUtf16(text));
}

}  // namespace runtime
