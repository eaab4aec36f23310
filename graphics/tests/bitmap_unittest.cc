/*
 * Exercises the bitmap functions through what they leave behind: formats, allocation, caller
 * memory, sharing, subsets, generation ids, erasing and reading. A test builds its objects from
 * scratch, drives them through free functions that take a pointer to them, then checks the fields
 * and the PixelStorage behind them. Storage is shared by reference count, so storage pointers and
 * counts tell sharing from copying. A failing call is checked for its after-effects too: some
 * reset the bitmap, while a failed subset leaves its output as it was.
 */
#include "graphics/core/bitmap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace graphics {
namespace {

// The pixels take 4 bytes, so the tight row is 4 * w bytes: Rgba(10, 1) needs 40. Negative sizes
// go straight through to MakeImageDescription, which the format cases rely on.
ImageDescription Rgba(int32_t w, int32_t h) {
  return MakeImageDescription(w, h, kRgba8888ColorType, kPremulAlphaType);
}

// The stride limit is that of a signed 32-bit number: for a single pixel 2^31 - 4 passes and 2^31
// fails. A row of 2^29 pixels of 8 bytes is 2^32 bytes and would wrap to 0 if it were computed in
// 32 bits.
TEST(BitmapTest, SetBitmapFormatValidatesTheStride) {
  struct Case {
    const char* name;
    ImageDescription description;
    // Stride passed in; 0 asks for the tight row, 10 * 4 = 40 for ten RGBA pixels.
    uint64_t row_bytes;
    bool ok;
    // Stride reported afterwards. It is 0 for the failing cases, but also for the unknown colour
    // type, which succeeds and drops the 64 passed in.
    uint64_t stored_row_bytes;
  } cases[] = {
      {"unknown type stores stride 0", MakeImageDescription(10, 10, kUnknownColorType, kPremulAlphaType), 64, true, 0},
      {"42 is not a multiple of 4", Rgba(10, 1), 42, false, 0},
      {"44 is accepted", Rgba(10, 1), 44, true, 44},
      {"0 becomes the row", Rgba(10, 1), 0, true, 40},
      {"below the row", Rgba(10, 1), 36, false, 0},
      {"2^31 fails even when large enough", Rgba(1, 1), uint64_t{1} << 31, false, 0},
      {"2^31 - 4 is accepted", Rgba(1, 1), (uint64_t{1} << 31) - 4, true, (uint64_t{1} << 31) - 4},
      {"row of 8-byte pixels past 32 bits", MakeImageDescription(1 << 29, 1, kRgbaF16ColorType, kPremulAlphaType), 0, false, 0},
      {"negative height", Rgba(1, -1), 0, false, 0},
      {"negative width", Rgba(-1, 1), 0, false, 0},
      {"unknown alpha for a colour type with alpha", MakeImageDescription(1, 1, kBgra8888ColorType, kUnknownAlphaType), 0, false, 0},
      {"colour type outside the table", MakeImageDescription(1, 1, 25, kPremulAlphaType), 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap bitmap;
    // The bitmap starts out with 2x2 pixels, so the null storage and pixels expected below show
    // that the call dropped them, on success as well as on failure.
    ASSERT_TRUE(TryAllocBitmapPixels(&bitmap, Rgba(2, 2), 0));
    EXPECT_EQ(SetBitmapFormat(&bitmap, c.description, c.row_bytes), c.ok);
    EXPECT_EQ(bitmap.row_bytes(), c.stored_row_bytes);
    // Success keeps the format without pixels; failure resets the bitmap.
    EXPECT_EQ(bitmap.storage(), nullptr);
    EXPECT_EQ(bitmap.pixels(), nullptr);
    EXPECT_EQ(bitmap.width(), c.ok ? c.description.width : 0);
  }
}

TEST(BitmapTest, SetBitmapFormatStoresTheCanonicalAlphaType) {
  Bitmap bitmap;
  // 565 has no alpha channel, so the premultiplied type asked for is stored as opaque. Stride 0
  // becomes 2 pixels * 2 bytes = 4.
  ASSERT_TRUE(SetBitmapFormat(&bitmap, MakeImageDescription(2, 2, kRgb565ColorType, kPremulAlphaType), 0));
  EXPECT_EQ(bitmap.alpha_type(), kOpaqueAlphaType);
  EXPECT_EQ(bitmap.row_bytes(), 4u);
}

// An alpha-only bitmap has no colour to keep unpremultiplied, so that request succeeds but stores
// premultiplied. The unknown type is refused and changes nothing. The pixel address must stay the
// same throughout, as only the description may change.
TEST(BitmapTest, SetBitmapAlphaType) {
  Bitmap bitmap;
  ASSERT_TRUE(TryAllocBitmapPixels(&bitmap, MakeAlphaOnlyImageDescription(4, 4), 0));
  void* pixels = bitmap.pixels();
  EXPECT_FALSE(SetBitmapAlphaType(&bitmap, kUnknownAlphaType));
  EXPECT_EQ(bitmap.alpha_type(), kPremulAlphaType);
  EXPECT_TRUE(SetBitmapAlphaType(&bitmap, kOpaqueAlphaType));
  EXPECT_EQ(bitmap.alpha_type(), kOpaqueAlphaType);
  EXPECT_TRUE(SetBitmapAlphaType(&bitmap, kUnpremulAlphaType));
  EXPECT_EQ(bitmap.alpha_type(), kPremulAlphaType);
  EXPECT_EQ(bitmap.pixels(), pixels);
}

TEST(BitmapTest, TryAllocBitmapPixels) {
  Bitmap bitmap;
  // An unknown colour type succeeds without allocating, so a true result does not promise that
  // there are pixels.
  EXPECT_TRUE(TryAllocBitmapPixels(&bitmap, MakeImageDescription(5, 5, kUnknownColorType, kUnknownAlphaType), 0));
  EXPECT_EQ(bitmap.pixels(), nullptr);
  EXPECT_EQ(bitmap.storage(), nullptr);

  // Stride 16 is wider than the tight 3 * 4 = 12 and must be kept as given.
  ASSERT_TRUE(TryAllocBitmapPixels(&bitmap, Rgba(3, 2), 16));
  ASSERT_NE(bitmap.pixels(), nullptr);
  EXPECT_EQ(bitmap.row_bytes(), 16u);
  EXPECT_EQ(bitmap.pixels(), bitmap.storage()->pixels());
  EXPECT_FALSE(IsBitmapImmutable(bitmap));

  // 2 GiB of pixels is refused and leaves the bitmap reset.
  EXPECT_FALSE(TryAllocBitmapPixels(&bitmap, Rgba(1 << 14, 1 << 15), 0));
  // 2^14 pixels * 4 bytes * 2^15 rows is 2^31 bytes, one more than a signed 32-bit size can hold.
  // The bitmap had 3x2 pixels before, so these checks show that the old state is gone too.
  EXPECT_EQ(bitmap.width(), 0);
  EXPECT_EQ(bitmap.storage(), nullptr);
}

TEST(BitmapTest, Native32AllocationAndItsFatalFailure) {
  Bitmap bitmap;
  ASSERT_TRUE(TryAllocNative32BitmapPixels(&bitmap, 8, 2, /*is_opaque=*/true));
  EXPECT_EQ(bitmap.color_type(), kNative32ColorType);
  EXPECT_EQ(bitmap.alpha_type(), kOpaqueAlphaType);
  EXPECT_EQ(bitmap.row_bytes(), 32u);
  AllocNative32BitmapPixels(&bitmap, 4, 4, false);
  EXPECT_EQ(bitmap.alpha_type(), kPremulAlphaType);
  // 2^29 pixels of 4 bytes make a row of 2^31 bytes, past the stride limit, and this form ends the
  // process where the Try form returns false. The text is matched against the dying process's
  // error output, so a change to the message must be repeated here.
  EXPECT_DEATH(AllocNative32BitmapPixels(&bitmap, 1 << 29, 4, false),
               "colour type 6, alpha type 2, 536870912x4, row bytes 0");
}

// AllocBitmapPixelsWithAllocator takes size and stride from the format already in the bitmap, so
// SetBitmapFormat has to come first. The stride of 32, twice the tight 16, must survive the
// allocation.
TEST(BitmapTest, AllocatorPaths) {
  Bitmap bitmap;
  EXPECT_FALSE(AllocBitmapPixelsWithAllocator(&bitmap, nullptr));  // unknown colour type
  ASSERT_TRUE(SetBitmapFormat(&bitmap, Rgba(4, 4), 32));
  ASSERT_TRUE(AllocBitmapPixelsWithAllocator(&bitmap, nullptr));
  EXPECT_EQ(bitmap.row_bytes(), 32u);
  ASSERT_NE(bitmap.pixels(), nullptr);

  Bitmap flagged;
  // With all flag bits set the stride is still the tight 4 * 4 = 16.
  ASSERT_TRUE(TryAllocBitmapPixelsWithFlags(&flagged, Rgba(4, 4), 0xFFFFFFFF));
  EXPECT_EQ(flagged.row_bytes(), 16u);
  EXPECT_NE(flagged.pixels(), nullptr);
}

// Context for a release callback. The storage keeps its address until the release, so a log is
// declared before the bitmap that uses it and destroyed after it.
struct ReleaseLog {
  int calls = 0;
  void* pixels = nullptr;
  // Static, so that it converts to a plain function pointer; the log itself arrives through the
  // context argument.
  static void Release(void* pixels, void* context) {
    auto* log = static_cast<ReleaseLog*>(context);
    ++log->calls;
    log->pixels = pixels;
  }
};

TEST(BitmapTest, InstallBitmapPixelsAlwaysReleasesCallerMemoryOnce) {
  uint32_t memory[16] = {};
  {
    ReleaseLog log;
    Bitmap bitmap;
    // 42 is not a multiple of 4, so installing fails, yet the memory is released at once. A caller
    // that also freed it on a false result would free it twice.
    EXPECT_FALSE(InstallBitmapPixels(&bitmap, Rgba(4, 4), memory, 42, &ReleaseLog::Release, &log));
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.pixels, memory);
    EXPECT_EQ(bitmap.width(), 0);
  }
  {
    ReleaseLog log;
    Bitmap bitmap;
    // Null pixels count as success: the format is kept, and the callback runs at once with null.
    EXPECT_TRUE(InstallBitmapPixels(&bitmap, Rgba(4, 4), nullptr, 16, &ReleaseLog::Release, &log));
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.pixels, nullptr);
    EXPECT_EQ(bitmap.width(), 4);
    EXPECT_EQ(bitmap.pixels(), nullptr);
  }
  {
    ReleaseLog log;
    {
      Bitmap bitmap;
      ASSERT_TRUE(InstallBitmapPixels(&bitmap, Rgba(4, 4), memory, 16, &ReleaseLog::Release, &log));
      EXPECT_EQ(bitmap.pixels(), memory);
      Bitmap copy = bitmap;  // shares the storage
      // The copy still holds a reference, so the release waits for the closing brace.
      ResetBitmap(&bitmap);
      EXPECT_EQ(log.calls, 0);
    }
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.pixels, memory);
  }
}

