// A byte string that keeps up to N bytes in itself and only longer ones on the heap: most
// messages are a few dozen bytes, and each one passes through several of these.
#ifndef BRONTILE_IPC_CORE_ROUTING_INLINE_BYTES_H_
#define BRONTILE_IPC_CORE_ROUTING_INLINE_BYTES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace ipc::routing {

template <size_t N>
class InlineBytes {
 public:
  InlineBytes() = default;
  InlineBytes(const uint8_t* begin, const uint8_t* end) { assign(begin, end); }
  InlineBytes(const InlineBytes& other) { assign(other.begin(), other.end()); }
  InlineBytes& operator=(const InlineBytes& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  InlineBytes(InlineBytes&& other) noexcept { TakeFrom(other); }
  InlineBytes& operator=(InlineBytes&& other) noexcept {
    if (this != &other) {
      heap_.reset();
      TakeFrom(other);
    }
    return *this;
  }

  const uint8_t* data() const { return heap_ ? heap_.get() : inline_; }
  uint8_t* data() { return heap_ ? heap_.get() : inline_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size_; }

  uint8_t& operator[](size_t i) { return data()[i]; }
  uint8_t operator[](size_t i) const { return data()[i]; }

  void reserve(size_t capacity) {
    if (capacity > capacity_) Regrow(capacity);
  }
  // New bytes are zero.
  void resize(size_t size) {
    if (size > capacity_) Regrow(std::max(size, capacity_ * 2));
    if (size > size_) std::memset(data() + size_, 0, size - size_);
    size_ = size;
  }
  // New bytes are left as they are, for a caller that writes them all.
  void resize_for_overwrite(size_t size) {
    if (size > capacity_) Regrow(std::max(size, capacity_ * 2));
    size_ = size;
  }
  void clear() {
    heap_.reset();
    size_ = 0;
    capacity_ = N;
  }
  void assign(const uint8_t* begin, const uint8_t* end) {
    const size_t count = static_cast<size_t>(end - begin);
    if (count > capacity_) {
      // Copied before the old bytes go: `begin` may lie in them.
      auto fresh = std::make_unique_for_overwrite<uint8_t[]>(count);
      std::memcpy(fresh.get(), begin, count);
      heap_ = std::move(fresh);
      capacity_ = count;
    } else if (count) {
      std::memmove(data(), begin, count);
    }
    size_ = count;
  }
  void assign(size_t count, uint8_t value) {
    if (count > capacity_) {
      heap_ = std::make_unique_for_overwrite<uint8_t[]>(count);
      capacity_ = count;
    }
    if (count) std::memset(data(), value, count);
    size_ = count;
  }
  // Hands over the heap buffer that holds the bytes (with their count and the buffer's size) and
  // leaves the string empty; null, the string untouched, when the bytes are kept inline.
  std::unique_ptr<uint8_t[]> ReleaseHeap(size_t* size, size_t* capacity) {
    if (!heap_) return nullptr;
    *size = size_;
    *capacity = capacity_;
    size_ = 0;
    capacity_ = N;
    return std::move(heap_);
  }
  // Takes `bytes` (a buffer of `capacity`, its first `size` the string) in place of what the string
  // held; a string that fits inline is copied there and the buffer freed.
  void AdoptHeap(std::unique_ptr<uint8_t[]> bytes, size_t size, size_t capacity) {
    if (size <= N) {
      heap_.reset();
      capacity_ = N;
      if (size) std::memcpy(inline_, bytes.get(), size);
    } else {
      heap_ = std::move(bytes);
      capacity_ = capacity;
    }
    size_ = size;
  }
  // `bytes` may lie in this string.
  void append(const uint8_t* bytes, size_t count) {
    if (size_ + count > capacity_) {
      // Both parts are copied before the old bytes go.
      const size_t capacity = std::max(size_ + count, capacity_ * 2);
      auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
      if (size_) std::memcpy(grown.get(), data(), size_);
      std::memcpy(grown.get() + size_, bytes, count);
      heap_ = std::move(grown);
      capacity_ = capacity;
    } else if (count) {
      std::memcpy(data() + size_, bytes, count);
    }
    size_ += count;
  }

 private:
  void Regrow(size_t capacity) {
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    if (size_) std::memcpy(grown.get(), data(), size_);
    heap_ = std::move(grown);
    capacity_ = capacity;
  }

  void TakeFrom(InlineBytes& other) {
    size_ = other.size_;
    capacity_ = other.capacity_;
    if (other.heap_) {
      heap_ = std::move(other.heap_);
    } else if (size_) {
      std::memcpy(inline_, other.inline_, size_);
    }
    other.size_ = 0;
    other.capacity_ = N;
  }

  std::unique_ptr<uint8_t[]> heap_;
  size_t size_ = 0;
  size_t capacity_ = N;
  uint8_t inline_[N];
};

}  // namespace ipc::routing

#endif  // BRONTILE_IPC_CORE_ROUTING_INLINE_BYTES_H_
