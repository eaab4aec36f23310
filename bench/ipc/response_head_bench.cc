// A URL response head with every member set and its detail record: written as the loader
// client's serializer writes it, validated by its row and read back into a new record, against
// copying the native record.
#include <benchmark/benchmark.h>

#include "ipc/bindings/records.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/tests/response_samples.h"
#include "ipc/bindings/validation/validation_context.h"
#include "ipc/bindings/validators.h"

namespace ipc::bindings {
namespace {

void BM_HeadSerializeValidateRead(benchmark::State& state) {
  UrlResponseHead head = testing::FullHead();
  for (auto _ : state) {
    Message m(0, 0);
    PayloadFragment f{&m};
    SerializeUrlResponseHead(head, &f);
    ValidationContext context(m.data(), m.size(), m.handle_count());
    context.claimed_end = context.data_begin() + kMessageHeaderSize;
    if (!ValidateUrlResponseHead(m.payload(), &context)) state.SkipWithError("refused");
    PayloadReader reader(&m);
    UrlResponseHead read;
    if (!ReadUrlResponseHead(reader, kMessageHeaderSize, &read)) state.SkipWithError("unreadable");
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_HeadSerializeValidateRead);

// The three parts alone, to show where the time goes.
Message Written(UrlResponseHead& head) {
  Message m(0, 0);
  PayloadFragment f{&m};
  SerializeUrlResponseHead(head, &f);
  return m;
}

void BM_HeadSerializeOnly(benchmark::State& state) {
  UrlResponseHead head = testing::FullHead();
  for (auto _ : state) {
    Message m = Written(head);
    benchmark::DoNotOptimize(m.data());
  }
}
BENCHMARK(BM_HeadSerializeOnly);

void BM_HeadValidateOnly(benchmark::State& state) {
  UrlResponseHead head = testing::FullHead();
  Message m = Written(head);
  for (auto _ : state) {
    ValidationContext context(m.data(), m.size(), m.handle_count());
    context.claimed_end = context.data_begin() + kMessageHeaderSize;
    benchmark::DoNotOptimize(ValidateUrlResponseHead(m.payload(), &context));
  }
}
BENCHMARK(BM_HeadValidateOnly);

void BM_HeadReadOnly(benchmark::State& state) {
  UrlResponseHead head = testing::FullHead();
  Message m = Written(head);
  for (auto _ : state) {
    PayloadReader reader(&m);
    UrlResponseHead read;
    benchmark::DoNotOptimize(ReadUrlResponseHead(reader, kMessageHeaderSize, &read));
  }
}
BENCHMARK(BM_HeadReadOnly);

// The baseline: one copy of the same native record.
void BM_HeadCopy(benchmark::State& state) {
  const UrlResponseHead head = testing::FullHead();
  for (auto _ : state) {
    UrlResponseHead copy = head;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_HeadCopy);

}  // namespace
}  // namespace ipc::bindings
