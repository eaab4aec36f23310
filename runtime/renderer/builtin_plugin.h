// The runtime's one built-in plugin (the internal document viewer) as the plugin lists describe
// it, and the renderer side of its resource host: the factory that makes a host for an instance
// of the plugin, and the dispatch of the messages the host answers. Render thread only.
#ifndef BRONTILE_RUNTIME_RENDERER_BUILTIN_PLUGIN_H_
#define BRONTILE_RUNTIME_RENDERER_BUILTIN_PLUGIN_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/memory/weak_reference.h"
#include "engine/main/engine_client.h"
#include "engine/renderer/render_frame.h"

namespace runtime {

inline constexpr char kBuiltinPluginName[] = "Brontile Document Plugin";
inline constexpr char kBuiltinPluginPath[] = "builtin-document-plugin";
inline constexpr int64_t kBuiltinPluginType = 2;

// Resource-host message ids.
inline constexpr uint32_t kCreatePluginHostMessage = 0x4046D;
// (URL text): the document the instance shows.
inline constexpr uint32_t kPluginOpenDocumentMessage = 0x40473;
// (i32 page index): the page it shows first.
inline constexpr uint32_t kPluginShowPageMessage = 0x40479;
// (f32 zoom factor, > 0 and at most kMaxPluginZoom).
inline constexpr uint32_t kPluginSetZoomMessage = 0x4047D;
// Acknowledged without work.
inline constexpr uint32_t kPluginAcknowledgeMessage = 0x4047E;
inline constexpr float kMaxPluginZoom = 5.0f;

inline constexpr int32_t kPluginResultOk = 0;
inline constexpr int32_t kPluginResultFailed = -2;

// type 2, one MIME type (the internal viewer's), background 0xFF262626, no version or description.
engine::PluginInfo MakeBuiltinPluginInfo();
// Appends one copy of MakeBuiltinPluginInfo.
void AppendBuiltinPlugin(std::vector<engine::PluginInfo>* plugins);
// The program's internal plugins: the built-in one.
inline void AppendInternalPluginInfo(std::vector<engine::PluginInfo>* plugins) { AppendBuiltinPlugin(plugins); }

struct PluginHostMessage {
  uint32_t id = 0;
  // The message's parameters, in the frame channel's payload encoding.
  std::string payload;
};

class PluginResourceHost;

// An instance of the built-in plugin: told when a request to its resource host succeeded.
class PluginInstanceClient {
 public:
  virtual ~PluginInstanceClient() = default;
  virtual void OnResourceHostChanged(uint32_t message_id, const PluginResourceHost& host) = 0;
};

// The renderer's plugin host: the instances of the built-in plugin it made (numbered from 1).
class RendererPluginHost {
 public:
  int32_t AddInstance(PluginInstanceClient* client = nullptr) {
    instances_[next_instance_] = client;
    return next_instance_++;
  }
  void RemoveInstance(int32_t instance) { instances_.erase(instance); }
  bool IsValidInstance(int32_t instance) const { return instances_.count(instance) != 0; }
  // Null for an instance without one, or one that is gone.
  PluginInstanceClient* client(int32_t instance) const {
    auto it = instances_.find(instance);
    return it == instances_.end() ? nullptr : it->second;
  }

 private:
  std::map<int32_t, PluginInstanceClient*> instances_;
  int32_t next_instance_ = 1;
};

// The state the resource host's messages set for its instance.
class PluginResourceHost {
 public:
  explicit PluginResourceHost(int32_t instance) : instance_(instance) {}
  int32_t instance() const { return instance_; }
  const std::string& document_url() const { return document_url_; }
  int32_t page_index() const { return page_index_; }
  float zoom() const { return zoom_; }

  // The handlers: false (nothing changed) for a value out of range.
  bool OpenDocument(const std::string& url);
  bool ShowPage(int32_t index);
  bool SetZoom(float zoom);

 private:
  const int32_t instance_;
  std::string document_url_;
  int32_t page_index_ = 0;
  float zoom_ = 1.0f;
};

class PluginHostFactory {
 public:
  explicit PluginHostFactory(RendererPluginHost* host) : host_(host) {}
  std::unique_ptr<PluginResourceHost> CreateResourceHost(int32_t instance, const PluginHostMessage& message) const;

 private:
  RendererPluginHost* const host_;
};

// A host for `instance` when it is one of `host`'s and the message creates hosts; null otherwise.
std::unique_ptr<PluginResourceHost> CreatePluginResourceHost(RendererPluginHost* host, int32_t instance,
                                                             const PluginHostMessage& message);
// kPluginResultOk when the handler succeeded, kPluginResultFailed when it failed, the parameters
// did not read, or the id is not one the host handles; kPluginAcknowledgeMessage answers 0.
int32_t DispatchPluginHostMessage(const PluginHostMessage& message, PluginResourceHost* context);

// The browser's way to the built-in plugin's resource hosts of a frame:
//   kCreatePluginResourceHostMethod {i32 instance, u32 message id} reply {bool made}
//   kPluginResourceHostMessageMethod {i32 instance, u32 message id, str parameters} reply {i32 result}
// A message for an instance without a resource host answers as DispatchPluginHostMessage does
// without one; a second host made for an instance replaces the first.
inline constexpr char kPluginHostInterface[] = "brontile.plugins.PluginHost";
inline constexpr uint32_t kCreatePluginResourceHostMethod = 1;
inline constexpr uint32_t kPluginResourceHostMessageMethod = 2;

// The frame's helper for the built-in plugin: it remembers its frame, keeps the frame's plugin host
// (the instances its documents made) and their resource hosts, and binds kPluginHostInterface.
// Goes with its frame.
class PluginFrameHelper : public engine::RenderFrameObserver {
 public:
  static PluginFrameHelper* Create(engine::RenderFrame* frame);
  // Null for a frame without one.
  static PluginFrameHelper* FromFrame(const engine::RenderFrame* frame);

  engine::RenderFrame* frame() const { return frame_; }
  RendererPluginHost* plugin_host() { return &plugin_host_; }
  // A new instance, or one that goes (its resource host with it).
  int32_t AddInstance(PluginInstanceClient* client);
  void RemoveInstance(int32_t instance);

  bool CreateResourceHost(int32_t instance, uint32_t message_id);
  int32_t HandleMessage(int32_t instance, const PluginHostMessage& message);

  base::WeakReference<PluginFrameHelper> GetWeakReference() { return weak_factory_.GetWeakReference(); }

  std::unique_ptr<engine::ChannelReceiver> OnInterfaceRequest(const std::string& name) override;
  void OnFrameDestroyed() override;

 private:
  explicit PluginFrameHelper(engine::RenderFrame* frame);
  ~PluginFrameHelper() override;

  engine::RenderFrame* const frame_;
  RendererPluginHost plugin_host_;
  std::map<int32_t, std::unique_ptr<PluginResourceHost>> resource_hosts_;
  base::WeakReferenceFactory<PluginFrameHelper> weak_factory_{this};
};

// The helpers every new frame gets: the built-in plugin's.
void AttachFrameHelpers(engine::RenderFrame* frame);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_BUILTIN_PLUGIN_H_
