// The native image's script face: the prototype of every native image wrapper and the module
// object of seven functions, require('brontile').imageModule.
#include <functional>

#include "base/logging.h"
#include "graphics/core/cpu_features.h"

#include "runtime/common/dictionary_access.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/native_image.h"
#include "runtime/common/object_template_builder.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

inline constexpr char kImageModuleKey[] = "imageModule";
static_assert(sizeof(kImageModuleKey) - 1 == 11);

// The optional scale of the size and aspect-ratio methods: the next argument when it is a number.
std::optional<float> ReadOptionalScale(ScriptArguments* args) {
  v8::Local<v8::Value> value;
  if (!args->GetNext(&value) || !value->IsNumber()) return std::nullopt;
  return static_cast<float>(value.As<v8::Number>()->Value());
}

v8::Local<v8::Value> HandleToScript(v8::Isolate* isolate, const NativeImageHandle& handle) {
  if (handle.wrapper.IsEmpty()) return v8::Undefined(isolate);
  return handle.wrapper;
}

// ---- Module functions -----------------------------------------------------------------------

v8::Local<v8::Value> CreateBlank(v8::Isolate* isolate) {
  return HandleToScript(isolate, CreateEmptyNativeImage(isolate));
}

v8::Local<v8::Value> CreateFromFile(ScriptArguments* args) {
  base::FilePath path;
  v8::Local<v8::Value> value;
  if (!args->GetNext(&value) || !ConvertValueToFilePath(args->isolate(), value, &path)) {
    args->ThrowArgumentsConversionError();
    return v8::Undefined(args->isolate());
  }
  return HandleToScript(args->isolate(), CreateNativeImageFromPath(args->isolate(), path));
}

v8::Local<v8::Value> CreateFromPixels(ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  v8::Local<v8::Value> buffer, value;
  ScriptDictionary options(isolate, v8::Local<v8::Object>());
  const bool have_buffer = args->GetNext(&buffer);
  if (!have_buffer || !args->GetNext(&value) || !ConvertValueToDictionary(isolate, value, &options)) {
    args->ThrowArgumentsConversionError();
    return v8::Undefined(isolate);
  }
  return HandleToScript(isolate, CreateNativeImageFromBitmap(ScriptErrorThrower(isolate), buffer, options));
}

v8::Local<v8::Value> CreateFromBinary(ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  v8::Local<v8::Value> buffer;
  if (!args->GetNext(&buffer)) {
    args->ThrowArgumentsConversionError();
    return v8::Undefined(isolate);
  }
  return HandleToScript(isolate, CreateNativeImageFromBuffer(ScriptErrorThrower(isolate), buffer, args));
}

v8::Local<v8::Value> CreateFromDataUri(ScriptArguments* args) {
  std::string text;
  if (!args->GetNext(&text)) {
    args->ThrowArgumentsConversionError();
    return v8::Undefined(args->isolate());
  }
  return HandleToScript(args->isolate(),
                        CreateNativeImageFromDataUrl(args->isolate(), net::Url::Parse(text)));
}

v8::Local<v8::Value> CreateFromSystemName(ScriptArguments* args) {
  v8::Local<v8::String> name;
  if (!args->GetNext(&name)) {
    args->ThrowArgumentsConversionError();
    return v8::Undefined(args->isolate());
  }
  return HandleToScript(args->isolate(), CreateNativeImageFromNamedImage(args, std::string()));
}

v8::Local<v8::Value> CreateThumbnailFromFile(ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  base::FilePath path;
  Size size;
  v8::Local<v8::Value> path_value, size_value;
  bool ok = args->GetNext(&path_value) && ConvertValueToFilePath(isolate, path_value, &path);
  ok = args->GetNext(&size_value) && ScriptToSize(isolate, size_value, &size) && ok;
  if (!ok) {
    args->ThrowArgumentsConversionError();
    return v8::Undefined(isolate);
  }
  return CreateThumbnailFromPath(isolate, path, size);
}

}  // namespace

// ---- Prototype ------------------------------------------------------------------------------

