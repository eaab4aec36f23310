// Process-wide byte counters of the rendering engine's object heap, read without locks.
#ifndef BRONTILE_ENGINE_MAIN_RENDER_HEAP_H_
#define BRONTILE_ENGINE_MAIN_RENDER_HEAP_H_

#include <atomic>
#include <cstdint>

namespace engine {

inline std::atomic<uint64_t> g_render_heap_allocated_object_bytes{0};
inline std::atomic<uint64_t> g_render_heap_allocated_space_bytes{0};

inline uint64_t GetRenderHeapAllocatedObjectSize() {
  return g_render_heap_allocated_object_bytes.load(std::memory_order_relaxed);
}
inline uint64_t GetRenderHeapAllocatedSpace() { return g_render_heap_allocated_space_bytes.load(std::memory_order_relaxed); }

}  // namespace engine

#endif  // BRONTILE_ENGINE_MAIN_RENDER_HEAP_H_
