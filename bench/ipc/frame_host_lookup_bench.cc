// The frame host link's method-info lookup and stub dispatch over its 76 hashed ids (the plain
// messages read and handed to the implementation, the others refused by the dispatch), against
// the same work indexed by ordinal: an array of stable-hash functions and an array of dispatch
// functions that read the same params with the same generated readers. Ratio
// HashedLookupAndDispatch/OrdinalIndex (goal at most 2).
#include <array>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/validation/initializers.h"

namespace ipc::bindings {
namespace {

class Sink : public FrameHostLinkDefaults {
 public:
  void OnDefault(uint32_t ordinal) override { seen += ordinal; }
  void Ordinal14(std::optional<int32_t> value) override { seen += value.value_or(1); }
  void Ordinal24(int32_t value, int32_t kind) override { seen += value + kind; }
  uint64_t seen = 0;
};

// One message per ordinal, each with a params struct of its size (zeroed: every plain read passes).
std::vector<Message> Messages() {
  std::vector<Message> messages;
  const InterfaceInfo* info = FrameHostLinkInfo();
  for (uint32_t i = 0; i < info->method_count; ++i) {
    Message m(info->methods[i].method_id, 0);
    const uint32_t at = m.Allocate(16);
    InitStructHeader(m.data() + at, 16);
    messages.push_back(std::move(m));
  }
  return messages;
}

void BM_HashedLookupAndDispatch(benchmark::State& state) {
  std::vector<Message> messages = Messages();
  Sink sink;
  FrameHostLinkStub stub(&sink);
  uint64_t hashes = 0;
  for (auto _ : state) {
    for (Message& m : messages) {
      hashes += FrameHostLinkMethodInfo(m)();
      benchmark::DoNotOptimize(stub.Accept(&m));
    }
  }
  benchmark::DoNotOptimize(hashes);
  benchmark::DoNotOptimize(sink.seen);
  state.SetItemsProcessed(state.iterations() * messages.size());
}

using Dispatch = bool (*)(FrameHostLink*, Message*);

template <typename Params, bool (*Read)(PayloadReader&, Params*), typename Call>
Dispatch Reader(Call) {
  return [](FrameHostLink* impl, Message* m) {
    PayloadReader r(m);
    Params values;
    if (!Read(r, &values)) return false;
    Call{}(impl, values);
    return true;
  };
}

#define PLAIN(n, call)                                                                                 \
  table[n] = Reader<FrameHostLink_Ordinal##n##_Params, ReadFrameHostLink_Ordinal##n##_Params>(         \
      [](FrameHostLink* impl, FrameHostLink_Ordinal##n##_Params& v) { impl->Ordinal##n call; })

std::array<Dispatch, 76> DispatchTable() {
  std::array<Dispatch, 76> table;
  table.fill([](FrameHostLink*, Message*) { return false; });
  PLAIN(1, ()); PLAIN(3, ()); PLAIN(4, ()); PLAIN(5, ()); PLAIN(8, ()); PLAIN(9, ()); PLAIN(17, ());
  PLAIN(18, ()); PLAIN(25, ()); PLAIN(29, ()); PLAIN(35, ()); PLAIN(37, ()); PLAIN(38, ()); PLAIN(40, ());
  PLAIN(59, ());
  PLAIN(10, (v.value)); PLAIN(11, (v.value)); PLAIN(22, (v.value)); PLAIN(32, (v.value));
  PLAIN(12, (v.value)); PLAIN(13, (v.value)); PLAIN(19, (v.value)); PLAIN(63, (v.value));
  PLAIN(65, (v.value)); PLAIN(74, (v.value)); PLAIN(27, (v.value)); PLAIN(14, (v.value));
  PLAIN(21, (v.flag, v.value)); PLAIN(34, (v.first, v.second)); PLAIN(24, (v.value, v.kind));
  return table;
}

#undef PLAIN

void BM_OrdinalIndex(benchmark::State& state) {
  std::vector<Message> messages = Messages();
  Sink sink;
  std::array<StableHashFunction, 76> hash_table;
  for (uint32_t i = 0; i < 76; ++i) hash_table[i] = FrameHostLinkMethodInfo(messages[i]);
  const std::array<Dispatch, 76> dispatch = DispatchTable();
  uint64_t hashes = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < messages.size(); ++i) {
      hashes += hash_table[i]();
      benchmark::DoNotOptimize(dispatch[i](&sink, &messages[i]));
    }
  }
  benchmark::DoNotOptimize(hashes);
  benchmark::DoNotOptimize(sink.seen);
  state.SetItemsProcessed(state.iterations() * messages.size());
}

BENCHMARK(BM_HashedLookupAndDispatch);
BENCHMARK(BM_OrdinalIndex);

}  // namespace
}  // namespace ipc::bindings
