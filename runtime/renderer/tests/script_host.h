// A script engine for tests and the test host: the engine and its platform, one isolate locked and
// entered on the calling thread, and one context entered. The runtime's once-per-process
// initialisation runs on the first host of the process, after the engine is up (as in the browser).
#ifndef BRONTILE_RUNTIME_RENDERER_TESTS_SCRIPT_HOST_H_
#define BRONTILE_RUNTIME_RENDERER_TESTS_SCRIPT_HOST_H_

#include <node.h>
#include <uv.h>
#include <v8.h>

#include <memory>
#include <optional>

#include "runtime/renderer/runtime_bindings.h"

namespace runtime::testing {

class ScriptHost {
 public:
  // Makes bindings of `kind` and initialises the runtime with them once per process.
  explicit ScriptHost(RuntimeKind kind);
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;
  ~ScriptHost();

  v8::Isolate* isolate() const { return isolate_; }
  v8::Local<v8::Context> context() const { return context_.Get(isolate_); }
  node::MultiIsolatePlatform* platform() const;
  RuntimeBindings* bindings() const { return bindings_.get(); }
  // Drops the bindings before the isolate goes.
  void ResetBindings() { bindings_.reset(); }

 private:
  std::unique_ptr<RuntimeBindings> bindings_;
  std::unique_ptr<node::ArrayBufferAllocator> allocator_;
  v8::Isolate* isolate_ = nullptr;
  std::optional<v8::Locker> locker_;
  v8::Global<v8::Context> context_;
};

}  // namespace runtime::testing

#endif  // BRONTILE_RUNTIME_RENDERER_TESTS_SCRIPT_HOST_H_
