/*
 * Maps internal-page URLs to controllers and serves the files of the resource and accessibility
 * pages. The factory checks scheme and host, and the controllers defined here register a data
 * source with the browser context. A source's StartDataRequest turns a URL into a net error, a
 * body and a MIME type: ResourceDataSource reads from one folder on disk, while
 * AccessibilityDataSource uses packaged resources and a generated document.
 */
#include "runtime/browser/internal_pages.h"

#include "runtime/browser/accessibility_page.h"
#include "runtime/browser/accessibility_tree.h"
#include "runtime/browser/packaged_resources.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "absl/strings/ascii.h"
#include "base/feature_list.h"
#include "base/files/file_util.h"
#include "base/path_service.h"
#include "engine/browser/accessibility_state.h"
#include "engine/browser/page_contents.h"
#include "engine/common/engine_features.h"
#include "net/base/net_errors.h"
#include "net/http/http_util.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/browser/frontend_page.h"

namespace runtime {
namespace {

std::atomic<InternalPageFactory*> g_factory{nullptr};
std::once_flag g_factory_once;

bool IsHost(std::string_view url, std::string_view host) { return engine::InternalPageHost(url) == host; }

// The internal-pages scheme (letter case does not matter in a scheme) with an authority.
bool HasInternalScheme(std::string_view url) {
  const std::string prefix = std::string(kInternalPagesScheme) + "://";
  return url.size() >= prefix.size() && absl::AsciiStrToLower(std::string(url.substr(0, prefix.size()))) == prefix;
}

// Resolves links, "." and ".." into an absolute path. Empty means that the path does not exist or
// could not be resolved, and callers must test for that before using it.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The character after the root must be a slash: with the root /a/res, /a/res/x is inside but
// /a/resources is not. This compares text only, so both paths have to come from RealPath.
bool IsInside(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

// The dot counts only after the last slash: "/v1.2/readme" has no extension and gets the fallback
// type.
std::string MimeTypeForPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    if (std::optional<std::string> type = net::MimeTypeFromExtension(std::string_view(path).substr(dot + 1)))
      return *type;
  }
  return "application/octet-stream";
}

}  // namespace

const void* InternalPageFactory::GetPageType(engine::BrowserContext* context, std::string_view url) {
  if (!HasInternalScheme(url)) return engine::kNoInternalPage;
  // CreatePageController tests the same three hosts. A new page has to be added in both places, or
  // the engine is told of a page that gets no controller.
  if (IsHost(url, kResourcePageHost) || IsHost(url, kAccessibilityPageHost) || IsHost(url, kFrontendPageHost))
    return this;
  return engine::kNoInternalPage;
}

bool InternalPageFactory::UsesInternalPage(engine::BrowserContext* context, std::string_view url) {
  return GetPageType(context, url) == this;
}

std::unique_ptr<engine::InternalPageController> InternalPageFactory::CreatePageController(engine::InternalPageUi* ui,
                                                                                         std::string_view url) {
  if (!ui || !HasInternalScheme(url)) return nullptr;
  if (IsHost(url, kResourcePageHost))
    return std::make_unique<ResourcePageController>(ui, ui->page() ? ui->page()->browser_context() : nullptr);
  if (IsHost(url, kAccessibilityPageHost)) return std::make_unique<AccessibilityPageController>(ui);
  if (IsHost(url, kFrontendPageHost)) return std::make_unique<FrontendPageController>(ui);
  return nullptr;
}

InternalPageFactory* InternalPageFactoryInstance() {
  // The flag is never reset, so once the exit handler has deleted the factory this returns null
  // and does not make a second one.
  std::call_once(g_factory_once, [] {
    g_factory.store(new InternalPageFactory(), std::memory_order_release);
    std::atexit([] { delete g_factory.exchange(nullptr, std::memory_order_acq_rel); });
  });
  return g_factory.load(std::memory_order_acquire);
}

ResourcePageController::ResourcePageController(engine::InternalPageUi* ui, engine::BrowserContext* context) {
  engine::AddUrlDataSource(context, std::make_unique<ResourceDataSource>(
                                        kResourcePageHost,
                                        GetResourcesDirectory().Append(kInternalPagesFolderName).Append(kResourcePageHost)));
}

AccessibilityPageController::AccessibilityPageController(engine::InternalPageUi* ui) {
  engine::PageContents* page = ui ? ui->page() : nullptr;
  engine::BrowserContext* context = page ? page->browser_context() : nullptr;
  engine::AddUrlDataSource(context, std::make_unique<AccessibilityDataSource>(context));
  if (base::FeatureList::IsEnabled(engine::features::kAccessibilityPageEnablesSupport))
    engine::AccessibilityState::GetInstance()->OnScreenReaderDetected();
  // Without a page there is no message handler, and message_handler() returns null.
  if (page) handler_ = std::make_unique<AccessibilityPageMessageHandler>(page);
}

// Defined here because the header only declares AccessibilityPageMessageHandler, and the
// unique_ptr needs the complete type to delete it.
AccessibilityPageController::~AccessibilityPageController() = default;

