// An off-screen page's views, kept on the page: its contents view, the widget host of its main
// widget (input goes to the page's widget, the surface is the page's background colour) and that
// widget's OffscreenWidgetView, which is also the page's view for captures. The views go when
// the page does. UI thread only.
//
//   OffscreenPage* offscreen = OffscreenPage::Attach(page, transparent, paint);
//   offscreen->contents_view()->SetOwnerWindow(window);    // the view takes the window's size
//   OffscreenPage::FromPage(page)->GetPageWidgetView()->SetViewFrameRate(30);
#ifndef BRONTILE_RUNTIME_BROWSER_OFFSCREEN_OFFSCREEN_PAGE_H_
#define BRONTILE_RUNTIME_BROWSER_OFFSCREEN_OFFSCREEN_PAGE_H_

#include <memory>

#include "base/supports_user_data.h"
#include "engine/browser/page_contents.h"
#include "runtime/browser/offscreen/offscreen_contents_view.h"
#include "runtime/browser/offscreen/offscreen_suggestion_popup.h"

namespace runtime {

class OffscreenPage : public base::SupportsUserData::Data,
                      public OffscreenContentsPage,
                      public engine::PageContentsObserver {
 public:
  // The page's off-screen views, made when it has none (the first stay).
  static OffscreenPage* Attach(engine::PageContents* page, bool transparent, OffscreenWidgetView::PaintCallback paint);
  static OffscreenPage* FromPage(const engine::PageContents* page);
  ~OffscreenPage() override;

  OffscreenContentsView* contents_view() const { return contents_view_.get(); }
  // A page nested in this one's (a webview of an off-screen embedder) takes its child views from
  // here.
  void SetEmbeddingPage(OffscreenPage* embedder) { embedder_ = embedder; }
  // The page's form-field suggestion popup, drawn into its image.
  OffscreenSuggestionPopup* suggestion_popup() { return &suggestion_popup_; }

  // OffscreenContentsPage
  OffscreenWidgetView* GetPageWidgetView() const override;
  OffscreenContentsPage* GetEmbeddingPage() const override { return embedder_; }

 private:
  class MainWidgetHost;
  explicit OffscreenPage(engine::PageContents* page);
  void DestroyViews();
  // engine::PageContentsObserver
  void OnPageDestroyed(engine::PageContents* page) override;
  void OnBackgroundColorChanged() override;

  engine::PageContents* page_;
  std::unique_ptr<OffscreenContentsView> contents_view_;
  MainWidgetHost* host_ = nullptr;
  OffscreenSuggestionPopup suggestion_popup_;
  OffscreenPage* embedder_ = nullptr;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_OFFSCREEN_OFFSCREEN_PAGE_H_
