/*
 * Manages the format, pixel memory and shared ownership of raster bitmaps. A bitmap first gets its
 * format and stride, which drops its old pixels, and then receives a storage object, normally
 * through InstallPixelStorage, which points the view at that storage's memory. Copies and subsets
 * share one reference-counted storage, so pixel writes, immutability and generation ids belong to
 * the storage and not to a single bitmap. The optional cache block is counted by hand, apart from
 * the storage. A smaller owning view at the end handles plain malloc memory without any storage
 * object.
 */
#include "graphics/core/bitmap.h"

#include <bit>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "graphics/core/fatal_error.h"

namespace graphics {

// A copy shares the pixels and duplicates only the references. The cache block is a raw pointer,
// so its use has to be taken explicitly to balance the release in ResetBitmap.
Bitmap::Bitmap(const Bitmap& other)
    : storage_(other.storage_), view_(other.view_), cache_block_(other.cache_block_) {
  if (cache_block_) RetainSharedCacheBlock(cache_block_, false);
}

Bitmap::Bitmap(Bitmap&& other) noexcept
    : storage_(std::move(other.storage_)),
      view_(other.view_),
      cache_block_(std::exchange(other.cache_block_, nullptr)) {
  // The view is copied, not moved, so the source's must be cleared; otherwise it would still point
  // at pixels whose storage reference has gone.
  ResetPixelView(&other.view_);
}

Bitmap& Bitmap::operator=(const Bitmap& other) {
  if (this == &other) return *this;
  storage_ = other.storage_;
  view_ = other.view_;
  // The new block is retained before the old one is released, so when both bitmaps hold the same
  // block its count does not touch zero in between.
  if (other.cache_block_) RetainSharedCacheBlock(other.cache_block_, false);
  SharedCacheBlock* old = std::exchange(cache_block_, other.cache_block_);
  if (old) ReleaseSharedCacheBlock(old, false);
  return *this;
}

Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
  if (this == &other) return *this;
  storage_ = std::move(other.storage_);
  view_ = other.view_;
  // The inner exchange takes over the source's use of the block, so no retain is needed; only the
  // block held here before is released.
  SharedCacheBlock* old = std::exchange(cache_block_, std::exchange(other.cache_block_, nullptr));
  if (old) ReleaseSharedCacheBlock(old, false);
  ResetPixelView(&other.view_);
  return *this;
}

Bitmap::~Bitmap() { ResetBitmap(this); }

void Bitmap::SetCacheBlock(SharedCacheBlock* block) {
  // Retaining first also covers setting the block that is already held. A null block just drops
  // the current one.
  if (block) RetainSharedCacheBlock(block, false);
  SharedCacheBlock* old = std::exchange(cache_block_, block);
  if (old) ReleaseSharedCacheBlock(old, false);
}

// Serves as destructor body and as failure path, and may run repeatedly: the cache pointer is
// nulled as it is taken, so a second call releases nothing.
void ResetBitmap(Bitmap* bitmap) {
  bitmap->storage_.reset();
  ResetPixelView(&bitmap->view_);
  if (SharedCacheBlock* block = std::exchange(bitmap->cache_block_, nullptr))
    ReleaseSharedCacheBlock(block, false);
}

void SwapBitmaps(Bitmap* a, Bitmap* b) {
  // Three moves pass storage, view and cache block along without changing a count. With a == b the
  // middle move is a no-op and the last one restores the bitmap.
  Bitmap temporary(std::move(*a));
  *a = std::move(*b);
  *b = std::move(temporary);
}

