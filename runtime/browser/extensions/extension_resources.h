// The files of a context's enabled extensions under their own URLs:
// brontile-add-ons://<id>/<path> is <the extension's folder>/<path>. A path that leaves the folder
// (after "." and ".." are resolved, and, unless the extension was installed to follow links
// anywhere, after its links are) is refused. Files of a built-in extension that the program holds come from
// its resources; "stream/<view id>" is a stream handed to the extension (viewer_streams.h). UI thread.
#ifndef BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_RESOURCES_H_
#define BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_RESOURCES_H_

#include <optional>
#include <string_view>

#include "base/files/file_path.h"
#include "base/memory/ref_counted.h"
#include "engine/browser/network_context.h"
#include "runtime/browser/extensions/component_resources.h"

namespace engine {
class BrowserContext;
}
namespace engine::extensions {
class Extension;
}

namespace runtime {

base::RefPtr<engine::UrlLoaderFactory> CreateExtensionResourceLoaderFactory(engine::BrowserContext* context);

// `source` with each "$i18n{name}" of a known name replaced by its text; markup in the texts is
// inserted as given (they are the program's own).
std::string ReplaceTemplateExpressions(std::string_view source, const TemplateReplacements& replacements);

// The file a decoded URL path of the extension names; nullopt for one outside its folder.
std::optional<base::FilePath> ResolveExtensionResource(const engine::extensions::Extension& extension,
                                                       std::string_view url_path);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_RESOURCES_H_
