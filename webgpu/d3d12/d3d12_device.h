// The Direct3D 12 back end on the system's Direct3D 12 (Debian's vkd3d on Vulkan): the runtime's
// entry points, loaded on first use; the device with its queue, one open command list, fence and
// descriptor pools; the buffers and textures of the core's objects as committed resources; the
// recording of command buffers into the command list and their submission; root signatures of
// pipeline layouts; and the buffer read-back. Without the runtime there is no adapter.
//
// The runtime's own headers are included only by the sources; the interfaces here are opaque.
#ifndef BRONTILE_WEBGPU_D3D12_D3D12_DEVICE_H_
#define BRONTILE_WEBGPU_D3D12_D3D12_DEVICE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "webgpu/core/adapter.h"
#include "webgpu/core/automatic_layout.h"
#include "webgpu/core/instance.h"
#include "webgpu/core/pipelines.h"
#include "webgpu/core/command_encoder.h"
#include "webgpu/core/device.h"
#include "webgpu/d3d/d3d_shared.h"
#include "webgpu/d3d12/d3d12_adapter.h"
#include "webgpu/d3d12/d3d12_descriptors.h"
#include "webgpu/d3d12/d3d12_layouts.h"
#include "webgpu/d3d12/d3d12_pipeline_state.h"
#include "webgpu/d3d12/d3d12_residency.h"
#include "webgpu/d3d12/d3d12_shader_stage.h"
#include "webgpu/d3d12/d3d12_state.h"

struct ID3D12Device;
struct ID3D12CommandQueue;
struct ID3D12CommandAllocator;
struct ID3D12GraphicsCommandList;
struct ID3D12Fence;
struct ID3D12Resource;
struct ID3D12RootSignature;
struct ID3D12DescriptorHeap;

namespace webgpu {

// ---- The runtime's entry points

// The runtime on this system: vkd3d's utility library, which exports the Direct3D 12 entry points
// over its own Vulkan instance and adapter (there is no DXGI).
inline constexpr char kD3D12RuntimeLibrary[] = "libvkd3d-utils.so.1";
inline constexpr char kPixEventRuntimeLibrary[] = "libWinPixEventRuntime.so";

struct D3D12PlatformFunctions : D3DPlatformFunctions {
  ~D3D12PlatformFunctions() override;
  void* D3D12CreateDevice = nullptr;
  void* D3D12GetDebugInterface = nullptr;
  void* D3D12SerializeRootSignature = nullptr;
  void* D3D12CreateRootSignatureDeserializer = nullptr;
  void* D3D12SerializeVersionedRootSignature = nullptr;
  void* D3D12CreateVersionedRootSignatureDeserializer = nullptr;
  void* PIXEndEventOnCommandList = nullptr;
  void* PIXBeginEventOnCommandList = nullptr;
  void* PIXSetMarkerOnCommandList = nullptr;
  void* d3d12_library = nullptr;
  void* pix_library = nullptr;
  // The runtime's event functions (vkd3d's), when it has them.
  void* create_event = nullptr;
  void* wait_event = nullptr;
  void* destroy_event = nullptr;
  bool PixLoaded() const { return pix_library != nullptr; }
  D3D12RootSignatureSerializers serializers() const;
};

// Opens the runtime and looks up its six entry points (the first one missing fails, with the
// loader's text as the message).
GpuErrorPtr LoadD3D12Functions(D3D12PlatformFunctions& table, const std::string& library = kD3D12RuntimeLibrary);
// Optional: a runtime without one of the three markers counts as not loaded.
void LoadPixEventRuntime(D3D12PlatformFunctions& table, const std::string& library = kPixEventRuntimeLibrary);
// The process's table, loaded on first use; null when the runtime is missing (the back end then
// reports no adapter), with the reason in `reason` when given.
const D3D12PlatformFunctions* GetD3D12Functions(std::string* reason = nullptr);

// ---- The device

class D3D12Device;

// The recording context of the device: the command list open for recording and what its work
// uses (heaps, imported textures, temporary buffers).
struct D3D12CommandContext : D3D12RecordingContext {
  ID3D12GraphicsCommandList* list = nullptr;
  bool open = false;
  bool needs_submit = false;
  std::vector<GpuRef<GpuRefCounted>> temporary_buffers;
  // The heaps noted, as residency records (parallel to `heaps`).
  std::vector<D3D12MemoryHeap*> memory_heaps;
};

struct D3D12DeviceOptions {
  bool residency = true;
  // The budget the residency manager sees per segment (no DXGI here to ask).
  uint64_t local_budget = uint64_t{1} << 32;
  uint64_t non_local_budget = uint64_t{1} << 32;
};

class D3D12Device : public GpuDevice, public D3D12DescriptorHeapDevice, public D3D12ResidencyDevice {
 public:
  D3D12Device(GpuAdapter* adapter, const GpuDeviceDescriptor& descriptor, const D3D12PlatformFunctions* functions,
              D3D12DeviceOptions options = {});

