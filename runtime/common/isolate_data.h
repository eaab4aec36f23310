// Per-isolate state of the binding layer: the object templates of engine-wrappable classes, the
// shared function templates, and the native records that the engine would free only by collecting
// their script side (callback holders, wrapped objects). Used on the isolate's thread; the owner of
// the isolate calls DisposeIsolateBindingData before disposing it, which frees those records: an
// isolate's disposal runs no weak callbacks, so without it they would outlive it.
#ifndef BRONTILE_RUNTIME_COMMON_ISOLATE_DATA_H_
#define BRONTILE_RUNTIME_COMMON_ISOLATE_DATA_H_

#include <v8.h>

#include <memory>
#include <unordered_map>

namespace runtime {

class IsolateBindingData {
 public:
  // Created on first use.
  static IsolateBindingData* For(v8::Isolate* isolate);

  explicit IsolateBindingData(v8::Isolate* isolate) : isolate_(isolate) {}
  ~IsolateBindingData();
  IsolateBindingData(const IsolateBindingData&) = delete;
  IsolateBindingData& operator=(const IsolateBindingData&) = delete;

  // Templates kept under the address of a static key (a wrapper-type record, or any constant).
  v8::Local<v8::ObjectTemplate> GetObjectTemplate(const void* key) const;
  void SetObjectTemplate(const void* key, v8::Local<v8::ObjectTemplate> tmpl);
  v8::Local<v8::FunctionTemplate> GetFunctionTemplate(const void* key) const;
  void SetFunctionTemplate(const void* key, v8::Local<v8::FunctionTemplate> tmpl);
  // The constructors of engine-wrappable classes' templates, under their wrapper-type records
  // (apart from the function templates above, which classes keep under the same records).
  v8::Local<v8::FunctionTemplate> GetWrapperConstructor(const void* info) const;
  void SetWrapperConstructor(const void* info, v8::Local<v8::FunctionTemplate> constructor);

  // A record a caller keeps under the address of a static key (null until set), freed with
  // `destroy` when the isolate's data goes, after the tracked records below.
  void* GetRecord(const void* key) const;
  void SetRecord(const void* key, void* record, void (*destroy)(void*));

  // Records `object` to be freed with `destroy` when the isolate's data is disposed. Untrack
  // forgets it (from its destructor).
  static void Track(v8::Isolate* isolate, void* object, void (*destroy)(void*));
  static void Untrack(v8::Isolate* isolate, void* object);

 private:
  friend void DisposeIsolateBindingData(v8::Isolate* isolate);

  v8::Isolate* isolate_;
  std::unordered_map<const void*, v8::Global<v8::ObjectTemplate>> object_templates_;
  std::unordered_map<const void*, v8::Global<v8::FunctionTemplate>> function_templates_;
  std::unordered_map<const void*, v8::Global<v8::FunctionTemplate>> wrapper_constructors_;
  std::unordered_map<void*, void (*)(void*)> tracked_;
  std::unordered_map<const void*, std::unique_ptr<void, void (*)(void*)>> records_;
};

void DisposeIsolateBindingData(v8::Isolate* isolate);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_ISOLATE_DATA_H_
