// Native objects that the engine wraps for scripts on demand (events, sessions, native images,
// module objects). One wrapper per native object, made on first request; the wrapper owns the
// native object, which is deleted when the engine collects the wrapper.
//
// A wrapper has two internal fields: the class's wrapper-type record (the type tag) and the native
// object. Unwrapping compares the tag, so a wrapper of one class never unwraps as another.
#ifndef BRONTILE_RUNTIME_COMMON_ENGINE_WRAPPABLE_H_
#define BRONTILE_RUNTIME_COMMON_ENGINE_WRAPPABLE_H_

#include <v8.h>

namespace runtime {

class WrappableTemplateBuilder;

// One static record per class; only its address matters.
struct alignas(8) WrapperTypeInfo {
  const char* type_name;
};

class EngineWrappableBase {
 public:
  EngineWrappableBase(const EngineWrappableBase&) = delete;
  EngineWrappableBase& operator=(const EngineWrappableBase&) = delete;
  virtual ~EngineWrappableBase();

  // Fills the class's object template with its methods and properties (once per isolate).
  virtual WrappableTemplateBuilder GetObjectTemplateBuilder(v8::Isolate* isolate,
                                                            v8::Local<v8::ObjectTemplate> tmpl);
  // The class name used for the template and in argument error texts.
  virtual const char* GetTypeName() = 0;

  // The wrapper when one was made and is still alive; empty otherwise (never makes one).
  v8::Local<v8::Object> GetExistingWrapper() const;

 protected:
  EngineWrappableBase() = default;
  // The wrapper stays (and still owns this object) but unwraps as nothing from now on.
  void ClearWrapperNativePointer();

 private:
  friend v8::MaybeLocal<v8::Object> GetOrCreateScriptWrapper(EngineWrappableBase*, v8::Isolate*,
                                                             const WrapperTypeInfo*);
  friend v8::MaybeLocal<v8::Object> CreateScriptWrapperFromTemplate(EngineWrappableBase*, v8::Isolate*,
                                                                    const WrapperTypeInfo*,
                                                                    v8::Local<v8::ObjectTemplate>);
  static void FirstWeakCallback(const v8::WeakCallbackInfo<EngineWrappableBase>& info);
  static void SecondWeakCallback(const v8::WeakCallbackInfo<EngineWrappableBase>& info);

  v8::Global<v8::Object> wrapper_;
  v8::Isolate* isolate_ = nullptr;
};

// Derive from EngineWrappable<T> and define `static const WrapperTypeInfo kWrapperInfo;` in T.
template <typename T>
class EngineWrappable : public EngineWrappableBase {
 public:
  v8::MaybeLocal<v8::Object> GetWrapper(v8::Isolate* isolate) {
    return GetOrCreateScriptWrapper(this, isolate, &T::kWrapperInfo);
  }

 protected:
  EngineWrappable() = default;
  ~EngineWrappable() override = default;
};

// The object's wrapper, made from the class's per-isolate template when it has none yet. An empty
// result means no wrapper could be made: the object has then been deleted.
v8::MaybeLocal<v8::Object> GetOrCreateScriptWrapper(EngineWrappableBase* object, v8::Isolate* isolate,
                                                    const WrapperTypeInfo* info);

// A new, empty object template for wrappers of the class of `info`: instances have the class's
// constructor and prototype and its two internal fields, and none of its template's members (the
// caller adds those it wants). For wrappers that carry more than the class's own template, made
// once and kept by the caller.
v8::Local<v8::ObjectTemplate> NewWrapperTemplate(EngineWrappableBase* object, v8::Isolate* isolate,
                                                 const WrapperTypeInfo* info);
// `object`'s new wrapper made from `tmpl` (the class's own template or one of NewWrapperTemplate's);
// the object must have none yet. As GetOrCreateScriptWrapper otherwise.
v8::MaybeLocal<v8::Object> CreateScriptWrapperFromTemplate(EngineWrappableBase* object, v8::Isolate* isolate,
                                                           const WrapperTypeInfo* info,
                                                           v8::Local<v8::ObjectTemplate> tmpl);

// The native object behind `value` when it is a live wrapper of the class of `info`, else null.
EngineWrappableBase* UnwrapScriptObject(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                        const WrapperTypeInfo* info);

template <typename T>
T* UnwrapScriptObjectAs(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  return static_cast<T*>(UnwrapScriptObject(isolate, value, &T::kWrapperInfo));
}

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_ENGINE_WRAPPABLE_H_
