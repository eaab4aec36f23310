// A script function shared by any number of owners on any thread. The last release deletes the
// record: on the browser's main thread in the browser process (posted there from other threads),
// on the releasing thread elsewhere (which must then be the isolate's thread).
#ifndef BRONTILE_RUNTIME_COMMON_SHARED_SCRIPT_FUNCTION_H_
#define BRONTILE_RUNTIME_COMMON_SHARED_SCRIPT_FUNCTION_H_

#include <v8.h>

#include <atomic>
#include <cstdint>

namespace runtime {

class SharedScriptFunction {
 public:
  SharedScriptFunction(const SharedScriptFunction&) = delete;
  SharedScriptFunction& operator=(const SharedScriptFunction&) = delete;

 private:
  friend SharedScriptFunction* CreateSharedScriptFunction(v8::Isolate*, v8::Local<v8::Function>);
  friend SharedScriptFunction* CopySharedScriptFunction(SharedScriptFunction*);
  friend void ReleaseSharedScriptFunction(SharedScriptFunction*);
  friend bool IsSharedScriptFunctionAlive(const SharedScriptFunction*);
  friend v8::Local<v8::Function> GetSharedScriptFunctionHandle(const SharedScriptFunction*,
                                                                v8::Isolate*);
  friend struct SharedScriptFunctionDeleter;

  SharedScriptFunction(v8::Isolate* isolate, v8::Local<v8::Function> function);
  ~SharedScriptFunction();
  void AddRef();

  std::atomic<int32_t> refs_{0};
  v8::Global<v8::Function> function_;
};

// A new record holding one reference; its handle is empty when `function` is.
SharedScriptFunction* CreateSharedScriptFunction(v8::Isolate* isolate,
                                                 v8::Local<v8::Function> function);
// Adds a reference; null copies as null.
SharedScriptFunction* CopySharedScriptFunction(SharedScriptFunction* function);
// Drops a reference (null does nothing).
void ReleaseSharedScriptFunction(SharedScriptFunction* function);
bool IsSharedScriptFunctionAlive(const SharedScriptFunction* function);
// The function, or an empty handle.
v8::Local<v8::Function> GetSharedScriptFunctionHandle(const SharedScriptFunction* function,
                                                      v8::Isolate* isolate);

// How many records exist; for tests.
int32_t GetLiveSharedScriptFunctionCountForTesting();

// An owning pointer: copies add references, destruction releases.
class SharedScriptFunctionRef {
 public:
  SharedScriptFunctionRef() = default;
  SharedScriptFunctionRef(v8::Isolate* isolate, v8::Local<v8::Function> function)
      : function_(CreateSharedScriptFunction(isolate, function)) {}
  SharedScriptFunctionRef(const SharedScriptFunctionRef& other)
      : function_(CopySharedScriptFunction(other.function_)) {}
  SharedScriptFunctionRef(SharedScriptFunctionRef&& other) noexcept : function_(other.function_) {
    other.function_ = nullptr;
  }
  SharedScriptFunctionRef& operator=(SharedScriptFunctionRef other) noexcept {
    std::swap(function_, other.function_);
    return *this;
  }
  ~SharedScriptFunctionRef() { ReleaseSharedScriptFunction(function_); }

  SharedScriptFunction* get() const { return function_; }
  bool IsAlive() const { return IsSharedScriptFunctionAlive(function_); }
  v8::Local<v8::Function> Get(v8::Isolate* isolate) const {
    return GetSharedScriptFunctionHandle(function_, isolate);
  }

 private:
  SharedScriptFunction* function_ = nullptr;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_SHARED_SCRIPT_FUNCTION_H_
