// NativeImage: the script-visible image object of every process type, over one ImageValue (one or
// more bitmaps, one per display scale). It remembers the file path when it was made from an icon
// file, keeps the icons made from it (one per requested size) and reports its pixel memory to the
// engine as external memory.
//
// Creation (each answers {wrapper, native}, both null when no wrapper can be made):
//   CreateNativeImageFromPath(isolate, path)        a missing or undecodable file: an empty image
//   CreateNativeImageFromPng / FromJpeg (bytes)     undecodable bytes: an empty image
//   WrapNativeImage(isolate, image)                 a new object over a copy of the image
// The module functions and the prototype are bound in native_image_module.cc.
#ifndef BRONTILE_RUNTIME_COMMON_NATIVE_IMAGE_H_
#define BRONTILE_RUNTIME_COMMON_NATIVE_IMAGE_H_

#include <v8.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"
#include "engine/common/image/image_value.h"
#include "net/base/url.h"
#include "platform/icon/icon.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/common/geometry_converters.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/script_error_thrower.h"
#include "runtime/common/script_promise.h"
#include "runtime/common/variant_value.h"

namespace runtime {

using engine::image::ImageValue;

inline constexpr char kNativeImageClassName[] = "NativeImage";

// Option keys (the width, height and scale keys are geometry_converters.h's).
inline constexpr char kResizeQualityKey[] = "quality";
inline constexpr char kRepresentationBufferKey[] = "buffer";
inline constexpr char kRepresentationDataUrlKey[] = "dataUri";
static_assert(sizeof(kResizeQualityKey) - 1 == 7 && sizeof(kRepresentationBufferKey) - 1 == 6 &&
              sizeof(kRepresentationDataUrlKey) - 1 == 7);

// Messages.
inline constexpr std::string_view kNotBufferMessage = "The argument is not a Buffer";
inline constexpr std::string_view kWidthRequiredMessage = "width is required";
inline constexpr std::string_view kHeightRequiredMessage = "height is required";
inline constexpr std::string_view kInvalidBufferSizeMessage = "Invalid buffer size";
inline constexpr std::string_view kNoNativeHandleMessage = "Not implemented";
inline constexpr std::string_view kNotImageMessage = "Argument must be a file path or a NativeImage";
inline constexpr std::string_view kPathMessagePrefix = "Failed to load image from path '";
inline constexpr std::string_view kPathMessageSuffix = "'";
static_assert(kNotBufferMessage.size() == 28 && kWidthRequiredMessage.size() == 17 &&
              kHeightRequiredMessage.size() == 18 && kInvalidBufferSizeMessage.size() == 19 &&
              kNoNativeHandleMessage.size() == 15 && kNotImageMessage.size() == 45);

// How ScriptToNativeImage reports a failure: 0 throws, 1 logs a warning, others say nothing.
using ImageErrorMode = int32_t;
inline constexpr ImageErrorMode kImageErrorThrow = 0;
inline constexpr ImageErrorMode kImageErrorLog = 1;

class NativeImage : public EngineWrappable<NativeImage> {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  NativeImage(v8::Isolate* isolate, const ImageValue& image);
  // An image of the icon file's 256-pixel icon (empty when it cannot be loaded).
  NativeImage(v8::Isolate* isolate, const base::FilePath& icon_path);
  ~NativeImage() override;

  const ImageValue& image() const { return image_; }
  const base::FilePath& source_path() const { return source_path_; }
  // The bytes last reported to the engine as external memory.
  int64_t accounted_bytes() const { return accounted_bytes_; }
  // The number of cached icon sizes, for tests.
  size_t icon_cache_size() const { return icons_.size(); }

  // The icon for a size, made once per size and owned by the image; null when none can be made.
  const platform::Icon* GetIcon(int32_t size);

