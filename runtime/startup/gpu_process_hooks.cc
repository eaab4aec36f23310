/*
 * Clears one bit of an error mode, by default the one kept process-wide in an atomic, when an
 * environment variable is present; otherwise the mode is left alone.
 */
#include "runtime/startup/gpu_process_hooks.h"

#include <atomic>
#include <memory>

#include "base/environment.h"

namespace runtime {
namespace {

class ProcessErrorMode : public ErrorModeAccess {
 public:
  uint32_t GetErrorMode() override { return mode_.load(); }
  void SetErrorMode(uint32_t mode) override { mode_.store(mode); }

 private:
  std::atomic<uint32_t> mode_{0};
};

}  // namespace

ErrorModeAccess* GetProcessErrorMode() {
  // Never deleted, so the pointer stays valid until the process ends.
  static ProcessErrorMode* mode = new ProcessErrorMode;
  return mode;
}

void GpuProcessHooks::BeforeGpuMessageLoop() {
  std::unique_ptr<base::Environment> environment = base::Environment::Create();
  if (!environment->HasVar(kShowGpuFaultBoxEnvVar)) return;
  // The other bits survive: 0x3 becomes 0x1.
  error_mode_->SetErrorMode(error_mode_->GetErrorMode() & ~kNoFaultReportBoxBit);
}

}  // namespace runtime
