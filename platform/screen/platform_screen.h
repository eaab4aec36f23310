// The screen service: the desktop's displays (bounds, work area, scale factor, rotation), read
// from the JSON file that BRONTILE_DISPLAYS names and watched for changes made to it from outside,
// so that observers hear of displays connected, disconnected and changed. Without the variable the
// process's screen (Get) is the X display's (x_screen_displays.h) when there is one; otherwise (or
// while the file does not read) there is one 1920x1080 display at scale 1. The accepted list
// also becomes the process's display model. Main thread only.
//
// The file: [{"id": 1, "bounds": {"x": 0, "y": 0, "width": 1920, "height": 1080},
//             "workArea": {...}, "scaleFactor": 1.5, "rotation": 90}, ...]; the first display is
// the primary one; "workArea" defaults to the bounds, "scaleFactor" to 1, "rotation" to 0.
// "autohideTaskbar": ["bottom", "left", ...] names the edges where a taskbar hides itself (none by
// default).
//
// Physical (device-pixel) coordinates: each display keeps its origin and scales its extent, so a
// logical point p of display d is d.origin + (p - d.origin) * d.scale_factor in pixels.
#ifndef BRONTILE_PLATFORM_SCREEN_PLATFORM_SCREEN_H_
#define BRONTILE_PLATFORM_SCREEN_PLATFORM_SCREEN_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/files/file_path.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "platform/window/display_model.h"

namespace platform {

struct ScreenDisplay {
  int64_t id = 0;
  ScreenRect bounds;
  ScreenRect work_area;
  float scale_factor = 1.0f;
  // Clockwise degrees: 0, 90, 180 or 270.
  int32_t rotation = 0;
  // kAutohideEdge* bits (platform/window/taskbar.h).
  int32_t autohide_taskbar_edges = 0;
  friend bool operator==(const ScreenDisplay&, const ScreenDisplay&) = default;
};

// The metrics a change names, as bits.
enum DisplayMetric : uint32_t {
  kDisplayMetricBounds = 1,
  kDisplayMetricWorkArea = 2,
  kDisplayMetricScaleFactor = 4,
  kDisplayMetricRotation = 8,
};

class ScreenObserver {
 public:
  virtual ~ScreenObserver() = default;
  virtual void OnDisplayAdded(const ScreenDisplay& display) {}
  virtual void OnDisplayRemoved(const ScreenDisplay& display) {}
  virtual void OnDisplayMetricsChanged(const ScreenDisplay& display, uint32_t changed_metrics) {}
};

// The displays of the file's text; false (and `out` untouched) for text that is not such a list,
// or a list the display model refuses (empty, an id 0 or repeated, no area, a scale not above 0)
// or with a rotation other than 0, 90, 180 and 270.
bool ParseDisplaysJson(std::string_view text, std::vector<ScreenDisplay>* out);

// The autohide edges of display `id` in the displays file (0 when the file does not read or has no
// such display): the computation of an AutohideEdgeCache (it reads the file on each call, from
// any thread).
int32_t ReadAutohideTaskbarEdges(const base::FilePath& file, int64_t id);
// The same for the file BRONTILE_DISPLAYS names.
int32_t ReadAutohideTaskbarEdgesOfDisplaysFile(int64_t id);

// The pixel rect of a display.
ScreenRect PhysicalBounds(const ScreenDisplay& display);

class PlatformScreen {
 public:
  // Displays from `file` (the default one when it is empty or does not read), watched from a
  // thread of the screen's own; changes are taken in on `runner`'s sequence.
  PlatformScreen(base::FilePath file, std::shared_ptr<base::SequencedTaskRunner> runner);
  PlatformScreen(const PlatformScreen&) = delete;
  PlatformScreen& operator=(const PlatformScreen&) = delete;
  ~PlatformScreen();

  // The process's screen, made on first use from BRONTILE_DISPLAYS on the calling sequence.
  static PlatformScreen* Get();

  const std::vector<ScreenDisplay>& displays() const { return displays_; }
  const ScreenDisplay& primary() const { return displays_.front(); }
  const ScreenDisplay& NearestToPoint(int32_t x, int32_t y) const;
  const ScreenDisplay& NearestToRect(const ScreenRect& rect) const;
  // The display whose pixel rect holds the point (else the nearest).
  const ScreenDisplay& NearestToPhysicalPoint(int32_t x, int32_t y) const;

  // Reads the file again and tells the observers what changed: removed displays first, then added
  // ones, then changed ones, each in list order. A file that does not read changes nothing.
  void Reload();

  // Observers must be removed before they go; they may remove themselves while being told.
  void AddObserver(ScreenObserver* observer);
  void RemoveObserver(ScreenObserver* observer);

 private:
  void Apply(std::vector<ScreenDisplay> displays);
  void StartWatching();

  base::FilePath file_;
  std::shared_ptr<base::SequencedTaskRunner> runner_;
  std::vector<ScreenDisplay> displays_;
  DisplayModel model_;  // the nearest-display lookups
  std::vector<ScreenObserver*> observers_;
  int inotify_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  std::thread watcher_;
  base::WeakReferenceFactory<PlatformScreen> weak_factory_{this};
};

}  // namespace platform

#endif  // BRONTILE_PLATFORM_SCREEN_PLATFORM_SCREEN_H_
