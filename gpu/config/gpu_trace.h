// The GPU trace category ("gpu"): its enabled flag and the sink that receives complete ('X')
// events. The tracing layer sets both; until it does, GPU code emits nothing.
#ifndef BRONTILE_GPU_CONFIG_GPU_TRACE_H_
#define BRONTILE_GPU_CONFIG_GPU_TRACE_H_

#include <cstdint>
#include <string_view>

namespace gpu {

inline constexpr char kGpuTraceCategory[] = "gpu";

struct GpuTraceEvent {
  char phase;  // 'X'
  std::string_view category;
  std::string_view name;
  int64_t begin_us;
  int64_t duration_us;
};
using GpuTraceSink = void (*)(const GpuTraceEvent& event);

void SetGpuTraceCategoryEnabled(bool enabled);
bool IsGpuTraceCategoryEnabled();
void SetGpuTraceSink(GpuTraceSink sink);

// Measures its own lifetime and delivers one complete event when the category was on at its start.
class ScopedGpuTraceEvent {
 public:
  explicit ScopedGpuTraceEvent(std::string_view name);
  ~ScopedGpuTraceEvent();
  ScopedGpuTraceEvent(const ScopedGpuTraceEvent&) = delete;
  ScopedGpuTraceEvent& operator=(const ScopedGpuTraceEvent&) = delete;

 private:
  std::string_view name_;
  bool enabled_;
  int64_t begin_us_ = 0;
};

}  // namespace gpu

#endif  // BRONTILE_GPU_CONFIG_GPU_TRACE_H_
