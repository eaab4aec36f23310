/*
 * Passes gathered packets to an interceptor as one contiguous block, copying only when they span
 * several slices, and then empties the bundle for the next round.
 */
#include "tracing/client/interceptor_writer.h"

#include <vector>

namespace tracing {

void FlushInterceptorWriter(InterceptorTraceWriter* writer, Callable done) {
  const std::vector<proto::ByteSpan> slices = writer->bundle.GetSlices();  // finalises the root
  size_t size = 0;
  for (const proto::ByteSpan& slice : slices)
    size += static_cast<size_t>(slice.end - slice.begin);
  if (size != 0) {
    const uint8_t* data = slices.front().begin;
    std::vector<uint8_t> joined;
    if (slices.size() > 1) {
      joined.reserve(size);
      for (const proto::ByteSpan& slice : slices)
        joined.insert(joined.end(), slice.begin, slice.end);
      // Slices of 4096 and 100 bytes become one block of 4196. Either way `data` is valid only
      // until this function ends.
      data = joined.data();
    }
    writer->bytes_written += size;
    if (writer->packet_callback)
      writer->packet_callback(writer->thread_state, writer->instance_index, 0, data, size, writer->sequence_id);
  }
  writer->bundle.Reset();
  if (done)
    done();
}

}  // namespace tracing
