// The link from a page to the native window that shows it: user data on the page holding a weak
// reference to the window, so that a page's owner window can be found (null once it is gone).
#ifndef BRONTILE_RUNTIME_BROWSER_WINDOW_OWNER_WINDOW_LINK_H_
#define BRONTILE_RUNTIME_BROWSER_WINDOW_OWNER_WINDOW_LINK_H_

#include "base/memory/weak_reference.h"
#include "base/supports_user_data.h"

namespace runtime {

class NativeWindow;

class OwnerWindowLink : public base::SupportsUserData::Data {
 public:
  // Attaches a link to `window` unless the page carries one already (the first link stays).
  static void Attach(base::SupportsUserData* page, NativeWindow* window);
  // The page's owner window; null without a link or once the window is gone.
  static NativeWindow* GetOwnerWindow(const base::SupportsUserData* page);
  // Removes the page's link.
  static void Detach(base::SupportsUserData* page);

 private:
  explicit OwnerWindowLink(base::WeakReference<NativeWindow> window) : window_(std::move(window)) {}
  base::WeakReference<NativeWindow> window_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_WINDOW_OWNER_WINDOW_LINK_H_
