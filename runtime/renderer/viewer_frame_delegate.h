// What the renderer asks about frames of the built-in document viewer: which element of a frame
// holds the embedded viewer plugin (only in a frame whose parent is a page of the built-in viewer
// extension), and whether a request for a frame goes to the viewer's page as a message (through
// the message support a viewer frame has). Render thread only.
#ifndef BRONTILE_RUNTIME_RENDERER_VIEWER_FRAME_DELEGATE_H_
#define BRONTILE_RUNTIME_RENDERER_VIEWER_FRAME_DELEGATE_H_

#include <string_view>

#include "base/values/variant_value.h"
#include "engine/renderer/render_frame.h"

namespace runtime {

// The built-in viewer extension's id.
inline constexpr char kBuiltInViewerExtensionId[] = "gdpcjnkboimalfehgdpcjnkboimalfeh";
static_assert(sizeof(kBuiltInViewerExtensionId) - 1 == 32);
// The element that holds the plugin, and the request the viewer's page is sent.
inline constexpr char kViewerPluginSelector[] = "embed";
inline constexpr char kViewerRequestKey[] = "type";
inline constexpr char kViewerRequestValue[] = "print";

// Whether pages of `origin` may host the internal viewer plugin: the built-in viewer's own.
bool MayHostViewerPlugin(std::string_view origin);

// A viewer frame's channel to the viewer's page.
class ViewerMessageSupport {
 public:
  virtual ~ViewerMessageSupport() = default;
  virtual void PostMessage(const base::VariantValue& message) = 0;
};
// Attaches (or with null detaches) the frame's message support; the caller keeps it alive while
// attached.
void SetViewerMessageSupport(engine::RenderFrame* frame, ViewerMessageSupport* support);

class ViewerFrameDelegate {
 public:
  // The plugin element of a frame whose parent may host the plugin; null for a top-level frame,
  // another parent, or a document without one.
  const engine::DomNode* FindViewerPluginElement(engine::RenderFrame* frame) const;
  // Posts {type: "print"} to the viewer's page; false (nothing posted) for a frame without message
  // support.
  bool PostViewerRequest(engine::RenderFrame* frame) const;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_VIEWER_FRAME_DELEGATE_H_
