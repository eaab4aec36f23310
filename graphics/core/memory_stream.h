// Byte containers of the library's serialisation: a read stream over immutable shared bytes that
// duplicates without copying, a write stream that collects bytes in a chain of blocks and hands
// them over as one SharedBytes, and a contiguous writer that grows its buffer geometrically and may
// start on a buffer of its caller's.
#ifndef BRONTILE_GRAPHICS_CORE_MEMORY_STREAM_H_
#define BRONTILE_GRAPHICS_CORE_MEMORY_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "graphics/core/compact_array.h"
#include "graphics/core/ref_counted.h"
#include "graphics/core/shared_bytes.h"

namespace graphics {

class MemoryReadStream {
 public:
  // None: the shared empty bytes.
  explicit MemoryReadStream(RefPtr<SharedBytes> bytes = nullptr);
  virtual ~MemoryReadStream() = default;

  // Up to `size` bytes into `buffer` (skipped when it is null); the count done.
  virtual size_t Read(void* buffer, size_t size);
  virtual bool Rewind();
  bool IsAtEnd() const { return offset_ >= bytes_->size; }
  uint64_t offset() const { return offset_; }
  const SharedBytes& bytes() const { return *bytes_; }

 private:
  friend void InitMemoryReadStream(MemoryReadStream* stream, RefPtr<SharedBytes> bytes);
  RefPtr<SharedBytes> bytes_;
  uint64_t offset_ = 0;
};

void InitMemoryReadStream(MemoryReadStream* stream, RefPtr<SharedBytes> bytes);
void AssignSharedBytesReference(RefPtr<SharedBytes>* target, const RefPtr<SharedBytes>& source);
// A stream over the same bytes at offset 0.
std::unique_ptr<MemoryReadStream> DuplicateMemoryReadStream(const MemoryReadStream& stream);

class BlockWriteStream {
 public:
  BlockWriteStream() = default;
  BlockWriteStream(const BlockWriteStream&) = delete;
  BlockWriteStream& operator=(const BlockWriteStream&) = delete;
  virtual ~BlockWriteStream();

  virtual bool Write(const void* data, size_t size);

  struct Block {
    Block* next;
    uint8_t* position;
    uint8_t* end;
    uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
  };
  Block* head() const { return head_; }

 private:
  friend void DestroyBlockWriteStream(BlockWriteStream* stream);
  friend uint64_t BlockWriteStreamBytesWritten(const BlockWriteStream& stream);
  friend RefPtr<SharedBytes> DetachBlockWriteStreamBytes(BlockWriteStream* stream);
  Block* head_ = nullptr;
  Block* tail_ = nullptr;
  uint64_t bytes_before_tail_ = 0;
};

// The smallest block the stream allocates.
inline constexpr size_t kMinWriteBlock = 4096;

void DestroyBlockWriteStream(BlockWriteStream* stream);
uint64_t BlockWriteStreamBytesWritten(const BlockWriteStream& stream);
// The bytes written, in one SharedBytes (the shared empty one when nothing was); the stream is
// empty afterwards.
RefPtr<SharedBytes> DetachBlockWriteStreamBytes(BlockWriteStream* stream);

class GrowableWriter {
 public:
  GrowableWriter() = default;
  // Starts on the caller's buffer, which it never frees.
  GrowableWriter(void* external, uint64_t capacity)
      : data_(static_cast<uint8_t*>(external)), capacity_(capacity), external_(static_cast<uint8_t*>(external)) {}
  GrowableWriter(const GrowableWriter&) = delete;
  GrowableWriter& operator=(const GrowableWriter&) = delete;
  ~GrowableWriter() { std::free(internal_); }

  void Write(const void* data, uint64_t size);
  const uint8_t* data() const { return data_; }
  uint64_t capacity() const { return capacity_; }
  uint64_t used() const { return used_; }
  bool using_external() const { return external_ && data_ == external_; }

 private:
  friend void GrowWriterToAtLeast(GrowableWriter* writer, uint64_t size);
  uint8_t* data_ = nullptr;
  uint64_t capacity_ = 0;
  uint64_t used_ = 0;
  uint8_t* external_ = nullptr;
  uint8_t* internal_ = nullptr;
};

// capacity = max(size, capacity x 1.5) + 4096, the used bytes kept.
void GrowWriterToAtLeast(GrowableWriter* writer, uint64_t size);
RefPtr<SharedBytes> SnapshotWriterBytes(const GrowableWriter& writer);

// Room for `additional` more 8-byte elements.
template <typename T>
void ReserveCompactArray8(CompactArray<T>* array, int32_t additional, double growth_factor) {
  static_assert(sizeof(T) == 8);
  array->Grow(additional, growth_factor);
}

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_MEMORY_STREAM_H_
