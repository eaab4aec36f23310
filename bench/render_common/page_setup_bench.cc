// A full page setup record (renderer settings and page preferences inside, a first frame with its
// view setup) written as the bindings write it, validated as an endpoint validates it and read
// into a fresh record; against one memcpy of its payload.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/memcpy_baseline.h"
#include "ipc/bindings/render/validators.h"
#include "render_common/frame_setup_records.h"

namespace render_common {
namespace {

namespace wire = ipc::bindings;

std::unique_ptr<PageSetupRecord> FullPage() {
  auto p = std::make_unique<PageSetupRecord>();
  p->settings.text_1 = "settings text";
  p->settings.text_2 = "second settings text";
  p->settings.text_list = {"alpha", "beta", "gamma"};
  p->settings.user_agent_override.user_agent = "Agent/1.0 (X11; Linux x86_64)";
  p->preferences.text_01 = "UTF-8";
  p->preferences.standard_font_family_map = {{"Zyyy", u"Serif"}, {"Arab", u"Naskh"}, {"Hani", u"Song"}};
  p->preferences.serif_font_family_map = {{"Zyyy", u"Serif"}};
  p->preferences.url_01 = "file:///app/index.html";
  p->text_1 = "page";
  p->kinded_token = TwoKindToken{{1, 2}, 1};
  p->frame_state = std::make_unique<FrameStateRecord>(FrameStateRecord{41, "state"});
  p->token_1 = {3, 4};
  auto variant = std::make_unique<FrameSetupVariant0>();
  variant->view = std::make_unique<ViewSetupRecord>();
  variant->view->geometry.rect_list = {{0, 0, 10, 10}, {5, 5, 20, 20}};
  variant->part = std::make_unique<PolymorphicPart>(3);
  p->first_frame = std::make_unique<PageFrameSetup>();
  p->first_frame->SetFrameSetupVariant0(std::move(variant));
  p->origin = net::Origin::Create("https://page.test/");
  p->number = 5;
  p->token_pair = {{14, 15}, {16, 17}};
  return p;
}

size_t PayloadSize() {
  auto page = FullPage();
  wire::Message message(0, 0);
  wire::PayloadFragment fragment{&message};
  SerializePageSetupRecord(*page, &fragment);
  return message.size() - wire::kMessageHeaderSize;
}

void BM_PageSetupWriteValidateRead(benchmark::State& state) {
  auto page = FullPage();
  for (auto _ : state) {
    wire::Message message(0, 0);
    wire::PayloadFragment fragment{&message};
    SerializePageSetupRecord(*page, &fragment);
    wire::ValidationContext context(message.data(), message.size(), message.handle_count());
    context.claimed_end = wire::kMessageHeaderSize;
    if (!wire::ValidatePageSetup(message.payload(), &context)) state.SkipWithError("invalid");
    std::unique_ptr<PageSetupRecord> read;
    if (!ReadPageSetupRecord(wire::PayloadReader(&message), wire::kMessageHeaderSize, &read))
      state.SkipWithError("unread");
    benchmark::DoNotOptimize(read.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PayloadSize()));
}
BENCHMARK(BM_PageSetupWriteValidateRead);

// The three steps alone, to show where the time goes.
void BM_PageSetupWriteOnly(benchmark::State& state) {
  auto page = FullPage();
  for (auto _ : state) {
    wire::Message message(0, 0);
    wire::PayloadFragment fragment{&message};
    SerializePageSetupRecord(*page, &fragment);
    benchmark::DoNotOptimize(message.data());
  }
}
BENCHMARK(BM_PageSetupWriteOnly);

void BM_PageSetupValidateOnly(benchmark::State& state) {
  auto page = FullPage();
  wire::Message message(0, 0);
  wire::PayloadFragment fragment{&message};
  SerializePageSetupRecord(*page, &fragment);
  for (auto _ : state) {
    wire::ValidationContext context(message.data(), message.size(), message.handle_count());
    context.claimed_end = wire::kMessageHeaderSize;
    benchmark::DoNotOptimize(wire::ValidatePageSetup(message.payload(), &context));
  }
}
BENCHMARK(BM_PageSetupValidateOnly);

void BM_PageSetupReadOnly(benchmark::State& state) {
  auto page = FullPage();
  wire::Message message(0, 0);
  wire::PayloadFragment fragment{&message};
  SerializePageSetupRecord(*page, &fragment);
  for (auto _ : state) {
    std::unique_ptr<PageSetupRecord> read;
    benchmark::DoNotOptimize(ReadPageSetupRecord(wire::PayloadReader(&message), wire::kMessageHeaderSize, &read));
  }
}
BENCHMARK(BM_PageSetupReadOnly);

void BM_MemcpyBaseline(benchmark::State& state) { RunMemcpyBaseline(state, PayloadSize()); }
BENCHMARK(BM_MemcpyBaseline);

}  // namespace
}  // namespace render_common
