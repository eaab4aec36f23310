// Helpers of the runtime tests: an environment whose browser set-up script is the test's, and
// running script in a context.
#ifndef BRONTILE_RUNTIME_RENDERER_TESTS_TEST_SCRIPTS_H_
#define BRONTILE_RUNTIME_RENDERER_TESTS_TEST_SCRIPTS_H_

#include <v8.h>

#include <string>

#include "runtime/renderer/runtime_environment.h"
#include "runtime/renderer/tests/script_host.h"

namespace runtime::testing {

// Creates, binds and loads an environment of the host's kind whose set-up script is `setup`
// (a function body of (process, require)).
inline RuntimeEnvironmentHandle LoadEnvironmentWithSetup(ScriptHost& host, const std::string& setup) {
  v8::HandleScope handles(host.isolate());
  SetBuiltinScriptForTesting(GetSetupScriptId(host.bindings()->kind()), setup);
  RuntimeEnvironmentHandle environment =
      CreateRuntimeEnvironment(host.bindings(), host.context(), host.platform(), {"brontile"}, {});
  if (!environment) return nullptr;
  host.bindings()->SetRuntimeEnvironment(environment.get());
  LoadScriptEnvironment(host.bindings(), environment.get());
  return environment;
}

// Runs `source` in the context; its result as a string ("<threw>" when it threw).
inline std::string Evaluate(v8::Local<v8::Context> context, const std::string& source) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::EscapableHandleScope handles(isolate);
  v8::Context::Scope scope(context);
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::String> text = v8::String::NewFromUtf8(isolate, source.c_str()).ToLocalChecked();
  v8::Local<v8::Script> script;
  v8::Local<v8::Value> result;
  if (!v8::Script::Compile(context, text).ToLocal(&script) || !script->Run(context).ToLocal(&result))
    return "<threw>";
  v8::String::Utf8Value utf8(isolate, result);
  return *utf8 ? *utf8 : "";
}

}  // namespace runtime::testing

#endif  // BRONTILE_RUNTIME_RENDERER_TESTS_TEST_SCRIPTS_H_
