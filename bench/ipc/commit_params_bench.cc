// A commit parameters record with 50 policy declarations (two sources each) written, validated
// and read into a fresh record, as the methods that carry it read it; against one memcpy of its
// payload. Those methods leave their validators to their readers, so validation is the read's
// own claims and checks (the validator alone, the read without the claims, a read into the
// record the last round read, which a caller holding one gets, and a record whose declarations
// each have sources of their own are timed beside it).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/memcpy_baseline.h"
#include "ipc/bindings/render/validators.h"
#include "render_common/commit_params_record.h"

namespace render_common {
namespace {

namespace wire = ipc::bindings;

// Its declarations alike but for their features, one allowlist for them all, or (`own_sources`)
// each with sources of its own, their texts of one length.
CommitParamsRecord Record(bool own_sources = false) {
  CommitParamsRecord r;
  r.text_a = "navigation";
  r.url_a = "https://app.test/index.html";
  r.url_with_kind = UrlWithKind{"https://app.test/", 2};
  r.text_b = "text b";
  r.text_c = "text c";
  r.text_d = "pickled text of the commit";
  r.url_b = "https://app.test/other.html";
  r.text_e = "text e";
  for (int i = 0; i < 50; ++i) {
    PolicyDeclaration d(i % 40);
    const std::string host = own_sources ? std::to_string(10 + i) : "";
    d.sources.push_back({"https", "a" + host + ".test", 443, "", false, false});
    d.sources.push_back({"https", "b" + host + ".test", 8443, "", true, false});
    d.self_origin = net::Origin::Create("https://app.test");
    r.declarations.push_back(std::move(d));
  }
  r.texts_by_id = {{1, "one"}, {2, "two"}};
  r.ints = {1, 2, 3, 4};
  r.token_a = {1, 2};
  r.token_b = wire::Token{3, 4};
  r.time_a = 5;
  return r;
}

size_t PayloadSize() {
  const CommitParamsRecord r = Record();
  wire::Message message(0, 0);
  wire::PayloadFragment fragment{&message};
  WriteCommitParamsRecord(&r, &fragment);
  return message.size() - wire::kMessageHeaderSize;
}

// Each round writes `r` into a message of its own, then validates and reads it into a new record.
void WriteValidateReadRounds(benchmark::State& state, const CommitParamsRecord& r) {
  for (auto _ : state) {
    wire::Message message(0, 0);
    wire::PayloadFragment fragment{&message};
    WriteCommitParamsRecord(&r, &fragment);
    std::unique_ptr<CommitParamsRecord> read;
    if (!ReadCommitParamsRecord(wire::PayloadReader(&message, true), wire::kMessageHeaderSize, &read))
      state.SkipWithError("unread");
    benchmark::DoNotOptimize(read.get());
  }
}

void BM_CommitParamsWriteValidateRead(benchmark::State& state) {
  WriteValidateReadRounds(state, Record());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PayloadSize()));
}
BENCHMARK(BM_CommitParamsWriteValidateRead);

void BM_CommitParamsWriteValidateReadOwnSources(benchmark::State& state) {
  WriteValidateReadRounds(state, Record(true));
}
BENCHMARK(BM_CommitParamsWriteValidateReadOwnSources);

void BM_CommitParamsWriteValidateReadIntoHeldRecord(benchmark::State& state) {
  const CommitParamsRecord r = Record();
  std::unique_ptr<CommitParamsRecord> read;
  for (auto _ : state) {
    wire::Message message(0, 0);
    wire::PayloadFragment fragment{&message};
    WriteCommitParamsRecord(&r, &fragment);
    if (!ReadCommitParamsRecord(wire::PayloadReader(&message, true), wire::kMessageHeaderSize, &read))
      state.SkipWithError("unread");
    benchmark::DoNotOptimize(read.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PayloadSize()));
}
BENCHMARK(BM_CommitParamsWriteValidateReadIntoHeldRecord);

void BM_CommitParamsWriteOnly(benchmark::State& state) {
  const CommitParamsRecord r = Record();
  for (auto _ : state) {
    wire::Message message(0, 0);
    wire::PayloadFragment fragment{&message};
    WriteCommitParamsRecord(&r, &fragment);
    benchmark::DoNotOptimize(message.data());
  }
}
BENCHMARK(BM_CommitParamsWriteOnly);

void BM_CommitParamsValidateOnly(benchmark::State& state) {
  const CommitParamsRecord r = Record();
  wire::Message message(0, 0);
  wire::PayloadFragment fragment{&message};
  WriteCommitParamsRecord(&r, &fragment);
  for (auto _ : state) {
    wire::ValidationContext context(message.data(), message.size(), message.handle_count());
    context.claimed_end = wire::kMessageHeaderSize;
    benchmark::DoNotOptimize(wire::ValidateCommitParamsRecord(message.payload(), &context));
  }
}
BENCHMARK(BM_CommitParamsValidateOnly);

void BM_CommitParamsReadOnly(benchmark::State& state) {
  const CommitParamsRecord r = Record();
  wire::Message message(0, 0);
  wire::PayloadFragment fragment{&message};
  WriteCommitParamsRecord(&r, &fragment);
  for (auto _ : state) {
    std::unique_ptr<CommitParamsRecord> read;
    benchmark::DoNotOptimize(ReadCommitParamsRecord(wire::PayloadReader(&message), wire::kMessageHeaderSize, &read));
  }
}
BENCHMARK(BM_CommitParamsReadOnly);

void BM_MemcpyBaseline(benchmark::State& state) { RunMemcpyBaseline(state, PayloadSize()); }
BENCHMARK(BM_MemcpyBaseline);

}  // namespace
}  // namespace render_common
