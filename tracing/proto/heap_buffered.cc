#include "tracing/proto/heap_buffered.h"

#include <limits>

#include "tracing/base/fatal.h"

namespace tracing::proto {

HeapBuffer::HeapBuffer(size_t initial_slice_size, size_t max_slice_size)
    : initial_slice_size_(initial_slice_size),
      next_slice_size_(initial_slice_size),
      max_slice_size_(max_slice_size) {
  TRACING_CHECK(initial_slice_size >= 16 && max_slice_size >= initial_slice_size)
      << "heap slices of " << initial_slice_size << " up to " << max_slice_size << " bytes";
}

HeapBuffer::~HeapBuffer() = default;

void HeapBuffer::AdjustLastSliceRemaining() {
  if (!slices_.empty() && writer_)
    slices_.back().remaining = writer_->bytes_available();
}

ByteSpan HeapBuffer::GetNewBuffer() {
  TRACING_CHECK(writer_) << "a heap buffer without a stream writer";
  AdjustLastSliceRemaining();
  if (kept_slice_.block) {
    slices_.push_back(std::move(kept_slice_));
    kept_slice_ = Slice();
  } else {
    Slice slice;
    slice.block.reset(new uint8_t[next_slice_size_]);
    slice.size = next_slice_size_;
    slice.remaining = next_slice_size_;
    slices_.push_back(std::move(slice));
  }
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

void HeapBuffer::Reset() {
  if (!slices_.empty()) {
    kept_slice_ = std::move(slices_.front());
    kept_slice_.remaining = kept_slice_.size;
  }
  slices_.clear();
  next_slice_size_ = initial_slice_size_;
}

HeapBufferedMessage::HeapBufferedMessage(size_t initial_slice_size, size_t max_slice_size)
    : buffer_(initial_slice_size, max_slice_size), writer_(&buffer_) {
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
  root_.Reset(&writer_, &arena_);
}

}  // namespace tracing::proto
