// One arbitrary input for the rendering-engine stubs: the first byte picks the interface (bit 6),
// the method (the low six bits, modulo the count) and whether the message goes through an
// endpoint's validation first (bit 7) or straight to the stub, so the readers also meet payloads
// no validator has seen. The rest is the payload. Shared by the fuzzer and the corpus test.
//
// With bit 6 clear and bit 5 set, the low five bits pick instead: 0-2 a synchronous-query request
// (method 0-2), 3-5 a synchronous-query reply (method 0-2, through the reply validator when bit 7
// is set, then its reader), 6 the geometry and array readers over the payload.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_RENDER_INPUT_H_
#define BRONTILE_IPC_BINDINGS_TESTS_RENDER_INPUT_H_

#include <cstdint>
#include <cstring>
#include <memory>

#include "ipc/bindings/render/bindings.h"
#include "ipc/bindings/render/geometry_readers.h"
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

class SyncQuerySink : public SyncQueryInterface {
 public:
  void GetValue(GetValueCallback c) override { std::move(c).Run(0); }
  void GetValueAndTokens(GetValueAndTokensCallback c) override {
    std::move(c).Run(0, Token{1, 1}, Token{1, 1}, Token{1, 1});
  }
  void ThirdQuery(ThirdQueryCallback c) override { std::move(c).Run(false); }
};

// Every pointer field of the payload's first 64 bytes through each reader.
inline void FeedGeometryReaders(const PayloadReader& r, uint32_t at) {
  for (uint64_t field = at + 8; field < at + 64; field += 8) {
    RectValue rect;
    render::FloatRect float_rect;
    render::IntSize int_size;
    uint64_t id = 0;
    std::vector<int32_t> kinds;
    std::vector<float> floats;
    std::vector<render::OptionalShort> shorts;
    render::IntKeyedMap map;
    render::ReadIntRect(r, field, &rect);
    render::ReadFloatRect(r, field, &float_rect);
    render::ReadIntSize(r, field, &int_size);
    render::ReadIdStruct(r, field, true, &id);
    render::ReadKindArray(r, field, 36, &kinds);
    render::ReadFloatArray(r, field, &floats);
    render::ReadOptionalShortArray(r, field, &shorts);
    render::ReadIntKeyedMap(r, field, nullptr, &map);
  }
}

inline void FeedSyncQueryInput(uint8_t pick, bool validated, const uint8_t* data, size_t size) {
  const InterfaceInfo* info = SyncQueryInterfaceInfo();
  const bool reply = pick >= 3 && pick < 6;
  if (pick >= 6) {
    Message message(0, 0);
    const uint32_t at = message.Allocate(static_cast<uint32_t>(size));
    if (size) std::memcpy(message.data() + at, data, size);
    FeedGeometryReaders(PayloadReader(&message), at);
    return;
  }
  const MethodValidation& method = info->methods[pick % 3];
  Message message(method.method_id, reply ? kMessageIsResponse : kMessageExpectsResponse);
  const uint32_t at = message.Allocate(static_cast<uint32_t>(size));
  if (size) std::memcpy(message.data() + at, data, size);
  if (reply) {
    if (validated && !SyncQueryInterfaceReplyValidator(&message)) return;
    PayloadReader r(&message);
    if (method.method_id == kSyncQueryInterface_GetValueId) {
      SyncQueryInterface_GetValue_ResponseParams out;
      ReadSyncQueryInterface_GetValue_ResponseParams(r, &out);
    } else if (method.method_id == kSyncQueryInterface_GetValueAndTokensId) {
      SyncQueryInterface_GetValueAndTokens_ResponseParams out;
      ReadSyncQueryInterface_GetValueAndTokens_ResponseParams(r, &out);
    } else {
      SyncQueryInterface_ThirdQuery_ResponseParams out;
      ReadSyncQueryInterface_ThirdQuery_ResponseParams(r, &out);
    }
    return;
  }
  static SyncQuerySink sink;
  static SyncQueryInterfaceStub stub(&sink);
  static std::shared_ptr<Endpoint> end = [] {
    auto e = Endpoint::Create(0, SyncQueryInterfaceInfo(), nullptr);
    e->Start(&stub);
    return e;
  }();
  if (validated) {
    end->Dispatch(std::move(message), 0);
  } else {
    stub.AcceptWithResponder(&message, end);
  }
}

inline void FeedRenderInput(const uint8_t* data, size_t size) {
  if (size < 1) return;
  if ((data[0] & 0x60) == 0x20) return FeedSyncQueryInput(data[0] & 0x1F, data[0] & 0x80, data + 1, size - 1);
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
