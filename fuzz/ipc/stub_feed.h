// One fuzzed message to a generated stub: the message of the picked method with the given payload,
// either dispatched through an endpoint that validates it first or handed to the stub directly with
// validation off (with a responder when the method replies). The endpoint has no pipe: replies go
// nowhere. Each stub and sink type keeps one instance for the whole run.
#ifndef BRONTILE_FUZZ_IPC_STUB_FEED_H_
#define BRONTILE_FUZZ_IPC_STUB_FEED_H_

#include <cstdint>
#include <cstring>
#include <memory>

#include "ipc/bindings/runtime/endpoint.h"

namespace ipc::bindings::fuzzing {

template <typename Stub, typename Sink>
void FeedStub(const InterfaceInfo* info, uint32_t method_pick, bool validated, const uint8_t* payload, size_t size) {
  const MethodValidation& method = info->methods[method_pick % info->method_count];
  Message message(method.method_id, method.response ? kMessageExpectsResponse : 0);
  const uint32_t at = message.Allocate(static_cast<uint32_t>(size));
  if (size) std::memcpy(message.data() + at, payload, size);
  static Sink sink;
  static Stub stub(&sink);
  static std::shared_ptr<Endpoint> endpoint = Endpoint::Create(0, info, nullptr);
  if (validated) {
    static bool started = [] {
      endpoint->Start(&stub);
      return true;
    }();
    (void)started;
    endpoint->Dispatch(std::move(message), 0);
  } else if (method.response) {
    stub.AcceptWithResponder(&message, endpoint);
  } else {
    stub.Accept(&message);
  }
}

}  // namespace ipc::bindings::fuzzing

#endif  // BRONTILE_FUZZ_IPC_STUB_FEED_H_
