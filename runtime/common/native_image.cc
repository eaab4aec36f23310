/*
 * Builds script image objects from files, encoded bytes, raw pixels and data URLs, and turns them
 * back into buffers, data URLs, resized or cropped copies and icons. Nearly every creation path
 * gathers bitmaps into a scaled image set, converts that to an ImageValue and ends in Wrap, which
 * pairs the native object with its script wrapper. Input that cannot be decoded generally yields
 * an empty image, while wrong argument types or sizes throw. Operations that take a scale read it
 * from the next script argument, so the order in which arguments are consumed matters. Whatever
 * changes the pixels an object holds must be followed by a new external memory report.
 */
#include "runtime/common/native_image.h"

#include <node_buffer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "base/files/file_util.h"
#include "base/logging.h"
#include "engine/common/image/codecs.h"
#include "graphics/core/color_type.h"
#include "graphics/core/image_description.h"
#include "net/base/data_url.h"
#include "platform/icon/thumbnail_cache.h"
#include "runtime/common/archive/app_archive.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/image_reps.h"
#include "runtime/common/process_kind.h"
#include "runtime/common/script_promise.h"
#include "runtime/common/value_converters.h"

namespace runtime {

const WrapperTypeInfo NativeImage::kWrapperInfo = {kNativeImageClassName};

namespace {

using engine::image::ResizeMethod;
using engine::image::ScaledBitmap;

// A zero-length buffer is the usual answer for "no pixels"; undefined appears only when the engine
// cannot create even that.
v8::Local<v8::Value> EmptyBuffer(v8::Isolate* isolate) {
  v8::Local<v8::Object> buffer;
  if (!node::Buffer::New(isolate, 0).ToLocal(&buffer)) return v8::Undefined(isolate);
  return buffer;
}

// The bytes are copied, so callers may pass the data of a local vector that dies when they return.
v8::Local<v8::Value> CopyToBuffer(v8::Isolate* isolate, const uint8_t* data, size_t size) {
  if (size == 0) return EmptyBuffer(isolate);
  v8::Local<v8::Object> buffer;
  if (!node::Buffer::Copy(isolate, reinterpret_cast<const char*>(data), size).ToLocal(&buffer))
    return v8::Undefined(isolate);
  return buffer;
}

// The scale option: the next argument's "scaleFactor" when that argument is an object; 1.0 in
// every other case. Taking it consumes the argument.
float ReadScaleFactorOption(ScriptArguments* args) {
  float scale = 1.0f;
  v8::Local<v8::Value> value;
  if (!args->GetNext(&value)) return scale;
  // Starts as a dictionary over an empty handle and is read only after the conversion has filled
  // it in.
  ScriptDictionary options(args->isolate(), v8::Local<v8::Object>());
  if (ConvertValueToDictionary(args->isolate(), value, &options))
    ScriptDictionaryGet(options, kScaleFactorKey, &scale);
  return scale;
}

// Expects a NativeImage fresh from new. After a failed GetWrapper the pointer dangles, so the
// handle returned then holds null for both members, and callers must use the handle instead of the
// pointer they passed in.
NativeImageHandle Wrap(v8::Isolate* isolate, NativeImage* native) {
  v8::Local<v8::Object> wrapper;
  // Without a wrapper the object has already been deleted.
  if (!native->GetWrapper(isolate).ToLocal(&wrapper)) return {};
  return {wrapper, native};
}

v8::Local<v8::Value> WrapperOrUndefined(v8::Isolate* isolate, const NativeImageHandle& handle) {
  if (handle.wrapper.IsEmpty()) return v8::Undefined(isolate);
  return handle.wrapper;
}

// Only the letters A to Z change, whatever the locale: ".ICO" becomes ".ico", and the bytes of
// non-ASCII characters pass through untouched.
std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

// The path as it will be loaded: a relative path is made absolute when the file system can.
base::FilePath NormalizeImagePath(const base::FilePath& path) {
  if (path.empty() || path.IsAbsolute()) return path;
  base::FilePath absolute = base::MakeAbsoluteFilePath(path);
  return absolute.empty() ? path : absolute;
}

// "Fits" the bitmap into the size, keeping its aspect ratio; the bitmap itself when it fits.
graphics::Bitmap FitBitmap(const graphics::Bitmap& bitmap, const Size& size) {
  // A size without area gives a bitmap without pixels, which CreateThumbnailFromPath reports as an
  // invalid thumbnail size.
  if (size.width <= 0 || size.height <= 0) return graphics::Bitmap();
  // Small bitmaps are returned as they are and never enlarged.
  if (bitmap.width() <= size.width && bitmap.height() <= size.height) return bitmap;
  // The smaller of the two ratios is used so that both sides fit. A 1000x500 bitmap going into
  // 200x200 has ratios 0.2 and 0.4; 0.2 wins and the result is 200x100.
  const double scale = std::min(static_cast<double>(size.width) / bitmap.width(),
                                static_cast<double>(size.height) / bitmap.height());
  // Rounding could reduce the short side of a very narrow bitmap to nothing, so each side keeps at
  // least one pixel: 1000x2 into 100x100 scales by 0.1, the height rounds from 0.2 to 0 and is
  // raised to 1.
  const int32_t width = std::max(1, static_cast<int32_t>(std::lround(bitmap.width() * scale)));
  const int32_t height = std::max(1, static_cast<int32_t>(std::lround(bitmap.height() * scale)));
  engine::image::ScaledImageSet resized =
      engine::image::ScaledImageSet::FromBitmap(bitmap, 1.0f).Resized({width, height},
                                                                      ResizeMethod::kBest);
  const ScaledBitmap* rep = resized.DefaultRepresentation();
  return rep ? rep->bitmap() : graphics::Bitmap();
}

// The content decides the format, not the file extension: PNG is tried first and JPEG only if that
// fails. The read also accepts paths that lead into an archive.
bool DecodeImageFile(const base::FilePath& path, graphics::Bitmap* out) {
  std::string contents;
  if (!ReadFileWithArchiveSupport(path.ToStd(), &contents)) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(contents.data());
  return engine::image::DecodePng(bytes, contents.size(), out) ||
         engine::image::DecodeJpeg(bytes, contents.size(), out);
}

}  // namespace

// ---- Construction and lifetime --------------------------------------------------------------

NativeImage::NativeImage(v8::Isolate* isolate, const ImageValue& image)
    : image_(image), isolate_(isolate) {
  // Until the application is ready, images are prepared for the 100 % factor only.
  if (IsBrowserProcess() && !IsApplicationReady())
    engine::image::SetSupportedScaleFactors({engine::image::ScaleFactorCode::k100Percent});
  // Must come after image_ is set, since the report measures what image_ holds at this moment.
  UpdateExternalMemory();
}

// Keeps the path as well as the pixels, so that GetIcon can later load other sizes from the file
// itself instead of deriving them from the 256-pixel bitmap.
NativeImage::NativeImage(v8::Isolate* isolate, const base::FilePath& icon_path)
    : source_path_(icon_path), isolate_(isolate) {
  if (IsBrowserProcess() && !IsApplicationReady())
    engine::image::SetSupportedScaleFactors({engine::image::ScaleFactorCode::k100Percent});
  engine::image::ScaledImageSet set;
  // GetIcon works here because source_path_ is already initialized; image_ is still empty and is
  // filled from the icon just below. The icon also stays in the cache under 256.
  AddImageRepFromIcon(&set, GetIcon(256));
  image_ = ImageValue::FromImageSet(set);
  UpdateExternalMemory();
}

NativeImage::~NativeImage() {
  // Takes back exactly the amount last reported, so this object's contribution to the engine's
  // count ends at zero.
  if (accounted_bytes_ != 0) isolate_->AdjustAmountOfExternalAllocatedMemory(-accounted_bytes_);
}

// The engine takes differences, not totals, so the last total is remembered. If 40000 bytes were
// reported and the set now holds 90000, the call passes 50000; with no change it passes nothing.
// An image without an image set counts as zero bytes.
void NativeImage::UpdateExternalMemory() {
  int64_t bytes = 0;
  if (image_.HasRepresentation(ImageValue::kImageSet))
    bytes = static_cast<int64_t>(image_.GetImageSet().PixelByteSize());
  if (bytes != accounted_bytes_) isolate_->AdjustAmountOfExternalAllocatedMemory(bytes - accounted_bytes_);
  accounted_bytes_ = bytes;
}

// Looks in the cache first, then loads from the source file if there is one, and otherwise
// converts the bitmap. The returned pointer belongs to the cache entry and must not outlive this
// object.
const platform::Icon* NativeImage::GetIcon(int32_t size) {
  auto found = icons_.find(size);
  // A failed load is cached too and not retried.
  if (found != icons_.end()) return found->second.get();
  if (!source_path_.empty()) {
    // Indexing inserts a null entry before the load starts, and that entry is what remains as the
    // cached failure. References into a std::map stay valid when other sizes are added.
    platform::IconHandle& slot = icons_[size];
    base::FilePath file = source_path_;
    std::filesystem::path archive_path, inner;
    // The icon loader takes a file path, so an icon inside an archive is first copied out to a
    // real file. If the archive cannot be opened or the copy fails, the original path is passed on
    // instead.
    if (SplitArchivePath(source_path_.ToStd(), &archive_path, &inner, /*allow_archive_itself=*/false)) {
      if (std::shared_ptr<AppArchive> archive = GetOrOpenArchive(archive_path)) {
        std::filesystem::path real;
        if (CopyArchiveFileOut(*archive, inner, &real)) file = base::FilePath::FromStd(real);
      }
    }
    slot = platform::LoadIconFromFile(file, size, &engine::image::DecodePng);
    return slot.get();
  }
  // Returns before a cache entry is made, so an image that is empty now can still give an icon
  // once a representation has been added.
  if (image_.IsEmpty()) return nullptr;
  platform::IconHandle& slot = icons_[size];
  slot = platform::CreateIconFromBitmap(image_.GetBitmap());
  return slot.get();
}

// ---- Operations -----------------------------------------------------------------------------

const ScaledBitmap* NativeImage::RepresentationFor(float scale) const {
  // The result can be null, and every caller has to test for that before using the representation.
  return image_.GetImageSet().GetRepresentation(scale);
}

v8::Local<v8::Value> NativeImage::ToPng(ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  float scale = ReadScaleFactorOption(args);
  // At the default scale the image's own PNG bytes are used when it has them. Empty bytes, or
  // another scale, fall through to encoding the matching bitmap.
  if (scale == 1.0f) {
    std::shared_ptr<const std::vector<uint8_t>> png = image_.GetPngBytes();
    if (!png->empty()) return CopyToBuffer(isolate, png->data(), png->size());
  }
  const ScaledBitmap* rep = RepresentationFor(scale);
  const graphics::Bitmap bitmap = rep ? rep->bitmap() : graphics::Bitmap();
  std::vector<uint8_t> encoded;
  engine::image::EncodePng(bitmap, /*discard_transparency=*/false, &encoded);
  // If the encoder produced nothing, for instance because no representation was found, script
  // receives an empty buffer and no error is thrown.
  return CopyToBuffer(isolate, encoded.data(), encoded.size());
}

// The quality goes to the encoder unchanged, with no range check here; an empty encoding becomes
// an empty buffer.
v8::Local<v8::Value> NativeImage::ToJpeg(v8::Isolate* isolate, int32_t quality) {
  std::vector<uint8_t> encoded = image_.EncodeJpeg(quality);
  return CopyToBuffer(isolate, encoded.data(), encoded.size());
}

// Gives the pixels converted to the native 32-bit premultiplied format with tightly packed rows.
// GetBitmap differs in that it copies the bytes in whatever format and row stride the bitmap
// already has.
v8::Local<v8::Value> NativeImage::ToBitmap(ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  const ScaledBitmap* rep = RepresentationFor(ReadScaleFactorOption(args));
  const graphics::Bitmap bitmap = rep ? rep->bitmap() : graphics::Bitmap();
  const graphics::ImageDescription info = graphics::MakeNative32ImageDescription(
      bitmap.width(), bitmap.height(), graphics::kPremulAlphaType);
  // Multiplied in 64 bits so that a large width cannot overflow. A width of 100 at four bytes per
  // pixel gives 400; a result of 2^31 or more is replaced by 0 in the next step.
  const int64_t stride64 = static_cast<int64_t>(graphics::BytesPerPixelForColorType(info.color_type())) *
                           bitmap.width();
  const uint64_t stride = stride64 >= 0 && stride64 < (int64_t{1} << 31) ? static_cast<uint64_t>(stride64) : 0;
  const uint64_t size = graphics::ComputeImageByteSize(info, stride);
  if (size == 0 || size == graphics::kInvalidByteSize) return EmptyBuffer(isolate);
  // The pixels are written straight into memory that the ArrayBuffer then takes over, which avoids
  // a second copy. Until the move below, the unique_ptr frees that memory on every early return.
  std::unique_ptr<v8::BackingStore> store =
      v8::ArrayBuffer::NewBackingStore(isolate, size);
  if (!store || !graphics::ReadBitmapPixels(bitmap, info, store->Data(), stride, 0, 0))
    return EmptyBuffer(isolate);
  v8::Local<v8::ArrayBuffer> array = v8::ArrayBuffer::New(isolate, std::move(store));
  v8::Local<v8::Object> buffer;
  if (!node::Buffer::New(isolate, array, 0, size).ToLocal(&buffer)) return EmptyBuffer(isolate);
  return buffer;
}

v8::Local<v8::Value> NativeImage::GetBitmap(ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  const ScaledBitmap* rep = RepresentationFor(ReadScaleFactorOption(args));
  // Both the storage and the pixel pointer are checked, because the copy below reads directly from
  // the bitmap's memory.
  if (!rep || !rep->bitmap().storage() || !rep->bitmap().pixels()) return EmptyBuffer(isolate);
  const graphics::Bitmap& bitmap = rep->bitmap();
  // Uses the bitmap's own row bytes, so any padding between rows is part of the result.
  const uint64_t size = graphics::ComputeImageByteSize(bitmap.info(), bitmap.row_bytes());
  if (size == graphics::kInvalidByteSize) return EmptyBuffer(isolate);
  return CopyToBuffer(isolate, static_cast<const uint8_t*>(bitmap.pixels()), size);
}

// One entry per representation, in the order the set holds them; nothing is sorted or merged.
std::vector<float> NativeImage::GetScaleFactors() {
  std::vector<float> scales;
  for (const ScaledBitmap& rep : image_.GetImageSet().representations()) scales.push_back(rep.scale());
  return scales;
}

// Throws on every call; the undefined value only satisfies the return type.
v8::Local<v8::Value> NativeImage::GetNativeHandle(ScriptErrorThrower thrower) {
  ThrowScriptError(thrower, kNoNativeHandleMessage);
  return v8::Undefined(thrower.isolate());
}

// Follows the same choice as ToPng: stored PNG bytes at scale 1.0 if there are any, otherwise the
// bitmap of the requested scale, or an empty bitmap when there is none.
std::string NativeImage::ToDataUrl(ScriptArguments* args) {
  const float scale = ReadScaleFactorOption(args);
  if (scale == 1.0f) {
    std::shared_ptr<const std::vector<uint8_t>> png = image_.GetPngBytes();
    if (!png->empty()) return engine::image::PngBytesToDataUrl(*png);
  }
  const ScaledBitmap* rep = RepresentationFor(scale);
  return engine::image::BitmapToDataUrl(rep ? rep->bitmap() : graphics::Bitmap());
}

bool NativeImage::IsEmpty() { return image_.IsEmpty(); }

// An omitted scale means 1.0. A missing representation gives a default Size, and negative
// dimensions are raised to 0, so callers need not handle them.
Size NativeImage::GetSize(std::optional<float> scale) {
  const ScaledBitmap* rep = RepresentationFor(scale.value_or(1.0f));
  if (!rep) return {};
  return {std::max(rep->width(), 0), std::max(rep->height(), 0)};
}

float NativeImage::GetAspectRatio(std::optional<float> scale) {
  const Size size = GetSize(scale);
  // An image without area answers 1.0, which keeps the division here and the one by the aspect in
  // Resize away from zero.
  if (size.width <= 0 || size.height <= 0) return 1.0f;
  return static_cast<float>(size.width) / static_cast<float>(size.height);
}

v8::Local<v8::Value> NativeImage::Resize(ScriptArguments* args, const VariantValue::Dict& options) {
  v8::Isolate* isolate = args->isolate();
  // The options have already been converted by the time this runs, so the scale comes from the
  // argument after those consumed so far. It selects which representation supplies the current
  // size and the aspect ratio.
  const float scale = ReadScaleFactorOption(args);
  const Size current = GetSize(scale);
  auto read_int = [&options](std::string_view key) -> std::optional<int32_t> {
    auto found = options.find(key);
    // A value of another type counts as absent, so a width given as a string behaves as if no
    // width had been passed.
    if (found == options.end() || !found->second.is_int()) return std::nullopt;
    return found->second.GetInt();
  };
  const std::optional<int32_t> width_option = read_int(kWidthKey);
  const std::optional<int32_t> height_option = read_int(kHeightKey);
  const int32_t width = width_option.value_or(current.width);
  const int32_t height = height_option.value_or(current.height);
  // The empty image is returned only when both sides are non-positive after the current size has
  // filled in for absent options.
  if (width <= 0 && height <= 0) return WrapperOrUndefined(isolate, CreateEmptyNativeImage(isolate));

  const float aspect = GetAspectRatio(scale);
  auto scale_size = [](int32_t w, int32_t h, float x_factor, float y_factor) {
    // Makes the conversion from float to integer well defined. The negated test catches NaN as
    // well as zero and negatives, and the upper bound stops values that int32_t cannot hold, since
    // 2147483647.0f is really 2^31.
    auto floored = [](float v) {
      if (!(v > 0)) return 0;
      return v >= 2147483647.0f ? 2147483647 : static_cast<int32_t>(std::floor(v));
    };
    return Size{floored(static_cast<float>(w) * x_factor), floored(static_cast<float>(h) * y_factor)};
  };
  // With neither option given, the current size is kept.
  Size target = current;
  if (width_option && !height_option) {
    const int32_t w = std::max(*width_option, 0);
    // One given side determines the other through the aspect ratio. For a 400x200 image the aspect
    // is 2, so a width of 100 gives 100x50, and in the branch below a height of 100 gives 200x100.
    target = scale_size(w, w, 1.0f, 1.0f / aspect);
  } else if (height_option && !width_option) {
    const int32_t h = std::max(*height_option, 0);
    target = scale_size(h, h, aspect, 1.0f);
  } else if (width_option && height_option) {
    // With both sides given, the aspect ratio is ignored and the image may be stretched.
    target = {std::max(*width_option, 0), std::max(*height_option, 0)};
  }

  // Any quality other than "good" or "better", including a misspelled or non-string one, keeps the
  // best method.
  ResizeMethod method = ResizeMethod::kBest;
  auto quality = options.find(std::string_view(kResizeQualityKey));
  if (quality != options.end() && quality->second.is_string()) {
    if (quality->second.GetString() == "good") method = ResizeMethod::kGood;
    else if (quality->second.GetString() == "better") method = ResizeMethod::kBetter;
  }
  engine::image::ScaledImageSet resized =
      image_.GetImageSet().Resized({target.width, target.height}, method);
  return WrapperOrUndefined(isolate, WrapNativeImage(isolate, ImageValue::FromImageSet(resized)));
}

v8::Local<v8::Value> NativeImage::Crop(v8::Isolate* isolate, const Rect& rect) {
  // IntRect takes edges, not a size: x 10, y 20, width 30 and height 40 become left 10, top 20,
  // right 40 and bottom 60.
  engine::image::ScaledImageSet part = image_.GetImageSet().Subset(
      graphics::IntRect{rect.x, rect.y, rect.x + rect.width, rect.y + rect.height});
  return WrapperOrUndefined(isolate, WrapNativeImage(isolate, ImageValue::FromImageSet(part)));
}

void NativeImage::AddRepresentation(const ScriptDictionary& options) {
  v8::Isolate* isolate = options.isolate();
  int32_t width = 0, height = 0;
  float scale = 1.0f;
  ScriptDictionaryGet(options, kWidthKey, &width);
  ScriptDictionaryGet(options, kHeightKey, &height);
  ScriptDictionaryGet(options, kScaleFactorKey, &scale);

  engine::image::ScaledImageSet set = image_.GetImageSet();
  bool ok = false;
  v8::Local<v8::Value> buffer;
  std::string url_text;
  // A real Buffer takes precedence over the data URL. A "buffer" entry of another type does not
  // end the call; the data URL is tried next.
  if (ScriptDictionaryGet(options, kRepresentationBufferKey, &buffer) && node::Buffer::HasInstance(buffer)) {
    ok = AddImageRepFromBuffer(&set, reinterpret_cast<const uint8_t*>(node::Buffer::Data(buffer)),
                               node::Buffer::Length(buffer), width, height, scale);
  } else if (ScriptDictionaryGet(options, kRepresentationDataUrlKey, &url_text)) {
    std::string mime_type, charset, data;
    // Encoded data carries its own dimensions, so only the scale is passed on and the width and
    // height options have no effect here. Other MIME types leave ok false.
    if (net::ParseDataUrl(net::Url::Parse(url_text), &mime_type, &charset, &data)) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
      if (mime_type == "image/jpeg") ok = AddImageRepFromJpeg(&set, bytes, data.size(), scale);
      else if (mime_type == "image/png") ok = AddImageRepFromPng(&set, bytes, data.size(), scale);
    }
  }
  (void)isolate;
  // A representation that could not be added is dropped silently, and the memory report stays as
  // it was.
  if (!ok) return;
  if (image_.IsEmpty()) image_ = ImageValue::FromImageSet(set);
  // The new representation holds pixels too: the engine hears of them now, not only at creation.
  UpdateExternalMemory();
}

