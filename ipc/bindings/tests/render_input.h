// One arbitrary input for the rendering-engine stubs: the first byte picks the interface (bit 6),
// the method (the low six bits, modulo the count) and whether the message goes through an
// endpoint's validation first (bit 7) or straight to the stub, so the readers also meet payloads
// no validator has seen. The rest is the payload. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_RENDER_INPUT_H_
#define BRONTILE_IPC_BINDINGS_TESTS_RENDER_INPUT_H_

#include <cstdint>
#include <cstring>
#include <memory>

#include "ipc/bindings/render/bindings.h"
#include "ipc/bindings/runtime/endpoint.h"

namespace ipc::bindings::testing {

// Answers every keyed call at once with an empty value.
class KeyedSink : public KeyedReplyInterface {
 public:
  void ListKeys(ListKeysCallback c) override { std::move(c).Run({}); }
  void StoreRecord(KeyedRecordA, StoreRecordCallback c) override { std::move(c).Run(false); }
  void Clear(ClearCallback c) override { std::move(c).Run(0); }
  void Query(std::optional<KeyedValueB>, QueryCallback c) override { std::move(c).Run(false); }
  void QueryAndWatch(std::optional<KeyedValueB>, PendingAssociated,
                     QueryAndWatchCallback c) override {
    std::move(c).Run(false);
  }
  void Forget(std::string) override {}
  void QueryEntry(std::optional<KeyedValueB>, uint32_t, std::optional<KeyedRecordC>,
                  QueryEntryCallback c) override {
    std::move(c).Run(false);
  }
  void GetEntry(std::string, uint32_t, std::optional<KeyedRecordC>, GetEntryCallback c) override {
    std::move(c).Run(false);
  }
  void Get(std::string, GetCallback c) override { std::move(c).Run({}); }
  void Put(std::string, std::vector<uint8_t>, uint32_t, PutCallback c) override {
    std::move(c).Run(false);
  }
  void Watch(std::string, PendingAssociated, WatchCallback c) override { std::move(c).Run(false); }
  void Has(std::string, HasCallback c) override { std::move(c).Run(false); }
  void GetRange(std::string, uint32_t, std::optional<KeyedRecordC>, GetRangeCallback c) override {
    std::move(c).Run({});
  }
  void Remove(std::string, RemoveCallback c) override { std::move(c).Run(false); }
  void Append(std::string, std::vector<uint8_t>, AppendCallback c) override { std::move(c).Run(0); }
  void Attach(PendingAssociated, KeyedRecordD, AttachCallback c) override {
    std::move(c).Run(false);
  }
  void WatchMatching(std::optional<KeyedValueB>, PendingAssociated,
                     WatchMatchingCallback c) override {
    std::move(c).Run(false);
  }
};

class TokenSinkForInput : public TokenReceiverInterface {
 public:
  void ReceiveToken(const Token&) override {}
};

inline void FeedRenderInput(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const bool keyed = data[0] & 0x40;
  const bool validated = data[0] & 0x80;
  const InterfaceInfo* info = keyed ? KeyedReplyInterfaceInfo() : TokenReceiverInterfaceInfo();
  const MethodValidation& method = info->methods[(data[0] & 0x3F) % info->method_count];
  ++data;
  --size;
  Message message(method.method_id, method.response ? kMessageExpectsResponse : 0);
  const uint32_t at = message.Allocate(static_cast<uint32_t>(size));
  if (size) std::memcpy(message.data() + at, data, size);

  static KeyedSink keyed_sink;
  static TokenSinkForInput token_sink;
  static KeyedReplyInterfaceStub keyed_stub(&keyed_sink);
  static TokenReceiverInterfaceStub token_stub(&token_sink);
  MessageReceiver* stub = keyed ? static_cast<MessageReceiver*>(&keyed_stub) : &token_stub;
  // Endpoints without a pipe: replies go nowhere.
  static std::shared_ptr<Endpoint> keyed_end = [] {
    auto end = Endpoint::Create(0, KeyedReplyInterfaceInfo(), nullptr);
    end->Start(&keyed_stub);
    return end;
  }();
  static std::shared_ptr<Endpoint> token_end = [] {
    auto end = Endpoint::Create(0, TokenReceiverInterfaceInfo(), nullptr);
    end->Start(&token_stub);
    return end;
  }();
  const std::shared_ptr<Endpoint>& end = keyed ? keyed_end : token_end;
  if (validated) {
    end->Dispatch(std::move(message), 0);
  } else if (method.response) {
    stub->AcceptWithResponder(&message, end);
  } else {
    stub->Accept(&message);
  }
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_RENDER_INPUT_H_
