// The files of a context's enabled extensions under their own URLs:
// brontile-add-ons://<id>/<path> is <the extension's folder>/<path>. A path that leaves the folder
// (after "." and ".." are resolved, and, unless the extension was installed to follow links
// anywhere, after its links are) is refused. Files of a built-in extension that the program holds come from
// the resource bundle; "stream/<view id>" is a stream handed to the extension (viewer_streams.h);
// "_generated_background_page.html" is the empty document an extension's background worker runs
// from. UI thread.
#ifndef BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_RESOURCES_H_
#define BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_RESOURCES_H_

#include <optional>
#include <string_view>

#include "base/files/file_path.h"
#include "base/memory/ref_counted.h"
#include "engine/browser/network_context.h"
#include "engine/common/page_url.h"
#include "runtime/browser/extensions/component_resources.h"

namespace engine {
class BrowserContext;
}
namespace engine::extensions {
class Extension;
}

namespace runtime {

// Who loads through a factory: renderer `process_id` (-1: the browser itself, which may load any
// file of an enabled extension), for loads of `destination` (the network layer's numbering; -1:
// each request's own) made with `page_transition` from a document at `upstream_url`. A renderer's
// request goes through the hooks' cross-renderer rule (ExtensionBrowserHooks) and is refused with
// net::kErrAccessDenied when it may not have the file.
struct ExtensionResourceRequester {
  int32_t process_id = -1;
  int32_t destination = -1;
  uint32_t page_transition = 0;
  engine::PageUrl upstream_url;
};

base::RefPtr<engine::UrlLoaderFactory> CreateExtensionResourceLoaderFactory(
    engine::BrowserContext* context, const ExtensionResourceRequester& requester = {});

// `source` with each "$i18n{name}" of a known name replaced by its text; markup in the texts is
// inserted as given (they are the program's own).
std::string ReplaceTemplateExpressions(std::string_view source, const TemplateReplacements& replacements);

// The file a decoded URL path of the extension names; nullopt for one outside its folder.
std::optional<base::FilePath> ResolveExtensionResource(const engine::extensions::Extension& extension,
                                                       std::string_view url_path);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_RESOURCES_H_
