// The accessibility page's messages (brontile://accessibility/): the page's script asks, the
// handler answers by calling the page's `accessibilityPage` functions.
//   requestTargets()                       showTargets(the targets document)
//   setGlobalFlag({flagName, enabled})     flag0 and flag1 turn support on or off; showTargets
//   focusWindow({windowId})                the listed window comes to the front
//   requestNativeTree({windowId, requestType, filterType0..2})
//                                          <requestType>(the window with its tree, or an error)
//   flashWindow({windowId, flash})         the listed window asks for attention, or stops
// A message whose argument is not what it names is dropped. The first message allows the calls.
#ifndef BRONTILE_RUNTIME_BROWSER_ACCESSIBILITY_PAGE_H_
#define BRONTILE_RUNTIME_BROWSER_ACCESSIBILITY_PAGE_H_

#include <json/value.h>

#include "runtime/browser/internal_page_message_handler.h"

namespace engine {
class BrowserContext;
}

namespace runtime {

inline constexpr char kRequestTargetsMessage[] = "requestTargets";
inline constexpr char kSetGlobalFlagMessage[] = "setGlobalFlag";
inline constexpr char kFocusWindowMessage[] = "focusWindow";
inline constexpr char kRequestNativeTreeMessage[] = "requestNativeTree";
inline constexpr char kFlashWindowMessage[] = "flashWindow";
inline constexpr char kShowTargetsFunction[] = "accessibilityPage.showTargets";

// The page's content-security policy: its own scripts only, no code made from strings, no
// plug-ins, no other base.
inline constexpr char kAccessibilityPagePolicy[] =
    "script-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none';";

class AccessibilityPageMessageHandler : public InternalPageMessageHandler {
 public:
  explicit AccessibilityPageMessageHandler(engine::PageContents* page);

 private:
  void RequestTargets(const Json::Value& arguments);
  void SetGlobalFlag(const Json::Value& arguments);
  void FocusWindow(const Json::Value& arguments);
  void RequestNativeTree(const Json::Value& arguments);
  void FlashWindow(const Json::Value& arguments);
  void ShowTargets();

  base::WeakReferenceFactory<AccessibilityPageMessageHandler> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_ACCESSIBILITY_PAGE_H_
