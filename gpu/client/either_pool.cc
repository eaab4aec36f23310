/*
 * Gives an upload one range, trying the staging buffer first and the chunk pool second, and
 * answers address, id and offset from whichever holds it. MapFromEitherPool keeps at most one of
 * the two set.
 */
#include "gpu/client/either_pool.h"

namespace gpu::client {

void* EitherPoolRange::address() const {
  if (staging_) return staging_->valid() ? staging_->address() : nullptr;
  if (pooled_) return pooled_->valid() ? pooled_->address() : nullptr;
  return nullptr;
}

int32_t EitherPoolRange::shm_id() const {
  if (staging_) return staging_->shm_id();
  if (pooled_) return pooled_->buffer_id();
  return -1;
}

uint32_t EitherPoolRange::offset() const {
  if (staging_ && staging_->valid()) return staging_->offset();
  if (pooled_) return pooled_->offset();
  return 0;
}

void EitherPoolRange::Release() {
  staging_.reset();
  pooled_.reset();
}

void MapFromEitherPool(EitherPoolRange* out, uint32_t size, SharedMemoryChunkManager* pool,
                       StagingBuffer* staging, CommandStreamHelper* helper) {
  out->Release();
  if (staging && staging->usable() && size <= staging->GetMaxSize()) {
    out->staging_.emplace(size, helper, staging);
    if (out->staging_->valid() && out->staging_->size() >= size) return;
    out->staging_.reset();
  }
  // A failed pool allocation still leaves pooled_ set, so a null address(), not from_pool(), tells
  // the caller that nothing was mapped.
  if (pool) out->pooled_.emplace(size, helper, pool);
}

}  // namespace gpu::client
