// The WebGPU device of the core: the object every other object of one device refers to. It owns
// the device-wide services (error scopes, the client callback queue, the content caches, the
// default queue, the internal objects) and decides what happens to an error nobody returned to a
// caller. A back end derives its device from GpuDevice, builds its default queue and then calls
// InitializeGpuDevice; the device is destroyed when its last reference goes.
#ifndef BRONTILE_WEBGPU_CORE_DEVICE_H_
#define BRONTILE_WEBGPU_CORE_DEVICE_H_

#include <array>
#include <bitset>
#include <functional>
#include <string_view>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "webgpu/core/async_tasks.h"
#include "webgpu/core/callback_queue.h"
#include "webgpu/core/callback_tasks.h"
#include "webgpu/core/format_table.h"
#include "webgpu/core/gpu_error.h"
#include "webgpu/core/object_base.h"
#include "webgpu/core/object_cache.h"
#include "webgpu/core/toggles.h"
#include "webgpu/core/value_format.h"
#include "webgpu/core/webgpu_api.h"

namespace webgpu {

// The device's own feature numbering (bits of its enabled-feature set).
enum GpuDeviceFeature : int {
  kDeviceFeatureDepthClipControl = 0,
  kDeviceFeatureTimestampQuery = 3,
  kDeviceFeatureIndirectFirstInstance = 6,
  kDeviceFeatureShaderF16 = 7,
  kDeviceFeatureBgra8UnormStorage = 9,
  kDeviceFeatureSubgroups = 14,
  kDeviceFeatureImplicitDeviceSynchronization = 16,
  kDeviceFeatureImplicitSampleCount = 19,
  kDeviceFeatureDualSourceBlending = 20,
  kDeviceFeatureSubgroupsF16 = 23,
  kDeviceFeatureFramebufferFetch = 25,
  kDeviceFeaturePixelLocalStorageCoherent = 26,
  kDeviceFeaturePixelLocalStorageNonCoherent = 27,
};
inline constexpr int kGpuDeviceFeatureCount = 64;
using GpuFeatureSet = std::bitset<kGpuDeviceFeatureCount>;
inline constexpr int kGpuToggleSetSize = 128;
using GpuToggleSet = std::bitset<kGpuToggleSetSize>;

enum class GpuDeviceState : int32_t {
  kNotInitialized = 0,
  kAlive = 1,
  kBeingLost = 2,
  kLost = 3,
};

// The standard's limits, in the standard's order.
struct GpuLimits {
  uint32_t maxTextureDimension1D = 8192;
  uint32_t maxTextureDimension2D = 8192;
  uint32_t maxTextureDimension3D = 2048;
  uint32_t maxTextureArrayLayers = 256;
  uint32_t maxBindGroups = 4;
  uint32_t maxBindGroupsPlusVertexBuffers = 24;
  uint32_t maxBindingsPerBindGroup = 1000;
  uint32_t maxDynamicUniformBuffersPerPipelineLayout = 8;
  uint32_t maxDynamicStorageBuffersPerPipelineLayout = 4;
  uint32_t maxSampledTexturesPerShaderStage = 16;
  uint32_t maxSamplersPerShaderStage = 16;
  uint32_t maxStorageBuffersPerShaderStage = 8;
  uint32_t maxStorageTexturesPerShaderStage = 4;
  uint32_t maxUniformBuffersPerShaderStage = 12;
  uint64_t maxUniformBufferBindingSize = 65536;
  uint64_t maxStorageBufferBindingSize = 134217728;
  uint32_t minUniformBufferOffsetAlignment = 256;
  uint32_t minStorageBufferOffsetAlignment = 256;
  uint32_t maxVertexBuffers = 8;
  uint64_t maxBufferSize = 268435456;
  uint32_t maxVertexAttributes = 16;
  uint32_t maxVertexBufferArrayStride = 2048;
  uint32_t maxInterStageShaderComponents = 60;
  uint32_t maxInterStageShaderVariables = 16;
  uint32_t maxColorAttachments = 8;
  uint32_t maxColorAttachmentBytesPerSample = 32;
  uint32_t maxComputeWorkgroupStorageSize = 16384;
  uint32_t maxComputeInvocationsPerWorkgroup = 256;
  uint32_t maxComputeWorkgroupSizeX = 256;
  uint32_t maxComputeWorkgroupSizeY = 256;
  uint32_t maxComputeWorkgroupSizeZ = 64;
  uint32_t maxComputeWorkgroupsPerDimension = 65535;
  bool operator==(const GpuLimits&) const = default;
};

// Chained record type of the subgroup-size limits.
enum GpuLogType : uint32_t {
  kGpuLogInfo = 1,
  kGpuLogWarning = 2,
  kGpuLogError = 3,
};

inline constexpr uint32_t kGpuSTypeSubgroupSizeLimits = 1017;
// Rounds of client callbacks run when the last outside reference of a device goes.
inline constexpr int kLastReleaseCallbackRounds = 16;
inline constexpr uint32_t kGpuUndefinedLimit32 = 0xFFFFFFFFu;

struct GpuSubgroupSizeLimits {
  WGPUChainedStructOut chain{nullptr, static_cast<WGPUSType>(kGpuSTypeSubgroupSizeLimits)};
  uint32_t minSubgroupSize = kGpuUndefinedLimit32;
  uint32_t maxSubgroupSize = kGpuUndefinedLimit32;
};

struct GpuSupportedLimits {
  WGPUChainedStructOut* nextInChain = nullptr;
  GpuLimits limits;
};

// The content of an attachment state: the render-pass layout that compatible passes, pipelines
// and bundles share.
struct GpuAttachmentStateContent {
  std::array<WGPUTextureFormat, kGpuMaxColorAttachments> color_formats{};  // Undefined: slot unused
  WGPUTextureFormat depth_stencil_format = WGPUTextureFormat_Undefined;
  uint32_t sample_count = 1;
  bool operator==(const GpuAttachmentStateContent&) const = default;
};

class GpuDevice;

// A deduplicated attachment state; leaves its cache when it dies.
class GpuAttachmentStateObject : public GpuRefCounted {
 public:
  // A blueprint: compared by content, never cached.
  explicit GpuAttachmentStateObject(const GpuAttachmentStateContent& content) : content_(content) {}
  const GpuAttachmentStateContent& content() const { return content_; }
  size_t ContentHash() const;
  bool ContentEquals(const GpuAttachmentStateObject& other) const { return content_ == other.content_; }