  ID3D12Device* d3d() const { return device_; }
  ID3D12CommandQueue* queue() const { return queue_; }
  const D3D12PlatformFunctions& functions() const { return *functions_; }
  D3D12CommandContext& context() { return context_; }
  D3D12ResidencyManager& residency() { return *residency_; }
  const D3D12AdapterCaps& caps() const { return caps_; }
  uint64_t last_submitted_serial() const { return last_submitted_; }

  // The CPU descriptor pools (views, samplers, render targets, depth-stencil) with one descriptor
  // per block; a bind group layout takes the view and sampler pools for its descriptor counts.
  CpuDescriptorPool& view_pool() { return *view_pool_; }
  CpuDescriptorPool& sampler_pool() { return *sampler_pool_; }
  CpuDescriptorPool& render_target_pool() { return *rtv_pool_; }
  CpuDescriptorPool& depth_stencil_pool() { return *dsv_pool_; }
  // The pools for a layout's counts: none for a count of 0.
  CpuDescriptorPool* ViewDescriptorPool(uint32_t count) { return count ? view_pool_.get() : nullptr; }
  CpuDescriptorPool* SamplerDescriptorPool(uint32_t count) { return count ? sampler_pool_.get() : nullptr; }

  // D3D12DescriptorHeapDevice
  HResult CreateDescriptorHeap(uint32_t type, uint32_t descriptors, uint64_t& cpu_start) override;
  uint32_t GetDescriptorHandleIncrementSize(uint32_t type) override;
  void CreateSampler(uint64_t sampler, uint64_t handle) override;
  // D3D12ResidencyDevice
  void QuerySegment(uint32_t segment, uint64_t& budget, uint64_t& usage) override;
  HResult MakeResident(uint32_t count, D3D12Pageable const* pageables) override;
  HResult Evict(uint32_t count, D3D12Pageable const* pageables) override;

  // A resource the work of the pending serial may still use: released once that work is done.
  void ReleaseWhenDone(ID3D12Resource* resource);
  // Opens the command list when it is not.
  GpuErrorPtr OpenCommandContext();
  // Host-visible bytes for copies of the pending work (kept until it has completed).
  struct Upload {
    ID3D12Resource* resource = nullptr;
    uint64_t offset = 0;
    uint8_t* mapped = nullptr;
  };
  GpuErrorPtr AllocateUpload(uint64_t size, uint64_t alignment, Upload& out);
  // An object the submitted work uses: let go of once that work is done.
  void KeepUntilDone(GpuRef<GpuRefCounted> object);
  // Reads the fence: releases what completed work held.
  void Tick();
  GpuErrorPtr WaitForSerial(uint64_t serial);

 protected:
  ~D3D12Device() override;

 private:
  friend GpuErrorPtr InitializeD3D12Device(D3D12Device& device);
  friend void DestroyD3D12Device(D3D12Device& device);
  friend GpuErrorPtr SubmitD3D12RecordingContext(D3D12CommandContext& context, D3D12Device& device);

