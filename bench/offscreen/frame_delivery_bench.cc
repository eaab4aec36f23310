// One 1920x1080 frame of the software path delivered by an off-screen view (the shared buffer's
// pixels copied into the view's own bitmap and handed to the paint callback, no popup), against
// memcpy of the same 8.3 MB in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/task/message_loop.h"
#include "runtime/browser/offscreen/offscreen_widget_view.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
// 1920 * 1080 * 4 = 8,294,400 bytes: four bytes a pixel with no padding between rows. Both
// benchmarks size their memory and report their rate from it.
constexpr uint64_t kBytes = uint64_t(kWidth) * kHeight * 4;

// The view pointer is the only state kept here and it is not owned; input and shutdown requests
// are dropped.
class BenchHost : public runtime::OffscreenWidgetHost {
 public:
  int32_t GetProcessId() const override { return 1; }
  int32_t GetRoutingId() const override { return 1; }
  runtime::OffscreenWidgetView* GetView() const override { return view_; }
  void SetView(runtime::OffscreenWidgetView* view) override { view_ = view; }
  void ForwardMouseEvent(const engine::MouseInputEvent&) override {}
  void ForwardWheelEvent(const engine::WheelInputEvent&) override {}
  void ShutdownAndDestroyWidget() override {}
  uint32_t GetSurfaceColor() const override { return 0xFF336699u; }

 private:
  runtime::OffscreenWidgetView* view_ = nullptr;
};

// Writing every byte through a mapping that ends with this function touches the pages before any
// timing starts.
ipc::core::SharedMemoryRegion FilledRegion() {
  ipc::core::SharedMemoryRegion region = ipc::core::SharedMemoryRegion::Create(kBytes);
  ipc::core::Ref<ipc::core::SharedBufferMapping> mapping = ipc::core::SharedBufferMapping::Map(region, 0, kBytes);
  std::memset(mapping->address(), 0x5A, kBytes);
  return region;
}

void BM_ViewFrameDelivery(benchmark::State& state) {
  base::MessageLoop loop;
  runtime::SetOffscreenDisplayScaleForTesting(1.0f);
  BenchHost host;
  // The paint callback holds this counter's address, so it has to outlive the view.
  int64_t delivered = 0;
  auto* view = new runtime::OffscreenWidgetView(
      false, true, 60,
      base::BindRepeating([](int64_t* count, const engine::ContentsRect&, const graphics::Bitmap& frame) {
        benchmark::DoNotOptimize(frame.pixels());
        ++*count;
      }, &delivered),
      &host, nullptr, {kWidth, kHeight});
  std::unique_ptr<runtime::OffscreenDisplayClient> client = view->CreateDisplayClient();
  runtime::OffscreenSharedBufferUpdater* updater = client->CreateUpdater();
  updater->SetPixelBuffer(kWidth, kHeight, FilledRegion());
  for (auto _ : state) updater->DrawDamage({0, 0, kWidth, kHeight}, {});
  // The message loop is never run here, so a frame counts only if its callback ran inside
  // DrawDamage. 500 iterations must give exactly 500 callbacks; one more or fewer marks the run as
  // failed.
  if (delivered != int64_t(state.iterations())) state.SkipWithError("frames were not delivered");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
  // The client came from the view and goes first; `updater` is a raw pointer obtained from it and
  // is not used past this point.
  client.reset();
  view->DestroyView();
  // Clears the scale override set at the top, so that it does not carry over into later
  // benchmarks.
  runtime::SetOffscreenDisplayScaleForTesting(std::nullopt);
}
BENCHMARK(BM_ViewFrameDelivery)->Unit(benchmark::kMicrosecond);

void BM_MemcpyBaseline(benchmark::State& state) {
  ipc::core::SharedMemoryRegion region = FilledRegion();
  ipc::core::Ref<ipc::core::SharedBufferMapping> mapping = ipc::core::SharedBufferMapping::Map(region, 0, kBytes);
  // The fill writes the whole destination up front, keeping first-touch page faults out of the
  // timed copies.
  std::vector<uint8_t> destination(kBytes, 1);
  for (auto _ : state) {
    std::memcpy(destination.data(), mapping->address(), kBytes);
    benchmark::DoNotOptimize(destination.data());
    // Makes the compiler assume the copied bytes are read, so it cannot drop the repeated memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}
BENCHMARK(BM_MemcpyBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
