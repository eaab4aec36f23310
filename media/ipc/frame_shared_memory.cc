/*
 * Creates, seals, checks and maps shared memory regions, and ties a region to the frame that uses
 * it. A region starts out writable, MakeRegionReadOnly seals it, and mapping or duplicating it
 * through the functions here works only after that. ReadFrameDataRegion applies the same seal test
 * to a received region before handing it out.
 */
#include "media/ipc/frame_shared_memory.h"

#include <utility>

#include "media/ipc/buffer_handle_payload.h"

namespace media {
namespace {

using ::ipc::bindings::SharedRegion;
using ::ipc::bindings::SharedRegionCore;
using ::ipc::core::DriverObject;
using ::ipc::core::IpcHandle;
using ::ipc::core::SharedBuffer;
using ::ipc::core::SharedMemoryRegion;

// Keeps the mapping and its region together under one owner. Its type is also how
// GetFrameSharedRegion recognises memory attached here.
class FrameRegionMemory final : public SharedFrameMemory {
 public:
  FrameRegionMemory(RegionMapping mapping, SharedRegion region)
      : mapping_(std::move(mapping)), region_(std::move(region)) {}
  const SharedRegion& region() const { return region_; }

 private:
  RegionMapping mapping_;
  SharedRegion region_;
};

}  // namespace

bool CreateReadOnlySharedMemoryRegion(uint64_t size, WritableFrameRegion* out) {
  SharedMemoryRegion core = SharedMemoryRegion::CreateSealable(size);
  if (!core.is_valid()) return false;
  RegionMapping mapping = ::ipc::core::SharedBufferMapping::Map(core, 0, size);
  if (!mapping) return false;
  using Object = ::ipc::core::Ref<DriverObject>;
  // This moves the core away, so the mapping above has to be made first.
  const IpcHandle handle = ::ipc::core::BoxDriverObject(Object::Adopt(new SharedBuffer(std::move(core))));
  if (handle == 0) return false;
  out->region = SharedRegion(handle, size);
  out->mapping = std::move(mapping);
  return true;
}

bool MakeRegionReadOnly(WritableFrameRegion* writable, SharedRegion* out) {
  writable->mapping = RegionMapping();  // the write seal needs every writable mapping gone
  // Held in a local, the region is destroyed on return when the seal fails.
  SharedRegion region = std::move(writable->region);
  SharedMemoryRegion* core = SharedRegionCore(region);
  if (core == nullptr || !core->MakeReadOnly()) return false;
  *out = std::move(region);
  return true;
}

bool IsRegionReadOnly(const SharedRegion& region) {
  // A region without a core counts as unsealed, so callers need no separate test for it.
  const SharedMemoryRegion* core = SharedRegionCore(region);
  return core != nullptr && core->IsSealedReadOnly();
}

RegionMapping MapReadOnlyRegion(const SharedRegion& region) {
  const SharedMemoryRegion* core = SharedRegionCore(region);
  if (core == nullptr || !core->IsSealedReadOnly()) return RegionMapping();
  // Sealed memory maps for reading only, whatever mode the sender claimed.
  return ::ipc::bindings::MapSharedRegionReadOnly(region);
}

SharedRegion DuplicateReadOnlyRegion(const SharedRegion& region) {
  if (!IsRegionReadOnly(region)) return {};
  return DuplicateSharedRegion(region);
}

bool ReadFrameDataRegion(const ::ipc::bindings::PayloadReader& r, uint64_t field,
                         SharedRegion* out) {
  SharedRegion region;
  // A null pointer reads successfully as an invalid region, so the valid() test is what makes the
  // field required.
  if (!ReadSharedMemoryRegionValueField(r, field, &region) || !region.valid()) return false;
  // Without the seal, a holder of a writable mapping could change the bytes after the planes were
  // checked.
  if (!IsRegionReadOnly(region)) return false;
  *out = std::move(region);
  return true;
}

// Calls the overload that takes a memory object, not itself.
void AttachSharedMemoryToFrame(VideoFrame& frame, RegionMapping mapping, SharedRegion region) {
  AttachSharedMemoryToFrame(
      frame, std::make_unique<FrameRegionMemory>(std::move(mapping), std::move(region)));
}

const SharedRegion* GetFrameSharedRegion(const VideoFrame& frame) {
  // The cast gives null for memory of another class. The returned region still belongs to the
  // frame's memory object.
  const auto* memory = dynamic_cast<const FrameRegionMemory*>(GetVideoFrameSharedMemory(frame));
  return memory ? &memory->region() : nullptr;
}

}  // namespace media
