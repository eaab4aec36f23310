// Script-constructible native objects (windows, views and similar objects that a script makes
// with `new`) and the destroy methods of their prototypes.
//
// The script constructor makes the native object, which then adopts the constructor call's
// receiver as its wrapper: the wrapper has exactly one internal field, which holds the native
// object's address while both live. The native object is deleted when the engine collects the
// wrapper; deleting it natively first detaches it from the wrapper, which then counts as destroyed.
#ifndef BRONTILE_RUNTIME_COMMON_WRAPPED_OBJECT_H_
#define BRONTILE_RUNTIME_COMMON_WRAPPED_OBJECT_H_

#include <v8.h>

#include <cstdint>

namespace runtime {

class ScriptArguments;

// The key of the optional script-side initialisation method run when a wrapper is bound.
inline constexpr char kWrapperSetupMethod[] = "_setup";
// Names of the methods AddDestroyMethods puts on a prototype.
inline constexpr char kDestroyMethodName[] = "destroy";
inline constexpr char kIsDestroyedMethodName[] = "isDestroyed";

class WrappedObjectBase {
 public:
  WrappedObjectBase(const WrappedObjectBase&) = delete;
  WrappedObjectBase& operator=(const WrappedObjectBase&) = delete;
  virtual ~WrappedObjectBase();

  // The wrapper, or an empty handle when there is none (not bound yet, or collected).
  v8::Local<v8::Object> GetWrapper() const;
  v8::Isolate* isolate() const { return isolate_; }

  // Binds the object to the current call's receiver (the holder in a property access). Script
  // constructors of derived classes call it once, at the end of construction.
  void BindToCall(ScriptArguments* args);

 protected:
  WrappedObjectBase() = default;

  // Stores this object in internal field 0 of `wrapper`, holds the wrapper weakly and runs the
  // wrapper's `_setup` method when it has one. Binding twice ends the process. Derived classes
  // may extend it and must call it.
  virtual void InitWithWrapper(v8::Isolate* isolate, v8::Local<v8::Object> wrapper);

  // Cuts the wrapper's link to this object (the wrapper counts as destroyed from now on) and holds
  // the wrapper strongly, so that collecting it can no longer delete the object; GetWrapper still
  // answers it. For objects that end their script life before their native one.
  void DetachFromWrapper();

 private:
  static void FirstWeakCallback(const v8::WeakCallbackInfo<WrappedObjectBase>& info);
  static void SecondWeakCallback(const v8::WeakCallbackInfo<WrappedObjectBase>& info);

  v8::Global<v8::Object> wrapper_;
  v8::Isolate* isolate_ = nullptr;
};

// Internal field `index` as a native pointer. A field that holds a script value instead (one never
// set stays undefined) reads as null, so a stray object is never taken for a native one.
inline void* ReadInternalPointer(v8::Local<v8::Object> object, int index) {
  // Aligned pointers are stored untagged; a script value carries the engine's heap-object tag.
  void* raw = object->GetAlignedPointerFromInternalField(index);
  if (reinterpret_cast<uintptr_t>(raw) & v8::internal::kHeapObjectTag) return nullptr;
  return raw;
}

// Internal field 0 of a receiver that the engine's receiver check has proven to be an instance of
// a script-constructible class (a plain API object with one internal field): read at its fixed
// place in the object, without asking the engine for the object's kind. Null as above. Templates
// that inherit from such a class keep its one internal field: their instances pass the same
// receiver check.
inline void* ReadReceiverPointer(v8::Local<v8::Object> receiver) {
#if defined(V8_COMPRESS_POINTERS) || defined(V8_SANDBOXED_EXTERNAL_POINTERS) || defined(V8_ENABLE_CHECKS)
  return ReadInternalPointer(receiver, 0);
#else
  using Internals = v8::internal::Internals;
  v8::internal::Address object = *reinterpret_cast<v8::internal::Address*>(*receiver);
  auto raw = Internals::ReadRawField<v8::internal::Address>(object, Internals::kJSObjectHeaderSize);
  if (raw & v8::internal::kHeapObjectTag) return nullptr;
  return reinterpret_cast<void*>(raw);
#endif
}

// The native pointer in internal field 0 of a wrapper; null unless `value` is an object with
// exactly one internal field holding a pointer (null too once the native object is gone).
void* GetWrappedNativePointer(v8::Local<v8::Value> value);

// The same for a value known to be an object.
void* GetWrapperNativePointer(v8::Local<v8::Object> wrapper);

// True when the object has no internal field or its internal field 0 holds no native object.
bool IsScriptWrapperDestroyed(v8::Local<v8::Object> object);

// Adds the destroy method and the is-destroyed query to the prototype template of a
// script-constructible class. The destroy method accepts only receivers made from `constructor`
// (or a template inheriting from it) and raises the engine's TypeError for any other, so that it
// never deletes an object of a different class. The is-destroyed query accepts any receiver.
void AddDestroyMethods(v8::Isolate* isolate, v8::Local<v8::FunctionTemplate> constructor);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_WRAPPED_OBJECT_H_
