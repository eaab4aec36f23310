#include "gpu/config/gpu_trace.h"

#include <atomic>
#include <chrono>

namespace gpu {

namespace {
std::atomic<bool> g_enabled{false};
std::atomic<GpuTraceSink> g_sink{nullptr};

int64_t NowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

void SetGpuTraceCategoryEnabled(bool enabled) { g_enabled.store(enabled); }
bool IsGpuTraceCategoryEnabled() { return g_enabled.load(); }
void SetGpuTraceSink(GpuTraceSink sink) { g_sink.store(sink); }

ScopedGpuTraceEvent::ScopedGpuTraceEvent(std::string_view name)
    : name_(name), enabled_(IsGpuTraceCategoryEnabled() && g_sink.load() != nullptr) {
  if (enabled_) begin_us_ = NowMicroseconds();
}

ScopedGpuTraceEvent::~ScopedGpuTraceEvent() {
  if (!enabled_) return;
  if (GpuTraceSink sink = g_sink.load()) {
    sink(GpuTraceEvent{'X', kGpuTraceCategory, name_, begin_us_, NowMicroseconds() - begin_us_});
  }
}

}  // namespace gpu
