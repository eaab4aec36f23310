#include "runtime/browser/offscreen/offscreen_page.h"

#include <utility>

#include "engine/browser/page_widget_view.h"
#include "engine/browser/renderer_host.h"

namespace runtime {
namespace {

const char kOffscreenPageKey = 0;

}  // namespace

class OffscreenPage::MainWidgetHost : public OffscreenWidgetHost {
 public:
  explicit MainWidgetHost(OffscreenPage* owner) : owner_(owner) {}

  int32_t GetProcessId() const override {
    engine::RendererHost* renderer = owner_->page_->renderer();
    return renderer ? renderer->id() : 0;
  }
  int32_t GetRoutingId() const override {
    engine::FrameHost* frame = owner_->page_->main_frame();
    return frame ? int32_t(frame->routing_id() & 0x7FFFFFFF) : 0;
  }
  OffscreenWidgetView* GetView() const override { return view_; }
  void SetView(OffscreenWidgetView* view) override {
    if (view_ == view) return;
    if (view_) engine::PageWidgetView::Detach(owner_->page_, view_);
    view_ = view;
    // The view is the page's view for captures and frame subscriptions.
    if (view_) engine::PageWidgetView::Attach(owner_->page_, view_);
    if (view_) owner_->page_->ViewGeometryChanged();
  }
  void ForwardMouseEvent(const engine::MouseInputEvent& event) override {
    owner_->page_->ForwardWidgetInputEvent(event);
  }
  void ForwardWheelEvent(const engine::WheelInputEvent& event) override {
    owner_->page_->ForwardWidgetInputEvent(event);
  }
  void WasShown() override { owner_->page_->WasShown(); }
  void WasHidden() override { owner_->page_->WasHidden(); }
  // The view's size or scale changed: the page hears its geometry.
  void SynchronizeVisualProperties() override { owner_->page_->ViewGeometryChanged(); }
  void ShutdownAndDestroyWidget() override {
    OffscreenPage* owner = owner_;
    if (view_) view_->DestroyView();
    owner->host_ = nullptr;
    delete this;
  }
  uint32_t GetSurfaceColor() const override { return owner_->page_->background_color().value_or(0xFFFFFFFFu); }

 private:
  OffscreenPage* owner_;
  OffscreenWidgetView* view_ = nullptr;
};

OffscreenPage* OffscreenPage::Attach(engine::PageContents* page, bool transparent,
                                     OffscreenWidgetView::PaintCallback paint) {
  if (OffscreenPage* existing = FromPage(page)) return existing;
  auto* offscreen = new OffscreenPage(page);
  page->SetUserData(&kOffscreenPageKey, std::unique_ptr<OffscreenPage>(offscreen));
  offscreen->contents_view_ = std::make_unique<OffscreenContentsView>(transparent, std::move(paint));
  offscreen->contents_view_->SetContentsPage(offscreen);
  offscreen->host_ = new MainWidgetHost(offscreen);
  OffscreenWidgetView* view = offscreen->contents_view_->CreateViewForPageWidget(offscreen->host_);
  // The page's widget draws from the start; what it draws is sized by the owner window.
  view->ShowView();
  offscreen->contents_view_->OnPageViewReady();
  return offscreen;
}

OffscreenPage* OffscreenPage::FromPage(const engine::PageContents* page) {
  return page ? static_cast<OffscreenPage*>(page->GetUserData(&kOffscreenPageKey)) : nullptr;
}

OffscreenPage::OffscreenPage(engine::PageContents* page) : page_(page) { page_->AddObserver(this); }

OffscreenPage::~OffscreenPage() {
  DestroyViews();
  if (page_) page_->RemoveObserver(this);
}

void OffscreenPage::DestroyViews() {
  if (!host_) return;
  MainWidgetHost* host = host_;
  host_ = nullptr;
  // The view goes first: it leaves the popup's proxy without calling it back.
  if (OffscreenWidgetView* view = host->GetView()) view->DestroyView();
  delete host;
  suggestion_popup_.Hide();
}

OffscreenWidgetView* OffscreenPage::GetPageWidgetView() const { return host_ ? host_->GetView() : nullptr; }

void OffscreenPage::OnPageDestroyed(engine::PageContents* page) {
  // While the page is still whole: its capture view goes with the widget view.
  DestroyViews();
  contents_view_->SetContentsPage(nullptr);
  page_->RemoveObserver(this);
  page_ = nullptr;
}

void OffscreenPage::OnBackgroundColorChanged() {
  if (OffscreenWidgetView* view = GetPageWidgetView()) view->Invalidate();
}

}  // namespace runtime
