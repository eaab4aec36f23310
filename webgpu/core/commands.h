// The command-stream format: the 34 recorded commands, each a 32-bit identifier at a 4-byte
// boundary followed by its record at the record's alignment, some with trailing data (a
// reserved identifier, then the bytes) whose size the record gives. Records hold counted
// references; ReleaseCommandStream walks a stream once and drops them before its blocks go.
#ifndef BRONTILE_WEBGPU_CORE_COMMANDS_H_
#define BRONTILE_WEBGPU_CORE_COMMANDS_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "base/logging.h"
#include "webgpu/core/bind_group.h"
#include "webgpu/core/binding_resources.h"
#include "webgpu/core/command_blocks.h"
#include "webgpu/core/device.h"
#include "webgpu/core/pipelines.h"
#include "webgpu/core/webgpu_api.h"

namespace webgpu {

enum class GpuCommand : uint32_t {
#define BRONTILE_GPU_COMMAND(id, name, record) name = id,
#include "webgpu/core/command_ids.inc"
#undef BRONTILE_GPU_COMMAND
};
inline constexpr uint32_t kGpuCommandCount = 34;
// Precedes trailing data; never a command.
inline constexpr uint32_t kTrailingDataMarker = 0xFFFFFFFEu;

class GpuRenderBundle;

struct TimestampWritesRecord {
  GpuRef<GpuQuerySet> query_set;
  uint32_t beginning_index = WGPU_QUERY_SET_INDEX_UNDEFINED;
  uint32_t end_index = WGPU_QUERY_SET_INDEX_UNDEFINED;
};

struct TextureCopyRecord {
  GpuRef<GpuTexture> texture;
  uint32_t mip_level = 0;
  WGPUOrigin3D origin{0, 0, 0};
  uint8_t aspects = 0;
};

struct BufferCopyRecord {
  GpuRef<GpuBuffer> buffer;
  uint64_t offset = 0;
  uint32_t bytes_per_row = 0;
  uint32_t rows_per_image = 0;
};

// Members are destroyed in reverse order; the order of the fields is the release order read
// backwards.
struct BeginComputePassCmd {
  TimestampWritesRecord timestamp_writes;
  std::string label;
};

struct BeginOcclusionQueryCmd {
  GpuRef<GpuQuerySet> query_set;
  uint32_t query_index = 0;
};

struct ColorAttachmentRecord {
  GpuRef<GpuTextureView> view;
  uint32_t depth_slice = WGPU_DEPTH_SLICE_UNDEFINED;
  GpuRef<GpuTextureView> resolve_target;
  WGPULoadOp load_op = WGPULoadOp_Undefined;
  WGPUStoreOp store_op = WGPUStoreOp_Undefined;
  WGPUColor clear_color{0, 0, 0, 0};  // converted for the view's format
};
static_assert(sizeof(ColorAttachmentRecord) == 64);

struct DepthStencilAttachmentRecord {
  GpuRef<GpuTextureView> view;
  WGPULoadOp depth_load_op = WGPULoadOp_Load;
  WGPUStoreOp depth_store_op = WGPUStoreOp_Store;
  WGPULoadOp stencil_load_op = WGPULoadOp_Load;
  WGPUStoreOp stencil_store_op = WGPUStoreOp_Store;
  float depth_clear_value = 0;
  uint32_t stencil_clear_value = 0;
  bool depth_read_only = false;
  bool stencil_read_only = false;
};

// Released: label, timestamp query set, occlusion query set, depth-stencil view, then for colour
// slots 7 to 0 the resolve target and the view, and the attachment state last.
struct BeginRenderPassCmd {
  GpuRef<GpuAttachmentStateObject> attachment_state;
  std::array<ColorAttachmentRecord, kGpuMaxColorAttachments> color_attachments;
  DepthStencilAttachmentRecord depth_stencil;
  uint32_t width = 0;
  uint32_t height = 0;
  GpuRef<GpuQuerySet> occlusion_query_set;
  TimestampWritesRecord timestamp_writes;
  std::string label;
};

struct ClearBufferCmd {
  GpuRef<GpuBuffer> buffer;
  uint64_t offset = 0;
  uint64_t size = 0;
};

struct CopyBufferToBufferCmd {
  GpuRef<GpuBuffer> source;
  uint64_t source_offset = 0;
  GpuRef<GpuBuffer> destination;
  uint64_t destination_offset = 0;
  uint64_t size = 0;
};

struct CopyBufferToTextureCmd {
  BufferCopyRecord source;
  TextureCopyRecord destination;
  WGPUExtent3D copy_size{0, 0, 0};
};

struct CopyTextureToBufferCmd {
  TextureCopyRecord source;
  BufferCopyRecord destination;
  WGPUExtent3D copy_size{0, 0, 0};
};

struct CopyTextureToTextureCmd {
  TextureCopyRecord source;
  TextureCopyRecord destination;
  WGPUExtent3D copy_size{0, 0, 0};
};

struct DispatchCmd {
  uint32_t x, y, z;
};
static_assert(sizeof(DispatchCmd) == 12 && alignof(DispatchCmd) == 4);

struct DispatchIndirectCmd {
  GpuRef<GpuBuffer> indirect_buffer;
  uint64_t indirect_offset = 0;
};

struct DrawCmd {
  uint32_t vertex_count, instance_count, first_vertex, first_instance;
};
static_assert(sizeof(DrawCmd) == 16 && alignof(DrawCmd) == 4);

struct DrawIndexedCmd {
  uint32_t index_count, instance_count, first_index;
  int32_t base_vertex;
  uint32_t first_instance;
};
static_assert(sizeof(DrawIndexedCmd) == 20 && alignof(DrawIndexedCmd) == 4);

struct DrawIndirectCmd {
  GpuRef<GpuBuffer> indirect_buffer;
  uint64_t indirect_offset = 0;
};

struct DrawIndexedIndirectCmd {
  GpuRef<GpuBuffer> indirect_buffer;
  uint64_t indirect_offset = 0;
};

struct EndComputePassCmd {};
struct EndOcclusionQueryCmd {
  GpuRef<GpuQuerySet> query_set;
  uint32_t query_index = 0;
};
struct EndRenderPassCmd {};

// Trailing data: `count` counted references to render bundles, released by the walk.
struct ExecuteBundlesCmd {
  uint32_t count = 0;
};

// Trailing data of the debug commands: `length` bytes of text and a NUL.
struct InsertDebugMarkerCmd {
  uint32_t length = 0;
};
struct PixelLocalStorageBarrierCmd {};
struct PopDebugGroupCmd {};
struct PushDebugGroupCmd {
  uint32_t length = 0;
};

struct ResolveQuerySetCmd {
  GpuRef<GpuQuerySet> query_set;
  uint32_t first_query = 0;
  uint32_t query_count = 0;
  GpuRef<GpuBuffer> destination;
  uint64_t destination_offset = 0;
};

struct SetComputePipelineCmd {
  GpuRef<GpuComputePipeline> pipeline;
};
struct SetRenderPipelineCmd {
  GpuRef<GpuRenderPipeline> pipeline;
};
struct SetStencilReferenceCmd {
  uint32_t reference = 0;
};
struct SetViewportCmd {
  float x, y, width, height, min_depth, max_depth;
};
struct SetScissorRectCmd {
  uint32_t x, y, width, height;
};
struct SetBlendConstantCmd {
  WGPUColor color;
};

// Trailing data: `dynamic_offset_count` u32 offsets.
struct SetBindGroupCmd {
  uint32_t index = 0;
  GpuRef<GpuBindGroup> group;
  uint32_t dynamic_offset_count = 0;
};

struct SetIndexBufferCmd {
  GpuRef<GpuBuffer> buffer;
  WGPUIndexFormat format = WGPUIndexFormat_Undefined;
  uint64_t offset = 0;
  uint64_t size = 0;
};

struct SetVertexBufferCmd {
  uint32_t slot = 0;
  GpuRef<GpuBuffer> buffer;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// Trailing data: `size` bytes.
struct WriteBufferCmd {
  GpuRef<GpuBuffer> buffer;
  uint64_t offset = 0;
  uint64_t size = 0;
};

struct WriteTimestampCmd {
  GpuRef<GpuQuerySet> query_set;
  uint32_t query_index = 0;
};

// The record type of each identifier.
template <GpuCommand Id>
struct GpuCommandRecord;
#define BRONTILE_GPU_COMMAND(id, name, record) \
  template <>                                  \
  struct GpuCommandRecord<GpuCommand::name> {  \
    using Type = record;                       \
  };
#include "webgpu/core/command_ids.inc"
#undef BRONTILE_GPU_COMMAND

// Writes the identifier and constructs the record in place; null when no block could be had.
template <GpuCommand Id, typename... Args>
typename GpuCommandRecord<Id>::Type* AllocateCommand(GpuCommandAllocator& allocator, Args&&... args) {
  using T = typename GpuCommandRecord<Id>::Type;
  uint8_t* storage = allocator.AllocateCommand(static_cast<uint32_t>(Id), sizeof(T), alignof(T));
  CHECK(storage) << "out of command memory";
  return new (storage) T{std::forward<Args>(args)...};
}

// Reserves `size` bytes of trailing data (after the marker); `size` 0 writes nothing.
uint8_t* AllocateCommandData(GpuCommandAllocator& allocator, size_t size, size_t alignment);

// Reading a stream: the record of the command whose identifier was just read, and its data.
template <typename T>
T* NextCommand(GpuCommandStream& stream) {
  return reinterpret_cast<T*>(const_cast<uint8_t*>(stream.NextRecord(sizeof(T), alignof(T))));
}
const uint8_t* NextCommandData(GpuCommandStream& stream, size_t size, size_t alignment);

// Bytes of trailing data that follow a record (0: none).
size_t TrailingDataSize(const ExecuteBundlesCmd& cmd);
size_t TrailingDataSize(const InsertDebugMarkerCmd& cmd);
size_t TrailingDataSize(const PushDebugGroupCmd& cmd);
size_t TrailingDataSize(const SetBindGroupCmd& cmd);
size_t TrailingDataSize(const WriteBufferCmd& cmd);
template <typename T>
size_t TrailingDataSize(const T&) {
  return 0;
}
// The alignment of a record's trailing data: 8 for references and buffer bytes, else 4.
template <typename T>
constexpr size_t TrailingDataAlignment() {
  return std::is_same_v<T, ExecuteBundlesCmd> || std::is_same_v<T, WriteBufferCmd> ? 8 : 4;
}

// Releases every reference of every command, skipping trailing data (references to bundles in
// it are released). An identifier outside 0 to 33 ends the process: its record's size is
// unknown, so the walk could not go on. Afterwards the stream is exhausted.
void ReleaseCommandStream(GpuCommandStream& stream);

// Names for messages and tests.
const char* GpuCommandName(uint32_t id);
// Reads past the next command, of kind `id`, with its trailing data (a replay that has nothing to do
// for it). An unknown id ends the process.
void SkipGpuCommand(GpuCommandStream& stream, uint32_t id);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_COMMANDS_H_
