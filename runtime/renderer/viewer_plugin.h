// The renderer's plugin decisions and the internal viewer plugin. The framework blocks ordinary
// plugins unless the page's settings allow them, routes the internal viewer's type to the
// internal viewer plugin, and leaves the embedder plugin's type to the engine. The internal viewer
// plugin reads the document its element names (through the browser), draws its pages with
// libpoppler and shows them as images after the element, in a container of class
// "document-pages"; the element then carries data-page-count and data-title, or data-error.
// Render thread only.
#ifndef BRONTILE_RUNTIME_RENDERER_VIEWER_PLUGIN_H_
#define BRONTILE_RUNTIME_RENDERER_VIEWER_PLUGIN_H_

#include <v8.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/memory/weak_reference.h"
#include "engine/main/engine_client.h"
#include "runtime/renderer/builtin_plugin.h"

namespace engine {
class DomNode;
class RenderFrame;
}

namespace runtime {

// The internal viewer's type (what the viewer's page embeds), and the embedder plugin's.
inline constexpr char kInternalViewerPluginMimeType[] = "application/x-brontile-document-viewer";
inline constexpr char kEmbedderPluginMimeType[] = "application/x-brontile-embedder";
// The internal viewer's description.
inline constexpr char kInternalViewerPluginName[] = "Brontile Document Viewer";
inline constexpr char kInternalViewerPluginPath[] = "internal-document-viewer";
inline constexpr char kInternalViewerPluginExtension[] = "pdf";
inline constexpr char kInternalViewerPluginDescription[] = "Portable Document Format";
// Where the pages go.
inline constexpr char kViewerPagesClass[] = "document-pages";
inline constexpr char kViewerPageClass[] = "page";

// What the internal viewer plugin asks of the framework.
class InternalViewerDelegate {
 public:
  // The frame's document may show documents: only pages of the built-in viewer.
  bool MayShowDocuments(engine::RenderFrame* frame) const;
};

// An instance of the built-in plugin in its frame's plugin host: its resource host's requests open
// another document, move to a page (data-current-page, from 1) and draw the pages again at a zoom.
class InternalViewerPlugin : public engine::FramePlugin, public PluginInstanceClient {
 public:
  InternalViewerPlugin(engine::PluginParams params, std::unique_ptr<InternalViewerDelegate> delegate);
  ~InternalViewerPlugin() override;
  void Initialize(engine::RenderFrame* frame, engine::DomNode* element) override;
  void OnResourceHostChanged(uint32_t message_id, const PluginResourceHost& host) override;
  const engine::PluginParams& params() const { return params_; }
  // 0 before Initialize, or in a frame without the plugin helper.
  int32_t instance() const { return instance_; }

 private:
  // Reads the document (an error on the element when it does not read).
  bool Open(const std::string& url);
  // The pages at the zoom, in place of those drawn before; nothing when the element left the
  // document.
  void Draw();
  // Whether `node` is still in the frame's document (it may have been removed, and freed, since).
  bool InDocument(const engine::DomNode* node) const;
  void Fail(const std::string& text);

  engine::PluginParams params_;
  std::unique_ptr<InternalViewerDelegate> delegate_;
  engine::RenderFrame* frame_ = nullptr;
  engine::DomNode* element_ = nullptr;
  engine::DomNode* container_ = nullptr;
  std::string bytes_;
  float zoom_ = 1.0f;
  size_t page_count_ = 0;
  base::WeakReference<PluginFrameHelper> helper_;
  int32_t instance_ = 0;
};

// The internal viewer's plugin description: type 1, one MIME type.
engine::PluginInfo MakeInternalViewerPluginInfo();

// True when the framework decided (`plugin` is then used as is, null blocks the element).
bool DecidePluginCreation(engine::RenderFrame* frame, const engine::PluginParams& params,
                          std::unique_ptr<engine::FramePlugin>* plugin);

// Whether a plugin element goes outside the engine's plugin path: any type but the internal
// viewer's goes to the frame's plugin-container registry (made when missing) with a default
// description; the internal viewer's is the viewer's own in the built-in viewer's pages (true at
// once) and goes to the registry with the viewer's description elsewhere. The registry's answer.
bool HandlePluginElementExternally(engine::RenderFrame* frame, engine::DomNode* element, const std::string& url,
                                   const std::string& mime_type);
// The script object the registry of the element's frame gives it (no registry is made); empty
// when there is none.
v8::Local<v8::Object> GetPluginElementScriptObject(const engine::DomNode* element, v8::Isolate* isolate);

// Whether the origin's scheme is the extension scheme (compared whole), and whether it is the
// built-in viewer's origin.
bool IsExtensionSchemeOrigin(std::string_view origin);
bool IsViewerExtensionOrigin(std::string_view origin);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_VIEWER_PLUGIN_H_
