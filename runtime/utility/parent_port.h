// The child script's end of its message port to the application's main script, in a utility
// process: `require('brontile').openParentPort()` is one event emitter for the process with
// `postMessage(value)`, `start()` and `pause()`, emitting `message` with `{ data, ports }` for each
// value the parent sends. Nothing is delivered before `start()`; what came before waits in the
// pipe, in order. When the parent's end goes the port closes for good: every method is then a
// no-op. Main thread of the utility process.
#ifndef BRONTILE_RUNTIME_UTILITY_PARENT_PORT_H_
#define BRONTILE_RUNTIME_UTILITY_PARENT_PORT_H_

#include <v8.h>

#include <memory>

#include "base/memory/weak_reference.h"
#include "engine/common/message_port_endpoint.h"
#include "engine/common/pipe_watcher.h"
#include "engine/common/serialized_value_message.h"
#include "runtime/common/engine_wrappable.h"

namespace runtime {

inline constexpr char kParentPortModuleName[] = "brontile_utility_parent_port";
inline constexpr char kParentPortMessageEvent[] = "message";

class ParentPort : public EngineWrappable<ParentPort> {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  // The process's one port (GetParentPort), made on first use and never destroyed.
  static ParentPort* Get();

  // Takes the endpoint over; delivery stays paused until `start()`. A second call replaces the
  // first endpoint.
  void Initialize(engine::MessagePortEndpoint endpoint);

  const char* GetTypeName() override { return kWrapperInfo.type_name; }
  // The process's wrapper, made on the first call and held for the process's life.
  v8::Local<v8::Object> GetOrCreateWrapper(v8::Isolate* isolate);

  void PostMessage(v8::Isolate* isolate, v8::Local<v8::Value> value);
  void Start();
  void Pause();

  bool closed() const { return closed_; }
  bool started() const { return delivering_; }
  bool has_pipe() const { return connector_ && connector_->pipe.is_valid(); }

 private:
  struct Connector {
    engine::MessagePortEndpoint pipe;
    std::unique_ptr<engine::PipeWatcher> watcher;
  };

  ParentPort() = default;
  ~ParentPort() override = default;
  void OnPipeReady();
  bool AcceptPortMessage(engine::TransferableValueMessage message);
  void ClosePort();

  bool closed_ = false;
  bool delivering_ = false;
  bool armed_ = false;
  std::unique_ptr<Connector> connector_;
  // Holds the pipe while no connector does.
  engine::MessagePortEndpoint port_;
  v8::Global<v8::Object> pinned_wrapper_;
  base::WeakReferenceFactory<ParentPort> weak_factory_{this};
};

void RegisterParentPortModule();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_UTILITY_PARENT_PORT_H_