// ---- Creation -------------------------------------------------------------------------------

NativeImageHandle WrapNativeImage(v8::Isolate* isolate, const ImageValue& image) {
  return Wrap(isolate, new NativeImage(isolate, image));
}

// Also serves as the mild failure result for the creators below that do not throw.
NativeImageHandle CreateEmptyNativeImage(v8::Isolate* isolate) {
  return WrapNativeImage(isolate, ImageValue());
}

NativeImageHandle CreateNativeImageFromPath(v8::Isolate* isolate, const base::FilePath& given) {
  // Made absolute before it is stored, so that icons loaded later by GetIcon do not depend on the
  // working directory at that time.
  const base::FilePath path = NormalizeImagePath(given);
  // Icon files take the constructor that remembers the path; all others are read into a set once
  // and their path is not kept.
  if (AsciiLower(path.Extension()) == ".ico") return Wrap(isolate, new NativeImage(isolate, path));
  engine::image::ScaledImageSet set;
  LoadImageRepsFromPath(&set, path);
  return WrapNativeImage(isolate, ImageValue::FromImageSet(set));
}

NativeImageHandle CreateNativeImageFromPng(v8::Isolate* isolate, const uint8_t* bytes, size_t length) {
  engine::image::ScaledImageSet set;
  // The result of the decode is not checked: after a failure the set simply has no representation
  // to offer, and the image made from it is empty.
  AddImageRepFromPng(&set, bytes, length, 1.0);
  return WrapNativeImage(isolate, ImageValue::FromImageSet(set));
}

