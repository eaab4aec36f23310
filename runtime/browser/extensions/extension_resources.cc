#include "runtime/browser/extensions/extension_resources.h"

#include <unistd.h>

#include <filesystem>

#include "base/files/file_util.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/extension_registry.h"
#include "engine/browser/extensions/context_services.h"
#include "engine/browser/extensions/extension.h"
#include "engine/browser/extensions/manifest_keys.h"
#include "engine/common/page_url.h"
#include "net/base/net_errors.h"
#include "net/http/http_util.h"

namespace runtime {
namespace {

namespace ext = engine::extensions;
namespace fs = std::filesystem;

// Whether `path` is `root` or lies under it (both normalised).
bool IsWithin(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

class ExtensionResourceLoaderFactory : public engine::UrlLoaderFactory {
 public:
  explicit ExtensionResourceLoaderFactory(engine::BrowserContext* context) : context_(context) {}

  engine::UrlLoadResult Load(std::string_view url) override {
    std::string mime_type;
    return Serve(url, &mime_type);
  }

  void CreateLoader(engine::PendingUrlLoaderReceiver loader, const engine::UrlLoadStart& start,
                    engine::ResourceRequest request, engine::UrlLoaderClientRemote client) override {
    std::string mime_type;
    engine::UrlLoadResult result = Serve(request.url.spec(), &mime_type);
    engine::AnswerWithWholeBody(std::move(client), std::move(result), mime_type);
  }

 private:
  ~ExtensionResourceLoaderFactory() override = default;

  engine::UrlLoadResult Serve(std::string_view url, std::string* mime_type) {
    std::optional<engine::PageUrl> parsed = engine::PageUrl::Parse(url);
    if (!parsed || parsed->scheme() != ext::kExtensionUrlScheme) return {net::kErrInvalidUrl, {}};
    // A factory may outlive its context.
    engine::BrowserContext* context =
        engine::ContextServiceManager::GetInstance()->IsContextLive(context_) ? context_ : nullptr;
    engine::ExtensionRegistry* registry = engine::ExtensionRegistry::FromContext(context);
    std::shared_ptr<const ext::Extension> extension = registry ? registry->GetEnabledExtension(parsed->host()) : nullptr;
    if (!extension) return {net::kErrFileNotFound, {}};
    std::optional<std::string> path = parsed->DecodedPath();
    std::optional<base::FilePath> file = path ? ResolveExtensionResource(*extension, *path) : std::nullopt;
    if (!file) return {net::kErrAccessDenied, {}};
    int fd = -1;
    uint64_t size = 0;
    if (int32_t error = engine::OpenRegularFile(file->value(), &fd, &size); error != 0) return {error, {}};
    std::string body;
    body.resize(size);
    size_t read = 0;
    while (read < size) {
      const ssize_t n = ::read(fd, body.data() + read, size - read);
      if (n <= 0) break;
      read += static_cast<size_t>(n);
    }
    ::close(fd);
    body.resize(read);
    const std::string extension_name = file->Extension();
    std::optional<std::string> type =
        net::MimeTypeFromExtension(extension_name.empty() ? extension_name : extension_name.substr(1));
    *mime_type = type ? *type : net::SniffMimeType(std::string_view(body).substr(0, 512));
    return {net::kOk, std::move(body)};
  }

  engine::BrowserContext* const context_;
};

}  // namespace

std::optional<base::FilePath> ResolveExtensionResource(const ext::Extension& extension, std::string_view url_path) {
  std::string relative(url_path);
  while (!relative.empty() && relative.front() == '/') relative.erase(relative.begin());
  if (relative.empty() || relative.find('\0') != std::string::npos) return std::nullopt;
  const fs::path root = extension.path().ToStd().lexically_normal();
  const fs::path candidate = (root / relative).lexically_normal();
  if (!IsWithin(candidate, root) || candidate == root) return std::nullopt;
  if (!(extension.creation_flags() & ext::kFollowSymlinksAnywhere)) {
    std::error_code ec;
    const fs::path real_root = fs::weakly_canonical(root, ec);
    const fs::path real = fs::weakly_canonical(candidate, ec);
    if (ec || !IsWithin(real, real_root)) return std::nullopt;
  }
  return base::FilePath(candidate.string());
}

base::RefPtr<engine::UrlLoaderFactory> CreateExtensionResourceLoaderFactory(engine::BrowserContext* context) {
  return base::MakeRefCounted<ExtensionResourceLoaderFactory>(context);
}

}  // namespace runtime
