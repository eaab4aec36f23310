/*
 * Turns a listener's prevented default into a cancelled navigation. Both checks first find the
 * page through PageWithObject and proceed when there is nobody to ask. The start check then emits
 * up to two events in order, the redirect check one.
 */
#include "runtime/browser/navigation_veto_throttle.h"

#include "base/logging.h"

namespace runtime {

NavigationVetoThrottle::NavigationVetoThrottle(engine::NavigationHandle* handle, NavigationEventHooks hooks)
    : engine::NavigationThrottle(handle), hooks_(hooks) {}

engine::PageContents* NavigationVetoThrottle::PageWithObject() const {
  engine::PageContents* page = navigation_handle()->GetPageContents();
  if (!page) {
    base::ReportNotReached();
    return nullptr;
  }
  // With either hook left unset, no event is emitted and navigations proceed.
  if (!hooks_.has_page_object || !hooks_.emit || !hooks_.has_page_object(page)) return nullptr;
  return page;
}

bool NavigationVetoThrottle::MayVeto() const { return navigation_handle()->IsRendererInitiated(); }

engine::NavigationThrottle::CheckResult NavigationVetoThrottle::OnRequestStart() {
  engine::PageContents* page = PageWithObject();
  if (!page || !MayVeto()) return kProceed;
  const engine::NavigationHandle& handle = *navigation_handle();
  if (hooks_.emit(page, kWillFrameNavigateEvent, handle)) return kCancel;
  // The listener may have taken the frame (and its page) away; the frame host ends the navigation
  // then.
  const engine::NavigationInfo& info = handle.info();
  // Looked up again by its ids, because the page pointer may be dangling by now and the second
  // event would use it.
  if (engine::FrameHost::FromId(info.process_id, static_cast<uint32_t>(info.routing_id)) != handle.frame())
    return kProceed;
  if (handle.IsInMainFrame() && hooks_.emit(page, kWillNavigateEvent, handle)) return kCancel;
  return kProceed;
}

engine::NavigationThrottle::CheckResult NavigationVetoThrottle::OnRequestRedirect() {
  engine::PageContents* page = PageWithObject();
  if (!page) return kProceed;
  // MayVeto is not asked here, so redirects of navigations the page did not start can be cancelled
  // too.
  return hooks_.emit(page, kWillRedirectEvent, *navigation_handle()) ? kCancel : kProceed;
}

const char* NavigationVetoThrottle::LoggingName() const { return "NavigationVetoThrottle"; }

}  // namespace runtime
