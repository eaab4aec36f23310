/*
 * Decides whether a renderer may load an extension's file, and serves the files of built-in
 * extensions out of the shared resource bundle. The two jobs share no state: the access rule only
 * reads its inputs and writes its answer, while the loader finds the bytes, types them by path,
 * fills in an HTML page's placeholders and sends head, body and completion in that order before it
 * returns. The rule's return value says whether it decided at all, so a caller must test it before
 * it reads `allowed`.
 */
#include "engine/browser/extensions/resource_loading.h"

#include <utility>

#include "engine/browser/extension_registry.h"
#include "engine/browser/extensions/extension.h"
#include "engine/browser/navigation_controller.h"
#include "engine/browser/url_loader_pipe.h"
#include "engine/common/loader/load_helpers.h"
#include "engine/main/resource_bundle.h"
#include "net/base/net_errors.h"
#include "net/http/http_util.h"

namespace engine::extensions {
namespace {

// The core of a transition (its low byte) that names a navigation the browser or the user made,
// not the page.
bool IsBrowserInitiatedTransition(uint32_t page_transition) {
  const uint32_t core = page_transition & 0xFF;
  return core == kTransitionTyped || core == kTransitionReload;
}

// The first character of the extension, its dot, is dropped before the lookup; a path without an
// extension or with an unknown one is served as plain bytes.
std::string MimeTypeOfPath(const base::FilePath& path) {
  const std::string extension = path.Extension();
  std::optional<std::string> type = net::MimeTypeFromExtension(extension.empty() ? extension : extension.substr(1));
  return type ? *type : std::string("application/octet-stream");
}

}  // namespace

bool AllowCrossRendererResourceLoad(const ResourceRequest& request, int32_t destination, uint32_t page_transition,
                                    int32_t child_process_id, bool is_in_memory, const Extension* extension,
                                    const ExtensionSet& extensions, const ExtensionProcessMap& process_map,
                                    const PageUrl& upstream_url, bool* allowed) {
  *allowed = false;
  if (!extension) return true;
  if (child_process_id < 0 || destination == kDestinationDocument ||
      process_map.Contains(extension->id(), child_process_id)) {
    *allowed = true;
    return true;
  }
  std::string origin;
  if (request.request_initiator && !request.request_initiator->empty())
    origin = *request.request_initiator;
  else if (!upstream_url.spec().empty())
    origin = upstream_url.Origin();
  std::optional<std::string> path = request.url.DecodedPath();
  // A path that does not decode or a requester without an origin skips this test and falls through
  // to the rules below.
  if (path && !origin.empty() && IsWebAccessibleResource(*extension, *path, origin)) {
    *allowed = true;
    return true;
  }
  // `*allowed` is still false here, so returning true refuses. This stands after the
  // web-accessible test, so a typed or reloaded sub-frame of an accessible file is still allowed.
  if ((destination == kDestinationFrame || destination == kDestinationIframe) &&
      IsBrowserInitiatedTransition(page_transition))
    return true;
  return false;
}

void LoadResourceFromResourceBundle(const ResourceRequest& request, PendingUrlLoaderReceiver loader,
                                    const base::FilePath& resource_relative_path, int32_t resource_id,
                                    base::RefPtr<HttpResponseHeaders> headers, UrlLoaderClientRemote client) {
  std::string_view bytes =
      ResourceBundle::HasSharedInstance() ? ResourceBundle::GetSharedInstance().GetRawDataResource(resource_id)
                                          : std::string_view();
  // Empty bytes stand for a missing bundle, a resource it does not hold and a resource of zero
  // length alike.
  if (bytes.empty()) {
    client.Complete(net::kErrFileNotFound);
    return;
  }
  const std::string mime_type = MimeTypeOfPath(resource_relative_path);
  std::string body(bytes);
  if (mime_type == "text/html") {
    ExtensionsBrowserClient* browser_client = GetExtensionsBrowserClient();
    const ComponentExtensionResourceManager* manager =
        browser_client ? browser_client->GetComponentExtensionResourceManager() : nullptr;
    if (const std::map<std::string, std::string>* replacements =
            manager ? manager->GetTemplateReplacementsForExtension(request.url.host()) : nullptr)
      body = ReplaceTemplateExpressions(body, *replacements);
  }
  UrlResponseHead head;
  head.request_time = head.response_time = base::Time::Now();
  head.headers = headers ? std::move(headers) : base::MakeRefCounted<HttpResponseHeaders>();
  if (!head.headers->HasHeader("Content-Type")) head.headers->AddHeader("Content-Type", mime_type);
  head.mime_type = mime_type;
  // Taken after the placeholders are replaced, which may change the length, and before the body is
  // moved out below.
  head.content_length = static_cast<int64_t>(body.size());
  client.SendResponse(head);
  UrlLoaderCompletionStatus status;
  status.encoded_data_length = status.encoded_body_length = status.decoded_body_length = head.content_length;
  client.SendBodyChunk(std::move(body));
  client.Complete(status);
}

std::string ReplaceTemplateExpressions(std::string_view source, const std::map<std::string, std::string>& replacements) {
  static constexpr std::string_view kOpen = "$i18n{";
  std::string out;
  out.reserve(source.size());
  size_t at = 0;
  // With "a$i18n{x}b" and x = "Y": start is 1, end is 8, the key is the one character at 7, and
  // the scan goes on at 9, giving "aYb". Inserted text is not scanned again, and an opening
  // without a closing brace ends the loop, so the rest is copied as it stands.
  while (at < source.size()) {
    const size_t start = source.find(kOpen, at);
    if (start == std::string_view::npos) break;
    const size_t end = source.find('}', start + kOpen.size());
    if (end == std::string_view::npos) break;
    out.append(source.substr(at, start - at));
    const std::string key(source.substr(start + kOpen.size(), end - start - kOpen.size()));
    auto found = replacements.find(key);
    out.append(found != replacements.end() ? found->second : std::string(source.substr(start, end + 1 - start)));
    at = end + 1;
  }
  out.append(source.substr(at));
  return out;
}

}  // namespace engine::extensions
