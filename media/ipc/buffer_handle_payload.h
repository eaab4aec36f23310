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

// The buffer-handle record. Only the id, offset, stride and the platform part travel; the kind,
// token and value stay with the sender.
struct BufferHandleRecord {
  int32_t kind = 0;
  int32_t id = 0;
  ::ipc::bindings::SharedRegion region;
  int32_t offset = 0;
  int32_t stride = 0;
  ::ipc::bindings::PlatformFile platform_handle;
  ::ipc::bindings::Token128 token;
  uint64_t value = 0;
};

// Nothing for an invalid region; otherwise the 16-byte struct holding the region's handle.
void SerializeSharedMemoryRegion(::ipc::bindings::SharedRegion& region,
                                 ::ipc::bindings::PayloadFragment* fragment);
// The 16-byte union at `fragment->offset` when `inlined`, else allocated first: tag 0 with the
// region when it is valid, else tag 1 with the platform handle when there is one, else nothing
// (a null union).
void SerializeBufferPlatformUnion(BufferHandleRecord& record,
                                  ::ipc::bindings::PayloadFragment* fragment, bool inlined);
void SerializeBufferHandle(BufferHandleRecord& record, ::ipc::bindings::PayloadFragment* fragment);

}  // namespace media

#endif  // BRONTILE_MEDIA_IPC_BUFFER_HANDLE_PAYLOAD_H_