// Checks everything before changing the bitmap, then stores the format without pixels. A refusal
// resets the whole bitmap, cache block included, while success keeps the cache block.
bool SetBitmapFormat(Bitmap* bitmap, const ImageDescription& description, uint64_t row_bytes) {
  int32_t canonical;
  const int32_t color_type = description.color_type();
  if (!ValidateAlphaType(color_type, description.alpha_type(), &canonical) ||
      color_type < 0 || color_type > kLastColorType) {
    ResetBitmap(bitmap);
    return false;
  }
  const int64_t bytes_per_pixel = BytesPerPixelForColorType(color_type);
  // Computed in 64 bits so that a wide row is caught and not wrapped: 600000000 pixels of 4 bytes
  // need 2400000000 bytes, above INT32_MAX, and are refused.
  const int64_t min_row = bytes_per_pixel * int64_t{description.width};
  if (min_row > INT32_MAX || min_row < INT32_MIN || row_bytes >= (uint64_t{1} << 31) ||
      description.width < 0 || description.height < 0) {
    ResetBitmap(bitmap);
    return false;
  }
  if (color_type == kUnknownColorType) {
    row_bytes = 0;
  } else if (row_bytes != 0) {
    // For 1000 pixels of 4 bytes the minimum is 4000: a stride of 3996 is too short, 4002 fails
    // the mask (4002 & 3 = 2), 4096 passes, and 0 is replaced by 4000 below. The mask tests
    // divisibility only for pixel sizes that are powers of two.
    if (row_bytes < static_cast<uint64_t>(min_row) ||
        (row_bytes & static_cast<uint64_t>(bytes_per_pixel - 1)) != 0) {
      ResetBitmap(bitmap);
      return false;
    }
  } else {
    row_bytes = static_cast<uint64_t>(min_row);
  }
  // The old pixels were laid out for the previous format, so storage and pointer go before the new
  // description is set.
  bitmap->storage_.reset();
  bitmap->view_.pixels = nullptr;
  bitmap->view_.row_bytes = row_bytes;
  bitmap->view_.info = description;
  bitmap->view_.info.color_info.alpha_type = canonical;
  return true;
}

// Relabels the alpha type only; the pixel values are not converted, and a refused type changes
// nothing.
bool SetBitmapAlphaType(Bitmap* bitmap, int32_t alpha_type) {
  int32_t canonical;
  if (!ValidateAlphaType(bitmap->color_type(), alpha_type, &canonical)) return false;
  if (bitmap->alpha_type() != canonical) bitmap->view_.info.color_info.alpha_type = canonical;
  return true;
}

void SetBitmapPixels(Bitmap* bitmap, void* pixels) {
  if (bitmap->color_type() == kUnknownColorType) pixels = nullptr;
  bitmap->view_.pixels = pixels;
  RefPtr<PixelStorage> storage;
  if (pixels) {
    // The new storage takes its size and stride from the bitmap, so the format must be set before
    // this call.
    storage = RefPtr<PixelStorage>(
        new PixelStorage(bitmap->width(), bitmap->height(), pixels, bitmap->row_bytes()));
  }
  std::swap(bitmap->storage_, storage);  // the old storage is released last, here
}

void InstallPixelStorage(Bitmap* bitmap, RefPtr<PixelStorage> storage) {
  RefPtr<PixelStorage> kept;
  // For the unknown colour type kept stays null, so the swap below also removes any storage the
  // bitmap had.
  if (bitmap->color_type() != kUnknownColorType) kept = std::move(storage);
  bitmap->storage_.swap(kept);
  if (bitmap->storage_ && bitmap->storage_->pixels()) {
    bitmap->view_.pixels = bitmap->storage_->pixels();
    // The storage's stride replaces the one chosen with the format, because the rows really lie
    // that far apart in its memory.
    bitmap->view_.row_bytes = bitmap->storage_->row_bytes();
  } else {
    bitmap->view_.pixels = nullptr;
  }
  // `kept` (the old storage) and `storage` (refused) are released here.
}

bool TryAllocBitmapPixels(Bitmap* bitmap, const ImageDescription& description, uint64_t row_bytes) {
  if (!SetBitmapFormat(bitmap, description, row_bytes)) return false;
  // The unknown colour type has no pixels to allocate, so this is success with a null pixel
  // pointer.
  if (bitmap->color_type() == kUnknownColorType) return true;
  RefPtr<PixelStorage> storage = MakeHeapPixelStorage(bitmap->info(), bitmap->row_bytes());
  if (!storage) {
    ResetBitmap(bitmap);
    return false;
  }
  InstallPixelStorage(bitmap, std::move(storage));
  if (!bitmap->pixels()) {
    ResetBitmap(bitmap);
    return false;
  }
  return true;
}

bool TryAllocBitmapPixelsWithFlags(Bitmap* bitmap, const ImageDescription& description,
                                   uint32_t flags) {
  if (!SetBitmapFormat(bitmap, description, 0)) return false;
  // A failed allocation arrives as a null storage, which leaves pixels null; the check below turns
  // that into failure except for the unknown colour type.
  InstallPixelStorage(bitmap, MakeHeapPixelStorage(bitmap->info(), MinRowBytes(bitmap->info())));
  if (bitmap->color_type() != kUnknownColorType && !bitmap->pixels()) {
    ResetBitmap(bitmap);
    return false;
  }
  return true;
}

