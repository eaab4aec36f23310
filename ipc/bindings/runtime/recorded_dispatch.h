// The methods of a generated output as corpus tests and fuzzers drive them: for each, a request
// handed to its stub over an implementation that records what arrived, and a reply handed to its
// forwarder (or synchronous responder) over a callback that records it. What arrived is written
// again as the payload of `rewritten`, so a test can check that reading and writing agree.
#ifndef BRONTILE_IPC_BINDINGS_RUNTIME_RECORDED_DISPATCH_H_
#define BRONTILE_IPC_BINDINGS_RUNTIME_RECORDED_DISPATCH_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/runtime/message.h"

namespace ipc::bindings {

struct RecordedMethod {
  const char* interface_name;  // the definition's name of the interface
  uint32_t ordinal;
  uint32_t method_id;
  bool has_reply;
  bool sync;
  bool pending;  // every message of it is refused until its definition comes
  const InterfaceInfo* (*info)();
  // The stub's dispatch result; `*calls` counts the implementation's calls. Null without a stub.
  bool (*request)(Message* request, int* calls, Message* rewritten);
  // The forwarder's result; `*calls` counts the callback's runs. Null without a proxy side.
  bool (*reply)(Message* reply, int* calls, Message* rewritten);
};

// The method of `interface_name` with `ordinal` in `methods`; null when there is none.
inline const RecordedMethod* FindRecordedMethod(std::span<const RecordedMethod> methods,
                                                std::string_view interface_name, uint32_t ordinal) {
  for (const RecordedMethod& m : methods) {
    if (m.interface_name == interface_name && m.ordinal == ordinal) return &m;
  }
  return nullptr;
}

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_RUNTIME_RECORDED_DISPATCH_H_
