// Tasks that carry a result to a client callback, and the device-side operations that queue them:
// device loss and uncaptured errors, error-scope pops, pipeline creation results. Each task holds
// everything its callback needs (a copy of the message included), so it runs correctly after the
// state that produced it has changed.
#ifndef BRONTILE_WEBGPU_CORE_CALLBACK_TASKS_H_
#define BRONTILE_WEBGPU_CORE_CALLBACK_TASKS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "absl/strings/str_format.h"
#include "webgpu/core/callback_queue.h"
#include "webgpu/core/gpu_error.h"
#include "webgpu/core/object_base.h"
#include "webgpu/core/object_cache.h"
#include "webgpu/core/webgpu_api.h"

namespace webgpu {

class DeviceLostTask : public GpuCallbackTask {
 public:
  DeviceLostTask(WGPUDeviceLostCallback callback, WGPUDeviceLostReason reason, std::string message, void* userdata)
      : callback_(callback), reason_(reason), message_(std::move(message)), userdata_(userdata) {}
  void Run() override { callback_(reason_, message_.c_str(), userdata_); }

 private:
  WGPUDeviceLostCallback callback_;
  WGPUDeviceLostReason reason_;
  std::string message_;
  void* userdata_;
};

class UncapturedErrorTask : public GpuCallbackTask {
 public:
  UncapturedErrorTask(WGPUErrorCallback callback, GpuErrorKind kind, std::string message, void* userdata)
      : callback_(callback), kind_(kind), message_(std::move(message)), userdata_(userdata) {}
  void Run() override {
    callback_(static_cast<WGPUErrorType>(GpuErrorTypeForKind(kind_)), message_.c_str(), userdata_);
  }

 private:
  WGPUErrorCallback callback_;
  GpuErrorKind kind_;
  std::string message_;
  void* userdata_;
};

class ErrorScopeResultTask : public GpuCallbackTask {
 public:
  ErrorScopeResultTask(WGPUErrorCallback callback, WGPUErrorType type, std::string message, void* userdata)
      : callback_(callback), type_(type), message_(std::move(message)), userdata_(userdata) {}
  void Run() override { callback_(type_, message_.c_str(), userdata_); }

 private:
  WGPUErrorCallback callback_;
  WGPUErrorType type_;
  std::string message_;
  void* userdata_;
};

// A pop that finds no scope to pop: the device is lost (type 5) or the stack is empty (type 4).
inline constexpr char kScopePopDeviceLostMessage[] = "No error scopes to pop: the device is lost.";
inline constexpr char kScopePopEmptyStackMessage[] = "No error scopes to pop.";
class ErrorScopeDeviceLostTask : public GpuCallbackTask {
 public:
  ErrorScopeDeviceLostTask(WGPUErrorCallback callback, void* userdata) : callback_(callback), userdata_(userdata) {}
  void Run() override { callback_(WGPUErrorType_DeviceLost, kScopePopDeviceLostMessage, userdata_); }

 private:
  WGPUErrorCallback callback_;
  void* userdata_;
};
class ErrorScopeEmptyStackTask : public GpuCallbackTask {
 public:
  ErrorScopeEmptyStackTask(WGPUErrorCallback callback, void* userdata) : callback_(callback), userdata_(userdata) {}
  void Run() override { callback_(WGPUErrorType_Unknown, kScopePopEmptyStackMessage, userdata_); }

 private:
  WGPUErrorCallback callback_;
  void* userdata_;
};

// callback(status, word 1, word 2, word 3).
class FourArgumentResultTask : public GpuCallbackTask {
 public:
  using Callback = void (*)(uint32_t status, uint64_t word1, uint64_t word2, uint64_t word3);
  FourArgumentResultTask(Callback callback, uint32_t status, uint64_t word1, uint64_t word2, uint64_t word3)
      : callback_(callback), status_(status), words_{word1, word2, word3} {}
  void Run() override { callback_(status_, words_[0], words_[1], words_[2]); }

 private:
  Callback callback_;
  uint32_t status_;
  uint64_t words_[3];
};

// callback(status, message, user data).
class QueuedStatusTask : public GpuCallbackTask {
 public:
  using Callback = void (*)(uint32_t status, const char* message, void* userdata);
  QueuedStatusTask(Callback callback, uint32_t status, std::string message, void* userdata)
      : callback_(callback), status_(status), message_(std::move(message)), userdata_(userdata) {}
  void Run() override { callback_(status_, message_.c_str(), userdata_); }

 private:
  Callback callback_;
  uint32_t status_;
  std::string message_;
  void* userdata_;
};

// Pipeline results, once per pipeline kind: Handle is WGPUComputePipeline or WGPURenderPipeline,
// Callback the matching creation callback.
template <typename Handle, typename Callback>
class PipelineCreatedTask : public GpuCallbackTask {
 public:
  PipelineCreatedTask(Callback callback, Handle pipeline, void* userdata)
      : callback_(callback), pipeline_(pipeline), userdata_(userdata) {}
  void Run() override { callback_(WGPUCreatePipelineAsyncStatus_Success, pipeline_, "", userdata_); }

