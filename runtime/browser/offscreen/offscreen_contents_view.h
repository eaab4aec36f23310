// The contents view of an off-screen page: it keeps what every widget view of the page starts with
// (transparency, painting, frame rate, paint callback), creates the OffscreenWidgetViews of the
// page's main widget and of its child widgets, keeps the page's view at the owner window's size and
// applies transparency once the page's view is ready. UI thread only.
//
//   auto contents_view = std::make_unique<OffscreenContentsView>(transparent, paint);
//   contents_view->SetContentsPage(page_host);
//   contents_view->CreateViewForPageWidget(page_host);   // the page's view, at the window's size
//   contents_view->SetOwnerWindow(window);
#ifndef BRONTILE_RUNTIME_BROWSER_OFFSCREEN_OFFSCREEN_CONTENTS_VIEW_H_
#define BRONTILE_RUNTIME_BROWSER_OFFSCREEN_OFFSCREEN_CONTENTS_VIEW_H_

#include <cstdint>

#include "base/memory/weak_reference.h"
#include "runtime/browser/offscreen/offscreen_widget_view.h"
#include "runtime/browser/window/native_window.h"

namespace runtime {

// The page as its contents view sees it.
class OffscreenContentsPage {
 public:
  virtual ~OffscreenContentsPage() = default;
  // The page's current widget view (main render view -> widget -> view); null when absent.
  virtual OffscreenWidgetView* GetPageWidgetView() const = 0;
  // The page that embeds this one, when it is embedded.
  virtual OffscreenContentsPage* GetEmbeddingPage() const { return nullptr; }
};

class OffscreenContentsView : public NativeWindowObserver {
 public:
  OffscreenContentsView(bool transparent, OffscreenWidgetView::PaintCallback paint);
  OffscreenContentsView(const OffscreenContentsView&) = delete;
  OffscreenContentsView& operator=(const OffscreenContentsView&) = delete;
  ~OffscreenContentsView() override;

  void SetContentsPage(OffscreenContentsPage* page);
  void SetOwnerWindow(NativeWindow* window);
  NativeWindow* owner_window() const { return owner_window_.get(); }

  // The engine's questions.
  void* GetOwnerNativeWindowHandle() const;
  void* GetOwnerNativeViewHandle() const;
  engine::ContentsRect GetContentsBounds() const;
  OffscreenWidgetView* CreateViewForPageWidget(OffscreenWidgetHost* host);
  // Null when the parent page has no widget view.
  OffscreenWidgetView* CreateViewForPageChildWidget(OffscreenWidgetHost* host);
  void OnPageViewReady();

  // The settings new widget views start with.
  bool transparent() const { return transparent_; }
  bool painting() const { return painting_; }
  void set_painting(bool painting) { painting_ = painting; }
  int32_t frame_rate() const { return frame_rate_; }
  void set_frame_rate(int32_t rate) { frame_rate_ = rate; }

  // NativeWindowObserver
  void OnWindowResize() override { OnOwnerWindowResized(); }
  void OnWindowResized() override { OnOwnerWindowResized(); }
  void OnWindowClosed() override { OnOwnerWindowClosed(); }
  void OnOwnerWindowResized();
  void OnOwnerWindowClosed();

 private:
  engine::SurfaceSize OwnerWindowSize() const;

  base::WeakReference<NativeWindow> owner_window_;
  bool transparent_;
  bool painting_ = true;
  int32_t frame_rate_ = OffscreenWidgetView::kDefaultFrameRate;
  OffscreenWidgetView::PaintCallback paint_;
  OffscreenContentsPage* page_ = nullptr;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_OFFSCREEN_OFFSCREEN_CONTENTS_VIEW_H_
