// The main script's message ports: one end of a two-ended channel each, made by the channel
// module's `createMessageChannel` or received inside a message. A port is an event emitter with
// `postMessage(value, transfer)`, `start()` and `close()`; once started it emits `message` with
// `{ data, ports }` for each message, in order, and `close` once when it or its peer closes.
//
// A port is attached while its connector holds a pipe. Transferring it detaches it: the pipe
// travels inside the message and the receiver makes a new port around it; the old object stays,
// unattached, and its posts do nothing.
#ifndef BRONTILE_RUNTIME_API_PAGE_MESSAGE_PORT_OBJECT_H_
#define BRONTILE_RUNTIME_API_PAGE_MESSAGE_PORT_OBJECT_H_

#include <v8.h>

#include <memory>
#include <string_view>
#include <vector>

#include "base/memory/weak_reference.h"
#include "engine/common/message_port_endpoint.h"
#include "engine/common/pipe_watcher.h"
#include "engine/common/serialized_value_message.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/common/exit_cleanup.h"

namespace runtime {

class ScriptArguments;

inline constexpr char kMessageChannelModuleName[] = "brontile_browser_message_channel";
inline constexpr char kPortMessageEvent[] = "message";
inline constexpr char kPortCloseEvent[] = "close";
// The fixed texts of a refused post.
inline constexpr char kPortMissingMessageError[] = "postMessage needs a message to send";
inline constexpr char kPortBadTransferListError[] = "The transfer list must be an array";
inline constexpr char kPortNotPortError[] = "The transfer list may hold message ports only";
inline constexpr char kPortIndexPrefix[] = "Port at index ";
inline constexpr char kPortNotBoundEnding[] = " is not a native object.";
inline constexpr char kPortIsSourceEnding[] = " is the port being posted on.";
inline constexpr char kPortReasonJoin[] = " is ";
inline constexpr char kPortNotAttachedReason[] = "already transferred";

class MessagePortObject : public EngineWrappable<MessagePortObject>, public ExitCleanupMember {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  explicit MessagePortObject(v8::Isolate* isolate);
  ~MessagePortObject() override;
  const char* GetTypeName() override;

  bool is_attached() const { return connector_ != nullptr && connector_->pipe.is_valid(); }
  bool started() const { return started_; }
  bool closed() const { return closed_; }

  // Takes the endpoint over; delivery stays paused until the port is started.
  void AttachEndpoint(engine::MessagePortEndpoint endpoint);
  // Gives the pipe back out; the port is no longer attached.
  std::shared_ptr<engine::MessagePortEndpoint> DetachEndpoint();

  void Start();
  void Close();
  // The `postMessage` method.
  void Post(ScriptArguments* args);

 private:
  struct Connector {
    engine::MessagePortEndpoint pipe;
    std::unique_ptr<engine::PipeWatcher> watcher;
  };
  void PinWrapperIfLive();
  void OnPipeReady();
  bool AcceptPortMessage(engine::TransferableValueMessage message);

  v8::Isolate* isolate_;
  std::unique_ptr<Connector> connector_;
  bool started_ = false;
  bool closed_ = false;
  v8::Global<v8::Object> pinned_wrapper_;
  // What the port was last attached to, once the pipe is moved out of the connector.
  engine::MessagePortEndpoint endpoint_;
  base::WeakReferenceFactory<MessagePortObject> weak_factory_{this};
};

struct PortHandle {
  v8::Local<v8::Object> wrapper;
  MessagePortObject* port = nullptr;
};
using PortList = std::vector<PortHandle>;

// Reads a script array of port objects; false (nothing thrown) when it is not an array or holds
// anything but ports.
bool ScriptArrayToPortList(v8::Isolate* isolate, v8::Local<v8::Value> value, PortList* out);
// Checks the whole list first (no more than a message carries, no null, no unattached port, no port
// twice), throwing the first failure with its index and setting `threw`; only then detaches every
// port, in order.
std::vector<std::shared_ptr<engine::MessagePortEndpoint>> DetachPortsForTransfer(v8::Isolate* isolate,
                                                                                const PortList& ports,
                                                                                bool* threw);
// True when a message whose value serialized to `num_bytes` (and whose other fields are small)
// fits in one message; otherwise throws the error the page side throws for it.
bool CheckMessageFits(v8::Isolate* isolate, size_t num_bytes);
// One new, unstarted port per endpoint, in order; an endpoint no wrapper can be made for is
// closed and left out.
PortList AttachPortEndpoints(v8::Isolate* isolate, std::vector<std::shared_ptr<engine::MessagePortEndpoint>> holders);
// The same for endpoints received by value, as a script array.
v8::Local<v8::Array> PortsToScript(v8::Isolate* isolate, std::vector<engine::MessagePortEndpoint> ports);
v8::Local<v8::Array> PortListToScript(v8::Isolate* isolate, const PortList& ports);

// `emit(name, value)` on the receiver (CallEmitWithName of event_emission.h has no value).
void CallEmitWithValue(v8::Isolate* isolate, v8::Local<v8::Object> receiver, const char* name,
                       v8::Local<v8::Value> value);

// `{ port1, port2 }`: two new ports on the two ends of one new pipe.
v8::Local<v8::Value> CreateMessageChannel(v8::Isolate* isolate);
void RegisterMessageChannelModule();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_MESSAGE_PORT_OBJECT_H_
