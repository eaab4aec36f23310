#include "engine/browser/url_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/main/engine_client.h"
#include "net/base/net_errors.h"

namespace engine {
namespace {

class AboutUrlLoader : public UrlLoader {
 public:
  UrlLoadResult Load(const PageUrl& url) override {
    if (url.is_about_blank()) return {};
    return {net::kErrInvalidUrl, {}};
  }
};

}  // namespace

int32_t NetErrorForFileError(int error_number) {
  return error_number == ENOENT || error_number == ENOTDIR ? net::kErrFileNotFound : net::kErrAccessDenied;
}

UrlLoadResult FileUrlLoader::Load(const PageUrl& url) {
  std::optional<std::string> path = url.DecodedPath();
  if (!path || path->empty() || path->front() != '/' || !(url.host().empty() || url.host() == "localhost"))
    return {net::kErrInvalidUrl, {}};
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {NetErrorForFileError(errno), {}};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return {net::kErrAccessDenied, {}};
  }
  UrlLoadResult result;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = {net::kErrAccessDenied, {}};
      break;
    }
    if (n == 0) break;
    result.body.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return result;
}

UrlLoaderRegistry* UrlLoaderRegistry::Get() {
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
}

UrlLoaderRegistry::~UrlLoaderRegistry() = default;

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