WrappableTemplateBuilder NativeImage::GetObjectTemplateBuilder(v8::Isolate* isolate,
                                                               v8::Local<v8::ObjectTemplate> tmpl) {
  InvokerOptions options;
  options.receiver_is_first_argument = true;
  options.receiver_type_name = kNativeImageClassName;
  auto method = [&](auto function) { return CreateMethodTemplate(isolate, std::function(function), options); };
  auto return_false = [](NativeImage*) { return false; };
  auto ignore_flag = [](NativeImage*, bool) {};
  return WrappableTemplateBuilder(isolate, kNativeImageClassName, tmpl)
      .SetMethod("encodePng", CreateMethodTemplate(isolate, &NativeImage::ToPng, options))
      .SetMethod("encodeJpeg", CreateMethodTemplate(isolate, &NativeImage::ToJpeg, options))
      .SetMethod("readPixels", CreateMethodTemplate(isolate, &NativeImage::ToBitmap, options))
      .SetMethod("readStoredPixels", CreateMethodTemplate(isolate, &NativeImage::GetBitmap, options))
      .SetMethod("scaleFactors", method([](NativeImage* self, v8::Isolate* isolate) -> v8::Local<v8::Value> {
                   const std::vector<float> scales = self->GetScaleFactors();
                   v8::Local<v8::Context> context = isolate->GetCurrentContext();
                   v8::Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(scales.size()));
                   for (uint32_t i = 0; i < scales.size(); ++i) {
                     // A fresh array takes every element.
                     if (!array->Set(context, i, v8::Number::New(isolate, scales[i])).FromMaybe(false))
                       base::ReportNotReached();
                   }
                   return array;
                 }))
      .SetMethod("platformHandle", CreateMethodTemplate(isolate, &NativeImage::GetNativeHandle, options))
      .SetMethod("encodeDataUri", CreateMethodTemplate(isolate, &NativeImage::ToDataUrl, options))
      .SetMethod("isBlank", CreateMethodTemplate(isolate, &NativeImage::IsEmpty, options))
      .SetMethod("dimensions", method([](NativeImage* self, ScriptArguments* args) {
                   return self->GetSize(ReadOptionalScale(args));
                 }))
      .SetMethod("setTemplate", method(ignore_flag))
      .SetMethod("isTemplate", method(return_false))
      .SetProperty("template", method(return_false), method(ignore_flag))
      .SetMethod("resized", CreateMethodTemplate(isolate, &NativeImage::Resize, options))
      .SetMethod("cropped", CreateMethodTemplate(isolate, &NativeImage::Crop, options))
      .SetMethod("aspectRatio", method([](NativeImage* self, ScriptArguments* args) {
                   return self->GetAspectRatio(ReadOptionalScale(args));
                 }))
      .SetMethod("addScale", method([](NativeImage* self, v8::Local<v8::Object> options) {
                   self->AddRepresentation(ScriptDictionary(options->GetIsolate(), options));
                 }));
}

// ---- Module ---------------------------------------------------------------------------------

void InitNativeImageModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>,
                           v8::Local<v8::Context> context, void*) {
  v8::Isolate* isolate = context->GetIsolate();
  // Images are the first pixels the framework touches: the graphics library chooses its
  // processor-specific routines now (once per process).
  graphics::InitGraphicsLibraryGlobals();
  ScriptDictionary exports_dictionary(isolate, exports);
  ScriptDictionary module = ScriptDictionary::CreateEmpty(isolate);
  ScriptDictionarySet(exports_dictionary, kImageModuleKey, module);
  SetDictionaryMethod<&CreateBlank>(module, "createBlank");
  SetDictionaryMethod<&CreateFromFile>(module, "createFromFile");
  SetDictionaryMethod<&CreateFromPixels>(module, "createFromPixels");
  SetDictionaryMethod<&CreateFromBinary>(module, "createFromBinary");
  SetDictionaryMethod<&CreateFromDataUri>(module, "createFromDataUri");
  SetDictionaryMethod<&CreateFromSystemName>(module, "createFromSystemName");
  SetDictionaryMethod<&CreateThumbnailFromFile>(module, "createThumbnailFromFile");
}

BRONTILE_LINKED_MODULE(RegisterNativeImageModule, kNativeImageModuleName, InitNativeImageModule)

}  // namespace runtime
