// Writing a dynamic value of 10,000 mixed entries into a message and validating it, against
// copying the same payload bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/validators.h"

namespace ipc::bindings {
namespace {

// A dictionary of 10,000 entries: integers, doubles, booleans, strings, byte blobs and small lists.
VariantValue MixedValue() {
  VariantValue::Dict dict;
  for (int i = 0; i < 10000; ++i) {
    const std::string key = "entry" + std::to_string(i);
    // The kinds take turns by index, so they are spread evenly: kinds 0 to 3 get 1,667 entries
    // each and kinds 4 and 5 get 1,666.
    switch (i % 6) {
      case 0: dict.emplace(key, VariantValue(i)); break;
      case 1: dict.emplace(key, VariantValue(i * 0.5)); break;
      case 2: dict.emplace(key, VariantValue(i % 4 == 0)); break;
      case 3: dict.emplace(key, VariantValue("text of entry " + std::to_string(i))); break;
      // Sixteen copies of the index's low byte: entry 4 holds sixteen 4s, and entry 256 wraps to
      // zeros.
      case 4: dict.emplace(key, VariantValue(std::vector<uint8_t>(16, static_cast<uint8_t>(i)))); break;
      case 5: {
        VariantValue::List list;
        list.emplace_back(i);
        list.emplace_back("x");
        dict.emplace(key, VariantValue(std::move(list)));
        break;
      }
    }
  }
  return VariantValue(std::move(dict));
}

Message Write(const VariantValue& value) {
  Message m(1, 0);
  // The fragment points at m, so the serializer's output lands in the message that is returned.
  PayloadFragment f{&m};
  SerializeValueUnion(value, &f, false);
  return m;
}

void BM_SerializeAndValidateValue(benchmark::State& state) {
  const VariantValue value = MixedValue();
  size_t bytes = 0;
  for (auto _ : state) {
    Message m = Write(value);
    ValidationContext context(m.data(), m.size());
    // Claims start right behind the header, since only the value in the payload is validated here.
    context.claimed_end = context.data_begin() + kMessageHeaderSize;
    const bool ok = ValidateValueUnion(m.payload(), &context, false);
    if (!ok) state.SkipWithError("refused");
    // The size includes the header and is the same in each round, as the value does not change.
    bytes = m.size();
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_SerializeAndValidateValue);

void BM_CopyValuePayload(benchmark::State& state) {
  // Writing the message and allocating the destination happen before the loop, which leaves only
  // the copy to be timed.
  const Message m = Write(MixedValue());
  std::vector<uint8_t> copy(m.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), m.data(), m.size());
    benchmark::DoNotOptimize(copy.data());
    // Makes the compiler assume memory is read here, so the repeated identical copies are not
    // dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.size()));
}
BENCHMARK(BM_CopyValuePayload);

}  // namespace
}  // namespace ipc::bindings
