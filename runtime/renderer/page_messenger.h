// The page-side messaging object: what the framework's page-side script calls to message the
// application's main script. One per frame context that loads the messaging module; its five
// methods serialize their arguments and call the frame's FrameworkBrowserInterface. Once the
// frame goes, or the context it was made in is released, every method throws.
#ifndef BRONTILE_RUNTIME_RENDERER_PAGE_MESSENGER_H_
#define BRONTILE_RUNTIME_RENDERER_PAGE_MESSENGER_H_

#include <v8.h>

#include <optional>
#include <string>

#include "base/memory/weak_reference.h"
#include "engine/common/frame_channel.h"
#include "engine/renderer/render_frame.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/common/script_error_thrower.h"

namespace runtime {

inline constexpr char kPageMessagingModuleName[] = "brontile_renderer_ipc";
inline constexpr char kPageMessagingExportKey[] = "ipc";
inline constexpr char kMessengerReleasedMessage[] =
    "The page's script context is gone: its messages can no longer be sent.";
inline constexpr char kInvalidTransferMessage[] = "The transfer list must be an array of message ports.";
// A message whose serialized arguments are more than one message between processes may carry.
std::string MessageTooLargeText(size_t num_bytes);

class PageMessenger : public EngineWrappable<PageMessenger>, public engine::RenderFrameObserver {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  // Observes `frame` (the frame of `context`) and binds the frame's FrameworkBrowserInterface.
  PageMessenger(engine::RenderFrame* frame, v8::Local<v8::Context> context);
  ~PageMessenger() override;

  const char* GetTypeName() override { return "PageMessenger"; }
  WrappableTemplateBuilder GetObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl) override;

  bool is_connected() const { return remote_.is_connected(); }

  void Send(ScriptErrorThrower thrower, bool internal, const std::string& channel, v8::Local<v8::Value> args);
  v8::Local<v8::Value> SendSync(ScriptErrorThrower thrower, bool internal, const std::string& channel,
                                v8::Local<v8::Value> args);
  void SendToHost(ScriptErrorThrower thrower, const std::string& channel, v8::Local<v8::Value> args);
  v8::Local<v8::Value> Invoke(ScriptErrorThrower thrower, bool internal, const std::string& channel,
                              v8::Local<v8::Value> args);
  void PostMessage(ScriptErrorThrower thrower, const std::string& channel, v8::Local<v8::Value> message,
                   std::optional<v8::Local<v8::Value>> transfer);

  // Frame observer.
  void OnFrameDestroyed() override;
  void OnScriptContextReleased(v8::Local<v8::Context> context, int world_id) override;

 private:
  // Throws the released error when the remote is gone.
  bool CheckConnected(ScriptErrorThrower thrower) const;
  // The payload of a call on `channel` with `args`; false when the call cannot go (the released
  // error, the serializer's exception or, unless `too_large` is given, the too-large error is
  // pending). With `too_large`, a payload too large to send sets it and leaves nothing pending.
  bool WriteCall(ScriptErrorThrower thrower, uint32_t method, bool internal, const std::string& channel,
                 v8::Local<v8::Value> args, engine::PayloadWriter* payload, size_t* too_large = nullptr);
  void ResetConnection();

  v8::Isolate* isolate_;
  engine::RenderFrame* frame_;
  v8::Global<v8::Context> context_;
  engine::ChannelRemote remote_;
  // The remote was bound to the frame's channel and not released with the context: calls go (a
  // closed channel answers them as it can) rather than throw.
  bool bound_ = false;
  base::WeakReferenceFactory<PageMessenger> weak_factory_{this};
};

// The module's initialiser: exports["ipc"] = a new messenger for the context's frame.
void InitPageMessagingModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module,
                             v8::Local<v8::Context> context, void* priv);
void RegisterPageMessagingModule();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_PAGE_MESSENGER_H_
