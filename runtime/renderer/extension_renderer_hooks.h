// The renderer side of extensions: ExtensionRendererHooks owns the process's extension dispatcher,
// which follows every frame and gives each extension page (a main-world context of a document of
// the extension scheme) its script interface, `addOns`:
//
//   addOns.id, addOns.getURL(path)                          ("extension")
//   addOns.onMessage.addListener((message, sender, sendResponse) => ...)
//   addOns.call(name, ...args) -> promise of the call's first result
//   addOns.<interface>.<function>(...args) -> addOns.call('<interface>.<function>', ...args), for
//     each interface the browser's feature tables make available to the extension (asked once
//     per context), with the functions of its schema
//   addOns.tabs.sendMessage(tabId, message, {frameId, documentId}?) -> promise of the response
//     ("tabs", which every extension has)
//
// Messages travel as JSON. A listener answers by calling sendResponse, by returning a promise (its
// value is the response), or by returning true and calling sendResponse later. The browser checks
// that the renderer hosts the extension and finds tabs in the renderer's session only.
#ifndef BRONTILE_RUNTIME_RENDERER_EXTENSION_RENDERER_HOOKS_H_
#define BRONTILE_RUNTIME_RENDERER_EXTENSION_RENDERER_HOOKS_H_

#include <v8.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/common/frame_channel.h"
#include "engine/renderer/render_frame.h"

namespace runtime {

class ExtensionDispatcher;

// The native handler's name on an extension page's context (a private key of its global).
inline constexpr char kExtensionNativeHandlerName[] = "brontile_addons_page";
static_assert(sizeof(kExtensionNativeHandlerName) - 1 == 20);
// The script interface's global name.
inline constexpr char kExtensionApiGlobalName[] = "addOns";
// The isolated worlds of extensions are numbered from here.
inline constexpr int kLowestExtensionWorldId = 1 << 20;
// The isolated world an extension's injections and content scripts run in (numbered by the
// browser, in the order extensions first inject).
int32_t ExtensionWorldId(const std::string& extension_id);

// What the dispatcher adds to each extension page's context.
class ExtensionDispatcherDelegate {
 public:
  virtual ~ExtensionDispatcherDelegate() = default;
  // The native handler object, under kExtensionNativeHandlerName.
  virtual void RegisterNativeHandlers(ExtensionDispatcher* dispatcher, engine::RenderFrame* frame,
                                      v8::Local<v8::Context> context);
  // The interface hooks "extension" and "tabs", in that order; false when the context refused them.
  virtual bool InitializeBindingsSystem(ExtensionDispatcher* dispatcher, engine::RenderFrame* frame,
                                        v8::Local<v8::Context> context);
};

class ExtensionDispatcher {
 public:
  explicit ExtensionDispatcher(std::unique_ptr<ExtensionDispatcherDelegate> delegate);
  ExtensionDispatcher(const ExtensionDispatcher&) = delete;
  ExtensionDispatcher& operator=(const ExtensionDispatcher&) = delete;
  ~ExtensionDispatcher();

  void OnRenderThreadStarted();
  // Every new frame gets the dispatcher's frame helper.
  void OnFrameCreated(engine::RenderFrame* frame);
  // The three moments of a document's load. At its start the frame asks the browser (one
  // synchronous request) for the dynamic content scripts that match the document and runs those
  // of the start; those of the end run after DOMContentLoaded, those of idle in a task after that.
  // Style sheets of a script go in before its code runs.
  void RunScriptsAtDocumentStart(engine::RenderFrame* frame);
  void RunScriptsAtDocumentEnd(engine::RenderFrame* frame);
  void RunScriptsAtDocumentIdle(engine::RenderFrame* frame);

  ExtensionDispatcherDelegate* delegate() const { return delegate_.get(); }
  // The browser's extension host interface of the process, bound on first use.
  engine::ChannelRemote* host();
  bool render_thread_started() const { return render_thread_started_; }

 private:
  std::unique_ptr<ExtensionDispatcherDelegate> delegate_;
  engine::ChannelRemote host_;
  bool render_thread_started_ = false;
};

class ExtensionRendererHooks {
 public:
  ExtensionRendererHooks();
  ~ExtensionRendererHooks();

  int GetLowestIsolatedWorldId() const { return kLowestExtensionWorldId; }
  ExtensionDispatcher* dispatcher() const { return dispatcher_.get(); }
  void RunScriptsAtDocumentStart(engine::RenderFrame* frame) { dispatcher_->RunScriptsAtDocumentStart(frame); }
  void RunScriptsAtDocumentEnd(engine::RenderFrame* frame) { dispatcher_->RunScriptsAtDocumentEnd(frame); }
  void RunScriptsAtDocumentIdle(engine::RenderFrame* frame) { dispatcher_->RunScriptsAtDocumentIdle(frame); }

 private:
  std::unique_ptr<ExtensionDispatcher> dispatcher_;
};

// Whether a service worker's script gets the extension interfaces: true only for the background
// service worker of an extension the renderer knows, registered with the extension's base URL as
// its scope.
bool ExtensionApiEnabledForServiceWorkerScript(const std::string& scope, const std::string& script_url);
// The renderer's registry of extension backgrounds run as service workers: an extension's base
// URL and script (relative to it) while its worker runs; an empty script takes it out. A frame
// showing the extension's background document fills it as the browser starts the worker
// (kStartBackgroundWorkerMethod) and empties it as the worker stops (its stop request, the
// document's end). Any thread.
void SetRendererExtensionBackground(const std::string& extension_id, const std::string& base_url,
                                    const std::string& service_worker_script);
// The script of the extension's running background worker; none while none runs.
std::optional<std::string> GetRendererExtensionBackground(const std::string& extension_id);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_EXTENSION_RENDERER_HOOKS_H_
