// The small shared byte containers fonts, images and pictures pass around: reference-counted
// immutable bytes (SharedBytes), a table of byte strings in one allocation (ByteStringTable), and
// the holder that copies a glyph descriptor, inline when it is small.
#ifndef BRONTILE_GRAPHICS_CORE_SHARED_BYTES_H_
#define BRONTILE_GRAPHICS_CORE_SHARED_BYTES_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "graphics/core/ref_counted.h"

namespace graphics {

// Immutable bytes. Buffers that own their payload keep it right after this 40-byte header, in the
// same allocation, with no release callback; buffers over caller memory call the callback (data,
// context) when the last reference goes.
struct SharedBytes {
  using ReleaseCallback = void (*)(const void* data, void* context);

  mutable std::atomic<int32_t> count{1};
  ReleaseCallback release = nullptr;
  void* release_context = nullptr;
  const void* data = nullptr;
  uint64_t size = 0;

  void Ref() const { count.fetch_add(1, std::memory_order_relaxed); }
  // The last release calls the release callback and frees the record (never the shared empty one).
  void Unref() const;
  const uint8_t* bytes() const { return static_cast<const uint8_t*>(data); }
  // The payload of an owning buffer, for filling it right after allocation.
  uint8_t* writable_bytes() { return const_cast<uint8_t*>(bytes()); }
};
static_assert(sizeof(SharedBytes) == 40);

// Size 0 gives the shared empty instance; a size of 2^64 - 40 or more ends the process.
RefPtr<SharedBytes> AllocateSharedBytes(uint64_t size);
// A copy of `data` (uninitialised when `data` is null).
RefPtr<SharedBytes> MakeSharedBytesCopy(const void* data, uint64_t size);
// Over caller memory; `callback` (may be null) gets (data, context) when the bytes are released.
RefPtr<SharedBytes> MakeSharedBytesWithReleaseCallback(const void* data, uint64_t size,
                                                       SharedBytes::ReleaseCallback callback, void* context);
// The one empty instance, with one more reference.
RefPtr<SharedBytes> GetEmptySharedBytes();
void ReleaseSharedBytesPayload(SharedBytes* bytes);

// Byte strings in one allocation: a directory of {data, size} pairs followed by the strings.
class ByteStringTable : public RefCountedObject {
 public:
  struct Entry {
    const void* data;
    uint64_t size;
  };

  int32_t count() const { return count_; }
  const void* data(int32_t index) const { return directory_[index].data; }
  uint64_t size(int32_t index) const { return directory_[index].size; }

 private:
  friend RefPtr<ByteStringTable> MakeByteStringTable(const void* const* data, const uint64_t* sizes, int32_t count);
  ByteStringTable() = default;
  ~ByteStringTable() override;
  // The shared empty table lives until the process ends.
  void Dispose() override;

  int32_t count_ = 0;
  uint64_t fixed_size_ = 0;  // 0: every entry carries its own size
  const Entry* directory_ = nullptr;
  void (*release_)(void* allocation) = nullptr;
  void* release_context_ = nullptr;
};

// A count of 0 or less gives the shared empty table.
RefPtr<ByteStringTable> MakeByteStringTable(const void* const* data, const uint64_t* sizes, int32_t count);

// A glyph descriptor: a 12-byte header followed by its entries; `length` counts the whole.
struct GlyphDescriptor {
  uint32_t checksum;
  uint32_t length;
  uint32_t entry_count;
};

class GlyphDescriptorHolder {
 public:
  static constexpr uint32_t kInlineCapacity = 124;

  GlyphDescriptorHolder() = default;
  GlyphDescriptorHolder(const GlyphDescriptorHolder&) = delete;
  GlyphDescriptorHolder& operator=(const GlyphDescriptorHolder&) = delete;
  ~GlyphDescriptorHolder();

  const GlyphDescriptor* descriptor() const { return descriptor_; }
  // Storage for a descriptor of `total_size` bytes (inline up to 124), holding an empty header
  // {0, 12, 0} and zeros after it.
  GlyphDescriptor* Reset(uint32_t total_size);
  bool IsInline() const { return reinterpret_cast<const void*>(descriptor_) == inline_storage_; }

 private:
  friend void InitGlyphDescriptorHolder(GlyphDescriptorHolder* holder, const GlyphDescriptor& source);
  GlyphDescriptor* descriptor_ = nullptr;
  alignas(GlyphDescriptor) uint8_t inline_storage_[kInlineCapacity];
};

// Copies the source's `length` bytes into the holder: inline up to 124 bytes, else into a heap
// block of exactly that length. The storage first holds an empty header {0, 12, 0}, so a length
// below 12 leaves the rest of that header in place.
void InitGlyphDescriptorHolder(GlyphDescriptorHolder* holder, const GlyphDescriptor& source);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_SHARED_BYTES_H_
