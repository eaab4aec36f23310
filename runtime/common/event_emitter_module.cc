/*
 * Puts `registerEmitterPrototype` on the module's exports; script calls it with an object, which
 * goes to SetEventEmitterPrototype for the calling isolate.
 */
#include "runtime/common/event_emitter_module.h"

#include "base/logging.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/script_dictionary.h"

namespace runtime {
namespace {

void RegisterPrototype(ScriptArguments* args) {
  v8::Local<v8::Object> prototype;
  if (!args->GetNext(&prototype)) {
    args->ThrowArgumentsConversionError();
    return;
  }
  SetEventEmitterPrototype(args->isolate(), prototype);
}

}  // namespace

void InitEventEmitterModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                            void*) {
  v8::Isolate* isolate = context->GetIsolate();
  ScriptDictionary dictionary(isolate, exports);
  v8::Local<v8::Function> function =
      WrapNativeCallbackAsFunction(isolate, base::BindRepeating(&RegisterPrototype), /*one_time=*/true);
  // Making the function and setting the property can each fail, and either ends the process:
  // without this function script could not hand over the prototype that GetEventEmitterPrototype
  // insists on.
  CHECK(!function.IsEmpty() && dictionary.SetValue("registerEmitterPrototype", function))
      << "cannot make the emitter prototype's registration";
}

BRONTILE_LINKED_MODULE(RegisterEventEmitterModule, kEventEmitterModuleName, InitEventEmitterModule)

}  // namespace runtime
