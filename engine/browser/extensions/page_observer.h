// The extension layer's observer of one page, attached as the page's user data: it gives each
// committed document of the page's frames its document id, and keeps the context's process map
// true for the page's renderer (a renderer that shows an enabled extension's page hosts that
// extension, so the extension's calls and messages from it are accepted). UI thread only.
#ifndef BRONTILE_ENGINE_BROWSER_EXTENSIONS_PAGE_OBSERVER_H_
#define BRONTILE_ENGINE_BROWSER_EXTENSIONS_PAGE_OBSERVER_H_

#include <string>

#include "base/supports_user_data.h"
#include "engine/browser/page_contents.h"

namespace engine::extensions {

class ExtensionPageObserver : public base::SupportsUserData::Data, public PageContentsObserver {
 public:
  // Attaches one to the page when it has none, then (re)starts its observation.
  static void CreateForPage(PageContents* page);
  // The page's observer, or null.
  static ExtensionPageObserver* FromPage(PageContents* page);

  explicit ExtensionPageObserver(PageContents* page);
  ExtensionPageObserver(const ExtensionPageObserver&) = delete;
  ExtensionPageObserver& operator=(const ExtensionPageObserver&) = delete;
  ~ExtensionPageObserver() override;

  PageContents* page() const { return page_; }

  // PageContentsObserver:
  void ReadyToCommitNavigation(const NavigationInfo& navigation) override;
  void DidFinishNavigation(const NavigationInfo& navigation) override;
  void RenderFrameDeleted(FrameHost* frame) override;
  void OnPageDestroyed(PageContents* page) override;

 private:
  void Initialize();

  PageContents* page_;
  bool observing_ = false;
};

// The extension id an extension page's URL names (its host); empty for any other URL.
std::string ExtensionIdOfUrl(const std::string& url);
// Makes the context's process map say which enabled extensions the live frames of renderer
// `process_id` show, leaving out `going` (a frame on its way out).
void UpdateProcessMapForRenderer(BrowserContext* context, int32_t process_id, FrameHost* going = nullptr);

}  // namespace engine::extensions

#endif  // BRONTILE_ENGINE_BROWSER_EXTENSIONS_PAGE_OBSERVER_H_
