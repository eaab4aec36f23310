/*
 * Brings a device up and down, shares its attachment states, reports its limits and decides what
 * an unreturned error does to it. Construction copies the descriptor and builds the format table;
 * InitializeGpuDevice then creates the services, so code that uses the queue, scopes or caches
 * needs it to have run. Error handling reaches the client's callbacks through tasks posted to the
 * callback queue, not by direct calls. Teardown has two stages: OnLastOutsideRelease finishes
 * pending work and drops objects that link back to the device, and the destructor later runs
 * DestroyGpuDevice.
 */
#include "webgpu/core/device.h"

#include <utility>

#include "webgpu/core/adapter.h"
#include "webgpu/core/instance.h"
#include "webgpu/core/staging_uploader.h"

namespace webgpu {

// The shader compiler's names of the extensions each device feature (or toggle) allows.
const std::array<GpuCompilerExtensionRow, 6> kGpuCompilerExtensionRows = {{
    {kDeviceFeatureSubgroups, -1, -1, "subgroups"},
    {kDeviceFeatureShaderF16, -1, -1, "f16"},
    {kDeviceFeatureSubgroupsF16, -1, -1, "subgroups_f16"},
    {kDeviceFeatureFramebufferFetch, -1, -1, "framebuffer_fetch"},
    {kDeviceFeatureDualSourceBlending, -1, -1, "dual_source_blending"},
    {kDeviceFeaturePixelLocalStorageNonCoherent, kDeviceFeaturePixelLocalStorageCoherent, -1, "pixel_local"},
}};

// Covers the same fields as ContentEquals, so equal contents hash alike. Every colour slot is
// mixed in, unused ones too, so a format keeps its slot position in the sequence.
size_t GpuAttachmentStateObject::ContentHash() const {
  uint64_t hash = content_.sample_count;
  for (WGPUTextureFormat format : content_.color_formats) hash = CombineContentHash(hash, format);
  return CombineContentHash(hash, content_.depth_stencil_format);
}

// cache_ is null for blueprints and for objects that were never cached, so those leave the cache
// alone. The device_ member is destroyed after this body, which keeps the cache's memory valid
// during Erase.
GpuAttachmentStateObject::~GpuAttachmentStateObject() {
  if (cache_) cache_->Erase(this);
}

GpuRef<GpuAttachmentStateObject> GetOrCreateAttachmentState(GpuDevice& device,
                                                            const GpuAttachmentStateContent& content) {
  GpuObjectCache<GpuAttachmentStateObject>& cache = device.caches()->attachment_states;
  // A stack object used only as the lookup key, so a hit costs no heap allocation.
  GpuAttachmentStateObject blueprint(content);
  if (GpuRef<GpuAttachmentStateObject> found = cache.Find(&blueprint)) return found;
  auto created = GpuRef<GpuAttachmentStateObject>::Adopt(new GpuAttachmentStateObject(content));
  // Inserted before the cache pointer is set: a losing insert leaves an object that never was cached.
  GpuRef<GpuAttachmentStateObject> cached = cache.Insert(created.get());
  // Getting our own object back means the insert won. Only then does it take the device link and
  // the cache pointer that its destructor uses to remove the entry.
  if (cached.get() == created.get()) {
    created->device_ = GpuDeviceLink(&device);
    created->cache_ = &cache;
    return cached;
  }
  if (cached) return cached;
  // The equal entry was dying between comparison and upgrade: this object is used uncached.
  return created;
}

GpuDevice::GpuDevice(GpuAdapter* adapter, const GpuDeviceDescriptor& descriptor)
    : GpuDeviceBase(descriptor.label),
      adapter_(adapter),
      toggles_(descriptor.toggles),
      limits_(descriptor.limits),
      subgroup_sizes_(descriptor.subgroup_sizes),
      features_(descriptor.features),
      format_table_(std::make_unique<GpuFormatTable>()) {
  BuildGpuFormatTable(*format_table_, descriptor.formats);
  compatibility_mode_ = descriptor.formats.compatibility_mode;
  // Mirrors only the low 32 feature bits into the base class: bit 27 is passed on, while a bit
  // such as 40 stays in features_ alone.
  for (int feature = 0; feature < 32; ++feature) SetInternalFeature(feature, features_.test(feature));
}

// The callback is moved to a local and runs last, when the queue, caches and adapter reference are
// already gone, so it must not use the device's services.
GpuDevice::~GpuDevice() {
  DestroyGpuDevice(*this);
  if (std::function<void()> callback = std::move(destroy_callback_)) callback();
}

void GpuDevice::OnLastOutsideRelease() {
  // A device that never finished its setup has no services to wind down. The flag is set before
  // any work, so a callback below that takes and drops an outside reference does not start this
  // again.
  if (destroyed_ || outside_released_ || state_ == GpuDeviceState::kNotInitialized) return;
  outside_released_ = true;
  if (async_tasks_) async_tasks_->WaitAllPendingTasks();
  // The client hears of what it asked for before it let go; a callback that queues another runs
  // in a later round, up to a bound.
  if (callback_queue_) {
    // Stops at the first round that runs nothing. If each callback queues another, 16 rounds run
    // and the task left for a seventeenth is taken out below and dropped.
    for (int round = 0; round < kLastReleaseCallbackRounds && callback_queue_->RunPendingTasks() > 0; ++round) {
    }
    (void)callback_queue_->TakePendingTasks();
  }
  if (GpuErrorPtr error = ReleaseBackendObjects()) ConsumeAndLogGpuError(error);
  if (internal_pipelines_) {
    internal_pipelines_->operations.reset();
    internal_pipelines_->placeholder_fragment_module = nullptr;
  }
  // Set up again in place rather than deleted, so staging_uploader() stays non-null until
  // DestroyGpuDevice.
  if (staging_uploader_) CreateGpuStagingUploader(*staging_uploader_, this);
  empty_pipeline_layout_ = nullptr;
  empty_bind_group_layout_ = nullptr;
}

void GpuDevice::EmitLog(uint32_t type, std::string_view text) {
  if (log_sink_) {
    log_sink_(type, text);
    return;
  }
  // A type other than error or warning, unknown values included, is logged as information.
  base::LogSeverity severity = type == kGpuLogError ? base::LOG_ERROR : type == kGpuLogWarning ? base::LOG_WARNING : base::LOG_INFO;
  base::LogMessage(__FILE__, __LINE__, severity).stream() << text;
}

// GpuDeviceMutex serves here, and in the two defaults below, simply as a concrete counted object;
// it carries no layout or shader data, so a back end that needs real ones overrides these.
GpuErrorPtr GpuDevice::CreateEmptyBindGroupLayout(GpuRef<GpuRefCounted>& out) {
  out = GpuRef<GpuRefCounted>::Adopt(new GpuDeviceMutex());
  return nullptr;
}
GpuErrorPtr GpuDevice::CreateEmptyPipelineLayout(GpuRef<GpuRefCounted>& out) {
  out = GpuRef<GpuRefCounted>::Adopt(new GpuDeviceMutex());
  return nullptr;
}
GpuErrorPtr GpuDevice::CreatePlaceholderFragmentModule(GpuRef<GpuRefCounted>& out) {
  out = GpuRef<GpuRefCounted>::Adopt(new GpuDeviceMutex());
  return nullptr;
}
std::unique_ptr<GpuWorkerPool> GpuDevice::CreateWorkerPool() { return CreateThreadPoolGpuWorkerPool(); }

void AllowCompilerExtensions(GpuDevice& device) {
  for (const GpuCompilerExtensionRow& row : kGpuCompilerExtensionRows) {
    // The -1 entries must be skipped before HasFeature, since bitset::test throws for an index out
    // of range. For pixel_local either feature 27 or feature 26 is enough.
    bool allowed = (row.feature >= 0 && device.HasFeature(row.feature)) ||
                   (row.alternate_feature >= 0 && device.HasFeature(row.alternate_feature)) ||
                   (row.toggle >= 0 && device.IsToggleEnabled(row.toggle));
    if (allowed) device.allowed_extensions_.insert(row.name);
  }
}

GpuErrorPtr InitializeGpuDevice(GpuDevice& device, GpuRef<GpuQueue> queue) {
  device.queue_ = std::move(queue);
  AllowCompilerExtensions(device);
  device.caches_ = std::make_unique<DeviceContentCaches>();
  device.error_scopes_ = std::make_unique<GpuErrorScopeStack>();
  device.staging_uploader_ = std::make_unique<GpuStagingUploader>();
  CreateGpuStagingUploader(*device.staging_uploader_, &device);
  device.callback_queue_ = std::make_unique<GpuCallbackQueue>();
  device.internal_pipelines_ = std::make_unique<GpuInternalPipelineStore>(&device);
  // A virtual call, one reason this is a second phase: from the GpuDevice constructor it would not
  // reach a back end's override. The task manager below keeps a pointer into this pool, so the
  // pool comes first.
  device.worker_pool_ = device.CreateWorkerPool();
  device.async_tasks_ = std::make_unique<GpuAsyncTaskManager>(device.worker_pool_.get());
  device.state_ = GpuDeviceState::kAlive;

  if (GpuErrorPtr error = device.CreateEmptyBindGroupLayout(device.empty_bind_group_layout_))
    return GPU_PASS_ERROR(std::move(error), kCheckInitEmptyBindGroupLayout);
  if (GpuErrorPtr error = device.CreateEmptyPipelineLayout(device.empty_pipeline_layout_))
    return GPU_PASS_ERROR(std::move(error), kCheckInitEmptyPipelineLayout);
  // Made only under the toggle; otherwise placeholder_fragment_module stays null and users of the
  // store have to allow for that.
  if (device.IsToggleEnabled(kToggleUsePlaceholderFragmentInVertexOnlyPipeline)) {
    GpuRef<GpuRefCounted> module;
    if (GpuErrorPtr error = device.CreatePlaceholderFragmentModule(module))
      return GPU_PASS_ERROR(std::move(error), kCheckInitPlaceholderModule);
    device.internal_pipelines_->placeholder_fragment_module = std::move(module);
  }
  if (device.HasFeature(kDeviceFeatureImplicitDeviceSynchronization))
    device.device_mutex_ = GpuRef<GpuDeviceMutex>::Adopt(new GpuDeviceMutex());
  else
    device.device_mutex_ = nullptr;
  // Registration comes last, so a device whose setup failed above is never added to the instance's
  // list.
  if (device.adapter_ && device.adapter_->instance()) device.adapter_->instance()->AddDevice(&device);
  return nullptr;
}

void DestroyGpuDevice(GpuDevice& device) {
  if (device.destroyed_) return;
  device.destroyed_ = true;
  // Needs adapter_, which is released further down, to find the instance.
  if (device.adapter_ && device.adapter_->instance()) device.adapter_->instance()->RemoveDevice(&device);
  device.queue_ = nullptr;
  device.device_mutex_ = nullptr;
  // The task manager waits for its tasks before the pool goes.
  device.async_tasks_.reset();
  device.worker_pool_.reset();
  device.callback_queue_.reset();
  device.internal_pipelines_.reset();
  device.allowed_extensions_.clear();
  device.staging_uploader_.reset();
  device.empty_pipeline_layout_ = nullptr;
  device.empty_bind_group_layout_ = nullptr;
  // A cached object erases itself from its cache when it dies, as attachment states do, so the
  // device's own references are dropped before the caches go.
  device.caches_.reset();
  device.adapter_ = nullptr;
  device.error_scopes_.reset();
}

bool FillSupportedLimits(GpuInstance* instance, const GpuLimits& limits, const GpuSubgroupSizeLimits* subgroups,
                         GpuSupportedLimits& out, int32_t check, const char* function) {
  // The whole chain is checked before anything is written, so a bad record after a good one still
  // leaves `out` unchanged.
  for (const WGPUChainedStructOut* chain = out.nextInChain; chain; chain = chain->next) {
    if (static_cast<uint32_t>(chain->sType) == kGpuSTypeSubgroupSizeLimits) continue;
    GpuErrorPtr error = CreateGpuError(GpuErrorKind::Validation,
                                       absl::StrFormat("Unsupported sType (%u) in the supported limits chain.",
                                                       static_cast<uint32_t>(chain->sType)),
                                       __FILE__, function, check);
    if (instance)
      instance->ConsumedError(std::move(error));
    else
      ConsumeAndLogGpuError(error);
    return false;
  }
  out.limits = limits;
  // Only subgroup-size records can remain here, which makes the cast valid: the chain header is
  // their first member. Each one is filled if several are chained, and an empty chain is fine.
  for (WGPUChainedStructOut* chain = out.nextInChain; chain;) {
    auto* record = reinterpret_cast<GpuSubgroupSizeLimits*>(chain);
    WGPUChainedStructOut header = record->chain;
    record->minSubgroupSize = subgroups ? subgroups->minSubgroupSize : kGpuUndefinedLimit32;
    record->maxSubgroupSize = subgroups ? subgroups->maxSubgroupSize : kGpuUndefinedLimit32;
    record->chain = header;
    chain = header.next;
  }
  return true;
}

bool GetDeviceLimits(GpuDevice& device, GpuSupportedLimits& out) {
  // Real subgroup sizes are given only with the unsafe-APIs toggle; without it the records read
  // 0xFFFFFFFF. After teardown adapter_ is null and a chain error goes to the log.
  return FillSupportedLimits(device.adapter_ ? device.adapter_->instance() : nullptr, device.limits_,
                             device.IsToggleEnabled(kToggleAllowUnsafeApis) ? &device.subgroup_sizes_ : nullptr, out,
                             kCheckLimitsChain, __func__);
}

void HandleDeviceError(GpuDevice& device, GpuErrorPtr error, uint32_t additional_allowed_kinds,
                       WGPUDeviceLostReason reason) {
  if (!error) return;
  device.OnError(*error);
  GpuErrorKind kind = error->kind;
  if (kind != GpuErrorKind::Validation) device.OnNonValidationError(*error);
  // Kinds are bits in a mask. With additional kinds 4 the mask is 7, so a kind of 8 gives 8 & 7 =
  // 0 and takes the forced-loss branch below.
  const uint32_t allowed = additional_allowed_kinds | 3u;
  if (kind == GpuErrorKind::DeviceLost) {
    device.state_ = GpuDeviceState::kLost;
    device.MarkLost();
    if (device.queue_) {
      if (device.WaitForIdleOnDeviceLost()) (void)device.queue_->WaitForIdle();
      device.queue_->AssumeCommandsComplete();
    }
  } else if ((static_cast<uint32_t>(kind) & allowed) == 0) {
    // Added before the message is formatted, so the text the client receives includes this
    // context.
    AppendGpuErrorContextFormatted(*error, kDisallowedErrorContext, static_cast<int32_t>(kind),
                                   static_cast<int32_t>(allowed));
    // Leaves the alive state before waiting, so code that runs during the wait or ForceLossWork
    // already sees a device that is not alive.
    device.state_ = GpuDeviceState::kBeingLost;
    if (device.queue_) (void)device.queue_->WaitForIdle();
    (void)device.ForceLossWork();
    if (device.queue_) device.queue_->AssumeCommandsComplete();
    device.state_ = GpuDeviceState::kLost;
    device.MarkLost();
    // From here the error is delivered as a loss, although the record keeps its original kind.
    kind = GpuErrorKind::DeviceLost;
  }
  std::string message = FormatGpuErrorMessage(*error);
  if (kind == GpuErrorKind::DeviceLost) {
    if (device.device_lost_callback_) {
      EnqueueCallbackTask(*device.callback_queue_,
                          std::make_unique<DeviceLostTask>(device.device_lost_callback_, reason, message,
                                                           device.device_lost_userdata_));
      // Cleared once queued, so a second loss error does not notify the client again. The task was
      // given `message` as a copy source, not moved from, because the scopes still need it below.
      device.device_lost_callback_ = nullptr;
    }
    if (device.queue_) device.queue_->HandleDeviceLoss();
    // Tasks already posted run to their end; none is taken after the loss.
    (void)CaptureInGpuErrorScopes(*device.error_scopes_, kind, message);
  } else if (!CaptureInGpuErrorScopes(*device.error_scopes_, kind, message) && device.uncaptured_error_callback_) {
    // Reached only when no scope captured the error. A loss never comes here, as its capture
    // result is ignored above.
    EnqueueCallbackTask(*device.callback_queue_,
                        std::make_unique<UncapturedErrorTask>(device.uncaptured_error_callback_, kind,
                                                              std::move(message), device.uncaptured_error_userdata_));
  }
}

void PopDeviceErrorScope(GpuDevice& device, WGPUErrorCallback callback, void* userdata) {
  // A no-op stands in for a null callback, so the tasks always have something to call and the
  // scope is still popped.
  if (!callback) callback = [](WGPUErrorType, const char*, void*) {};
  GpuCallbackQueue& queue = *device.callback_queue_;
  // Tested before the stack, so on a device that is not alive the scopes are left as they are,
  // even when one is open.
  if (device.state_ != GpuDeviceState::kAlive) {
    EnqueueCallbackTask(queue, std::make_unique<ErrorScopeDeviceLostTask>(callback, userdata));
    return;
  }
  if (device.error_scopes_->empty()) {
    EnqueueCallbackTask(queue, std::make_unique<ErrorScopeEmptyStackTask>(callback, userdata));
    return;
  }
  GpuErrorScope scope = PopGpuErrorScope(*device.error_scopes_);
  EnqueueCallbackTask(queue, std::make_unique<ErrorScopeResultTask>(callback, static_cast<WGPUErrorType>(scope.captured_type),
                                                                    std::move(scope.captured_message), userdata));
}

GpuErrorPtr MakeUnimplementedError(const char* function, int32_t check) {
  // The text reads "Unimplemented: not implemented". __FILE__ names this file whoever calls, so
  // `function` and `check` are what identify the operation.
  return CreateGpuError(GpuErrorKind::Internal, std::string(kUnimplementedPrefix) + kUnimplementedText, __FILE__,
                        function, check);
}

}  // namespace webgpu
