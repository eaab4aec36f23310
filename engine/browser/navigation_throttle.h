// One navigation of one frame as its throttles see it, and the throttles the browser client adds
// to it. The frame host asks each throttle in order at the start of the request and at every
// redirect; the first one that cancels ends the navigation with net error -3 (aborted), committing
// nothing. Browser UI thread only.
//
//   std::vector<std::unique_ptr<NavigationThrottle>> CreateNavigationThrottles(NavigationHandle* handle) {
//     std::vector<std::unique_ptr<NavigationThrottle>> throttles;
//     throttles.push_back(std::make_unique<MyThrottle>(handle));
//     return throttles;
//   }
#ifndef BRONTILE_ENGINE_BROWSER_NAVIGATION_THROTTLE_H_
#define BRONTILE_ENGINE_BROWSER_NAVIGATION_THROTTLE_H_

#include <string>
#include <vector>

#include "engine/browser/page_contents.h"

namespace engine {

// Who started a navigation: the browser (the embedder's loadUrl, history, reload) or the frame's
// own document (location.href, assign, replace; a child frame's source named by its parent).
enum class NavigationStarter { kBrowser = 0, kRenderer = 1 };

class NavigationHandle {
 public:
  NavigationHandle(NavigationInfo info, NavigationStarter starter) : info_(std::move(info)), starter_(starter) {
    redirect_chain_.push_back(info_.url);
  }
  NavigationHandle(const NavigationHandle&) = delete;
  NavigationHandle& operator=(const NavigationHandle&) = delete;

  // The URL the navigation asks for now (the last of the redirect chain).
  const std::string& url() const { return info_.url; }
  // The first URL and each redirect's, in order.
  const std::vector<std::string>& redirect_chain() const { return redirect_chain_; }
  bool IsInMainFrame() const { return info_.is_main_frame; }
  bool IsSameDocument() const { return info_.same_document; }
  NavigationStarter starter() const { return starter_; }
  bool IsRendererInitiated() const { return starter_ == NavigationStarter::kRenderer; }
  // The navigating frame (null once it is gone) and its page.
  FrameHost* frame() const { return info_.frame; }
  PageContents* GetPageContents() const { return info_.frame ? info_.frame->page() : nullptr; }
  // What observers hear of the navigation now: frame, URL, flags and initiator.
  const NavigationInfo& info() const { return info_; }

  // The frame host: a redirect to `url`.
  void AddRedirect(const std::string& url) {
    info_.url = url;
    redirect_chain_.push_back(url);
  }
  void ForgetFrame() { info_.frame = nullptr; }

 private:
  NavigationInfo info_;
  NavigationStarter starter_;
  std::vector<std::string> redirect_chain_;
};

class NavigationThrottle {
 public:
  enum CheckResult : int32_t { kProceed = 0, kCancel = 2 };

  explicit NavigationThrottle(NavigationHandle* handle) : handle_(handle) {}
  NavigationThrottle(const NavigationThrottle&) = delete;
  NavigationThrottle& operator=(const NavigationThrottle&) = delete;
  virtual ~NavigationThrottle() = default;

  virtual CheckResult OnRequestStart() { return kProceed; }
  virtual CheckResult OnRequestRedirect() { return kProceed; }
  // Names the throttle in logs.
  virtual const char* LoggingName() const = 0;

  NavigationHandle* navigation_handle() const { return handle_; }

 private:
  NavigationHandle* const handle_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_NAVIGATION_THROTTLE_H_
