// A copyable strong reference to a script object; each copy holds its own handle to the same
// object.
#ifndef BRONTILE_RUNTIME_COMMON_PERSISTENT_OBJECT_REF_H_
#define BRONTILE_RUNTIME_COMMON_PERSISTENT_OBJECT_REF_H_

#include <v8.h>

namespace runtime {

class PersistentObjectRef {
 public:
  PersistentObjectRef() = default;
  PersistentObjectRef(v8::Isolate* isolate, v8::Local<v8::Object> object)
      : isolate_(isolate), handle_(isolate, object) {}
  PersistentObjectRef(const PersistentObjectRef& other) : isolate_(other.isolate_) {
    if (!other.handle_.IsEmpty()) handle_.Reset(isolate_, other.handle_);
  }
  PersistentObjectRef& operator=(const PersistentObjectRef& other) {
    if (this == &other) return *this;
    handle_.Reset();
    isolate_ = other.isolate_;
    if (!other.handle_.IsEmpty()) handle_.Reset(isolate_, other.handle_);
    return *this;
  }
  ~PersistentObjectRef() { handle_.Reset(); }

  bool IsEmpty() const { return handle_.IsEmpty(); }
  v8::Isolate* isolate() const { return isolate_; }
  // The object, or an empty handle.
  v8::Local<v8::Object> Get() const {
    return handle_.IsEmpty() ? v8::Local<v8::Object>() : handle_.Get(isolate_);
  }

 private:
  v8::Isolate* isolate_ = nullptr;
  v8::Global<v8::Object> handle_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_PERSISTENT_OBJECT_REF_H_
