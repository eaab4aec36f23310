// The browser side of the built-in viewer's streams: SendViewerStream hands a document that a
// navigation answered with to the extension that shows its type (kept by the context's stream
// manager, then shown by the extension's handler page in the same frame), and ViewerFrameLocator
// finds the frame of a page that shows the viewer. UI thread.
#ifndef BRONTILE_RUNTIME_API_PAGE_EXTENSION_VIEWER_H_
#define BRONTILE_RUNTIME_API_PAGE_EXTENSION_VIEWER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "runtime/browser/extensions/viewer_streams.h"

namespace engine {
class FrameHost;
class PageContents;
}
namespace engine::extensions {
class Extension;
}

namespace runtime {

// The extension's stream handler: its page (relative to its base URL), when it shows streams
// through the internal plugin; nullopt otherwise.
std::optional<std::string> ViewerHandlerPage(const engine::extensions::Extension& extension);

// Nothing happens (the loader is dropped) when the frame is gone, the extension is not enabled in
// the frame's context or has no plugin handler.
void SendViewerStream(const std::string& extension_id, const std::string& view_id, bool embedded,
                      int32_t frame_tree_node_id, std::unique_ptr<TransferableLoader> loader,
                      const std::string& original_url);

class ViewerFrameLocator {
 public:
  // The page's main frame's child that shows a page of the built-in viewer, else the main frame
  // (null for a page without one).
  engine::FrameHost* GetViewerFrame(engine::PageContents* page) const;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_EXTENSION_VIEWER_H_
