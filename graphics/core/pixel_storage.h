// PixelStorage: the reference-counted owner or wrapper of one block of pixel memory, with a
// lazily assigned generation id. Ids are even and never 0; a storage hands out at most one. When
// a storage whose id was handed out dies, its id listeners are told and, when a cache entry was
// keyed by the id, the bitmap purge key is posted on the purge message bus.
#ifndef BRONTILE_GRAPHICS_CORE_PIXEL_STORAGE_H_
#define BRONTILE_GRAPHICS_CORE_PIXEL_STORAGE_H_

#include <atomic>
#include <cstdint>

#include "graphics/core/generation_id_listener.h"
#include "graphics/core/ref_counted.h"

namespace graphics {

using PixelReleaseCallback = void (*)(void* pixels, void* context);

inline constexpr uint8_t kPixelStorageMutable = 0;
inline constexpr uint8_t kPixelStorageImmutable = 2;

class PixelStorage : public RefCountedObject {
 public:
  // A plain storage over memory someone else keeps alive (ConstructPixelStorage).
  PixelStorage(int32_t width, int32_t height, void* pixels, uint64_t row_bytes);
  ~PixelStorage() override;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  void* pixels() const { return pixels_; }
  uint64_t row_bytes() const { return row_bytes_; }

  // The generation id, handed out on the first call; concurrent first calls agree.
  uint32_t GenerationId() const;
  bool HasHandedOutGenerationId() const {
    return (generation_id_word_.load(std::memory_order_acquire) & 1) != 0;
  }

  // Takes over one reference. Kept only when the id has been handed out; released otherwise.
  void AddGenerationIdListener(GenerationIdListener* listener);

  // Set by cache code when it keys an entry by this storage's id.
  void MarkAddedToCache() { added_to_cache_.store(1, std::memory_order_release); }

  uint8_t mutability() const { return mutability_.load(std::memory_order_acquire); }
  void SetImmutable() { mutability_.store(kPixelStorageImmutable, std::memory_order_release); }
  bool IsImmutable() const { return mutability() != kPixelStorageMutable; }

  // The pixels were written: listeners holding data derived from them are told and dropped.
  void NotifyPixelsChanged();

  int ListenerCountForTesting() { return listeners_.CountForTesting(); }

 private:
  int32_t width_;
  int32_t height_;
  void* pixels_;
  uint64_t row_bytes_;
  mutable std::atomic<uint32_t> generation_id_word_{0};
  GenerationIdListenerList listeners_;
  std::atomic<uint8_t> added_to_cache_{0};
  std::atomic<uint8_t> mutability_{kPixelStorageMutable};
};

// A storage that hands its memory back through a release callback when it dies; the callback
// runs first, before the listeners are told.
class PixelStorageWithReleaseCallback final : public PixelStorage {
 public:
  PixelStorageWithReleaseCallback(int32_t width, int32_t height, void* pixels, uint64_t row_bytes,
                                  PixelReleaseCallback callback, void* context);
  ~PixelStorageWithReleaseCallback() override;

 private:
  PixelReleaseCallback callback_;
  void* context_;
};

// A storage over caller memory: with a callback, one that calls it on death; without, a plain one
// (the context is ignored).
RefPtr<PixelStorage> WrapPixelMemory(int32_t width, int32_t height, uint64_t row_bytes,
                                     void* pixels, PixelReleaseCallback callback, void* context);

inline uint32_t PixelStorageGenerationId(const PixelStorage* storage) {
  return storage->GenerationId();
}

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_PIXEL_STORAGE_H_
