// The first throttle of every navigation: it lets the application veto what a page does to
// itself. At the start of a request the page's script object hears "will-frame-navigate" (and,
// for a main-frame navigation, "will-navigate"); at each redirect "will-redirect". A listener that
// prevents the default cancels the navigation. Navigations the application started (loadUrl) are
// not asked about at their start. Browser UI thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_NAVIGATION_VETO_THROTTLE_H_
#define BRONTILE_RUNTIME_BROWSER_NAVIGATION_VETO_THROTTLE_H_

#include "engine/browser/navigation_throttle.h"

namespace runtime {

inline constexpr char kWillFrameNavigateEvent[] = "will-frame-navigate";
inline constexpr char kWillNavigateEvent[] = "will-navigate";
inline constexpr char kWillRedirectEvent[] = "will-redirect";

// What the throttle asks of the page layer above this library (installed by the start-up code).
struct NavigationEventHooks {
  // Whether the page has a script page object.
  bool (*has_page_object)(engine::PageContents* page) = nullptr;
  // Emits `name` with the navigation on the page's script object; true when a listener prevented
  // its default.
  bool (*emit)(engine::PageContents* page, const char* name, const engine::NavigationHandle& handle) = nullptr;
};

class NavigationVetoThrottle : public engine::NavigationThrottle {
 public:
  NavigationVetoThrottle(engine::NavigationHandle* handle, NavigationEventHooks hooks);

  CheckResult OnRequestStart() override;
  CheckResult OnRequestRedirect() override;
  const char* LoggingName() const override;

 private:
  // The navigation's page when it has a script page object; null otherwise (after a non-fatal
  // report when the navigation has no page at all).
  engine::PageContents* PageWithObject() const;
  // Whether the page itself started the navigation (only those may be vetoed at their start).
  bool MayVeto() const;

  NavigationEventHooks hooks_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NAVIGATION_VETO_THROTTLE_H_