NativeImageHandle CreateNativeImageFromJpeg(v8::Isolate* isolate, const uint8_t* bytes, size_t length) {
  engine::image::ScaledImageSet set;
  AddImageRepFromJpeg(&set, bytes, length, 1.0);
  return WrapNativeImage(isolate, ImageValue::FromImageSet(set));
}

// Validates in a fixed order, with the buffer type first, then width, height and the exact byte
// length. Each failure throws and returns an empty handle, so the first problem found is the one
// script sees.
NativeImageHandle CreateNativeImageFromBitmap(ScriptErrorThrower thrower, v8::Local<v8::Value> buffer,
                                              const ScriptDictionary& options) {
  v8::Isolate* isolate = thrower.isolate();
  if (!node::Buffer::HasInstance(buffer)) {
    thrower.ThrowError(kNotBufferMessage);
    return {};
  }
  uint32_t width = 0, height = 0;
  if (!ScriptDictionaryGet(options, kWidthKey, &width)) {
    thrower.ThrowError(kWidthRequiredMessage);
    return {};
  }
  if (!ScriptDictionaryGet(options, kHeightKey, &height)) {
    thrower.ThrowError(kHeightRequiredMessage);
    return {};
  }
  // Sizes beyond the signed range make a description that no buffer length matches.
  const int32_t w = static_cast<int32_t>(std::min<uint32_t>(width, 0x7FFFFFFFu));
  const int32_t h = static_cast<int32_t>(std::min<uint32_t>(height, 0x7FFFFFFFu));
  const graphics::ImageDescription info =
      graphics::MakeNative32ImageDescription(w, h, graphics::kPremulAlphaType);
  // The product is formed in 64 bits, since a clamped width of 0x7FFFFFFF times four bytes would
  // overflow 32.
  const int64_t stride64 = static_cast<int64_t>(graphics::BytesPerPixelForColorType(info.color_type())) * w;
  const uint64_t stride = stride64 < (int64_t{1} << 31) ? static_cast<uint64_t>(stride64) : 0;
  const uint64_t size = graphics::ComputeImageByteSize(info, stride);
  const size_t length = node::Buffer::Length(buffer);
  // The length must match exactly, neither shorter nor longer: a 2x2 image at four bytes per pixel
  // needs 16 bytes. This check is what allows the rows to be read from the buffer further down.
  if (size != length) {
    thrower.ThrowError(kInvalidBufferSizeMessage);
    return {};
  }
  double scale = 1.0;
  ScriptDictionaryGet(options, kScaleFactorKey, &scale);
  // Comes after the length check, so a zero width or height does not excuse a buffer of the wrong
  // length.
  if (w == 0 || h == 0) return CreateEmptyNativeImage(isolate);
  graphics::Bitmap bitmap;
  // A failed allocation of pixels the buffer already holds answers an empty image, not a crash.
  if (!graphics::TryAllocNative32BitmapPixels(&bitmap, w, h, false)) return CreateEmptyNativeImage(isolate);
  const auto* data = reinterpret_cast<const uint8_t*>(node::Buffer::Data(buffer));
  // Copying the rows gives the image its own pixels, so later writes to the buffer by script do
  // not change it.
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(bitmap.view().AddressOf(0, y), data + static_cast<size_t>(y) * bitmap.row_bytes(), stride);
  return WrapNativeImage(isolate, ImageValue::FromImageSet(engine::image::ScaledImageSet::FromBitmap(
                                      std::move(bitmap), static_cast<float>(scale))));
}

