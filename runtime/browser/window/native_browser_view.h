// The native side of a page pane: what a window keeps of each pane it shows so that the pane can
// follow the window's resizes. It reaches the page's view through the holder of the page (the
// page's inspectable contents), which may go first; the platform implements the operations.
// Main thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_WINDOW_NATIVE_BROWSER_VIEW_H_
#define BRONTILE_RUNTIME_BROWSER_WINDOW_NATIVE_BROWSER_VIEW_H_

#include <cstdint>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "runtime/browser/window/native_window.h"

namespace engine {
class PageContents;
}  // namespace engine

namespace views {
class View;
}  // namespace views

namespace runtime {

// The holder of a page that can place the page's view on screen.
class InspectableViewSource {
 public:
  virtual ~InspectableViewSource() = default;
  // The view a window or a pane shows for the page (made on first request); null without a page.
  virtual views::View* GetInspectableView() = 0;
  // The page it holds (null once it has let it go).
  virtual engine::PageContents* GetSourcePage() = 0;
  base::WeakReference<InspectableViewSource> GetInspectableViewSourceReference() {
    return source_weak_factory_.GetWeakReference();
  }

 protected:
  void InvalidateInspectableViewSource() { source_weak_factory_.InvalidateWeakReferences(); }

 private:
  base::WeakReferenceFactory<InspectableViewSource> source_weak_factory_{this};
};

// The auto-resize flags of a pane.
enum AutoResizeFlag : uint8_t {
  kAutoResizeWidth = 1,
  kAutoResizeHeight = 2,
  kAutoResizeHorizontal = 4,
  kAutoResizeVertical = 8,
};

class NativeBrowserView {
 public:
  explicit NativeBrowserView(InspectableViewSource* source);
  NativeBrowserView(const NativeBrowserView&) = delete;
  NativeBrowserView& operator=(const NativeBrowserView&) = delete;
  virtual ~NativeBrowserView();

  // The holder of the page; null once it has gone.
  InspectableViewSource* source() const { return source_.get(); }

  // The view the window places (it stays while the pane lives, the page's view inside it).
  virtual views::View* GetHostView() const = 0;
  virtual void SetAutoResizeFlags(uint8_t flags) = 0;
  virtual uint8_t GetAutoResizeFlags() const = 0;
  virtual void SetBounds(const WindowRect& bounds) = 0;
  virtual WindowRect GetBounds() const = 0;
  virtual void SetBackgroundColor(uint32_t argb) = 0;
  // Runs each time the host view's bounds change (the page then hears its view's new geometry).
  virtual void SetBoundsChangedCallback(base::RepeatingCallback<void()> callback) {}
  // Called by the window for each attached pane, in attachment order, whenever its size changes:
  // first with the size before the change, then with the new bounds and the change.
  virtual void RecordAutoResizeProportions(const WindowSize& window_size) = 0;
  virtual void AutoResize(const WindowRect& new_window_bounds, int32_t width_change, int32_t height_change) = 0;

 private:
  base::WeakReference<InspectableViewSource> source_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_WINDOW_NATIVE_BROWSER_VIEW_H_
