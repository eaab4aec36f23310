// The row interpreter against straight-line validators of the same shapes, written out by hand
// here (the only hand-written copy), and a byte array's check against copying it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ipc/bindings/tests/payload_builder.h"
#include "ipc/bindings/validation/generic_validators.h"
#include "ipc/bindings/validation/rows.h"
#include "ipc/bindings/validation/validation_context.h"

namespace ipc::bindings {
namespace {

using testing::PayloadBuilder;

const ArrayRow kBenchArrays[] = {
    {"BenchBoxedStringArray", ElementKind::kStructPointer, {"ValidateBoxedString"}},
};
const RowTable kBenchTable = {"validation_bench.cc", {}, {}, {kBenchArrays, 1}};

const ArrayRow& BoxedStringArrayRow() {
  static const bool registered = [] {
    RegisterRowTable(&kBenchTable);
    return true;
  }();
  (void)registered;
  return *static_cast<const ArrayRow*>(FindRow("BenchBoxedStringArray")->row);
}

const ArrayRow& StringArrayRow() {
  return *static_cast<const ArrayRow*>(FindRow("ValidateStringArray")->row);
}

// --- straight-line validators ------------------------------------------------------------------

inline uint32_t U32(uint64_t at) { return ReadPayload<uint32_t>(at); }
inline uint64_t U64(uint64_t at) { return ReadPayload<uint64_t>(at); }

// Header check of an array of `width`-byte elements; returns the count or -1 after a report.
inline int64_t ArrayHeader(uint64_t at, uint32_t width, ValidationContext* c) {
  if (at % 8 != 0) return ReportValidationError(c, kErrorMisaligned, nullptr), -1;
  if (at < c->claimed_end || at + 8 > c->data_end) {
    return ReportValidationError(c, kErrorIllegalRange, nullptr), -1;
  }
  const uint32_t size = U32(at), count = U32(at + 4);
  if (count > ArrayCountLimit(width) || size < 8 + uint64_t{count} * width) {
    return ReportValidationError(c, kErrorArrayHeader, nullptr), -1;
  }
  if (at + size > c->data_end) return ReportValidationError(c, kErrorIllegalRange, nullptr), -1;
  c->claimed_end = at + size;
  return count;
}

inline bool Offset(uint64_t field, uint64_t* target, ValidationContext* c) {
  if (c->depth > kMaxValidationDepth) {
    return ReportValidationError(c, kErrorMaxRecursion, nullptr), false;
  }
  const uint64_t offset = U64(field);
  if ((offset >> 32) != 0) return ReportValidationError(c, kErrorIllegalPointer, nullptr), false;
  *target = offset ? field + offset : 0;
  return true;
}

bool StraightBytes(uint64_t at, ValidationContext* c) {
  return at == 0 || ArrayHeader(at, 1, c) >= 0;
}

bool StraightBoxedString(uint64_t at, ValidationContext* c) {
  if (at == 0) return true;
  if (!ValidateStructHeader(PointerAt(at), 16, c)) return false;
  if (U64(at + 8) == 0) return ReportNullMemberError(c, kErrorUnexpectedNull, 1), false;
  uint64_t target;
  return Offset(at + 8, &target, c) && StraightBytes(target, c);
}

bool StraightBoxedStringArray(uint64_t at, ValidationContext* c) {
  if (at == 0) return true;
  const int64_t count = ArrayHeader(at, 8, c);
  if (count < 0) return false;
  for (int64_t i = 0; i < count; ++i) {
    const uint64_t field = at + 8 + uint64_t(i) * 8;
    if (U64(field) == 0) return ReportValidationError(c, kErrorUnexpectedNull, "null"), false;
    ++c->depth;
    uint64_t target;
    const bool ok = Offset(field, &target, c) && StraightBoxedString(target, c);
    --c->depth;
    if (!ok) return false;
  }
  return true;
}

bool StraightStringArray(uint64_t at, ValidationContext* c) {
  if (at == 0) return true;
  const int64_t count = ArrayHeader(at, 8, c);
  if (count < 0) return false;
  for (int64_t i = 0; i < count; ++i) {
    const uint64_t field = at + 8 + uint64_t(i) * 8;
    if (U64(field) == 0) return ReportValidationError(c, kErrorUnexpectedNull, "null"), false;
    uint64_t target;
    if (!Offset(field, &target, c) || !StraightBytes(target, c)) return false;
  }
  return true;
}

// --- payloads ------------------------------------------------------------------------------------

PayloadBuilder BoxedStrings(uint32_t n) {
  PayloadBuilder p;
  const size_t array = p.Array(n, 8);
  for (uint32_t i = 0; i < n; ++i) {
    const size_t boxed = p.Struct(16);
    p.Link(array + 8 + i * 8, boxed);
    p.Link(boxed + 8, p.String("boxed text"));
  }
  return p;
}

PayloadBuilder Strings(uint32_t n) {
  PayloadBuilder p;
  const size_t array = p.Array(n, 8);
  for (uint32_t i = 0; i < n; ++i) p.Link(array + 8 + i * 8, p.String("entry"));
  return p;
}

template <typename Check>
void RunValidation(benchmark::State& state, const PayloadBuilder& p, Check check) {
  for (auto _ : state) {
    ValidationContext context(p.data(), p.size());
    const bool ok = check(p.data(), &context);
    if (!ok) state.SkipWithError("payload refused");
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.size()));
}

void BM_InterpreterBoxedStringArray(benchmark::State& state) {
  const PayloadBuilder p = BoxedStrings(10000);
  const ArrayRow& row = BoxedStringArrayRow();
  RunValidation(state, p, [&](const void* d, ValidationContext* c) {
    return RunArrayRow(row, d, c, &DefaultArrayParams);
  });
}
BENCHMARK(BM_InterpreterBoxedStringArray);

void BM_StraightBoxedStringArray(benchmark::State& state) {
  const PayloadBuilder p = BoxedStrings(10000);
  RunValidation(state, p, [](const void* d, ValidationContext* c) {
    return StraightBoxedStringArray(AddressOf(d), c);
  });
}
BENCHMARK(BM_StraightBoxedStringArray);

void BM_InterpreterStringArray(benchmark::State& state) {
  const PayloadBuilder p = Strings(65536);
  const ArrayRow& row = StringArrayRow();
  RunValidation(state, p, [&](const void* d, ValidationContext* c) {
    return RunArrayRow(row, d, c, &StringArrayParams);
  });
}
BENCHMARK(BM_InterpreterStringArray);

void BM_StraightStringArray(benchmark::State& state) {
  const PayloadBuilder p = Strings(65536);
  RunValidation(state, p, [](const void* d, ValidationContext* c) {
    return StraightStringArray(AddressOf(d), c);
  });
}
BENCHMARK(BM_StraightStringArray);

void BM_ValidateMegabyteByteArray(benchmark::State& state) {
  PayloadBuilder p;
  p.Array(1 << 20, 1);
  RunValidation(state, p, [](const void* d, ValidationContext* c) {
    return ValidateUint8Array(d, c, &DefaultArrayParams);
  });
}
BENCHMARK(BM_ValidateMegabyteByteArray);

void BM_CopyMegabyteByteArray(benchmark::State& state) {
  PayloadBuilder p;
  p.Array(1 << 20, 1);
  std::vector<uint8_t> copy(p.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), p.data(), p.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.size()));
}
BENCHMARK(BM_CopyMegabyteByteArray);

}  // namespace
}  // namespace ipc::bindings