// Unlike CreateNativeImageFromBitmap, only a value that is not a Buffer throws here. Bytes that
// cannot be used give an empty image.
NativeImageHandle CreateNativeImageFromBuffer(ScriptErrorThrower thrower, v8::Local<v8::Value> buffer,
                                              ScriptArguments* args) {
  v8::Isolate* isolate = thrower.isolate();
  if (!node::Buffer::HasInstance(buffer)) {
    thrower.ThrowError(kNotBufferMessage);
    return {};
  }
  int32_t width = 0, height = 0;
  double scale = 1.0;
  v8::Local<v8::Value> value;
  ScriptDictionary options(isolate, v8::Local<v8::Object>());
  // The options argument may be missing or not an object; width and height then stay 0 and the
  // scale 1.0.
  if (args->GetNext(&value) && ConvertValueToDictionary(isolate, value, &options)) {
    ScriptDictionaryGet(options, kWidthKey, &width);
    ScriptDictionaryGet(options, kHeightKey, &height);
    ScriptDictionaryGet(options, kScaleFactorKey, &scale);
  }
  engine::image::ScaledImageSet set;
  AddImageRepFromBuffer(&set, reinterpret_cast<const uint8_t*>(node::Buffer::Data(buffer)),
                        node::Buffer::Length(buffer), width, height, scale);
  return WrapNativeImage(isolate, ImageValue::FromImageSet(set));
}

