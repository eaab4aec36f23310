// A range for an upload taken from one of two pools: the staging buffer for what fits in it, the
// mapped-memory chunks otherwise. The record says which and releases it when it goes.
#ifndef BRONTILE_GPU_CLIENT_EITHER_POOL_H_
#define BRONTILE_GPU_CLIENT_EITHER_POOL_H_

#include <cstdint>
#include <optional>

#include "gpu/client/fenced_allocator.h"
#include "gpu/client/staging_buffer.h"

namespace gpu::client {

class EitherPoolRange {
 public:
  EitherPoolRange() = default;
  EitherPoolRange(const EitherPoolRange&) = delete;
  EitherPoolRange& operator=(const EitherPoolRange&) = delete;

  bool from_staging() const { return staging_.has_value(); }
  bool from_pool() const { return pooled_.has_value(); }
  // Null when neither pool could give a range.
  void* address() const;
  int32_t shm_id() const;
  uint32_t offset() const;
  // Frees the range pending the next token.
  void Release();

 private:
  friend void MapFromEitherPool(EitherPoolRange*, uint32_t, SharedMemoryChunkManager*,
                                StagingBuffer*, CommandStreamHelper*);
  std::optional<PooledMapping> pooled_;
  std::optional<ScopedStagingSpan> staging_;
};

// Takes `size` bytes from the staging buffer when it is usable and the size fits its maximum,
// else from the mapped-memory pool. Any range `out` held is released first.
void MapFromEitherPool(EitherPoolRange* out, uint32_t size, SharedMemoryChunkManager* pool,
                       StagingBuffer* staging, CommandStreamHelper* helper);

}  // namespace gpu::client

#endif  // BRONTILE_GPU_CLIENT_EITHER_POOL_H_
