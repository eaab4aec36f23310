/*
 * Answers a URL by handing it to the loader registered for its scheme. The registry parses the
 * text, looks the scheme up and returns what that loader's Load gives; a URL that does not parse
 * and a scheme without a loader both come back as kErrInvalidUrl. Loads are synchronous: the
 * caller waits until the result, body included, is in memory.
 */
#include "engine/browser/url_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/common/data_url.h"
#include "engine/main/engine_client.h"
#include "net/base/net_errors.h"

namespace engine {
namespace {

class AboutUrlLoader : public UrlLoader {
 public:
  UrlLoadResult Load(const PageUrl& url) override {
    // A srcdoc document's HTML is its iframe's attribute, which the renderer holds.
    if (url.is_about_blank() || url.is_about_srcdoc()) return {};
    return {net::kErrInvalidUrl, {}};
  }
};

}  // namespace

// ENOTDIR counts as missing too: "/a.txt/b", where /a.txt is a plain file, names nothing that
// exists.
int32_t NetErrorForFileError(int error_number) {
  return error_number == ENOENT || error_number == ENOTDIR ? net::kErrFileNotFound : net::kErrAccessDenied;
}

// On failure `fd` and `size` stay untouched; on success the caller owns the descriptor and must
// close it.
int32_t OpenRegularFile(const std::string& path, int* fd, uint64_t* size) {
  const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (opened < 0) return NetErrorForFileError(errno);
  struct stat info {};
  if (::fstat(opened, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(opened);
    return net::kErrAccessDenied;
  }
  // Reads of a regular file never wait; later reads need no flag.
  ::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) & ~O_NONBLOCK);
  *fd = opened;
  *size = static_cast<uint64_t>(info.st_size);
  return net::kOk;
}

UrlLoadResult FileUrlLoader::Load(const PageUrl& url) {
  std::optional<std::string> path = url.DecodedPath();
  if (!path || path->empty() || path->front() != '/' || !(url.host().empty() || url.host() == "localhost"))
    return {net::kErrInvalidUrl, {}};
  int fd = -1;
  uint64_t size = 0;
  if (int32_t error = OpenRegularFile(*path, &fd, &size); error != net::kOk) return {error, {}};
  UrlLoadResult result;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Replaces the whole result, so a failed load does not carry the part of the body read
      // before the error.
      result = {net::kErrAccessDenied, {}};
      break;
    }
    if (n == 0) break;
    result.body.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return result;
}

UrlLoadResult DataUrlLoader::Load(const PageUrl& url) {
  std::optional<DataUrl> data = ParseDataUrl(url.spec());
  if (!data) return {net::kErrInvalidUrl, {}};
  return {net::kOk, std::move(data->body), data->ContentType()};
}

UrlLoaderRegistry* UrlLoaderRegistry::Get() {
  // Built once and not deleted. The client must register through the pointer it is passed: calling
  // Get() from RegisterUrlLoaders would re-enter the initialisation of this same static.
  static UrlLoaderRegistry* registry = [] {
    auto* created = new UrlLoaderRegistry();
    if (EngineClientBase* client = GetEngineClient()) client->RegisterUrlLoaders(created);
    return created;
  }();
  return registry;
}

UrlLoaderRegistry::UrlLoaderRegistry() {
  Register(kFileScheme, std::make_unique<FileUrlLoader>());
  Register(kAboutScheme, std::make_unique<AboutUrlLoader>());
  Register(kDataScheme, std::make_unique<DataUrlLoader>());
}

UrlLoaderRegistry::~UrlLoaderRegistry() = default;

// `loader` must not be null, since Load calls through whatever is stored for the scheme.
void UrlLoaderRegistry::Register(std::string scheme, std::unique_ptr<UrlLoader> loader) {
  loaders_[std::move(scheme)] = std::move(loader);
}

bool UrlLoaderRegistry::HasLoader(std::string_view scheme) const { return loaders_.find(scheme) != loaders_.end(); }

UrlLoadResult UrlLoaderRegistry::Load(std::string_view url) const {
  std::optional<PageUrl> parsed = PageUrl::Parse(url);
  if (!parsed) return {net::kErrInvalidUrl, {}};
  return Load(*parsed);
}

UrlLoadResult UrlLoaderRegistry::Load(const PageUrl& url) const {
  auto it = loaders_.find(url.scheme());
  if (it == loaders_.end()) return {net::kErrInvalidUrl, {}};
  return it->second->Load(url);
}

}  // namespace engine
