#include "runtime/api/window_call.h"

#include "runtime/common/native_image.h"

namespace runtime {
namespace internal {

bool TakeNextArgument(ScriptArguments* args, v8::Local<v8::Value>* out) {
  if (args->is_property_call() || args->next() >= args->Length()) {
    args->Skip();  // marks the arguments insufficient
    return false;
  }
  *out = args->At(args->next());
  args->Skip();
  return true;
}

namespace {

// Takes the next argument and converts it with `convert`; raises the standard argument error when
// there is none or it does not convert.
template <typename Convert>
bool ReadConverted(ScriptArguments* args, Convert&& convert) {
  v8::Local<v8::Value> value;
  if (!TakeNextArgument(args, &value) || !convert(value)) {
    args->ThrowArgumentsConversionError();
    return false;
  }
  return true;
}

}  // namespace

bool ReadRectArgument(ScriptArguments* args, WindowRect* out) {
  return ReadConverted(args, [&](v8::Local<v8::Value> value) {
    return ScriptToWindowRect(args->isolate(), value, out);
  });
}

bool ReadRectListArgument(ScriptArguments* args, std::vector<WindowRect>* out) {
  return ReadConverted(args, [&](v8::Local<v8::Value> value) {
    if (!value->IsArray()) return false;
    v8::Isolate* isolate = args->isolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Array> array = value.As<v8::Array>();
    std::vector<WindowRect> rects;
    rects.reserve(array->Length());
    for (uint32_t i = 0; i < array->Length(); ++i) {
      v8::Local<v8::Value> element;
      WindowRect rect;
      if (!array->Get(context, i).ToLocal(&element) || !ScriptToWindowRect(isolate, element, &rect)) return false;
      rects.push_back(rect);
    }
    *out = std::move(rects);
    return true;
  });
}

bool ReadObjectArgument(ScriptArguments* args, PersistentObjectRef* out) {
  return ReadConverted(args, [&](v8::Local<v8::Value> value) {
    if (!value->IsObject()) return false;
    *out = PersistentObjectRef(args->isolate(), value.As<v8::Object>());
    return true;
  });
}

bool ReadObjectListArgument(ScriptArguments* args, std::vector<PersistentObjectRef>* out) {
  return ReadConverted(args, [&](v8::Local<v8::Value> value) {
    if (!value->IsArray()) return false;
    v8::Isolate* isolate = args->isolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Array> array = value.As<v8::Array>();
    std::vector<PersistentObjectRef> objects;
    objects.reserve(array->Length());
    for (uint32_t i = 0; i < array->Length(); ++i) {
      v8::Local<v8::Value> element;
      if (!array->Get(context, i).ToLocal(&element) || !element->IsObject()) return false;
      objects.emplace_back(isolate, element.As<v8::Object>());
    }
    *out = std::move(objects);
    return true;
  });
}

bool ReadDictionaryArgument(ScriptArguments* args, ScriptDictionary* out) {
  return ReadConverted(args, [&](v8::Local<v8::Value> value) {
    return ConvertValueToDictionary(args->isolate(), value, out);
  });
}

bool ReadMessageCallbackArgument(ScriptArguments* args, WindowMessageCallback* out) {
  return ReadConverted(args, [&](v8::Local<v8::Value> value) {
    return ScriptFunctionToMessageCallback(args->isolate(), value, out);
  });
}

bool ReadImageArgument(ScriptArguments* args, engine::image::ImageValue* out) {
  return ReadConverted(args, [&](v8::Local<v8::Value> value) { return ScriptToImage(args->isolate(), value, out); });
}

WrappedObjectBase* RejectWindowReceiver(ScriptArguments* args, const WindowCallHolder& holder,
                                        v8::Local<v8::Value> receiver) {
  if (receiver->IsObject() && IsScriptWrapperDestroyed(receiver.As<v8::Object>())) {
    args->ThrowTypeError(kDestroyedObjectMessage);
    return nullptr;
  }
  InvokerOptions options;
  options.receiver_type_name = holder.receiver_type_name();
  ThrowArgumentIndexConversionError(*args, options, 0);
  return nullptr;
}

v8::Local<v8::FunctionTemplate> CreateWindowCallTemplate(v8::Isolate* isolate, v8::FunctionCallback handler,
                                                         v8::Local<v8::FunctionTemplate> receiver_class,
                                                         const char* receiver_type_name) {
  auto* holder = new WindowCallHolder(isolate, receiver_class, receiver_type_name);
  v8::Local<v8::FunctionTemplate> tmpl =
      v8::FunctionTemplate::New(isolate, handler, holder->GetHeldScriptHandle(isolate), v8::Local<v8::Signature>(),
                                0, v8::ConstructorBehavior::kThrow, v8::SideEffectType::kHasSideEffect);
  return tmpl;
}

v8::Local<v8::External> CreateWindowGetterData(v8::Isolate* isolate, v8::Local<v8::FunctionTemplate> receiver_class,
                                               const char* receiver_type_name) {
  auto* holder = new WindowCallHolder(isolate, receiver_class, receiver_type_name);
  return holder->GetHeldScriptHandle(isolate);
}

}  // namespace internal

void DispatchWindowConstructor(const v8::FunctionCallbackInfo<v8::Value>& info, WindowConstructor construct) {
  v8::Isolate* isolate = info.GetIsolate();
  if (!info.IsConstructCall()) {
    isolate->ThrowException(v8::Exception::Error(StringToScript(isolate, kConstructorWithoutNewMessage)));
    return;
  }
  ScriptArguments args(info);
  WrappedObjectBase* object = nullptr;
  {
    v8::TryCatch try_catch(isolate);
    object = construct(&args);
    if (try_catch.HasCaught()) {
      try_catch.ReThrow();
      return;
    }
  }
  if (!object) SkipArgumentAndThrowError(args);
}

}  // namespace runtime
