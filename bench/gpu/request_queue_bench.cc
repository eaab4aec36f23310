// The GPU channel link's request queue taken from four threads at once, against an uncontended
// std::mutex lock and unlock in the same run. Each thread sends what is queued every 256 requests,
// so the queue stays short; the channel's far end is closed, so sends go nowhere. Beside them, the
// floor of any queue whose ids come from one counter: four threads taking ids from one atomic.
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>

#include "gpu/config/gpu_feature_info.h"
#include "gpu/config/gpu_info.h"
// clang-format off
#include "base/threading/thread.h"
#include "gpu/client/gpu_channel_link.h"
#include "ipc/core/core.h"
// clang-format on

namespace {

namespace core = ::ipc::core;
using gpu::client::GpuChannelLink;

GpuChannelLink* SharedLink() {
  static GpuChannelLink* link = [] {
    core::IpcCoreConfiguration configuration;
    configuration.is_broker = true;
    core::InitializeIpcCore(configuration);
    static base::Thread io("gpu channel io");
    io.Start();
    core::IpcHandle near = 0, far = 0;
    core::CreateMessagePipe(nullptr, &near, &far);
    core::Close(far);
    auto ref = gpu::client::CreateGpuChannelLink(1, gpu::GpuInfoRecord(),
                                                 gpu::GpuFeatureInfoRecord(), {}, near,
                                                 io.task_runner());
    GpuChannelLink* raw = ref.get();
    raw->AddRef();  // kept for the process
    return raw;
  }();
  return link;
}

void BM_QueueGpuRequest(benchmark::State& state) {
  GpuChannelLink* link = SharedLink();
  int n = 0;
  for (auto _ : state) {
    const int32_t id = link->QueueGpuRequest(
        gpu::ipc::GpuImageRequestKind(std::in_place_index<gpu::ipc::kGpuImageFlag>, true), {});
    benchmark::DoNotOptimize(id);
    if (++n % 256 == 0) link->SendQueuedUpTo(id);
  }
}
BENCHMARK(BM_QueueGpuRequest)->Threads(4)->UseRealTime();

void BM_UncontendedMutex(benchmark::State& state) {
  std::mutex mutex;  // one per thread: never contended
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
}
BENCHMARK(BM_UncontendedMutex)->Threads(4)->UseRealTime();

std::atomic<int32_t> g_ids{1};
void BM_SharedIdCounter(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_ids.fetch_add(1));
}
BENCHMARK(BM_SharedIdCounter)->Threads(4)->UseRealTime();

}  // namespace
