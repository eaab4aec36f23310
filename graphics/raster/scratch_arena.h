// ScratchArena: a bump allocator for short-lived records. The first block is the caller's (usually
// a buffer on its stack); further blocks come from the heap and are freed when the arena is reset
// or torn down. Records that need destruction register a destructor, run newest first on reset.
#ifndef BRONTILE_GRAPHICS_RASTER_SCRATCH_ARENA_H_
#define BRONTILE_GRAPHICS_RASTER_SCRATCH_ARENA_H_

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace graphics {

class ScratchArena {
 public:
  ScratchArena() = default;
  ScratchArena(void* first_block, size_t size)
      : first_(static_cast<uint8_t*>(first_block)),
        first_end_(static_cast<uint8_t*>(first_block) + size),
        cursor_(first_),
        end_(first_end_) {}
  ScratchArena(const ScratchArena&) = delete;
  ScratchArena& operator=(const ScratchArena&) = delete;
  ~ScratchArena();

  // `size` bytes aligned to `alignment` (a power of two), uninitialised. A request no block can
  // hold ends the process.
  void* Allocate(size_t size, size_t alignment);

  template <typename T, typename... Args>
  T* Make(Args&&... args) {
    static_assert(std::is_trivially_destructible_v<T>, "the arena never runs destructors");
    return new (Allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
  }
  // `count` value-initialised elements.
  template <typename T>
  T* MakeArray(size_t count) {
    static_assert(std::is_trivially_destructible_v<T>, "the arena never runs destructors");
    if (count > SIZE_MAX / sizeof(T)) return nullptr;
    T* array = static_cast<T*>(Allocate(sizeof(T) * count, alignof(T)));
    for (size_t i = 0; i < count; ++i) new (array + i) T();
    return array;
  }

  // A record with a destructor: made in the arena and destroyed when the arena is reset.
  template <typename T, typename... Args>
  T* MakeDestroyed(Args&&... args) {
    T* object = new (Allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>) {
      RegisterDestructor([](void* p) { static_cast<T*>(p)->~T(); }, object);
    }
    return object;
  }
  // Runs `destroy(object)` on reset, after the destructors registered later.
  void RegisterDestructor(void (*destroy)(void*), void* object);
  // Runs the registered destructors (newest first), frees the heap blocks and starts again at the
  // first block.
  void Reset();

  // Heap bytes held, for tests.
  size_t heap_bytes() const { return heap_bytes_; }

 private:
  struct HeapBlock {
    HeapBlock* previous;
  };
  struct Destructor {
    Destructor* previous;
    void (*destroy)(void*);
    void* object;
  };
  uint8_t* first_ = nullptr;
  uint8_t* first_end_ = nullptr;
  Destructor* destructors_ = nullptr;
  uint8_t* cursor_ = nullptr;
  uint8_t* end_ = nullptr;
  HeapBlock* heap_ = nullptr;
  size_t heap_bytes_ = 0;
};

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_RASTER_SCRATCH_ARENA_H_
