/*
 * Refills the writer's window from its delegate when a write or a reservation does not fit: copied
 * bytes may be split across buffers, reserved ones never are.
 */
#include "tracing/proto/stream_writer.h"

#include "tracing/base/fatal.h"

namespace tracing::proto {

void ProtoStreamWriter::NextBuffer() {
  TRACING_CHECK(delegate_) << "a stream writer without a delegate ran out of buffer";
  ByteSpan span = delegate_->GetNewBuffer();
  TRACING_CHECK(span.begin && span.end > span.begin) << "the stream delegate gave no buffer";
  // The delegate may have reset the stream; the position goes on from its cursor either way.
  origin_ = Address(span.begin) - position();
  // Set only after origin_, whose new value takes position() from the old cursor: at position 100,
  // a buffer at 0x1000 makes origin_ 0x1000 - 100, and position() is still 100.
  cursor_ = Address(span.begin);
  end_ = Address(span.end);
}

void ProtoStreamWriter::WriteBytesSlowPath(const uint8_t* data, size_t size) {
  while (size > 0) {
    size_t room = end_ - cursor_;
    if (room == 0) {
      NextBuffer();
      continue;
    }
    size_t n = size < room ? size : room;
    std::memcpy(cursor(), data, n);
    cursor_ += n;
    data += n;
    size -= n;
  }
}

void ProtoStreamWriter::NextBufferForReserve(size_t size) {
  NextBuffer();
  TRACING_CHECK(end_ - cursor_ >= size) << "a buffer too small to reserve " << size;
}

}  // namespace tracing::proto