  // Public for blueprints on the stack; a cached state is released, never deleted.
  ~GpuAttachmentStateObject() override;

 private:
  friend GpuRef<GpuAttachmentStateObject> GetOrCreateAttachmentState(GpuDevice& device,
                                                                     const GpuAttachmentStateContent& content);
  GpuAttachmentStateContent content_;
  // Set once cached: the device's memory (with its cache) stays while the state is in it.
  GpuDeviceLink device_;
  GpuObjectCache<GpuAttachmentStateObject>* cache_ = nullptr;
};

// The base of the other deduplicated object types; each type supplies its content rules.
class GpuCachedObject : public GpuRefCounted {
 public:
  virtual size_t ContentHash() const = 0;
  virtual bool ContentEquals(const GpuCachedObject& other) const = 0;
};

class GpuShaderModule;
class GpuBindGroupLayout;
class GpuRenderPipeline;
class GpuComputePipeline;

// One cache per deduplicated type, created and destroyed together.
struct DeviceContentCaches {
  GpuObjectCache<GpuAttachmentStateObject> attachment_states;
  GpuObjectCache<GpuBindGroupLayout> bind_group_layouts;
  GpuObjectCache<GpuComputePipeline> compute_pipelines;
  GpuObjectCache<GpuCachedObject> pipeline_layouts;
  GpuObjectCache<GpuRenderPipeline> render_pipelines;
  GpuObjectCache<GpuCachedObject> samplers;
  GpuObjectCache<GpuShaderModule> shader_modules;
};

// The default queue as the device's error handling uses it.
class GpuQueue : public GpuRefCounted {
 public:
  virtual GpuErrorPtr WaitForIdle() { return nullptr; }
  // Treats every submitted command as completed.
  virtual void AssumeCommandsComplete() {}
  virtual void HandleDeviceLoss() {}
};

// Objects the device owns only to hand to its users; their own working lies elsewhere.
struct GpuStagingUploader;
// What the device keeps for its internal operations: the objects other libraries make live in
// `operations`, which the device destroys with the store.
struct GpuInternalOperationObjects {
  virtual ~GpuInternalOperationObjects() = default;
};
struct GpuInternalPipelineStore {
  explicit GpuInternalPipelineStore(GpuDevice* device) : device(device) {}
  GpuDevice* device;
  GpuRef<GpuRefCounted> placeholder_fragment_module;
  std::unique_ptr<GpuInternalOperationObjects> operations;
};
// Present only with implicit device synchronization.
class GpuDeviceMutex : public GpuRefCounted {
 public:
  std::mutex lock;
};

// The names the shader compiler accepts in enable directives, by the condition that allows each.
struct GpuCompilerExtensionRow {
  int feature;             // -1: none
  int alternate_feature;   // -1: none
  int toggle;              // -1: none
  const char* name;
};
extern const std::array<GpuCompilerExtensionRow, 6> kGpuCompilerExtensionRows;

struct GpuDeviceDescriptor {
  GpuFeatureSet features;
  GpuToggleSet toggles;
  GpuLimits limits;
  GpuSubgroupSizeLimits subgroup_sizes;
  // What the device's texture-format table is built from.
  GpuFormatTableInputs formats;
  std::string label;
};

class GpuAdapter;

class GpuDevice : public GpuDeviceBase {
 public:
  GpuDevice(GpuAdapter* adapter, const GpuDeviceDescriptor& descriptor);