NativeImageHandle CreateNativeImageFromDataUrl(v8::Isolate* isolate, const net::Url& url) {
  std::string mime_type, charset, data;
  if (net::ParseDataUrl(url, &mime_type, &charset, &data)) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    // The type declared in the URL selects the decoder, by exact comparison. Any other type, or a
    // URL that cannot be parsed, ends in the empty image.
    if (mime_type == "image/jpeg") return CreateNativeImageFromJpeg(isolate, bytes, data.size());
    if (mime_type == "image/png") return CreateNativeImageFromPng(isolate, bytes, data.size());
  }
  return CreateEmptyNativeImage(isolate);
}

// The name is ignored and the answer is always an empty image.
NativeImageHandle CreateNativeImageFromNamedImage(ScriptArguments* args, const std::string&) {
  return CreateEmptyNativeImage(args->isolate());
}

v8::Local<v8::Value> CreateThumbnailFromPath(v8::Isolate* isolate, const base::FilePath& given,
                                             const Size& size) {
  ScriptPromise promise(isolate);
  // Taken up front because every path below returns this handle, whether the promise is resolved
  // or rejected. Decoding runs synchronously, so the promise is already settled when the caller
  // receives it.
  v8::Local<v8::Promise> handle = promise.GetHandle();
  const base::FilePath path = NormalizeImagePath(given);
  graphics::Bitmap bitmap;
  bool found = DecodeImageFile(path, &bitmap);
  if (!found) {
    // The thumbnail cache is consulted only when the file itself does not decode as PNG or JPEG.
    std::optional<base::FilePath> cached = platform::FindCachedThumbnail(path);
    found = cached && DecodeImageFile(*cached, &bitmap);
  }
  graphics::Bitmap fitted = found ? FitBitmap(bitmap, size) : graphics::Bitmap();
  // Missing pixels have two causes, told apart by found: no image was obtained at all, or one was
  // decoded but the requested size left nothing of it.
  if (!fitted.pixels()) {
    RejectScriptPromiseWithError(promise, found ? "Invalid thumbnail size"
                                                : "Unable to retrieve a thumbnail for that file");
    return handle;
  }
  NativeImageHandle image = WrapNativeImage(
      isolate, ImageValue::FromImageSet(engine::image::ScaledImageSet::FromBitmap(fitted, 1.0f)));
  // Rejecting here keeps the promise from staying pending when no wrapper could be made.
  if (image.wrapper.IsEmpty()) {
    RejectScriptPromiseWithError(promise, "Unable to retrieve a thumbnail for that file");
    return handle;
  }
  ResolveScriptPromiseWith(promise, image.wrapper);
  return handle;
}

