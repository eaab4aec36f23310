// Extension files for renderers: the engine's rule for a renderer that asks for a file of an
// extension it may not host, and the loader of built-in extensions' files kept in the shared
// resource bundle (engine/main/resource_bundle.h). The embedder's browser client asks the rule
// first and decides what it leaves open; it finds a built-in file's resource id through its
// component-resource manager. UI thread.
#ifndef BRONTILE_ENGINE_BROWSER_EXTENSIONS_RESOURCE_LOADING_H_
#define BRONTILE_ENGINE_BROWSER_EXTENSIONS_RESOURCE_LOADING_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/files/file_path.h"
#include "base/memory/ref_counted.h"
#include "engine/browser/network_context.h"
#include "engine/browser/extensions/extension_system.h"
#include "engine/common/page_url.h"
#include "engine/common/url_request.h"

namespace engine {
class ExtensionProcessMap;
}

namespace engine::extensions {

class Extension;

// The embedder's index of the files of extensions built into the program that the resource
// bundle holds.
class ComponentExtensionResourceManager {
 public:
  virtual ~ComponentExtensionResourceManager() = default;
  // Whether `resource_path` of the extension in `extension_path` is one of the bundle's; writes
  // its resource id when it is.
  virtual bool IsComponentExtensionResource(const base::FilePath& extension_path, const base::FilePath& resource_path,
                                            int32_t* resource_id) const = 0;
  // The placeholders of the extension's pages and their texts; null when it has none.
  virtual const std::map<std::string, std::string>* GetTemplateReplacementsForExtension(
      const std::string& extension_id) const = 0;
};

// Whether a renderer may load `request.url`, a file of `extension` (null: of no enabled extension
// of the context), for a load of `destination` (the network layer's numbering) made with
// `page_transition` by renderer `child_process_id` (-1: the browser), as the engine decides it:
// true when it decides, with the answer in `allowed`; false when it leaves it to the embedder.
//   - a file of no extension: refused (there is nothing to give);
//   - a renderer that hosts the extension, a top-level document (it gets a process of its own)
//     and a load the browser itself makes: allowed;
//   - a file the manifest makes web accessible to the requester's origin (the request's
//     initiator, else the origin of `upstream_url`): allowed;
//   - a sub-frame navigation the page did not trigger (typed, reloaded): refused;
//   - anything else: left to the embedder.
// `is_in_memory` and `extensions` are read by no part of the rule yet.
bool AllowCrossRendererResourceLoad(const ResourceRequest& request, int32_t destination, uint32_t page_transition,
                                    int32_t child_process_id, bool is_in_memory, const Extension* extension,
                                    const ExtensionSet& extensions, const ExtensionProcessMap& process_map,
                                    const PageUrl& upstream_url, bool* allowed);

// Answers `client` with resource `resource_id` of the shared resource bundle as the file
// `resource_relative_path` of the extension the request's URL names: typed by the path's
// extension, its placeholders ("$i18n{name}") replaced in an HTML page when the embedder's
// manager has replacements for the extension, with `headers` (null: a plain 200 response). A
// resource the bundle does not hold answers net::kErrFileNotFound. `loader` is the load's own
// end; the answer is complete when this returns, so it is let go.
void LoadResourceFromResourceBundle(const ResourceRequest& request, PendingUrlLoaderReceiver loader,
                                    const base::FilePath& resource_relative_path, int32_t resource_id,
                                    base::RefPtr<HttpResponseHeaders> headers, UrlLoaderClientRemote client);

// `source` with each "$i18n{name}" of a known name replaced by its text; an unknown one stays as
// written. The texts are the program's own and go in as given.
std::string ReplaceTemplateExpressions(std::string_view source, const std::map<std::string, std::string>& replacements);

}  // namespace engine::extensions

#endif  // BRONTILE_ENGINE_BROWSER_EXTENSIONS_RESOURCE_LOADING_H_
