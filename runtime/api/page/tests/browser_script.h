// A plain isolate and context for the browser's page objects, made and used on one thread (the
// harness's browser thread). Its script records what page objects emit into the array `emitted`
// (recordEmits(object)), calling onEmit(name, event, ...values) when set. The page's loading and
// navigation events (and the view host's going) are left out unless the test empties `unrecorded`.
#ifndef BRONTILE_RUNTIME_API_PAGE_TESTS_BROWSER_SCRIPT_H_
#define BRONTILE_RUNTIME_API_PAGE_TESTS_BROWSER_SCRIPT_H_

#include <v8.h>

#include <string>

#include "engine/renderer/script_engine.h"
#include "runtime/common/isolate_data.h"

namespace runtime::testing {

class BrowserScript {
 public:
  BrowserScript() : isolate_(ExposeGc()) {
    v8::HandleScope handles(isolate());
    v8::Local<v8::Context> context = v8::Context::New(isolate());
    context->Enter();
    context_.Reset(isolate(), context);
    Run("globalThis.emitted = [];"
        "globalThis.unrecorded = new Set(['loading-started', 'loading-stopped', 'navigation-started',"
        "  'navigation-redirected', 'frame-navigated', 'navigated', 'provisional-load-failed', 'document-ready',"
        "  'title-updated', 'frame-load-finished', 'load-finished', 'frame-added', 'console-output',"
        "  'navigation-entry-committed', 'page-icons-updated', 'main-frame-ready', 'view-host-deleted',"
        "  'current-view-host-deleted']);"
        "globalThis.describe = (v) => v === null ? 'null' : typeof v === 'object' ? JSON.stringify(v) : String(v);"
        "globalThis.recordEmits = (object) => { object.emit = function (name, event, ...values) {"
        "  if (unrecorded.has(name)) return false;"
        "  emitted.push({name, event, values}); if (globalThis.onEmit) onEmit(name, event, ...values); return 'emitted'; } };");
  }
  ~BrowserScript() {
    {
      v8::HandleScope handles(isolate());
      context_.Get(isolate())->Exit();
    }
    context_.Reset();
    DisposeIsolateBindingData(isolate());
  }

  v8::Isolate* isolate() const { return isolate_.isolate(); }
  v8::Local<v8::Context> context() const { return context_.Get(isolate()); }

  // The completion value as text (describe()), or "threw: <message>". Call inside a handle scope.
  std::string Run(const std::string& source) {
    v8::TryCatch try_catch(isolate());
    v8::Local<v8::String> code = v8::String::NewFromUtf8(isolate(), source.c_str()).ToLocalChecked();
    v8::Local<v8::Script> script;
    v8::Local<v8::Value> value;
    if (!v8::Script::Compile(context(), code).ToLocal(&script) || !script->Run(context()).ToLocal(&value))
      return "threw: " + std::string(*v8::String::Utf8Value(isolate(), try_catch.Exception()));
    v8::Local<v8::Function> describe =
        context()->Global()->Get(context(), Text("describe")).ToLocalChecked().As<v8::Function>();
    v8::Local<v8::Value> text;
    if (!describe->Call(context(), v8::Undefined(isolate()), 1, &value).ToLocal(&text)) return "<undescribable>";
    return *v8::String::Utf8Value(isolate(), text);
  }

  void SetGlobal(const std::string& name, v8::Local<v8::Value> value) {
    context()->Global()->Set(context(), Text(name), value).Check();
  }
  v8::Local<v8::String> Text(const std::string& text) {
    return v8::String::NewFromUtf8(isolate(), text.c_str()).ToLocalChecked();
  }
  // Full collections, weak callbacks of both passes included.
  void CollectGarbage() {
    for (int i = 0; i < 3; ++i) isolate()->RequestGarbageCollectionForTesting(v8::Isolate::kFullGarbageCollection);
  }

 private:
  // Forced collections need the engine's flag; it is read when they are asked for.
  static uv_loop_t* ExposeGc() {
    v8::V8::SetFlagsFromString("--expose-gc");
    return nullptr;
  }

  engine::RendererIsolate isolate_;
  v8::Global<v8::Context> context_;
};

}  // namespace runtime::testing

#endif  // BRONTILE_RUNTIME_API_PAGE_TESTS_BROWSER_SCRIPT_H_
