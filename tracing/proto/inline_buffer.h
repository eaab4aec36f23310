// A contiguous byte buffer of one 8192-byte record: a 32-byte header and 8160 bytes of inline
// storage, moving to a separately allocated block only when it grows past them.
#ifndef BRONTILE_TRACING_PROTO_INLINE_BUFFER_H_
#define BRONTILE_TRACING_PROTO_INLINE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tracing::proto {

class InlineBuffer {
 public:
  static constexpr size_t kRecordSize = 8192;
  static constexpr size_t kHeaderSize = 32;
  static constexpr size_t kInlineCapacity = kRecordSize - kHeaderSize;

  InlineBuffer() { Reset(); }
  InlineBuffer(const InlineBuffer&) = delete;
  InlineBuffer& operator=(const InlineBuffer&) = delete;
  ~InlineBuffer();

  // Frees the separately allocated block, if any, and starts again empty on the inline storage.
  void Reset();

  void Append(const void* data, size_t size);
  void Append(std::string_view bytes) { Append(bytes.data(), bytes.size()); }

  const uint8_t* data() const { return begin_; }
  size_t size() const { return static_cast<size_t>(cursor_ - begin_); }
  size_t capacity() const { return static_cast<size_t>(end_ - begin_); }
  bool is_inline() const { return heap_block_ == nullptr; }
  std::string_view view() const { return {reinterpret_cast<const char*>(begin_), size()}; }

 private:
  void Grow(size_t needed);

  uint8_t* begin_;
  uint8_t* end_;
  uint8_t* cursor_;
  uint8_t* heap_block_ = nullptr;
  uint8_t storage_[kInlineCapacity];
};

static_assert(sizeof(InlineBuffer) == InlineBuffer::kRecordSize);

}  // namespace tracing::proto

#endif  // BRONTILE_TRACING_PROTO_INLINE_BUFFER_H_
