/*
 * Passes trace events to one process-wide sink held in an atomic pointer.
 */
#include "webgpu/core/webgpu_trace.h"

#include <atomic>

namespace webgpu {
namespace {
std::atomic<WebGpuTraceSink> g_sink{nullptr};
}

void SetWebGpuTraceSink(WebGpuTraceSink sink) { g_sink.store(sink, std::memory_order_release); }

bool IsWebGpuTraceCategoryEnabled() { return g_sink.load(std::memory_order_acquire) != nullptr; }

void EmitWebGpuTraceEvent(const WebGpuTraceEvent& event) {
  // One load serves both test and call, so concurrent clearing cannot cause a null call.
  if (WebGpuTraceSink sink = g_sink.load(std::memory_order_acquire)) sink(event);
}

}  // namespace webgpu
