#include "runtime/browser/offscreen/offscreen_contents_view.h"

#include <utility>

namespace runtime {

OffscreenContentsView::OffscreenContentsView(bool transparent, OffscreenWidgetView::PaintCallback paint)
    : transparent_(transparent), paint_(std::move(paint)) {}

OffscreenContentsView::~OffscreenContentsView() {
  if (NativeWindow* window = owner_window_.get()) window->RemoveObserver(this);
}

void OffscreenContentsView::SetContentsPage(OffscreenContentsPage* page) {
  page_ = page;
  if (OffscreenWidgetView* view = page_ ? page_->GetPageWidgetView() : nullptr) view->ApplyTransparency();
}

void OffscreenContentsView::SetOwnerWindow(NativeWindow* window) {
  if (NativeWindow* old = owner_window_.get()) old->RemoveObserver(this);
  owner_window_ = window ? window->GetNativeWindowWeakReference() : base::WeakReference<NativeWindow>();
  if (window) window->AddObserver(this);
  OnOwnerWindowResized();
}

engine::SurfaceSize OffscreenContentsView::OwnerWindowSize() const {
  NativeWindow* window = owner_window_.get();
  if (!window) return {};
  const WindowSize size = window->GetNativeWindowSize();
  return {size.width, size.height};
}

void OffscreenContentsView::OnOwnerWindowResized() {
  if (OffscreenWidgetView* view = page_ ? page_->GetPageWidgetView() : nullptr) view->SetViewSize(OwnerWindowSize());
}

void OffscreenContentsView::OnOwnerWindowClosed() {
  if (NativeWindow* window = owner_window_.get()) window->RemoveObserver(this);
  owner_window_.reset();
}

void* OffscreenContentsView::GetOwnerNativeWindowHandle() const { return owner_window_.get(); }

void* OffscreenContentsView::GetOwnerNativeViewHandle() const {
  NativeWindow* window = owner_window_.get();
  return window ? reinterpret_cast<void*>(static_cast<uintptr_t>(window->GetNativeHandleValue())) : nullptr;
}

engine::ContentsRect OffscreenContentsView::GetContentsBounds() const {
  OffscreenWidgetView* view = page_ ? page_->GetPageWidgetView() : nullptr;
  return view ? view->GetViewBoundsRect() : engine::ContentsRect{};
}

OffscreenWidgetView* OffscreenContentsView::CreateViewForPageWidget(OffscreenWidgetHost* host) {
  if (OffscreenWidgetView* existing = host->GetView()) return existing;
  OffscreenWidgetView* current = page_ ? page_->GetPageWidgetView() : nullptr;
  const int32_t rate = current ? current->frame_rate() : frame_rate_;
  return new OffscreenWidgetView(transparent_, painting_, rate, paint_, host, nullptr, OwnerWindowSize());
}

OffscreenWidgetView* OffscreenContentsView::CreateViewForPageChildWidget(OffscreenWidgetHost* host) {
  OffscreenContentsPage* parent_page = page_ ? page_->GetEmbeddingPage() : nullptr;
  if (!parent_page) parent_page = page_;
  OffscreenWidgetView* parent = parent_page ? parent_page->GetPageWidgetView() : nullptr;
  // A child widget of a page without a view has nothing to nest in.
  if (!parent) return nullptr;
  return new OffscreenWidgetView(transparent_, painting_, parent->frame_rate(), paint_, host, parent,
                                 OwnerWindowSize());
}

void OffscreenContentsView::OnPageViewReady() {
  if (OffscreenWidgetView* view = page_ ? page_->GetPageWidgetView() : nullptr) view->ApplyTransparency();
}

}  // namespace runtime
