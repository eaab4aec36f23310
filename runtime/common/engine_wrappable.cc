#include "runtime/common/engine_wrappable.h"

#include <mutex>
#include <unordered_set>

#include "base/logging.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/object_template_builder.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/wrapped_object.h"

namespace runtime {
namespace {

enum WrapperField { kTypeField = 0, kObjectField = 1, kWrapperFieldCount = 2 };

// Objects whose wrapper has been collected and whose deletion waits for the engine's second
// pass. An object deleted before that pass (at exit cleanup) leaves the set, so the pass does not
// delete it again.
std::mutex& AwaitingLock() {
  static auto* lock = new std::mutex();
  return *lock;
}
std::unordered_set<EngineWrappableBase*>& AwaitingSecondPass() {
  static auto* objects = new std::unordered_set<EngineWrappableBase*>();
  return *objects;
}

// The class's template (its constructor kept beside it).
v8::Local<v8::ObjectTemplate> GetWrapperTemplate(EngineWrappableBase* object, v8::Isolate* isolate,
                                                 const WrapperTypeInfo* info) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::ObjectTemplate> tmpl = data->GetObjectTemplate(info);
  if (!tmpl.IsEmpty()) return tmpl;
  v8::Local<v8::FunctionTemplate> constructor = v8::FunctionTemplate::New(isolate);
  constructor->SetClassName(StringToScriptSymbol(isolate, object->GetTypeName()));
  tmpl = constructor->InstanceTemplate();
  tmpl->SetInternalFieldCount(kWrapperFieldCount);
  tmpl = object->GetObjectTemplateBuilder(isolate, tmpl).Build();
  data->SetObjectTemplate(info, tmpl);
  data->SetWrapperConstructor(info, constructor);
  return tmpl;
}

}  // namespace

EngineWrappableBase::~EngineWrappableBase() {
  {
    std::lock_guard<std::mutex> hold(AwaitingLock());
    AwaitingSecondPass().erase(this);
  }
  if (isolate_) IsolateBindingData::Untrack(isolate_, this);
  // Deleted before its wrapper (at teardown): the wrapper stays but unwraps as nothing.
  if (!wrapper_.IsEmpty()) {
    v8::HandleScope scope(isolate_);
    wrapper_.Get(isolate_)->SetAlignedPointerInInternalField(kObjectField, nullptr);
    wrapper_.ClearWeak();
    wrapper_.Reset();
  }
}

v8::Local<v8::Object> EngineWrappableBase::GetExistingWrapper() const {
  if (wrapper_.IsEmpty()) return v8::Local<v8::Object>();
  return wrapper_.Get(isolate_);
}

void EngineWrappableBase::ClearWrapperNativePointer() {
  if (wrapper_.IsEmpty()) return;
  v8::HandleScope scope(isolate_);
  wrapper_.Get(isolate_)->SetAlignedPointerInInternalField(kObjectField, nullptr);
}

WrappableTemplateBuilder EngineWrappableBase::GetObjectTemplateBuilder(
    v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl) {
  return WrappableTemplateBuilder(isolate, GetTypeName(), tmpl);
}

void EngineWrappableBase::FirstWeakCallback(const v8::WeakCallbackInfo<EngineWrappableBase>& info) {
  EngineWrappableBase* object = info.GetParameter();
  object->wrapper_.Reset();
  // From here the second pass owns the object, even if the isolate's data is disposed first.
  IsolateBindingData::Untrack(object->isolate_, object);
  {
    std::lock_guard<std::mutex> hold(AwaitingLock());
    AwaitingSecondPass().insert(object);
  }
  info.SetSecondPassCallback(&SecondWeakCallback);
}

void EngineWrappableBase::SecondWeakCallback(const v8::WeakCallbackInfo<EngineWrappableBase>& info) {
  EngineWrappableBase* object = info.GetParameter();
  {
    std::lock_guard<std::mutex> hold(AwaitingLock());
    // Deleted meanwhile by its other owner.
    if (!object || AwaitingSecondPass().erase(object) == 0) return;
  }
  delete object;
}

v8::MaybeLocal<v8::Object> GetOrCreateScriptWrapper(EngineWrappableBase* object, v8::Isolate* isolate,
                                                    const WrapperTypeInfo* info) {
  if (!object->wrapper_.IsEmpty()) return object->wrapper_.Get(isolate);
  return CreateScriptWrapperFromTemplate(object, isolate, info, GetWrapperTemplate(object, isolate, info));
}

v8::Local<v8::ObjectTemplate> NewWrapperTemplate(EngineWrappableBase* object, v8::Isolate* isolate,
                                                 const WrapperTypeInfo* info) {
  GetWrapperTemplate(object, isolate, info);
  v8::Local<v8::FunctionTemplate> constructor = IsolateBindingData::For(isolate)->GetWrapperConstructor(info);
  // The instances' map is the constructor's, with its instance template's internal fields.
  v8::Local<v8::ObjectTemplate> tmpl = v8::ObjectTemplate::New(isolate, constructor);
  tmpl->SetInternalFieldCount(kWrapperFieldCount);
  return tmpl;
}

v8::MaybeLocal<v8::Object> CreateScriptWrapperFromTemplate(EngineWrappableBase* object, v8::Isolate* isolate,
                                                           const WrapperTypeInfo* info,
                                                           v8::Local<v8::ObjectTemplate> tmpl) {
  DCHECK(object->wrapper_.IsEmpty());
  v8::Local<v8::Object> wrapper;
  if (!tmpl->NewInstance(isolate->GetCurrentContext()).ToLocal(&wrapper)) {
    delete object;
    return v8::MaybeLocal<v8::Object>();
  }
  wrapper->SetAlignedPointerInInternalField(kTypeField, const_cast<WrapperTypeInfo*>(info));
  wrapper->SetAlignedPointerInInternalField(kObjectField, object);
  object->isolate_ = isolate;
  object->wrapper_.Reset(isolate, wrapper);
  object->wrapper_.SetWeak(object, &EngineWrappableBase::FirstWeakCallback,
                           v8::WeakCallbackType::kParameter);
  IsolateBindingData::Track(isolate, object,
                            [](void* native) { delete static_cast<EngineWrappableBase*>(native); });
  return wrapper;
}

EngineWrappableBase* UnwrapScriptObject(v8::Isolate*, v8::Local<v8::Value> value,
                                        const WrapperTypeInfo* info) {
  if (value.IsEmpty() || !value->IsObject()) return nullptr;
  v8::Local<v8::Object> object = value.As<v8::Object>();
  if (object->InternalFieldCount() != kWrapperFieldCount) return nullptr;
  if (ReadInternalPointer(object, kTypeField) != info) return nullptr;
  return static_cast<EngineWrappableBase*>(ReadInternalPointer(object, kObjectField));
}

}  // namespace runtime
