/*
 * Checks the size arithmetic, format rules and ownership of image descriptions at their edges.
 * Table-driven cases probe byte sizes, heap storage and alpha types, mostly one step either side
 * of a limit such as 2^31 bytes. Bad input has two outcomes here: a sentinel or null result the
 * caller can test, or, for a pixel-size lookup on a colour type outside the table, the end of the
 * process. The later tests count colour-space references, compare colour infos and look at
 * producer ids.
 */
#include "graphics/core/image_description.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace graphics {
namespace {

// Serves both as the answer expected when no size can be given and, in the table below, as the
// largest possible stride.
constexpr uint64_t kAllOnes = std::numeric_limits<uint64_t>::max();

// The expected size is (height - 1) * row_bytes + width * pixel size, so the last row carries no
// padding: 3x2 at four bytes a pixel with stride 16 gives 16 + 12 = 28, not 32. Results from 2^31
// up become all ones. The stride is not checked against the width: one row accepts stride 0, and
// the unknown colour type, with pixel size 0, gives 2 * 8 = 16.
TEST(ImageDescriptionTest, ComputeImageByteSize) {
  struct Case {
    const char* name;
    int32_t width, height, color_type;
    uint64_t row_bytes;
    uint64_t expected;
  } cases[] = {
      {"height 0 ignores everything else", -5, 0, kRgba8888ColorType, kAllOnes, 0},
      {"rows plus last row", 3, 2, kRgba8888ColorType, 16, 16 + 12},
      {"one row", 10, 1, kRgbaF32ColorType, 0, 160},
      {"exactly 2^31 bytes", 1 << 30, 2, kAlpha8ColorType, uint64_t{1} << 30, kAllOnes},
      {"2^31 - 1 bytes", (1 << 30) - 1, 2, kAlpha8ColorType, uint64_t{1} << 30, (uint64_t{1} << 31) - 1},
      {"lowest height", 1, std::numeric_limits<int32_t>::min(), kAlpha8ColorType, 1, kAllOnes},
      {"negative width", -1, 1, kRgba8888ColorType, 4, kAllOnes},
      {"row product overflows 64 bits", 1, 3, kAlpha8ColorType, kAllOnes, kAllOnes},
      {"negative height with stride", 4, -1, kRgba8888ColorType, 16, kAllOnes},
      {"unknown colour type spans its rows", 10, 3, kUnknownColorType, 8, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ComputeImageByteSize(MakeImageDescription(c.width, c.height, c.color_type, kPremulAlphaType),
                                   c.row_bytes),
              c.expected);
  }
}

// EXPECT_DEATH runs its statement in a child process and matches the text against what that prints
// to stderr, so the test itself carries on.
TEST(ImageDescriptionTest, ColorTypeOutsideTheTableEndsTheProcess) {
  EXPECT_DEATH(BytesPerPixelForColorType(25), "colour type");
  EXPECT_DEATH(ComputeImageByteSize(MakeImageDescription(1, 1, 25, kPremulAlphaType), 4), "colour type");
}

TEST(ImageDescriptionTest, MinRowBytesIsZeroOnceTheRowReaches2GiB) {
  EXPECT_EQ(MinRowBytes(MakeImageDescription(10, 1, kRgba8888ColorType, kPremulAlphaType)), 40u);
  // 2^29 pixels of four bytes are 2^31 bytes, one more than an int32_t can hold.
  const ImageDescription too_wide = MakeImageDescription(1 << 29, 1, kRgba8888ColorType, kPremulAlphaType);
  EXPECT_EQ(MinRowBytes(too_wide), 0u);
  EXPECT_EQ(MinRowBytes(MakeImageDescription(-1, 1, kRgba8888ColorType, kPremulAlphaType)), 0u);
  // With stride 0 the heap storage then fails, unless the width is 0.
  EXPECT_FALSE(MakeHeapPixelStorage(too_wide, 0));
  // For width 0 a minimum stride of 0 is the true answer rather than a failure, so storage must
  // still be made.
  EXPECT_TRUE(MakeHeapPixelStorage(MakeImageDescription(0, 1, kRgba8888ColorType, kPremulAlphaType), 0));
}

// Stride 10 covers the 8-byte row but is no multiple of 4; stride 12 is a multiple but falls short
// of 16. Colour type 25 must give null here although BytesPerPixelForColorType dies on it, so the
// type has to be checked before its pixel size is looked up.
TEST(ImageDescriptionTest, MakeHeapPixelStorageRefusesBadFormats) {
  struct Case {
    const char* name;
    int32_t width, height, color_type, alpha_type;
    uint64_t row_bytes;
  } cases[] = {
      {"stride not a multiple of the pixel size", 2, 2, kRgba8888ColorType, kPremulAlphaType, 10},
      {"stride below the row", 4, 2, kRgba8888ColorType, kPremulAlphaType, 12},
      {"negative width", -1, 2, kRgba8888ColorType, kPremulAlphaType, 16},
      {"negative height", 1, -2, kRgba8888ColorType, kPremulAlphaType, 16},
      {"colour type 25", 1, 1, 25, kPremulAlphaType, 16},
      {"alpha type 4", 1, 1, kRgba8888ColorType, 4, 16},
      {"2 GiB", 1 << 14, 1 << 15, kRgba8888ColorType, kPremulAlphaType, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(MakeHeapPixelStorage(
        MakeImageDescription(c.width, c.height, c.color_type, c.alpha_type), c.row_bytes));
  }
}

TEST(ImageDescriptionTest, HeapPixelStorageIsZeroFilledWithTheGivenStride) {
  RefPtr<PixelStorage> storage =
      MakeHeapPixelStorage(MakeImageDescription(3, 4, kRgba8888ColorType, kPremulAlphaType), 16);
  // ASSERT, not EXPECT, because the lines below dereference the storage.
  ASSERT_TRUE(storage);
  EXPECT_EQ(storage->width(), 3);
  EXPECT_EQ(storage->height(), 4);
  EXPECT_EQ(storage->row_bytes(), 16u);
  const auto* bytes = static_cast<const uint8_t*>(storage->pixels());
  // Three full strides plus the 12 pixel bytes of the last row; reading a fourth full stride could
  // run past the end of the buffer.
  for (int i = 0; i < 3 * 16 + 12; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

// An unknown alpha type is refused only where the colour type has alpha to interpret. Alpha-only
// types turn unpremultiplied into premultiplied, types without alpha become opaque whatever was
// asked, and the unknown colour type always yields unknown alpha. Colour type 30 passes through
// unchanged instead of ending the process.
TEST(ImageDescriptionTest, ValidateAlphaType) {
  struct Case {
    int32_t color_type, alpha_type;
    bool accepted;
    int32_t canonical;  // -1: nothing written
  } cases[] = {
      {kBgra8888ColorType, kUnknownAlphaType, false, -1},
      {kBgra8888ColorType, kUnpremulAlphaType, true, kUnpremulAlphaType},
      {kRgba1010102ColorType, kOpaqueAlphaType, true, kOpaqueAlphaType},
      {kBgra8888ColorType, 7, true, 7},  // not range-checked here
      {kAlpha8ColorType, kUnpremulAlphaType, true, kPremulAlphaType},
      {kA16FloatColorType, kOpaqueAlphaType, true, kOpaqueAlphaType},
      {kA16UnormColorType, kUnknownAlphaType, false, -1},
      {kRgb565ColorType, kPremulAlphaType, true, kOpaqueAlphaType},
      {kGray8ColorType, kUnknownAlphaType, true, kOpaqueAlphaType},
      {kUnknownColorType, kPremulAlphaType, true, kUnknownAlphaType},
      {30, kUnpremulAlphaType, true, kUnpremulAlphaType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "colour type " << c.color_type << ", alpha type " << c.alpha_type);
    // Starts at a value that is no alpha type, so a refusal that still wrote a result would show.
    int32_t canonical = -1;
    EXPECT_EQ(ValidateAlphaType(c.color_type, c.alpha_type, &canonical), c.accepted);
    EXPECT_EQ(canonical, c.canonical);
    // The output pointer is optional; null must not change the verdict.
    EXPECT_EQ(ValidateAlphaType(c.color_type, c.alpha_type, nullptr), c.accepted);
  }
}

// The predicate and the table's alpha rule are checked against the same list, so a new alpha-only
// type has to be added to all three.
TEST(ImageDescriptionTest, AlphaOnlyClassIsExactlyThree) {
  for (int32_t t = 0; t <= kLastColorType; ++t) {
    const bool expected = t == 1 || t == 18 || t == 20;
    EXPECT_EQ(IsAlphaOnlyColorType(t), expected) << t;
    EXPECT_EQ(GetColorTypeInfo(t).alpha_rule == AlphaRule::kAlphaOnly, expected) << t;
  }
}

TEST(ImageDescriptionTest, ColorInfoCopiesShareTheColorSpace) {
  RefPtr<ColorSpace> space = MakeColorSpaceFromValues(TransferFunction(), Matrix3x3());
  ImageDescription a = MakeNative32ImageDescriptionWithColorSpace(4, 4, kPremulAlphaType, space);
  // One reference is the local pointer's, the other belongs to the description.
  EXPECT_EQ(space->RefCountForTesting(), 2);
  {
    ImageDescription copy = a;
    EXPECT_EQ(space->RefCountForTesting(), 3);
    ColorInfo opaque = MakeColorInfoWithAlphaType(copy.color_info, kOpaqueAlphaType);
    EXPECT_EQ(space->RefCountForTesting(), 4);
    // Both share one colour space and colour type, so the alpha type alone makes them differ.
    EXPECT_FALSE(ColorInfoEquals(opaque, a.color_info));
    EXPECT_TRUE(ColorInfoEquals(copy.color_info, a.color_info));
  }
  // The copy and the opaque info have left scope and given back their two references.
  EXPECT_EQ(space->RefCountForTesting(), 2);

  // Equal by value, not by identity; a null space equals only a null one.
  RefPtr<ColorSpace> same_values = MakeColorSpaceFromValues(TransferFunction(), Matrix3x3());
  ColorInfo b{same_values, kNative32ColorType, kPremulAlphaType};
  EXPECT_TRUE(ColorInfoEquals(a.color_info, b));
  b.color_space = nullptr;
  EXPECT_FALSE(ColorInfoEquals(a.color_info, b));
  EXPECT_TRUE(ColorInfoEquals(b, ColorInfo{nullptr, kNative32ColorType, kPremulAlphaType}));
}

TEST(ImageDescriptionTest, Makers) {
  const ImageDescription alpha = MakeAlphaOnlyImageDescription(5, 6);
  EXPECT_EQ(alpha.color_type(), kAlpha8ColorType);
  EXPECT_EQ(alpha.alpha_type(), kPremulAlphaType);
  const ImageDescription native = MakeNative32ImageDescription(7, 8, kOpaqueAlphaType);
  // Compared with the bare number, so renumbering the colour types or switching the native one
  // fails here.
  EXPECT_EQ(native.color_type(), 6);
  EXPECT_EQ(native.width, 7);
  EXPECT_EQ(native.height, 8);
  const ImageDescription sized = MakeImageDescriptionForSize({2, 3}, kRgbaF16ColorType, kUnpremulAlphaType);
  EXPECT_EQ(sized.width, 2);
  EXPECT_EQ(MakeColorInfoWithColorType(sized.color_info, kRgbaF32ColorType).color_type, kRgbaF32ColorType);
}

// Adds only the inherited constructors, so the test can build producers straight from a
// description and an id.
class TestProducer : public ImageProducer {
 public:
  using ImageProducer::ImageProducer;
};

// An id of 0 asks for a generated one, which is non-zero and differs between producers; another
// value is kept as given.
TEST(ImageDescriptionTest, ImageProducerIds) {
  const ImageDescription description = MakeAlphaOnlyImageDescription(1, 1);
  TestProducer a(description, 0);
  TestProducer b(description, 0);
  TestProducer c(description, 7);
  EXPECT_NE(a.unique_id(), 0u);
  EXPECT_NE(a.unique_id(), b.unique_id());
  EXPECT_EQ(c.unique_id(), 7u);
}

}  // namespace
}  // namespace graphics
