// Bitmap: a raster image pairing a reference to PixelStorage with a PixelView of it, plus an
// optional shared cache block. SetBitmapFormat is the single gate for a bitmap's format and row
// stride. Invariants kept by every operation: the stride is below 2^31; the unknown colour type
// means stride 0 and no storage; a known type's non-zero stride holds a row and is a multiple of
// the pixel size; width and height are not negative; the alpha type is the canonical one.
//
// Operations that fail return false and leave the bitmap reset, except SetBitmapAlphaType and the
// reads, which leave it unchanged.
#ifndef BRONTILE_GRAPHICS_CORE_BITMAP_H_
#define BRONTILE_GRAPHICS_CORE_BITMAP_H_

#include <cstdint>

#include "graphics/core/geometry.h"
#include "graphics/core/image_description.h"
#include "graphics/core/pixel_format.h"
#include "graphics/core/pixel_storage.h"
#include "graphics/core/pixel_view.h"
#include "graphics/core/ref_counted.h"
#include "graphics/core/shared_cache_block.h"

namespace graphics {

class Bitmap {
 public:
  Bitmap() = default;
  Bitmap(const Bitmap& other);
  Bitmap(Bitmap&& other) noexcept;
  Bitmap& operator=(const Bitmap& other);
  Bitmap& operator=(Bitmap&& other) noexcept;
  ~Bitmap();

  PixelStorage* storage() const { return storage_.get(); }
  const PixelView& view() const { return view_; }
  const ImageDescription& info() const { return view_.info; }
  SharedCacheBlock* cache_block() const { return cache_block_; }
  void* pixels() const { return view_.pixels; }
  uint64_t row_bytes() const { return view_.row_bytes; }
  int32_t width() const { return view_.info.width; }
  int32_t height() const { return view_.info.height; }
  int32_t color_type() const { return view_.info.color_type(); }
  int32_t alpha_type() const { return view_.info.alpha_type(); }

  // Gives the bitmap a cache block use (retained here, released by the bitmap).
  void SetCacheBlock(SharedCacheBlock* block);

 private:
  friend void ResetBitmap(Bitmap* bitmap);
  friend void SwapBitmaps(Bitmap* a, Bitmap* b);
  friend bool SetBitmapFormat(Bitmap*, const ImageDescription&, uint64_t);
  friend bool SetBitmapAlphaType(Bitmap*, int32_t);
  friend void SetBitmapPixels(Bitmap*, void*);
  friend void InstallPixelStorage(Bitmap*, RefPtr<PixelStorage>);
  friend bool ExtractBitmapSubset(const Bitmap&, Bitmap*, const IntRect&);

  RefPtr<PixelStorage> storage_;
  PixelView view_;
  SharedCacheBlock* cache_block_ = nullptr;
};

// Gives memory to a bitmap whose format and stride are already set.
class PixelAllocator : public RefCountedObject {
 public:
  virtual bool Allocate(Bitmap* bitmap) = 0;
};

// Zero-filled heap memory (AllocateWithHeapAllocator).
class HeapPixelAllocator final : public PixelAllocator {
 public:
  bool Allocate(Bitmap* bitmap) override;
};

void ResetBitmap(Bitmap* bitmap);
void SwapBitmaps(Bitmap* a, Bitmap* b);

bool SetBitmapFormat(Bitmap* bitmap, const ImageDescription& description, uint64_t row_bytes);
bool SetBitmapAlphaType(Bitmap* bitmap, int32_t alpha_type);
// Points the bitmap at memory it does not own (null for the unknown colour type).
void SetBitmapPixels(Bitmap* bitmap, void* pixels);
// Takes over the storage reference; the common last step of every allocator.
void InstallPixelStorage(Bitmap* bitmap, RefPtr<PixelStorage> storage);

bool TryAllocBitmapPixels(Bitmap* bitmap, const ImageDescription& description, uint64_t row_bytes);
bool TryAllocBitmapPixelsWithFlags(Bitmap* bitmap, const ImageDescription& description,
                                   uint32_t flags);
bool TryAllocNative32BitmapPixels(Bitmap* bitmap, int32_t width, int32_t height, bool is_opaque);
// As TryAllocNative32BitmapPixels; a failure ends the process.
void AllocNative32BitmapPixels(Bitmap* bitmap, int32_t width, int32_t height, bool is_opaque);
// A null allocator means the heap allocator.
bool AllocBitmapPixelsWithAllocator(Bitmap* bitmap, PixelAllocator* allocator);
bool AllocateWithHeapAllocator(PixelAllocator* allocator, Bitmap* bitmap);

// Installs caller memory; the release callback is called once, when the storage dies, or at once
// when the format is refused or the pixels are null, so caller memory is never leaked.
bool InstallBitmapPixels(Bitmap* bitmap, const ImageDescription& description, void* pixels,
                         uint64_t row_bytes, PixelReleaseCallback release, void* context);
bool InstallBitmapPixelsFromView(Bitmap* bitmap, const PixelView& view);

void SetBitmapImmutable(Bitmap* bitmap);
bool IsBitmapImmutable(const Bitmap& bitmap);
uint32_t GetBitmapGenerationId(const Bitmap& bitmap);
ColorSpace* GetBitmapColorSpace(const Bitmap& bitmap);

bool PeekBitmapPixels(const Bitmap& bitmap, PixelView* out);
bool ReadBitmapPixels(const Bitmap& bitmap, const ImageDescription& dst_info, void* dst_pixels,
                      uint64_t dst_row_bytes, int32_t x, int32_t y);
bool ReadBitmapPixelsIntoView(const Bitmap& bitmap, const PixelView& destination, int32_t x,
                              int32_t y);
void EraseBitmapArea(Bitmap* bitmap, const FloatColor& color, const IntRect& area);
void EraseBitmap(Bitmap* bitmap, uint32_t argb);
// The part of the bitmap inside `rect`, sharing its storage.
bool ExtractBitmapSubset(const Bitmap& bitmap, Bitmap* out, const IntRect& rect);

// A PixelView that may own heap pixel memory.
struct OwnedPixelView {
  PixelView view;
  void* owned = nullptr;

  OwnedPixelView() = default;
  OwnedPixelView(const OwnedPixelView&) = delete;
  OwnedPixelView& operator=(const OwnedPixelView&) = delete;
  ~OwnedPixelView();
};

void InitOwnedPixelView(OwnedPixelView* view);
bool TryAllocOwnedPixelView(OwnedPixelView* view, const ImageDescription& description);
// The owned memory, now the caller's (free() it); the view is reset. Null when none was owned.
void* DetachOwnedPixelViewMemory(OwnedPixelView* view);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_BITMAP_H_
