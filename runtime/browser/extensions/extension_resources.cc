/*
 * Answers loads of extension URLs with bytes from one of four places: a viewer stream, a fixed
 * background document, the program's resource bundle or the extension's folder. Both entry points
 * of the factory look the extension up by the URL's host and end in Serve, which tries those
 * places in that order. CreateLoader first puts a renderer's request to the hooks, while Load
 * skips that check because the browser itself is asking. The context is held as a bare pointer and
 * checked for life at each use. Paths on disk go through ResolveExtensionResource before anything
 * is opened.
 */
#include "runtime/browser/extensions/extension_resources.h"

#include <unistd.h>

#include <filesystem>

#include "base/files/file_util.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/extension_registry.h"
#include "engine/browser/extensions/api_client.h"
#include "engine/browser/extensions/context_services.h"
#include "engine/browser/extensions/extension.h"
#include "engine/browser/extensions/manifest_keys.h"
#include "engine/browser/extensions/resource_loading.h"
#include "engine/common/page_url.h"
#include "engine/main/resource_bundle.h"
#include "net/base/net_errors.h"
#include "runtime/browser/extensions/component_resources.h"
#include "runtime/browser/extensions/extension_support.h"
#include "runtime/browser/extensions/viewer_streams.h"
#include "net/http/http_util.h"