  // Script operations.
  v8::Local<v8::Value> ToPng(ScriptArguments* args);
  v8::Local<v8::Value> ToJpeg(v8::Isolate* isolate, int32_t quality);
  v8::Local<v8::Value> ToBitmap(ScriptArguments* args);
  v8::Local<v8::Value> GetBitmap(ScriptArguments* args);
  std::vector<float> GetScaleFactors();
  v8::Local<v8::Value> GetNativeHandle(ScriptErrorThrower thrower);
  std::string ToDataUrl(ScriptArguments* args);
  bool IsEmpty();
  Size GetSize(std::optional<float> scale);
  float GetAspectRatio(std::optional<float> scale);
  v8::Local<v8::Value> Resize(ScriptArguments* args, const VariantValue::Dict& options);
  v8::Local<v8::Value> Crop(v8::Isolate* isolate, const Rect& rect);
  void AddRepresentation(const ScriptDictionary& options);

  // EngineWrappable.
  WrappableTemplateBuilder GetObjectTemplateBuilder(v8::Isolate* isolate,
                                                    v8::Local<v8::ObjectTemplate> tmpl) override;
  const char* GetTypeName() override { return kNativeImageClassName; }

 private:
  // Tells the engine the change since the last report of the pixel bytes of every representation.
  void UpdateExternalMemory();
  const engine::image::ScaledBitmap* RepresentationFor(float scale) const;

  base::FilePath source_path_;
  std::map<int32_t, platform::IconHandle> icons_;
  ImageValue image_;
  v8::Isolate* isolate_;
  int64_t accounted_bytes_ = 0;
};

struct NativeImageHandle {
  v8::Local<v8::Object> wrapper;
  NativeImage* native = nullptr;
};

NativeImageHandle WrapNativeImage(v8::Isolate* isolate, const ImageValue& image);
NativeImageHandle CreateEmptyNativeImage(v8::Isolate* isolate);
NativeImageHandle CreateNativeImageFromPath(v8::Isolate* isolate, const base::FilePath& path);
NativeImageHandle CreateNativeImageFromPng(v8::Isolate* isolate, const uint8_t* bytes, size_t length);
NativeImageHandle CreateNativeImageFromJpeg(v8::Isolate* isolate, const uint8_t* bytes, size_t length);
// Module functions; a thrown error answers {null, null}.
NativeImageHandle CreateNativeImageFromBitmap(ScriptErrorThrower thrower, v8::Local<v8::Value> buffer,
                                              const ScriptDictionary& options);
NativeImageHandle CreateNativeImageFromBuffer(ScriptErrorThrower thrower, v8::Local<v8::Value> buffer,
                                              ScriptArguments* args);
NativeImageHandle CreateNativeImageFromDataUrl(v8::Isolate* isolate, const net::Url& url);
NativeImageHandle CreateNativeImageFromNamedImage(ScriptArguments* args, const std::string& name);
// A promise of the file's thumbnail fitted into `size`: an image file is decoded itself, any other
// file is looked up in the desktop's thumbnail cache; rejected when neither gives an image.
v8::Local<v8::Value> CreateThumbnailFromPath(v8::Isolate* isolate, const base::FilePath& path,
                                             const Size& size);

// The image of a script value: a file path (a native image is made from the file) or a native
// image. Reports failures by `mode`; on a path to an unusable file `out` still points at the new,
// empty native image while the answer is false.
bool ScriptToNativeImage(v8::Isolate* isolate, v8::Local<v8::Value> value, NativeImage** out,
                         ImageErrorMode mode);

// The converters other modules use: a new native image of the image, and the image of a script
// value (null and undefined succeed and leave `image` as it is).
v8::Local<v8::Value> ImageToScript(v8::Isolate* isolate, const ImageValue& image);
bool ScriptToImage(v8::Isolate* isolate, v8::Local<v8::Value> value, ImageValue* image);
// Resolves with a new native image of the image (under the engine lock, in the creation context).
v8::Maybe<bool> ResolveScriptPromiseWithImage(ScriptPromise& promise, const ImageValue& image);

// The system's icon widths (large, small).
int32_t GetLargeIconWidth();
int32_t GetSmallIconWidth();

void InitNativeImageModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module,
                           v8::Local<v8::Context> context, void* priv);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_NATIVE_IMAGE_H_
