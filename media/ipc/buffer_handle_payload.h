// A frame buffer's handle as it travels (ipc/bindings/defs/media/video_frame.toml): the buffer's
// id, offset and stride and its platform part, a shared memory region or a platform handle. The
// writers move the region and the handle into the message, leaving the record's empty.
#ifndef BRONTILE_MEDIA_IPC_BUFFER_HANDLE_PAYLOAD_H_
#define BRONTILE_MEDIA_IPC_BUFFER_HANDLE_PAYLOAD_H_

#include <cstdint>

#include "ipc/bindings/runtime/common_records.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/response_records.h"

namespace media {

// The buffer-handle record. Only the id, offset, stride and the platform part travel; the token
// and value stay with the sender, and the receiver takes the kind from the platform part: a
// region is kind 1 (shared memory), a platform handle kind 4, neither kind 0.
inline constexpr int32_t kBufferKindEmpty = 0;
inline constexpr int32_t kBufferKindSharedMemory = 1;
inline constexpr int32_t kBufferKindPlatformHandle = 4;
struct BufferHandleRecord {
  int32_t kind = 0;
  int32_t id = 0;
  ::ipc::bindings::SharedRegion region;
  int32_t offset = 0;
  int32_t stride = 0;
  ::ipc::bindings::PlatformFile platform_handle;
  ::ipc::bindings::Token128 token;
  uint64_t value = 0;
  // Regions compare by presence and size, platform handles by presence.
  bool operator==(const BufferHandleRecord& other) const {
    return kind == other.kind && id == other.id && region == other.region &&
           offset == other.offset && stride == other.stride &&
           platform_handle.valid() == other.platform_handle.valid() && token == other.token &&
           value == other.value;
  }
};

// A region as its 16-byte struct {16, 0; +8 the shared buffer's handle}: the buffer carries the
// region's size and identity.
using SharedMemoryRegionValue = ::ipc::bindings::SharedRegion;
// The pointer field at `field`: null reads as an invalid region; a struct whose handle is unset
// or names no shared buffer is refused.
bool ReadSharedMemoryRegionValueField(const ::ipc::bindings::PayloadReader& r, uint64_t field,
                                      ::ipc::bindings::SharedRegion* out);
// A new region on the same memory; invalid when `region` is or the duplicate cannot be made.
using ::ipc::bindings::DuplicateSharedRegion;

// A copy with its own region and descriptor (a `dup` of the platform handle; none when the
// source has none or the duplicate fails).
BufferHandleRecord CloneBufferHandleRecord(const BufferHandleRecord& source);

// Nothing for an invalid region; otherwise the 16-byte struct holding the region's handle.
void SerializeSharedMemoryRegion(::ipc::bindings::SharedRegion& region,
                                 ::ipc::bindings::PayloadFragment* fragment);
// The 16-byte union at `fragment->offset` when `inlined`, else allocated first: tag 0 with the
// region when it is valid, else tag 1 with the platform handle when there is one, else nothing
// (a null union).
void SerializeBufferPlatformUnion(BufferHandleRecord& record,
                                  ::ipc::bindings::PayloadFragment* fragment, bool inlined);
void SerializeBufferHandle(BufferHandleRecord& record, ::ipc::bindings::PayloadFragment* fragment);

// The 40-byte struct at `at`: the id, offset, stride and the platform part (handles taken out of
// the message); the kind follows the part.
bool ReadBufferHandlePayload(const ::ipc::bindings::PayloadReader& r, uint64_t at,
                             BufferHandleRecord* out);

// The forms the generated interfaces call: a pointer field holding the struct; the readers take
// a null pointer as the empty record (or region).
inline void SerializeSharedMemoryRegionValue(::ipc::bindings::SharedRegion& region,
                                             ::ipc::bindings::PayloadFragment* fragment) {
  SerializeSharedMemoryRegion(region, fragment);
}
inline void SerializeBufferHandleRecord(BufferHandleRecord& record,
                                        ::ipc::bindings::PayloadFragment* fragment) {
  SerializeBufferHandle(record, fragment);
}
bool ReadBufferHandleRecordField(const ::ipc::bindings::PayloadReader& r, uint64_t field,
                                 BufferHandleRecord* out);

}  // namespace media

#endif  // BRONTILE_MEDIA_IPC_BUFFER_HANDLE_PAYLOAD_H_