  const D3D12PlatformFunctions* functions_;
  D3D12DeviceOptions options_;
  ID3D12Device* device_ = nullptr;
  ID3D12CommandQueue* queue_ = nullptr;
  ID3D12CommandAllocator* allocator_ = nullptr;
  ID3D12Fence* fence_ = nullptr;
  D3D12CommandContext context_;
  D3D12AdapterCaps caps_;
  uint64_t last_submitted_ = 0;
  uint64_t budget_usage_[2] = {0, 0};
  std::unique_ptr<D3D12ResidencyManager> residency_;
  std::unique_ptr<CpuDescriptorPool> view_pool_;
  std::unique_ptr<CpuDescriptorPool> sampler_pool_;
  std::unique_ptr<CpuDescriptorPool> rtv_pool_;
  std::unique_ptr<CpuDescriptorPool> dsv_pool_;
  std::vector<std::pair<uint64_t, ID3D12Resource*>> pending_releases_;
  std::vector<std::pair<uint64_t, GpuRef<GpuRefCounted>>> kept_;
  std::vector<ID3D12DescriptorHeap*> descriptor_heaps_;
  bool torn_down_ = false;
};

// Creates the runtime's device (its own adapter), its queue, allocator, fence and command list,
// asks it what it supports, and finishes the core's device.
GpuErrorPtr InitializeD3D12Device(D3D12Device& device);
// Waits for the queue, destroys the core's objects, then the platform objects.
void DestroyD3D12Device(D3D12Device& device);
// A new device of the runtime; an error when the runtime is missing or the device cannot be made.
GpuErrorPtr CreateD3D12Device(const GpuDeviceDescriptor& descriptor, GpuRef<D3D12Device>& out,
                              D3D12DeviceOptions options = {});

// ---- Recording and submission

// Every command of `buffer` into the device's open command list.
GpuErrorPtr RecordD3D12CommandBuffer(D3D12Device& device, GpuCommandBuffer& buffer);
// The barriers of one render pass (buffers, then textures), issued at once; whether the pass
// writes storage (written when `needs_unordered_access` is given).
GpuErrorPtr BarrierRenderPassResources(D3D12Device& device, const GpuRenderPassUsage& usage,
                                       bool* needs_unordered_access);
// Closes and executes the command list (heaps made resident first); nothing when it is not open.
GpuErrorPtr SubmitD3D12RecordingContext(D3D12CommandContext& context, D3D12Device& device);
struct D3D12ClockCalibration {
  uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  uint64_t performance_counter = 0;
  uint64_t cpu_timestamp = 0;
  uint64_t gpu_timestamp = 0;
  uint64_t performance_frequency = 0;
  uint64_t gpu_frequency = 0;
};
std::string FormatD3D12ClockCalibration(const D3D12ClockCalibration& calibration);
// The clocks read now, as an instant event of the "webgpu" trace category when it is on.
void EmitClockCalibration(D3D12Device& device);
// Records the buffers in order, then submits.
GpuErrorPtr SubmitD3D12CommandBuffers(D3D12Device& device, GpuCommandBuffer* const* buffers, size_t count);
// Submits what is pending, waits for it, then copies the buffer's bytes out through a read-back
// resource mapped on the host.
GpuErrorPtr ReadD3D12Buffer(D3D12Device& device, GpuBuffer* buffer, uint64_t offset, uint64_t size,
                            std::vector<uint8_t>& out);

// The debug name stored on a resource (empty when it has none). Buffers and textures are named
// "Brontile_Buffer" and "Brontile_Texture", with "_" and their label under toggle 34.
std::string ReadD3D12DebugName(ID3D12Resource* resource);
// The buffer's resource, made on first use (null with `error` set when that failed).
ID3D12Resource* GetD3D12BufferResource(D3D12Device& device, GpuBuffer* buffer, GpuErrorPtr* error);
// The DXGI format of a texture format; 0 (unknown) for those this back end does not make.
uint32_t D3D12DxgiFormatOf(uint32_t format);

// ---- Layouts

// The descriptor ranges of a core bind group layout (made on first use), with the device's
// allocators for its counts.
const D3D12BindGroupLayout& GetD3D12BindGroupLayout(D3D12Device& device, GpuBindGroupLayout& layout);
// The device's view and sampler descriptor pools the layout took (none for a count of 0).
std::pair<CpuDescriptorPool*, CpuDescriptorPool*> GetD3D12BindGroupLayoutPools(D3D12Device& device,
                                                                                GpuBindGroupLayout& layout);
struct D3D12PipelineLayoutPart {
  D3D12RootSignatureLayout root;
  std::string blob;
  std::string cache_key;
  ID3D12RootSignature* root_signature = nullptr;
};
// The root signature of a pipeline layout: laid out, serialised (as 1.1 when the runtime knows it
// and toggle 71 is on) and created on the device.
GpuErrorPtr GetD3D12PipelineLayout(D3D12Device& device, GpuPipelineLayout& layout, D3D12PipelineLayoutPart** out);

// ---- Pipelines

// The pipeline state of a compute or a render pipeline: the stages compiled (CompileD3D12ShaderStage)
// with the compile flags of the device's toggles, the description from the pipeline's state, then
// the creation through the device's blob cache (`cache` may be null; compiled stages are kept in it
// too). The stages need an HLSL compiler, which this system does not have: their compilation gets
// past the HLSL and fails at the bytecode, with its own error.
GpuErrorPtr InitializeD3D12ComputePipeline(D3D12Device& device, GpuComputePipeline& pipeline,
                                           D3DBlobCache* cache = nullptr);
GpuErrorPtr InitializeD3D12RenderPipeline(D3D12Device& device, GpuRenderPipeline& pipeline,
                                          D3DBlobCache* cache = nullptr);
uint32_t D3D12CompileFlagsOf(const GpuDevice& device);
// What the device's pipelines give their stages: the blob cache (may be null), the device's log,
// the compile timings as histograms, and FXC when the runtime's table loaded it (never here).
D3DStageServices D3D12StageServicesOf(D3D12Device& device, D3DBlobCache* cache);
// The adapter's shader model and per-stage profiles; there is no DXC here.
D3D12StageAdapter D3D12StageAdapterOf(const D3D12Device& device);
// A pipeline layout as its stages read it: each group's descriptor ranges and the root signature
// (`part`, from GetD3D12PipelineLayout).
D3D12StageLayout D3D12StageLayoutOf(D3D12Device& device, GpuPipelineLayout& layout,
                                    const D3D12PipelineLayoutPart& part);

// ---- The back end as the instance sees it

// The runtime's own adapter: with no DXGI to enumerate adapters, the runtime picks its device
// (vkd3d, a Vulkan device) and is asked once what it supports.
class D3D12PhysicalDevice : public GpuPhysicalDevice {
 public:
  D3D12PhysicalDevice(GpuInstance* instance, const D3D12PlatformFunctions* functions, D3D12AdapterCaps caps,
                      uint32_t adapter_type);
  const D3D12AdapterCaps& caps() const { return caps_; }
  // 0 discrete, 1 integrated, 2 CPU, 3 unknown.
  uint32_t d3d_adapter_type() const { return d3d_adapter_type_; }
  const D3D12AdapterToggleState& toggles() const { return toggles_; }
  D3D12AdapterToggleState& toggles() { return toggles_; }
  GpuErrorPtr CreateDevice(GpuAdapter* adapter, const GpuDeviceDescriptor& descriptor, GpuRef<GpuDevice>& out) override;

