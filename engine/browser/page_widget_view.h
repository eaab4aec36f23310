// The page's view as the engine sees it: the embedder's view that shows the page in a window
// (bounds, display scale, native handle), the page's drawing surface behind it, and the count of
// those capturing the page. The surface is what the embedder's window drew of the page's display
// list there (the page's background colour over the view's bounds where it drew nothing),
// available for copying once the embedder says the page's first layout was done. UI thread only.
//
//   PageWidgetView::Attach(page, &host);          // the embedder's view shows the page
//   PageWidgetView* view = PageWidgetView::FromPage(page);
//   view->CopyFromSurface(source, output_size, std::move(done));   // done(bitmap), later
//   view->HandleMouseMessage(window, message, w_param, l_param);   // to the page's renderer
#ifndef BRONTILE_ENGINE_BROWSER_PAGE_WIDGET_VIEW_H_
#define BRONTILE_ENGINE_BROWSER_PAGE_WIDGET_VIEW_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/supports_user_data.h"
#include "engine/browser/page_contents.h"
#include "graphics/core/bitmap.h"
#include "platform/window/window_model.h"

namespace engine {

// A size in device pixels.
struct SurfaceSize {
  int32_t width = 0;
  int32_t height = 0;
};

// An open select's list as the page's renderer describes it (kShowSelectPopupMethod): the
// select's box in the view's coordinates, its font size and colours, its items in order.
struct SelectPopupItem {
  std::string label;
  bool group = false;  // an option group's label, which cannot be picked
  bool disabled = false;
};
struct SelectPopupParams {
  ContentsRect anchor;
  float font_size = 13;
  uint32_t color = 0xFF000000u;
  uint32_t background = 0xFFFFFFFFu;
  int32_t selected = -1;
  std::vector<SelectPopupItem> items;
};

class PayloadReader;
class ChannelResponder;
// The items of a kShowSelectPopupMethod message (its checks: sizes, counts, UTF-8 labels, a
// selected item that is one); false for a malformed one.
bool ReadSelectPopupParams(PayloadReader* payload, SelectPopupParams* params);
// A main frame's select popup (kShowSelectPopupMethod's, read from `payload`): shown by the page's
// view host and answered whether it showed; its pick goes to the frame (SelectPopupClosed) once it
// goes. False for a malformed message. Hiding closes the page's popup.
bool ShowPageSelectPopup(FrameHost* frame, PayloadReader* payload, ChannelResponder responder);
void HidePageSelectPopup(PageContents* page);
// A main frame's validation bubble (kShowValidationBubbleMethod): read and shown by the page's view
// host, answered whether it showed; false for a malformed message.
bool ShowPageValidationBubble(PageContents* page, PayloadReader* payload, ChannelResponder responder);
void HidePageValidationBubble(PageContents* page);

// The embedder's side of a page's view.
class PageViewHost {
 public:
  virtual ~PageViewHost() = default;
  // The view's bounds in its window.
  virtual ContentsRect GetViewBounds() const = 0;
  // The scale factor of the display nearest to the view.
  virtual float GetDeviceScaleFactor() const = 0;
  // Whether the page's surface holds a frame yet (its first layout was done).
  virtual bool IsSurfaceAvailableForCopy() const = 0;
  // The native view that shows the page (the embedder's own view object; never null).
  virtual void* GetNativeView() const = 0;
  // The pixels its window drew for `source` (view coordinates, inside the view) at `output`'s
  // size: false when the window has drawn none (the surface is then the page's background).
  virtual bool CopyDrawnPixels(const ContentsRect& source, SurfaceSize output, graphics::Bitmap* out) { return false; }
  // The window's outer bounds on the desktop, and the bounds and work area of the display it is on
  // (device-independent pixels); zeros where the embedder knows none.
  virtual ContentsRect GetWindowBoundsOnScreen() const { return {}; }
  virtual void GetDisplayAreas(ContentsRect* bounds, ContentsRect* work_area) const {}
  // Lays the view out in its window again, and shows it.
  virtual void RefreshPlacement() {}
  virtual void Show() {}
  // Shows a select's list as a popup window of its own over the view's window; false where none
  // can be made (no display, a view in no window). `done` runs once, later, with the item picked
  // (-1 for none) when the popup goes; a popup shown before goes first, picking nothing.
  virtual bool ShowSelectPopup(const SelectPopupParams& params, base::BoundCallback<void(int32_t)> done) {
    return false;
  }
  // Closes the view's select popup, picking nothing.
  virtual void HideSelectPopup() {}
  // Shows a form field's validation message in a small popup just below `anchor` (view
  // coordinates), gone after a few seconds; false where none can be made.
  virtual bool ShowValidationBubble(const ContentsRect& anchor, const std::string& message) { return false; }
  virtual void HideValidationBubble() {}
};


class PageWidgetView : public base::SupportsUserData::Data {
 public:
  // `host` shows the page from now on (it must Detach before it goes).
  static PageWidgetView* Attach(PageContents* page, PageViewHost* host);
  // Removes the page's view when `host` is the one it has.
  static void Detach(PageContents* page, PageViewHost* host);
  // The page's view; null for a null page and a page no view shows.
  static PageWidgetView* FromPage(const PageContents* page);

  PageViewHost* host() const { return host_; }
  PageContents* page() const { return page_; }

  // Copies `source` (in view coordinates; clipped to the view) of the surface, scaled to
  // `output` device pixels. `done` runs later, on this thread, with an N32 bitmap (an empty one
  // when nothing was left to copy, the view went meanwhile, or the output would pass 16384 pixels
  // a side or 2^26 in all). The copy waits for the page's list to show it as it stands
  // (PageContents::WhenDisplayListCurrent): a page no view draws is painted for it.
  using CopyCallback = base::BoundCallback<void(graphics::Bitmap)>;
  void CopyFromSurface(const ContentsRect& source, SurfaceSize output, CopyCallback done);
  // The same copy at once, for the embedder's own drawings of the page (previews).
  graphics::Bitmap CopySurfaceNow(const ContentsRect& source, SurfaceSize output);

  // A mouse or wheel message of the window that shows the view (platform/window/window_model.h
  // numbers; client coordinates): converted to a web event (clicks counted) and forwarded to the
  // page. False for a message that is no mouse message.
  bool HandleMouseMessage(platform::WindowHandle window, uint32_t message, uint64_t w_param, int64_t l_param);

 private:
  PageWidgetView(PageContents* page, PageViewHost* host) : page_(page), host_(host) {}

  PageContents* page_;
  PageViewHost* host_;
};

// Those capturing a page: a handle counts one capturer until it goes. A handle may outlive its
// page.
class PageCapturerHandle {
 public:
  virtual ~PageCapturerHandle() = default;
};
// One more capturer of `page`, wanting frames of `size`; `stay_hidden` keeps a hidden page
// hidden while captured, `stay_awake` keeps the display on.
std::unique_ptr<PageCapturerHandle> IncrementCapturerCount(PageContents* page, SurfaceSize size, bool stay_hidden,
                                                           bool stay_awake);
bool IsPageBeingCaptured(const PageContents* page);

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_PAGE_WIDGET_VIEW_H_
