/*
 * Stores what callers ask of a window's taskbar entry in the window model, and separately answers
 * which display edges hide a taskbar. The taskbar setters go through one read-modify-write helper,
 * which copies the window's stored state, applies the caller's edit and hands the result back to
 * the model. The edge cache answers from a map at once, refreshes on a pool worker and takes the
 * reply through a weak reference, so a reply that outlives the cache does nothing.
 */
#include "platform/window/taskbar.h"

#include <utility>

#include "base/location.h"
#include "base/strings/utf.h"
#include "base/task/thread_pool.h"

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
  // Reached only by a value outside the enumerators, such as a cast 3; it reads as no progress.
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
      // The progress state is left as it is, so a value set under "none" is stored without turning
      // the indicator on.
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
  // Runs `edit` on a copy of the window's state, starting from an empty one when none was set yet.
  // The model compares the copy with what it holds, so an edit that changes nothing causes no
  // write.
  template <typename Edit>
  bool Change(WindowHandle window, Edit&& edit) {
    if (!model_->Exists(window)) return false;
    WindowTaskbarState taskbar = model_->GetTaskbarState(window).value_or(WindowTaskbarState());
    edit(taskbar);
    return model_->SetTaskbarState(window, std::move(taskbar));
  }

  bool SetButtons(WindowHandle window, const std::vector<TaskbarButtonEntry>& entries) {
    // Exactly seven entries are required; six or eight are refused before the stored buttons are
    // touched.
    if (entries.size() != kTaskbarButtonSlots) return false;
    return Change(window, [&](WindowTaskbarState& taskbar) {
      taskbar.buttons.clear();
      for (const TaskbarButtonEntry& entry : entries) {
        WindowTaskbarButton button;
        button.id = entry.id;
        // A part whose mask bit is clear stays at the new button's default. With mask 0xC the
        // flags and the tooltip are taken and the icon counts as absent, whatever `entry.icon`
        // holds.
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

AutohideEdgeCache::AutohideEdgeCache(ComputeEdges compute) : compute_(std::move(compute)) {}

AutohideEdgeCache::~AutohideEdgeCache() = default;

int32_t AutohideEdgeCache::QueryAutohideEdges(int64_t display, base::OnceClosure changed) {
  // Until the worker answers, the taskbar is taken to hide at the bottom.
  auto [entry, added] = edges_by_monitor_.emplace(display, kAutohideEdgeBottom);
  if (display != 0 && !in_callback_) {
    // The reply is compared with this value, not with the map at reply time: two queries in flight
    // that both saw 4 both run their callback when the worker answers 1.
    const int32_t before = entry->second;
    base::PostTaskAndReplyWithResultToThreadPool(
        base::SourceLocation::Current(),
        base::BindOnce([](ComputeEdges compute, int64_t display) { return compute(display); }, compute_, display),
        base::BindOnce(
            [](base::WeakReference<AutohideEdgeCache> weak, base::OnceClosure changed, int64_t display, int32_t before,
               int32_t computed) {
              if (AutohideEdgeCache* cache = weak.get())
                cache->OnAutohideEdgesComputed(std::move(changed), display, before, computed);
            },
            weak_factory_.GetWeakReference(), std::move(changed), display, before));
  }
  return entry->second;
}

void AutohideEdgeCache::OnAutohideEdgesComputed(base::OnceClosure changed, int64_t display, int32_t before,
                                                int32_t computed) {
  // Stored before the callback runs, so a query made from inside it already gets the new edges.
  edges_by_monitor_[display] = computed;
  if (computed == before) return;
  // While the flag is set, queries answer from the map and start no computation; otherwise a
  // callback that queries again could keep triggering itself. Restoring the earlier value, not
  // false, keeps an outer callback guarded.
  const bool was_in_callback = in_callback_;
  in_callback_ = true;
  std::move(changed).Run();
  in_callback_ = was_in_callback;
}

}  // namespace platform
