// The writer of an instance whose packets go to an interceptor: packets gather in heap slices and
// a flush hands them, as one block, to the interceptor's packet callback.
#ifndef BRONTILE_TRACING_CLIENT_INTERCEPTOR_WRITER_H_
#define BRONTILE_TRACING_CLIENT_INTERCEPTOR_WRITER_H_

#include <cstdint>

#include "tracing/base/callable.h"
#include "tracing/client/tracing_muxer.h"
#include "tracing/proto/heap_buffered.h"

namespace tracing {

struct InterceptorTraceWriter {
  InterceptorTraceWriter(uint64_t sequence, InterceptorPacketCallback callback, void* state, uint32_t index,
                         size_t slice_size = 4096)
      : sequence_id(sequence), packet_callback(callback), bundle(slice_size, slice_size), thread_state(state),
        instance_index(index) {}

  uint64_t sequence_id;
  InterceptorPacketCallback packet_callback;
  proto::HeapBufferedMessage bundle;  // the packets written since the last flush
  uint64_t bytes_written = 0;
  void* thread_state;
  uint32_t instance_index;
};

// Hands what the bundle holds to the packet callback (nothing when it holds nothing), empties it,
// then runs `done` when given.
void FlushInterceptorWriter(InterceptorTraceWriter* writer, Callable done = Callable());

}  // namespace tracing

#endif  // BRONTILE_TRACING_CLIENT_INTERCEPTOR_WRITER_H_
