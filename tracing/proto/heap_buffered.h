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

  // Slices start at `initial_slice_size` and double up to `max_slice_size` (both at least 16).
  HeapBuffer(size_t initial_slice_size, size_t max_slice_size);
  ~HeapBuffer() override;

  void set_writer(ProtoStreamWriter* writer) { writer_ = writer; }

  // ProtoStreamWriter::Delegate: the next slice.
  ByteSpan GetNewBuffer() override;

  // The used bytes of all slices in order, as one array.
  std::vector<uint8_t> StitchSlices();
  // {begin, end} of the used part of each slice.
  std::vector<ByteSpan> GetSlices();
  size_t GetTotalSize();

  // Drops the slices but keeps the first for reuse, and starts again at the initial slice size. The
  // attached writer must be reset as well.
  void Reset();

  const std::vector<Slice>& slices() const { return slices_; }

 private:
  void AdjustLastSliceRemaining();

  size_t initial_slice_size_;
  size_t next_slice_size_;
  size_t max_slice_size_;
  ProtoStreamWriter* writer_ = nullptr;
  std::vector<Slice> slices_;
  Slice kept_slice_;  // a slice held for reuse; block null when none
};

class HeapBufferedMessage {
 public:
  HeapBufferedMessage() : HeapBufferedMessage(4096, 4096) {}
  HeapBufferedMessage(size_t initial_slice_size, size_t max_slice_size);
  HeapBufferedMessage(const HeapBufferedMessage&) = delete;
  HeapBufferedMessage& operator=(const HeapBufferedMessage&) = delete;

  ProtoMessageWriter* get() { return &root_; }
  ProtoMessageWriter* operator->() { return &root_; }

  // Finalize the message and return its bytes. The message must be Reset() before writing again.
  std::vector<uint8_t> SerializeAsArray();
  std::string SerializeAsString();
  // Finalizes the message and returns the used part of each slice (valid until the next write or Reset).
  std::vector<ByteSpan> GetSlices();

  // Starts a new empty message, reusing the first slice.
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
