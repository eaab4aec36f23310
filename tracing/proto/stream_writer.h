// The byte stream under a message writer: a window [cursor, end) of the current buffer, refilled by
// a delegate (heap slices, shared-memory chunks) when it runs out.
#ifndef BRONTILE_TRACING_PROTO_STREAM_WRITER_H_
#define BRONTILE_TRACING_PROTO_STREAM_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tracing::proto {

struct ByteSpan {
  uint8_t* begin = nullptr;
  uint8_t* end = nullptr;
  size_t size() const { return static_cast<size_t>(end - begin); }
};

class ProtoStreamWriter {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // A new buffer for the writer. The bytes of the previous buffer after the writer's cursor at the
    // time of the call are not part of the stream.
    virtual ByteSpan GetNewBuffer() = 0;
  };

  explicit ProtoStreamWriter(Delegate* delegate) : delegate_(delegate) {}
  ProtoStreamWriter(const ProtoStreamWriter&) = delete;
  ProtoStreamWriter& operator=(const ProtoStreamWriter&) = delete;

  // `data` may be null when `size` is 0 (an empty string's bytes).
  void WriteBytes(const uint8_t* data, size_t size) {
    if (size <= end_ - cursor_) [[likely]] {
      if (size == 0) [[unlikely]]
        return;
      std::memcpy(cursor(), data, size);
      cursor_ += size;
      return;
    }
    WriteBytesSlowPath(data, size);
  }
  void WriteByte(uint8_t byte) { WriteBytes(&byte, 1); }

  // Copies bytes that do not fit in the current buffer, asking the delegate for new buffers.
  void WriteBytesSlowPath(const uint8_t* data, size_t size);

  // `size` contiguous bytes at the cursor, to be filled by the caller (moves to a new buffer when the
  // current one has less room; `size` must not exceed what a buffer of the delegate holds).
  uint8_t* ReserveBytes(size_t size) {
    if (end_ - cursor_ < size) [[unlikely]]
      NextBufferForReserve(size);
    uint8_t* reserved = cursor();
    cursor_ += size;
    return reserved;
  }

  // Starts writing into `buffer` (an empty span: the delegate's buffers are obtained on demand). The
  // position goes on from where it was.
  void Reset(ByteSpan buffer = ByteSpan()) {
    origin_ = Address(buffer.begin) - position();
    cursor_ = Address(buffer.begin);
    end_ = Address(buffer.end);
  }

  uint8_t* cursor() const { return reinterpret_cast<uint8_t*>(cursor_); }
  // Moves the cursor to `cursor`, after the caller wrote the bytes before it in place (within the
  // current buffer).
  void AdvanceTo(uint8_t* cursor) { cursor_ = Address(cursor); }
  uint8_t* buffer_end() const { return reinterpret_cast<uint8_t*>(end_); }
  size_t bytes_available() const { return end_ - cursor_; }
  // Bytes written through this writer since it was created, across buffers and resets: a message's
  // size is the difference of two positions.
  uint64_t position() const { return static_cast<uint64_t>(cursor_ - origin_); }

 private:
  static uintptr_t Address(const uint8_t* pointer) { return reinterpret_cast<uintptr_t>(pointer); }
  void NextBuffer();
  void NextBufferForReserve(size_t size);

  Delegate* delegate_;
  // The window, as addresses rather than pointers: a store of the cursor then changes nothing of
  // another type for the compiler, so that the message writers' own pointers (their stream, their
  // open nested message) stay in registers across the fields they write instead of being read
  // again after each one.
  uintptr_t cursor_ = 0;
  uintptr_t end_ = 0;
  // The address the cursor would have at position 0, were the bytes of every buffer so far one run
  // before the current buffer's cursor (wrapping round as an unsigned).
  uintptr_t origin_ = 0;
};

}  // namespace tracing::proto

#endif  // BRONTILE_TRACING_PROTO_STREAM_WRITER_H_
