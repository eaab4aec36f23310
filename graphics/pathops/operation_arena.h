// The arena of one path operation: 4 KiB blocks (a larger request gets a block of its own), all
// released together when the arena goes. Records taken from it are zeroed and never freed singly;
// only trivially destructible records are placed in it.
#ifndef BRONTILE_GRAPHICS_PATHOPS_OPERATION_ARENA_H_
#define BRONTILE_GRAPHICS_PATHOPS_OPERATION_ARENA_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace graphics::pathops {

class OperationArena {
 public:
  static constexpr size_t kBlockSize = 4096;

  OperationArena() = default;
  // Starts on the caller's storage (`size` bytes, 16-byte aligned), then takes blocks.
  OperationArena(void* storage, size_t size)
      : cursor_(static_cast<char*>(storage)), end_(static_cast<char*>(storage) + size) {}
  OperationArena(const OperationArena&) = delete;
  OperationArena& operator=(const OperationArena&) = delete;
  ~OperationArena();

  // Zeroed bytes, aligned to `align` (a power of two up to 16).
  void* Allocate(size_t size, size_t align);

  template <typename T>
  T* Make() {
    static_assert(std::is_trivially_destructible_v<T>);
    return new (Allocate(sizeof(T), alignof(T))) T();
  }
  template <typename T>
  T* MakeArray(size_t count) {
    static_assert(std::is_trivially_destructible_v<T>);
    T* items = static_cast<T*>(Allocate(sizeof(T) * count, alignof(T)));
    for (size_t i = 0; i < count; ++i) new (items + i) T();
    return items;
  }

  // Heap blocks taken so far.
  int32_t block_count() const { return block_count_; }

 private:
  struct Block {
    Block* next;
  };
  Block* blocks_ = nullptr;
  char* cursor_ = nullptr;
  char* end_ = nullptr;
  int32_t block_count_ = 0;
};

// A growable array in an arena: growing copies into a larger piece of the arena.
template <typename T>
class ArenaArray {
 public:
  explicit ArenaArray(OperationArena* arena = nullptr) : arena_(arena) {}
  void set_arena(OperationArena* arena) { arena_ = arena; }
  void Append(const T& value) {
    if (count_ == capacity_) Grow(count_ + 1);
    data_[count_++] = value;
  }
  void RemoveLast(int32_t n = 1) { count_ = count_ >= n ? count_ - n : 0; }
  void Reserve(int32_t n) {
    if (n > capacity_) Grow(n);
  }
  T* data() { return data_; }
  const T* data() const { return data_; }
  int32_t count() const { return count_; }
  T& operator[](int32_t i) { return data_[i]; }
  const T& operator[](int32_t i) const { return data_[i]; }
  T& back() { return data_[count_ - 1]; }

 private:
  void Grow(int32_t need) {
    int32_t capacity = capacity_ < 8 ? 8 : capacity_ * 2;
    while (capacity < need) capacity *= 2;
    T* grown = static_cast<T*>(arena_->Allocate(sizeof(T) * capacity, alignof(T)));
    if (count_ > 0) std::memcpy(static_cast<void*>(grown), data_, sizeof(T) * count_);
    data_ = grown;
    capacity_ = capacity;
  }
  OperationArena* arena_;
  T* data_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

}  // namespace graphics::pathops

#endif  // BRONTILE_GRAPHICS_PATHOPS_OPERATION_ARENA_H_