namespace runtime {
namespace {

namespace ext = engine::extensions;
namespace fs = std::filesystem;

// Served from memory for the background host path, so an extension with a background worker needs
// no such file in its folder.
constexpr char kBackgroundHostDocument[] = "<!DOCTYPE html><title>background</title>";

// Whether `path` is `root` or lies under it (both normalised).
bool IsWithin(const fs::path& path, const fs::path& root) {
  // Compares whole components, not characters: /ext/ab is not within /ext/a, though the string
  // starts the same. A root written /ext/a/ ends in an empty component, which is skipped so that
  // /ext/a/x.js still matches.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

class ExtensionResourceLoaderFactory : public engine::UrlLoaderFactory {
 public:
  ExtensionResourceLoaderFactory(engine::BrowserContext* context, const ExtensionResourceRequester& requester)
      : context_(context), requester_(requester) {}

  // The browser's own loads.
  engine::UrlLoadResult Load(std::string_view url) override {
    // Serve needs somewhere to put the type, but this result has no place for it, so it is dropped
    // here.
    std::string mime_type;
    std::shared_ptr<const ext::Extension> extension = FindExtension(url);
    if (!extension) return {net::kErrFileNotFound, {}};
    return Serve(*extension, url, &mime_type);
  }

  void CreateLoader(engine::PendingUrlLoaderReceiver loader, const engine::UrlLoadStart& start,
                    engine::ResourceRequest request, engine::UrlLoaderClientRemote client) override {
    const std::string url = request.url.spec();
    std::shared_ptr<const ext::Extension> extension = FindExtension(url);
    ExtensionBrowserHooks* hooks = GetExtensionBrowserHooks();
    // A renderer asks: the hooks decide whether it may have the file.
    if (requester_.process_id >= 0) {
      engine::ExtensionProcessMap* processes = engine::ExtensionProcessMap::Get(LiveContext());
      // A destination fixed when the factory was made wins over the one the request carries.
      const int32_t destination = requester_.destination >= 0 ? requester_.destination : request.destination;
      // Runs before the test for a missing extension, so the hooks may be handed a null one. A
      // refused renderer therefore gets the same error whether or not the extension is enabled.
      // Without hooks or a process map the request is refused too.
      const bool allowed =
          hooks && processes &&
          hooks->AllowCrossRendererResourceLoad(request, destination, requester_.page_transition,
                                                requester_.process_id, LiveContext()->IsOffTheRecord(),
                                                extension.get(), {}, *processes, requester_.upstream_url);
      if (!allowed) {
        client.Complete(net::kErrAccessDenied);
        return;
      }
    }
    if (!extension) {
      client.Complete(net::kErrFileNotFound);
      return;
    }
    // A built-in extension's files the program holds come from the resource bundle.
    std::optional<std::string> path = request.url.DecodedPath();
    if (hooks && path && extension->location() == ext::kComponentLocation) {
      int32_t resource_id = 0;
      const base::FilePath relative = hooks->GetBundleResourcePath(*path, extension->path(), &resource_id);
      // An empty path means the bundle does not hold the file. The loader and client are moved
      // only inside this branch, so the client can still be used for the answer below.
      if (!relative.empty()) {
        hooks->LoadResourceFromResourceBundle(request, std::move(loader), relative, resource_id, nullptr,
                                              std::move(client));
        return;
      }
    }
    std::string mime_type;
    engine::UrlLoadResult result = Serve(*extension, url, &mime_type);
    engine::AnswerWithWholeBody(std::move(client), std::move(result), mime_type);
  }

 private:
  ~ExtensionResourceLoaderFactory() override = default;

  // A factory may outlive its context.
  engine::BrowserContext* LiveContext() const {
    // The stored pointer is only passed to the liveness test here, not dereferenced, since the
    // context may already be gone.
    return engine::ContextServiceManager::GetInstance()->IsContextLive(context_) ? context_ : nullptr;
  }

  // Null for a URL that does not parse, one of another scheme, or an extension that is not
  // enabled. The shared pointer keeps the extension alive while the caller serves from it.
  std::shared_ptr<const ext::Extension> FindExtension(std::string_view url) const {
    std::optional<engine::PageUrl> parsed = engine::PageUrl::Parse(url);
    if (!parsed || parsed->scheme() != ext::kExtensionUrlScheme) return nullptr;
    engine::ExtensionRegistry* registry = engine::ExtensionRegistry::FromContext(LiveContext());
    return registry ? registry->GetEnabledExtension(parsed->host()) : nullptr;
  }

  engine::UrlLoadResult Serve(const ext::Extension& extension, std::string_view url, std::string* mime_type) {
    std::optional<engine::PageUrl> parsed = engine::PageUrl::Parse(url);
    if (!parsed) return {net::kErrInvalidUrl, {}};
    engine::BrowserContext* context = LiveContext();
    std::optional<std::string> path = parsed->DecodedPath();
    // A stream handed to this extension.
    const std::string stream_prefix = std::string("/") + kViewerStreamPath;
    // Tested before any file lookup, so a file in the folder under this prefix cannot be reached
    // by URL. What follows the prefix is the stream's id.
    if (path && path->rfind(stream_prefix, 0) == 0) {
      ViewerStreamManager* streams = context ? ViewerStreamManager::Get(context) : nullptr;
      const ViewerStreamContainer* stream = streams ? streams->GetStream(path->substr(stream_prefix.size())) : nullptr;
      // Knowing an id is not enough: the stream must belong to the extension named in the URL.
      // Another extension's stream gets the same answer as an unknown id.
      if (!stream || stream->extension_id != extension.id() || !stream->loader) return {net::kErrFileNotFound, {}};
      *mime_type = stream->loader->mime_type;
      return {net::kOk, stream->loader->body};
    }
    // The document the extension's background worker runs from.
    if (path && *path == std::string("/") + ext::kBackgroundHostPath && !extension.background_service_worker().empty()) {
      *mime_type = "text/html";
      return {net::kOk, kBackgroundHostDocument};
    }
    // A built-in extension's files may come from the program's own resources.
    if (path && extension.location() == ext::kComponentLocation) {
      if (std::optional<engine::UrlLoadResult> bundled = ServeFromBundle(extension, *path, mime_type))
        return std::move(*bundled);
    }
    std::optional<base::FilePath> file = path ? ResolveExtensionResource(extension, *path) : std::nullopt;
    // A path that could not be decoded skips the branches above and is refused here as well.
    if (!file) return {net::kErrAccessDenied, {}};
    int fd = -1;
    uint64_t size = 0;
    if (int32_t error = engine::OpenRegularFile(file->value(), &fd, &size); error != 0) return {error, {}};
    std::string body;
    body.resize(size);
    size_t read = 0;
    // One read may return fewer bytes than asked for, so reading goes on from where the last one
    // stopped.
    while (read < size) {
      const ssize_t n = ::read(fd, body.data() + read, size - read);
      if (n <= 0) break;
      read += static_cast<size_t>(n);
    }
    ::close(fd);
    // The size was taken at opening. If the file has shrunk since, this cuts off the zero bytes
    // that resize put at the end.
    body.resize(read);
    const std::string extension_name = file->Extension();
    // The first character, the dot, is dropped: ".js" is looked up as "js". An empty extension is
    // passed unchanged because substr(1) would throw on it. With no known type, the first 512
    // bytes decide.
    std::optional<std::string> type =
        net::MimeTypeFromExtension(extension_name.empty() ? extension_name : extension_name.substr(1));
    *mime_type = type ? *type : net::SniffMimeType(std::string_view(body).substr(0, 512));
    return {net::kOk, std::move(body)};
  }

  // The browser's own loads of a built-in file: the resource bundle's bytes.
  std::optional<engine::UrlLoadResult> ServeFromBundle(const ext::Extension& extension, const std::string& path,
                                                       std::string* mime_type) {
    // Each nullopt from here sends Serve on to the extension's folder, including when the bundle
    // has no bytes for the resource.
    ExtensionBrowserHooks* hooks = GetExtensionBrowserHooks();
    if (!hooks || !engine::ResourceBundle::HasSharedInstance()) return std::nullopt;
    int32_t resource_id = 0;
    const base::FilePath relative = hooks->GetBundleResourcePath(path, extension.path(), &resource_id);
    if (relative.empty()) return std::nullopt;
    std::string_view bytes = engine::ResourceBundle::GetSharedInstance().GetRawDataResource(resource_id);
    if (bytes.empty()) return std::nullopt;
    const std::string extension_name = relative.Extension();
    std::optional<std::string> type =
        net::MimeTypeFromExtension(extension_name.empty() ? extension_name : extension_name.substr(1));
    *mime_type = type ? *type : "application/octet-stream";
    std::string body(bytes);
    // Only HTML has its placeholders filled in; scripts and other types go out as stored.
    if (*mime_type == "text/html") {
      if (const TemplateReplacements* replacements =
              hooks->GetComponentResourceManager()->GetTemplateReplacements(extension.id()))
        body = ReplaceTemplateExpressions(body, *replacements);
    }
    return engine::UrlLoadResult{net::kOk, std::move(body)};
  }

  // Not owned. Go through LiveContext() before any use.
  engine::BrowserContext* const context_;
  // A copy, because the argument may be a temporary, as the default one of
  // CreateExtensionResourceLoaderFactory is.
  const ExtensionResourceRequester requester_;
};

}  // namespace

// The ext:: qualifier matters: without it the name would find this function again.
std::string ReplaceTemplateExpressions(std::string_view source, const TemplateReplacements& replacements) {
  return ext::ReplaceTemplateExpressions(source, replacements);
}

std::optional<base::FilePath> ResolveExtensionResource(const ext::Extension& extension, std::string_view url_path) {
  std::string relative(url_path);
  while (!relative.empty() && relative.front() == '/') relative.erase(relative.begin());
  // Leading slashes are gone by now; had one stayed, joining would treat the path as absolute and
  // discard the root. A NUL would cut the name short in the system's file calls.
  if (relative.empty() || relative.find('\0') != std::string::npos) return std::nullopt;
  const fs::path root = extension.path().ToStd().lexically_normal();
  const fs::path candidate = (root / relative).lexically_normal();
  // With root /e/abc, "/js/../../other/x" normalises to /e/other/x, and "other" differs from
  // "abc", so it is refused without touching the disk.
  if (!IsWithin(candidate, root) || candidate == root) return std::nullopt;
  if (!(extension.creation_flags() & ext::kFollowSymlinksAnywhere)) {
    std::error_code ec;
    // The root is resolved too, since the extension's folder may itself be reached through a link.
    // weakly_canonical accepts parts that do not exist, so a missing file still yields a path and
    // fails only on opening.
    const fs::path real_root = fs::weakly_canonical(root, ec);
    const fs::path real = fs::weakly_canonical(candidate, ec);
    if (ec || !IsWithin(real, real_root)) return std::nullopt;
  }
  return base::FilePath(candidate.string());
}

base::RefPtr<engine::UrlLoaderFactory> CreateExtensionResourceLoaderFactory(engine::BrowserContext* context,
                                                                           const ExtensionResourceRequester& requester) {
  return base::MakeRefCounted<ExtensionResourceLoaderFactory>(context, requester);
}

}  // namespace runtime
