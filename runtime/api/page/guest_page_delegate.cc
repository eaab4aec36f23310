/*
 * Passes zoom changes from an embedder's page to its guest and creates pages for the guest's new
 * windows. At most one controller is observed at a time; switching, its destruction and this
 * object's own end all go through StopZoomObservation, so the observer entry is removed once.
 */
#include "runtime/api/page/guest_page_delegate.h"

#include "render_common/zoom_level.h"
#include "runtime/api/page/page_object.h"

namespace runtime {

GuestPageDelegate::GuestPageDelegate(engine::PageContents* embedder_page, PageObject* guest)
    : embedder_page_(embedder_page), guest_(guest) {}

GuestPageDelegate::~GuestPageDelegate() {
  StopZoomObservation();
  weak_factory_.InvalidateWeakReferences();
}

void GuestPageDelegate::ObserveEmbedderZoom(PageZoomController* controller) {
  if (controller == observed_) return;
  StopZoomObservation();
  observed_ = controller;
  if (observed_) observed_->AddZoomObserver(this);
}

void GuestPageDelegate::StopZoomObservation() {
  if (!observed_) return;
  observed_->RemoveZoomObserver(this);
  observed_ = nullptr;
}

void GuestPageDelegate::ZoomControllerDestroyed(PageZoomController* controller) {
  // A notice from a controller that was already replaced must not end the current observation.
  if (controller != observed_) return;
  StopZoomObservation();
  // The guest's controller must not follow a controller that is gone.
  if (PageZoomController* guest = guest_ && guest_->page() ? PageZoomController::FromPage(guest_->page()) : nullptr;
      guest && guest->embedder_zoom_controller() == controller)
    guest->SetEmbedderZoomController(nullptr);
}

void GuestPageDelegate::ZoomChanged(const ZoomChangeRecord& change) {
  // The controller's changes count only when they are about the embedder's own page and the guest
  // still has a page.
  if (change.page != embedder_page_ || !guest_ || !guest_->page()) return;
  PageZoomController* guest = PageZoomController::GetOrCreateForPage(guest_->page());
  if (change.temporary) {
    guest->SetTemporaryZoomLevel(change.new_level);
  } else {
    // An equal level ends here, before the default factor is touched. Temporary changes skip this
    // test and are applied each time.
    if (engine::ZoomLevelsNearlyEqual(change.new_level, guest->GetZoomLevel())) return;
    guest->SetZoomLevel(change.new_level);
  }
  guest->SetDefaultZoomFactor(render_common::ZoomLevelToFactor(change.new_level));
}

std::unique_ptr<engine::PageContents> GuestPageDelegate::CreateGuestWindowPage(
    const engine::PageContents::CreateParams& params) {
  // The caller's parameters are const, so the missing context is filled in on a copy.
  engine::PageContents::CreateParams made = params;
  if (!made.browser_context && embedder_page_) made.browser_context = embedder_page_->browser_context();
  return engine::PageContents::Create(made);
}

}  // namespace runtime
