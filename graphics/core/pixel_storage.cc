/*
 * Manages the life of a pixel block's generation id and of the listeners that depend on it. The id
 * and its handed-out flag share one atomic word, which the destructor reads to decide whether
 * anyone has to be told.
 */
#include "graphics/core/pixel_storage.h"

#include "graphics/core/image_description.h"
#include "graphics/core/purge_message_bus.h"

namespace graphics {

PixelStorage::PixelStorage(int32_t width, int32_t height, void* pixels, uint64_t row_bytes)
    : width_(width), height_(height), pixels_(pixels), row_bytes_(row_bytes) {}

PixelStorage::~PixelStorage() {
  if (HasHandedOutGenerationId()) {
    listeners_.TellAllAndClear();
    // The exchange clears the mark as it reads it, so the purge is posted at most once.
    if (added_to_cache_.exchange(0, std::memory_order_acq_rel))
      PostBitmapPurgeMessage(GenerationId());
  } else {
    listeners_.ClearWithoutTelling();
  }
}

uint32_t PixelStorage::GenerationId() const {
  uint32_t word = generation_id_word_.load(std::memory_order_acquire);
  if (word != 0) return word & ~1u;
  // Bit 0 marks the id as handed out: id 6 is stored as 7 and returned as 6.
  uint32_t candidate = NextImageUniqueId() | 1;
  uint32_t expected = 0;
  // On failure the exchange writes the winning word into expected, which is returned below.
  if (generation_id_word_.compare_exchange_strong(expected, candidate, std::memory_order_acq_rel))
    return candidate & ~1u;
  return expected & ~1u;  // Another thread's id stands.
}

void PixelStorage::AddGenerationIdListener(GenerationIdListener* listener) {
  if (!listener) return;
  if (HasHandedOutGenerationId()) {
    listeners_.Add(listener);
  } else {
    // Without an id nothing can be keyed by it, so the reference taken over is released here.
    listener->Unref();
  }
}

void PixelStorage::NotifyPixelsChanged() { listeners_.TellAllAndClear(); }

PixelStorageWithReleaseCallback::PixelStorageWithReleaseCallback(
    int32_t width, int32_t height, void* pixels, uint64_t row_bytes, PixelReleaseCallback callback,
    void* context)
    : PixelStorage(width, height, pixels, row_bytes), callback_(callback), context_(context) {}

PixelStorageWithReleaseCallback::~PixelStorageWithReleaseCallback() {
  // Called without a null check; WrapPixelMemory picks this class only for a non-null callback.
  callback_(pixels(), context_);
}

RefPtr<PixelStorage> WrapPixelMemory(int32_t width, int32_t height, uint64_t row_bytes,
                                     void* pixels, PixelReleaseCallback callback, void* context) {
  if (callback) {
    return RefPtr<PixelStorage>(
        new PixelStorageWithReleaseCallback(width, height, pixels, row_bytes, callback, context));
  }
  return RefPtr<PixelStorage>(new PixelStorage(width, height, pixels, row_bytes));
}

}  // namespace graphics
