// What the renderer's two clients (with and without the embedded script runtime) share: URL
// schemes from the browser's switches, the renderer client id, the per-frame helpers, the choice
// of the framework's script context and of the frames it is set up in, and the context information
// on a context's process object. One per renderer process.
#ifndef BRONTILE_RUNTIME_RENDERER_RENDERER_CLIENT_COMMON_H_
#define BRONTILE_RUNTIME_RENDERER_RENDERER_CLIENT_COMMON_H_

#include <v8.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/memory/weak_reference.h"
#include "engine/common/interface_routing.h"
#include "engine/main/engine_client.h"
#include "engine/renderer/plugin_containers.h"
#include "engine/renderer/render_frame.h"
#include "runtime/renderer/text_service.h"

namespace runtime {

class ExtensionRendererHooks;
class ExtensionSupport;

// The framework's own schemes and element names, registered when the render thread starts.
// Extension pages: the host of their URLs is the extension's id.
inline constexpr char kExtensionScheme[] = "brontile-add-ons";
static_assert(sizeof(kExtensionScheme) - 1 == 16);
inline constexpr char kServiceWorkerOnlyScheme[] = "brontile-service";
inline constexpr char kFrameworkFrameScheme[] = "brontile-devtools";
inline constexpr char kPageElementName[] = "brontile-page";
inline constexpr char kPluginElementName[] = "brontile-plugin";
// What the framework's script in a frame hears about its frame, from either client.
inline constexpr char kDocumentOpenedEvent[] = "document-opened";
inline constexpr char kDocumentCompletedEvent[] = "document-completed";
inline constexpr char kExitEvent[] = "exit";
// The script text that makes a world's context.
inline constexpr char kEmptyWorldScript[] = "void 0";

// The frame's framework context: world 999's when its settings ask for the isolated world, the
// main world's otherwise (empty when the frame has no such context yet).
v8::Local<v8::Context> GetFrameworkContext(engine::RenderFrame* frame, v8::Isolate* isolate);

class RendererClientCommon : public engine::RendererClient,
                             public engine::PluginScriptClient,
                             public TextServiceEmbedder {
 public:
  RendererClientCommon();
  ~RendererClientCommon() override;

  // The process's client; null outside a renderer.
  static RendererClientCommon* Get();

  const std::string& renderer_client_id() const { return renderer_client_id_; }
  TextService* text_service() const { return text_service_.get(); }

  // The process's extension client and renderer hooks (replacing earlier ones), then the
  // framework's schemes.
  void OnRenderThreadStarted() override;
  // The browser's text-service receiver, bound on the current sequence: handed to the text service,
  // or dropped (its pipe closed) while the client has none.
  void ExposeInterfacesToBrowser(engine::BinderMap* binders) override;
  // The base step for every new frame; both clients call it.
  void OnFrameCreated(engine::RenderFrame* frame) override;
  // The base steps of a document's start and end (the extension hooks'); both clients call them
  // before their own.
  void RunScriptsAtDocumentStart(engine::RenderFrame* frame) override;
  void RunScriptsAtDocumentEnd(engine::RenderFrame* frame) override;

  // The internal viewer's type makes the internal viewer plugin; the embedder plugin's is the
  // engine's; any other is blocked unless the page's settings enable plugins (viewer_plugin.h).
  bool DecidePluginCreation(engine::RenderFrame* frame, const engine::PluginParams& params,
                            std::unique_ptr<engine::FramePlugin>* plugin) override;
  // Plugin elements through the frames' plugin-container registries (viewer_plugin.h).
  bool HandlePluginElementExternally(engine::RenderFrame* frame, engine::DomNode* element, const std::string& url,
                                     const std::string& mime_type) override;
  v8::Local<v8::Object> GetPluginElementScriptObject(const engine::DomNode* element, v8::Isolate* isolate) override;
  // The renderer's plugin list: the built-in plugin.
  void AddRendererPlugins(std::vector<engine::PluginInfo>* plugins) override;
  // Through the render thread, which hands it to the browser (nothing outside a render thread).
  void BindBrowserReceiver(const std::string& name, engine::ChannelRemote* endpoint) override;

  ExtensionSupport* extension_support() const { return extension_support_.get(); }
  ExtensionRendererHooks* extension_hooks() const { return extension_hooks_.get(); }

  // The frame world observer's calls, for the contexts of the framework's world only: the client
  // sets the framework up in a new one (when it qualifies) and tears it down before it goes.
  virtual void FrameworkContextCreated(v8::Local<v8::Context> context, engine::RenderFrame* frame) {}
  virtual void FrameworkContextReleased(v8::Local<v8::Context> context, engine::RenderFrame* frame) {}

  // Gives the page's main world the framework's pieces for embedded pages when the framework's
  // script runs in the isolated world: when the frame's page allows embedded pages, runs the
  // embedded-page script in the main world `context` with its overrides object (frameworkApi).
  void InstallMainWorldOverrides(v8::Local<v8::Context> context, engine::RenderFrame* frame);
  // Runs a short empty script in the frame's main world, so that every page gets its main-world
  // context.
  void RunEmptyScriptInMainWorld(engine::RenderFrame* frame);

  // TextServiceEmbedder: what the frame's current document's settings say.
  bool IsTextServiceEnabledForFrame(engine::RenderFrame* frame) override;

  bool ShouldSetUpFramework(v8::Local<v8::Context> context, engine::RenderFrame* frame);
  bool IsEmbeddedPageFrame(v8::Local<v8::Context> context, engine::RenderFrame* frame);
  // Defines mainFrame, isolatedWorld and scriptContextId, read-only, on `process`.
  void BindContextInfo(v8::Isolate* isolate, v8::Local<v8::Object> process, engine::RenderFrame* frame);

 private:
  std::string renderer_client_id_;
  uint64_t context_counter_ = 0;
  // Made when the render thread starts.
  std::unique_ptr<TextService> text_service_;
  std::unique_ptr<ExtensionSupport> extension_support_;
  std::unique_ptr<ExtensionRendererHooks> extension_hooks_;
  base::WeakReferenceFactory<RendererClientCommon> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_RENDERER_CLIENT_COMMON_H_
