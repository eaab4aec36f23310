/*
 * Decodes images from memory, files or platform icons and appends each result to a ScaledImageSet
 * with its scale. The Add functions return false, and add nothing, when they get no bitmap;
 * LoadImageRepsFromPath builds on them to gather a file and its scale variants. Recognising a
 * suffix and trying the suffixes both follow kScaleVariants, so the two stay in step.
 */
#include "runtime/common/image_reps.h"

#include <cstring>
#include <string>

#include "engine/common/image/codecs.h"
#include "graphics/core/color_type.h"
#include "graphics/core/image_description.h"
#include "runtime/common/archive/app_archive.h"

namespace runtime {
namespace {

using engine::image::ScaledBitmap;

std::string StemOf(const base::FilePath& path) { return path.BaseName().RemoveExtension().value(); }

}  // namespace

bool AddImageRepFromPng(ScaledImageSet* set, const uint8_t* bytes, size_t length, double scale) {
  graphics::Bitmap bitmap;
  if (!engine::image::DecodePng(bytes, length, &bitmap)) return false;
  set->AddRepresentation(ScaledBitmap(std::move(bitmap), static_cast<float>(scale)));
  return true;
}

bool AddImageRepFromJpeg(ScaledImageSet* set, const uint8_t* bytes, size_t length, double scale) {
  graphics::Bitmap bitmap;
  if (!engine::image::DecodeJpeg(bytes, length, &bitmap)) return false;
  // JPEG carries no alpha channel, so the bitmap is marked opaque.
  graphics::SetBitmapAlphaType(&bitmap, graphics::kOpaqueAlphaType);
  set->AddRepresentation(ScaledBitmap(std::move(bitmap), static_cast<float>(scale)));
  return true;
}

bool AddImageRepFromBuffer(ScaledImageSet* set, const uint8_t* bytes, size_t length, int32_t width,
                           int32_t height, double scale) {
  // Encoded data is tried first; width and height matter only once both decoders have refused the
  // bytes, and a zero in either then rules out reading them as raw pixels.
  if (AddImageRepFromPng(set, bytes, length, scale)) return true;
  if (AddImageRepFromJpeg(set, bytes, length, scale)) return true;
  if (width == 0 || height == 0) return false;
  const graphics::ImageDescription info =
      graphics::MakeNative32ImageDescription(width, height, graphics::kPremulAlphaType);
  // Raw rows are taken as tightly packed, 4 bytes a pixel. The product is formed in 64 bits, and a
  // stride that is negative or reaches 2^31 becomes 0, which the test below refuses: width
  // 536870912 gives exactly 2^31 and is turned down.
  const int64_t stride64 = static_cast<int64_t>(width) * 4;
  const uint64_t stride = stride64 >= 0 && stride64 < (int64_t{1} << 31) ? static_cast<uint64_t>(stride64) : 0;
  const uint64_t needed = graphics::ComputeImageByteSize(info, stride);
  // Negative sizes, an unrepresentable size or too few bytes.
  if (width < 0 || height < 0 || stride == 0 || needed == graphics::kInvalidByteSize ||
      needed > length)
    return false;
  graphics::Bitmap bitmap;
  if (!graphics::TryAllocBitmapPixels(&bitmap, info, stride)) return false;
  // The length test above keeps these reads inside the buffer: a 10 by 2 image has a stride of 40
  // and needs 80 bytes, its second row starting at 40. Pixels are copied unconverted, so they must
  // already be premultiplied and in the native 32-bit layout.
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(bitmap.view().AddressOf(0, y), bytes + static_cast<size_t>(y) * stride, stride);
  set->AddRepresentation(ScaledBitmap(std::move(bitmap), static_cast<float>(scale)));
  return true;
}

bool AddImageRepFromIcon(ScaledImageSet* set, const platform::Icon* icon) {
  graphics::Bitmap bitmap;
  if (!platform::IconToBitmap(icon, &bitmap)) return false;
  set->AddRepresentation(ScaledBitmap(std::move(bitmap), 1.0f));
  return true;
}

bool AddImageRepFromPath(ScaledImageSet* set, const base::FilePath& path, double scale) {
  std::string contents;
  if (!ReadFileWithArchiveSupport(path.ToStd(), &contents)) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(contents.data());
  return AddImageRepFromPng(set, bytes, contents.size(), scale) ||
         AddImageRepFromJpeg(set, bytes, contents.size(), scale);
}

bool HasScaleSuffix(std::string_view name) {
  // The strict size comparison leaves out a name that consists of the suffix alone.
  for (const ScaleVariant& variant : kScaleVariants)
    if (name.size() > variant.suffix.size() && name.ends_with(variant.suffix)) return true;
  return false;
}

float GetScaleFactorFromPath(const base::FilePath& path) {
  const std::string stem = StemOf(path);
  for (const ScaleVariant& variant : kScaleVariants)
    if (std::string_view(stem).ends_with(variant.suffix)) return variant.scale;
  return 1.0f;
}

bool LoadImageRepsFromPath(ScaledImageSet* set, const base::FilePath& path) {
  // A path that already names a variant loads just that file; its siblings are not sought.
  if (HasScaleSuffix(StemOf(path))) return AddImageRepFromPath(set, path, GetScaleFactorFromPath(path));
  bool added = AddImageRepFromPath(set, path, 1.0);
  // The call stands before `|| added`, so short-circuiting cannot skip a variant after an earlier
  // file has loaded. A variant that fails to load is no error: one loaded file is enough for true.
  for (const ScaleVariant& variant : kScaleVariants)
    added = AddImageRepFromPath(set, path.InsertBeforeExtension(variant.suffix), variant.scale) || added;
  return added;
}

}  // namespace runtime
