// Drops of other programs on a platform window: the window's X window takes drags (XDropTarget)
// and hands them to the window's focused page (WidgetWindow::FocusedPage), the pointer in its view's
// coordinates: the element of its layout under the pointer hears the drag events (its focused
// element, else its body, before it is laid out). The page decides: a dragover it prevents is accepted with its
// dataTransfer's dropEffect ("none" refuses), and a drop it then prevents is its own. What the
// page leaves is done as a browser does it: a drag of files or URIs is accepted for a copy, and
// its drop (dragleave for the page) takes the page to the first file, else the first URI, as a
// navigation of its document's (the application's will-navigate may stop it); a drag of anything
// else is refused. UI thread only.
#ifndef BRONTILE_RUNTIME_WIN_WINDOW_DROP_H_
#define BRONTILE_RUNTIME_WIN_WINDOW_DROP_H_

#include <functional>
#include <memory>

#include "engine/browser/page_contents.h"
#include "engine/views/geometry.h"
#include "platform/x11/x_drop_target.h"
#include "platform/x11/x_window_mirror.h"

namespace runtime {

class WidgetWindow;

// What a drag of the display carries, as a page takes it: the file: URIs that name local files
// as their paths, the other URIs as they are.
engine::DropData DropDataOfOffer(const platform::x11::XDragOffer& offer);

class WindowDropInput : public platform::x11::XWindowMirrorObserver, public platform::x11::XDropTargetDelegate {
 public:
  // `mirror` may be null (headless: nothing to hear); it and the window must outlive this.
  WindowDropInput(WidgetWindow* window, platform::x11::XWindowMirror* mirror);
  WindowDropInput(const WindowDropInput&) = delete;
  WindowDropInput& operator=(const WindowDropInput&) = delete;
  ~WindowDropInput() override;

 private:
  // platform::x11::XWindowMirrorObserver:
  void OnXWindowCreated(platform::WindowHandle window, xcb_window_t x_window) override;
  void OnXWindowDestroying(platform::WindowHandle window, xcb_window_t x_window) override;
  // platform::x11::XDropTargetDelegate:
  void OnDragOver(const platform::x11::XDragOffer& offer, bool entered, int32_t x, int32_t y,
                  platform::x11::DropAction proposed, std::function<void(platform::x11::DropAction)> answer) override;
  void OnDragLeave() override;
  void OnDrop(const platform::x11::XDragOffer& offer, int32_t x, int32_t y, platform::x11::DropAction action,
              std::function<void(platform::x11::DropAction)> done) override;
  // A point of the window's X window (its pixels) in the page's view (device-independent units).
  views::PointF PointInPage(engine::PageContents* page, int32_t x, int32_t y) const;

  WidgetWindow* window_;
  platform::x11::XWindowMirror* mirror_;
  std::unique_ptr<platform::x11::XDropTarget> target_;
  // What the drag under way carries, and whether the page prevented its last dragover.
  engine::DropData data_;
  bool page_took_over_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_WIN_WINDOW_DROP_H_
