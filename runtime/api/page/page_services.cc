#include "runtime/api/page/page_services.h"

namespace runtime {
InspectableContents::~InspectableContents() {
  InvalidateInspectableViewSource();
  view_.reset();
}

std::unique_ptr<engine::PageContents> InspectableContents::ReleaseInspectedPage() {
  // The view showed this page: it goes with it.
  InvalidateInspectableViewSource();
  view_.reset();
  page_ = nullptr;
  return std::move(owned_);
}

views::View* InspectableContents::GetInspectableView() {
  if (!page_) return nullptr;
  if (!view_) {
    view_ = std::make_unique<WidgetInspectableView>(this);
    view_->set_target(view_target_);
  }
  return view_.get();
}

void InspectableContents::SetInspectableViewTarget(InspectableViewTarget* target) {
  view_target_ = target;
  if (view_) view_->set_target(target);
}

void InspectableContents::CloseFrontend() {
  if (view_) view_->CloseFrontend();
}

}  // namespace runtime
