/*
 * Answers page loads from disk or from an application archive, with every refusal or failure
 * turned into a net error code. The file loader checks only the host and the shape of the path,
 * while the application loader confines a request to the application: it rebuilds a relative path
 * segment by segment, asks for the application's path, then checks links in the way that suits a
 * directory or an archive. Both end in the same read helper, so a failed read is reported alike.
 * The order matters, since the read itself does no confinement.
 */
#include "runtime/browser/app_url_loaders.h"

#include <system_error>

#include "net/base/net_errors.h"
#include "runtime/common/archive/app_archive.h"

namespace runtime {
namespace {

// The answer of a read that failed: -10 when the path exists (it may not be read), else -6.
int32_t FailedReadError(const std::filesystem::path& path) {
  // The error_code overload does not throw; a path whose status cannot be determined counts as
  // missing.
  std::error_code error;
  return std::filesystem::exists(path, error) ? net::kErrAccessDenied : net::kErrFileNotFound;
}

engine::UrlLoadResult ReadWithArchives(const std::filesystem::path& path) {
  engine::UrlLoadResult result;
  if (!ReadFileWithArchiveSupport(path, &result.body)) return {FailedReadError(path), {}};
  return result;
}

// Compares whole components, not characters: with root /opt/app, /opt/app/x is inside but
// /opt/app2/x is not, because "app2" differs from "app". The root itself counts as inside. Both
// paths must already be canonical, as ".." is not resolved here.
bool IsInside(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

}  // namespace

engine::UrlLoadResult ArchiveAwareFileUrlLoader::Load(const engine::PageUrl& url) {
  std::optional<std::string> path = url.DecodedPath();
  if (!path || path->empty() || path->front() != '/' || !(url.host().empty() || url.host() == "localhost"))
    return {net::kErrInvalidUrl, {}};
  return ReadWithArchives(*path);
}

engine::UrlLoadResult AppArchiveUrlLoader::Load(const engine::PageUrl& url) {
  if (url.host() != engine::kAppArchiveHost) return {net::kErrInvalidUrl, {}};
  std::optional<std::string> decoded = url.DecodedPath();
  if (!decoded) return {net::kErrInvalidUrl, {}};
  // Segments are checked after decoding: "%2e%2e" is ".." too.
  std::filesystem::path relative;
  size_t at = 0;
  // "/js//main.js" splits into "", "js", "", "main.js" and yields js/main.js. The bound includes
  // size() so that a trailing slash ends in one last empty segment.
  while (at <= decoded->size()) {
    size_t slash = decoded->find('/', at);
    if (slash == std::string::npos) slash = decoded->size();
    const std::string segment = decoded->substr(at, slash - at);
    if (segment == ".." || segment == "." || segment.find('\\') != std::string::npos) return {net::kErrAccessDenied, {}};
    if (!segment.empty()) relative /= segment;
    at = slash + 1;
  }
  if (relative.empty()) return {net::kErrFileNotFound, {}};
  // Asked on each load, so a changed application path applies from the next request.
  const std::filesystem::path root = app_path_.Run();
  if (root.empty()) return {net::kErrFileNotFound, {}};
  std::error_code error;
  if (std::filesystem::is_directory(root, error)) {
    // A directory application: the file, links followed, must still lie inside it.
    const std::filesystem::path canonical_root = std::filesystem::canonical(root, error);
    if (error) return {net::kErrFileNotFound, {}};
    // The weak form accepts a path whose tail does not exist, so a missing file passes on to the
    // read and is reported as not found.
    const std::filesystem::path target = std::filesystem::weakly_canonical(root / relative, error);
    if (error || !IsInside(canonical_root, target)) return {net::kErrAccessDenied, {}};
    return ReadWithArchives(target);
  }
  // An archive application: a link entry is refused, whatever it names.
  std::shared_ptr<AppArchive> archive = GetOrOpenArchive(root);
  if (!archive) return {net::kErrFileNotFound, {}};
  ArchiveEntryStats stats;
  // The entry is examined before anything is read, since the canonical-path check above applies
  // only to directories on disk.
  if (!StatArchiveEntry(*archive, relative, &stats)) return {net::kErrFileNotFound, {}};
  if (stats.type == ArchiveEntryType::kLink) return {net::kErrAccessDenied, {}};
  if (stats.type != ArchiveEntryType::kFile) return {net::kErrAccessDenied, {}};
  return ReadWithArchives(root / relative);
}

void RegisterAppUrlLoaders(engine::UrlLoaderRegistry* registry,
                           base::RepeatingCallback<std::filesystem::path()> app_path) {
  registry->Register(engine::kFileScheme, std::make_unique<ArchiveAwareFileUrlLoader>());
  registry->Register(engine::kAppArchiveScheme, std::make_unique<AppArchiveUrlLoader>(std::move(app_path)));
}

}  // namespace runtime
