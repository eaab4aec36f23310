// A message written into heap slices that grow from an initial to a maximum size, stitched into
// one byte array at the end.
#ifndef BRONTILE_TRACING_PROTO_HEAP_BUFFERED_H_
#define BRONTILE_TRACING_PROTO_HEAP_BUFFERED_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tracing/proto/message_writer.h"
#include "tracing/proto/stream_writer.h"

namespace tracing::proto {

class HeapBuffer : public ProtoStreamWriter::Delegate {
 public:
  struct Slice {
    std::unique_ptr<uint8_t[]> block;
    size_t size = 0;
    size_t remaining = 0;  // bytes at the end not written
    size_t used() const { return size - remaining; }
  };

  // What Reset() keeps for reuse unless told otherwise.
  static constexpr size_t kDefaultMaxKeptBytes = size_t{1} << 20;

  // Slices start at `initial_slice_size` and double up to `max_slice_size` (both at least 16).
  // Reset() keeps at most `max_kept_bytes` of slices (the first slice always) for the next message.
  HeapBuffer(size_t initial_slice_size, size_t max_slice_size,
             size_t max_kept_bytes = kDefaultMaxKeptBytes);
  ~HeapBuffer() override;

  void set_writer(ProtoStreamWriter* writer) { writer_ = writer; }

  // ProtoStreamWriter::Delegate: the next slice.
  ByteSpan GetNewBuffer() override;

  // The used bytes of all slices in order, as one array.
  std::vector<uint8_t> StitchSlices();
  // {begin, end} of the used part of each slice.
  std::vector<ByteSpan> GetSlices();
  size_t GetTotalSize();

  // Empties the buffer and starts again at the initial slice size. The slices this message used are
  // kept, in order, for the next message, up to `max_kept_bytes` (the first always); slices kept
  // earlier and not used this time are freed, so a burst holds its memory only until the next
  // smaller message is reset. The attached writer must be reset as well.
  void Reset();

  const std::vector<Slice>& slices() const { return slices_; }
  // Bytes held for reuse by the next message.
  size_t kept_bytes() const;

 private:
  void AdjustLastSliceRemaining();

  size_t initial_slice_size_;
  size_t next_slice_size_;
  size_t max_slice_size_;
  size_t max_kept_bytes_;
  ProtoStreamWriter* writer_ = nullptr;
  std::vector<Slice> slices_;
  // Slices held for reuse, the next one to hand out at the back. They are the prefix of the last
  // message's slices, so a reused message is cut into the same slices as a fresh one.
  std::vector<Slice> kept_;
};

class HeapBufferedMessage {
 public:
  HeapBufferedMessage() : HeapBufferedMessage(4096, 4096) {}
  HeapBufferedMessage(size_t initial_slice_size, size_t max_slice_size,
                      size_t max_kept_bytes = HeapBuffer::kDefaultMaxKeptBytes);
  HeapBufferedMessage(const HeapBufferedMessage&) = delete;
  HeapBufferedMessage& operator=(const HeapBufferedMessage&) = delete;

  ProtoMessageWriter* get() { return &root_; }
  ProtoMessageWriter* operator->() { return &root_; }

  // Finalize the message and return its bytes. The message must be Reset() before writing again.
  std::vector<uint8_t> SerializeAsArray();
  std::string SerializeAsString();
  // Finalizes the message and returns the used part of each slice (valid until the next write or Reset).
  std::vector<ByteSpan> GetSlices();

  // Starts a new empty message, reusing the slices kept by HeapBuffer::Reset().
  void Reset();

  const HeapBuffer& buffer() const { return buffer_; }

 private:
  HeapBuffer buffer_;
  ProtoStreamWriter writer_;
  ProtoMessageWriter root_;
  ProtoMessageArena arena_;
};

}  // namespace tracing::proto

#endif  // BRONTILE_TRACING_PROTO_HEAP_BUFFERED_H_
