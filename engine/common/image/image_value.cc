/*
 * Holds images as sets of bitmaps, one per scale factor, and wraps such a set, with the PNG bytes
 * it came from if there were some, in an ImageValue. Sizes and rectangles given to a set are in
 * scale-independent units; each representation multiplies them by its own scale to reach pixels.
 * Resizing brings pixels to the native premultiplied or opaque form, halves them until they are
 * near the target, then filters once. The list of supported scale factors is process-wide state
 * behind a mutex. Data URLs are built from PNG bytes, encoded first when the input is a bitmap.
 */
#include "engine/common/image/image_value.h"

#include <absl/strings/escaping.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "engine/common/image/codecs.h"
#include "graphics/core/color_type.h"
#include "graphics/core/image_description.h"
#include "graphics/core/pixel_view.h"

namespace engine::image {
namespace {

// Lets representations() return a reference for a set without storage. The vector is never
// deleted, so the reference stays valid during static destruction too.
const std::vector<ScaledBitmap>& EmptyRepresentations() {
  static const std::vector<ScaledBitmap>* empty = new std::vector<ScaledBitmap>();
  return *empty;
}

// Rounds to the nearest integer, halves away from zero: 101 at 0.5 gives 50.5, so 51. Results
// outside the int32_t range are caught before the cast, which would be undefined for them.
int32_t ScaledDimension(int32_t value, float scale) {
  const double scaled = std::round(static_cast<double>(value) * scale);
  // Written as a negated comparison so that NaN, for example 0 times infinity, ends here as well
  // as negative results.
  if (!(scaled >= 0)) return 0;
  return scaled >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(scaled);
}

// Halves the bitmap along each axis that is more than twice the target, averaging 2 x 2 (or 2 x 1)
// blocks of premultiplied colour; an odd last row or column is averaged with itself.
bool HalveTowards(const graphics::Bitmap& source, int32_t target_width, int32_t target_height,
                  graphics::Bitmap* out) {
  // The 64-bit product keeps a target above 2^30 from overflowing. A halved axis stays larger than
  // its target: with target 100, a source of 201 becomes 101.
  const bool halve_x = source.width() > 2 * static_cast<int64_t>(target_width);
  const bool halve_y = source.height() > 2 * static_cast<int64_t>(target_height);
  const int32_t width = halve_x ? (source.width() + 1) / 2 : source.width();
  const int32_t height = halve_y ? (source.height() + 1) / 2 : source.height();
  if (!graphics::TryAllocNative32BitmapPixels(out, width, height,
                                              source.alpha_type() == graphics::kOpaqueAlphaType))
    return false;
  const graphics::PixelView& in = source.view();
  for (int32_t y = 0; y < height; ++y) {
    const int32_t y0 = halve_y ? 2 * y : y;
    // For a height of 5 the output has 3 rows; the last reads y0 = 4 and y1 = min(5, 4) = 4, so it
    // stays inside the source.
    const int32_t y1 = halve_y ? std::min(y0 + 1, source.height() - 1) : y0;
    const auto* r0 = static_cast<const uint8_t*>(in.AddressOf(0, y0));
    const auto* r1 = static_cast<const uint8_t*>(in.AddressOf(0, y1));
    auto* o = static_cast<uint8_t*>(out->view().AddressOf(0, y));
    for (int32_t x = 0; x < width; ++x, o += 4) {
      const int32_t x0 = halve_x ? 2 * x : x;
      const int32_t x1 = halve_x ? std::min(x0 + 1, source.width() - 1) : x0;
      for (int c = 0; c < 4; ++c) {
        // On an axis that is not halved both samples are the same pixel, so one formula serves all
        // cases. The sum is at most 4 * 255 = 1020, and adding 2 rounds to nearest. Since colour
        // and alpha are averaged alike, colour never exceeds alpha in the result.
        const uint32_t sum = r0[x0 * 4 + c] + r0[x1 * 4 + c] + r1[x0 * 4 + c] + r1[x1 * 4 + c];
        o[c] = static_cast<uint8_t>((sum + 2) / 4);
      }
    }
  }
  return true;
}

graphics::SamplingChoice SamplingFor(ResizeMethod method) {
  switch (method) {
    case ResizeMethod::kGood:
      return graphics::SamplingChoice::Linear();
    case ResizeMethod::kBetter:
      return graphics::SamplingChoice::Cubic(1.0f / 3.0f, 1.0f / 3.0f);
    case ResizeMethod::kBest:
      break;
  }
  // kBest leaves the switch to get here, and so would a value outside the enum.
  return graphics::SamplingChoice::Cubic(0.0f, 0.5f);
}

// Native 32-bit pixels for a bitmap about to be written whole: not cleared first.
bool AllocUnclearedNative32(int32_t width, int32_t height, bool opaque, graphics::Bitmap* out) {
  // The caller must write every pixel, because malloc leaves the memory with arbitrary contents.
  const graphics::ImageDescription description = graphics::MakeNative32ImageDescription(
      width, height, opaque ? graphics::kOpaqueAlphaType : graphics::kPremulAlphaType);
  // Rows are packed without padding. The multiplication is done in 64 bits, as a width of 2^30
  // already gives 2^32 bytes.
  const uint64_t row_bytes = uint64_t(width) * 4;
  const uint64_t size = graphics::ComputeImageByteSize(description, row_bytes);
  if (size == graphics::kInvalidByteSize || size == 0) return false;
  void* pixels = std::malloc(size);
  if (!pixels) return false;
  // A refused install frees the pixels itself.
  return graphics::InstallBitmapPixels(out, description, pixels, row_bytes, [](void* p, void*) { std::free(p); },
                                       nullptr);
}

// The bitmap resized to width x height in the native 32-bit type; false when either is empty or
// the pixels cannot be read.
bool ResizeBitmap(const graphics::Bitmap& bitmap, int32_t width, int32_t height, ResizeMethod method,
                  graphics::Bitmap* out) {
  if (width <= 0 || height <= 0 || !bitmap.pixels() || bitmap.width() <= 0 || bitmap.height() <= 0)
    return false;
  const bool opaque = bitmap.alpha_type() == graphics::kOpaqueAlphaType;
  graphics::Bitmap source = bitmap;
  // Averaging and filtering need premultiplied colour; otherwise the hidden colour of transparent
  // pixels would bleed into their visible neighbours.
  if (source.color_type() != graphics::kNative32ColorType ||
      source.alpha_type() == graphics::kUnpremulAlphaType) {
    graphics::Bitmap converted;
    if (!graphics::TryAllocNative32BitmapPixels(&converted, bitmap.width(), bitmap.height(), opaque) ||
        !graphics::ReadBitmapPixels(bitmap, converted.info(), converted.pixels(),
                                    converted.row_bytes(), 0, 0))
      return false;
    // From here on `source` is native 32-bit and not unpremultiplied, which HalveTowards relies on
    // when it reads four bytes a pixel.
    source = std::move(converted);
  }
  // Filters of four taps miss pixels when shrinking by more than two: average down first.
  while (source.width() > 2 * static_cast<int64_t>(width) ||
         source.height() > 2 * static_cast<int64_t>(height)) {
    // Each pass halves at least one axis, so the loop ends. Shrinking a width of 500 to 100 goes
    // 500, 250, 125; 125 is not above 200, and the filter does the last step.
    graphics::Bitmap halved;
    if (!HalveTowards(source, width, height, &halved)) return false;
    source = std::move(halved);
  }
  graphics::Bitmap result;
  // Every pixel of the result is written.
  if (!AllocUnclearedNative32(width, height, opaque, &result) ||
      !graphics::ScalePixelViewPixels(source.view(), result.view(), SamplingFor(method)))
    return false;
  *out = std::move(result);
  return true;
}

// Guards the vector from ScaleFactors(). Like that vector it is never destroyed, so threads still
// running at exit can use it.
std::mutex& ScaleFactorLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

// Call this only with ScaleFactorLock held, since it returns the shared vector itself. Until
// SetSupportedScaleFactors is called it lists 100% and 200%.
std::vector<ScaleFactorCode>& ScaleFactors() {
  static auto* factors =
      new std::vector<ScaleFactorCode>{ScaleFactorCode::k100Percent, ScaleFactorCode::k200Percent};
  return *factors;
}

}  // namespace

// ---- ScaledBitmap ---------------------------------------------------------------------------

int32_t ScaledBitmap::width() const {
  // Pixels divided by the scale, rounded: 150 pixels at scale 1.5 give a width of 100.
  return ScaledDimension(bitmap_.width(), 1.0f / scale());
}

int32_t ScaledBitmap::height() const {
  return ScaledDimension(bitmap_.height(), 1.0f / scale());
}

// ---- ScaledImageSet ---------------------------------------------------------------------------

ScaledImageSet ScaledImageSet::FromBitmap(graphics::Bitmap bitmap, float scale) {
  ScaledImageSet set;
  set.AddRepresentation(ScaledBitmap(std::move(bitmap), scale));
  return set;
}

const std::vector<ScaledBitmap>& ScaledImageSet::representations() const {
  return storage_ ? storage_->representations : EmptyRepresentations();
}

const ScaledBitmap* ScaledImageSet::GetRepresentation(float scale) const {
  if (empty()) return nullptr;
  const ScaledBitmap* best = nullptr;
  float best_distance = 0;
  for (const ScaledBitmap& rep : storage_->representations) {
    if (rep.scale() == scale) return &rep;
    const float distance = std::fabs(rep.scale() - scale);
    // NaN distances compare false: a NaN scale gets the first representation.
    if (!best || distance < best_distance ||
        (distance == best_distance && rep.scale() > best->scale())) {
      best = &rep;
      best_distance = distance;
    }
  }
  return best;
}

void ScaledImageSet::AddRepresentation(ScaledBitmap representation) {
  if (!storage_) storage_ = std::make_shared<Storage>();
  // Keeps at most one representation per scale: an equal scale is replaced in place and holds its
  // position, which matters to DefaultRepresentation when it falls back on the first one.
  for (ScaledBitmap& rep : storage_->representations) {
    if (rep.scale() == representation.scale()) {
      rep = std::move(representation);
      return;
    }
  }
  storage_->representations.push_back(std::move(representation));
}

const ScaledBitmap* ScaledImageSet::DefaultRepresentation() const {
  if (empty()) return nullptr;
  for (const ScaledBitmap& rep : storage_->representations)
    if (rep.scale() == 1.0f) return &rep;
  // Without a 1.0 representation the first one added stands in.
  return &storage_->representations.front();
}

// Measured on the default representation, in scale-independent units: a set with only a 200 x 100
// bitmap at scale 2.0 has size 100 x 50.
graphics::IntSize ScaledImageSet::Size() const {
  const ScaledBitmap* rep = DefaultRepresentation();
  if (!rep) return {};
  return {rep->width(), rep->height()};
}

ScaledImageSet ScaledImageSet::Resized(graphics::IntSize size, ResizeMethod method) const {
  ScaledImageSet result;
  if (size.width <= 0 || size.height <= 0 || empty()) return result;
  // Each representation is resampled from its own pixels to the size times its scale: 50 x 20 at
  // 1.5 becomes 75 x 30 pixels. One that cannot be resized is left out, so the result can have
  // fewer representations, or none.
  for (const ScaledBitmap& rep : storage_->representations) {
    graphics::Bitmap resized;
    if (ResizeBitmap(rep.bitmap(), ScaledDimension(size.width, rep.scale()),
                     ScaledDimension(size.height, rep.scale()), method, &resized))
      result.AddRepresentation(ScaledBitmap(std::move(resized), rep.scale()));
  }
  return result;
}

ScaledImageSet ScaledImageSet::Subset(const graphics::IntRect& rect) const {
  ScaledImageSet result;
  if (empty()) return result;
  for (const ScaledBitmap& rep : storage_->representations) {
    const float s = rep.scale();
    // Start edges round down and end edges round up, so pixels partly covered by the rectangle are
    // kept. Columns 1 to 3 at scale 1.5 are 1.5 to 4.5, which becomes pixels 1 to 5.
    auto scaled = [s](int32_t v) {
      const double d = std::floor(static_cast<double>(v) * s);
      // Clamped while still a double, because casting a value beyond int32_t is undefined.
      return static_cast<int32_t>(std::clamp(d, -2147483648.0, 2147483647.0));
    };
    auto scaled_end = [s](int32_t v) {
      const double d = std::ceil(static_cast<double>(v) * s);
      return static_cast<int32_t>(std::clamp(d, -2147483648.0, 2147483647.0));
    };
    graphics::IntRect pixels{scaled(rect.left), scaled(rect.top), scaled_end(rect.right),
                             scaled_end(rect.bottom)};
    // Parts of the rectangle outside the bitmap are cut off; a representation with nothing left is
    // dropped from the result.
    pixels.left = std::max(pixels.left, 0);
    pixels.top = std::max(pixels.top, 0);
    pixels.right = std::min(pixels.right, rep.pixel_width());
    pixels.bottom = std::min(pixels.bottom, rep.pixel_height());
    if (pixels.left >= pixels.right || pixels.top >= pixels.bottom) continue;
    graphics::Bitmap part;
    if (!graphics::ExtractBitmapSubset(rep.bitmap(), &part, pixels)) continue;
    // A copy of its own, so that the subset's stored pixels are only the subset's.
    graphics::Bitmap copy;
    if (!graphics::TryAllocBitmapPixels(&copy, part.info(), 0) ||
        !graphics::ReadBitmapPixels(part, copy.info(), copy.pixels(), copy.row_bytes(), 0, 0))
      continue;
    // A scale of 0 is handed on for an unscaled source, rather than the number its scale()
    // reports.
    result.AddRepresentation(ScaledBitmap(std::move(copy), rep.unscaled() ? 0.0f : s));
  }
  return result;
}

uint64_t ScaledImageSet::PixelByteSize() const {
  uint64_t total = 0;
  for (const ScaledBitmap& rep : representations()) {
    const uint64_t size = graphics::ComputeImageByteSize(rep.bitmap().info(), rep.bitmap().row_bytes());
    // The invalid-size marker is not a byte count, and adding it would spoil the total.
    if (size != graphics::kInvalidByteSize) total += size;
  }
  return total;
}

// ---- Scale factors ----------------------------------------------------------------------------

float ScaleForScaleFactorCode(ScaleFactorCode code) {
  switch (code) {
    case ScaleFactorCode::kNone:
      return 0.0f;
    case ScaleFactorCode::k100Percent:
      return 1.0f;
    case ScaleFactorCode::k125Percent:
      return 1.25f;
    case ScaleFactorCode::k133Percent:
      // Exactly 1.33 and not 4/3. GetRepresentation compares scales for equality, so a bitmap
      // stored at 4/3 is only a nearest match for this factor.
      return 1.33f;
    case ScaleFactorCode::k140Percent:
      return 1.4f;
    case ScaleFactorCode::k150Percent:
      return 1.5f;
    case ScaleFactorCode::k180Percent:
      return 1.8f;
    case ScaleFactorCode::k200Percent:
      return 2.0f;
    case ScaleFactorCode::k250Percent:
      return 2.5f;
    case ScaleFactorCode::k300Percent:
      return 3.0f;
  }
  // Reached only by a value outside the enum, which is treated like kNone.
  return 0.0f;
}

void SetSupportedScaleFactors(const std::vector<ScaleFactorCode>& codes) {
  std::lock_guard<std::mutex> hold(ScaleFactorLock());
  // Replaces the whole list, the defaults included.
  ScaleFactors() = codes;
}

std::vector<ScaleFactorCode> GetSupportedScaleFactors() {
  std::lock_guard<std::mutex> hold(ScaleFactorLock());
  // Returns a copy made under the lock, so the caller can read it while another thread sets a new
  // list.
  return ScaleFactors();
}

// ---- ImageValue -------------------------------------------------------------------------------

ImageValue ImageValue::FromImageSet(const ScaledImageSet& set) {
  ImageValue image;
  // A null set gives a value without storage. A set that is empty but not null does get storage,
  // so HasRepresentation(kImageSet) can be true while IsEmpty is true as well.
  if (set.is_null()) return image;
  image.storage_ = std::make_shared<Storage>();
  image.storage_->set = set;
  return image;
}

ImageValue ImageValue::FromPngBytes(std::vector<uint8_t> png) {
  ImageValue image;
  graphics::Bitmap bitmap;
  // Decoding comes first because the bytes are moved into the storage below. If it fails, the
  // value returned has no storage and the bytes are dropped.
  if (!DecodePng(png.data(), png.size(), &bitmap)) return image;
  image.storage_ = std::make_shared<Storage>();
  image.storage_->set = ScaledImageSet::FromBitmap(std::move(bitmap), 1.0f);
  image.storage_->png = std::make_shared<const std::vector<uint8_t>>(std::move(png));
  return image;
}

bool ImageValue::IsEmpty() const { return !storage_ || storage_->set.empty(); }

bool ImageValue::HasRepresentation(Kind kind) const {
  if (!storage_) return false;
  if (kind == kImageSet) return !storage_->set.is_null();
  if (kind == kPng) return storage_->png != nullptr;
  return false;
}

ScaledImageSet ImageValue::GetImageSet() const {
  return storage_ ? storage_->set : ScaledImageSet();
}

// Returns the bytes given to FromPngBytes and does not encode anything: a value made from an image
// set yields an empty vector. The pointer is never null, and it keeps the bytes alive after the
// ImageValue is gone.
std::shared_ptr<const std::vector<uint8_t>> ImageValue::GetPngBytes() const {
  if (storage_ && storage_->png) return storage_->png;
  static const auto* empty = new std::shared_ptr<const std::vector<uint8_t>>(
      std::make_shared<const std::vector<uint8_t>>());
  return *empty;
}

std::vector<uint8_t> ImageValue::EncodeJpeg(int quality) const {
  std::vector<uint8_t> out;
  const graphics::Bitmap bitmap = GetBitmap();
  // The qualified name is needed, since the member EncodeJpeg hides the free function here. That
  // function leaves `out` empty when it fails, so the caller sees an empty vector.
  if (bitmap.pixels()) engine::image::EncodeJpeg(bitmap, quality, &out);
  return out;
}

graphics::Bitmap ImageValue::GetBitmap() const {
  if (IsEmpty()) return graphics::Bitmap();
  // Takes the nearest scale when there is no 1.0: with 1.25 and 2.0 stored this is the 1.25
  // bitmap, whose pixel size is larger than Size() reports.
  const ScaledBitmap* rep = storage_->set.GetRepresentation(1.0f);
  return rep ? rep->bitmap() : graphics::Bitmap();
}

// ---- Data URLs --------------------------------------------------------------------------------

std::string PngBytesToDataUrl(const std::vector<uint8_t>& png) {
  std::string url = "data:image/png;base64,";
  // Base64 turns every 3 bytes into 4 characters and pads the end, so 4 bytes become 8 characters.
  // Empty input leaves just the prefix.
  url += absl::Base64Escape(
      absl::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  return url;
}

std::string BitmapToDataUrl(const graphics::Bitmap& bitmap) {
  std::vector<uint8_t> png;
  // EncodePng clears `png` and fills it only on success, so a bitmap without readable pixels gives
  // a URL with no data after the prefix.
  EncodePng(bitmap, /*discard_transparency=*/false, &png);
  return PngBytesToDataUrl(png);
}

}  // namespace engine::image