  GpuDeviceState state() const { return state_; }
  bool HasFeature(int feature) const { return features_.test(feature); }
  bool IsToggleEnabled(int toggle) const { return toggle >= 0 && toggle < kGpuToggleSetSize && toggles_.test(toggle); }
  const GpuLimits& limits() const { return limits_; }
  const GpuToggleSet& toggles() const { return toggles_; }
  // The restricted compatibility mode, in which more usage rules apply.
  bool compatibility_mode() const { return compatibility_mode_; }
  // The record of a known format (1 to 103).
  const GpuFormatRecord& GetFormat(uint32_t format) const { return format_table_->Get(format); }
  GpuAdapter* adapter() const { return adapter_.get(); }
  GpuQueue* queue() const { return queue_.get(); }
  GpuCallbackQueue* callback_queue() const { return callback_queue_.get(); }
  DeviceContentCaches* caches() const { return caches_.get(); }
  GpuErrorScopeStack& error_scopes() { return *error_scopes_; }
  GpuAsyncTaskManager* async_tasks() const { return async_tasks_.get(); }
  GpuDeviceMutex* device_mutex() const { return device_mutex_.get(); }
  GpuInternalPipelineStore* internal_pipelines() const { return internal_pipelines_.get(); }
  GpuStagingUploader* staging_uploader() const { return staging_uploader_.get(); }
  // The serial of the commands being recorded now (submitted next), and the last completed one.
  uint64_t pending_command_serial() const { return pending_serial_; }
  uint64_t completed_command_serial() const { return completed_serial_; }
  void SetCommandSerials(uint64_t pending, uint64_t completed) {
    pending_serial_ = pending;
    completed_serial_ = completed;
  }
  GpuRefCounted* empty_bind_group_layout() const { return empty_bind_group_layout_.get(); }
  GpuRefCounted* empty_pipeline_layout() const { return empty_pipeline_layout_.get(); }
  const std::unordered_set<std::string>& allowed_compiler_extensions() const { return allowed_extensions_; }

  void SetUncapturedErrorCallback(WGPUErrorCallback callback, void* userdata) {
    uncaptured_error_callback_ = callback;
    uncaptured_error_userdata_ = userdata;
  }
  void SetDeviceLostCallback(WGPUDeviceLostCallback callback, void* userdata) {
    device_lost_callback_ = callback;
    device_lost_userdata_ = userdata;
  }
  bool HasDeviceLostCallback() const { return device_lost_callback_ != nullptr; }

  // The device log: type 1 information, 2 warning, 3 error. Goes to the process log unless a
  // sink is set (the embedder's logging callback).
  void EmitLog(uint32_t type, std::string_view text);
  void SetLogSink(std::function<void(uint32_t type, std::string_view text)> sink) { log_sink_ = std::move(sink); }
  // Runs at the end of the device's destruction, once every outside reference and every object of
  // the device has gone.
  void SetDestroyCallback(std::function<void()> callback) { destroy_callback_ = std::move(callback); }
  // Whether the last outside reference went (the device let go of its own objects then).
  bool outside_released() const { return outside_released_; }

 protected:
  ~GpuDevice() override;

