// The names the rendering-engine interfaces use for the pieces of the binding runtime. Their
// proxies, stubs, validators and records are generated from defs/render/ into
// <build>/gen/ipc/bindings/render/bindings.h.
#ifndef BRONTILE_IPC_BINDINGS_RENDER_FRAME_H_
#define BRONTILE_IPC_BINDINGS_RENDER_FRAME_H_

#include <cstdint>

#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"

namespace ipc::bindings::render {

// A writer's handle on a payload struct: the message and the struct's offset (-1 until written).
using SerializationFragment = PayloadFragment;
// What a stub binds into a reply callback: request id, trace id, synchronous flag, responder.
using ReplySender = ResponderState;
// The fixed per-method value of an interface; `<Interface>MethodInfo` is its lookup.
using MethodHashFunction = StableHashFunction;
using MethodInfoLookup = MethodHashFunction (*)(const Message& message);

// A reader's handle on a received struct: the reader of its message and the struct's offset.
struct WireView {
  const PayloadReader* reader;
  uint64_t at;
};

}  // namespace ipc::bindings::render

#endif  // BRONTILE_IPC_BINDINGS_RENDER_FRAME_H_
