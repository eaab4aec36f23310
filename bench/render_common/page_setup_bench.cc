// A full page setup record (renderer settings and page preferences inside, a first frame with its
// view setup and every endpoint it requires) read as an endpoint's stub reads it (the one-pass
// layout check, the endpoints made objects, the message's buffer kept as the record's) and kept as
// its block, then forwarded: written
// into the next round's message as the bindings write it (one copy and its endpoints' indices);
// against one memcpy of its payload. The record read is the one the next round writes, endpoints
// and all, as a renderer binds the endpoints of a page it sets up rather than closing them. The
// same record as a tree, written field by field and read into a fresh tree, is a row of its own.
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/memcpy_baseline.h"
#include "ipc/bindings/render/validators.h"
#include "render_common/frame_setup_records.h"
#include "render_common/kept_page_setup.h"
#include "render_common/tests/frame_setup_samples.h"
#include "render_common/written_page_setup.h"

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
  variant->view.emplace();
  variant->view->geometry.rect_list = {{0, 0, 10, 10}, {5, 5, 20, 20}};
  variant->part = std::make_unique<PolymorphicPart>(3);
  p->first_frame.emplace();
  p->first_frame->SetFrameSetupVariant0(std::move(variant));
  p->origin = net::Origin::Create("https://page.test/");
  p->number = 5;
  p->token_pair = {{14, 15}, {16, 17}};
  return p;
}

// The endpoints a page record requires, as the record samples of the tests give them.
struct PageEndpoints {
  ipc::bindings::PendingAssociated view[4], receiver, associated, page_receiver;
  ipc::bindings::InterfaceEndpoint remote;
};

PageEndpoints MakeEndpoints() {
  static const testing::SampleEndpoints e = testing::LocalEndpoints();
  PageEndpoints made;
  for (auto& v : made.view) v = e.associated();
  made.receiver = e.associated();
  made.associated = e.associated();
  made.page_receiver = e.associated();
  made.remote = e.remote();
  return made;
}

void GiveEndpoints(PageSetupRecord* p, PageEndpoints&& e) {
  FrameSetupVariant0* variant = p->first_frame->variant_0();
  variant->view->remote_1.holder = std::move(e.view[0]);
  variant->view->receiver_1 = std::move(e.view[1]);
  variant->view->remote_2.holder = std::move(e.view[2]);
  variant->view->receiver_2 = std::move(e.view[3]);
  variant->receiver = std::move(e.receiver);
  variant->remote = std::move(e.remote);
  variant->associated.holder = std::move(e.associated);
  p->receiver = std::move(e.page_receiver);
}

// Endpoint sets made a batch at a time with the clock paused.
class EndpointSupply {
 public:
  explicit EndpointSupply(benchmark::State* state) : state_(state) {}
  PageEndpoints Next() {
    if (next_ == batch_.size()) {
      if (state_) state_->PauseTiming();
      batch_.clear();
      for (int i = 0; i < 1024; ++i) batch_.push_back(MakeEndpoints());
      next_ = 0;
      if (state_) state_->ResumeTiming();
    }
    return std::move(batch_[next_++]);
  }

 private:
  benchmark::State* state_;
  std::vector<PageEndpoints> batch_;
  size_t next_ = 0;
};

// The endpoints of records read, taken out as their users take them, closed a batch at a time
// with the clock paused.
class EndpointSink {
 public:
  explicit EndpointSink(benchmark::State* state) : state_(state) { taken_.reserve(kBatch); }
  void Take(PageSetupRecord* p) {
    if (taken_.size() == kBatch) {
      state_->PauseTiming();
      taken_.clear();
      state_->ResumeTiming();
    }
    PageEndpoints& e = taken_.emplace_back();
    FrameSetupVariant0* variant = p->first_frame->variant_0();
    e.view[0] = std::move(variant->view->remote_1.holder);
    e.view[1] = std::move(variant->view->receiver_1);
    e.view[2] = std::move(variant->view->remote_2.holder);
    e.view[3] = std::move(variant->view->receiver_2);
    e.receiver = std::move(variant->receiver);
    e.remote = std::move(variant->remote);
    e.associated = std::move(variant->associated.holder);
    e.page_receiver = std::move(p->receiver);
  }

