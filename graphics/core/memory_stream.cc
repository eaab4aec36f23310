/*
 * Moves bytes through memory in three ways: reading from shared bytes, appending to a chain of
 * blocks, and appending to one contiguous buffer. A block stream only ever writes to its tail
 * block and adds up the sizes of the earlier ones, so its length is known without walking the
 * chain. Detaching copies the chain into one allocation and empties the stream, which can then be
 * written again. The contiguous writer moves from its caller's buffer to its own heap buffer the
 * first time it runs out of room.
 */
#include "graphics/core/memory_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "graphics/core/fatal_error.h"

namespace graphics {

MemoryReadStream::MemoryReadStream(RefPtr<SharedBytes> bytes) { InitMemoryReadStream(this, std::move(bytes)); }

void InitMemoryReadStream(MemoryReadStream* stream, RefPtr<SharedBytes> bytes) {
  // Null is replaced here, so the other methods can dereference bytes_ without a test.
  stream->bytes_ = bytes ? std::move(bytes) : GetEmptySharedBytes();
  stream->offset_ = 0;
}

// Reads are cut to what is left, so a short count, down to 0, marks the end. A null buffer still
// advances the offset, which makes it a way to skip.
size_t MemoryReadStream::Read(void* buffer, size_t size) {
  const uint64_t left = bytes_->size - std::min(offset_, bytes_->size);
  const size_t count = size_t(std::min<uint64_t>(size, left));
  if (buffer && count) std::memcpy(buffer, bytes_->bytes() + offset_, count);
  offset_ += count;
  return count;
}

bool MemoryReadStream::Rewind() {
  offset_ = 0;
  return true;
}

void AssignSharedBytesReference(RefPtr<SharedBytes>* target, const RefPtr<SharedBytes>& source) { *target = source; }

std::unique_ptr<MemoryReadStream> DuplicateMemoryReadStream(const MemoryReadStream& stream) {
  return std::make_unique<MemoryReadStream>(RetainRef(const_cast<SharedBytes*>(&stream.bytes())));
}

BlockWriteStream::~BlockWriteStream() { DestroyBlockWriteStream(this); }

bool BlockWriteStream::Write(const void* data, size_t size) {
  const auto* in = static_cast<const uint8_t*>(data);
  while (size > 0) {
    if (!tail_ || tail_->position == tail_->end) {
      // The block holds at least all the remaining input, so one call adds at most one block. With
      // 40 bytes free, a 100-byte write puts 40 in the old tail and 60 in a new 4096-byte block.
      const size_t room = std::max(kMinWriteBlock, size);
      auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + room));
      if (!block) ReportGraphicsFatalError("out of memory for a write stream block");
      block->next = nullptr;
      block->position = block->data();
      block->end = block->data() + room;
      if (tail_) {
        // Must run before tail_ moves on, since it adds the finished block's used size.
        bytes_before_tail_ += uint64_t(tail_->position - tail_->data());
        tail_->next = block;
      } else {
        head_ = block;
      }
      tail_ = block;
    }
    const size_t count = std::min(size, size_t(tail_->end - tail_->position));
    std::memcpy(tail_->position, in, count);
    tail_->position += count;
    in += count;
    size -= count;
  }
  return true;
}

void DestroyBlockWriteStream(BlockWriteStream* stream) {
  for (BlockWriteStream::Block* block = stream->head_; block;) {
    BlockWriteStream::Block* next = block->next;
    std::free(block);
    block = next;
  }
  stream->head_ = stream->tail_ = nullptr;
  stream->bytes_before_tail_ = 0;
}

uint64_t BlockWriteStreamBytesWritten(const BlockWriteStream& stream) {
  if (!stream.tail_) return 0;
  return stream.bytes_before_tail_ + uint64_t(stream.tail_->position - stream.tail_->data());
}

RefPtr<SharedBytes> DetachBlockWriteStreamBytes(BlockWriteStream* stream) {
  const uint64_t size = BlockWriteStreamBytesWritten(*stream);
  if (size == 0) {
    DestroyBlockWriteStream(stream);
    return GetEmptySharedBytes();
  }
  RefPtr<SharedBytes> bytes = AllocateSharedBytes(size);
  uint8_t* out = bytes->writable_bytes();
  for (BlockWriteStream::Block* block = stream->head_; block;) {
    const size_t used = size_t(block->position - block->data());
    std::memcpy(out, block->data(), used);
    out += used;
    BlockWriteStream::Block* next = block->next;
    std::free(block);
    block = next;
  }
  // The blocks were freed during the copy, so the pointers are cleared to keep the destructor from
  // freeing them again.
  stream->head_ = stream->tail_ = nullptr;
  stream->bytes_before_tail_ = 0;
  return bytes;
}

void GrowableWriter::Write(const void* data, uint64_t size) {
  if (size > capacity_ - used_) GrowWriterToAtLeast(this, used_ + size);
  std::memcpy(data_ + used_, data, size_t(size));
  used_ += size;
}

void GrowWriterToAtLeast(GrowableWriter* writer, uint64_t size) {
  // Has to be read before data_ changes, because using_external() compares data_ with the external
  // buffer.
  const bool was_external = writer->using_external();
  // An empty writer asked for 100 bytes gets 100 + 4096 = 4196. When those are full and 10 more
  // arrive, the half-again size wins: 6294 + 4096 = 10390.
  const uint64_t capacity = std::max(size, writer->capacity_ + writer->capacity_ / 2) + 4096;
  auto* grown = static_cast<uint8_t*>(std::realloc(writer->internal_, size_t(capacity)));
  if (!grown) ReportGraphicsFatalError("out of memory growing a writer");
  writer->internal_ = grown;
  writer->data_ = grown;
  writer->capacity_ = capacity;
  // While on the external buffer internal_ is null, so realloc had nothing to carry over and the
  // used bytes are copied by hand. Later growth leaves this to realloc.
  if (was_external && writer->used_) std::memcpy(grown, writer->external_, size_t(writer->used_));
}

RefPtr<SharedBytes> SnapshotWriterBytes(const GrowableWriter& writer) {
  return MakeSharedBytesCopy(writer.data(), writer.used());
}

}  // namespace graphics
