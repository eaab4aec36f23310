// A keyed-reply request (a 20-byte key, 1 KiB of bytes and a 32-bit value) written as its proxy
// writes it, validated as its endpoint validates it and dispatched by its stub into the
// implementation, all in one process; against copying the same payload and one virtual call.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ipc/bindings/render/bindings.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/validation/validation_context.h"

namespace ipc::bindings {
namespace {

// Only Put is called; it drops its reply callback (the responder is null here).
class PutOnly : public KeyedReplyInterface {
 public:
  void ListKeys(ListKeysCallback) override {}
  void StoreRecord(KeyedRecordA, StoreRecordCallback) override {}
  void Clear(ClearCallback) override {}
  void Query(std::optional<KeyedValueB>, QueryCallback) override {}
  void QueryAndWatch(std::optional<KeyedValueB>, PendingAssociated, QueryAndWatchCallback) override {}
  void Forget(std::string) override {}
  void QueryEntry(std::optional<KeyedValueB>, uint32_t, std::optional<KeyedRecordC>,
                  QueryEntryCallback) override {}
  void GetEntry(std::string, uint32_t, std::optional<KeyedRecordC>, GetEntryCallback) override {}
  void Get(std::string, GetCallback) override {}
  void Put(std::string key, std::vector<uint8_t> data, uint32_t flags, PutCallback) override {
    seen += key.size() + data.size() + flags;
  }
  void Watch(std::string, PendingAssociated, WatchCallback) override {}
  void Has(std::string, HasCallback) override {}
  void GetRange(std::string, uint32_t, std::optional<KeyedRecordC>, GetRangeCallback) override {}
  void Remove(std::string, RemoveCallback) override {}
  void Append(std::string, std::vector<uint8_t>, AppendCallback) override {}
  void Attach(PendingAssociated, KeyedRecordD, AttachCallback) override {}
  void WatchMatching(std::optional<KeyedValueB>, PendingAssociated, WatchMatchingCallback) override {}
  uint64_t seen = 0;
};

const std::string kKey(20, 'k');
const std::vector<uint8_t> kBytes(1024, 0x5A);

Message WritePut() {
  Message m(kKeyedReplyInterface_PutId, kMessageExpectsResponse);
  SerializeKeyedReplyInterface_Put_Params(&m, kKey, kBytes, 7);
  return m;
}

// The endpoint's check of a request: its method's row over the payload.
bool ValidatePut(Message* m) {
  const InterfaceInfo* info = KeyedReplyInterfaceInfo();
  for (uint32_t i = 0; i < info->method_count; ++i) {
    if (info->methods[i].method_id != m->method_id()) continue;
    ValidationContext context(m->data(), m->size(), m->handle_count(), m->associated_count());
    context.claimed_end = context.data_begin() + kMessageHeaderSize;
    return info->methods[i].request(m->payload(), &context);
  }
  return false;
}

void BM_KeyedReplyRequestThroughProxyValidationAndStub(benchmark::State& state) {
  PutOnly impl;
  KeyedReplyInterfaceStub stub(&impl);
  for (auto _ : state) {
    Message m = WritePut();
    if (!ValidatePut(&m) || !stub.AcceptWithResponder(&m, nullptr)) {
      state.SkipWithError("refused");
      break;
    }
  }
  benchmark::DoNotOptimize(impl.seen);
}
BENCHMARK(BM_KeyedReplyRequestThroughProxyValidationAndStub);

// The baseline: the payload's bytes copied once and one virtual call.
struct Sink {
  virtual ~Sink() = default;
  virtual void Take(const uint8_t* data, size_t size) = 0;
};
struct CountingSink : Sink {
  void Take(const uint8_t* data, size_t size) override { seen += data[size - 1] + size; }
  uint64_t seen = 0;
};

void BM_CopyPayloadAndOneVirtualCall(benchmark::State& state) {
  const Message m = WritePut();
  std::vector<uint8_t> copy(m.size());
  CountingSink counting;
  Sink* volatile sink = &counting;
  for (auto _ : state) {
    std::memcpy(copy.data(), m.data(), m.size());
    benchmark::ClobberMemory();
    sink->Take(copy.data(), copy.size());
  }
  benchmark::DoNotOptimize(counting.seen);
}
BENCHMARK(BM_CopyPayloadAndOneVirtualCall);

}  // namespace
}  // namespace ipc::bindings
