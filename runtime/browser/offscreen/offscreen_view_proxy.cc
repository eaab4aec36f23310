/*
 * Carries an owner's painted bitmap to the view observing the proxy and mouse events back to the
 * owner, which is held weakly and may be gone by then.
 */
#include "runtime/browser/offscreen/offscreen_view_proxy.h"

#include <utility>

namespace runtime {

OffscreenViewProxy::OffscreenViewProxy(base::WeakReference<ViewProxyOwner> owner) : owner_(std::move(owner)) {}

OffscreenViewProxy::~OffscreenViewProxy() { ResetViewProxy(); }

void OffscreenViewProxy::SetProxyObserver(ViewProxyObserver* observer) {
  if (observer_) observer_->OnViewProxyDestroyed(this);
  observer_ = observer;
}

void OffscreenViewProxy::SetProxyBitmap(const graphics::Bitmap& bitmap) {
  if (!observer_ || bitmap.width() != rect_.width || bitmap.height() != rect_.height) return;
  bitmap_ = bitmap;
  observer_->OnViewProxyPainted(rect_);
}

void OffscreenViewProxy::DispatchProxyEvent(const views::MouseEvent& event) {
  if (ViewProxyOwner* owner = owner_.get()) owner->OnProxyEvent(event);
}

void OffscreenViewProxy::ResetViewProxy() {
  // The observer is cleared before it is told, so the destructor's reset after an explicit one
  // notifies nobody twice.
  if (ViewProxyObserver* observer = std::exchange(observer_, nullptr)) observer->OnViewProxyDestroyed(this);
  bitmap_ = graphics::Bitmap();
  owner_.reset();
}

}  // namespace runtime
