// The developer-tools front end of the program, served under brontile://devtools/ from the
// packaged files of resources/devtools/. Its page (kFrontendPagePath) defines the front end's
// global API object (kFrontendApiObject), which its host calls, talks to the host through the
// `FrontendHost` global's embedder messages, and drives the inspected page's script inspector over
// the debugging protocol (evaluating expressions, keeping console messages).
#ifndef BRONTILE_RUNTIME_BROWSER_FRONTEND_PAGE_H_
#define BRONTILE_RUNTIME_BROWSER_FRONTEND_PAGE_H_

#include <string>
#include <optional>
#include <string_view>

#include "engine/browser/internal_pages.h"
#include "runtime/common/frontend_host_interface.h"

namespace runtime {

// The global object of the front end that the host calls.
inline constexpr char kFrontendApiObject[] = "VeltracAPI";
// The front end's files are below this folder of its host.
inline constexpr char kFrontendBundleFolder[] = "bundled";
// The front end's page within its host.
inline constexpr char kFrontendPagePath[] = "bundled/frontend.html";
// The remote-debugging endpoint's discovery page among the front end's files.
inline constexpr char kDiscoveryPageResource[] = "discovery.html";

// The media type of a front-end file by the ending of its path's last part (letter case counts);
// text/html for an ending not known.
std::string FrontendResourceMimeType(std::string_view path);
// The packaged front-end file of that name (below resources/devtools/); none when there is none.
std::optional<std::string_view> FindFrontendResource(std::string_view name);

// Serves the front end's files: a path below "/bundled/" names one, resolved as a path of the
// host (so that dot segments stay inside). Anything else, and a name no file has, gives -6.
class FrontendResourceSource : public engine::UrlDataSource {
 public:
  std::string GetSource() const override { return kFrontendPageHost; }
  engine::UrlDataResult StartDataRequest(const engine::PageUrl& url) override;
};

// Registers the front end's resource source with the page's session.
class FrontendPageController : public engine::InternalPageController {
 public:
  explicit FrontendPageController(engine::InternalPageUi* ui);
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_FRONTEND_PAGE_H_