TEST(BitmapTest, SetBitmapPixelsWrapsMemoryItDoesNotOwn) {
  std::vector<uint32_t> memory(4, 0x11223344);
  Bitmap bitmap;
  // SetBitmapPixels takes no size or stride of its own, so the format has to be set before the
  // memory is wrapped.
  ASSERT_TRUE(SetBitmapFormat(&bitmap, Rgba(2, 2), 8));
  SetBitmapPixels(&bitmap, memory.data());
  ASSERT_NE(bitmap.storage(), nullptr);
  EXPECT_EQ(bitmap.pixels(), memory.data());
  EXPECT_EQ(bitmap.storage()->row_bytes(), 8u);
  ResetBitmap(&bitmap);
  EXPECT_EQ(memory[0], 0x11223344u);  // not freed, not touched

  // On a bitmap whose format was never set, the pointer is dropped and no storage is made.
  Bitmap unknown;
  SetBitmapPixels(&unknown, memory.data());
  EXPECT_EQ(unknown.pixels(), nullptr);
  EXPECT_EQ(unknown.storage(), nullptr);
}

TEST(BitmapTest, CopyMoveAndSwap) {
  Bitmap a;
  ASSERT_TRUE(TryAllocBitmapPixels(&a, Rgba(2, 2), 0));
  // A borrowed pointer that takes no reference, so the counts below are those of the bitmaps
  // alone.
  PixelStorage* storage = a.storage();
  {
    Bitmap copy(a);
    EXPECT_EQ(copy.storage(), storage);
    EXPECT_EQ(storage->RefCountForTesting(), 2);
    // An assignment that took a reference without dropping one, or the reverse, would leave 3 or
    // 1.
    copy = copy;  // self-assignment does nothing
    EXPECT_EQ(storage->RefCountForTesting(), 2);
  }
  EXPECT_EQ(storage->RefCountForTesting(), 1);

  Bitmap moved(std::move(a));
  EXPECT_EQ(moved.storage(), storage);
  // A moved-from bitmap is reset rather than left in some unspecified state, so it may be read
  // here.
  EXPECT_EQ(a.storage(), nullptr);
  EXPECT_EQ(a.pixels(), nullptr);
  EXPECT_EQ(a.width(), 0);

  Bitmap other;
  ASSERT_TRUE(TryAllocBitmapPixels(&other, MakeAlphaOnlyImageDescription(3, 3), 0));
  SwapBitmaps(&moved, &other);
  EXPECT_EQ(other.storage(), storage);
  EXPECT_EQ(moved.color_type(), kAlpha8ColorType);
}