 private:
  static constexpr size_t kBatch = 1024;
  benchmark::State* state_;
  std::vector<PageEndpoints> taken_;
};

// The full sample page with endpoints of its own, written once into `message`.
void WriteFullPage(wire::Message* message) {
  auto page = FullPage();
  GiveEndpoints(page.get(), MakeEndpoints());
  wire::PayloadFragment fragment{message};
  SerializePageSetupRecord(*page, &fragment);
}

size_t PayloadSize() {
  wire::Message message(0, 0);
  WriteFullPage(&message);
  return message.size() - wire::kMessageHeaderSize;
}

void BM_PageSetupWriteValidateRead(benchmark::State& state) {
  auto full = FullPage();
  GiveEndpoints(full.get(), MakeEndpoints());
  // Sent once from its tree and read, so that the rounds forward a record kept as its block.
  std::unique_ptr<KeptPageSetup> page = KeptPageSetup::FromRecord(std::move(full));
  {
    wire::Message message(0, 0);
    wire::PayloadFragment fragment{&message};
    SerializeKeptPageSetup(*page, &fragment);
    if (!ReadKeptPageSetup(wire::PayloadReader(&message, true), wire::kMessageHeaderSize, &page,
                           wire::kLastValueOfMessage) ||
        !page->is_block()) {
      state.SkipWithError("not kept as its block");
      return;
    }
  }
  for (auto _ : state) {
    wire::Message message(0, 0);
    wire::PayloadFragment fragment{&message};
    SerializeKeptPageSetup(*page, &fragment);
    // The endpoint leaves the validator's checks to this read, which claims as the validator does;
    // the record is the call's last value, and keeps the message's bytes as the stub's read does.
    std::unique_ptr<KeptPageSetup> read;
    if (!ReadKeptPageSetup(wire::PayloadReader(&message, true), wire::kMessageHeaderSize, &read,
                           wire::kLastValueOfMessage) ||
        !read->is_block()) {
      state.SkipWithError("unread");
      break;
    }
    benchmark::DoNotOptimize(read.get());
    page = std::move(read);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PayloadSize()));
}
BENCHMARK(BM_PageSetupWriteValidateRead);

// The record as its tree: written field by field, read into a fresh tree. Writing moves the
// endpoints out, so each round gives the record a set made beforehand, outside the time; those
// read are taken out of the record read and closed a batch at a time outside the time.
void BM_PageSetupTreeWriteValidateRead(benchmark::State& state) {
  auto page = FullPage();
  EndpointSupply endpoints(&state);
  EndpointSink taken(&state);
  for (auto _ : state) {
    GiveEndpoints(page.get(), endpoints.Next());
    wire::Message message(0, 0);
    wire::PayloadFragment fragment{&message};
    SerializePageSetupRecord(*page, &fragment);
    // The endpoint leaves the validator's checks to this read, which claims as the validator does.
    std::unique_ptr<PageSetupRecord> read;
    if (!ReadPageSetupRecord(wire::PayloadReader(&message, true), wire::kMessageHeaderSize, &read)) {
      state.SkipWithError("unread");
      break;
    }
    benchmark::DoNotOptimize(read.get());
    taken.Take(read.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PayloadSize()));
}
BENCHMARK(BM_PageSetupTreeWriteValidateRead);

