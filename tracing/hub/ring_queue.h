// A first-in, first-out queue over a growable ring whose capacity is a power of two. The running
// counts of added and removed elements are never wrapped; an element's slot is its position masked
// with the capacity. Elements are moved, never copied, when the ring grows.
#ifndef BRONTILE_TRACING_HUB_RING_QUEUE_H_
#define BRONTILE_TRACING_HUB_RING_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

#include "tracing/base/fatal.h"
#include "tracing/base/platform.h"

namespace tracing {

template <typename T>
class RingQueue {
 public:
  static constexpr uint64_t kDefaultCapacity = 1024;

  explicit RingQueue(uint64_t capacity = kDefaultCapacity) { Enlarge(capacity); }
  RingQueue(RingQueue&& other) noexcept
      : slots_(other.slots_), slot_count_(other.slot_count_), removed_(other.removed_), added_(other.added_) {
    other.slots_ = nullptr;
    other.slot_count_ = 0;
    other.removed_ = other.added_ = 0;
    other.Enlarge(kDefaultCapacity);
  }
  RingQueue& operator=(RingQueue&& other) noexcept {
    if (this != &other) {
      this->~RingQueue();
      new (this) RingQueue(std::move(other));
    }
    return *this;
  }
  RingQueue(const RingQueue&) = delete;
  RingQueue& operator=(const RingQueue&) = delete;
  ~RingQueue() {
    DropAll();
    if (slots_)
      FreeAligned(slots_);
  }

  void Append(T value) {
    if (size() == slot_count_)
      Enlarge(0);
    new (&slots_[added_ & (slot_count_ - 1)]) T(std::move(value));
    ++added_;
  }
  void DropFront(uint64_t count) {
    TRACING_CHECK(count <= size()) << "dropping " << count << " of " << size() << " elements";
    for (uint64_t i = 0; i < count; ++i) {
      if constexpr (!std::is_trivially_destructible_v<T>)
        at(0).~T();
      ++removed_;
    }
  }
  void DropAll() { DropFront(size()); }
  // Keeps at most `limit` elements, dropping the oldest, then appends.
  void AppendBounded(T value, uint64_t limit) {
    if (size() >= limit)
      DropFront(1 + size() - limit);
    Append(std::move(value));
  }

  T& at(uint64_t i) { return slots_[(removed_ + i) & (slot_count_ - 1)]; }
  const T& at(uint64_t i) const { return slots_[(removed_ + i) & (slot_count_ - 1)]; }
  T& operator[](uint64_t i) { return at(i); }
  const T& operator[](uint64_t i) const { return at(i); }
  T& front() { return at(0); }
  T& back() { return at(size() - 1); }
  const T& back() const { return at(size() - 1); }

  uint64_t size() const { return added_ - removed_; }
  bool empty() const { return added_ == removed_; }
  uint64_t capacity() const { return slot_count_; }
  uint64_t removed() const { return removed_; }
  uint64_t added() const { return added_; }

  template <typename Queue, typename Value>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::remove_const_t<Value>;
    using difference_type = std::ptrdiff_t;
    using pointer = Value*;
    using reference = Value&;

    Iterator(Queue* queue, uint64_t i) : queue_(queue), i_(i) {}
    Value& operator*() const { return queue_->at(i_); }
    Value* operator->() const { return &queue_->at(i_); }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return i_ == other.i_; }

   private:
    Queue* queue_;
    uint64_t i_;
  };
  Iterator<RingQueue, T> begin() { return {this, 0}; }
  Iterator<RingQueue, T> end() { return {this, size()}; }
  Iterator<const RingQueue, const T> begin() const { return {this, 0}; }
  Iterator<const RingQueue, const T> end() const { return {this, size()}; }

 private:
  void Enlarge(uint64_t capacity) {
    if (capacity == 0)
      capacity = 2 * slot_count_;
    TRACING_CHECK(capacity != 0 && (capacity & (capacity - 1)) == 0)
        << "a ring queue capacity of " << capacity << " is not a power of two";
    TRACING_CHECK(capacity > slot_count_) << "a ring queue shrinking to " << capacity;
    TRACING_CHECK(size() <= capacity) << "a ring queue of " << size() << " elements in " << capacity;
    T* slots = static_cast<T*>(AllocateAligned(alignof(T) > 8 ? alignof(T) : 8, capacity * sizeof(T)));
    const uint64_t count = size();
    for (uint64_t i = 0; i < count; ++i) {
      T& from = at(i);
      new (&slots[i]) T(std::move(from));
      from.~T();
    }
    if (slots_)
      FreeAligned(slots_);
    slots_ = slots;
    removed_ = 0;
    added_ = count;
    slot_count_ = capacity;
  }

  T* slots_ = nullptr;
  uint64_t slot_count_ = 0;
  uint64_t removed_ = 0;
  uint64_t added_ = 0;
};

}  // namespace tracing

#endif  // BRONTILE_TRACING_HUB_RING_QUEUE_H_