bool TryAllocNative32BitmapPixels(Bitmap* bitmap, int32_t width, int32_t height, bool is_opaque) {
  const ImageDescription description = MakeNative32ImageDescription(
      width, height, is_opaque ? kOpaqueAlphaType : kPremulAlphaType);
  return TryAllocBitmapPixels(bitmap, description, MinRowBytes(description));
}

void AllocNative32BitmapPixels(Bitmap* bitmap, int32_t width, int32_t height, bool is_opaque) {
  if (TryAllocNative32BitmapPixels(bitmap, width, height, is_opaque)) return;
  std::ostringstream message;
  message << "cannot allocate bitmap pixels: colour type " << kNative32ColorType << ", alpha type "
          << (is_opaque ? kOpaqueAlphaType : kPremulAlphaType) << ", " << width << "x" << height
          << ", row bytes " << bitmap->row_bytes();
  ReportGraphicsFatalError(message.str());
}

bool AllocBitmapPixelsWithAllocator(Bitmap* bitmap, PixelAllocator* allocator) {
  if (allocator) return allocator->Allocate(bitmap);
  HeapPixelAllocator heap_allocator;  // on the stack, never released
  return heap_allocator.Allocate(bitmap);
}

bool AllocateWithHeapAllocator(PixelAllocator* allocator, Bitmap* bitmap) {
  // Here the unknown colour type is a failure, whereas TryAllocBitmapPixels accepts it.
  if (bitmap->color_type() == kUnknownColorType) return false;
  RefPtr<PixelStorage> storage = MakeHeapPixelStorage(bitmap->info(), bitmap->row_bytes());
  if (!storage) return false;
  InstallPixelStorage(bitmap, std::move(storage));
  return true;
}

bool HeapPixelAllocator::Allocate(Bitmap* bitmap) { return AllocateWithHeapAllocator(this, bitmap); }

bool InstallBitmapPixels(Bitmap* bitmap, const ImageDescription& description, void* pixels,
                         uint64_t row_bytes, PixelReleaseCallback release, void* context) {
  if (!SetBitmapFormat(bitmap, description, row_bytes)) {
    // No storage exists yet to carry the callback, so it is run here; the caller must not free the
    // pixels again after a false return.
    if (release) release(pixels, context);
    return false;
  }
  // Null pixels still succeed: the bitmap keeps the new format and has no storage.
  if (!pixels) {
    if (release) release(nullptr, context);
    return true;
  }
  InstallPixelStorage(bitmap, WrapPixelMemory(bitmap->width(), bitmap->height(), bitmap->row_bytes(),
                                              pixels, release, context));
  return true;
}

bool InstallBitmapPixelsFromView(Bitmap* bitmap, const PixelView& view) {
  return InstallBitmapPixels(bitmap, view.info, view.pixels, view.row_bytes, nullptr, nullptr);
}

// The mark is set on the shared storage, so it applies to each bitmap that refers to it. Without
// storage nothing happens.
void SetBitmapImmutable(Bitmap* bitmap) {
  if (bitmap->storage()) bitmap->storage()->SetImmutable();
}

bool IsBitmapImmutable(const Bitmap& bitmap) {
  return bitmap.storage() && bitmap.storage()->IsImmutable();
}

uint32_t GetBitmapGenerationId(const Bitmap& bitmap) {
  return bitmap.storage() ? PixelStorageGenerationId(bitmap.storage()) : 0;
}

ColorSpace* GetBitmapColorSpace(const Bitmap& bitmap) { return bitmap.info().color_space(); }

// The view written to out is borrowed and takes no storage reference, so the bitmap's pixels must
// outlive it. A null out merely asks whether there are pixels.
bool PeekBitmapPixels(const Bitmap& bitmap, PixelView* out) {
  if (!bitmap.pixels()) return false;
  if (out) *out = bitmap.view();
  return true;
}

bool ReadBitmapPixels(const Bitmap& bitmap, const ImageDescription& dst_info, void* dst_pixels,
                      uint64_t dst_row_bytes, int32_t x, int32_t y) {
  if (!bitmap.pixels()) return false;
  const PixelView view = bitmap.view();
  return ReadPixelViewPixels(view, dst_info, dst_pixels, dst_row_bytes, x, y);
}

bool ReadBitmapPixelsIntoView(const Bitmap& bitmap, const PixelView& destination, int32_t x,
                              int32_t y) {
  return ReadBitmapPixels(bitmap, destination.info, destination.pixels, destination.row_bytes, x, y);
}

