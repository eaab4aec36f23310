// The "webgpu" trace category: on while a sink is set. The tracing layer (or a test) sets the sink.
#ifndef BRONTILE_WEBGPU_CORE_WEBGPU_TRACE_H_
#define BRONTILE_WEBGPU_CORE_WEBGPU_TRACE_H_

#include <cstdint>
#include <string_view>

namespace webgpu {

inline constexpr char kWebGpuTraceCategory[] = "webgpu";

struct WebGpuTraceEvent {
  char phase;  // 'B' begin, 'E' end
  std::string_view name;
  std::string_view argument_name;  // empty when the event has no argument
  uint64_t argument;
};
using WebGpuTraceSink = void (*)(const WebGpuTraceEvent& event);

void SetWebGpuTraceSink(WebGpuTraceSink sink);
bool IsWebGpuTraceCategoryEnabled();
void EmitWebGpuTraceEvent(const WebGpuTraceEvent& event);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_WEBGPU_TRACE_H_
