// CompactArray: the growable array of plain elements inside the graphics library's value types.
// It holds a pointer, an i32 count and a word of capacity << 1 | owns-memory, and may start on a
// buffer it does not own (an inline buffer of its holder), moving to owned heap memory when it
// must grow. Elements are moved with memcpy, so they must be trivially relocatable.
#ifndef BRONTILE_GRAPHICS_CORE_COMPACT_ARRAY_H_
#define BRONTILE_GRAPHICS_CORE_COMPACT_ARRAY_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

namespace graphics {

inline constexpr int32_t kMaxCompactArrayCount = INT32_MAX;
// The growth factor used when elements are appended one at a time.
inline constexpr double kCompactArrayAppendGrowth = 1.5;

struct ArrayAllocation {
  void* data;
  size_t bytes;
};

// A block for at least `requested` elements of `element_size` bytes, and at most `max_count`;
// a factor above 1 leaves room to grow. Allocation failure ends the process.
ArrayAllocation ComputeArrayAllocation(size_t element_size, int64_t max_count, int64_t requested,
                                       double growth_factor);
// Ends the process: an array would pass kMaxCompactArrayCount elements.
[[noreturn]] void AbortLengthOverflow();

template <typename T>
class CompactArray {
 public:
  CompactArray() = default;
  // Starts on a buffer the array does not own.
  CompactArray(T* buffer, int32_t capacity)
      : data_(buffer), capacity_and_owned_(static_cast<uint32_t>(capacity) << 1) {}
  CompactArray(const CompactArray&) = delete;
  CompactArray& operator=(const CompactArray&) = delete;
  ~CompactArray() { Destroy(); }

  T* data() const { return data_; }
  int32_t count() const { return count_; }
  int32_t capacity() const { return static_cast<int32_t>(capacity_and_owned_ >> 1); }
  bool owns_memory() const { return capacity_and_owned_ & 1; }
  T& operator[](int32_t i) const { return data_[i]; }

  // Makes room for n more elements (growth factor 1 reserves exactly).
  void Grow(int32_t n, double growth_factor) {
    if (capacity() - count_ >= n) return;
    if (kMaxCompactArrayCount - count_ < n) AbortLengthOverflow();
    const ArrayAllocation block = ComputeArrayAllocation(
        sizeof(T), kMaxCompactArrayCount, int64_t{count_} + n, growth_factor);
    if (count_ > 0) std::memcpy(block.data, static_cast<void*>(data_), sizeof(T) * count_);
    if (owns_memory()) std::free(data_);
    data_ = static_cast<T*>(block.data);
    const size_t elements = block.bytes / sizeof(T);
    const uint32_t capacity =
        static_cast<uint32_t>(elements < size_t{kMaxCompactArrayCount} ? elements : kMaxCompactArrayCount);
    capacity_and_owned_ = capacity << 1 | 1;
  }

  T* Append(const T& value) {
    Grow(1, kCompactArrayAppendGrowth);
    T* slot = data_ + count_++;
    ::new (static_cast<void*>(slot)) T(value);
    return slot;
  }
  void SetCount(int32_t count) { count_ = count; }

  // Takes the source's owned block, or copies from a source on memory it does not own.
  void MoveAssign(CompactArray& source) {
    if (this == &source) return;
    DestroyElements();
    count_ = 0;
    if (source.owns_memory()) {
      if (owns_memory()) std::free(data_);
      data_ = source.data_;
      capacity_and_owned_ = source.capacity_and_owned_;
      source.data_ = nullptr;
      source.capacity_and_owned_ = 1;  // still the owner, of nothing
    } else {
      if (capacity() < source.count_) Grow(source.count_, 1);
      if (source.count_ > 0)
        std::memcpy(static_cast<void*>(data_), source.data_, sizeof(T) * source.count_);
    }
    count_ = source.count_;
    source.count_ = 0;
  }

  void CopyAssign(const CompactArray& source) {
    static_assert(std::is_trivially_copyable_v<T>, "copying needs plain elements");
    if (this == &source) return;
    count_ = 0;
    if (capacity() < source.count_) Grow(source.count_, 1);
    count_ = source.count_;
    if (source.data_ && source.count_ > 0)
      std::memcpy(static_cast<void*>(data_), source.data_, sizeof(T) * source.count_);
  }

 private:
  void DestroyElements() {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (int32_t i = 0; i < count_; ++i) std::destroy_at(data_ + i);
    }
  }
  // Runs the element destructors in order, then frees the block when owned.
  void Destroy() {
    DestroyElements();
    count_ = 0;
    if (owns_memory()) std::free(data_);
    data_ = nullptr;
    capacity_and_owned_ = 0;
  }

  T* data_ = nullptr;
  int32_t count_ = 0;
  uint32_t capacity_and_owned_ = 0;
};

template <typename T>
void MoveAssignCompactArray(CompactArray<T>* destination, CompactArray<T>* source) {
  destination->MoveAssign(*source);
}
template <typename T>
void CopyAssignCompactArray(CompactArray<T>* destination, const CompactArray<T>& source) {
  destination->CopyAssign(source);
}
inline void GrowCompactArrayOfInt32(CompactArray<int32_t>* array, int32_t n, double growth_factor) {
  array->Grow(n, growth_factor);
}

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_COMPACT_ARRAY_H_
