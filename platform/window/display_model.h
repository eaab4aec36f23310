// The displays of the desktop as this process keeps them, beside the window model: each display's
// bounds, work area (the bounds less panels and docks) and device scale factor, and which display a
// window or a point of the screen is on. Nothing asks a display server; a new model has one primary
// display of 1920x1080 at scale 1 until it is given others. Main thread only.
#ifndef BRONTILE_PLATFORM_WINDOW_DISPLAY_MODEL_H_
#define BRONTILE_PLATFORM_WINDOW_DISPLAY_MODEL_H_

#include <cstdint>
#include <vector>

#include "platform/window/window_model.h"

namespace platform {

struct DisplayInfo {
  // Unique within the model; never 0.
  int64_t id = 0;
  // In device-independent units of the desktop's coordinate space.
  ScreenRect bounds;
  ScreenRect work_area;
  // Device pixels per device-independent unit (1, 1.25, 1.5, 2, ...); always above 0.
  float scale_factor = 1.0f;
  friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

class DisplayObserver {
 public:
  virtual ~DisplayObserver() = default;
  // The list of displays was replaced.
  virtual void OnDisplaysChanged() = 0;
};

class DisplayModel {
 public:
  DisplayModel();
  DisplayModel(const DisplayModel&) = delete;
  DisplayModel& operator=(const DisplayModel&) = delete;
  ~DisplayModel();

  // The process's model.
  static DisplayModel& Get();

  // Replaces the displays; the first one is the primary display. Refused (false, nothing changed)
  // when the list is empty, an id is 0 or repeated, a display has no area or a scale factor is not
  // above 0. A work area outside its display's bounds is clipped to them.
  // Observers hear of an accepted change after it.
  bool SetDisplays(std::vector<DisplayInfo> displays);
  const std::vector<DisplayInfo>& displays() const { return displays_; }
  // Whether displays were given (by SetDisplays) since the model was made.
  bool displays_given() const { return given_; }
  const DisplayInfo& primary() const { return displays_.front(); }

  // The display that contains the point, else the one whose bounds are nearest to it (the first
  // of equally near ones).
  const DisplayInfo& NearestToPoint(int32_t x, int32_t y) const;
  // The display that shares the largest area with the rectangle; for a rectangle that meets none,
  // the display nearest to its centre.
  const DisplayInfo& NearestToRect(const ScreenRect& rect) const;
  // The display of a window of `windows` (by its bounds); the primary display for a window that
  // does not exist.
  const DisplayInfo& NearestToWindow(const WindowModel& windows, WindowHandle window) const;

  // Observers must be removed before they go.
  void AddObserver(DisplayObserver* observer);
  void RemoveObserver(DisplayObserver* observer);

 private:
  std::vector<DisplayInfo> displays_;
  bool given_ = false;
  std::vector<DisplayObserver*> observers_;
};

}  // namespace platform

#endif  // BRONTILE_PLATFORM_WINDOW_DISPLAY_MODEL_H_