TEST(BitmapTest, CopiesTakeCacheBlockUses) {
  // The test holds the first use. SetCacheBlock and the copy add one each, and the move passes b's
  // use to c, so the count stays at 3. When the bitmaps are gone, the test gives back its own use.
  SharedCacheBlock* block = SharedCacheBlock::MakeHeap(std::malloc(8), 8);
  {
    Bitmap a;
    a.SetCacheBlock(block);
    EXPECT_EQ(block->UseCountForTesting(), 2);
    Bitmap b = a;
    EXPECT_EQ(block->UseCountForTesting(), 3);
    Bitmap c = std::move(b);
    EXPECT_EQ(block->UseCountForTesting(), 3);
  }
  EXPECT_EQ(block->UseCountForTesting(), 1);
  ReleaseSharedCacheBlock(block, false);
}

TEST(BitmapTest, ExtractSubsetOfASubsetLandsInTheOriginalStorage) {
  Bitmap bitmap;
  ASSERT_TRUE(TryAllocBitmapPixels(&bitmap, Rgba(10, 10), 0));
  Bitmap outer;
  ASSERT_TRUE(ExtractBitmapSubset(bitmap, &outer, {2, 2, 6, 6}));
  EXPECT_EQ(outer.width(), 4);
  Bitmap inner;
  ASSERT_TRUE(ExtractBitmapSubset(outer, &inner, {1, 1, 3, 3}));
  EXPECT_EQ(inner.width(), 2);
  EXPECT_EQ(inner.height(), 2);
  EXPECT_EQ(inner.storage(), bitmap.storage());
  // The stride remains that of the 10-pixel original, not the 2 * 4 bytes of the subset.
  EXPECT_EQ(inner.row_bytes(), 40u);
  // Outer starts at (2, 2) and inner at (1, 1) within it, so inner starts at row 3, column 3 of
  // the original, 132 bytes in.
  EXPECT_EQ(inner.pixels(), static_cast<uint8_t*>(bitmap.pixels()) + 3 * 40 + 3 * 4);
  EXPECT_EQ(GetBitmapGenerationId(inner), GetBitmapGenerationId(bitmap));

  // A rect clipped by the edge, and one wholly outside, which leaves the output untouched.
  Bitmap clipped;
  // Cut to the 10x10 bitmap, the rect becomes {8, 0, 10, 2}.
  ASSERT_TRUE(ExtractBitmapSubset(bitmap, &clipped, {8, -5, 20, 2}));
  EXPECT_EQ(clipped.width(), 2);
  EXPECT_EQ(clipped.height(), 2);
  // Right and bottom edges are exclusive: column 10 is just past the last one, so a rect that
  // merely touches the edge is outside.
  EXPECT_FALSE(ExtractBitmapSubset(bitmap, &inner, {10, 0, 12, 5}));
  EXPECT_EQ(inner.width(), 2);
  EXPECT_FALSE(ExtractBitmapSubset(bitmap, nullptr, {0, 0, 1, 1}));
  Bitmap empty;
  EXPECT_FALSE(ExtractBitmapSubset(empty, &inner, {0, 0, 1, 1}));
}

