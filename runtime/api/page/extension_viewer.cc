#include "runtime/api/page/extension_viewer.h"

#include "base/logging.h"
#include "engine/browser/extension_registry.h"
#include "engine/browser/extensions/extension.h"
#include "engine/browser/extensions/manifest_keys.h"
#include "engine/browser/page_contents.h"
#include "engine/common/page_url.h"
#include "runtime/api/page/page_object.h"
#include "runtime/renderer/viewer_frame_delegate.h"

namespace runtime {

namespace ext = engine::extensions;

std::optional<std::string> ViewerHandlerPage(const ext::Extension& extension) {
  if (!extension.HasTypeHandler()) return std::nullopt;
  auto found = extension.manifest().find(ext::manifest_keys::kHandledTypesPage);
  if (found == extension.manifest().end() || !found->second.is_string() || found->second.GetString().empty())
    return std::nullopt;
  return found->second.GetString();
}

void SendViewerStream(const std::string& extension_id, const std::string& view_id, bool embedded,
                      int32_t frame_tree_node_id, std::unique_ptr<TransferableLoader> loader,
                      const std::string& original_url) {
  engine::FrameHost* frame = FindFrameByTreeNodeId(frame_tree_node_id);
  engine::PageContents* page = frame ? frame->page() : nullptr;
  if (!page) return;
  engine::ExtensionRegistry* registry = engine::ExtensionRegistry::FromContext(page->browser_context());
  std::shared_ptr<const ext::Extension> extension = registry ? registry->GetEnabledExtension(extension_id) : nullptr;
  if (!extension) return;
  std::optional<std::string> handler_page = ViewerHandlerPage(*extension);
  if (!handler_page) return;
  std::optional<engine::PageUrl> handler_url = engine::PageUrl::Parse(extension->base_url() + *handler_page);
  if (!handler_url) {
    LOG(ERROR) << "The stream handler page of " << extension_id << " is not a URL";
    return;
  }
  PageObject* object = FindPageObjectForContents(page);
  auto stream = std::make_unique<ViewerStreamContainer>();
  stream->tab_id = object ? object->id() : -1;
  stream->embedded = embedded;
  stream->handler_url = handler_url->spec();
  stream->extension_id = extension_id;
  stream->loader = std::move(loader);
  stream->original_url = original_url;
  ViewerStreamManager* streams = ViewerStreamManager::Get(page->browser_context());
  if (!streams) return;
  streams->AddStream(view_id, frame_tree_node_id, std::move(stream));
  // The handler page shows it in the same frame.
  frame->Navigate(handler_url->spec() + "?" + kViewerViewQuery + view_id);
}

engine::FrameHost* ViewerFrameLocator::GetViewerFrame(engine::PageContents* page) const {
  engine::FrameHost* main = page ? page->main_frame() : nullptr;
  if (!main) return nullptr;
  for (const auto& child : main->children()) {
    std::optional<engine::PageUrl> url = engine::PageUrl::Parse(child->last_committed_url());
    if (url && MayHostViewerPlugin(url->Origin())) return child.get();
  }
  return main;
}

}  // namespace runtime