 private:
  Callback callback_;
  Handle pipeline_;
  void* userdata_;
};

template <typename Handle, typename Callback>
class PipelineFailedTask : public GpuCallbackTask {
 public:
  PipelineFailedTask(Callback callback, std::string message, WGPUCreatePipelineAsyncStatus status, void* userdata)
      : callback_(callback), message_(std::move(message)), status_(status), userdata_(userdata) {}
  void Run() override { callback_(status_, nullptr, message_.c_str(), userdata_); }

 private:
  Callback callback_;
  std::string message_;
  WGPUCreatePipelineAsyncStatus status_;
  void* userdata_;
};

// Hands the new pipeline to the device's pipeline cache when it runs (the client then gets the
// equivalent cached pipeline if there is one); a device that is no longer alive is left alone.
template <typename Pipeline, typename Handle, typename Callback>
class CachedPipelineCreatedTask : public GpuCallbackTask {
 public:
  CachedPipelineCreatedTask(Callback callback, GpuDeviceBase* device, GpuObjectCache<Pipeline>* cache,
                            GpuRef<Pipeline> pipeline, void* userdata)
      : callback_(callback), device_(device), cache_(cache), pipeline_(std::move(pipeline)), userdata_(userdata) {}
  void Run() override {
    {
      std::lock_guard lock(device_->mutex());
      if (device_->IsAlive()) {
        GpuRef<Pipeline> cached = cache_->Insert(pipeline_.get());
        if (cached) pipeline_ = std::move(cached);
      }
    }
    callback_(WGPUCreatePipelineAsyncStatus_Success, reinterpret_cast<Handle>(pipeline_.Detach()), "", userdata_);
  }

 private:
  Callback callback_;
  GpuDeviceLink device_;
  GpuObjectCache<Pipeline>* cache_;
  GpuRef<Pipeline> pipeline_;
  void* userdata_;
};

using ComputePipelineCreatedTask = PipelineCreatedTask<WGPUComputePipeline, WGPUCreateComputePipelineAsyncCallback>;
using RenderPipelineCreatedTask = PipelineCreatedTask<WGPURenderPipeline, WGPUCreateRenderPipelineAsyncCallback>;
using ComputePipelineFailedTask = PipelineFailedTask<WGPUComputePipeline, WGPUCreateComputePipelineAsyncCallback>;
using RenderPipelineFailedTask = PipelineFailedTask<WGPURenderPipeline, WGPUCreateRenderPipelineAsyncCallback>;

// What the device's error handling reads and changes.
struct GpuDeviceErrorState {
  GpuDeviceBase* device = nullptr;
  GpuCallbackQueue* queue = nullptr;
  GpuErrorScopeStack scopes;
  WGPUDeviceLostCallback device_lost_callback = nullptr;
  void* device_lost_userdata = nullptr;
  WGPUErrorCallback uncaptured_error_callback = nullptr;
  void* uncaptured_error_userdata = nullptr;
};

// Consumes an error nobody returned to a caller: device loss queues the device-lost task once (and
// clears the callback); other kinds go to the innermost matching error scope, or else to the
// uncaptured-error callback.
void HandleDeviceError(GpuDeviceErrorState& state, GpuErrorPtr& slot, WGPUDeviceLostReason reason);
// Queues the result of popping the innermost scope (a null callback does nothing).
void PopDeviceErrorScope(GpuDeviceErrorState& state, WGPUErrorCallback callback, void* userdata);

// Queues a pipeline's creation result: created with the pipeline, or failed with the formatted error.
template <typename Handle, typename Callback>
void ReportPipelineCreationResult(GpuCallbackQueue& queue, Handle pipeline, GpuErrorPtr error,
                                  WGPUCreatePipelineAsyncStatus failure_status, Callback callback, void* userdata) {
  if (!error) {
    EnqueueCallbackTask(queue, std::make_unique<PipelineCreatedTask<Handle, Callback>>(callback, pipeline, userdata));
    return;
  }
  EnqueueCallbackTask(queue, std::make_unique<PipelineFailedTask<Handle, Callback>>(
                                 callback, FormatGpuErrorMessage(*error), failure_status, userdata));
}

// A four-bit access set for messages: names in bit order joined by "|", in parentheses when two
// or more bits are set, "None" for 0; the number with a numeric conversion.
enum GpuAccessFlags : uint8_t {
  kGpuAccessCopySource = 1,
  kGpuAccessCopyTarget = 2,
  kGpuAccessSampling = 4,
  kGpuAccessStorageRead = 8,
};
void FormatGpuFlagSet(uint8_t value, const absl::FormatConversionSpec& spec, absl::FormatSink* sink);
// "(internal value <n>)"
void FormatGpuValueInPattern(absl::FormatSink* sink, uint32_t value);

struct GpuAccessFlagSet {
  uint8_t bits;
};
absl::FormatConvertResult<absl::FormatConversionCharSet::kString | absl::FormatConversionCharSet::kIntegral>
AbslFormatConvert(GpuAccessFlagSet value, const absl::FormatConversionSpec& spec, absl::FormatSink* sink);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_CALLBACK_TASKS_H_
