// The developer-tools front end of the program: one page served under brontile://devtools/. It
// defines the front end's global API object (kFrontendApiObject), which its host calls, talks to
// the host through the `FrontendHost` global's embedder messages, and drives the inspected page's
// script inspector over the debugging protocol (evaluating expressions, keeping console messages).
#ifndef BRONTILE_RUNTIME_BROWSER_FRONTEND_PAGE_H_
#define BRONTILE_RUNTIME_BROWSER_FRONTEND_PAGE_H_

#include <string>

#include "engine/browser/internal_pages.h"
#include "runtime/common/frontend_host_interface.h"

namespace runtime {

// The global object of the front end that the host calls.
inline constexpr char kFrontendApiObject[] = "VeltracAPI";
// The front end's page within its host.
inline constexpr char kFrontendPagePath[] = "frontend.html";

// The text of the front end's page.
const std::string& FrontendPageHtml();

// Serves the front end's page (anything else of the host gives -6).
class FrontendDataSource : public engine::UrlDataSource {
 public:
  std::string GetSource() const override { return kFrontendPageHost; }
  engine::UrlDataResult StartDataRequest(const engine::PageUrl& url) override;
};

class FrontendPageController : public engine::InternalPageController {
 public:
  explicit FrontendPageController(engine::InternalPageUi* ui);
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_FRONTEND_PAGE_H_