  // The last outside reference went: pending asynchronous work finishes and its client callbacks
  // run, the back end lets go of what it keeps (ReleaseBackendObjects), then the device releases
  // its internal pipelines, staging buffers and empty layouts, which link back to it.
  void OnLastOutsideRelease() override;
  // The back end's part of that: recorded work submitted, objects its tables hold released. Its
  // error is logged.
  virtual GpuErrorPtr ReleaseBackendObjects() { return nullptr; }

  // Back-end hooks: every error before it is handled, and every error that is not a validation
  // error.
  virtual void OnError(const GpuErrorRecord&) {}
  virtual void OnNonValidationError(const GpuErrorRecord&) {}
  // Run (its error ignored) while the device is forced into loss.
  virtual GpuErrorPtr ForceLossWork() { return nullptr; }
  // The device's creation paths for the objects initialisation makes. The defaults make plain
  // counted objects; a back end creates its own.
  virtual GpuErrorPtr CreateEmptyBindGroupLayout(GpuRef<GpuRefCounted>& out);
  virtual GpuErrorPtr CreateEmptyPipelineLayout(GpuRef<GpuRefCounted>& out);
  virtual GpuErrorPtr CreatePlaceholderFragmentModule(GpuRef<GpuRefCounted>& out);
  // The platform's worker pool for the asynchronous task manager.
  virtual std::unique_ptr<GpuWorkerPool> CreateWorkerPool();
  // Waiting for idle before the queue completes its work on a device-lost error.
  virtual bool WaitForIdleOnDeviceLost() const { return false; }

 private:
  friend GpuErrorPtr InitializeGpuDevice(GpuDevice& device, GpuRef<GpuQueue> queue);
  friend void DestroyGpuDevice(GpuDevice& device);
  friend void AllowCompilerExtensions(GpuDevice& device);
  friend bool GetDeviceLimits(GpuDevice& device, GpuSupportedLimits& out);
class GpuInstance;
// The shared part of the device and adapter limits queries: checks the chain (an unknown record is a
// validation error for `instance`, or the log without one, and nothing is written), copies `limits`
// and fills each subgroup-size record from `subgroups`, or with 0xFFFFFFFF when null.
bool FillSupportedLimits(GpuInstance* instance, const GpuLimits& limits, const GpuSubgroupSizeLimits* subgroups,
                         GpuSupportedLimits& out, int32_t check, const char* function);
  friend void HandleDeviceError(GpuDevice& device, GpuErrorPtr error, uint32_t additional_allowed_kinds,
                                WGPUDeviceLostReason reason);
  friend void PopDeviceErrorScope(GpuDevice& device, WGPUErrorCallback callback, void* userdata);

