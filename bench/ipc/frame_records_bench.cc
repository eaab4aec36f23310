// Writing and reading a frame of 20 passes and 2,000 draw items (100 per pass, alternating the two
// payload kinds) against a memcpy of the message bytes the writer produces. Ratio
// BM_FrameWriteRead/BM_MemcpyBaseline (goal at most 8).
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "ipc/bindings/second_block/frame_records.h"

namespace ipc::bindings {
namespace {

FrameRecord BigFrame() {
  FrameRecord frame;
  for (uint64_t p = 1; p <= 20; ++p) {
    auto pass = std::make_unique<DrawPass>();
    pass->id = p;
    pass->output_rect = {0, 0, 1280, 720};
    FilterStep step;
    step.kind = 9;
    step.amount = 1.5f;
    pass->filters.push_back(step);
    for (uint32_t i = 0; i < 100; ++i) {
      DrawItem& item = pass->AddItem(i % 2);
      item.rect = {float(i), 0, 10, 10};
      if (item.kind == 0) pass->payload_a(item).id = i;
    }
    frame.passes.push_back(std::move(pass));
  }
  frame.metadata.scale = 1;
  frame.metadata.pass_references = {FrameElement{0, {1, 2, 3}, {}}};
  return frame;
}

void BM_FrameWriteRead(benchmark::State& state) {
  const FrameRecord frame = BigFrame();
  for (auto _ : state) {
    Message m(1, 0);
    PayloadFragment fragment{&m};
    WriteFrameRecord(frame, &fragment);
    FrameRecord read;
    benchmark::DoNotOptimize(ReadFrameRecord(PayloadReader(&m), fragment.offset, &read));
    benchmark::DoNotOptimize(read.passes.data());
  }
}
BENCHMARK(BM_FrameWriteRead);

void BM_MemcpyBaseline(benchmark::State& state) {
  const FrameRecord frame = BigFrame();
  Message m(1, 0);
  PayloadFragment fragment{&m};
  WriteFrameRecord(frame, &fragment);
  std::vector<uint8_t> copy(m.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), m.data(), m.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * m.size());
}
BENCHMARK(BM_MemcpyBaseline);

}  // namespace
}  // namespace ipc::bindings