void EraseBitmapArea(Bitmap* bitmap, const FloatColor& color, const IntRect& area) {
  if (bitmap->color_type() == kUnknownColorType || !bitmap->pixels()) return;
  const PixelView view = bitmap->view();
  // The storage is told only when the erase succeeded, so a refused erase reports no pixel change.
  if (ErasePixelViewWithFloatColor(view, color, &area) && bitmap->storage())
    bitmap->storage()->NotifyPixelsChanged();
}

void EraseBitmap(Bitmap* bitmap, uint32_t argb) {
  EraseBitmapArea(bitmap, ColorFromArgb(argb), IntRect::FromSize(bitmap->width(), bitmap->height()));
}

// Copies no pixels: the result refers to the same storage through a shifted pointer. The rectangle
// is clipped to the bitmap first, and an empty overlap fails with out untouched.
bool ExtractBitmapSubset(const Bitmap& bitmap, Bitmap* out, const IntRect& rect) {
  if (!out || !bitmap.storage()) return false;
  IntRect area;
  if (!IntersectIntRects(rect, IntRect::FromSize(bitmap.width(), bitmap.height()), &area)) return false;

  Bitmap subset;
  ImageDescription description{bitmap.info().color_info, area.width(), area.height()};
  // The parent's stride is kept, since the rows of the subset still lie that far apart.
  if (!SetBitmapFormat(&subset, description, bitmap.row_bytes())) return false;

  PixelStorage* storage = bitmap.storage();
  const uint64_t stride = bitmap.row_bytes();
  const int32_t shift = ShiftPerPixelForColorType(bitmap.color_type());
  uint64_t x0 = 0;
  uint64_t y0 = 0;
  auto* base = static_cast<uint8_t*>(storage->pixels());
  if (base && stride != 0) {
    // The bitmap may itself be a subset, so its own origin is recovered from its pointer. With
    // stride 400 and 4-byte pixels (shift 2), offset 840 gives x0 = 40 >> 2 = 10 and y0 = 2; an
    // area at left 5, top 3 then starts at 5 * 400 + (15 << 2) = 2060 bytes from the base.
    const uint64_t offset = static_cast<uint64_t>(static_cast<uint8_t*>(bitmap.pixels()) - base);
    x0 = (offset % stride) >> shift;
    y0 = offset / stride;
  }
  subset.storage_ = RetainRef(storage);
  if (base) {
    subset.view_.pixels = base + (y0 + static_cast<uint64_t>(area.top)) * stride +
                          ((x0 + static_cast<uint64_t>(area.left)) << shift);
    subset.view_.row_bytes = stride;
  } else {
    subset.view_.pixels = nullptr;
  }
  // Swapping last lets out be the source bitmap itself, since everything needed from it has been
  // read by now.
  SwapBitmaps(&subset, out);
  return true;  // `subset` now holds what `out` held, released here
}

OwnedPixelView::~OwnedPixelView() { std::free(owned); }

// Overwrites owned without freeing it, so call this only on a view that owns nothing.
void InitOwnedPixelView(OwnedPixelView* view) {
  ResetPixelView(&view->view);
  view->owned = nullptr;
}

bool TryAllocOwnedPixelView(OwnedPixelView* view, const ImageDescription& description) {
  // Old memory is freed up front, so a failure leaves an empty view, not the previous image. The
  // description must not refer to this view's own info, which is reset before it is read.
  std::free(std::exchange(view->owned, nullptr));
  ResetPixelView(&view->view);
  if (description.color_type() < 0 || description.color_type() > kLastColorType) return false;
  const uint64_t row_bytes = MinRowBytes(description);
  const uint64_t size = ComputeImageByteSize(description, row_bytes);
  if (size == kInvalidByteSize) return false;
  // An empty image still gets one byte, so a null result can only mean that memory ran out. The
  // contents are not initialised.
  void* memory = std::malloc(size ? size : 1);
  if (!memory) return false;
  view->view.pixels = memory;
  view->view.row_bytes = row_bytes;
  view->view.info = description;
  view->owned = memory;
  return true;
}

void* DetachOwnedPixelViewMemory(OwnedPixelView* view) {
  void* memory = std::exchange(view->owned, nullptr);
  // A view over borrowed pixels owns nothing and is left as it is.
  if (memory) ResetPixelView(&view->view);
  return memory;
}

}  // namespace graphics