  WGPUErrorCallback uncaptured_error_callback_ = nullptr;
  void* uncaptured_error_userdata_ = nullptr;
  WGPUDeviceLostCallback device_lost_callback_ = nullptr;
  void* device_lost_userdata_ = nullptr;
  std::unique_ptr<GpuErrorScopeStack> error_scopes_;
  GpuRef<GpuAdapter> adapter_;
  std::unique_ptr<DeviceContentCaches> caches_;
  GpuRef<GpuRefCounted> empty_bind_group_layout_;
  GpuRef<GpuRefCounted> empty_pipeline_layout_;
  std::unique_ptr<GpuStagingUploader> staging_uploader_;
  std::unique_ptr<GpuAsyncTaskManager> async_tasks_;
  GpuRef<GpuQueue> queue_;
  GpuDeviceState state_ = GpuDeviceState::kNotInitialized;
  GpuToggleSet toggles_;
  GpuLimits limits_;
  GpuSubgroupSizeLimits subgroup_sizes_;
  GpuFeatureSet features_;
  std::unique_ptr<GpuFormatTable> format_table_;
  std::unordered_set<std::string> allowed_extensions_;
  std::unique_ptr<GpuInternalPipelineStore> internal_pipelines_;
  std::unique_ptr<GpuCallbackQueue> callback_queue_;
  std::unique_ptr<GpuWorkerPool> worker_pool_;
  GpuRef<GpuDeviceMutex> device_mutex_;
  std::function<void(uint32_t, std::string_view)> log_sink_;
  uint64_t pending_serial_ = 1;
  uint64_t completed_serial_ = 0;
  std::function<void()> destroy_callback_;
  bool destroyed_ = false;
  bool outside_released_ = false;
  bool compatibility_mode_ = false;
};

// Second-phase initialisation: takes the default queue and creates the device's services, then
// its empty layouts (the state is alive before they are made). An error carries this step's
// backtrace entry; what was made before it stays for the destructor.
GpuErrorPtr InitializeGpuDevice(GpuDevice& device, GpuRef<GpuQueue> queue);
// The core part of the device's teardown: the default queue first, then the services. Runs from
// the destructor; a second call does nothing.
void DestroyGpuDevice(GpuDevice& device);
// Fills the device's allowed compiler extensions from its features and toggles.
void AllowCompilerExtensions(GpuDevice& device);
// Copies the limits into `out`; a chained record other than subgroup sizes is a validation error
// handed to the device's error handling, and nothing is written.
bool GetDeviceLimits(GpuDevice& device, GpuSupportedLimits& out);
class GpuInstance;
// The shared part of the device and adapter limits queries: checks the chain (an unknown record is a
// validation error for `instance`, or the log without one, and nothing is written), copies `limits`
// and fills each subgroup-size record from `subgroups`, or with 0xFFFFFFFF when null.
bool FillSupportedLimits(GpuInstance* instance, const GpuLimits& limits, const GpuSubgroupSizeLimits* subgroups,
                         GpuSupportedLimits& out, int32_t check, const char* function);

// Consumes an error nobody returned to a caller. Validation and device-lost errors are always
// allowed; a kind outside `additional_allowed_kinds | 3` loses the device (alive, being lost,
// lost). The device-lost callback is queued at most once; other errors go to the innermost
// matching scope or else to the uncaptured-error callback.
void HandleDeviceError(GpuDevice& device, GpuErrorPtr error, uint32_t additional_allowed_kinds,
                       WGPUDeviceLostReason reason);
// Queues the result of popping the innermost scope: type 4 with an empty stack on a live device,
// type 5 on a device that is not alive (a null callback does nothing).
void PopDeviceErrorScope(GpuDevice& device, WGPUErrorCallback callback, void* userdata);

// The error of a device operation the back end does not provide: internal, "Unimplemented: "
// followed by the fixed text, with the operation's backtrace entry.
inline constexpr char kUnimplementedPrefix[] = "Unimplemented: ";
inline constexpr char kUnimplementedText[] = "not implemented";
static_assert(sizeof(kUnimplementedText) - 1 == 15);
GpuErrorPtr MakeUnimplementedError(const char* function, int32_t check);

// Queues the failure of an asynchronous pipeline creation: the formatted error on a live device;
// on a device that is not alive, a pipeline the caller makes for the lost device.
template <typename Handle, typename Callback>
void ReportAsyncPipelineError(GpuDevice& device, GpuErrorPtr error, Handle (*make_error_pipeline)(GpuDevice&),
                              Callback callback, void* userdata) {
  if (device.state() == GpuDeviceState::kAlive) {
    WGPUCreatePipelineAsyncStatus status = error->kind == GpuErrorKind::Validation
                                               ? WGPUCreatePipelineAsyncStatus_ValidationError
                                               : WGPUCreatePipelineAsyncStatus_InternalError;
    EnqueueCallbackTask(*device.callback_queue(), std::make_unique<PipelineFailedTask<Handle, Callback>>(
                                                      callback, FormatGpuErrorMessage(*error), status, userdata));
    return;
  }
  EnqueueCallbackTask(*device.callback_queue(), std::make_unique<PipelineCreatedTask<Handle, Callback>>(
                                                    callback, make_error_pipeline(device), userdata));
}

// The attachment state with `content`: the live cached one, else a new one entered in the cache.
GpuRef<GpuAttachmentStateObject> GetOrCreateAttachmentState(GpuDevice& device,
                                                            const GpuAttachmentStateContent& content);

// The context line HandleDeviceError adds to an error of a kind nobody allowed.
inline constexpr char kDisallowedErrorContext[] = "handling an error of kind %d outside the allowed kinds %d";

// Backtrace constants of the device's checks.
enum GpuDeviceCheck : int32_t {
  kCheckInitEmptyBindGroupLayout = 2101,
  kCheckInitEmptyPipelineLayout = 2102,
  kCheckInitPlaceholderModule = 2103,
  kCheckLimitsChain = 2104,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_DEVICE_H_
