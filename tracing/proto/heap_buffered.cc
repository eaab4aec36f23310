/*
 * Backs a stream writer with a chain of heap blocks and hands out the finished message as one
 * array or as spans. Each request for room adds a block, and the buffer learns how full the last
 * one is by asking the writer, so the two must be attached before the first write. The root is
 * finalized before the bytes are read, since that patches the nested lengths into the blocks.
 * Reset moves leading blocks to a reuse list that the next message draws from first.
 */
#include "tracing/proto/heap_buffered.h"

#include <limits>

#include "tracing/base/fatal.h"

namespace tracing::proto {

HeapBuffer::HeapBuffer(size_t initial_slice_size, size_t max_slice_size, size_t max_kept_bytes)
    : initial_slice_size_(initial_slice_size),
      next_slice_size_(initial_slice_size),
      max_slice_size_(max_slice_size),
      max_kept_bytes_(max_kept_bytes) {
  TRACING_CHECK(initial_slice_size >= 16 && max_slice_size >= initial_slice_size)
      << "heap slices of " << initial_slice_size << " up to " << max_slice_size << " bytes";
}

HeapBuffer::~HeapBuffer() = default;

// Only the last slice can be out of date: each earlier one had its count stored when the next
// slice was requested.
void HeapBuffer::AdjustLastSliceRemaining() {
  if (!slices_.empty() && writer_)
    slices_.back().remaining = writer_->bytes_available();
}

ByteSpan HeapBuffer::GetNewBuffer() {
  TRACING_CHECK(writer_) << "a heap buffer without a stream writer";
  AdjustLastSliceRemaining();
  if (!kept_.empty()) {
    slices_.push_back(std::move(kept_.back()));
    kept_.pop_back();
    // The count left from the previous message would otherwise make used() report stale bytes.
    slices_.back().remaining = slices_.back().size;
  } else {
    Slice slice;
    slice.block.reset(new uint8_t[next_slice_size_]);
    slice.size = next_slice_size_;
    slice.remaining = next_slice_size_;
    slices_.push_back(std::move(slice));
  }
  // Also doubled when a kept slice was reused, so that fresh slices carry on the progression: 16,
  // 32, 64, 64 for a start of 16 and a limit of 64.
  next_slice_size_ = std::min(next_slice_size_ * 2, max_slice_size_);
  Slice& last = slices_.back();
  return ByteSpan{last.block.get(), last.block.get() + last.size};
}

size_t HeapBuffer::GetTotalSize() {
  AdjustLastSliceRemaining();
  size_t total = 0;
  for (const Slice& slice : slices_) {
    TRACING_CHECK(total <= std::numeric_limits<size_t>::max() / 2) << "stitched size overflows";
    total += slice.used();
  }
  return total;
}

std::vector<uint8_t> HeapBuffer::StitchSlices() {
  std::vector<uint8_t> bytes;
  if (slices_.empty())
    return bytes;
  // GetTotalSize also refreshes the last slice, which the loop below relies on.
  bytes.reserve(GetTotalSize());
  for (const Slice& slice : slices_)
    bytes.insert(bytes.end(), slice.block.get(), slice.block.get() + slice.used());
  return bytes;
}

std::vector<ByteSpan> HeapBuffer::GetSlices() {
  AdjustLastSliceRemaining();
  std::vector<ByteSpan> spans;
  spans.reserve(slices_.size());
  for (const Slice& slice : slices_)
    spans.push_back(ByteSpan{slice.block.get(), slice.block.get() + slice.used()});
  return spans;
}

size_t HeapBuffer::kept_bytes() const {
  size_t total = 0;
  for (const Slice& slice : kept_)
    total += slice.size;
  return total;
}

void HeapBuffer::Reset() {
  next_slice_size_ = initial_slice_size_;
  if (slices_.empty())
    return;  // nothing written since the last reset: what is kept stays
  // Kept slices this message did not reach are freed; the ones it used are kept from the first on,
  // as far as the bound allows.
  kept_.clear();
  size_t keep = 0, kept_bytes = 0;
  // With 4096-byte slices and a bound of 10000, two are kept (8192), as a third would make 12288.
  for (; keep < slices_.size(); ++keep) {
    if (keep > 0 && kept_bytes + slices_[keep].size > max_kept_bytes_)
      break;
    kept_bytes += slices_[keep].size;
  }
  kept_.reserve(keep);
  // Filled backwards, so the first slice ends up at the back, where GetNewBuffer takes from.
  for (size_t i = keep; i-- > 0;)
    kept_.push_back(std::move(slices_[i]));
  slices_.clear();
}

HeapBufferedMessage::HeapBufferedMessage(size_t initial_slice_size, size_t max_slice_size,
                                         size_t max_kept_bytes)
    : buffer_(initial_slice_size, max_slice_size, max_kept_bytes), writer_(&buffer_) {
  root_.Reset(nullptr, nullptr);
  buffer_.set_writer(&writer_);
  arena_.Reset();
  root_.Reset(&writer_, &arena_);
}

std::vector<uint8_t> HeapBufferedMessage::SerializeAsArray() {
  root_.Finalize();
  return buffer_.StitchSlices();
}

std::string HeapBufferedMessage::SerializeAsString() {
  std::vector<uint8_t> bytes = SerializeAsArray();
  return std::string(bytes.begin(), bytes.end());
}

std::vector<ByteSpan> HeapBufferedMessage::GetSlices() {
  root_.Finalize();
  return buffer_.GetSlices();
}

void HeapBufferedMessage::Reset() {
  buffer_.Reset();
  writer_.Reset();
  arena_.Reset();
  // Last, because the root records the writer's current position as its start.
  root_.Reset(&writer_, &arena_);
}

}  // namespace tracing::proto
