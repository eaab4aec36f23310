/*
 * Ties a native object to the script object that wraps it and decides when the native side is
 * deleted. Field 0 of the wrapper points to the native object, which in turn holds a weak handle
 * to the wrapper. Deletion can come from the script's destroy method, from collection of the
 * wrapper or from the isolate's tracking data. A null field 0 marks a destroyed object, so each
 * path that separates the two while the wrapper is still reachable has to clear it.
 */
#include "runtime/common/wrapped_object.h"

#include "base/logging.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_converter.h"

namespace runtime {
namespace {

constexpr int kWrapperFieldCount = 1;

void* ReadNativeField(v8::Local<v8::Object> object) { return ReadInternalPointer(object, 0); }

void DestroyWrappedNativeObject(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Local<v8::Object> receiver = info.Holder();
  if (receiver->InternalFieldCount() < 1) return;
  // A second call finds field 0 null and deletes nothing, so script may call destroy repeatedly.
  if (auto* native = static_cast<WrappedObjectBase*>(ReadNativeField(receiver))) delete native;
  receiver->SetAlignedPointerInInternalField(0, nullptr);
}

void ReportWrapperDestroyed(const v8::FunctionCallbackInfo<v8::Value>& info) {
  info.GetReturnValue().Set(IsScriptWrapperDestroyed(info.Holder()));
}

// The key under which each isolate keeps its is-destroyed template.
constexpr char kIsDestroyedTemplateKey = 0;

}  // namespace

WrappedObjectBase::~WrappedObjectBase() {
  // isolate_ is null for an object that was never bound, which has nothing to untrack. Clearing
  // field 0 below keeps a wrapper that outlives the object from leading to freed memory.
  if (isolate_) IsolateBindingData::Untrack(isolate_, this);
  if (!wrapper_.IsEmpty()) {
    v8::HandleScope scope(isolate_);
    v8::Local<v8::Object> wrapper = wrapper_.Get(isolate_);
    wrapper->SetAlignedPointerInInternalField(0, nullptr);
    wrapper_.ClearWeak();
    wrapper_.Reset();
  }
  isolate_ = nullptr;
}

v8::Local<v8::Object> WrappedObjectBase::GetWrapper() const {
  if (wrapper_.IsEmpty()) return v8::Local<v8::Object>();
  return wrapper_.Get(isolate_);
}

void WrappedObjectBase::BindToCall(ScriptArguments* args) {
  InitWithWrapper(args->isolate(), args->GetHolder());
}

void WrappedObjectBase::InitWithWrapper(v8::Isolate* isolate, v8::Local<v8::Object> wrapper) {
  // Binding happens once per object: a second wrapper would keep its pointer in field 0 after
  // deletion, as the destructor clears just the one in wrapper_.
  CHECK(wrapper_.IsEmpty()) << "native object bound to a second wrapper";
  CHECK_EQ(wrapper->InternalFieldCount(), kWrapperFieldCount);
  isolate_ = isolate;
  wrapper->SetAlignedPointerInInternalField(0, this);
  wrapper_.Reset(isolate, wrapper);
  // The weak handle lets the wrapper be collected, and that collection then deletes the native
  // object. Tracking covers objects whose wrapper has not been collected when the isolate's data
  // goes away.
  wrapper_.SetWeak(this, &FirstWeakCallback, v8::WeakCallbackType::kParameter);
  IsolateBindingData::Track(isolate, this,
                            [](void* object) { delete static_cast<WrappedObjectBase*>(object); });

  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Value> setup;
  if (wrapper->Get(context, StringToScriptSymbol(isolate, kWrapperSetupMethod)).ToLocal(&setup) &&
      setup->IsFunction()) {
    // The setup function runs last, with the pointer and tracking in place, so it can already use
    // the wrapper. An exception thrown by the call is swallowed and does not undo the binding.
    v8::TryCatch ignore(isolate);
    v8::MaybeLocal<v8::Value> ignored = setup.As<v8::Function>()->Call(context, wrapper, 0, nullptr);
    (void)ignored;
  }
}

// Afterwards script sees the wrapper as destroyed, and its collection no longer deletes the native
// object. wrapper_ itself stays set, so GetWrapper still returns the object.
void WrappedObjectBase::DetachFromWrapper() {
  if (wrapper_.IsEmpty()) return;
  v8::HandleScope scope(isolate_);
  wrapper_.Get(isolate_)->SetAlignedPointerInInternalField(0, nullptr);
  wrapper_.ClearWeak();
}

void WrappedObjectBase::FirstWeakCallback(const v8::WeakCallbackInfo<WrappedObjectBase>& info) {
  WrappedObjectBase* object = info.GetParameter();
  // V8 requires the handle to be reset in the first pass and allows no other use of its API there,
  // so the deletion, which may run arbitrary destructors, waits for the second pass.
  object->wrapper_.Reset();
  // From here the second pass owns the object, even if the isolate's data is disposed first.
  IsolateBindingData::Untrack(object->isolate_, object);
  info.SetSecondPassCallback(&SecondWeakCallback);
}

void WrappedObjectBase::SecondWeakCallback(const v8::WeakCallbackInfo<WrappedObjectBase>& info) {
  if (WrappedObjectBase* object = info.GetParameter()) delete object;
}

void* GetWrapperNativePointer(v8::Local<v8::Object> wrapper) {
  // The field count is the whole test: the native type is not checked, so the caller must know
  // what kind of object it passes.
  if (wrapper->InternalFieldCount() != kWrapperFieldCount) return nullptr;
  return ReadNativeField(wrapper);
}

void* GetWrappedNativePointer(v8::Local<v8::Value> value) {
  if (value.IsEmpty() || !value->IsObject()) return nullptr;
  return GetWrapperNativePointer(value.As<v8::Object>());
}

bool IsScriptWrapperDestroyed(v8::Local<v8::Object> object) {
  // An object without internal fields counts as destroyed, since it has no native object behind
  // it.
  if (object->InternalFieldCount() < 1) return true;
  return ReadNativeField(object) == nullptr;
}

void AddDestroyMethods(v8::Isolate* isolate, v8::Local<v8::FunctionTemplate> constructor) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  // The address of the key identifies the template, not its value. One is-destroyed template
  // serves all classes of an isolate because it only tests field 0, while destroy is made anew for
  // each class to carry that class's signature.
  v8::Local<v8::FunctionTemplate> is_destroyed = data->GetFunctionTemplate(&kIsDestroyedTemplateKey);
  if (is_destroyed.IsEmpty()) {
    is_destroyed = v8::FunctionTemplate::New(isolate, &ReportWrapperDestroyed);
    is_destroyed->RemovePrototype();
    data->SetFunctionTemplate(&kIsDestroyedTemplateKey, is_destroyed);
  }
  // The receiver check of the destroy method is the type tag: only instances of this class reach
  // the handler, so the pointer it deletes is always one of this class's native objects.
  v8::Local<v8::FunctionTemplate> destroy = v8::FunctionTemplate::New(
      isolate, &DestroyWrappedNativeObject, v8::Local<v8::Value>(),
      v8::Signature::New(isolate, constructor));
  destroy->RemovePrototype();

  v8::Local<v8::ObjectTemplate> prototype = constructor->PrototypeTemplate();
  prototype->Set(StringToScriptSymbol(isolate, kDestroyMethodName), destroy);
  prototype->Set(StringToScriptSymbol(isolate, kIsDestroyedMethodName), is_destroyed);
}

}  // namespace runtime
