// A URL request through the create-loader record: written into a message, validated and read
// back, against copying the engine's request it came from.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/common/url_request_record.h"
#include "ipc/bindings/records.h"
#include "ipc/bindings/validators.h"

namespace {

using ipc::bindings::Message;
using ipc::bindings::PayloadFragment;
using ipc::bindings::PayloadReader;
using ipc::bindings::UrlRequestRecord;

// Builds the one request that all three benchmarks start from: a POST with twelve headers,
// X-Header-0 to X-Header-11, and a body of two parts, 1024 bytes held in memory and a file range.
// Changing it shifts every result here together.
engine::ResourceRequest EngineRequest() {
  engine::ResourceRequest request;
  request.method = "POST";
  request.url = *engine::PageUrl::Parse("https://example.test/api/items?page=2&sort=name");
  request.referrer = *engine::PageUrl::Parse("https://example.test/items");
  for (int i = 0; i < 12; ++i) {
    request.headers.SetHeader("X-Header-" + std::to_string(i), "value number " + std::to_string(i));
  }
  request.body = base::MakeRefCounted<engine::UploadBody>();
  request.body->AppendBytes(std::vector<uint8_t>(1024, 'b'));
  request.body->AppendFile(base::FilePath("/tmp/upload.bin"), 0, 4096, 0);
  return request;
}

// The engine's request with the rest of the record's members set as a page load sets them.
UrlRequestRecord FullRecord(const engine::ResourceRequest& request) {
  UrlRequestRecord r;
  // The conversion runs first, so the assignments below have the last word on any member that both
  // set.
  engine::ToUrlRequestRecord(request, nullptr, &r);
  r.site.site = "https://example.test";
  r.origin_a = "https://example.test";
  r.headers_b = {{"Cookie", "session=0123456789abcdef"}};
  r.t120 = "same-origin";
  r.token_a = ipc::bindings::Token{1, 2};
  r.token_d = ipc::bindings::Token{3, 4};
  r.text_a = "navigation";
  // The reference points at the value inside the record, so the writes through it fill r.trusted
  // in place.
  auto& trusted = r.trusted.emplace();
  trusted.origin_context.origin_a = "https://example.test";
  trusted.origin_context.site.site = "https://example.test";
  trusted.origin_context.sites = std::set<std::string>{"https://example.test"};
  trusted.client_state.emplace().dual.first_text = "client";
  r.origin_list.emplace().origins = {"https://a.test", "https://b.test"};
  r.x1 = r.x2 = true;
  r.flag_u = true;
  return r;
}

void BM_SerializeValidateReadUrlRequest(benchmark::State& state) {
  // Built once, ahead of the loop, so the conversion from the engine's request is not part of the
  // measured time.
  UrlRequestRecord record = FullRecord(EngineRequest());
  size_t bytes = 0;
  for (auto _ : state) {
    // Each iteration starts a new message, so building and releasing its storage is timed along
    // with the writing.
    Message m(1, 0);
    PayloadFragment f{&m};
    ipc::bindings::SerializeUrlRequestRecord(record, &f);
    ipc::bindings::ValidationContext context(m.data(), m.size());
    // Counts the message header as already claimed, so the validator accepts payload objects only
    // from the first byte behind it.
    context.claimed_end = context.data_begin() + ipc::bindings::kMessageHeaderSize;
    if (!ipc::bindings::ValidateLoaderRequest(m.payload(), &context)) state.SkipWithError("refused");
    PayloadReader reader(&m);
    UrlRequestRecord read;
    // f.offset, left by the serializer, tells the reader where the record starts in the message.
    if (!ipc::bindings::ReadUrlRequestRecord(reader, f.offset, &read)) state.SkipWithError("unread");
    // The record never changes, so each iteration gives the same size and the last one can stand
    // for all of them below.
    bytes = m.size();
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_SerializeValidateReadUrlRequest);

// The writing alone, to see where the time goes.
void BM_SerializeUrlRequest(benchmark::State& state) {
  // The same record as in the full round trip, so the gap between the two times is the cost of
  // validating and reading back.
  UrlRequestRecord record = FullRecord(EngineRequest());
  for (auto _ : state) {
    Message m(1, 0);
    PayloadFragment f{&m};
    ipc::bindings::SerializeUrlRequestRecord(record, &f);
    benchmark::DoNotOptimize(m.data());
  }
}
BENCHMARK(BM_SerializeUrlRequest);

// The baseline: one copy of the engine's request.
void BM_CopyResourceRequest(benchmark::State& state) {
  const engine::ResourceRequest request = EngineRequest();
  for (auto _ : state) {
    // The copy is destroyed at the end of each iteration, so the time covers its release as well
    // as its making.
    engine::ResourceRequest copy = request;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyResourceRequest);

}  // namespace
