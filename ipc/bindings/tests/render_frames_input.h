// One arbitrary input for the page set-up stub: the first byte picks the method (the low six
// bits, modulo the count) and whether the message goes through an endpoint's validation first
// (bit 7) or straight to the stub; the rest is the payload. Shared by the fuzzer and the corpus
// test.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_RENDER_FRAMES_INPUT_H_
#define BRONTILE_IPC_BINDINGS_TESTS_RENDER_FRAMES_INPUT_H_

#include <cstdint>
#include <cstring>
#include <memory>

#include "ipc/bindings/render_frames/bindings.h"
#include "ipc/bindings/runtime/endpoint.h"

namespace ipc::bindings::testing {

class PageSetupSink : public PageSetupInterface {
 public:
  void BindEndpointPair(PendingAssociated, PendingAssociated) override {}
  void SetUpPage(std::unique_ptr<render_common::PageSetupRecord>) override {}
  void SetUpFrame(std::unique_ptr<render_common::FrameSetupRecord>) override {}
  void BindReceiverWithRecord(InterfaceEndpoint,
                              std::unique_ptr<render_common::FrameSetupRecord>) override {}
};

inline void FeedPageSetupInput(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const bool validated = data[0] & 0x80;
  const InterfaceInfo* info = PageSetupInterfaceInfo();
  const MethodValidation& method = info->methods[(data[0] & 0x3F) % info->method_count];
  ++data;
  --size;
  Message message(method.method_id, 0);
  const uint32_t at = message.Allocate(static_cast<uint32_t>(size));
  if (size) std::memcpy(message.data() + at, data, size);
  static PageSetupSink sink;
  static PageSetupInterfaceStub stub(&sink);
  // An endpoint without a pipe.
  static std::shared_ptr<Endpoint> end = [] {
    auto e = Endpoint::Create(0, PageSetupInterfaceInfo(), nullptr);
    e->Start(&stub);
    return e;
  }();
  if (validated) {
    end->Dispatch(std::move(message), 0);
  } else {
    stub.Accept(&message);
  }
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_RENDER_FRAMES_INPUT_H_
