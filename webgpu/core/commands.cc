/*
 * Appends and reads back the variable-length bytes that some command records carry, and walks a
 * recorded stream to release, skip or name its commands. The byte count is derived from the record
 * by TrailingDataSize, so a reader must take the record first and its data second. The switches
 * expand the same list that builds the GpuCommand enum, which keeps identifiers and record types
 * in step.
 */
#include "webgpu/core/commands.h"

#include "webgpu/core/command_encoder.h"

namespace webgpu {

uint8_t* AllocateCommandData(GpuCommandAllocator& allocator, size_t size, size_t alignment) {
  // No marker is written for an empty payload. NextCommandData makes the same test, so both sides
  // must compute the same size or the walk loses its place.
  if (size == 0) return nullptr;
  uint8_t* data = allocator.AllocateCommand(kTrailingDataMarker, size, alignment);
  CHECK(data) << "out of command memory";
  return data;
}

const uint8_t* NextCommandData(GpuCommandStream& stream, size_t size, size_t alignment) {
  if (size == 0) return nullptr;
  uint32_t id = 0;
  CHECK(stream.NextCommandId(&id)) << "trailing data missing at the end of the stream";
  CHECK_EQ(id, kTrailingDataMarker) << "trailing data missing";
  return stream.NextRecord(size, alignment);
}

size_t TrailingDataSize(const ExecuteBundlesCmd& cmd) { return size_t{cmd.count} * sizeof(GpuRenderBundle*); }
// The NUL counts, so even an empty marker text has one byte of data and a marker before it.
size_t TrailingDataSize(const InsertDebugMarkerCmd& cmd) { return size_t{cmd.length} + 1; }
size_t TrailingDataSize(const PushDebugGroupCmd& cmd) { return size_t{cmd.length} + 1; }
size_t TrailingDataSize(const SetBindGroupCmd& cmd) { return size_t{cmd.dynamic_offset_count} * sizeof(uint32_t); }
size_t TrailingDataSize(const WriteBufferCmd& cmd) { return static_cast<size_t>(cmd.size); }

namespace {

template <typename T>
void ReleaseOne(GpuCommandStream& stream) {
  T* record = NextCommand<T>(stream);
  // Records without an overload of their own pick the template that returns 0, and the next call
  // then reads nothing.
  const size_t data_size = TrailingDataSize(*record);
  const uint8_t* data = NextCommandData(stream, data_size, TrailingDataAlignment<T>());
  if constexpr (std::is_same_v<T, ExecuteBundlesCmd>) {
    GpuRenderBundle* bundles[1];
    for (uint32_t i = 0; i < record->count; ++i) {
      std::memcpy(bundles, data + i * sizeof(GpuRenderBundle*), sizeof bundles);
      if (bundles[0]) bundles[0]->Release();
    }
  }
  // The record was built by placement new, so this explicit call is what drops its references; a
  // second walk would destroy it twice.
  record->~T();
}

}  // namespace

void ReleaseCommandStream(GpuCommandStream& stream) {
  ResetCommandAllocator(stream);
  uint32_t id = 0;
  while (stream.NextCommandId(&id)) {
    switch (id) {
#define BRONTILE_GPU_COMMAND(number, name, record) \
  case number:                                     \
    ReleaseOne<record>(stream);                    \
    break;
#include "webgpu/core/command_ids.inc"
#undef BRONTILE_GPU_COMMAND
      default:
        LOG(FATAL) << "Unknown command identifier " << id << " in a command stream.";
    }
  }
}

void SkipGpuCommand(GpuCommandStream& stream, uint32_t id) {
  switch (id) {
// No destructor runs here: a skipped command keeps its references until ReleaseCommandStream
// reaches it.
#define BRONTILE_GPU_COMMAND(number, name, record)                                     \
  case number: {                                                                      \
    record* command = NextCommand<record>(stream);                                    \
    NextCommandData(stream, TrailingDataSize(*command), TrailingDataAlignment<record>()); \
    return;                                                                           \
  }
#include "webgpu/core/command_ids.inc"
#undef BRONTILE_GPU_COMMAND
    default:
      LOG(FATAL) << "Unknown command identifier " << id << " in a command stream.";
  }
}

const char* GpuCommandName(uint32_t id) {
  switch (id) {
#define BRONTILE_GPU_COMMAND(number, name, record) \
  case number:                                     \
    return #name;
#include "webgpu/core/command_ids.inc"
#undef BRONTILE_GPU_COMMAND
  }
  // Unlike the walks, an unlisted identifier is harmless here, since no record has to be measured.
  return "unknown";
}

}  // namespace webgpu