// Works in stages: the URL path is split into plain segments, the segments are walked from the
// root one by one, and the fully resolved path is checked once more before it is opened.
engine::UrlDataResult ResourceDataSource::StartDataRequest(const engine::PageUrl& url) {
  // Tested before decoding, because afterwards "a%2Fb" could not be told from the two segments a
  // and b. Lowering the text catches both letter cases of the escape.
  const std::string& raw = url.path();
  // An escaped separator would name another folder than the path shows.
  for (std::string_view escaped : {"%2f", "%5c"}) {
    if (absl::AsciiStrToLower(std::string(raw)).find(escaped) != std::string::npos) return {net::kErrAccessDenied, {}, {}};
  }
  std::optional<std::string> decoded = url.DecodedPath();
  if (!decoded) return {net::kErrAccessDenied, {}, {}};
  std::vector<std::string> segments;
  // "/css//a.js" gives the segments css and a.js, since empty ones and "." are dropped. After the
  // last segment `at` is one past the size, which ends the loop. An empty path gives no segments
  // and so names the root folder itself.
  for (size_t at = 0; at <= decoded->size();) {
    size_t end = decoded->find('/', at);
    if (end == std::string::npos) end = decoded->size();
    std::string segment = decoded->substr(at, end - at);
    at = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == ".." || segment.find('\\') != std::string::npos) return {net::kErrAccessDenied, {}, {}};
    segments.push_back(std::move(segment));
  }
  // The root is resolved too, since IsInside compares it with resolved paths; a link on the way to
  // the root would otherwise make every file look outside.
  const std::string root = RealPath(root_.value());
  if (root.empty()) return {net::kErrFileNotFound, {}, {}};
  const bool follow_links = base::FeatureList::IsEnabled(engine::features::kInternalPageSymlinks);
  std::string path = root;
  for (const std::string& segment : segments) {
    path += "/" + segment;
    struct stat status;
    // lstat reports a link itself and not its target, which is why the walk goes segment by
    // segment: a link in the middle of the path is noticed as well as one at its end.
    if (lstat(path.c_str(), &status) != 0) return {engine::NetErrorForFileError(errno), {}, {}};
    if (!S_ISLNK(status.st_mode)) continue;
    if (!follow_links) return {net::kErrAccessDenied, {}, {}};
    // A link that leads out is refused whether or not what lies beyond it exists.
    const std::string target = RealPath(path);
    if (!target.empty() && !IsInside(target, root)) return {net::kErrAccessDenied, {}, {}};
  }
  // Where the path leads once links are followed must still be inside the folder.
  std::string resolved = RealPath(path);
  if (resolved.empty()) return {net::kErrFileNotFound, {}, {}};
  if (!IsInside(resolved, root)) return {net::kErrAccessDenied, {}, {}};
  struct stat status;
  if (stat(resolved.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    if (!base::FeatureList::IsEnabled(engine::features::kInternalPageFolderIndex)) return {net::kErrAccessDenied, {}, {}};
    // The index file was not part of the walk above, so it gets its own link and containment
    // checks.
    const std::string index = resolved + "/index.html";
    struct stat index_status;
    if (lstat(index.c_str(), &index_status) != 0) return {engine::NetErrorForFileError(errno), {}, {}};
    if (S_ISLNK(index_status.st_mode) && !follow_links) return {net::kErrAccessDenied, {}, {}};
    resolved = RealPath(index);
    if (resolved.empty() || !IsInside(resolved, root)) return {net::kErrAccessDenied, {}, {}};
  }
  int fd = -1;
  uint64_t size = 0;
  if (int32_t error = engine::OpenRegularFile(resolved, &fd, &size); error != net::kOk) return {error, {}, {}};
  std::string body;
  body.resize(size);
  size_t read_total = 0;
  // A read may deliver less than asked or be interrupted by a signal, so it is repeated until the
  // expected size is reached. If the file ends sooner, the body is cut to what arrived.
  while (read_total < body.size()) {
    ssize_t n = read(fd, body.data() + read_total, body.size() - read_total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    read_total += static_cast<size_t>(n);
  }
  close(fd);
  body.resize(read_total);
  // The type follows the resolved path: a folder gets that of its index.html, and a link that of
  // the file it leads to.
  return {net::kOk, std::move(body), MimeTypeForPath(resolved)};
}

engine::UrlDataResult AccessibilityDataSource::StartDataRequest(const engine::PageUrl& url) {
  const std::string& path = url.path();
  // Answered before the packaged files are searched, and built anew for each request.
  if (path == std::string("/") + kTargetsDocumentPath)
    return {net::kOk, BuildTargetsDocument(context_), "application/json"};
  const std::string folder = std::string(kAccessibilityPageHost) + "/";
  if (path.empty() || path == "/") {
    std::optional<std::string_view> markup = FindPackagedResource(folder + "index.html");
    if (!markup) return {net::kErrFileNotFound, {}, {}};
    // The policy comes first in the head, before anything it governs.
    std::string html(*markup);
    const size_t head = html.find("<head>");
    const std::string policy =
        std::string("<meta http-equiv=\"Content-Security-Policy\" content=\"") + kAccessibilityPagePolicy + "\">";
    // 6 is the length of "<head>", so the policy lands right behind the tag. Markup without
    // exactly that tag gets it at the very start.
    html.insert(head == std::string::npos ? 0 : head + 6, policy);
    return {net::kOk, std::move(html), "text/html"};
  }
  // The page's other files, by their name at the root.
  const std::string name = path.substr(1);
  // Asking for index.html by name is refused, as it would hand out the markup without the policy
  // inserted above. Names with a further slash are not looked up at all.
  if (name.find('/') != std::string::npos || name == "index.html") return {net::kErrFileNotFound, {}, {}};
  std::optional<std::string_view> file = FindPackagedResource(folder + name);
  if (!file) return {net::kErrFileNotFound, {}, {}};
  return {net::kOk, std::string(*file), MimeTypeForPath(name)};
}

base::FilePath GetResourcesDirectory() {
  base::FilePath exe_dir;
  base::PathService::Get(base::DIR_EXE, &exe_dir);
  return exe_dir.Append("resources");
}

}  // namespace runtime
