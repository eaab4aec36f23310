// The renderer end of the framework's browser-to-renderer interface, one per frame: it hands the
// browser's messages to page script through "onMessage" of the framework's private messaging
// object in the frame's framework context, and writes heap snapshots. The interface binds only
// once the frame's first document element exists; what the browser sent before waits, in order.
#ifndef BRONTILE_RUNTIME_RENDERER_RENDERER_MESSAGE_SERVICE_H_
#define BRONTILE_RUNTIME_RENDERER_RENDERER_MESSAGE_SERVICE_H_

#include <v8.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/memory/weak_reference.h"
#include "engine/common/frame_channel.h"
#include "engine/common/serialized_value_message.h"
#include "engine/renderer/render_frame.h"

namespace runtime {

inline constexpr int kIsolatedWorldId = 999;

// Binders of the interfaces a frame offers the browser, by name. A second binder under a name
// replaces the first.
class InterfaceBinderTable {
 public:
  using Binder = base::RepeatingCallback<std::unique_ptr<engine::ChannelReceiver>()>;
  void Add(const std::string& name, Binder binder);
  bool Has(const std::string& name) const { return binders_.count(name) != 0; }
  // The receiver for `name`; null, with an error naming the interface in the log, when no binder
  // is registered (the channel then closes the endpoint).
  std::unique_ptr<engine::ChannelReceiver> TryBind(const std::string& name) const;

 private:
  std::map<std::string, Binder> binders_;
};

// Hands one message to page script: onMessage(internal, channel, [ports], value) of the private
// messaging object, with the context's microtasks run when it returns.
void EmitMessageToPage(v8::Local<v8::Context> context, bool internal, const std::string& channel,
                       const std::vector<v8::Local<v8::Value>>& ports, v8::Local<v8::Value> arguments);

class RendererMessageService : public engine::RenderFrameObserver {
 public:
  // Owns itself and goes with its frame.
  static RendererMessageService* Create(engine::RenderFrame* frame);

  InterfaceBinderTable& binders() { return binders_; }
  bool is_bound() const { return bound_; }

  // FrameworkRendererInterface.
  void DeliverMessage(bool internal, const std::string& channel, engine::SerializedValueMessage arguments);
  void DeliverPostMessage(const std::string& channel, engine::TransferableValueMessage message);
  bool WriteHeapSnapshot(ipc::core::IpcHandle file);

  // Frame observer.
  void OnDocumentElementCreated() override;
  std::unique_ptr<engine::ChannelReceiver> OnInterfaceRequest(const std::string& name) override;
  void OnFrameDestroyed() override;

 private:
  class Receiver;
  struct Parked {
    uint32_t method;
    std::string payload;
    std::vector<ipc::core::IpcHandle> handles;
    engine::ChannelResponder responder;
  };

  explicit RendererMessageService(engine::RenderFrame* frame);
  ~RendererMessageService() override;

  std::unique_ptr<engine::ChannelReceiver> BindRendererInterface();
  // Runs one call of the interface; false for a malformed payload.
  bool Dispatch(uint32_t method, engine::PayloadReader& payload, engine::ChannelResponder responder);
  void DeliverParked();

  engine::RenderFrame* frame_;
  bool document_element_created_ = false;
  bool bound_ = false;
  InterfaceBinderTable binders_;
  std::deque<Parked> parked_;
  base::WeakReferenceFactory<RendererMessageService> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_RENDERER_MESSAGE_SERVICE_H_
