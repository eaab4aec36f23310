// The plugin-container registry of a frame: the <embed> and <object> elements of its document that
// are shown outside the engine's plugins. A container shows its element's resource in a content
// frame of the element (the browser decides what shows the resource there: a type its viewer
// takes goes to the viewer) and gives the element a script object whose postMessage(message)
// reaches that frame's window, once the frame's document has loaded (messages posted before wait,
// in order). One manager per frame, made on first use; it goes with its frame. Render thread only.
//
//   PluginContainerManager* manager = PluginContainerManager::GetOrCreate(frame);
//   if (manager->CreateFrameContainer(element, url, mime_type, info)) ...   // taken
#ifndef BRONTILE_ENGINE_RENDERER_PLUGIN_CONTAINERS_H_
#define BRONTILE_ENGINE_RENDERER_PLUGIN_CONTAINERS_H_

#include <v8.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "base/memory/weak_reference.h"
#include "engine/main/engine_client.h"
#include "engine/renderer/render_frame.h"

namespace engine {

class PluginContainerManager : public RenderFrameObserver {
 public:
  // Null for a frame without one (FromFrame) or without a frame.
  static PluginContainerManager* FromFrame(const RenderFrame* frame);
  static PluginContainerManager* GetOrCreate(RenderFrame* frame);

  // Takes `element` (an embed or object of the frame's document, `url` its resolved URL) when the
  // element names a resource and its type is one `info` lists or one the browser shows itself
  // (asked over kPluginContainerHostInterface, bound through the renderer client). True when
  // taken, also when it was taken before.
  bool CreateFrameContainer(DomNode* element, const std::string& url, const std::string& mime_type,
                            const PluginInfo& info);
  // The script object of a taken element in the isolate's current context (one per script world;
  // the same object on every call); empty for an element that is not taken.
  v8::Local<v8::Object> GetScriptableObject(const DomNode* element, v8::Isolate* isolate);

  size_t container_count() const { return containers_.size(); }
  // The content frame of a taken element; null when none (any more).
  RenderFrame* ContentFrameOf(const DomNode* element) const;

  // RenderFrameObserver: a new document has none of the old one's containers.
  void OnWindowObjectCleared() override;
  void OnFrameDestroyed() override;

 private:
  struct Container;
  class ContentObserver;

  explicit PluginContainerManager(RenderFrame* frame);
  ~PluginContainerManager() override;

  bool BrowserShowsType(const std::string& url, const std::string& mime_type);
  // postMessage of a container's script object.
  static void PostMessageMethod(const v8::FunctionCallbackInfo<v8::Value>& info);
  void Post(const DomNode* element, std::string message, std::string origin);
  // Delivers what waits for the container's content frame, when its document has loaded.
  void Flush(const DomNode* element);

  RenderFrame* const frame_;
  ChannelRemote host_;
  std::map<const DomNode*, std::unique_ptr<Container>> containers_;
  base::WeakReferenceFactory<PluginContainerManager> weak_factory_{this};
};

// Who answers a plugin element's script object (the renderer client that serves plugin elements
// sets itself); the page platform asks it. Not owned; null: plugin elements have none.
class PluginScriptClient {
 public:
  virtual ~PluginScriptClient() = default;
  virtual v8::Local<v8::Object> GetPluginElementScriptObject(const DomNode* element, v8::Isolate* isolate) = 0;
};
void SetPluginScriptClient(PluginScriptClient* client);
PluginScriptClient* GetPluginScriptClient();

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_PLUGIN_CONTAINERS_H_
