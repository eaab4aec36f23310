// The GPU process's hooks: before its message loop is made, the environment variable
// kShowGpuFaultBoxEnvVar (any value) clears the no-fault-report-box bit of the process's error
// mode, so that the system's fault report may show for that process. The error mode is reached
// through ErrorModeAccess; Linux has no such mode, and the process's own keeps the value.
#ifndef BRONTILE_RUNTIME_STARTUP_GPU_PROCESS_HOOKS_H_
#define BRONTILE_RUNTIME_STARTUP_GPU_PROCESS_HOOKS_H_

#include <cstdint>

#include "engine/main/engine_client.h"

namespace runtime {

inline constexpr char kShowGpuFaultBoxEnvVar[] = "BRONTILE_SHOW_GPU_FAULT_BOX";
// The error-mode bit that keeps the system's fault report box away.
inline constexpr uint32_t kNoFaultReportBoxBit = 0x2;

class ErrorModeAccess {
 public:
  virtual ~ErrorModeAccess() = default;
  virtual uint32_t GetErrorMode() = 0;
  virtual void SetErrorMode(uint32_t mode) = 0;
};

// The process's error mode (0 at start).
ErrorModeAccess* GetProcessErrorMode();

class GpuProcessHooks : public engine::GpuClient {
 public:
  explicit GpuProcessHooks(ErrorModeAccess* error_mode = GetProcessErrorMode()) : error_mode_(error_mode) {}
  void BeforeGpuMessageLoop();

 private:
  ErrorModeAccess* error_mode_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_STARTUP_GPU_PROCESS_HOOKS_H_
