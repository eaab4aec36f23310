// The interface through which the GPU client's command stream talks to the GPU service: flushes
// and ordering barriers of the put offset, waits for the get offset or a token, the ring's
// transfer buffer, and transfer buffers for uploads. The GPU channel's transport implements it;
// gpu/client/testing/ has a service in a child process.
#ifndef BRONTILE_GPU_CLIENT_COMMAND_CHANNEL_H_
#define BRONTILE_GPU_CLIENT_COMMAND_CHANNEL_H_

#include <cstdint>

#include "gpu/client/transfer_buffer.h"
#include "gpu/ipc/command_stream_records.h"

namespace gpu::client {

// The service's progress as the channel last saw it: `read_position` is the get offset (in
// entries), `marker` the last token read, `error_code` the error (0 none) and `ring_change_count`
// the number of SetGetBuffer calls the service has seen.
using ChannelState = ::gpu::ipc::CommandStreamState;

// The two error codes that defer work without losing the context.
inline constexpr int32_t kChannelDeferredCodeA = 7;
inline constexpr int32_t kChannelDeferredCodeB = 8;
inline bool IsChannelError(int32_t code) {
  return code != 0 && code != kChannelDeferredCodeA && code != kChannelDeferredCodeB;
}

class GpuCommandChannel {
 public:
  virtual ~GpuCommandChannel() = default;
  virtual ChannelState GetLastState() = 0;
  // The service may read up to `put_offset` (in entries).
  virtual void Flush(int32_t put_offset) = 0;
  // Orders `put_offset` before what the channel sends next without asking for a flush.
  virtual void OrderingBarrier(int32_t put_offset) = 0;
  // Returns once the last token read lies in [start, end] or the context is lost.
  virtual ChannelState WaitForTokenInRange(int32_t start, int32_t end) = 0;
  // Returns once the service runs on ring `set_get_buffer_count` with its get offset in
  // [start, end] (a range with start > end wraps), or the context is lost.
  virtual ChannelState WaitForGetOffsetInRange(uint32_t set_get_buffer_count, int32_t start,
                                               int32_t end) = 0;
  // The ring the service reads; -1 for none.
  virtual void SetGetBuffer(int32_t buffer_id) = 0;
  // A new transfer buffer with its id in *buffer_id; an empty reference and a negative id on
  // failure. `alignment` and `option` are 0 for the client's callers.
  virtual TransferBufferRef CreateTransferBuffer(uint32_t size, int32_t* buffer_id,
                                                 uint32_t alignment, uint32_t option) = 0;
  virtual void DestroyTransferBuffer(int32_t buffer_id) = 0;
  virtual void LoseContext(uint32_t reason) = 0;
};

}  // namespace gpu::client

#endif  // BRONTILE_GPU_CLIENT_COMMAND_CHANNEL_H_