// ---- Converters -----------------------------------------------------------------------------

bool ScriptToNativeImage(v8::Isolate* isolate, v8::Local<v8::Value> value, NativeImage** out,
                         ImageErrorMode mode) {
  std::string message;
  base::FilePath path;
  // The path conversion is tried first; only a value that does not convert to a path is unwrapped
  // as an existing native image.
  if (ConvertValueToFilePath(isolate, value, &path)) {
    NativeImageHandle image = CreateNativeImageFromPath(isolate, path);
    *out = image.native;
    // Without an object there is nothing to hold the file's pixels: the path failed just the same.
    if (!image.native || image.native->IsEmpty())
      message = std::string(kPathMessagePrefix) + path.AsUtf8() + std::string(kPathMessageSuffix);
  } else {
    *out = UnwrapScriptObjectAs<NativeImage>(isolate, value);
    if (!*out) message = std::string(kNotImageMessage);
  }
  // An empty message stands for success. The failure branches always put text in it, so no
  // separate flag is needed.
  if (message.empty()) return true;
  if (mode == kImageErrorThrow) {
    ThrowScriptError(ScriptErrorThrower(isolate), message);
  } else if (mode == kImageErrorLog) {
    LOG(WARNING) << message;
  }
  return false;
}

v8::Maybe<bool> ResolveScriptPromiseWithImage(ScriptPromise& promise, const ImageValue& image) {
  // Held while the promise is settled, because that step creates script objects. The image is
  // captured by reference, so the callback has to run before this function returns.
  EngineLockScope lock(promise.isolate());
  return internal::SettleScriptPromise(promise, true,
                                       [&](v8::Isolate* isolate) { return ImageToScript(isolate, image); });
}

v8::Local<v8::Value> ImageToScript(v8::Isolate* isolate, const ImageValue& image) {
  return WrapperOrUndefined(isolate, WrapNativeImage(isolate, image));
}

bool ScriptToImage(v8::Isolate* isolate, v8::Local<v8::Value> value, ImageValue* image) {
  // Counts as success without writing to the output, so the caller must have given it a meaningful
  // value beforehand.
  if (value->IsNullOrUndefined()) return true;
  base::FilePath path;
  if (ConvertValueToFilePath(isolate, value, &path)) {
    NativeImageHandle created = CreateNativeImageFromPath(isolate, path);
    // A path that yields an empty image is a failure, whereas an existing native image is accepted
    // below even if it is empty.
    if (!created.native || created.native->IsEmpty()) return false;
    *image = created.native->image();
    return true;
  }
  NativeImage* native = UnwrapScriptObjectAs<NativeImage>(isolate, value);
  if (!native) return false;
  *image = native->image();
  return true;
}

int32_t GetLargeIconWidth() { return platform::GetSystemIconWidth(platform::IconMetric::kLarge); }
int32_t GetSmallIconWidth() { return platform::GetSystemIconWidth(platform::IconMetric::kSmall); }

}  // namespace runtime
