// The guest pages of a browser context: each embedded page element's page, registered under its
// guest instance id with the page that embeds it. One per browser context that has guests (its
// user data); a context without one registers nothing. Main thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_WEB_VIEW_MANAGER_H_
#define BRONTILE_RUNTIME_BROWSER_WEB_VIEW_MANAGER_H_

#include <cstdint>
#include <functional>
#include <map>

#include "base/supports_user_data.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/page_contents.h"

namespace runtime {

class WebViewManager : public base::SupportsUserData::Data, public engine::PageContentsObserver {
 public:
  ~WebViewManager() override;
  struct GuestEntry {
    engine::PageContents* embedder = nullptr;
    engine::PageContents* guest = nullptr;
  };

  // The context's manager, made when it has none.
  static WebViewManager* GetOrCreateForContext(engine::BrowserContext* context);
  static WebViewManager* FromContext(const engine::BrowserContext* context);

  // A second guest under one id replaces the first. An entry goes when its guest or embedder does.
  void AddGuest(int32_t guest_instance_id, engine::PageContents* embedder, engine::PageContents* guest);
  void RemoveGuest(int32_t guest_instance_id);
  // Removes every entry of the guest page (a guest that leaves its embedder).
  void RemoveGuestPage(const engine::PageContents* guest);
  // Runs `visit` on the guests of `embedder` in ascending id order until it answers true; true
  // when one did.
  bool ForEachGuestOfEmbedder(const engine::PageContents* embedder,
                              const std::function<bool(engine::PageContents* guest)>& visit) const;
  // The guest registered under the id; null for none.
  engine::PageContents* GetGuestByInstanceId(int32_t guest_instance_id) const;
  const std::map<int32_t, GuestEntry>& guests() const { return guests_; }

 private:
  // engine::PageContentsObserver:
  void OnPageDestroyed(engine::PageContents* page) override;
  // Observes the page while some entry names it.
  void Watch(engine::PageContents* page);
  void UnwatchUnused(engine::PageContents* page);

  std::map<int32_t, GuestEntry> guests_;
};

// The manager of the page's browser context; null for a null page, a page without a context or a
// context without a manager.
WebViewManager* GetWebViewManagerOfContents(const engine::PageContents* page);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_WEB_VIEW_MANAGER_H_
