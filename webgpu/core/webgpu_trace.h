// The "webgpu" trace category: on while a sink is set. The tracing layer (or a test) sets the sink.
#ifndef BRONTILE_WEBGPU_CORE_WEBGPU_TRACE_H_
#define BRONTILE_WEBGPU_CORE_WEBGPU_TRACE_H_

#include <cstdint>
#include <string_view>

namespace webgpu {

inline constexpr char kWebGpuTraceCategory[] = "webgpu";

struct WebGpuTraceEvent {
  char phase;  // 'B' begin, 'E' end, 'I' instant
  std::string_view name;
  std::string_view argument_name;  // empty when the event has no argument
  uint64_t argument;
  // A text argument (under `argument_name`) instead of the number, when not empty.
  std::string_view text = {};
};
using WebGpuTraceSink = void (*)(const WebGpuTraceEvent& event);

void SetWebGpuTraceSink(WebGpuTraceSink sink);
bool IsWebGpuTraceCategoryEnabled();
void EmitWebGpuTraceEvent(const WebGpuTraceEvent& event);

// A begin event now and its end when the scope closes, while the category is on.
class WebGpuTraceScope {
 public:
  explicit WebGpuTraceScope(std::string_view name) : name_(name), on_(IsWebGpuTraceCategoryEnabled()) {
    if (on_) EmitWebGpuTraceEvent({'B', name_, {}, 0});
  }
  ~WebGpuTraceScope() {
    if (on_) EmitWebGpuTraceEvent({'E', name_, {}, 0});
  }
  WebGpuTraceScope(const WebGpuTraceScope&) = delete;
  WebGpuTraceScope& operator=(const WebGpuTraceScope&) = delete;

 private:
  std::string_view name_;
  bool on_;
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_WEBGPU_TRACE_H_
