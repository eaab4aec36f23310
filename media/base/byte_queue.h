// A growable byte FIFO in which stream parsers collect appended data until a whole unit parses.
#ifndef BRONTILE_MEDIA_BASE_BYTE_QUEUE_H_
#define BRONTILE_MEDIA_BASE_BYTE_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace media {

class ByteQueue {
 public:
  static constexpr size_t kInitialCapacity = 1024;

  ByteQueue();
  ByteQueue(const ByteQueue&) = delete;
  ByteQueue& operator=(const ByteQueue&) = delete;

  // Appends `size` bytes; false (and nothing changed) when a larger buffer cannot be obtained.
  bool Push(const uint8_t* data, size_t size);
  // The held bytes.
  void Peek(const uint8_t** data, int* size) const;
  // Drops `count` bytes from the front; `count` must not exceed what is held.
  void Pop(int count);
  void Reset();

  size_t capacity() const { return capacity_; }
  int size() const { return used_; }

 private:
  size_t capacity_ = kInitialCapacity;
  size_t offset_ = 0;
  int used_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_BASE_BYTE_QUEUE_H_
