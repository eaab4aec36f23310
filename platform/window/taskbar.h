// What a window's taskbar host asks of the desktop's taskbar: the thumbnail toolbar (always seven
// button slots), the progress indicator, the overlay icon, the part of the window the thumbnail
// shows and the thumbnail's tooltip. Each call answers whether the taskbar took it.
//
// On Linux the taskbar is the window model's (CreateModelTaskbar): each window's taskbar state is
// kept in the model and written to its state file under "taskbar":
//   {"buttons":[{"id":40001,"flags":8,"tooltip":"..","icon":false},...],
//    "progress":{"state":"none"|"indeterminate"|"normal"|"error"|"paused","completed":..,"total":..},
//    "overlay":{"icon":..,"description":".."},"clip":{"x":..,"y":..,"width":..,"height":..}|null,
//    "tooltip":".."}
// Main thread only.
//
// AutohideEdgeCache answers on which edges of a display a taskbar hides itself, so that a window
// covering the whole display leaves it room: the cached answer at once (the bottom edge until the
// first computation), and the computation on a worker, whose answer calls back when it changed.
#ifndef BRONTILE_PLATFORM_WINDOW_TASKBAR_H_
#define BRONTILE_PLATFORM_WINDOW_TASKBAR_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "platform/window/window_model.h"

namespace platform {

class Icon;

// The thumbnail toolbar's slot count, and the parts of a button entry its mask says are set.
inline constexpr size_t kTaskbarButtonSlots = 7;
inline constexpr uint32_t kThumbButtonMaskIcon = 0x2;
inline constexpr uint32_t kThumbButtonMaskTooltip = 0x4;
inline constexpr uint32_t kThumbButtonMaskFlags = 0x8;
// A button's flags.
inline constexpr uint32_t kThumbButtonDisabled = 0x1;
inline constexpr uint32_t kThumbButtonDismissOnClick = 0x2;
inline constexpr uint32_t kThumbButtonNoBackground = 0x4;
inline constexpr uint32_t kThumbButtonHidden = 0x8;
inline constexpr uint32_t kThumbButtonNonInteractive = 0x10;
// The tooltip buffer of an entry, in UTF-16 units with the terminator.
inline constexpr size_t kThumbButtonTooltipUnits = 260;

struct TaskbarButtonEntry {
  uint32_t mask = 0;
  uint32_t id = 0;
  const Icon* icon = nullptr;  // valid for the call only
  std::u16string tooltip;
  uint32_t flags = 0;
};

// Progress states.
enum class TaskbarProgressState : uint32_t {
  kNoProgress = 0,
  kIndeterminate = 1,
  kNormal = 2,
  kError = 4,
  kPaused = 8,
};
std::string_view TaskbarProgressStateName(TaskbarProgressState state);

class Taskbar {
 public:
  virtual ~Taskbar() = default;
  virtual bool Initialize() = 0;
  virtual bool AddButtons(WindowHandle window, const std::vector<TaskbarButtonEntry>& buttons) = 0;
  virtual bool UpdateButtons(WindowHandle window, const std::vector<TaskbarButtonEntry>& buttons) = 0;
  virtual bool SetProgressState(WindowHandle window, TaskbarProgressState state) = 0;
  virtual bool SetProgressValue(WindowHandle window, uint64_t completed, uint64_t total) = 0;
  // A null icon removes the overlay.
  virtual bool SetOverlayIcon(WindowHandle window, const Icon* icon, const std::u16string& description) = 0;
  // No clip: the whole window.
  virtual bool SetThumbnailClip(WindowHandle window, const std::optional<ScreenRect>& clip) = 0;
  virtual bool SetThumbnailTooltip(WindowHandle window, const std::u16string& tooltip) = 0;
};

// The taskbar over `model`'s windows; a call for a window the model does not have fails.
std::unique_ptr<Taskbar> CreateModelTaskbar(WindowModel* model);

// Edges of a display with an autohiding taskbar (bits combine).
inline constexpr int32_t kAutohideEdgeTop = 0x1;
inline constexpr int32_t kAutohideEdgeLeft = 0x2;
inline constexpr int32_t kAutohideEdgeBottom = 0x4;
inline constexpr int32_t kAutohideEdgeRight = 0x8;

class AutohideEdgeCache {
 public:
  // A display's edges (its id; 0 is no display); runs on a worker of the thread pool and may block.
  using ComputeEdges = std::function<int32_t(int64_t display)>;
  explicit AutohideEdgeCache(ComputeEdges compute);
  AutohideEdgeCache(const AutohideEdgeCache&) = delete;
  AutohideEdgeCache& operator=(const AutohideEdgeCache&) = delete;
  ~AutohideEdgeCache();

  // The cached edges of the display (kAutohideEdgeBottom when it has none yet). For a display
  // (not 0), and not from inside a change callback, a computation starts; when its answer differs
  // from the edges cached now, `changed` runs once (after the new edges are cached). Otherwise
  // `changed` is dropped unrun.
  int32_t QueryAutohideEdges(int64_t display, base::OnceClosure changed);

 private:
  void OnAutohideEdgesComputed(base::OnceClosure changed, int64_t display, int32_t before, int32_t computed);

  ComputeEdges compute_;
  std::map<int64_t, int32_t> edges_by_monitor_;
  bool in_callback_ = false;
  base::WeakReferenceFactory<AutohideEdgeCache> weak_factory_{this};
};

}  // namespace platform

#endif  // BRONTILE_PLATFORM_WINDOW_TASKBAR_H_