TEST(BitmapTest, ImmutabilityAndGenerationIds) {
  Bitmap bitmap;
  EXPECT_EQ(GetBitmapGenerationId(bitmap), 0u);
  SetBitmapImmutable(&bitmap);  // no storage: nothing happens
  EXPECT_FALSE(IsBitmapImmutable(bitmap));
  ASSERT_TRUE(TryAllocBitmapPixels(&bitmap, Rgba(1, 1), 0));
  const uint32_t id = GetBitmapGenerationId(bitmap);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(id % 2, 0u);
  EXPECT_EQ(GetBitmapGenerationId(bitmap), id);
  SetBitmapImmutable(&bitmap);
  EXPECT_TRUE(IsBitmapImmutable(bitmap));
  EXPECT_EQ(bitmap.storage()->mutability(), kPixelStorageImmutable);
}

class CountingListener : public GenerationIdListener {
 public:
  // The counter belongs to the test, which does not touch the listener again once it has been
  // handed over.
  explicit CountingListener(int* told) : told_(told) {}
  void OnGenerationIdGone() override { ++*told_; }

 private:
  int* told_;
};

TEST(BitmapTest, EraseFillsTheAreaAndTellsIdListeners) {
  Bitmap bitmap;
  ASSERT_TRUE(TryAllocBitmapPixels(&bitmap, MakeImageDescription(3, 2, kBgra8888ColorType, kPremulAlphaType), 0));
  int told = 0;
  // Called for its effect: the storage gets an id that the erase can end.
  GetBitmapGenerationId(bitmap);
  bitmap.storage()->AddGenerationIdListener(new CountingListener(&told));
  EraseBitmap(&bitmap, 0x80FF0000);  // half-transparent red
  EXPECT_EQ(told, 1);
  const auto* p = static_cast<const uint8_t*>(bitmap.pixels());
  // Rows of three 4-byte pixels have no padding, so one index runs through both.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(p[4 * i + 0], 0);
    EXPECT_EQ(p[4 * i + 1], 0);
    EXPECT_EQ(p[4 * i + 2], 0x80);  // red premultiplied by 128/255
    EXPECT_EQ(p[4 * i + 3], 0x80);
  }
  // The colour is given as red, green, blue, alpha. The area {2, 1, 5, 5} is cut to the single
  // pixel (2, 1), which lies 8 bytes into the second row.
  EraseBitmapArea(&bitmap, {0, 1, 0, 1}, {2, 1, 5, 5});  // opaque green
  EXPECT_EQ(p[bitmap.row_bytes() + 8 + 2], 0);
  EXPECT_EQ(p[bitmap.row_bytes() + 8 + 1], 0xFF);  // green, not premultiplied by alpha 1
  EXPECT_EQ(p[bitmap.row_bytes() + 4 + 2], 0x80);  // outside the area
}

