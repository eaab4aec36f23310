// A window's taskbar button as the window (and the application) drive it through the desktop's
// taskbar (platform/window/taskbar.h): the thumbnail toolbar of up to seven buttons with their click
// callbacks, the progress indicator, the overlay icon, the thumbnail's clip and its tooltip. The
// taskbar is made on first use and kept; a failed start leaves none, so the next call tries again.
// Every failure is reported by the result only. Main thread only.
#ifndef BRONTILE_RUNTIME_WIN_TASKBAR_BUTTON_DRIVER_H_
#define BRONTILE_RUNTIME_WIN_TASKBAR_BUTTON_DRIVER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "engine/common/image/image_value.h"
#include "platform/window/taskbar.h"

namespace runtime {

// A thumbnail-toolbar button. Copies share the icon and the click callback.
struct ThumbnailButton {
  std::string tooltip;
  engine::image::ImageValue icon;
  // Flag words: "disabled", "dismissonclick", "nobackground", "hidden", "noninteractive".
  std::vector<std::string> flags;
  base::RepeatingClosure click;
};

// The id of the first toolbar slot; slot i has id kFirstThumbnailButtonId + i.
inline constexpr uint32_t kFirstThumbnailButtonId = 40001;
inline constexpr char kThumbnailFlagHidden[] = "hidden";
static_assert(sizeof(kThumbnailFlagHidden) - 1 == 6);
// A progress value above this shows the indicator as indeterminate; shown values are
// value × kProgressScale out of 100.
inline constexpr double kProgressIndeterminateAbove = 1.0;
inline constexpr double kProgressScale = 100.0;

class TaskbarButtonDriver {
 public:
  using TaskbarFactory = base::RepeatingCallback<std::unique_ptr<platform::Taskbar>()>;
  // A driver over the taskbar the factory makes.
  explicit TaskbarButtonDriver(TaskbarFactory factory);
  TaskbarButtonDriver(const TaskbarButtonDriver&) = delete;
  TaskbarButtonDriver& operator=(const TaskbarButtonDriver&) = delete;
  virtual ~TaskbarButtonDriver();

  // Shows the buttons in the first slots and hides the rest; false for more than seven buttons or a
  // flag word the table does not have (the toolbar and its callbacks then stay as they were). The
  // first set of a window adds the toolbar, later ones update it.
  bool SetThumbnailButtons(platform::WindowHandle window, const std::vector<ThumbnailButton>& buttons);
  // Adds the last buttons anew (the taskbar button was made again); nothing when none were added.
  void RestoreThumbnailButtons(platform::WindowHandle window);
  // Runs the callback of the button with this id; false when there is none.
  bool HandleThumbnailButtonEvent(uint32_t id);
  // Cleared when the window hides, so that the next set adds the toolbar anew.
  void SetThumbnailButtonsAdded(bool added) { buttons_added_ = added; }
  bool thumbnail_buttons_added() const { return buttons_added_; }

  // Modes: 0 none, 1 indeterminate, 2 error, 3 paused, any other normal.
  bool SetProgressBar(platform::WindowHandle window, double value, int32_t mode);
  // An image that gives no icon removes the overlay.
  bool SetOverlayIcon(platform::WindowHandle window, const engine::image::ImageValue& image,
                      const std::string& description);
  // A clip of width or height 0 clears the clip.
  bool SetThumbnailClip(platform::WindowHandle window, const platform::ScreenRect& bounds);
  bool SetThumbnailToolTip(platform::WindowHandle window, const std::string& text);

 private:
  bool InitializeTaskbar();

  std::map<uint32_t, base::RepeatingClosure> click_callbacks_;
  std::vector<ThumbnailButton> last_buttons_;
  std::unique_ptr<platform::Taskbar> taskbar_;
  bool buttons_added_ = false;
  TaskbarFactory factory_;
};

// The system flag of a flag word; false for a word the table does not have.
bool ThumbnailFlagFromWord(const std::string& word, uint32_t* flag);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_TASKBAR_BUTTON_DRIVER_H_