// The steps alone, to show where the time goes (validation on its own is what the read's claims
// replace).
void BM_PageSetupWriteOnly(benchmark::State& state) {
  auto page = FullPage();
  EndpointSupply endpoints(&state);
  for (auto _ : state) {
    GiveEndpoints(page.get(), endpoints.Next());
    wire::Message message(0, 0);
    wire::PayloadFragment fragment{&message};
    SerializePageSetupRecord(*page, &fragment);
    benchmark::DoNotOptimize(message.data());
  }
}
BENCHMARK(BM_PageSetupWriteOnly);

// A record made of its tree and written once, as a sender makes and sends a page: the tree written
// field by field as BM_PageSetupWriteOnly writes it, but each round a fresh tree (made a batch at
// a time with the clock paused), whose font family maps are laid out for the wire on its first
// write.
void BM_PageSetupKeptBuildAndWriteOnce(benchmark::State& state) {
  std::vector<std::unique_ptr<PageSetupRecord>> trees;
  size_t next = 0;
  for (auto _ : state) {
    if (next == trees.size()) {
      state.PauseTiming();
      trees.clear();
      for (int i = 0; i < 256; ++i) {
        trees.push_back(FullPage());
        GiveEndpoints(trees.back().get(), MakeEndpoints());
      }
      next = 0;
      state.ResumeTiming();
    }
    auto kept = KeptPageSetup::FromRecord(std::move(trees[next++]));
    wire::Message message(0, 0);
    wire::PayloadFragment fragment{&message};
    SerializeKeptPageSetup(*kept, &fragment);
    benchmark::DoNotOptimize(message.data());
  }
}
BENCHMARK(BM_PageSetupKeptBuildAndWriteOnce);

// The one-pass check that a record lies as the writer lays it, on its own.
void BM_PageSetupFindWrittenOnly(benchmark::State& state) {
  wire::Message message(0, 0);
  WriteFullPage(&message);
  for (auto _ : state) {
    WrittenPageSetup found;
    if (!FindWrittenPageSetup(wire::PayloadReader(&message, true), wire::kMessageHeaderSize, &found)) {
      state.SkipWithError("not found");
      break;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_PageSetupFindWrittenOnly);

void BM_PageSetupValidateOnly(benchmark::State& state) {
  wire::Message message(0, 0);
  WriteFullPage(&message);
  for (auto _ : state) {
    wire::ValidationContext context(message.data(), message.size(), message.handle_count(), message.associated_count());
    context.claimed_end = wire::kMessageHeaderSize;
    benchmark::DoNotOptimize(wire::ValidatePageSetup(message.payload(), &context));
  }
}
BENCHMARK(BM_PageSetupValidateOnly);

// A read takes the endpoints out of its message, so each round reads a message of its own, written
// a batch at a time with the clock paused (a message read twice would time its refusal).
void BM_PageSetupReadOnly(benchmark::State& state) {
  auto page = FullPage();
  EndpointSupply endpoints(nullptr);
  EndpointSink taken(&state);
  std::vector<wire::Message> messages;
  size_t next = 0;
  for (auto _ : state) {
    if (next == messages.size()) {
      state.PauseTiming();
      messages.clear();
      for (int i = 0; i < 1024; ++i) {
        GiveEndpoints(page.get(), endpoints.Next());
        wire::PayloadFragment fragment{&messages.emplace_back(0, 0)};
        SerializePageSetupRecord(*page, &fragment);
      }
      next = 0;
      state.ResumeTiming();
    }
    std::unique_ptr<PageSetupRecord> read;
    if (!ReadPageSetupRecord(wire::PayloadReader(&messages[next++]), wire::kMessageHeaderSize, &read)) {
      state.SkipWithError("unread");
      break;
    }
    benchmark::DoNotOptimize(read.get());
    taken.Take(read.get());
  }
}
BENCHMARK(BM_PageSetupReadOnly);

void BM_MemcpyBaseline(benchmark::State& state) { RunMemcpyBaseline(state, PayloadSize()); }
BENCHMARK(BM_MemcpyBaseline);

}  // namespace
}  // namespace render_common