TEST(BitmapTest, PeekAndRead) {
  Bitmap bitmap;
  PixelView view;
  EXPECT_FALSE(PeekBitmapPixels(bitmap, &view));
  ASSERT_TRUE(TryAllocBitmapPixels(&bitmap, Rgba(2, 2), 0));
  // A null view merely asks whether there are pixels to look at.
  EXPECT_TRUE(PeekBitmapPixels(bitmap, nullptr));
  ASSERT_TRUE(PeekBitmapPixels(bitmap, &view));
  EXPECT_EQ(view.pixels, bitmap.pixels());
  // Index 3 is pixel (1, 1), as a row holds two pixels.
  static_cast<uint32_t*>(bitmap.pixels())[3] = 0xAABBCCDD;

  uint32_t out = 0;
  EXPECT_TRUE(ReadBitmapPixels(bitmap, Rgba(1, 1), &out, 4, 1, 1));
  EXPECT_EQ(out, 0xAABBCCDDu);
  uint32_t out2 = 0;
  PixelView destination{&out2, 4, Rgba(1, 1)};
  EXPECT_TRUE(ReadBitmapPixelsIntoView(bitmap, destination, 1, 1));
  EXPECT_EQ(out2, 0xAABBCCDDu);
}

TEST(BitmapTest, OwnedPixelView) {
  OwnedPixelView view;
  InitOwnedPixelView(&view);
  EXPECT_EQ(DetachOwnedPixelViewMemory(&view), nullptr);
  ASSERT_TRUE(TryAllocOwnedPixelView(&view, Rgba(5, 3)));
  EXPECT_EQ(view.view.row_bytes, 20u);
  EXPECT_EQ(view.view.pixels, view.owned);
  ASSERT_TRUE(TryAllocOwnedPixelView(&view, Rgba(2, 2)));  // frees the first block
  // Detaching hands the block to the caller, who has to release it with free; the view is left
  // empty.
  void* memory = DetachOwnedPixelViewMemory(&view);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(view.view.pixels, nullptr);
  EXPECT_EQ(view.owned, nullptr);
  std::free(memory);
  EXPECT_FALSE(TryAllocOwnedPixelView(&view, Rgba(1 << 14, 1 << 15)));
  EXPECT_FALSE(TryAllocOwnedPixelView(&view, MakeImageDescription(1, 1, 25, kPremulAlphaType)));
}

}  // namespace
}  // namespace graphics
