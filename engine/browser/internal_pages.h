// Internal pages: pages the program serves itself under one scheme of its own, each host one page.
// The embedder registers controller factories; a factory tells which URLs are internal pages (by
// page type) and makes the controller of a page. A page showing an internal page has one page-UI
// object, which owns the current controller. Controllers register URL data sources with their
// page's browser context, one per host, and the scheme's loader answers a URL from the data source
// of its host. UI thread only.
#ifndef BRONTILE_ENGINE_BROWSER_INTERNAL_PAGES_H_
#define BRONTILE_ENGINE_BROWSER_INTERNAL_PAGES_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/memory/ref_counted.h"
#include "base/supports_user_data.h"
#include "engine/browser/url_loader.h"
#include "engine/common/page_url.h"

namespace engine {

class BrowserContext;
class PageContents;
class UrlLoaderFactory;

// What makes an internal page work while it is shown.
class InternalPageController {
 public:
  virtual ~InternalPageController() = default;
};

// The page-UI object of a page that shows an internal page.
class InternalPageUi : public base::SupportsUserData::Data {
 public:
  // The page's object, made when absent; null without a page.
  static InternalPageUi* GetOrCreate(PageContents* page);
  // Null when the page has none.
  static InternalPageUi* FromPage(PageContents* page);

  explicit InternalPageUi(PageContents* page) : page_(page) {}
  ~InternalPageUi() override;

  PageContents* page() const { return page_; }
  InternalPageController* controller() const { return controller_.get(); }
  // The page type the controller was made for (null while there is none).
  const void* page_type() const { return page_type_; }
  const std::string& host() const { return host_; }
  void SetController(std::unique_ptr<InternalPageController> controller, const void* page_type, std::string host);

 private:
  PageContents* page_;
  std::unique_ptr<InternalPageController> controller_;
  const void* page_type_ = nullptr;
  std::string host_;
};

// The no-page value of GetPageType.
inline constexpr const void* kNoInternalPage = nullptr;

class InternalPageControllerFactory {
 public:
  virtual ~InternalPageControllerFactory() = default;
  // The page type of `url`, or kNoInternalPage.
  virtual const void* GetPageType(BrowserContext* context, std::string_view url) = 0;
  virtual bool UsesInternalPage(BrowserContext* context, std::string_view url) = 0;
  // The controller for `url` shown by `ui`; null when this factory makes none.
  virtual std::unique_ptr<InternalPageController> CreatePageController(InternalPageUi* ui, std::string_view url) = 0;
};

// Registers a factory (not owned; it must outlive its use). Registering one twice keeps one.
void RegisterInternalPageControllerFactory(InternalPageControllerFactory* factory);
void UnregisterInternalPageControllerFactoryForTesting(InternalPageControllerFactory* factory);
// The first registered factory that knows `url`, and the page type it gives.
InternalPageControllerFactory* FindInternalPageControllerFactory(BrowserContext* context, std::string_view url,
                                                                 const void** page_type);

// The host of an internal page's URL exactly as written: what lies between "//" and the next "/",
// "?" or "#" (a port, letter case and escapes kept). Empty when the URL has no authority.
std::string_view InternalPageHost(std::string_view url);

// What a data source answers: 0 with the body and its MIME type, or a net error.
struct UrlDataResult {
  int32_t error = 0;
  std::string body;
  std::string mime_type;
};

// Serves the URLs of one host.
class UrlDataSource {
 public:
  virtual ~UrlDataSource() = default;
  // The host it serves.
  virtual std::string GetSource() const = 0;
  virtual UrlDataResult StartDataRequest(const PageUrl& url) = 0;
};

// Adds the source to the context's sources, replacing the one of the same host.
void AddUrlDataSource(BrowserContext* context, std::unique_ptr<UrlDataSource> source);
UrlDataSource* FindUrlDataSource(BrowserContext* context, std::string_view host);

// The internal-page scheme's loader for `page`: a URL that no registered factory knows gives -300;
// otherwise the page's UI gets the URL's controller (made anew when the page type or host
// changed), and the data source of the URL's host answers (-6 when there is none).
base::RefPtr<UrlLoaderFactory> CreateInternalPageLoaderFactory(PageContents* page);

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_INTERNAL_PAGES_H_
