// The framework's internal pages, under the internal-pages scheme ("brontile:"), one per host:
//   brontile://resources/<path>   files of the resources directory's internal-pages/resources/
//   brontile://accessibility/     the accessibility page: the modes, the pages of its session, the
//                                 windows and their native trees (accessibility_page.h)
//   brontile://devtools/          the developer-tools front end (frontend_page.h)
// The factory answers the engine's questions about such URLs; its controllers register the data
// source of their host with the page's browser context. UI thread.
#ifndef BRONTILE_RUNTIME_BROWSER_INTERNAL_PAGES_H_
#define BRONTILE_RUNTIME_BROWSER_INTERNAL_PAGES_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/files/file_path.h"
#include "engine/browser/internal_pages.h"

namespace runtime {

inline constexpr char kResourcePageHost[] = "resources";
inline constexpr char kAccessibilityPageHost[] = "accessibility";
// Under the resources directory: one folder per internal page host.
inline constexpr char kInternalPagesFolderName[] = "internal-pages";

class InternalPageFactory : public engine::InternalPageControllerFactory {
 public:
  // The factory's own address is the page type of both pages.
  const void* GetPageType(engine::BrowserContext* context, std::string_view url) override;
  bool UsesInternalPage(engine::BrowserContext* context, std::string_view url) override;
  // The resource page's controller for the first host, the accessibility page's for the second,
  // the front end's for the third, null for any other.
  std::unique_ptr<engine::InternalPageController> CreatePageController(engine::InternalPageUi* ui,
                                                                       std::string_view url) override;
};

// The process's factory, made on first use and deleted at exit.
InternalPageFactory* InternalPageFactoryInstance();

// The controller of the resource page: registers its data source with the page's context.
class ResourcePageController : public engine::InternalPageController {
 public:
  ResourcePageController(engine::InternalPageUi* ui, engine::BrowserContext* context);
};

class AccessibilityPageMessageHandler;

// The controller of the accessibility page: registers the page's data source with the page's
// session and handles the page's messages.
class AccessibilityPageController : public engine::InternalPageController {
 public:
  explicit AccessibilityPageController(engine::InternalPageUi* ui);
  ~AccessibilityPageController() override;
  AccessibilityPageMessageHandler* message_handler() const { return handler_.get(); }

 private:
  std::unique_ptr<AccessibilityPageMessageHandler> handler_;
};

// The resource page's files: regular files inside `root` only. "..", an escaped "/" or "\\", a
// malformed escape and a link leading out of the folder give -10; a missing file -6. A folder
// serves its "index.html" while the folder-index feature is on; links are followed (inside the
// folder) only while the link feature is on. MIME types by file extension.
class ResourceDataSource : public engine::UrlDataSource {
 public:
  ResourceDataSource(std::string host, base::FilePath root) : host_(std::move(host)), root_(std::move(root)) {}
  std::string GetSource() const override { return host_; }
  engine::UrlDataResult StartDataRequest(const engine::PageUrl& url) override;

 private:
  std::string host_;
  base::FilePath root_;
};

// The accessibility page's packaged files (resources/accessibility/): its markup, with the page's
// content-security policy, at the host's root; its script and style sheet by name; and its
// "page-targets.json", the data document of the context's pages (accessibility_tree.h). Anything
// else gives -6.
class AccessibilityDataSource : public engine::UrlDataSource {
 public:
  explicit AccessibilityDataSource(engine::BrowserContext* context = nullptr) : context_(context) {}
  std::string GetSource() const override { return kAccessibilityPageHost; }
  engine::UrlDataResult StartDataRequest(const engine::PageUrl& url) override;

 private:
  engine::BrowserContext* context_;
};

// The directory of the framework's resources: "resources" beside the executable.
base::FilePath GetResourcesDirectory();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_INTERNAL_PAGES_H_
