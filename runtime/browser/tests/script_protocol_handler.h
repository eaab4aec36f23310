// A protocol handler for tests that hands each load to the script's global function `handler` as
// (url, method, reply); the reply function runs at most once.
#ifndef BRONTILE_RUNTIME_BROWSER_TESTS_SCRIPT_PROTOCOL_HANDLER_H_
#define BRONTILE_RUNTIME_BROWSER_TESTS_SCRIPT_PROTOCOL_HANDLER_H_

#include <gtest/gtest.h>
#include <v8.h>

#include "runtime/browser/net/protocol_registry.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/script_converter.h"

namespace runtime::testing {

inline ProtocolHandler ScriptProtocolHandler(v8::Isolate* isolate) {
  return base::BindRepeating(
      [](v8::Isolate* isolate, const engine::ResourceRequest& request, ProtocolReplyCallback reply) {
        v8::HandleScope scope(isolate);
        v8::Local<v8::Context> context = isolate->GetCurrentContext();
        v8::Local<v8::Value> handler =
            context->Global()->Get(context, StringToScript(isolate, "handler")).ToLocalChecked();
        v8::Local<v8::Value> args[] = {StringToScript(isolate, request.url.spec()),
                                       StringToScript(isolate, request.method),
                                       OnceCallbackToScriptFunction(isolate, std::move(reply))};
        ASSERT_FALSE(handler.As<v8::Function>()->Call(context, context->Global(), 3, args).IsEmpty());
      },
      isolate);
}

}  // namespace runtime::testing

#endif  // BRONTILE_RUNTIME_BROWSER_TESTS_SCRIPT_PROTOCOL_HANDLER_H_
