/*
 * Drives a Direct3D 12 runtime, loaded at run time, as a WebGPU back end, from adapter discovery
 * to recording, submission and pipelines. Core objects get their Direct3D part on first use,
 * through lookup functions that attach it to the object. Recording goes into one command list;
 * submission closes it, makes its heaps resident, executes it and signals a fence with the pending
 * serial. Barrier tracking, delayed releases and kept references hang on that serial. The command
 * context has to be open before work is recorded, and opening it waits for the earlier submission
 * because there is a single allocator.
 */
#include "webgpu/d3d12/d3d12_device.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <cstring>
#include <mutex>

#include "absl/strings/str_format.h"
#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "base/native_library.h"
#include "webgpu/core/binding_resources.h"
#include "webgpu/core/commands.h"
#include "webgpu/core/webgpu_trace.h"
#include "webgpu/core/texture.h"
#include "webgpu/d3d12/d3d12_copy_split.h"

// The runtime's headers last: they bring the platform's macros. Aggregate returns follow the
// platform's convention (a hidden pointer), as the runtime implements them.
#define WIDL_EXPLICIT_AGGREGATE_RETURNS
#define INITGUID
#include <vkd3d_utils.h>
#include <vkd3d_d3d12sdklayers.h>
#undef max
#undef min

namespace webgpu {
namespace {

using CreateDeviceFn = HRESULT(WINAPI*)(IUnknown*, D3D_FEATURE_LEVEL, REFIID, void**);

// Nulling the pointer lets the same object be passed twice, and a null one is skipped. The
// teardown and the early returns rely on this: they release objects that may not have been
// created.
template <typename T>
void ReleaseCom(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// Works by division, so the alignment need not be a power of two. 300 aligned to 256 gives 512,
// and 0 stays 0. The value has to leave room for alignment - 1 more, or the sum wraps.
uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Holds a plain pointer back to the device it is handed to at initialization. Idle means that the
// last submission has completed; work that is still being recorded is not waited for.
class D3D12Queue : public GpuQueue {
 public:
  explicit D3D12Queue(D3D12Device* device) : device_(device) {}
  GpuErrorPtr WaitForIdle() override { return device_->WaitForSerial(device_->last_submitted_serial()); }

 private:
  D3D12Device* device_;
};

// Adapts a device to the interface the capability query reads through. It borrows the device
// without a reference, so it must not outlive it; both users keep it on the stack for one query.
class DeviceFeatures : public D3D12FeatureSource {
 public:
  explicit DeviceFeatures(ID3D12Device* device) : device_(device) {}
  HResult CheckFeatureSupport(uint32_t feature, void* data, uint32_t size) override {
    return device_->CheckFeatureSupport(static_cast<D3D12_FEATURE>(feature), data, size);
  }

 private:
  ID3D12Device* device_;
};

// For a heap type other than custom, Direct3D requires the page property and the memory pool to be
// unknown.
D3D12_HEAP_PROPERTIES HeapProperties(D3D12_HEAP_TYPE type) {
  D3D12_HEAP_PROPERTIES properties{};
  properties.Type = type;
  properties.CPUPageProperty = D3D12_CPU_PAGE_PROPERTY_UNKNOWN;
  properties.MemoryPoolPreference = D3D12_MEMORY_POOL_UNKNOWN;
  return properties;
}

// Direct3D describes a buffer as a one-row, one-level, row-major resource without a format. Width
// carries the byte size; creation fails when one of the fixed fields differs.
D3D12_RESOURCE_DESC BufferDescription(uint64_t size, D3D12_RESOURCE_FLAGS flags) {
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  desc.Width = size;
  desc.Height = 1;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = DXGI_FORMAT_UNKNOWN;
  desc.SampleDesc.Count = 1;
  desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  desc.Flags = flags;
  return desc;
}

// Makes a resource with a heap of its own, so it can be released or evicted without regard to
// others. On success `*out` carries one reference, which the caller has to release.
GpuErrorPtr CreateCommittedBuffer(ID3D12Device* device, D3D12_HEAP_TYPE heap, uint64_t size,
                                  D3D12_RESOURCE_STATES state, D3D12_RESOURCE_FLAGS flags, ID3D12Resource** out) {
  const D3D12_HEAP_PROPERTIES properties = HeapProperties(heap);
  const D3D12_RESOURCE_DESC desc = BufferDescription(size, flags);
  return CheckHResult(device->CreateCommittedResource(&properties, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr,
                                                      IID_ID3D12Resource, reinterpret_cast<void**>(out)),
                      "ID3D12Device::CreateCommittedResource");
}

// The resource state of a WebGPU buffer usage set.
uint32_t BufferStateOf(uint32_t usage) {
  // Read usages may be combined, as Direct3D allows several read states at once: Index with
  // CopySrc gives both bits. A usage set with none of these bits yields 0, the common state.
  // QueryResolve maps to copy-dest, because ResolveQueryData writes in that state.
  uint32_t state = 0;
  if (usage & WGPUBufferUsage_CopySrc) state |= D3D12_RESOURCE_STATE_COPY_SOURCE;
  if (usage & (WGPUBufferUsage_CopyDst | WGPUBufferUsage_QueryResolve)) state |= D3D12_RESOURCE_STATE_COPY_DEST;
  if (usage & (WGPUBufferUsage_Uniform | WGPUBufferUsage_Vertex))
    state |= D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER;
  if (usage & WGPUBufferUsage_Index) state |= D3D12_RESOURCE_STATE_INDEX_BUFFER;
  if (usage & WGPUBufferUsage_Indirect) state |= D3D12_RESOURCE_STATE_INDIRECT_ARGUMENT;
  if (usage & WGPUBufferUsage_Storage) state |= D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
  return state;
}

// The barrier structure is a union. A UAV barrier fills just the resource, a transition also the
// subresource and both states, so the type decides which member is written. Type, flags and states
// are cast as numbers and have to hold Direct3D's own values.
D3D12_RESOURCE_BARRIER ToBarrier(const D3D12ResourceBarrier& barrier) {
  D3D12_RESOURCE_BARRIER out{};
  out.Type = static_cast<D3D12_RESOURCE_BARRIER_TYPE>(barrier.type);
  out.Flags = static_cast<D3D12_RESOURCE_BARRIER_FLAGS>(barrier.flags);
  if (barrier.type == kD3D12BarrierUav) {
    out.UAV.pResource = reinterpret_cast<ID3D12Resource*>(barrier.resource);
  } else {
    out.Transition.pResource = reinterpret_cast<ID3D12Resource*>(barrier.resource);
    out.Transition.Subresource = barrier.subresource;
    out.Transition.StateBefore = static_cast<D3D12_RESOURCE_STATES>(barrier.before);
    out.Transition.StateAfter = static_cast<D3D12_RESOURCE_STATES>(barrier.after);
  }
  return out;
}

// Converts the batch and issues it in one call. Callers may pass an empty list, in which case
// nothing is recorded.
void IssueBarriers(ID3D12GraphicsCommandList* list, const std::vector<D3D12ResourceBarrier>& barriers) {
  if (barriers.empty()) return;
  std::vector<D3D12_RESOURCE_BARRIER> out;
  out.reserve(barriers.size());
  for (const D3D12ResourceBarrier& barrier : barriers) out.push_back(ToBarrier(barrier));
  list->ResourceBarrier(static_cast<UINT>(out.size()), out.data());
}

// WKPDID_D3DDebugObjectName: the private-data slot the debug layer reads a name from.
constexpr GUID kDebugObjectName = {0x429b8c22, 0x9188, 0x4b0c, {0x87, 0x42, 0xac, 0xb0, 0xbf, 0x85, 0xc2, 0x00}};

// Lends an object to the naming helper for one call; no reference is taken. The name is stored
// with its byte count and no terminator, which is why ReadD3D12DebugName sizes its string from the
// returned length.
class NamedD3D12Object : public D3D12NamedObject {
 public:
  explicit NamedD3D12Object(ID3D12Object* object) : object_(object) {}
  HResult SetDebugObjectName(const std::string& name) override {
    return object_->SetPrivateData(kDebugObjectName, static_cast<UINT>(name.size()), name.data());
  }

 private:
  ID3D12Object* object_;
};

// A null object is skipped, so callers need no test of their own. Whether toggle 34 is on is
// handed to the helper that builds the name from prefix and label.
void NameD3D12Object(const GpuDevice& device, ID3D12Object* object, const char* prefix, const std::string& label) {
  if (!object) return;
  NamedD3D12Object named(object);
  SetD3D12DebugName(device.IsToggleEnabled(34), &named, prefix, label);
}

// ---- Buffers

class D3D12Buffer : public GpuBackendPart {
 public:
  D3D12Buffer(D3D12Device* device, GpuBuffer* buffer) : device_(device), buffer_(buffer) {}
  // The heap leaves residency tracking first, since heap_ dies with this object. The resource may
  // still be used by recorded or running work, so its release is left to the fence.
  ~D3D12Buffer() override {
    device_->residency().Forget(&heap_);
    if (resource_) device_->ReleaseWhenDone(resource_);
  }

  // Picks heap, starting state and flags from the usage, creates the resource and fills in its
  // residency record. Direct3D does not let resources on readback and upload heaps leave their
  // starting state, so those set fixed_state_, and TrackUsage then asks for no barriers.
  GpuErrorPtr Initialize() {
    const uint32_t usage = buffer_->usage();
    // Copies and clears work in 4-byte units: the resource is at least that and rounded to it.
    allocated_ = AlignUp(std::max<uint64_t>(buffer_->size(), 4), 256);
    D3D12_HEAP_TYPE heap = D3D12_HEAP_TYPE_DEFAULT;
    D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON;
    D3D12_RESOURCE_FLAGS flags = D3D12_RESOURCE_FLAG_NONE;
    if (usage & WGPUBufferUsage_MapRead) {
      heap = D3D12_HEAP_TYPE_READBACK;
      state = D3D12_RESOURCE_STATE_COPY_DEST;
      fixed_state_ = true;
    } else if (usage & WGPUBufferUsage_MapWrite) {
      heap = D3D12_HEAP_TYPE_UPLOAD;
      state = D3D12_RESOURCE_STATE_GENERIC_READ;
      fixed_state_ = true;
    } else if (usage & WGPUBufferUsage_Storage) {
      flags = D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
    }
    last_state_ = state;
    if (GpuErrorPtr error = CreateCommittedBuffer(device_->d3d(), heap, allocated_, state, flags, &resource_))
      return error;
    // Residency counts the rounded size, not the WebGPU size: a 300-byte buffer counts as 512.
    heap_.size = allocated_;
    // A buffer is local only on the default heap of an adapter with separate memory. Upload and
    // readback buffers, and those of a unified-memory adapter, count against the non-local budget.
    heap_.segment = heap == D3D12_HEAP_TYPE_DEFAULT && !device_->caps().unified_memory ? kD3D12SegmentLocal
                                                                                       : kD3D12SegmentNonLocal;
    // Cast to ID3D12Pageable before it is stored, as MakeResident and Evict read the pointer back
    // as that type.
    heap_.pageable = static_cast<ID3D12Pageable*>(resource_);
    if (heap == D3D12_HEAP_TYPE_UPLOAD) {
      void* mapped = nullptr;
      // An empty read range tells the runtime that the CPU will not read through this pointer.
      const D3D12_RANGE nothing_read{0, 0};
      if (GpuErrorPtr error = CheckHResult(resource_->Map(0, &nothing_read, &mapped), "ID3D12Resource::Map"))
        return error;
      mapped_ = static_cast<uint8_t*>(mapped);
      // An upload buffer stays mapped (and resident) for its whole life.
      heap_.lock_count = 1;
    }
    NameD3D12Object(*device_, resource_, "Brontile_Buffer", buffer_->label());
    return nullptr;
  }

  ID3D12Resource* resource() const { return resource_; }
  GpuBuffer* buffer() const { return buffer_; }
  uint8_t* mapped() const { return mapped_; }
  bool initialized() const { return initialized_; }
  void set_initialized() { initialized_ = true; }
  D3D12MemoryHeap& heap() { return heap_; }
  D3D12HeapUse& heap_use() { return heap_use_; }

  // Whether moving to `usage` needs a barrier; when it does, fills it. A buffer in the common state
  // is promoted by its first use in a command list and decays back once that work is done.
  bool TrackUsage(uint32_t usage, D3D12ResourceBarrier* barrier) {
    // Noting comes before the early return: a buffer in a fixed state needs no barrier, but its
    // heap still has to be resident when the list runs.
    Note();
    if (fixed_state_) return false;
    const uint32_t state = BufferStateOf(usage);
    const uint64_t pending = device_->pending_command_serial();
    // With pending serial 7, a buffer last used at serial 5 has decayed to common, so a copy-dest
    // use now costs no barrier and is remembered for serial 7. A vertex use later in serial 7
    // finds copy-dest and gets a transition.
    if (last_serial_ < pending) {
      // Decayed: the earlier work has been submitted; a promotion takes no barrier.
      last_serial_ = pending;
      last_state_ = state;
      return false;
    }
    last_serial_ = pending;
    if (state == last_state_) {
      // Two storage uses in a row keep the same state, yet the second may read what the first
      // wrote, so a UAV barrier orders them. For other states an unchanged state records nothing.
      if (state == D3D12_RESOURCE_STATE_UNORDERED_ACCESS) {
        *barrier = {kD3D12BarrierUav, 0, reinterpret_cast<uint64_t>(resource_), 0, 0, 0};
        return true;
      }
      return false;
    }
    // Reached when the earlier use in this serial mapped to state 0. Promotion out of common is
    // implicit here too.
    if (last_state_ == D3D12_RESOURCE_STATE_COMMON) {
      last_state_ = state;
      return false;
    }
    *barrier = {kD3D12BarrierTransition, 0, reinterpret_cast<uint64_t>(resource_), kD3D12AllSubresources, last_state_,
                state};
    last_state_ = state;
    return true;
  }
  // For single commands, which need their barrier in the list right before them.
  // BarrierRenderPassResources calls TrackUsage itself, to gather the barriers of a pass into one
  // batch.
  void RecordUsage(uint32_t usage) {
    D3D12ResourceBarrier barrier;
    if (TrackUsage(usage, &barrier)) IssueBarriers(device_->context().list, {barrier});
  }

  // Zeroes [offset, offset + size) in the command list (a host write for an upload buffer).
  GpuErrorPtr ClearRange(uint64_t offset, uint64_t size) {
    if (size == 0) return nullptr;
    if (mapped_) {
      std::memset(mapped_ + offset, 0, size);
      return nullptr;
    }
    // Without a host mapping the zeros are copied in by the command list, so the context has to be
    // open. They come from an upload buffer of the same size, which the device releases once the
    // pending serial has completed.
    D3D12Device::Upload upload;
    if (GpuErrorPtr error = device_->AllocateUpload(size, 4, upload)) return error;
    std::memset(upload.mapped, 0, size);
    RecordUsage(WGPUBufferUsage_CopyDst);
    device_->context().list->CopyBufferRegion(resource_, offset, upload.resource, upload.offset, size);
    return nullptr;
  }
  // The whole buffer zeroed when it was never written.
  GpuErrorPtr EnsureInitialized() {
    if (initialized_) return nullptr;
    initialized_ = true;
    // Uses allocated_ and not the WebGPU size, so the rounded-up tail is zero as well.
    return ClearRange(0, allocated_);
  }
  // Before [offset, offset + size) is written: a write of the whole buffer needs no clear. Whether
  // this step zeroed the range.
  GpuErrorPtr EnsureInitializedForWrite(uint64_t offset, uint64_t size, bool& cleared) {
    cleared = false;
    if (initialized_) return nullptr;
    // In a 64-byte buffer, a write of bytes 0 to 63 needs no clear. A write of bytes 16 to 31
    // zeroes the whole buffer first, and `cleared` then lets ClearBuffer skip its own zeroing.
    if (offset == 0 && size >= buffer_->size()) {
      initialized_ = true;
      return nullptr;
    }
    cleared = true;
    return EnsureInitialized();
  }

 private:
  // The growth of context.heaps tells whether NoteHeapUse added this heap. The pointer goes into
  // memory_heaps in just that case, so the two lists stay in step. The submission reads
  // memory_heaps to make the heaps resident.
  void Note() {
    D3D12CommandContext& context = device_->context();
    const size_t before = context.heaps.size();
    heap_use_.heap = reinterpret_cast<uint64_t>(&heap_);
    NoteHeapUse(context, heap_use_, device_->pending_command_serial());
    if (context.heaps.size() != before) context.memory_heaps.push_back(&heap_);
  }

  D3D12Device* device_;
  GpuBuffer* buffer_;
  ID3D12Resource* resource_ = nullptr;
  // Byte size of the resource: the WebGPU size, taken as at least 4 and rounded up to a multiple
  // of 256.
  uint64_t allocated_ = 0;
  // Host address of an upload-heap buffer, kept for its whole life. Null for the others, whose
  // bytes are changed through the command list.
  uint8_t* mapped_ = nullptr;
  bool fixed_state_ = false;
  bool initialized_ = false;
  // The Direct3D state after the last tracked use. It counts only while last_serial_ equals the
  // pending serial; once that has moved on, the buffer is taken to be back in common.
  uint32_t last_state_ = 0;
  uint64_t last_serial_ = 0;
  D3D12MemoryHeap heap_;
  D3D12HeapUse heap_use_;
};

// Returns the buffer's Direct3D part, creating it on first use. Null means failure, with the
// reason in `*error`. The bytes of a buffer mapped at creation are brought over here: straight
// into an upload-heap buffer, otherwise by a recorded copy, which is why that path opens the
// command context itself.
D3D12Buffer* GetBuffer(D3D12Device& device, GpuBuffer* buffer, GpuErrorPtr* error) {
  if (auto* part = static_cast<D3D12Buffer*>(buffer->backend_part())) return part;
  auto part = std::make_unique<D3D12Buffer>(&device, buffer);
  if (GpuErrorPtr failed = part->Initialize()) {
    *error = GPU_PASS_ERROR(std::move(failed), kCheckD3D12CreateBuffer);
    return nullptr;
  }
  // Taken before the move, which hands ownership to the core buffer. The part itself stays where
  // it is, so the pointer remains valid.
  D3D12Buffer* raw = part.get();
  buffer->set_backend_part(std::move(part));
  // A buffer mapped at creation brings its bytes.
  if (uint8_t* host = buffer->GetMappedPointer(); host && buffer->size() > 0) {
    if (raw->mapped()) {
      std::memcpy(raw->mapped(), host, buffer->size());
    } else {
      D3D12Device::Upload upload;
      if (GpuErrorPtr failed = device.OpenCommandContext()) {
        *error = GPU_PASS_ERROR(std::move(failed), kCheckD3D12CreateBuffer);
        return nullptr;
      }
      if (GpuErrorPtr failed = device.AllocateUpload(buffer->size(), 4, upload)) {
        *error = GPU_PASS_ERROR(std::move(failed), kCheckD3D12CreateBuffer);
        return nullptr;
      }
      std::memcpy(upload.mapped, host, buffer->size());
      raw->RecordUsage(WGPUBufferUsage_CopyDst);
      device.context().list->CopyBufferRegion(raw->resource(), 0, upload.resource, upload.offset, buffer->size());
    }
    // The host bytes cover the full WebGPU size, so a later read or partial write must not zero
    // the buffer.
    raw->set_initialized();
  }
  return raw;
}

// ---- Textures

class D3D12Texture : public GpuBackendPart {
 public:
  D3D12Texture(D3D12Device* device, GpuTexture* texture) : device_(device), texture_(texture) {}
  // As for buffers, the heap is untracked while heap_ still exists, and the resource goes through
  // ReleaseWhenDone because recorded work may refer to it.
  ~D3D12Texture() override {
    device_->residency().Forget(&heap_);
    if (resource_) device_->ReleaseWhenDone(resource_);
  }

  // Translates the core texture to a resource on the default heap. A format code that maps to 0 is
  // refused. The resource starts in the common state, and states_ follows its subresources from
  // there.
  GpuErrorPtr Initialize() {
    const GpuTexture& t = *texture_;
    const uint32_t format = D3D12DxgiFormatOf(t.format_code());
    if (format == 0)
      return GPU_ERROR(GpuErrorKind::Internal, "Unimplemented: this texture format on the Direct3D 12 back end",
                       kCheckD3D12CreateTexture);
    D3D12_RESOURCE_DESC desc{};
    const bool three_d = t.dimension() == WGPUTextureDimension_3D;
    desc.Dimension = three_d ? D3D12_RESOURCE_DIMENSION_TEXTURE3D
                     : t.dimension() == WGPUTextureDimension_1D ? D3D12_RESOURCE_DIMENSION_TEXTURE1D
                                                                : D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    desc.Width = t.width();
    desc.Height = t.height();
    // One field serves two meanings in Direct3D: depth slices for a 3-D texture, array layers for
    // the others.
    desc.DepthOrArraySize = static_cast<UINT16>(t.depth_or_array_layers());
    desc.MipLevels = static_cast<UINT16>(t.mip_level_count());
    desc.Format = static_cast<DXGI_FORMAT>(format);
    desc.SampleDesc.Count = t.sample_count();
    desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
    // The internal usages join the public ones, as the creation flags cannot be changed later and
    // a missing flag would rule out the matching view.
    const uint32_t usage = t.usage() | t.internal_usage();
    // Aspect bit 2 is depth and bit 4 is stencil, so 6 tests for either. It decides between the
    // depth-stencil and the render-target flag, which Direct3D does not accept together.
    const bool depth_stencil = (t.format().aspects & 6) != 0;
    if (usage & WGPUTextureUsage_RenderAttachment)
      desc.Flags |= depth_stencil ? D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL : D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    if (usage & WGPUTextureUsage_StorageBinding) desc.Flags |= D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
    const D3D12_HEAP_PROPERTIES properties = HeapProperties(D3D12_HEAP_TYPE_DEFAULT);
    if (GpuErrorPtr error = CheckHResult(
            device_->d3d()->CreateCommittedResource(&properties, D3D12_HEAP_FLAG_NONE, &desc,
                                                    D3D12_RESOURCE_STATE_COMMON, nullptr, IID_ID3D12Resource,
                                                    reinterpret_cast<void**>(&resource_)),
            "ID3D12Device::CreateCommittedResource"))
      return error;
    // The size is asked from the runtime, since layout and alignment make it differ from texels
    // times bytes per texel.
    const D3D12_RESOURCE_ALLOCATION_INFO info = device_->d3d()->GetResourceAllocationInfo(0, 1, &desc);
    heap_.size = info.SizeInBytes;
    heap_.segment = device_->caps().unified_memory ? kD3D12SegmentNonLocal : kD3D12SegmentLocal;
    heap_.pageable = static_cast<ID3D12Pageable*>(resource_);
    // A 3-D texture is tracked with one layer, because its depth slices are not subresources; a
    // 2-D array of 6 layers is tracked with 6. The creation flags go along as they bear on the
    // states the resource can take.
    states_ = std::make_unique<D3D12TextureStates>(
        reinterpret_cast<uint64_t>(resource_), t.format_code(), t.format().aspects,
        static_cast<uint16_t>(three_d ? 1 : t.depth_or_array_layers()), static_cast<uint8_t>(t.mip_level_count()),
        static_cast<uint32_t>(desc.Flags));
    states_->heap().heap = reinterpret_cast<uint64_t>(&heap_);
    NameD3D12Object(*device_, resource_, "Brontile_Texture", texture_->label());
    return nullptr;
  }

  ID3D12Resource* resource() const { return resource_; }
  GpuTexture* texture() const { return texture_; }
  D3D12TextureStates& states() { return *states_; }
  D3D12MemoryHeap& heap() { return heap_; }
  uint32_t Subresource(uint32_t level, uint32_t layer, uint8_t aspect) const {
    return states_->SubresourceIndex(level, layer, aspect);
  }

  // Pairs context.heaps with memory_heaps as D3D12Buffer does. The use record sits in the
  // texture's state object, where PrepareTexturePassBarriers can reach it too.
  void NoteHeap() {
    D3D12CommandContext& context = device_->context();
    const size_t before = context.heaps.size();
    NoteHeapUse(context, states_->heap(), device_->pending_command_serial());
    if (context.heaps.size() != before) context.memory_heaps.push_back(&heap_);
  }

  // Moves a range to the state of `usage`, recording the barriers now.
  void RecordUsage(uint32_t usage, const GpuSubresourceRange& range) {
    NoteHeap();
    std::vector<D3D12ResourceBarrier> barriers;
    const uint32_t state = D3D12StateOfUsage(usage, (states_->aspects() & 6) != 0);
    const uint64_t pending = device_->pending_command_serial();
    PerSubresourceStore<TextureStateRecord>& store = states_->states();
    // Walks the aspect bits 1, 2 and 4 and skips those that the range or the texture lacks.
    for (uint8_t aspect = 1; aspect <= 4; aspect <<= 1) {
      if (!(range.aspects & aspect & states_->aspects())) continue;
      const uint32_t a = store.AspectIndex(aspect);
      // Shortcut for a full aspect whose subresources share one record: a single call moves them
      // together, and the changed record is stored back for the lot. A texture with 10 levels then
      // takes one step and not 10.
      const bool whole = range.base_array_layer == 0 && range.layer_count == states_->layers() &&
                         range.base_mip_level == 0 && range.level_count == states_->levels();
      if (whole && store.AspectUniform(a)) {
        TextureStateRecord record = store.AspectValue(a);
        TransitionTextureRange(*states_, barriers, {aspect, 0, states_->layers(), 0, states_->levels()}, record, state,
                               pending);
        store.Update(a, 0, states_->layers(), 0, states_->levels(), [&](TextureStateRecord& r) { r = record; });
        continue;
      }
      // The subresources may be in different states here, so each is moved from its own record and
      // stored back by itself.
      for (uint32_t layer = range.base_array_layer; layer < range.base_array_layer + range.layer_count; ++layer) {
        for (uint32_t level = range.base_mip_level; level < range.base_mip_level + range.level_count; ++level) {
          TextureStateRecord record = store.Get(a, layer, level);
          TransitionTextureRange(*states_, barriers, {aspect, layer, 1, level, 1}, record, state, pending);
          store.Set(a, layer, level, record);
        }
      }
    }
    // Issued at once, because the caller records the command that needs the new state right after
    // this returns.
    IssueBarriers(device_->context().list, barriers);
  }

  // Zeroes the subresources of `range` never written.
  GpuErrorPtr EnsureInitialized(const GpuSubresourceRange& range);

 private:
  D3D12Device* device_;
  GpuTexture* texture_;
  ID3D12Resource* resource_ = nullptr;
  D3D12MemoryHeap heap_;
  std::unique_ptr<D3D12TextureStates> states_;
};

// Creates the part on first use, as GetBuffer does, but records nothing. Unwritten texels are
// dealt with later, by EnsureInitialized or by the load of a render pass.
D3D12Texture* GetTexture(D3D12Device& device, GpuTexture* texture, GpuErrorPtr* error) {
  if (auto* part = static_cast<D3D12Texture*>(texture->backend_part())) return part;
  auto part = std::make_unique<D3D12Texture>(&device, texture);
  if (GpuErrorPtr failed = part->Initialize()) {
    *error = GPU_PASS_ERROR(std::move(failed), kCheckD3D12CreateTexture);
    return nullptr;
  }
  D3D12Texture* raw = part.get();
  texture->set_backend_part(std::move(part));
  return raw;
}

// ---- Buffer-texture copies

TexelBlockInfo BlockOf(const GpuTexture& texture, uint8_t aspects) {
  // aspects & -aspects keeps the lowest set bit: 6 (depth and stencil) gives 2, so depth decides
  // the block size.
  const GpuAspectInfo& info = texture.format().GetAspectInfo(static_cast<uint8_t>(aspects & -aspects));
  return {info.blockByteSize, info.blockWidth, info.blockHeight};
}

// Direct3D demands a footprint offset at a multiple of 512 and a row pitch at a multiple of 256.
// The split provides the first; the pitch is passed through unchanged, so the caller has to bring
// a valid one.
D3D12_TEXTURE_COPY_LOCATION FootprintLocation(ID3D12Resource* buffer, const TextureCopyPiece& piece, uint32_t format,
                                              uint32_t bytes_per_row) {
  D3D12_TEXTURE_COPY_LOCATION location{};
  location.pResource = buffer;
  location.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  location.PlacedFootprint.Offset = piece.aligned_offset;
  location.PlacedFootprint.Footprint.Format = static_cast<DXGI_FORMAT>(format);
  location.PlacedFootprint.Footprint.Width = piece.buffer_size.width;
  location.PlacedFootprint.Footprint.Height = piece.buffer_size.height;
  location.PlacedFootprint.Footprint.Depth = piece.buffer_size.depth;
  location.PlacedFootprint.Footprint.RowPitch = bytes_per_row;
  return location;
}

// The index names one level, layer and plane. The position inside that subresource goes into the
// arguments or the box of CopyTextureRegion.
D3D12_TEXTURE_COPY_LOCATION SubresourceLocation(ID3D12Resource* texture, uint32_t subresource) {
  D3D12_TEXTURE_COPY_LOCATION location{};
  location.pResource = texture;
  location.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  location.SubresourceIndex = subresource;
  return location;
}

// Direction 0: buffer to texture; 1: texture to buffer. The offsets are laid out as WebGPU lays them.
void RecordBufferTextureCopy(uint32_t direction, ID3D12GraphicsCommandList* list, ID3D12Resource* buffer,
                             const BufferCopyRecord& buffer_copy, D3D12Texture& texture,
                             const TextureCopyRecord& texture_copy, const WGPUExtent3D& size) {
  const GpuTexture& core = *texture.texture();
  const uint8_t aspects = texture_copy.aspects ? texture_copy.aspects : core.format().aspects;
  // One plane is copied per call; with several aspects selected it is the one of the lowest bit.
  const uint8_t aspect = static_cast<uint8_t>(aspects & -aspects);
  const TexelBlockInfo block = BlockOf(core, aspects);
  // The copy size is in texels, the buffer layout in blocks: 64 texels of a format with 4x4 blocks
  // are 16 blocks.
  const uint32_t width_blocks = size.width / block.width;
  const uint32_t height_blocks = size.height / block.height;
  uint32_t bytes_per_row = buffer_copy.bytes_per_row;
  // WebGPU lets a one-row copy leave the pitch undefined, but a footprint needs one, and the split
  // divides by it. 100 texels of 4 bytes take 400 bytes and get a pitch of 512.
  if (bytes_per_row == 0xFFFFFFFFu || bytes_per_row == 0)
    bytes_per_row = static_cast<uint32_t>(AlignUp(uint64_t{width_blocks} * block.byte_size, 256));
  uint32_t rows_per_image = buffer_copy.rows_per_image;
  // Without a value the images are stacked tightly. The number sets the distance from one layer or
  // slice to the next, so it has no effect on a single one.
  if (rows_per_image == 0xFFFFFFFFu || rows_per_image == 0) rows_per_image = height_blocks;
  const uint32_t format = D3D12DxgiFormatOf(core.format_code());
  const CopyOrigin3D origin{texture_copy.origin.x, texture_copy.origin.y, texture_copy.origin.z};
  // Records one piece in either direction. `texture_z` is passed beside the piece, because an
  // array layer is chosen through the subresource and then uses z = 0, while a 3-D copy passes the
  // slice.
  auto copy_piece = [&](const TextureCopyPiece& piece, uint32_t subresource, uint32_t texture_z) {
    const D3D12_TEXTURE_COPY_LOCATION footprint = FootprintLocation(buffer, piece, format, bytes_per_row);
    const D3D12_TEXTURE_COPY_LOCATION image = SubresourceLocation(texture.resource(), subresource);
    if (direction == 0) {
      // The box is in coordinates of the copy's source, which is the footprint here and the
      // texture in the other direction. A piece at buffer offset (8, 1) that copies 30 by 4 texels
      // gets the box from (8, 1) to (38, 5).
      const D3D12_BOX box{piece.buffer_offset.x,
                          piece.buffer_offset.y,
                          piece.buffer_offset.z,
                          piece.buffer_offset.x + piece.copy_size.width,
                          piece.buffer_offset.y + piece.copy_size.height,
                          piece.buffer_offset.z + piece.copy_size.depth};
      list->CopyTextureRegion(&image, piece.texture_offset.x, piece.texture_offset.y, texture_z, &footprint, &box);
    } else {
      const D3D12_BOX box{piece.texture_offset.x,
                          piece.texture_offset.y,
                          texture_z,
                          piece.texture_offset.x + piece.copy_size.width,
                          piece.texture_offset.y + piece.copy_size.height,
                          texture_z + piece.copy_size.depth};
      list->CopyTextureRegion(&footprint, piece.buffer_offset.x, piece.buffer_offset.y, piece.buffer_offset.z, &image,
                              &box);
    }
  };
  if (core.dimension() == WGPUTextureDimension_3D) {
    // A level of a 3-D texture is one subresource per aspect, so the layer is 0 and depth is
    // addressed through z.
    const uint32_t subresource = texture.Subresource(texture_copy.mip_level, 0, aspect);
    for (const TextureCopyPiece& piece :
         SplitTextureCopy3D(origin, {size.width, size.height, size.depthOrArrayLayers}, block, buffer_copy.offset,
                            bytes_per_row, rows_per_image))
      copy_piece(piece, subresource, piece.texture_offset.z);
    return;
  }
  const CopyOrigin3D layer_origin{origin.x, origin.y, 0};
  const CopyExtent3D layer_size{size.width, size.height, 1};
  // Two layers are split up front and the loop derives the later ones from them, by a shift where
  // the alignment allows it. For a single layer the second entry stays empty, and the loop does
  // not look at it.
  const TextureCopyLayersSplit split = SplitTextureCopyLayers(layer_origin, {size.width, size.height,
                                                                            size.depthOrArrayLayers},
                                                              block, buffer_copy.offset, bytes_per_row, rows_per_image);
  for (uint32_t layer = 0; layer < size.depthOrArrayLayers; ++layer) {
    const TextureCopyLayerSplit pieces = SplitOfTextureCopyLayer(split, layer_origin, layer_size, block,
                                                                 buffer_copy.offset, bytes_per_row, rows_per_image,
                                                                 layer);
    // For arrays origin.z is the first layer: it moves into the subresource index, and the pieces
    // are placed at z = 0.
    const uint32_t subresource = texture.Subresource(texture_copy.mip_level, origin.z + layer, aspect);
    for (uint32_t i = 0; i < pieces.count; ++i) copy_piece(pieces.pieces[i], subresource, 0);
  }
}

// Zeroes by copying from upload buffers, one subresource at a time, and skips those already
// written. The zeroed ones are left in the copy-dest state, so callers have to record their own
// usage afterwards. The command context has to be open.
GpuErrorPtr D3D12Texture::EnsureInitialized(const GpuSubresourceRange& range) {
  if (texture_->IsContentInitialized(range)) return nullptr;
  const GpuTexture& t = *texture_;
  const bool three_d = t.dimension() == WGPUTextureDimension_3D;
  for (uint8_t aspect = 1; aspect <= 4; aspect <<= 1) {
    if (!(range.aspects & aspect & t.format().aspects)) continue;
    for (uint32_t level = range.base_mip_level; level < range.base_mip_level + range.level_count; ++level) {
      for (uint32_t layer = range.base_array_layer; layer < range.base_array_layer + range.layer_count; ++layer) {
        const GpuSubresourceRange one{aspect, layer, 1, level, 1};
        if (t.IsContentInitialized(one)) continue;
        const TexelBlockInfo block = BlockOf(t, aspect);
        // Level sizes halve, rounding down, and stop at 1: a width of 5 gives 5, 2 and 1.
        const uint32_t width = std::max(1u, t.width() >> level);
        const uint32_t height = std::max(1u, t.height() >> level);
        const uint32_t depth = three_d ? std::max(1u, t.depth_or_array_layers() >> level) : 1;
        // A partial block counts as a whole one. A level 5 texels high with 4x4 blocks has 2 block
        // rows, and the copy below is rounded up to 8 texels to cover them.
        const uint32_t rows = (height + block.height - 1) / block.height;
        const uint32_t bytes_per_row =
            static_cast<uint32_t>(AlignUp(uint64_t{(width + block.width - 1) / block.width} * block.byte_size, 256));
        const uint64_t bytes = uint64_t{bytes_per_row} * rows * depth;
        D3D12Device::Upload upload;
        // With the zeros at a placement-aligned offset the split yields a single piece, also for a
        // 3-D level.
        if (GpuErrorPtr error = device_->AllocateUpload(bytes, kD3D12TextureDataPlacementAlignment, upload))
          return error;
        std::memset(upload.mapped, 0, bytes);
        RecordUsage(WGPUTextureUsage_CopyDst, one);
        // The records carry empty object references. RecordBufferTextureCopy gets the resource and
        // the texture as arguments and reads from the records just the layout, level, origin and
        // aspect.
        BufferCopyRecord source{GpuRef<GpuBuffer>(), upload.offset, bytes_per_row, rows};
        TextureCopyRecord destination{GpuRef<GpuTexture>(), level, {0, three_d ? 0 : layer, 0}, aspect};
        RecordBufferTextureCopy(0, device_->context().list, upload.resource, source, *this, destination,
                                {(width + block.width - 1) / block.width * block.width, rows * block.height, depth});
        // Marked as soon as the copy is recorded, so a later command in the same list does not
        // zero the texels again and wipe what was written in between.
        texture_->SetContentInitialized(one, true);
      }
    }
  }
  return nullptr;
}

// The subresources a copy touches.
GpuSubresourceRange CopyRange(const TextureCopyRecord& copy, const WGPUExtent3D& size) {
  const GpuTexture& texture = *copy.texture;
  const uint8_t aspects = copy.aspects ? copy.aspects : texture.format().aspects;
  // A 3-D copy touches one subresource whatever its depth range. For an array, origin.z and the
  // depth are layers: origin.z = 3 with depth 2 gives layers 3 and 4.
  if (texture.dimension() == WGPUTextureDimension_3D) return {aspects, 0, 1, copy.mip_level, 1};
  return {aspects, copy.origin.z, size.depthOrArrayLayers, copy.mip_level, 1};
}

// Whether the copy writes every texel of its subresources.
bool CoversSubresources(const TextureCopyRecord& copy, const WGPUExtent3D& size) {
  const GpuTexture& texture = *copy.texture;
  const uint32_t width = std::max(1u, texture.width() >> copy.mip_level);
  const uint32_t height = std::max(1u, texture.height() >> copy.mip_level);
  // Larger than the level is accepted, because copies of block formats are measured in whole
  // blocks: a 5 by 5 level is covered by an 8 by 8 copy.
  if (copy.origin.x != 0 || copy.origin.y != 0 || size.width < width || size.height < height) return false;
  if (texture.dimension() == WGPUTextureDimension_3D) {
    const uint32_t depth = std::max(1u, texture.depth_or_array_layers() >> copy.mip_level);
    return copy.origin.z == 0 && size.depthOrArrayLayers >= depth;
  }
  // Layers outside the copy are not part of its range either, so full width and height are enough
  // for an array.
  return true;
}

// Empty copies are valid in WebGPU and do nothing. The handlers drop them before the size
// arithmetic, where a depth of 0 would wrap in depth - 1.
bool AnyZero(const WGPUExtent3D& size) { return size.width == 0 || size.height == 0 || size.depthOrArrayLayers == 0; }

// ---- Query sets

class D3D12QuerySet : public GpuBackendPart {
 public:
  // available_ has one flag per query, false until a write of that query is recorded.
  // ResolveQuerySet reads the flags to decide which results exist.
  D3D12QuerySet(D3D12Device* device, GpuQuerySet* set) : device_(device), set_(set), available_(set->count()) {}
  ~D3D12QuerySet() override { ReleaseCom(heap_); }
  GpuErrorPtr Initialize() {
    D3D12_QUERY_HEAP_DESC desc{};
    desc.Type = set_->query_type() == WGPUQueryType_Occlusion ? D3D12_QUERY_HEAP_TYPE_OCCLUSION
                                                                : D3D12_QUERY_HEAP_TYPE_TIMESTAMP;
    // A WebGPU set may hold no queries, while a Direct3D query heap needs at least one.
    desc.Count = std::max(1u, set_->count());
    return CheckHResult(device_->d3d()->CreateQueryHeap(&desc, IID_ID3D12QueryHeap, reinterpret_cast<void**>(&heap_)),
                        "ID3D12Device::CreateQueryHeap");
  }
  ID3D12QueryHeap* heap() const { return heap_; }
  std::vector<bool>& available() { return available_; }
  // Occlusion queries are resolved as binary ones, so the result is 0 or 1 and not a sample count.
  D3D12_QUERY_TYPE type() const {
    return set_->query_type() == WGPUQueryType_Occlusion ? D3D12_QUERY_TYPE_BINARY_OCCLUSION : D3D12_QUERY_TYPE_TIMESTAMP;
  }

 private:
  D3D12Device* device_;
  GpuQuerySet* set_;
  ID3D12QueryHeap* heap_ = nullptr;
  std::vector<bool> available_;
};

// Follows the first-use pattern of GetBuffer. A set whose heap could not be created gets no part,
// so the next call tries again.
D3D12QuerySet* GetQuerySet(D3D12Device& device, GpuQuerySet* set, GpuErrorPtr* error) {
  if (auto* part = static_cast<D3D12QuerySet*>(set->backend_part())) return part;
  auto part = std::make_unique<D3D12QuerySet>(&device, set);
  if (GpuErrorPtr failed = part->Initialize()) {
    *error = std::move(failed);
    return nullptr;
  }
  D3D12QuerySet* raw = part.get();
  set->set_backend_part(std::move(part));
  return raw;
}

// ---- Recording

constexpr uint32_t kPixColor = 0xFF000000;
using PixBeginFn = void (*)(ID3D12GraphicsCommandList*, uint64_t, const char*);
using PixEndFn = void (*)(ID3D12GraphicsCommandList*);

// Turns one command buffer into calls on the device's open command list. Commands outside passes
// go through Command; a pass is consumed as a whole by RenderPass or ComputePass. A handler has to
// take its command, and the data trailing it, off the stream before it returns successfully, or
// the next id would be read from the wrong place.
class Recorder {
 public:
  Recorder(D3D12Device& device, GpuCommandBuffer& buffer)
      : device_(device), context_(device.context()), list_(context_.list), buffer_(buffer) {}

  GpuErrorPtr Run() {
    // The context holds the command buffer from here on, and the submission passes it to
    // KeepUntilDone. It thus lives until the GPU is done with its commands.
    context_.temporary_buffers.push_back(GpuRef<GpuRefCounted>(&buffer_));
    context_.needs_submit = true;
    GpuCommandStream& stream = buffer_.commands();
    ResetCommandAllocator(stream);
    uint32_t id = 0;
    while (stream.NextCommandId(&id)) {
      if (GpuErrorPtr error = Command(stream, id)) return GPU_PASS_ERROR(std::move(error), kCheckD3D12Record);
    }
    return nullptr;
  }

 private:
  D3D12Buffer* Buffer(GpuBuffer* buffer, GpuErrorPtr& error) { return GetBuffer(device_, buffer, &error); }
  D3D12Texture* Texture(GpuTexture* texture, GpuErrorPtr& error) { return GetTexture(device_, texture, &error); }

  // A copy that overwrites its subresources completely just marks them as written. A partial one
  // has the rest zeroed first, so the texels it leaves alone do not show old memory. The copy-dest
  // usage comes last, as zeroing records barriers of its own.
  GpuErrorPtr PrepareDestination(D3D12Texture& texture, const TextureCopyRecord& copy, const WGPUExtent3D& size) {
    const GpuSubresourceRange range = CopyRange(copy, size);
    if (CoversSubresources(copy, size)) {
      texture.texture()->SetContentInitialized(range, true);
    } else if (GpuErrorPtr error = texture.EnsureInitialized(range)) {
      return error;
    }
    texture.RecordUsage(WGPUTextureUsage_CopyDst, range);
    return nullptr;
  }
  // Texels that were never written have to read as zero. Zeroing leaves them in copy-dest, so the
  // move to copy-source has to follow it; in the other order the copy would find the wrong state.
  GpuErrorPtr PrepareSource(D3D12Texture& texture, const TextureCopyRecord& copy, const WGPUExtent3D& size) {
    const GpuSubresourceRange range = CopyRange(copy, size);
    if (GpuErrorPtr error = texture.EnsureInitialized(range)) return error;
    texture.RecordUsage(WGPUTextureUsage_CopySrc, range);
    return nullptr;
  }

  // Handles a command outside passes, and the debug and timestamp commands that PassCommands
  // forwards. The part lookups fill `error`, so a null part means that it is set.
  GpuErrorPtr Command(GpuCommandStream& stream, uint32_t id) {
    GpuErrorPtr error;
    switch (static_cast<GpuCommand>(id)) {
      case GpuCommand::CopyBufferToBuffer: {
        auto* cmd = NextCommand<CopyBufferToBufferCmd>(stream);
        // The command has been taken off the stream by now, so an empty copy can return at once.
        if (cmd->size == 0) return nullptr;
        D3D12Buffer* source = Buffer(cmd->source.get(), error);
        if (!source) return error;
        D3D12Buffer* destination = Buffer(cmd->destination.get(), error);
        if (!destination) return error;
        // Zeroing comes before both usages. It puts a buffer into copy-dest, while the source has
        // to be in copy-source when the copy is recorded.
        if (GpuErrorPtr failed = source->EnsureInitialized()) return failed;
        bool cleared = false;
        if (GpuErrorPtr failed =
                destination->EnsureInitializedForWrite(cmd->destination_offset, cmd->size, cleared))
          return failed;
        source->RecordUsage(WGPUBufferUsage_CopySrc);
        destination->RecordUsage(WGPUBufferUsage_CopyDst);
        list_->CopyBufferRegion(destination->resource(), cmd->destination_offset, source->resource(),
                                cmd->source_offset, cmd->size);
        return nullptr;
      }
      case GpuCommand::CopyBufferToTexture: {
        auto* cmd = NextCommand<CopyBufferToTextureCmd>(stream);
        if (AnyZero(cmd->copy_size)) return nullptr;
        D3D12Buffer* source = Buffer(cmd->source.buffer.get(), error);
        if (!source) return error;
        D3D12Texture* texture = Texture(cmd->destination.texture.get(), error);
        if (!texture) return error;
        if (GpuErrorPtr failed = source->EnsureInitialized()) return failed;
        if (GpuErrorPtr failed = PrepareDestination(*texture, cmd->destination, cmd->copy_size)) return failed;
        // Recorded after the destination is prepared, directly ahead of the copy. The clears in
        // between touch the texture and upload buffers, not this source.
        source->RecordUsage(WGPUBufferUsage_CopySrc);
        RecordBufferTextureCopy(0, list_, source->resource(), cmd->source, *texture, cmd->destination,
                                cmd->copy_size);
        return nullptr;
      }
      case GpuCommand::CopyTextureToBuffer: {
        auto* cmd = NextCommand<CopyTextureToBufferCmd>(stream);
        if (AnyZero(cmd->copy_size)) return nullptr;
        D3D12Texture* texture = Texture(cmd->source.texture.get(), error);
        if (!texture) return error;
        D3D12Buffer* destination = Buffer(cmd->destination.buffer.get(), error);
        if (!destination) return error;
        // The rows a copy skips keep their contents: an unwritten buffer is zeroed whole first.
        if (GpuErrorPtr failed = destination->EnsureInitialized()) return failed;
        if (GpuErrorPtr failed = PrepareSource(*texture, cmd->source, cmd->copy_size)) return failed;
        destination->RecordUsage(WGPUBufferUsage_CopyDst);
        RecordBufferTextureCopy(1, list_, destination->resource(), cmd->destination, *texture, cmd->source,
                                cmd->copy_size);
        return nullptr;
      }
      case GpuCommand::CopyTextureToTexture:
        return CopyTextureToTexture(stream);
      case GpuCommand::ClearBuffer: {
        auto* cmd = NextCommand<ClearBufferCmd>(stream);
        if (cmd->size == 0) return nullptr;
        D3D12Buffer* buffer = Buffer(cmd->buffer.get(), error);
        if (!buffer) return error;
        bool cleared = false;
        if (GpuErrorPtr failed = buffer->EnsureInitializedForWrite(cmd->offset, cmd->size, cleared)) return failed;
        // For a clear of the full size EnsureInitializedForWrite leaves the work to the caller and
        // reports false, so the zeroing happens here. When it reports true, the whole buffer is
        // zero already and this range with it.
        if (!cleared) return buffer->ClearRange(cmd->offset, cmd->size);
        return nullptr;
      }
      case GpuCommand::WriteBuffer: {
        auto* cmd = NextCommand<WriteBufferCmd>(stream);
        // The bytes follow the command in the stream. They are taken before the size test, so the
        // stream stands at the next command even when there is nothing to write.
        const uint8_t* data = NextCommandData(stream, TrailingDataSize(*cmd), TrailingDataAlignment<WriteBufferCmd>());
        if (cmd->size == 0) return nullptr;
        D3D12Buffer* buffer = Buffer(cmd->buffer.get(), error);
        if (!buffer) return error;
        D3D12Device::Upload upload;
        // The data goes through an upload buffer and a recorded copy, since the write has to take
        // its place among the commands before and after it.
        if (GpuErrorPtr failed = device_.AllocateUpload(cmd->size, 4, upload)) return failed;
        std::memcpy(upload.mapped, data, cmd->size);
        bool cleared = false;
        if (GpuErrorPtr failed = buffer->EnsureInitializedForWrite(cmd->offset, cmd->size, cleared)) return failed;
        buffer->RecordUsage(WGPUBufferUsage_CopyDst);
        list_->CopyBufferRegion(buffer->resource(), cmd->offset, upload.resource, upload.offset, cmd->size);
        return nullptr;
      }
      case GpuCommand::ResolveQuerySet:
        return ResolveQuerySet(stream);
      case GpuCommand::WriteTimestamp: {
        auto* cmd = NextCommand<WriteTimestampCmd>(stream);
        D3D12QuerySet* set = GetQuerySet(device_, cmd->query_set.get(), &error);
        if (!set) return error;
        // A timestamp has no begin; EndQuery alone writes it. The flag is set while recording, so
        // a resolve later in the same list already sees the query as available.
        list_->EndQuery(set->heap(), D3D12_QUERY_TYPE_TIMESTAMP, cmd->query_index);
        set->available()[cmd->query_index] = true;
        return nullptr;
      }
      case GpuCommand::PushDebugGroup:
      case GpuCommand::InsertDebugMarker: {
        const char* text = nullptr;
        // The two commands have different types, so each is read with its own. Both put the text
        // in the trailing data.
        if (static_cast<GpuCommand>(id) == GpuCommand::PushDebugGroup) {
          auto* cmd = NextCommand<PushDebugGroupCmd>(stream);
          text = reinterpret_cast<const char*>(
              NextCommandData(stream, TrailingDataSize(*cmd), TrailingDataAlignment<PushDebugGroupCmd>()));
        } else {
          auto* cmd = NextCommand<InsertDebugMarkerCmd>(stream);
          text = reinterpret_cast<const char*>(
              NextCommandData(stream, TrailingDataSize(*cmd), TrailingDataAlignment<InsertDebugMarkerCmd>()));
        }
        const D3D12PlatformFunctions& f = device_.functions();
        // The marker functions are optional. This test comes after the text was read, so the
        // stream moves on whether or not they are there.
        if (!f.PixLoaded()) return nullptr;
        auto* mark = reinterpret_cast<PixBeginFn>(static_cast<GpuCommand>(id) == GpuCommand::PushDebugGroup
                                                      ? f.PIXBeginEventOnCommandList
                                                      : f.PIXSetMarkerOnCommandList);
        mark(list_, kPixColor, text ? text : "");
        return nullptr;
      }
      case GpuCommand::PopDebugGroup: {
        NextCommand<PopDebugGroupCmd>(stream);
        const D3D12PlatformFunctions& f = device_.functions();
        if (f.PixLoaded()) reinterpret_cast<PixEndFn>(f.PIXEndEventOnCommandList)(list_);
        return nullptr;
      }
      case GpuCommand::BeginRenderPass:
        return RenderPass(stream);
      case GpuCommand::BeginComputePass:
        return ComputePass(stream);
      default:
        // Reached by commands that belong inside a pass and by ids this switch does not know.
        // Recording of the command buffer stops with this error.
        return GPU_ERROR(GpuErrorKind::Internal,
                         std::string("Unexpected command outside a pass: ") + GpuCommandName(id),
                         kCheckD3D12UnknownCommand);
    }
  }

  // Chooses among three routes: through a buffer, as a copy of the whole resource, or region by
  // region. Both textures are zeroed where needed and moved to their copy states before the
  // choice, so the routes record no texture barriers themselves.
  GpuErrorPtr CopyTextureToTexture(GpuCommandStream& stream) {
    auto* cmd = NextCommand<CopyTextureToTextureCmd>(stream);
    if (AnyZero(cmd->copy_size)) return nullptr;
    GpuErrorPtr error;
    D3D12Texture* source = Texture(cmd->source.texture.get(), error);
    if (!source) return error;
    D3D12Texture* destination = Texture(cmd->destination.texture.get(), error);
    if (!destination) return error;
    if (GpuErrorPtr failed = PrepareSource(*source, cmd->source, cmd->copy_size)) return failed;
    if (GpuErrorPtr failed = PrepareDestination(*destination, cmd->destination, cmd->copy_size)) return failed;
    const GpuTexture& s = *source->texture();
    const GpuTexture& d = *destination->texture();
    const WGPUExtent3D& size = cmd->copy_size;
    const uint8_t aspects = cmd->source.aspects ? cmd->source.aspects : s.format().aspects;
    // Clearing the lowest bit leaves 0 when there was just one: 2 & 1 is 0, while 6 & 5 is 4.
    const bool single_aspect = (aspects & (aspects - 1)) == 0;
    // Toggle 50 sends copies between different dimensions through a buffer. Toggle 28 does so for
    // one aspect with blocks under 4 bytes when the source level is the higher one: a 2-byte
    // format copied from level 3 to level 1 takes the detour, from level 1 to level 3 it does not.
    if ((device_.IsToggleEnabled(50) && s.dimension() != d.dimension()) ||
        (device_.IsToggleEnabled(28) && single_aspect && cmd->source.mip_level > cmd->destination.mip_level &&
         BlockOf(s, aspects).byte_size < 4)) {
      if (GpuErrorPtr failed = CopyThroughBuffer(*source, *destination, *cmd))
        return GPU_PASS_ERROR(std::move(failed), kCheckD3D12CopyThroughBuffer);
      return nullptr;
    }
    // CopyResource takes everything along, so the aspects have to be complete, both textures need
    // a single level, and the size has to equal both in full. A copy of that size leaves no room
    // for an origin other than zero.
    if (aspects == s.format().aspects && s.dimension() == d.dimension() && s.mip_level_count() == 1 &&
        d.mip_level_count() == 1 && size.width == s.width() && size.width == d.width() && size.height == s.height() &&
        size.height == d.height() && size.depthOrArrayLayers == s.depth_or_array_layers() &&
        size.depthOrArrayLayers == d.depth_or_array_layers()) {
      list_->CopyResource(destination->resource(), source->resource());
      return nullptr;
    }
    const bool s3 = s.dimension() == WGPUTextureDimension_3D;
    const bool d3 = d.dimension() == WGPUTextureDimension_3D;
    for (uint8_t aspect = 1; aspect <= 4; aspect <<= 1) {
      if (!(aspects & aspect)) continue;
      // Between two 3-D textures the depth range fits into the box, so one call per aspect is
      // enough.
      if (s3 && d3) {
        const auto dst = SubresourceLocation(destination->resource(),
                                             destination->Subresource(cmd->destination.mip_level, 0, aspect));
        const auto src = SubresourceLocation(source->resource(), source->Subresource(cmd->source.mip_level, 0, aspect));
        const D3D12_BOX box{cmd->source.origin.x,
                            cmd->source.origin.y,
                            cmd->source.origin.z,
                            cmd->source.origin.x + size.width,
                            cmd->source.origin.y + size.height,
                            cmd->source.origin.z + size.depthOrArrayLayers};
        list_->CopyTextureRegion(&dst, cmd->destination.origin.x, cmd->destination.origin.y,
                                 cmd->destination.origin.z, &src, &box);
        continue;
      }
      // At least one side is not 3-D, so the copy goes slice by slice. A 3-D side stays on layer 0
      // and moves in z; an array side moves through layers at z = 0. Slices 4 and 5 of a volume
      // copied to layer 2 pair z 4 with layer 2 and z 5 with layer 3.
      for (uint32_t i = 0; i < size.depthOrArrayLayers; ++i) {
        const uint32_t src_layer = s3 ? 0 : cmd->source.origin.z + i;
        const uint32_t src_z = s3 ? cmd->source.origin.z + i : 0;
        const uint32_t dst_layer = d3 ? 0 : cmd->destination.origin.z + i;
        const uint32_t dst_z = d3 ? cmd->destination.origin.z + i : 0;
        const auto dst = SubresourceLocation(destination->resource(),
                                             destination->Subresource(cmd->destination.mip_level, dst_layer, aspect));
        const auto src =
            SubresourceLocation(source->resource(), source->Subresource(cmd->source.mip_level, src_layer, aspect));
        const D3D12_BOX box{cmd->source.origin.x, cmd->source.origin.y, src_z,
                            cmd->source.origin.x + size.width, cmd->source.origin.y + size.height, src_z + 1};
        list_->CopyTextureRegion(&dst, cmd->destination.origin.x, cmd->destination.origin.y, dst_z, &src, &box);
      }
    }
    return nullptr;
  }

  // A texture-to-texture copy through a buffer of the copy's size (rows of 256-byte multiples).
  GpuErrorPtr CopyThroughBuffer(D3D12Texture& source, D3D12Texture& destination, const CopyTextureToTextureCmd& cmd) {
    const GpuTexture& s = *source.texture();
    const uint8_t aspects = cmd.source.aspects ? cmd.source.aspects : s.format().aspects;
    const TexelBlockInfo block = BlockOf(s, aspects);
    const WGPUExtent3D& size = cmd.copy_size;
    const uint32_t width_blocks = size.width / block.width;
    const uint32_t height_blocks = size.height / block.height;
    const uint32_t bytes_per_row = static_cast<uint32_t>(AlignUp(uint64_t{width_blocks} * block.byte_size, 256));
    const uint32_t rows_per_image = height_blocks;
    // The last row of the last layer needs no padding. For 100 by 10 texels of 4 bytes in 2 layers
    // the pitch is 512, so this gives 5120 + 4608 + 400 = 10128 bytes. The caller has dropped
    // empty copies, so depth - 1 does not wrap.
    const uint64_t bytes = uint64_t{bytes_per_row} * rows_per_image * (size.depthOrArrayLayers - 1) +
                           uint64_t{bytes_per_row} * (height_blocks - 1) + uint64_t{width_blocks} * block.byte_size;
    WGPUBufferDescriptor descriptor{};
    descriptor.usage = WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;
    descriptor.size = AlignUp(bytes, 4);
    GpuRef<GpuBuffer> temporary;
    if (GpuErrorPtr error = DeviceCreateBuffer(&device_, descriptor, temporary))
      return GPU_PASS_ERROR(std::move(error), kCheckD3D12CreateBuffer);
    GpuErrorPtr error;
    D3D12Buffer* buffer = Buffer(temporary.get(), error);
    if (!buffer) return error;
    // Every byte read back out is written first: the buffer needs no zeroing.
    buffer->set_initialized();
    const BufferCopyRecord layout{temporary, 0, bytes_per_row, rows_per_image};
    buffer->RecordUsage(WGPUBufferUsage_CopyDst);
    RecordBufferTextureCopy(1, list_, buffer->resource(), layout, source, cmd.source, size);
    // The change from copy-dest to copy-source within one list yields a transition, which makes
    // the second copy wait for the first.
    buffer->RecordUsage(WGPUBufferUsage_CopySrc);
    RecordBufferTextureCopy(0, list_, buffer->resource(), layout, destination, cmd.destination, size);
    // The local reference ends with this function, while the recorded copies still need the
    // buffer. The context holds it until the submission, and the device from there until the work
    // is done.
    context_.temporary_buffers.push_back(GpuRef<GpuRefCounted>(temporary.get()));
    return nullptr;
  }

  GpuErrorPtr ResolveQuerySet(GpuCommandStream& stream) {
    auto* cmd = NextCommand<ResolveQuerySetCmd>(stream);
    GpuErrorPtr error;
    D3D12QuerySet* set = GetQuerySet(device_, cmd->query_set.get(), &error);
    if (!set) return error;
    D3D12Buffer* destination = Buffer(cmd->destination.get(), error);
    if (!destination) return error;
    const uint64_t bytes = uint64_t{cmd->query_count} * 8;
    bool cleared = false;
    if (GpuErrorPtr failed = destination->EnsureInitializedForWrite(cmd->destination_offset, bytes, cleared))
      return failed;
    const std::vector<bool>& available = set->available();
    const uint32_t end = cmd->first_query + cmd->query_count;
    bool any_unavailable = false;
    // WebGPU resolves a query that was never written to 0, and Direct3D gives no such promise for
    // one. If the range contains such a query, it is zeroed before the written ones are resolved
    // over it.
    for (uint32_t q = cmd->first_query; q < end; ++q) any_unavailable |= !available[q];
    if (any_unavailable || device_.IsToggleEnabled(40)) {
      if (GpuErrorPtr failed = destination->ClearRange(cmd->destination_offset, bytes)) return failed;
    }
    destination->RecordUsage(WGPUBufferUsage_QueryResolve);
    // Resolves the written queries in runs, at 8 bytes per result. With first_query 4, count 4 and
    // query 6 missing, queries 4 and 5 go to byte 0 and query 7 to byte 24; bytes 16 to 23 keep
    // the zeros from above.
    for (uint32_t q = cmd->first_query; q < end;) {
      if (!available[q]) {
        ++q;
        continue;
      }
      uint32_t run = q;
      while (run < end && available[run]) ++run;
      list_->ResolveQueryData(set->heap(), set->type(), q, run - q, destination->resource(),
                              cmd->destination_offset + uint64_t{q - cmd->first_query} * 8);
      // run stands at a missing query or at the end, so the next turn skips the gap or finishes.
      q = run;
    }
    return nullptr;
  }

  // The render pass recorder: the attachments' views, their loads (an attachment never written is
  // cleared to zero where it is loaded) and stores. Draws need a pipeline, which needs shader
  // bytecode: none can be recorded here.
  GpuErrorPtr RenderPass(GpuCommandStream& stream) {
    auto* cmd = NextCommand<BeginRenderPassCmd>(stream);
    // The usages are stored in the order of the passes. The index pairs this pass with its entry
    // and moves on once per pass, so a pass that did not advance it would shift the later ones.
    CHECK_LT(render_index_, buffer_.render_pass_usages().size());
    const GpuRenderPassUsage& usage = buffer_.render_pass_usages()[render_index_++];
    bool needs_unordered_access = false;
    // Comes before the attachments are handled: the clears below need them in the render-target or
    // depth state, and zeroing a resource records copies that have to precede the pass.
    if (GpuErrorPtr error = BarrierRenderPassResources(device_, usage, &needs_unordered_access))
      return GPU_PASS_ERROR(std::move(error), kCheckD3D12RenderPass);
    std::vector<CpuDescriptorBlock> blocks;
    std::vector<D3D12_CPU_DESCRIPTOR_HANDLE> targets;
    // Returns the borrowed descriptor blocks, so each exit below calls it. Bit 31 of heap_index
    // marks a block of the depth pool and is stripped first, because Return checks the index
    // against the pool's heap count. The blocks may go back once recording is over, as Direct3D
    // reads render-target and depth descriptors while a call is recorded.
    auto give_back = [&]() {
      for (CpuDescriptorBlock& block : blocks) {
        CpuDescriptorPool& pool = block.heap_index & 0x80000000u ? device_.depth_stencil_pool()
                                                                 : device_.render_target_pool();
        block.heap_index &= 0x7FFFFFFFu;
        std::lock_guard<std::mutex> lock(pool.mutex());
        pool.Return(block);
      }
    };
    for (uint32_t slot = 0; slot < kGpuMaxColorAttachments; ++slot) {
      ColorAttachmentRecord& color = cmd->color_attachments[slot];
      if (!color.view) continue;
      if (color.resolve_target) {
        give_back();
        return GPU_ERROR(GpuErrorKind::Internal, "Unimplemented: resolve targets on the Direct3D 12 back end",
                         kCheckD3D12RenderPass);
      }
      GpuTextureView& view = *color.view;
      GpuErrorPtr error;
      D3D12Texture* texture = Texture(view.texture(), error);
      if (!texture) {
        give_back();
        return error;
      }
      CpuDescriptorBlock block;
      {
        std::lock_guard<std::mutex> lock(device_.render_target_pool().mutex());
        if (GpuErrorPtr failed = device_.render_target_pool().Take(block)) {
          give_back();
          return failed;
        }
      }
      blocks.push_back(block);
      D3D12_RENDER_TARGET_VIEW_DESC desc{};
      desc.Format = static_cast<DXGI_FORMAT>(D3D12DxgiFormatOf(view.format_code()));
      const GpuTexture& t = *view.texture();
      // An attachment in a 3-D texture is one depth slice of a level. It is selected through
      // FirstWSlice, as there are no array layers to choose from.
      if (t.dimension() == WGPUTextureDimension_3D) {
        desc.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE3D;
        desc.Texture3D.MipSlice = view.base_mip_level();
        desc.Texture3D.FirstWSlice = color.depth_slice;
        desc.Texture3D.WSize = 1;
      } else if (t.sample_count() > 1) {
        // Multisampled textures have a single level, so this kind of view has no mip slice.
        desc.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY;
        desc.Texture2DMSArray.FirstArraySlice = view.base_array_layer();
        desc.Texture2DMSArray.ArraySize = 1;
      } else {
        desc.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DARRAY;
        desc.Texture2DArray.MipSlice = view.base_mip_level();
        desc.Texture2DArray.FirstArraySlice = view.base_array_layer();
        desc.Texture2DArray.ArraySize = 1;
      }
      const D3D12_CPU_DESCRIPTOR_HANDLE handle{static_cast<SIZE_T>(block.base)};
      device_.d3d()->CreateRenderTargetView(texture->resource(), &desc, handle);
      targets.push_back(handle);
      const GpuSubresourceRange range{view.aspects() ? view.aspects() : t.format().aspects, view.base_array_layer(), 1,
                                      view.base_mip_level(), 1};
      bool clear = color.load_op == WGPULoadOp_Clear;
      WGPUColor value = color.clear_color;
      // Loading texels that were never written has to show zeros, so the load turns into a clear.
      // It uses zeros and not the clear color of the attachment.
      if (!clear && !t.IsContentInitialized(range)) {
        clear = true;
        value = {0, 0, 0, 0};
      }
      if (clear) {
        const FLOAT rgba[4] = {static_cast<FLOAT>(value.r), static_cast<FLOAT>(value.g), static_cast<FLOAT>(value.b),
                               static_cast<FLOAT>(value.a)};
        list_->ClearRenderTargetView(handle, rgba, 0, nullptr);
      }
      // After a discard the content counts as unwritten again, so the next load or read finds
      // zeros and not leftovers.
      view.texture()->SetContentInitialized(range, color.store_op != WGPUStoreOp_Discard);
    }
    D3D12_CPU_DESCRIPTOR_HANDLE depth_handle{};
    bool has_depth = false;
    if (DepthStencilAttachmentRecord& ds = cmd->depth_stencil; ds.view) {
      GpuTextureView& view = *ds.view;
      GpuErrorPtr error;
      D3D12Texture* texture = Texture(view.texture(), error);
      if (!texture) {
        give_back();
        return error;
      }
      CpuDescriptorBlock block;
      {
        std::lock_guard<std::mutex> lock(device_.depth_stencil_pool().mutex());
        if (GpuErrorPtr failed = device_.depth_stencil_pool().Take(block)) {
          give_back();
          return failed;
        }
      }
      // Tags the block for give_back, which has one list for both pools. The pool itself does not
      // know this bit.
      block.heap_index |= 0x80000000u;
      blocks.push_back(block);
      D3D12_DEPTH_STENCIL_VIEW_DESC desc{};
      desc.Format = static_cast<DXGI_FORMAT>(D3D12DxgiFormatOf(view.texture()->format_code()));
      desc.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DARRAY;
      desc.Texture2DArray.MipSlice = view.base_mip_level();
      desc.Texture2DArray.FirstArraySlice = view.base_array_layer();
      desc.Texture2DArray.ArraySize = 1;
      // A read-only aspect can be sampled by shaders while it is bound, which Direct3D permits
      // only through a view with the matching flag.
      if (ds.depth_read_only) desc.Flags |= D3D12_DSV_FLAG_READ_ONLY_DEPTH;
      if (ds.stencil_read_only) desc.Flags |= D3D12_DSV_FLAG_READ_ONLY_STENCIL;
      depth_handle.ptr = static_cast<SIZE_T>(block.base);
      has_depth = true;
      device_.d3d()->CreateDepthStencilView(texture->resource(), &desc, depth_handle);
      const GpuTexture& t = *view.texture();
      // The aspects to clear are gathered first, so that one ClearDepthStencilView call serves
      // depth and stencil. An aspect that is kept adds no flag, and with no flags the call is left
      // out.
      D3D12_CLEAR_FLAGS flags{};
      for (uint8_t aspect : {uint8_t{2}, uint8_t{4}}) {
        if (!(t.format().aspects & aspect)) continue;
        const GpuSubresourceRange range{aspect, view.base_array_layer(), 1, view.base_mip_level(), 1};
        const bool depth = aspect == 2;
        const WGPULoadOp load = depth ? ds.depth_load_op : ds.stencil_load_op;
        const WGPUStoreOp store = depth ? ds.depth_store_op : ds.stencil_store_op;
        if (load == WGPULoadOp_Clear || (load == WGPULoadOp_Load && !t.IsContentInitialized(range)))
          flags = static_cast<D3D12_CLEAR_FLAGS>(flags | (depth ? D3D12_CLEAR_FLAG_DEPTH : D3D12_CLEAR_FLAG_STENCIL));
        // An undefined store op means that the pass does not write this aspect, so its written
        // mark stays as it was.
        if (store != WGPUStoreOp_Undefined) view.texture()->SetContentInitialized(range, store != WGPUStoreOp_Discard);
      }
      if (flags)
        list_->ClearDepthStencilView(depth_handle, flags, ds.depth_clear_value,
                                     static_cast<UINT8>(ds.stencil_clear_value), 0, nullptr);
    }
    // FALSE says that the handles are given one by one. Blocks from the pool need not lie next to
    // each other, so a single range would not do.
    list_->OMSetRenderTargets(static_cast<UINT>(targets.size()), targets.data(), FALSE,
                              has_depth ? &depth_handle : nullptr);
    // A WebGPU pass starts with viewport and scissor at the full attachment size, while the list
    // would keep those of the pass before it.
    const D3D12_VIEWPORT viewport{0, 0, static_cast<FLOAT>(cmd->width), static_cast<FLOAT>(cmd->height), 0, 1};
    list_->RSSetViewports(1, &viewport);
    const D3D12_RECT scissor{0, 0, static_cast<LONG>(cmd->width), static_cast<LONG>(cmd->height)};
    list_->RSSetScissorRects(1, &scissor);
    (void)needs_unordered_access;
    GpuErrorPtr result = PassCommands(stream, GpuCommand::EndRenderPass);
    // Runs whether or not the commands of the pass were recorded, so a failure inside it does not
    // lose the descriptors.
    give_back();
    return result;
  }

  // The usages of compute passes have an index of their own. It advances here even though the
  // entry is not read, so that it stays in step with the passes.
  GpuErrorPtr ComputePass(GpuCommandStream& stream) {
    NextCommand<BeginComputePassCmd>(stream);
    CHECK_LT(compute_index_, buffer_.compute_pass_usages().size());
    ++compute_index_;
    return PassCommands(stream, GpuCommand::EndComputePass);
  }

  // The commands of a pass up to its end: state commands are taken; one that needs a pipeline
  // cannot be recorded.
  GpuErrorPtr PassCommands(GpuCommandStream& stream, GpuCommand end) {
    uint32_t id = 0;
    while (stream.NextCommandId(&id)) {
      const GpuCommand command = static_cast<GpuCommand>(id);
      if (command == end) {
        // The end command is taken off the stream too, so the caller goes on with the command
        // after the pass.
        SkipGpuCommand(stream, id);
        return nullptr;
      }
      switch (command) {
        case GpuCommand::SetRenderPipeline:
        case GpuCommand::SetComputePipeline:
        case GpuCommand::Draw:
        case GpuCommand::DrawIndexed:
        case GpuCommand::DrawIndirect:
        case GpuCommand::DrawIndexedIndirect:
        case GpuCommand::Dispatch:
        case GpuCommand::DispatchIndirect:
        case GpuCommand::BeginOcclusionQuery:
        case GpuCommand::EndOcclusionQuery:
          return GPU_ERROR(GpuErrorKind::Internal, kUnimplementedDrawWithoutPipeline, kCheckD3D12RenderPass);
        case GpuCommand::PushDebugGroup:
        case GpuCommand::InsertDebugMarker:
        case GpuCommand::PopDebugGroup:
        case GpuCommand::WriteTimestamp:
          // These mean the same inside and outside a pass, so the shared handler records them.
          if (GpuErrorPtr error = Command(stream, id)) return error;
          break;
        default:
          // State commands have nothing to act on while no draw can be recorded, but they still
          // have to be taken off the stream.
          SkipGpuCommand(stream, id);
      }
    }
    return nullptr;
  }

  D3D12Device& device_;
  D3D12CommandContext& context_;
  ID3D12GraphicsCommandList* list_;
  GpuCommandBuffer& buffer_;
  // Index of the next render pass in the command buffer's usage list; compute_index_ does the same
  // for compute passes.
  size_t render_index_ = 0;
  size_t compute_index_ = 0;
};

}  // namespace

// ---- The runtime's entry points

D3D12PlatformFunctions::~D3D12PlatformFunctions() {
  // Also cleans up after a failed load: the loader leaves the library handle in the table, and it
  // is unloaded when the table goes.
  if (pix_library) base::UnloadNativeLibrary(pix_library);
  if (d3d12_library) base::UnloadNativeLibrary(d3d12_library);
}

D3D12RootSignatureSerializers D3D12PlatformFunctions::serializers() const {
  return {reinterpret_cast<D3D12SerializeRootSignatureFn>(D3D12SerializeRootSignature),
          reinterpret_cast<D3D12SerializeVersionedRootSignatureFn>(D3D12SerializeVersionedRootSignature)};
}

// Fills the table from the runtime library. A missing library or required entry point is an error
// that names what was not found. The event functions looked up last are optional and may stay
// null, which WaitForSerial tests. After a failure the library stays in the table for the
// destructor to unload.
GpuErrorPtr LoadD3D12Functions(D3D12PlatformFunctions& table, const std::string& library) {
  base::NativeLibraryLoadError load_error;
  table.d3d12_library = base::LoadNativeLibrary(library, &load_error);
  if (!table.d3d12_library)
    return GPU_ERROR(GpuErrorKind::Internal, load_error.message, kCheckD3D12LoadFunctions);
  // The slots are untyped pointers. Callers cast them to the real signature, so the names here and
  // the function types used there have to agree.
  const std::pair<void**, const char*> entries[] = {
      {&table.D3D12CreateDevice, "D3D12CreateDevice"},
      {&table.D3D12GetDebugInterface, "D3D12GetDebugInterface"},
      {&table.D3D12SerializeRootSignature, "D3D12SerializeRootSignature"},
      {&table.D3D12CreateRootSignatureDeserializer, "D3D12CreateRootSignatureDeserializer"},
      {&table.D3D12SerializeVersionedRootSignature, "D3D12SerializeVersionedRootSignature"},
      {&table.D3D12CreateVersionedRootSignatureDeserializer, "D3D12CreateVersionedRootSignatureDeserializer"},
  };
  for (const auto& [slot, name] : entries) {
    *slot = base::GetFunctionPointerFromNativeLibrary(table.d3d12_library, name);
    if (!*slot) return GPU_ERROR(GpuErrorKind::Internal, library + ": undefined symbol: " + name, kCheckD3D12LoadFunctions);
  }
  // The runtime's events, for fence waits; without them waits poll the fence.
  table.create_event = base::GetFunctionPointerFromNativeLibrary(table.d3d12_library, "vkd3d_create_event");
  table.wait_event = base::GetFunctionPointerFromNativeLibrary(table.d3d12_library, "vkd3d_wait_event");
  table.destroy_event = base::GetFunctionPointerFromNativeLibrary(table.d3d12_library, "vkd3d_destroy_event");
  return nullptr;
}

// Markers are optional, so nothing is reported. The library is kept only if its three entry points
// were found; when one is missing it is unloaded and the handle is cleared.
void LoadPixEventRuntime(D3D12PlatformFunctions& table, const std::string& library) {
  table.pix_library = base::LoadNativeLibrary(library, nullptr);
  if (!table.pix_library) return;
  const std::pair<void**, const char*> entries[] = {
      {&table.PIXBeginEventOnCommandList, "PIXBeginEventOnCommandList"},
      {&table.PIXEndEventOnCommandList, "PIXEndEventOnCommandList"},
      {&table.PIXSetMarkerOnCommandList, "PIXSetMarkerOnCommandList"},
  };
  for (const auto& [slot, name] : entries) {
    *slot = base::GetFunctionPointerFromNativeLibrary(table.pix_library, name);
    if (!*slot) {
      base::UnloadNativeLibrary(table.pix_library);
      table.pix_library = nullptr;
      return;
    }
  }
}

// Loads once per process: the initializer of the static runs on the first call, and later calls
// get the same table or the same failure text. The table is let go by its owner and not destroyed,
// as devices keep a plain pointer to it. `reason` is written on failure only and may be null.
const D3D12PlatformFunctions* GetD3D12Functions(std::string* reason) {
  static std::string failure;
  // `failure` is declared before this, so it is constructed by the time the initializer writes to
  // it.
  static const D3D12PlatformFunctions* const functions = [] {
    auto table = std::make_unique<D3D12PlatformFunctions>();
    if (GpuErrorPtr error = LoadD3D12Functions(*table)) {
      failure = error->message;
      return static_cast<D3D12PlatformFunctions*>(nullptr);
    }
    LoadPixEventRuntime(*table);
    return table.release();
  }();
  if (!functions && reason) *reason = failure;
  return functions;
}

// Looks the DXGI format up by position, so the order of the table has to follow the core's format
// codes. A code past the end gives 0, the same as an entry without a format, and
// D3D12Texture::Initialize refuses that value.
uint32_t D3D12DxgiFormatOf(uint32_t format) {
  static constexpr uint32_t kTable[] = {
      0,   61, 63, 62, 64, 57, 59, 54, 49, 51, 50, 52, 41, 42, 43, 36, 38, 34, 28, 29, 31, 30,
      32,  87, 91, 25, 24, 26, 67, 16, 17, 18, 12, 14, 10, 2,  3,  4,  45, 55, 40, 45, 40, 20,
  };
  return format < std::size(kTable) ? kTable[format] : 0;
}

// ---- The device

D3D12Device::D3D12Device(GpuAdapter* adapter, const GpuDeviceDescriptor& descriptor,
                         const D3D12PlatformFunctions* functions, D3D12DeviceOptions options)
    : GpuDevice(adapter, descriptor), functions_(functions), options_(options) {}

// The teardown guards against running twice, so it may also be called before the last reference
// goes.
D3D12Device::~D3D12Device() { DestroyD3D12Device(*this); }

// The device keeps the heap object, and the pool gets the start address alone. Heaps are not given
// back singly; the teardown releases them. If the creation fails, cpu_start is left untouched and
// the code goes back to the pool.
HResult D3D12Device::CreateDescriptorHeap(uint32_t type, uint32_t descriptors, uint64_t& cpu_start) {
  D3D12_DESCRIPTOR_HEAP_DESC desc{static_cast<D3D12_DESCRIPTOR_HEAP_TYPE>(type), descriptors,
                                  D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  ID3D12DescriptorHeap* heap = nullptr;
  const HRESULT result = device_->CreateDescriptorHeap(&desc, IID_ID3D12DescriptorHeap, reinterpret_cast<void**>(&heap));
  if (FAILED(result)) return result;
  cpu_start = heap->GetCPUDescriptorHandleForHeapStart().ptr;
  descriptor_heaps_.push_back(heap);
  return result;
}

uint32_t D3D12Device::GetDescriptorHandleIncrementSize(uint32_t type) {
  return device_->GetDescriptorHandleIncrementSize(static_cast<D3D12_DESCRIPTOR_HEAP_TYPE>(type));
}

// The sampler value is the address of a D3D12_SAMPLER_DESC, which has to be readable during the
// call. The sampler cache compares these values, so equal descriptions at different addresses
// count as different samplers there.
void D3D12Device::CreateSampler(uint64_t sampler, uint64_t handle) {
  device_->CreateSampler(reinterpret_cast<const D3D12_SAMPLER_DESC*>(sampler),
                         D3D12_CPU_DESCRIPTOR_HANDLE{static_cast<SIZE_T>(handle)});
}

// Budgets are fixed numbers from the options. Memory the manager was not told about, such as the
// buffers of AllocateUpload, does not show in the usage.
void D3D12Device::QuerySegment(uint32_t segment, uint64_t& budget, uint64_t& usage) {
  budget = segment == kD3D12SegmentLocal ? options_.local_budget : options_.non_local_budget;
  // No system query of the segment here: its usage is what the manager made resident.
  usage = residency_->segment(segment).resident_bytes;
}

// The cast relies on the pageables having been stored as ID3D12Pageable pointers, as buffers and
// textures do when they fill their heap records.
HResult D3D12Device::MakeResident(uint32_t count, D3D12Pageable const* pageables) {
  return device_->MakeResident(count, reinterpret_cast<ID3D12Pageable* const*>(pageables));
}

HResult D3D12Device::Evict(uint32_t count, D3D12Pageable const* pageables) {
  return device_->Evict(count, reinterpret_cast<ID3D12Pageable* const*>(pageables));
}

// The open list may refer to the resource even if no submitted work does, so it is queued under
// the pending serial and not the last submitted one. Without a fence nothing can have been
// submitted, and the release is immediate.
void D3D12Device::ReleaseWhenDone(ID3D12Resource* resource) {
  if (!fence_ || fence_->GetCompletedValue() >= pending_command_serial()) {
    resource->Release();
    return;
  }
  pending_releases_.push_back({pending_command_serial(), resource});
}

// Makes sure that commands can be recorded. An open context is left as it is, so this may be
// called ahead of each recording step. A closed one waits for the last submission, then resets the
// allocator and after it the list, which takes the allocator for its new recording.
GpuErrorPtr D3D12Device::OpenCommandContext() {
  if (context_.open) return nullptr;
  // One allocator: the work recorded with it before has to be done before it is reset.
  if (GpuErrorPtr error = WaitForSerial(last_submitted_)) return error;
  if (GpuErrorPtr error = CheckHResult(allocator_->Reset(), "ID3D12CommandAllocator::Reset")) return error;
  if (GpuErrorPtr error = CheckHResult(context_.list->Reset(allocator_, nullptr), "ID3D12GraphicsCommandList::Reset"))
    return error;
  context_.open = true;
  return nullptr;
}

// Gives a mapped upload buffer for the work being recorded. Each call makes a resource of its own
// and uses it from offset 0, so the wanted placement alignment holds; 10 bytes with alignment 4
// take 256. It is queued for release under the pending serial, so the caller may use it in the
// open list and must not release it.
GpuErrorPtr D3D12Device::AllocateUpload(uint64_t size, uint64_t alignment, Upload& out) {
  ID3D12Resource* resource = nullptr;
  const uint64_t bytes = AlignUp(std::max<uint64_t>(size, 4), std::max<uint64_t>(alignment, 256));
  if (GpuErrorPtr error = CreateCommittedBuffer(device_, D3D12_HEAP_TYPE_UPLOAD, bytes,
                                                D3D12_RESOURCE_STATE_GENERIC_READ, D3D12_RESOURCE_FLAG_NONE, &resource))
    return GPU_PASS_ERROR(std::move(error), kCheckD3D12Upload);
  void* mapped = nullptr;
  const D3D12_RANGE nothing_read{0, 0};
  if (GpuErrorPtr error = CheckHResult(resource->Map(0, &nothing_read, &mapped), "ID3D12Resource::Map")) {
    // The resource is not queued for release yet, so a failed Map has to let it go here.
    resource->Release();
    return GPU_PASS_ERROR(std::move(error), kCheckD3D12Upload);
  }
  out = {resource, 0, static_cast<uint8_t*>(mapped)};
  pending_releases_.push_back({pending_command_serial(), resource});
  return nullptr;
}

// Files the object under the last submitted serial. It has to be called after last_submitted_ has
// moved on to the submission that uses the object, as SubmitD3D12RecordingContext does; earlier,
// the object could go too soon.
void D3D12Device::KeepUntilDone(GpuRef<GpuRefCounted> object) {
  kept_.push_back({last_submitted_, std::move(object)});
}

// Reads the fence once and lets go of what the finished work held. With a completed value of 5,
// entries of serial 5 and below are dropped and those of 6 stay.
void D3D12Device::Tick() {
  if (!fence_) return;
  const uint64_t completed = fence_->GetCompletedValue();
  SetCommandSerials(pending_command_serial(), completed);
  // Kept references go before the resource list is touched: dropping one can destroy a buffer,
  // whose part then adds its resource to pending_releases_. Inside the loop below that could
  // invalidate the iterators.
  std::erase_if(kept_, [&](const auto& entry) { return entry.first <= completed; });
  // Moves the entries still in use to the front, so the finished ones form a tail that is released
  // and then erased in one piece. The order within the list is not kept and does not matter.
  auto done = std::partition(pending_releases_.begin(), pending_releases_.end(),
                             [&](const auto& entry) { return entry.first > completed; });
  for (auto it = done; it != pending_releases_.end(); ++it) it->second->Release();
  pending_releases_.erase(done, pending_releases_.end());
}

// Blocks until the fence reaches `serial`, then runs Tick so that finished work is let go. The
// serial has to belong to a submission already signalled, or the wait would not end; the callers
// pass the last submitted one.
GpuErrorPtr D3D12Device::WaitForSerial(uint64_t serial) {
  if (!fence_) return nullptr;
  if (fence_->GetCompletedValue() < serial) {
    // The runtime's own events (there is no null-event wait in it).
    using CreateEventFn = HANDLE (*)();
    using WaitEventFn = unsigned int (*)(HANDLE, unsigned int);
    using DestroyEventFn = void (*)(HANDLE);
    const D3D12PlatformFunctions& f = *functions_;
    // The event functions are used only if the three are there. The polling loop after this block
    // serves runtimes without them, and it also checks the fence again after an event wait.
    if (f.create_event && f.wait_event && f.destroy_event) {
      HANDLE event = reinterpret_cast<CreateEventFn>(f.create_event)();
      if (!event) return GPU_ERROR(GpuErrorKind::Internal, "Could not create a fence event", kCheckD3D12Wait);
      GpuErrorPtr error =
          CheckHResult(fence_->SetEventOnCompletion(serial, event), "ID3D12Fence::SetEventOnCompletion");
      // Waiting on an event the fence was not armed with would not return. The event is destroyed
      // in both cases, and an arming error is reported after that.
      if (!error) reinterpret_cast<WaitEventFn>(f.wait_event)(event, VKD3D_INFINITE);
      reinterpret_cast<DestroyEventFn>(f.destroy_event)(event);
      if (error) return GPU_PASS_ERROR(std::move(error), kCheckD3D12Wait);
    }
    while (fence_->GetCompletedValue() < serial) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  Tick();
  return nullptr;
}

// Builds the device's objects in the order in which they need each other. It may stop halfway:
// what exists by then stays in the device, and DestroyD3D12Device releases it.
GpuErrorPtr InitializeD3D12Device(D3D12Device& device) {
  if (!device.functions_)
    return GPU_ERROR(GpuErrorKind::Internal, std::string(kD3D12RuntimeMissing) + kD3D12RuntimeLibrary,
                     kCheckD3D12CreateDevice);
  // The null adapter below leaves the choice to the runtime, and 11_0 is the lowest feature level
  // accepted.
  auto create = reinterpret_cast<CreateDeviceFn>(device.functions_->D3D12CreateDevice);
  const HRESULT created =
      create(nullptr, D3D_FEATURE_LEVEL_11_0, IID_ID3D12Device, reinterpret_cast<void**>(&device.device_));
  if (FAILED(created))
    return GPU_PASS_ERROR(CheckHResult(created, kD3D12CreateDeviceFailed), kCheckD3D12CreateDevice);
  DeviceFeatures features(device.device_);
  if (GpuErrorPtr error = QueryD3D12AdapterCaps(features, 0, device.caps_))
    return GPU_PASS_ERROR(std::move(error), kCheckD3D12Caps);
  ID3D12Device* d = device.device_;
  D3D12_COMMAND_QUEUE_DESC queue{D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
  ID3D12GraphicsCommandList* list = nullptr;
  // A step runs only if those before it succeeded, so the error reported is the first one and
  // later calls do not meet null objects.
  GpuErrorPtr error = CheckHResult(
      d->CreateCommandQueue(&queue, IID_ID3D12CommandQueue, reinterpret_cast<void**>(&device.queue_)),
      "ID3D12Device::CreateCommandQueue");
  if (!error)
    error = CheckHResult(d->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator,
                                                   reinterpret_cast<void**>(&device.allocator_)),
                         "ID3D12Device::CreateCommandAllocator");
  if (!error)
    error = CheckHResult(d->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, device.allocator_, nullptr,
                                              IID_ID3D12GraphicsCommandList, reinterpret_cast<void**>(&list)),
                         "ID3D12Device::CreateCommandList");
  if (!error) {
    device.context_.list = list;
    // Direct3D creates a command list in the recording state. The context therefore counts as
    // open, and the first OpenCommandContext returns without a reset.
    device.context_.open = true;
    error = CheckHResult(d->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence,
                                        reinterpret_cast<void**>(&device.fence_)),
                         "ID3D12Device::CreateFence");
  }
  if (error) return GPU_PASS_ERROR(std::move(error), kCheckD3D12DeviceObjects);
  // Needed before the first buffer or texture, whose destructors ask for the manager. It calls
  // back into the device for budgets and evictions.
  device.residency_ = std::make_unique<D3D12ResidencyManager>(device, device.options_.residency);
  // Blocks of one descriptor each, from heaps of the size given last. A pool adds a heap when none
  // has a free block: the 65th render target view in use at one time brings a second heap of 64.
  device.view_pool_ = std::make_unique<CpuDescriptorPool>(device, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 1, 1024);
  device.sampler_pool_ = std::make_unique<CpuDescriptorPool>(device, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, 1, 256);
  device.rtv_pool_ = std::make_unique<CpuDescriptorPool>(device, D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, 64);
  device.dsv_pool_ = std::make_unique<CpuDescriptorPool>(device, D3D12_DESCRIPTOR_HEAP_TYPE_DSV, 1, 64);
  // Comes last, so the core gets a device whose queue, fence and pools are in place. Adopt takes
  // over the reference the new queue object starts with.
  if (GpuErrorPtr failed = InitializeGpuDevice(device, GpuRef<GpuQueue>::Adopt(new D3D12Queue(&device))))
    return GPU_PASS_ERROR(std::move(failed), kCheckD3D12DeviceObjects);
  return nullptr;
}

// Waits for the GPU, drops the core's objects, drains the queued releases, and then lets go of the
// pools, heaps, list and device. It copes with an initialization that stopped early, because the
// pointers are tested first or may be null.
void DestroyD3D12Device(D3D12Device& device) {
  if (device.torn_down_) return;
  // Set before the work starts, so a second call during or after the teardown returns at once.
  device.torn_down_ = true;
  if (device.fence_) {
    if (GpuErrorPtr error = device.WaitForSerial(device.last_submitted_)) ConsumeAndLogGpuError(error);
  }
  if (device.device_) {
    // The core's objects (and the resources their parts hold) go while the device exists.
    device.context_.temporary_buffers.clear();
    device.kept_.clear();
    // Parts destroyed here queue their resources through ReleaseWhenDone, which is why
    // pending_releases_ is drained after this and not before.
    DestroyGpuDevice(device);
  }
  // No serial is compared: the submitted work has been waited for, and a list that is still open
  // will not be submitted.
  for (auto& [serial, resource] : device.pending_releases_) resource->Release();
  device.pending_releases_.clear();
  device.view_pool_.reset();
  device.sampler_pool_.reset();
  device.rtv_pool_.reset();
  device.dsv_pool_.reset();
  // The pools hold bare addresses inside these heaps, so they are gone before the heaps are
  // released.
  for (ID3D12DescriptorHeap*& heap : device.descriptor_heaps_) ReleaseCom(heap);
  device.descriptor_heaps_.clear();
  ReleaseCom(device.context_.list);
  ReleaseCom(device.fence_);
  ReleaseCom(device.allocator_);
  ReleaseCom(device.queue_);
  ReleaseCom(device.device_);
}

// Makes a device without an adapter object, loading the runtime on the way. `out` is set on
// success alone. On failure the local reference is the last one, and its end tears down whatever
// was built.
GpuErrorPtr CreateD3D12Device(const GpuDeviceDescriptor& descriptor, GpuRef<D3D12Device>& out,
                              D3D12DeviceOptions options) {
  std::string reason;
  const D3D12PlatformFunctions* functions = GetD3D12Functions(&reason);
  if (!functions)
    return GPU_ERROR(GpuErrorKind::Internal, std::string(kD3D12RuntimeMissing) + reason, kCheckD3D12LoadFunctions);
  auto device = GpuRef<D3D12Device>::Adopt(new D3D12Device(nullptr, descriptor, functions, options));
  if (GpuErrorPtr error = InitializeD3D12Device(*device)) return GPU_PASS_ERROR(std::move(error), kCheckD3D12CreateDevice);
  out = std::move(device);
  return nullptr;
}

// ---- Recording and submission

GpuErrorPtr RecordD3D12CommandBuffer(D3D12Device& device, GpuCommandBuffer& buffer) {
  // Recording does not submit. Several command buffers add up in the same list until
  // SubmitD3D12RecordingContext closes it.
  if (GpuErrorPtr error = device.OpenCommandContext()) return GPU_PASS_ERROR(std::move(error), kCheckD3D12Record);
  return Recorder(device, buffer).Run();
}

// Prepares what a render pass uses: parts are created, unwritten content is zeroed, and the
// transitions are gathered and issued as one batch. Zeroing records its copies at once, ahead of
// that batch, so each resource has to be zeroed before its new state is tracked.
GpuErrorPtr BarrierRenderPassResources(D3D12Device& device, const GpuRenderPassUsage& usage,
                                       bool* needs_unordered_access) {
  D3D12CommandContext& context = device.context();
  std::vector<D3D12ResourceBarrier> barriers;
  uint32_t buffer_usages = 0;
  uint32_t texture_usages = 0;
  GpuErrorPtr error;
  const GpuSyncScopeUsage& scope = usage.scope;
  for (size_t i = 0; i < scope.buffers.size(); ++i) {
    D3D12Buffer* buffer = GetBuffer(device, scope.buffers[i], &error);
    if (!buffer) return GPU_PASS_ERROR(std::move(error), kCheckD3D12BarrierPass);
    if (GpuErrorPtr failed = buffer->EnsureInitialized()) return GPU_PASS_ERROR(std::move(failed), kCheckD3D12BarrierPass);
    D3D12ResourceBarrier barrier;
    if (buffer->TrackUsage(scope.buffer_usages[i], &barrier)) barriers.push_back(barrier);
    buffer_usages |= scope.buffer_usages[i];
  }
  for (size_t i = 0; i < scope.textures.size(); ++i) {
    D3D12Texture* texture = GetTexture(device, scope.textures[i], &error);
    if (!texture) return GPU_PASS_ERROR(std::move(error), kCheckD3D12BarrierPass);
    const PerSubresourceStore<uint32_t>& usages = scope.texture_usages[i];
    const GpuTexture& core = *scope.textures[i];
    const uint32_t layers = usages.layer_count();
    const uint32_t levels = usages.level_count();
    // Counts the aspects present and not their bits, as the store is indexed that way: for depth
    // and stencil (bits 2 and 4) it is 0 and then 1.
    uint32_t a = 0;
    for (uint8_t aspect = 1; aspect <= 4; aspect <<= 1) {
      if (!(usages.aspects() & aspect)) continue;
      auto region = [&](uint32_t value, const GpuSubresourceRange& range) -> GpuErrorPtr {
        // Pure attachments are left out, because the load operations of the pass deal with
        // unwritten content there. A value of 0, a subresource the pass does not use, needs no
        // zeroing either.
        if (value & ~uint32_t{WGPUTextureUsage_RenderAttachment}) {
          if (GpuErrorPtr failed = texture->EnsureInitialized(range)) return failed;
        }
        texture_usages |= value;
        return nullptr;
      };
      GpuErrorPtr failed;
      // Works on the largest uniform piece: the whole aspect if its usage is the same throughout,
      // else a whole layer, else single levels. Neither loop goes on after an error.
      if (usages.AspectUniform(a)) {
        failed = region(usages.AspectValue(a), {aspect, 0, layers, 0, levels});
      } else {
        for (uint32_t layer = 0; layer < layers && !failed; ++layer) {
          if (usages.LayerUniform(a, layer)) {
            failed = region(usages.Get(a, layer, 0), {aspect, layer, 1, 0, levels});
            continue;
          }
          for (uint32_t level = 0; level < levels && !failed; ++level)
            failed = region(usages.Get(a, layer, level), {aspect, layer, 1, level, 1});
        }
      }
      if (failed) return GPU_PASS_ERROR(std::move(failed), kCheckD3D12BarrierPass);
      ++a;
    }
    (void)core;
    // The same pairing as in NoteHeap, done here because PrepareTexturePassBarriers notes the heap
    // use on its own.
    const size_t before = context.heaps.size();
    PrepareTexturePassBarriers(texture->states(), context, barriers, usages, device.pending_command_serial());
    if (context.heaps.size() != before) context.memory_heaps.push_back(&texture->heap());
  }
  IssueBarriers(context.list, barriers);
  // Callers that do not need the answer may pass null.
  if (needs_unordered_access)
    *needs_unordered_access = (buffer_usages & WGPUBufferUsage_Storage) ||
                              (texture_usages & (WGPUTextureUsage_StorageBinding | 0x8000000u));
  return nullptr;
}

namespace {

// The performance counter is the monotonic clock in nanoseconds.
constexpr uint64_t kPerformanceFrequency = 1000000000;
// Joins seconds and nanoseconds into one count: 3 seconds and 5 nanoseconds give 3000000005.
uint64_t PerformanceCounter() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * kPerformanceFrequency + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

// The arguments have to come in the order of the conversions in the format constant. ParsedFormat
// fixes their number and kind at twelve unsigned values, so a changed constant has to change this
// list too.
std::string FormatD3D12ClockCalibration(const D3D12ClockCalibration& c) {
  return absl::StrFormat(absl::ParsedFormat<'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u'>(
                             kD3D12ClockCalibrationFormat),
                         c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond,
                         static_cast<unsigned long long>(c.performance_counter),
                         static_cast<unsigned long long>(c.cpu_timestamp),
                         static_cast<unsigned long long>(c.gpu_timestamp),
                         static_cast<unsigned long long>(c.performance_frequency),
                         static_cast<unsigned long long>(c.gpu_frequency));
}

// Samples the host counter, the wall clock and the queue's GPU and CPU timestamps right after one
// another, so that GPU times in a trace can be set against host times. If a queue query fails, its
// fields keep their defaults and the event is still sent.
void EmitClockCalibration(D3D12Device& device) {
  D3D12ClockCalibration c;
  c.performance_counter = PerformanceCounter();
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  tm parts{};
  localtime_r(&wall.tv_sec, &parts);
  // tm counts years from 1900 and months from 0.
  c.year = static_cast<uint32_t>(parts.tm_year + 1900);
  c.month = static_cast<uint32_t>(parts.tm_mon + 1);
  c.day = static_cast<uint32_t>(parts.tm_mday);
  c.hour = static_cast<uint32_t>(parts.tm_hour);
  c.minute = static_cast<uint32_t>(parts.tm_min);
  c.second = static_cast<uint32_t>(parts.tm_sec);
  // Whole milliseconds, rounded down: 123456789 nanoseconds give 123.
  c.millisecond = static_cast<uint32_t>(wall.tv_nsec / 1000000);
  UINT64 gpu = 0, cpu = 0, frequency = 0;
  if (SUCCEEDED(device.queue()->GetClockCalibration(&gpu, &cpu))) {
    c.gpu_timestamp = gpu;
    c.cpu_timestamp = cpu;
  }
  if (SUCCEEDED(device.queue()->GetTimestampFrequency(&frequency))) c.gpu_frequency = frequency;
  c.performance_frequency = kPerformanceFrequency;
  const std::string text = FormatD3D12ClockCalibration(c);
  if (IsWebGpuTraceCategoryEnabled())
    EmitWebGpuTraceEvent({'I', kD3D12ClockCalibrationEvent, "calibration", 0, text});
}

// Closes the open list and hands it to the queue; a context that is not open has nothing to
// submit. The order is fixed: the heaps have to be resident before the list executes, and the
// signal is queued behind the list, so the fence reaches the serial only once the work is done.
GpuErrorPtr SubmitD3D12RecordingContext(D3D12CommandContext& context, D3D12Device& device) {
  if (!context.open) return nullptr;
  // Imported textures would be synchronised around the submission here; this back end makes none.
  if (GpuErrorPtr error = CheckHResult(context.list->Close(), "ID3D12GraphicsCommandList::Close")) {
    // A list that failed to close cannot be executed, so what it recorded is dropped with the
    // objects held for it. The next OpenCommandContext starts over with a reset.
    context.open = false;
    context.needs_submit = false;
    context.heaps.clear();
    context.memory_heaps.clear();
    context.external_textures.clear();
    context.temporary_buffers.clear();
    return GPU_PASS_ERROR(std::move(error), kCheckD3D12Submit);
  }
  {
    // The heaps are tied to the pending serial, which this submission is about to signal. The
    // manager's mutex is held for that step alone.
    std::lock_guard<std::mutex> lock(device.residency().mutex());
    if (GpuErrorPtr error = MakeHeapsResident(device.residency(), context.memory_heaps.data(),
                                              context.memory_heaps.size(), device.pending_command_serial()))
      return GPU_PASS_ERROR(std::move(error), kCheckD3D12Submit);
  }
  if (device.IsToggleEnabled(37)) EmitClockCalibration(device);
  ID3D12CommandList* lists[] = {context.list};
  device.queue()->ExecuteCommandLists(1, lists);
  const uint64_t serial = device.pending_command_serial();
  if (GpuErrorPtr error = CheckHResult(device.queue()->Signal(device.fence_, serial), "ID3D12CommandQueue::Signal"))
    return GPU_PASS_ERROR(std::move(error), kCheckD3D12Submit);
  device.last_submitted_ = serial;
  // Raising the pending serial starts a new round: TrackUsage sees buffers of the old one as
  // decayed, and resources released from now on wait for the next submission.
  device.SetCommandSerials(serial + 1, device.completed_command_serial());
  context.open = false;
  context.needs_submit = false;
  context.external_textures.clear();
  context.heaps.clear();
  context.memory_heaps.clear();
  // What the work reads stays alive until it is done.
  for (GpuRef<GpuRefCounted>& held : context.temporary_buffers) device.KeepUntilDone(std::move(held));
  context.temporary_buffers.clear();
  // Lets go of what earlier submissions have finished with, so that steady submitting does not
  // pile up upload buffers.
  device.Tick();
  return nullptr;
}

// Records the buffers in order into one list and submits once, so they share a serial. A recording
// error ends the loop before the submission. With a count of 0, a context that is already open is
// still submitted.
GpuErrorPtr SubmitD3D12CommandBuffers(D3D12Device& device, GpuCommandBuffer* const* buffers, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (GpuErrorPtr error = RecordD3D12CommandBuffer(device, *buffers[i]))
      return GPU_PASS_ERROR(std::move(error), kCheckD3D12Submit);
  }
  if (GpuErrorPtr error = SubmitD3D12RecordingContext(device.context(), device))
    return GPU_PASS_ERROR(std::move(error), kCheckD3D12Submit);
  return nullptr;
}

// Brings buffer bytes back to the host and blocks until the GPU is done. What was recorded so far
// is submitted first, so the result includes it. A MapRead buffer sits on the readback heap and is
// mapped itself; others are copied to a temporary readback buffer.
GpuErrorPtr ReadD3D12Buffer(D3D12Device& device, GpuBuffer* buffer, uint64_t offset, uint64_t size,
                            std::vector<uint8_t>& out) {
  // Compares by subtraction, as offset + size can wrap: offset 8 with size 2^64 - 4 would add up
  // to 4 and pass.
  if (offset > buffer->size() || size > buffer->size() - offset)
    return GPU_ERROR(GpuErrorKind::Validation, "The read does not fit in the buffer.", kCheckD3D12ReadBuffer);
  GpuErrorPtr error;
  D3D12Buffer* part = GetBuffer(device, buffer, &error);
  if (!part) return GPU_PASS_ERROR(std::move(error), kCheckD3D12ReadBuffer);
  if (GpuErrorPtr failed = device.OpenCommandContext()) return GPU_PASS_ERROR(std::move(failed), kCheckD3D12ReadBuffer);
  // An unwritten buffer has to read as zeros. The clear is recorded here, so it belongs to the
  // submission below.
  if (GpuErrorPtr failed = part->EnsureInitialized()) return GPU_PASS_ERROR(std::move(failed), kCheckD3D12ReadBuffer);
  ID3D12Resource* readback = nullptr;
  const bool direct = (buffer->usage() & WGPUBufferUsage_MapRead) != 0;
  if (!direct && size > 0) {
    if (GpuErrorPtr failed = CreateCommittedBuffer(device.d3d(), D3D12_HEAP_TYPE_READBACK, AlignUp(size, 256),
                                                   D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_FLAG_NONE, &readback))
      return GPU_PASS_ERROR(std::move(failed), kCheckD3D12ReadBuffer);
    part->RecordUsage(WGPUBufferUsage_CopySrc);
    device.context().list->CopyBufferRegion(readback, 0, part->resource(), offset, size);
  }
  if (GpuErrorPtr failed = SubmitD3D12RecordingContext(device.context(), device)) {
    ReleaseCom(readback);
    return GPU_PASS_ERROR(std::move(failed), kCheckD3D12ReadBuffer);
  }
  if (GpuErrorPtr failed = device.WaitForSerial(device.last_submitted_serial())) {
    ReleaseCom(readback);
    return GPU_PASS_ERROR(std::move(failed), kCheckD3D12ReadBuffer);
  }
  out.assign(size, 0);
  // An empty read has still submitted and waited; it stops here because there is nothing to map.
  if (size == 0) return nullptr;
  ID3D12Resource* source = direct ? part->resource() : readback;
  // The mapped pointer stands for byte 0 of the resource. A direct read has to add the offset,
  // while the temporary holds just the wanted range and starts at 0.
  const uint64_t start = direct ? offset : 0;
  const D3D12_RANGE range{static_cast<SIZE_T>(start), static_cast<SIZE_T>(start + size)};
  void* mapped = nullptr;
  if (GpuErrorPtr failed = CheckHResult(source->Map(0, &range, &mapped), "ID3D12Resource::Map")) {
    ReleaseCom(readback);
    return GPU_PASS_ERROR(std::move(failed), kCheckD3D12ReadBuffer);
  }
  std::memcpy(out.data(), static_cast<uint8_t*>(mapped) + start, size);
  // An empty written range tells the runtime that the CPU changed nothing.
  const D3D12_RANGE nothing_written{0, 0};
  source->Unmap(0, &nothing_written);
  ReleaseCom(readback);
  return nullptr;
}

// Asks twice, first for the size and then for the bytes. A null resource, or one without a name,
// gives an empty string.
std::string ReadD3D12DebugName(ID3D12Resource* resource) {
  UINT size = 0;
  if (!resource || FAILED(resource->GetPrivateData(kDebugObjectName, &size, nullptr))) return {};
  std::string name(size, '\0');
  if (FAILED(resource->GetPrivateData(kDebugObjectName, &size, name.data()))) return {};
  // The second call stores the number of bytes it delivered in size, and the string is cut to
  // that.
  name.resize(size);
  return name;
}

// The resource is borrowed; no reference is added for the caller. The lookup may create the
// buffer's part, and for a buffer mapped at creation it may record the copy of its first bytes.
ID3D12Resource* GetD3D12BufferResource(D3D12Device& device, GpuBuffer* buffer, GpuErrorPtr* error) {
  D3D12Buffer* part = GetBuffer(device, buffer, error);
  return part ? part->resource() : nullptr;
}

// ---- Layouts

namespace {

// Keeps the Direct3D form of a bind group layout on the core object, with the pools chosen for its
// descriptor counts. The pools belong to the device and are not released here.
class D3D12BindGroupLayoutPart : public GpuBackendPart {
 public:
  D3D12BindGroupLayout layout;
  CpuDescriptorPool* view_pool = nullptr;
  CpuDescriptorPool* sampler_pool = nullptr;
};

// Owns the root signature, so it is released together with the core layout it is attached to.
class D3D12PipelineLayoutBackendPart : public GpuBackendPart {
 public:
  ~D3D12PipelineLayoutBackendPart() override { ReleaseCom(part.root_signature); }
  D3D12PipelineLayoutPart part;
};

// Translates a core binding into the numbers the layout builder works with. Fields that do not
// apply to the kind of binding keep their defaults.
D3D12BindingInfo BindingOf(const GpuBindingInfo& info) {
  D3D12BindingInfo binding;
  binding.binding = info.binding;
  binding.visibility = static_cast<uint32_t>(info.visibility);
  switch (info.kind) {
    case GpuBindingKind::Buffer:
      binding.type = 0;
      // A buffer type outside the three handled here gives -1, so it cannot pass for one of them.
      binding.buffer_type = info.buffer.type == WGPUBufferBindingType_Uniform          ? 1
                            : info.buffer.type == WGPUBufferBindingType_Storage        ? 2
                            : info.buffer.type == WGPUBufferBindingType_ReadOnlyStorage ? 3
                                                                                        : -1;
      // Set for a buffer with a dynamic offset unless it is a uniform buffer. It reads
      // buffer_type, so it has to come after the line above.
      binding.needs_length = info.buffer.hasDynamicOffset && binding.buffer_type != 1;
      break;
    case GpuBindingKind::Sampler:
      binding.type = 1;
      break;
    case GpuBindingKind::Texture:
      binding.type = 2;
      binding.sample_type = static_cast<uint32_t>(info.texture.sampleType);
      break;
    case GpuBindingKind::StorageTexture:
      binding.type = 3;
      binding.storage_access = info.storage_texture.access == WGPUStorageTextureAccess_ReadOnly ? 2 : 0;
      break;
    default:
      binding.type = 4;
      break;
  }
  return binding;
}

}  // namespace

// Built on first use and kept on the core layout. The returned reference points into that part, so
// it is good for as long as the layout keeps it.
const D3D12BindGroupLayout& GetD3D12BindGroupLayout(D3D12Device& device, GpuBindGroupLayout& layout) {
  if (auto* part = static_cast<D3D12BindGroupLayoutPart*>(layout.backend_part())) return part->layout;
  std::vector<D3D12BindingInfo> bindings;
  for (uint32_t i = 0; i < layout.binding_count(); ++i) bindings.push_back(BindingOf(layout.info(i)));
  const GpuBindingCounts& counts = layout.binding_counts();
  auto part = std::make_unique<D3D12BindGroupLayoutPart>();
  part->layout = ConstructD3D12BindGroupLayout(std::move(bindings),
                                               counts.dynamic_uniform_buffers + counts.dynamic_storage_buffers);
  part->view_pool = device.ViewDescriptorPool(part->layout.view_descriptor_count);
  part->sampler_pool = device.SamplerDescriptorPool(part->layout.sampler_descriptor_count);
  D3D12BindGroupLayoutPart* raw = part.get();
  layout.set_backend_part(std::move(part));
  return raw->layout;
}

// The first call is made for its effect: it creates the part if needed, and the cast below relies
// on its being there.
std::pair<CpuDescriptorPool*, CpuDescriptorPool*> GetD3D12BindGroupLayoutPools(D3D12Device& device,
                                                                                GpuBindGroupLayout& layout) {
  GetD3D12BindGroupLayout(device, layout);
  auto* part = static_cast<D3D12BindGroupLayoutPart*>(layout.backend_part());
  return {part->view_pool, part->sampler_pool};
}

// Builds the root signature once per pipeline layout and returns the kept part afterwards. The
// part is attached only after both the serialization and the creation succeeded, so a failure
// leaves the layout unchanged and a later call starts anew.
GpuErrorPtr GetD3D12PipelineLayout(D3D12Device& device, GpuPipelineLayout& layout, D3D12PipelineLayoutPart** out) {
  if (auto* part = static_cast<D3D12PipelineLayoutBackendPart*>(layout.backend_part())) {
    *out = &part->part;
    return nullptr;
  }
  std::array<const D3D12BindGroupLayout*, 4> groups{};
  // Groups may have holes. A layout with groups 0 and 2 leaves groups[1] null, so the position
  // still names the group.
  for (size_t g = 0; g < layout.groups().size() && g < 4; ++g) {
    if (layout.groups()[g]) groups[g] = &GetD3D12BindGroupLayout(device, *layout.groups()[g]);
  }
  auto part = std::make_unique<D3D12PipelineLayoutBackendPart>();
  D3D12PipelineLayoutPart& p = part->part;
  const bool versioned = device.IsToggleEnabled(71);
  if (GpuErrorPtr error = BuildD3D12RootSignature(groups, versioned, device.functions().serializers(), p.root, p.blob,
                                                  p.cache_key))
    return GPU_PASS_ERROR(std::move(error), kCheckD3D12RootSignature);
  if (GpuErrorPtr error = CheckHResult(
          device.d3d()->CreateRootSignature(0, p.blob.data(), p.blob.size(), IID_ID3D12RootSignature,
                                            reinterpret_cast<void**>(&p.root_signature)),
          "ID3D12Device::CreateRootSignature"))
    return GPU_PASS_ERROR(std::move(error), kCheckD3D12RootSignature);
  *out = &p;
  // Moving the owner does not move the part, so the pointer handed out just before stays valid.
  layout.set_backend_part(std::move(part));
  return nullptr;
}

// ---- Pipelines

namespace {

// Holds a pipeline's state object and what a draw needs beside it: the exact topology, which
// Direct3D takes from the command list and not from the state, and whether the vertex shader reads
// its vertex or instance index.
class D3D12PipelineStateHolder : public GpuBackendPart {
 public:
  ~D3D12PipelineStateHolder() override { ReleaseCom(state); }
  ID3D12PipelineState* state = nullptr;
  D3D_PRIMITIVE_TOPOLOGY topology = D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
  bool uses_vertex_or_instance_index = false;
};

// A reflection on the slot wins over the module's own one. Otherwise the entry point has to exist
// in the module, or the CHECK ends the process.
const EntryPointReflection& StageReflectionOf(const PipelineStageSlot& slot) {
  if (slot.reflection) return *slot.reflection;
  auto found = slot.module->entry_points().find(slot.entry_point);
  CHECK(found != slot.module->entry_points().end()) << slot.entry_point;
  return *found->second;
}

// Borrows the bytes, so the compiled shader has to stay alive until the pipeline has been created.
D3D12_SHADER_BYTECODE BytecodeOf(const CompiledHlslShader& shader) {
  return {shader.bytecode.data(), static_cast<SIZE_T>(shader.bytecode.size())};
}

// Copies by length, so zero bytes inside the data are kept.
std::string DescriptionBytes(const void* data, size_t size) {
  return std::string(static_cast<const char*>(data), size);
}

// Creates a pipeline state through the blob cache. The callbacks work by reference on the caller's
// description and state pointer, so `cached_pso` has to be the field of the very description that
// `create` passes to Direct3D.
GpuErrorPtr CreateWithCache(D3D12Device& device, D3DBlobCache* cache, std::string key,
                            const D3D12PipelineLayoutPart& layout, D3D12_CACHED_PIPELINE_STATE& cached_pso,
                            const std::function<HRESULT()>& create, ID3D12PipelineState*& state,
                            const char* context) {
  // The serialized root signature joins the key, so pipelines with different signatures do not
  // share a cached blob.
  key += layout.blob;
  std::string cached_bytes;
  D3D12PipelineCreation creation;
  creation.create_context = context;
  creation.create = [&](const std::string& cached) -> HResult {
    // The description stores a bare pointer, so the blob is copied to a string that outlives the
    // callback. An empty blob is passed as null with size 0, which makes Direct3D compile from
    // scratch.
    cached_bytes = cached;
    cached_pso.pCachedBlob = cached_bytes.empty() ? nullptr : cached_bytes.data();
    cached_pso.CachedBlobSizeInBytes = cached_bytes.size();
    // Drops the state of an earlier attempt, as `create` writes the pointer again without
    // releasing it.
    ReleaseCom(state);
    return create();
  };
  creation.get_cached_blob = [&](std::string& blob) -> HResult {
    ID3DBlob* out = nullptr;
    const HRESULT hr = state->GetCachedBlob(&out);
    // On failure `blob` is left as it was and the code goes back to the caller. The runtime's blob
    // object is released in both cases, after its bytes were copied.
    if (SUCCEEDED(hr) && out) blob = DescriptionBytes(out->GetBufferPointer(), out->GetBufferSize());
    if (out) out->Release();
    return hr;
  };
  (void)device;
  return CreateD3D12PipelineWithCache(cache, key, creation);
}

}  // namespace

// Depends on device toggles alone, so compute and render pipelines of a device are compiled with
// the same flags.
uint32_t D3D12CompileFlagsOf(const GpuDevice& device) {
  return D3D12ShaderCompileFlags(device.IsToggleEnabled(23), device.IsToggleEnabled(29), device.IsToggleEnabled(36),
                                 device.IsToggleEnabled(79));
}

// The log callback captures the bare device pointer, so the services must not outlive the device.
// Both pipeline functions keep them on the stack for one creation.
D3DStageServices D3D12StageServicesOf(D3D12Device& device, D3DBlobCache* cache) {
  D3DStageServices services;
  services.cache = cache;
  GpuDevice* core = &device;
  services.log = [core](uint32_t type, const std::string& text) { core->EmitLog(type, text); };
  UseLoadedFxc(device.functions().libraries, services);
  // The histogram takes whole milliseconds: 12.9 is recorded as 12.
  services.timings = [](const std::string& name, double milliseconds) {
    base::RecordHistogramSample(name, static_cast<int64_t>(milliseconds));
  };
  return services;
}

// Passes on the shader model and the three stage profiles that the capability query found when the
// device was initialized.
D3D12StageAdapter D3D12StageAdapterOf(const D3D12Device& device) {
  D3D12StageAdapter adapter;
  const D3D12AdapterCaps& caps = device.caps();
  adapter.shader.shader_model = caps.shader_model;
  adapter.shader.vertex_profile = caps.vertex_profile;
  adapter.shader.pixel_profile = caps.pixel_profile;
  adapter.shader.compute_profile = caps.compute_profile;
  return adapter;
}

// Collects pointers to the group layouts and the root description and copies neither, so the core
// layouts and `part` have to outlive the result. Groups that are absent are passed over, as in
// GetD3D12PipelineLayout.
D3D12StageLayout D3D12StageLayoutOf(D3D12Device& device, GpuPipelineLayout& layout,
                                    const D3D12PipelineLayoutPart& part) {
  D3D12StageLayout stage;
  for (size_t g = 0; g < layout.groups().size() && g < 4; ++g)
    if (layout.groups()[g]) stage.groups[g] = &GetD3D12BindGroupLayout(device, *layout.groups()[g]);
  stage.root = &part.root;
  return stage;
}

// Gets the layout, compiles the shader against it and creates the state. The pipeline receives its
// part only at the end, so a failure on the way leaves it without one.
GpuErrorPtr InitializeD3D12ComputePipeline(D3D12Device& device, GpuComputePipeline& pipeline, D3DBlobCache* cache) {
  const uint32_t flags = D3D12CompileFlagsOf(device);
  D3D12PipelineLayoutPart* layout = nullptr;
  if (GpuErrorPtr error = GetD3D12PipelineLayout(device, *pipeline.layout(), &layout))
    return GPU_PASS_ERROR(std::move(error), kCheckD3D12PipelineLayout);
  const D3DStageServices services = D3D12StageServicesOf(device, cache);
  const D3D12StageLayout stage_layout = D3D12StageLayoutOf(device, *pipeline.layout(), *layout);
  CompiledHlslShader compute;
  if (GpuErrorPtr error =
          CompileD3D12ShaderStage(device, services, D3D12StageAdapterOf(device), pipeline.stage(GpuShaderStage::kCompute),
                                  2, stage_layout, flags, std::nullopt, compute))
    return GPU_PASS_ERROR(std::move(error), kCheckD3D12Pipeline);
  D3D12_COMPUTE_PIPELINE_STATE_DESC desc{};
  desc.pRootSignature = layout->root_signature;
  desc.CS = BytecodeOf(compute);
  desc.NodeMask = 0;
  desc.Flags = D3D12_PIPELINE_STATE_FLAG_NONE;
  auto holder = std::make_unique<D3D12PipelineStateHolder>();
  // A reference into the holder: whatever the callback stores there is owned at once and is
  // released with the holder if a later step fails.
  ID3D12PipelineState*& state = holder->state;
  const std::string key = DescriptionBytes(&desc, sizeof(desc));
  if (GpuErrorPtr error = CreateWithCache(
          device, cache, key, *layout, desc.CachedPSO,
          [&] {
            return device.d3d()->CreateComputePipelineState(&desc, IID_ID3D12PipelineState,
                                                            reinterpret_cast<void**>(&state));
          },
          state, "ID3D12Device::CreateComputePipelineState"))
    return GPU_PASS_ERROR(std::move(error), kCheckD3D12Pipeline);
  pipeline.set_backend_part(std::move(holder));
  return nullptr;
}

// Takes the same steps as the compute version, for up to two stages. In between, a description
// made of plain numbers is carried over field by field into the Direct3D structure.
GpuErrorPtr InitializeD3D12RenderPipeline(D3D12Device& device, GpuRenderPipeline& pipeline, D3DBlobCache* cache) {
  const uint32_t flags = D3D12CompileFlagsOf(device);
  D3D12PipelineLayoutPart* layout = nullptr;
  if (GpuErrorPtr error = GetD3D12PipelineLayout(device, *pipeline.layout(), &layout))
    return GPU_PASS_ERROR(std::move(error), kCheckD3D12PipelineLayout);
  const D3DStageServices services = D3D12StageServicesOf(device, cache);
  const D3D12StageAdapter adapter = D3D12StageAdapterOf(device);
  const D3D12StageLayout stage_layout = D3D12StageLayoutOf(device, *pipeline.layout(), *layout);
  // The vertex stage writes only what the fragment stage reads.
  std::optional<uint64_t> vertex_stage_value;
  // Derived before the loop, as the vertex stage is compiled first and already needs it. Without a
  // fragment stage the value stays empty.
  if (pipeline.HasStage(GpuShaderStage::kFragment))
    vertex_stage_value = DeriveHlslVertexStageValue(StageReflectionOf(pipeline.stage(GpuShaderStage::kFragment)));
  CompiledHlslShader stages[2];
  for (GpuShaderStage stage : {GpuShaderStage::kVertex, GpuShaderStage::kFragment}) {
    if (!pipeline.HasStage(stage)) continue;
    // The number of the stage is also its slot: below, stages[0] is taken as the vertex shader and
    // stages[1] as the fragment shader.
    const uint32_t kind = static_cast<uint32_t>(stage);
    if (GpuErrorPtr error = CompileD3D12ShaderStage(device, services, adapter, pipeline.stage(stage), kind,
                                                    stage_layout, flags, vertex_stage_value, stages[kind]))
      return GPU_PASS_ERROR(std::move(error), kCheckD3D12Pipeline);
  }
  // The render state is worked out in this description. What follows mostly changes types, so a
  // change of behaviour belongs there and a new field has to be added in both places.
  const D3D12GraphicsPipelineDescription d =
      DescribeD3D12RenderPipeline(pipeline, &D3D12DxgiFormatOf, device.IsToggleEnabled(68));
  D3D12_GRAPHICS_PIPELINE_STATE_DESC desc{};
  desc.pRootSignature = layout->root_signature;
  desc.VS = BytecodeOf(stages[0]);
  // A pipeline without a fragment stage, such as one that writes depth alone, leaves the pixel
  // shader empty.
  if (pipeline.HasStage(GpuShaderStage::kFragment)) desc.PS = BytecodeOf(stages[1]);
  std::vector<D3D12_INPUT_ELEMENT_DESC> inputs;
  // The elements share one semantic name and are told apart by its index, which has to agree with
  // the inputs of the compiled vertex shader.
  for (const D3D12InputElement& e : d.input_layout)
    inputs.push_back({"TEXCOORD", e.semantic_index, static_cast<DXGI_FORMAT>(e.format), e.input_slot,
                      e.aligned_byte_offset, static_cast<D3D12_INPUT_CLASSIFICATION>(e.classification),
                      e.instance_step_rate});
  // desc points into the vector, so it must not grow after this line and has to live until the
  // pipeline has been created.
  desc.InputLayout = {inputs.empty() ? nullptr : inputs.data(), static_cast<UINT>(inputs.size())};
  desc.IBStripCutValue = static_cast<D3D12_INDEX_BUFFER_STRIP_CUT_VALUE>(d.strip_cut_value);
  desc.RasterizerState.FillMode = static_cast<D3D12_FILL_MODE>(d.fill_mode);
  desc.RasterizerState.CullMode = static_cast<D3D12_CULL_MODE>(d.cull_mode);
  desc.RasterizerState.FrontCounterClockwise = d.front_counter_clockwise;
  desc.RasterizerState.DepthBias = d.depth_bias;
  desc.RasterizerState.DepthBiasClamp = d.depth_bias_clamp;
  desc.RasterizerState.SlopeScaledDepthBias = d.slope_scaled_depth_bias;
  desc.RasterizerState.DepthClipEnable = d.depth_clip_enable;
  desc.RasterizerState.MultisampleEnable = d.multisample_enable;
  desc.RasterizerState.AntialiasedLineEnable = FALSE;
  desc.RasterizerState.ForcedSampleCount = 0;
  desc.RasterizerState.ConservativeRaster = D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF;
  // Eight is the number of render target slots in Direct3D. The loop fills them all from the
  // description, also beyond num_render_targets.
  for (uint32_t i = 0; i < 8; ++i) {
    desc.RTVFormats[i] = static_cast<DXGI_FORMAT>(d.rtv_formats[i]);
    D3D12_RENDER_TARGET_BLEND_DESC& b = desc.BlendState.RenderTarget[i];
    const D3D12RenderTargetBlend& t = d.targets[i];
    b.BlendEnable = t.blend_enable;
    b.LogicOpEnable = FALSE;
    b.SrcBlend = static_cast<D3D12_BLEND>(t.src_blend);
    b.DestBlend = static_cast<D3D12_BLEND>(t.dest_blend);
    b.BlendOp = static_cast<D3D12_BLEND_OP>(t.blend_op);
    b.SrcBlendAlpha = static_cast<D3D12_BLEND>(t.src_blend_alpha);
    b.DestBlendAlpha = static_cast<D3D12_BLEND>(t.dest_blend_alpha);
    b.BlendOpAlpha = static_cast<D3D12_BLEND_OP>(t.blend_op_alpha);
    b.LogicOp = static_cast<D3D12_LOGIC_OP>(t.logic_op);
    b.RenderTargetWriteMask = t.write_mask;
  }
  desc.NumRenderTargets = d.num_render_targets;
  desc.BlendState.IndependentBlendEnable = d.independent_blend_enable;
  desc.BlendState.AlphaToCoverageEnable = d.alpha_to_coverage_enable;
  desc.DepthStencilState.DepthEnable = d.depth_enable;
  desc.DepthStencilState.DepthWriteMask = static_cast<D3D12_DEPTH_WRITE_MASK>(d.depth_write_mask);
  desc.DepthStencilState.DepthFunc = static_cast<D3D12_COMPARISON_FUNC>(d.depth_func);
  desc.DepthStencilState.StencilEnable = d.stencil_enable;
  desc.DepthStencilState.StencilReadMask = d.stencil_read_mask;
  desc.DepthStencilState.StencilWriteMask = d.stencil_write_mask;
  auto face = [](const D3D12StencilFace& f) {
    return D3D12_DEPTH_STENCILOP_DESC{static_cast<D3D12_STENCIL_OP>(f.fail_op),
                                      static_cast<D3D12_STENCIL_OP>(f.depth_fail_op),
                                      static_cast<D3D12_STENCIL_OP>(f.pass_op),
                                      static_cast<D3D12_COMPARISON_FUNC>(f.func)};
  };
  desc.DepthStencilState.FrontFace = face(d.front_face);
  desc.DepthStencilState.BackFace = face(d.back_face);
  desc.DSVFormat = static_cast<DXGI_FORMAT>(d.dsv_format);
  desc.SampleMask = d.sample_mask;
  desc.SampleDesc = {d.sample_count, 0};
  // The state knows just the class of primitive, such as line or triangle. The exact topology,
  // list or strip, goes to the holder.
  desc.PrimitiveTopologyType = static_cast<D3D12_PRIMITIVE_TOPOLOGY_TYPE>(d.topology_type);
  auto holder = std::make_unique<D3D12PipelineStateHolder>();
  holder->topology = static_cast<D3D_PRIMITIVE_TOPOLOGY>(d.primitive_topology);
  holder->uses_vertex_or_instance_index = stages[0].uses_vertex_index || stages[0].uses_instance_index;
  ID3D12PipelineState*& state = holder->state;
  std::string key = DescriptionBytes(&desc, sizeof(desc));
  for (const D3D12_INPUT_ELEMENT_DESC& input : inputs) key += DescriptionBytes(&input, sizeof(input));
  if (GpuErrorPtr error = CreateWithCache(
          device, cache, key, *layout, desc.CachedPSO,
          [&] {
            return device.d3d()->CreateGraphicsPipelineState(&desc, IID_ID3D12PipelineState,
                                                             reinterpret_cast<void**>(&state));
          },
          state, "ID3D12Device::CreateGraphicsPipelineState"))
    return GPU_PASS_ERROR(std::move(error), kCheckD3D12Pipeline);
  pipeline.set_backend_part(std::move(holder));
  return nullptr;
}

// ---- The back end as the instance sees it

namespace {

// Numbers other than 0 to 2 are unknown. CreateD3D12PhysicalDevice starts from 3, so this is the
// result unless the refinement changes it.
WGPUAdapterType WebGpuAdapterTypeOf(uint32_t d3d_type) {
  switch (d3d_type) {
    case 0: return WGPUAdapterType_DiscreteGPU;
    case 1: return WGPUAdapterType_IntegratedGPU;
    case 2: return WGPUAdapterType_CPU;
    default: return WGPUAdapterType_Unknown;
  }
}

}  // namespace

// The function table is kept as a plain pointer and handed on to the devices made here, so it has
// to outlive them.
D3D12PhysicalDevice::D3D12PhysicalDevice(GpuInstance* instance, const D3D12PlatformFunctions* functions,
                                         D3D12AdapterCaps caps, uint32_t adapter_type)
    : GpuPhysicalDevice(instance, WGPUBackendType_D3D12, WebGpuAdapterTypeOf(adapter_type)),
      functions_(functions),
      caps_(std::move(caps)),
      d3d_adapter_type_(adapter_type) {
  info().name = kD3D12AdapterName;
  info().driver_description = std::string(kD3D12DriverPrefix) + kD3D12RuntimeLibrary;
  // No DXC here: the DXC toggle stays off.
  SetupD3D12AdapterToggles(false, toggles_);
}

// The new reference in `out` is taken while the local one still holds the device; the local one
// then ends with the function. On failure `out` is left alone and the half-built device is torn
// down.
GpuErrorPtr D3D12PhysicalDevice::CreateDevice(GpuAdapter* adapter, const GpuDeviceDescriptor& descriptor,
                                              GpuRef<GpuDevice>& out) {
  auto device = GpuRef<D3D12Device>::Adopt(new D3D12Device(adapter, descriptor, functions_));
  if (GpuErrorPtr error = InitializeD3D12Device(*device)) return GPU_PASS_ERROR(std::move(error), kCheckD3D12Adapter);
  out = GpuRef<GpuDevice>(device.get());
  return nullptr;
}

// Creates a device just to read its capabilities. It is released before the error is looked at, so
// both outcomes free it; the devices that do the work are made later by CreateDevice.
GpuErrorPtr CreateD3D12PhysicalDevice(GpuInstance* instance, const D3D12PlatformFunctions* functions,
                                      GpuRef<D3D12PhysicalDevice>& out) {
  if (!functions)
    return GPU_ERROR(GpuErrorKind::Internal, std::string(kD3D12RuntimeMissing) + kD3D12RuntimeLibrary,
                     kCheckD3D12Adapter);
  auto create = reinterpret_cast<CreateDeviceFn>(functions->D3D12CreateDevice);
  ID3D12Device* device = nullptr;
  const HRESULT created = create(nullptr, D3D_FEATURE_LEVEL_11_0, IID_ID3D12Device, reinterpret_cast<void**>(&device));
  if (FAILED(created))
    return GPU_PASS_ERROR(CheckHResult(created, kD3D12CreateDeviceFailed), kCheckD3D12Adapter);
  DeviceFeatures features(device);
  D3D12AdapterCaps caps;
  GpuErrorPtr error = QueryD3D12AdapterCaps(features, 0, caps);
  device->Release();
  if (error) return GPU_PASS_ERROR(std::move(error), kCheckD3D12Adapter);
  // Without DXGI nothing tells the adapter's kind: it stays unknown (a discrete one with unified
  // memory would be refined to integrated).
  const uint32_t type = RefineD3D12AdapterType(3, caps);
  out = GpuRef<D3D12PhysicalDevice>::Adopt(new D3D12PhysicalDevice(instance, functions, std::move(caps), type));
  return nullptr;
}

D3D12BackendConnection::D3D12BackendConnection(GpuInstance* instance, D3D12ConnectionOptions options)
    : GpuBackendConnection(instance, WGPUBackendType_D3D12), options_(options) {
  d3d_.backend_type = 4;
  d3d_.validation_level = options.validation_level;
}

GpuErrorPtr InitializeD3D12BackendConnection(D3D12BackendConnection& connection,
                                            const D3D12PlatformFunctions* functions) {
  if (!functions)
    return GPU_ERROR(GpuErrorKind::Internal, std::string(kD3D12RuntimeMissing) + kD3D12RuntimeLibrary,
                     kCheckD3D12Connect);
  connection.functions_ = functions;
  // Level 2 leaves the debug layer off, level 0 adds GPU-based validation, and other levels enable
  // the layer alone. Direct3D wants the layer enabled before the devices it is to watch are
  // created, so this is done while connecting and not per device.
  const uint32_t level = connection.options_.validation_level;
  if (level != 2 && functions->D3D12GetDebugInterface) {
    using GetDebugInterfaceFn = HRESULT(WINAPI*)(REFIID, void**);
    auto get = reinterpret_cast<GetDebugInterfaceFn>(functions->D3D12GetDebugInterface);
    connection.debug_interface_queried = true;
    ID3D12Debug* debug = nullptr;
    // A runtime without a debug layer is no failure.
    if (SUCCEEDED(get(IID_ID3D12Debug, reinterpret_cast<void**>(&debug))) && debug) {
      debug->EnableDebugLayer();
      connection.debug_layer_enabled = true;
      if (level == 0) {
        ID3D12Debug1* debug1 = nullptr;
        // GPU-based validation needs a newer interface than the layer itself. A runtime without it
        // keeps the plain debug layer, and gpu_validation_requested stays as it was.
        if (SUCCEEDED(debug->QueryInterface(IID_ID3D12Debug1, reinterpret_cast<void**>(&debug1))) && debug1) {
          debug1->SetEnableGPUBasedValidation(TRUE);
          connection.gpu_validation_requested = true;
          debug1->Release();
        }
      }
      // The layer stays on after its interface is released.
      debug->Release();
    }
  }
  // A start-up capture needs the graphics-analysis interface of DXGI's debug library, which this
  // system does not have: none is started. Nor is there a DXGI factory or DXC to set up.
  connection.capture_started = false;
  connection.d3d_.dxc = std::string(kDxcNotLoadedReason);
  return nullptr;
}

// Looks for the adapter once and keeps the result. The flag is set before the attempt, so a
// failure is reported a single time and later calls return an empty list without trying again.
std::vector<GpuRef<GpuPhysicalDevice>> D3D12BackendConnection::DiscoverPhysicalDevices(
    const WGPURequestAdapterOptions& options) {
  if (!discovered_) {
    discovered_ = true;
    GpuRef<D3D12PhysicalDevice> physical;
    if (GpuErrorPtr error = CreateD3D12PhysicalDevice(instance(), functions_, physical)) {
      if (instance())
        instance()->ConsumedError(std::move(error));
      else
        ConsumeAndLogGpuError(error);
    } else {
      physical_ = GpuRef<GpuPhysicalDevice>(physical.get());
    }
  }
  // The runtime's device is no fallback adapter.
  if (!physical_ || options.forceFallbackAdapter) return {};
  return {physical_};
}

// Failures are reported and not returned: to the instance if there is one, else to the log. The
// caller sees a null connection.
std::unique_ptr<GpuBackendConnection> ConnectD3D12Backend(GpuInstance* instance, D3D12ConnectionOptions options,
                                                          const D3D12PlatformFunctions* functions) {
  auto connection = std::make_unique<D3D12BackendConnection>(instance, options);
  if (GpuErrorPtr error = InitializeD3D12BackendConnection(*connection, functions)) {
    GpuErrorPtr reported = GPU_PASS_ERROR(std::move(error), kCheckD3D12Connect);
    if (instance)
      instance->ConsumedError(std::move(reported));
    else
      ConsumeAndLogGpuError(reported);
    return nullptr;
  }
  return connection;
}

// The form handed to the registry. Without a runtime GetD3D12Functions gives null, and the
// overload above turns that into a reported error and a null connection.
std::unique_ptr<GpuBackendConnection> ConnectD3D12Backend(GpuInstance* instance) {
  return ConnectD3D12Backend(instance, {}, GetD3D12Functions());
}

// The parameter type of the registration picks the overload that takes just the instance.
void RegisterD3D12Backend() { RegisterGpuBackendConnectRoutine(&ConnectD3D12Backend); }

}  // namespace webgpu
