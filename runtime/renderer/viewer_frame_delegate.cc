/*
 * Finds the plugin element in frames under the built-in viewer's pages, and posts requests through
 * message supports registered by frame routing id.
 */
#include "runtime/renderer/viewer_frame_delegate.h"

#include <map>
#include <optional>
#include <string>

#include "engine/browser/extensions/extension.h"
#include "engine/common/page_url.h"
#include "engine/renderer/selector.h"

namespace runtime {
namespace {

std::map<uint32_t, ViewerMessageSupport*>& Supports() {
  static auto* supports = new std::map<uint32_t, ViewerMessageSupport*>();
  return *supports;
}

}  // namespace

bool MayHostViewerPlugin(std::string_view origin) {
  // The whole origin must match, scheme and id together; a prefix is not enough.
  return origin == std::string(engine::extensions::kExtensionUrlScheme) + "://" + kBuiltInViewerExtensionId;
}

// Attaching again replaces the earlier support, and detaching a frame that has none does nothing.
// The map holds bare pointers, so detach before the support is destroyed.
void SetViewerMessageSupport(engine::RenderFrame* frame, ViewerMessageSupport* support) {
  if (support)
    Supports()[frame->routing_id()] = support;
  else
    Supports().erase(frame->routing_id());
}

const engine::DomNode* ViewerFrameDelegate::FindViewerPluginElement(engine::RenderFrame* frame) const {
  engine::RenderFrame* parent = frame->parent();
  if (!parent) return nullptr;
  std::optional<engine::PageUrl> parent_url = engine::PageUrl::Parse(parent->document_url());
  // A parent URL that does not parse is treated like a foreign parent.
  if (!parent_url || !MayHostViewerPlugin(parent_url->Origin())) return nullptr;
  // Parsed on first use and kept for later calls.
  static const std::optional<engine::SelectorList> selector = engine::SelectorList::Parse(kViewerPluginSelector);
  // The search is in the frame's own document; the parent only decides whether it may happen.
  return frame->document() && selector ? selector->QueryFirst(*frame->document()) : nullptr;
}

bool ViewerFrameDelegate::PostViewerRequest(engine::RenderFrame* frame) const {
  auto found = Supports().find(frame->routing_id());
  if (found == Supports().end()) return false;
  base::VariantValue::Dict message;
  message[kViewerRequestKey] = base::VariantValue(kViewerRequestValue);
  found->second->PostMessage(base::VariantValue(std::move(message)));
  return true;
}

}  // namespace runtime