 private:
  const D3D12PlatformFunctions* functions_;
  D3D12AdapterCaps caps_;
  uint32_t d3d_adapter_type_;
  D3D12AdapterToggleState toggles_;
};

struct D3D12ConnectionOptions {
  // 0 and 1 switch the runtime's debug layer on (0 with GPU-based validation); 2 leaves it off.
  uint32_t validation_level = 2;
  bool startup_capture = false;
};

class D3D12BackendConnection : public GpuBackendConnection {
 public:
  D3D12BackendConnection(GpuInstance* instance, D3D12ConnectionOptions options);
  D3DBackendConnection& d3d() { return d3d_; }
  const D3D12PlatformFunctions* functions() const { return functions_; }
  const D3D12ConnectionOptions& options() const { return options_; }
  // What start-up did with the runtime's debug interfaces.
  bool debug_interface_queried = false;
  bool debug_layer_enabled = false;
  bool gpu_validation_requested = false;
  bool capture_started = false;
  // The runtime's adapter, made by the first discovery; none without the runtime or when its
  // device cannot be made.
  std::vector<GpuRef<GpuPhysicalDevice>> DiscoverPhysicalDevices(const WGPURequestAdapterOptions& options) override;

 private:
  friend GpuErrorPtr InitializeD3D12BackendConnection(D3D12BackendConnection& connection,
                                                      const D3D12PlatformFunctions* functions);
  D3D12ConnectionOptions options_;
  D3DBackendConnection d3d_;
  const D3D12PlatformFunctions* functions_ = nullptr;
  bool discovered_ = false;
  GpuRef<GpuPhysicalDevice> physical_;
};

// The table (null: the runtime is missing, an error), the debug layer as the validation level asks,
// the start-up capture when asked and available. There is no DXGI factory here and no DXC.
GpuErrorPtr InitializeD3D12BackendConnection(D3D12BackendConnection& connection,
                                            const D3D12PlatformFunctions* functions);
// A connection, or none (reported through the instance) when the runtime is missing.
std::unique_ptr<GpuBackendConnection> ConnectD3D12Backend(GpuInstance* instance);
std::unique_ptr<GpuBackendConnection> ConnectD3D12Backend(GpuInstance* instance, D3D12ConnectionOptions options,
                                                          const D3D12PlatformFunctions* functions);
void RegisterD3D12Backend();
// The adapter of the runtime's device: its capabilities and adapter type.
GpuErrorPtr CreateD3D12PhysicalDevice(GpuInstance* instance, const D3D12PlatformFunctions* functions,
                                      GpuRef<D3D12PhysicalDevice>& out);

// The text of the clock-calibration trace event (toggle 37): the date and time, then the
// performance counter, the queue's CPU and GPU timestamps and the two frequencies.
inline constexpr char kD3D12ClockCalibrationFormat[] =
    "Calibration %04u-%02u-%02u %02u:%02u:%02u.%03u: counter %llu, CPU time %llu, GPU time %llu, counter frequency "
    "%llu, GPU time frequency %llu";
static_assert(sizeof(kD3D12ClockCalibrationFormat) - 1 == 139);
inline constexpr char kD3D12ClockCalibrationEvent[] = "D3D12ClockCalibration";
inline constexpr char kD3D12CreateDeviceFailed[] = "D3D12CreateDevice failed";
inline constexpr char kD3D12AdapterName[] = "Direct3D 12 on vkd3d";
inline constexpr char kD3D12RuntimeMissing[] = "The Direct3D 12 runtime is not available: ";
inline constexpr char kUnimplementedDrawWithoutPipeline[] =
    "Unimplemented: render pipelines on the Direct3D 12 back end need shader bytecode, which no compiler here makes";

enum D3D12DeviceCheck : int32_t {
  kCheckD3D12LoadFunctions = 7701,
  kCheckD3D12CreateDevice = 7702,
  kCheckD3D12DeviceObjects = 7703,
  kCheckD3D12CreateBuffer = 7704,
  kCheckD3D12CreateTexture = 7705,
  kCheckD3D12Record = 7706,
  kCheckD3D12Submit = 7707,
  kCheckD3D12ReadBuffer = 7708,
  kCheckD3D12Upload = 7709,
  kCheckD3D12RootSignature = 7710,
  kCheckD3D12RenderPass = 7711,
  kCheckD3D12UnknownCommand = 7712,
  kCheckD3D12Caps = 7713,
  kCheckD3D12Wait = 7714,
  kCheckD3D12BarrierPass = 7715,
  kCheckD3D12Connect = 7716,
  kCheckD3D12Adapter = 7717,
  kCheckD3D12PipelineLayout = 7718,
  kCheckD3D12Pipeline = 7720,
  kCheckD3D12CopyThroughBuffer = 7721,
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_D3D12_D3D12_DEVICE_H_
