// The application's requests for GPU information: basic information at once, complete
// information once the GPU data manager has gathered it (every request waiting for the same
// collection gets an equal dictionary), and the builder that turns a GPU information record
// into a nested dictionary. Main thread only.
#ifndef BRONTILE_RUNTIME_API_GPU_INFO_REQUESTS_H_
#define BRONTILE_RUNTIME_API_GPU_INFO_REQUESTS_H_

#include <deque>
#include <vector>

#include "engine/browser/gpu_data_manager.h"
#include "gpu/config/gpu_info.h"
#include "runtime/common/script_loop_hold.h"
#include "runtime/common/script_promise.h"
#include "runtime/common/variant_value.h"

namespace runtime {

// Integers, booleans, non-empty strings and intervals (in seconds; the extreme values as
// infinities) of the record walk; each section a dictionary under its kind's name, devices a list.
class GpuInfoDictionaryBuilder : public gpu::GpuInfoVisitor {
 public:
  void AddInt(std::string_view name, uint32_t value) override;
  void AddText(std::string_view name, std::string_view value) override;
  void AddBool(std::string_view name, bool value) override;
  void AddDuration(std::string_view name, base::TimeDelta value) override;
  void AddBinary(std::string_view name, size_t size, const uint8_t* data) override;
  void BeginDevice() override { Begin(); }
  void EndDevice() override { End(kDeviceSection, true); }
  void BeginRecordA() override { Begin(); }
  void EndRecordA() override { End(kRecordASection, false); }
  void BeginRecordB() override { Begin(); }
  void EndRecordB() override { End(kRecordBSection, false); }
  void BeginRecordC() override { Begin(); }
  void EndRecordC() override { End(kRecordCSection, false); }
  void BeginExtraSection() override { Begin(); }
  void EndExtraSection() override { End(kExtraSection, false); }
  void BeginSupportBlock() override { Begin(); }
  void EndSupportBlock() override { End(kSupportSection, false); }

  VariantValue::Dict TakeBuiltDictionary() { return std::move(current_); }

  static constexpr char kDeviceSection[] = "gpuDevice";
  static constexpr char kRecordASection[] = "capabilityA";
  static constexpr char kRecordBSection[] = "capabilityB";
  static constexpr char kRecordCSection[] = "capabilityC";
  static constexpr char kExtraSection[] = "extraInfo";
  static constexpr char kSupportSection[] = "overlaySupport";

 private:
  void Begin();
  void End(const char* name, bool as_list);

  std::deque<VariantValue::Dict> stack_;
  VariantValue::Dict current_;
};

// The whole record as a dictionary.
VariantValue::Dict GpuInfoRecordToDictionary(const gpu::GpuInfoRecord& record);

class GpuInfoRequestQueue : public engine::GpuDataObserver {
 public:
  // Made on first use; lives until the process ends.
  static GpuInfoRequestQueue* Get();

  void RequestBasicGpuInfo(ScriptPromise promise);
  void RequestCompleteGpuInfo(ScriptPromise promise);

 private:
  GpuInfoRequestQueue();
  ~GpuInfoRequestQueue() override;

  void AddCompleteGpuInfoRequest(ScriptPromise promise);
  void ResolveCompleteGpuInfoIfReady();
  // engine::GpuDataObserver:
  void OnGpuInfoUpdate() override;

  // Each waiting promise keeps the script's loop alive until it is settled.
  struct PendingRequest {
    ScriptPromise promise;
    ScriptLoopHold hold;
  };
  std::vector<PendingRequest> pending_;
  engine::GpuDataManager* gpu_data_manager_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_GPU_INFO_REQUESTS_H_
