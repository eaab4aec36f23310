// A region of shared memory for trace chunks: a memfd mapped read-write and shared, so that a
// descriptor of it can be handed to another process and mapped there as well.
#ifndef BRONTILE_TRACING_CORE_SHARED_MEMORY_REGION_H_
#define BRONTILE_TRACING_CORE_SHARED_MEMORY_REGION_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tracing/base/scoped_handle.h"

namespace tracing {

class SharedMemoryRegion {
 public:
  // A new zero-filled region of `size` bytes (a multiple of 4096), its size sealed; null when the
  // memory cannot be had (the reason is logged).
  static std::unique_ptr<SharedMemoryRegion> Create(size_t size);
  // Maps the region behind `fd` (taken over), `size` bytes of it; null when it cannot be mapped or
  // is smaller than `size`.
  static std::unique_ptr<SharedMemoryRegion> MapDescriptor(ScopedFileDescriptor fd, size_t size);
  // The same for a descriptor another process made: only one whose size is sealed (Create's
  // regions are), so that its maker cannot shrink it under this process's reads.
  static std::unique_ptr<SharedMemoryRegion> MapSealedDescriptor(ScopedFileDescriptor fd, size_t size);

  SharedMemoryRegion(const SharedMemoryRegion&) = delete;
  SharedMemoryRegion& operator=(const SharedMemoryRegion&) = delete;
  ~SharedMemoryRegion();

  uint8_t* start() const { return start_; }
  size_t size() const { return size_; }
  int fd() const { return fd_.get(); }

 private:
  SharedMemoryRegion(ScopedFileDescriptor fd, uint8_t* start, size_t size);

  ScopedFileDescriptor fd_;
  uint8_t* start_;
  size_t size_;
};

inline uint64_t GetSharedMemoryStart(const SharedMemoryRegion& region) {
  return reinterpret_cast<uintptr_t>(region.start());
}
inline uint64_t GetSharedMemorySize(const SharedMemoryRegion& region) { return region.size(); }

}  // namespace tracing

#endif  // BRONTILE_TRACING_CORE_SHARED_MEMORY_REGION_H_
