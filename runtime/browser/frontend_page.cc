/*
 * Answers requests for the front end's pages from packaged resources. Creating the controller
 * registers a source for its page's browser context. For each request the source strips the bundle
 * folder, resolves the rest against the front end's URL prefix and looks the result up in the
 * resource folder.
 */
#include "runtime/browser/frontend_page.h"

#include <memory>

#include "engine/browser/page_contents.h"
#include "net/base/net_errors.h"
#include "runtime/browser/packaged_resources.h"

namespace runtime {
namespace {

constexpr char kFrontendResourceFolder[] = "devtools/";

struct MimeTypeByEnding {
  const char* ending;
  const char* mime_type;
};
// In order: the first ending that matches wins.
constexpr MimeTypeByEnding kMimeTypes[] = {
    {".html", "text/html"},
    {".css", "text/css"},
    {".js", "application/javascript"},
    {".mjs", "application/javascript"},
    {".png", "image/png"},
    {".map", "application/json"},
    {".ts", "application/x-typescript"},
    {".gif", "image/gif"},
    {".svg", "image/svg+xml"},
    {".manifest", "text/cache-manifest"},
};

}  // namespace

std::string FrontendResourceMimeType(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Only the very end counts: "app.js.map" does not match ".js" and gets application/json from
  // ".map".
  for (const MimeTypeByEnding& entry : kMimeTypes) {
    if (last.ends_with(entry.ending)) return entry.mime_type;
  }
  return "text/html";
}

std::optional<std::string_view> FindFrontendResource(std::string_view name) {
  return FindPackagedResource(std::string(kFrontendResourceFolder) + std::string(name));
}

engine::UrlDataResult FrontendResourceSource::StartDataRequest(const engine::PageUrl& url) {
  const std::string prefix = std::string("/") + kFrontendBundleFolder + "/";
  const std::string& path = url.path();
  // The prefix ends in a slash, so "/bundled" alone and "/bundledx/a.js" are both refused.
  if (path.compare(0, prefix.size(), prefix) != 0) return {net::kErrFileNotFound, {}, {}};
  // Parsed once, on the first request that gets here; if that fails, every such request ends as
  // not found.
  static const std::optional<engine::PageUrl> base = engine::PageUrl::Parse(kFrontendPageUrlPrefix);
  std::optional<engine::PageUrl> resolved = base ? base->Resolve(path.substr(prefix.size())) : std::nullopt;
  if (!resolved || resolved->path().empty()) return {net::kErrFileNotFound, {}, {}};
  // Drops the leading slash, so "/a/b.js" becomes "a/b.js"; the check above guarantees there is a
  // character to drop.
  const std::string name = resolved->path().substr(1);
  std::optional<std::string_view> body = FindFrontendResource(name);
  if (!body) return {net::kErrFileNotFound, {}, {}};
  return {net::kOk, std::string(*body), FrontendResourceMimeType(name)};
}

FrontendPageController::FrontendPageController(engine::InternalPageUi* ui) {
  engine::PageContents* page = ui ? ui->page() : nullptr;
  engine::AddUrlDataSource(page ? page->browser_context() : nullptr, std::make_unique<FrontendResourceSource>());
}

}  // namespace runtime
