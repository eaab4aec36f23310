/*
 * Allocates reference-counted byte blocks and tables of byte strings, and manages the storage
 * behind a glyph descriptor. Owned bytes share one malloc block with their header, while borrowed
 * bytes get a header alone plus a callback; dropping the last reference releases either kind.
 * Failed allocations and sizes that would overflow are reported as fatal errors.
 */
#include "graphics/core/shared_bytes.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "graphics/core/fatal_error.h"

namespace graphics {
namespace {

constexpr uint64_t kHeaderSize = sizeof(SharedBytes);

SharedBytes* EmptySharedBytes() {
  // Never freed: every request adds a reference and the count never reaches 0 through them.
  static SharedBytes* empty = new SharedBytes;
  return empty;
}

void* AllocateOrDie(uint64_t size) {
  void* memory = std::malloc(static_cast<size_t>(size));
  if (!memory) ReportGraphicsFatalError("out of memory for shared bytes");
  return memory;
}

}  // namespace

void SharedBytes::Unref() const {
  auto* self = const_cast<SharedBytes*>(this);
  if (self->count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (self == EmptySharedBytes()) return;
  // The callback runs first, while the header that holds its arguments is still alive. The header
  // sits at the start of the malloc block, so the free below also returns any payload stored
  // behind it.
  ReleaseSharedBytesPayload(self);
  self->~SharedBytes();
  std::free(self);
}

void ReleaseSharedBytesPayload(SharedBytes* bytes) {
  if (bytes->release) bytes->release(bytes->data, bytes->release_context);
}

RefPtr<SharedBytes> GetEmptySharedBytes() {
  SharedBytes* empty = EmptySharedBytes();
  empty->Ref();
  return RefPtr<SharedBytes>(empty);
}

RefPtr<SharedBytes> AllocateSharedBytes(uint64_t size) {
  if (size == 0) return GetEmptySharedBytes();
  // The limit is 2^64 minus the header size, the first size at which adding the header would wrap
  // round to a tiny allocation.
  if (size >= UINT64_MAX - kHeaderSize + 1) ReportGraphicsFatalError("shared bytes too large");
  void* memory = AllocateOrDie(size + kHeaderSize);
  auto* bytes = new (memory) SharedBytes;
  bytes->data = static_cast<uint8_t*>(memory) + kHeaderSize;
  bytes->size = size;
  return RefPtr<SharedBytes>(bytes);
}

RefPtr<SharedBytes> MakeSharedBytesCopy(const void* data, uint64_t size) {
  RefPtr<SharedBytes> bytes = AllocateSharedBytes(size);
  if (data && size) std::memcpy(bytes->writable_bytes(), data, static_cast<size_t>(size));
  return bytes;
}

// The bytes are not copied, so data must stay valid until the callback runs on the last release.
// Size 0 gets its own header too, so its callback still runs.
RefPtr<SharedBytes> MakeSharedBytesWithReleaseCallback(const void* data, uint64_t size,
                                                       SharedBytes::ReleaseCallback callback, void* context) {
  auto* bytes = new (AllocateOrDie(kHeaderSize)) SharedBytes;
  bytes->release = callback;
  bytes->release_context = context;
  bytes->data = data;
  bytes->size = size;
  return RefPtr<SharedBytes>(bytes);
}

ByteStringTable::~ByteStringTable() {
  if (release_) release_(release_context_);
}

void ByteStringTable::Dispose() {
  if (count_ == 0 && !directory_) return;  // the shared empty table
  delete this;
}

// One allocation holds the directory and then the strings back to back, without terminators. Sizes
// 3, 0 and 5 place the strings at offsets 0, 3 and 3 past the directory.
RefPtr<ByteStringTable> MakeByteStringTable(const void* const* data, const uint64_t* sizes, int32_t count) {
  if (count <= 0) {
    static ByteStringTable* empty = new ByteStringTable;
    empty->Ref();
    return RefPtr<ByteStringTable>(empty);
  }
  uint64_t total = static_cast<uint64_t>(count) * sizeof(ByteStringTable::Entry);
  for (int32_t i = 0; i < count; ++i) {
    // Comparing with the room left, before adding, keeps the sum itself from wrapping.
    if (sizes[i] > UINT64_MAX - total) ReportGraphicsFatalError("byte string table too large");
    total += sizes[i];
  }
  void* allocation = AllocateOrDie(total);
  auto* directory = static_cast<ByteStringTable::Entry*>(allocation);
  uint8_t* at = static_cast<uint8_t*>(allocation) + static_cast<uint64_t>(count) * sizeof(ByteStringTable::Entry);
  for (int32_t i = 0; i < count; ++i) {
    directory[i] = {at, sizes[i]};
    if (sizes[i]) std::memcpy(at, data[i], static_cast<size_t>(sizes[i]));
    at += sizes[i];
  }
  auto* table = new ByteStringTable;
  table->count_ = count;
  table->directory_ = directory;
  table->release_ = std::free;
  table->release_context_ = allocation;
  return RefPtr<ByteStringTable>(table);
}

GlyphDescriptorHolder::~GlyphDescriptorHolder() {
  if (descriptor_ && !IsInline()) std::free(descriptor_);
}

GlyphDescriptor* GlyphDescriptorHolder::Reset(uint32_t total_size) {
  if (descriptor_ && !IsInline()) std::free(descriptor_);
  // Requests smaller than the fixed header are raised to its size, so the header written below
  // always fits.
  const uint32_t size = total_size < sizeof(GlyphDescriptor) ? uint32_t{sizeof(GlyphDescriptor)} : total_size;
  void* storage = size <= kInlineCapacity ? inline_storage_ : AllocateOrDie(size);
  std::memset(storage, 0, size);
  descriptor_ = static_cast<GlyphDescriptor*>(storage);
  *descriptor_ = GlyphDescriptor{0, sizeof(GlyphDescriptor), 0};
  return descriptor_;
}

void InitGlyphDescriptorHolder(GlyphDescriptorHolder* holder, const GlyphDescriptor& source) {
  // The source must not be the descriptor this holder already owns, because its heap block is
  // freed before the copy.
  if (holder->descriptor_ && !holder->IsInline()) std::free(holder->descriptor_);
  const uint32_t length = source.length;
  void* storage = length <= GlyphDescriptorHolder::kInlineCapacity ? holder->inline_storage_ : AllocateOrDie(length);
  const GlyphDescriptor empty{0, sizeof(GlyphDescriptor), 0};
  std::memcpy(storage, &empty, sizeof(empty));
  std::memcpy(storage, &source, length);
  holder->descriptor_ = static_cast<GlyphDescriptor*>(storage);
}

}  // namespace graphics
