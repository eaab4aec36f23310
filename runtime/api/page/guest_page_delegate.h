// The guest side of an embedded page: a guest page object's delegate makes the guest follow its
// embedder's zoom (once the attachment has it observe the embedder's zoom controller) and makes
// the pages of windows opened from inside the guest. Owned by the guest page object. UI thread
// only.
#ifndef BRONTILE_RUNTIME_API_PAGE_GUEST_PAGE_DELEGATE_H_
#define BRONTILE_RUNTIME_API_PAGE_GUEST_PAGE_DELEGATE_H_

#include <memory>

#include "base/memory/weak_reference.h"
#include "engine/browser/page_contents.h"
#include "runtime/browser/page_zoom_controller.h"

namespace runtime {

class PageObject;

class GuestPageDelegate : public ZoomObserver {
 public:
  GuestPageDelegate(engine::PageContents* embedder_page, PageObject* guest);
  ~GuestPageDelegate();
  GuestPageDelegate(const GuestPageDelegate&) = delete;
  GuestPageDelegate& operator=(const GuestPageDelegate&) = delete;

  // Starts observing the embedder's controller (an earlier one is left).
  void ObserveEmbedderZoom(PageZoomController* controller);
  void StopZoomObservation();
  PageZoomController* observed_zoom_controller() const { return observed_; }
  engine::PageContents* embedder_page() const { return embedder_page_; }

  // ZoomObserver: an embedder's change becomes the guest's (a temporary one stays temporary), and
  // the guest's default factor follows it; a change equal to the guest's level changes nothing.
  void ZoomChanged(const ZoomChangeRecord& change) override;
  void ZoomControllerDestroyed(PageZoomController* controller) override;

  // A window opened from inside the guest: a page made from `params` in the embedder's browser
  // context when they name none. Null when no page can be made.
  std::unique_ptr<engine::PageContents> CreateGuestWindowPage(const engine::PageContents::CreateParams& params);

  base::WeakReference<GuestPageDelegate> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 private:
  engine::PageContents* embedder_page_;
  PageZoomController* observed_ = nullptr;
  PageObject* guest_;
  base::WeakReferenceFactory<GuestPageDelegate> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_GUEST_PAGE_DELEGATE_H_
