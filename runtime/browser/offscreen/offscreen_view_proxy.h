// A native view of the browser's own UI (a popup such as the autofill one) drawn into an
// off-screen page's image: its owner paints itself into a bitmap and hands it with its bounds to
// the proxy; the page's widget view composes the bitmap into every frame it delivers and sends
// mouse and wheel events that land on the proxy's rectangle back to the owner. The creator owns
// the proxy; the widget view only keeps its pointer. UI thread only.
//
//   OffscreenViewProxy proxy(owner);
//   page_view->AddViewProxy(&proxy);          // registered with one view at a time
//   proxy.SetProxyBounds({10, 5, 20, 20});
//   proxy.SetProxyBitmap(painted);            // 20 x 20: the view redraws that area
//   proxy.ResetViewProxy();                   // the view drops it and redraws
#ifndef BRONTILE_RUNTIME_BROWSER_OFFSCREEN_OFFSCREEN_VIEW_PROXY_H_
#define BRONTILE_RUNTIME_BROWSER_OFFSCREEN_OFFSCREEN_VIEW_PROXY_H_

#include "base/memory/weak_reference.h"
#include "engine/browser/page_delegate_records.h"
#include "engine/views/event.h"
#include "graphics/core/bitmap.h"

namespace runtime {

class OffscreenViewProxy;

// The widget view's side.
class ViewProxyObserver {
 public:
  virtual ~ViewProxyObserver() = default;
  virtual void OnViewProxyPainted(const engine::ContentsRect& rect) = 0;
  virtual void OnViewProxyDestroyed(OffscreenViewProxy* proxy) = 0;
};

// The owner view's event handler.
class ViewProxyOwner {
 public:
  virtual ~ViewProxyOwner() = default;
  virtual void OnProxyEvent(const views::MouseEvent& event) = 0;
};

class OffscreenViewProxy {
 public:
  explicit OffscreenViewProxy(base::WeakReference<ViewProxyOwner> owner);
  OffscreenViewProxy(const OffscreenViewProxy&) = delete;
  OffscreenViewProxy& operator=(const OffscreenViewProxy&) = delete;
  ~OffscreenViewProxy();

  // The previous observer hears that the proxy left it first.
  void SetProxyObserver(ViewProxyObserver* observer);
  // Forgets the observer without telling it (the view is going).
  void ClearProxyObserver() { observer_ = nullptr; }
  void SetProxyBounds(const engine::ContentsRect& rect) { rect_ = rect; }
  // Taken only with the rectangle's size and an observer; the observer redraws the rectangle.
  void SetProxyBitmap(const graphics::Bitmap& bitmap);
  // Nothing happens once the owner is gone.
  void DispatchProxyEvent(const views::MouseEvent& event);
  // Leaves the observer (which redraws), frees the bitmap and lets the owner go.
  void ResetViewProxy();

  const engine::ContentsRect& rect() const { return rect_; }
  const graphics::Bitmap& bitmap() const { return bitmap_; }
  ViewProxyObserver* observer() const { return observer_; }

 private:
  base::WeakReference<ViewProxyOwner> owner_;
  engine::ContentsRect rect_;
  graphics::Bitmap bitmap_;
  ViewProxyObserver* observer_ = nullptr;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_OFFSCREEN_OFFSCREEN_VIEW_PROXY_H_
