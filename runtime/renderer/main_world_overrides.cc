// The main world's part of embedded pages: the embedded-page script and the overrides object it
// gets from the renderer client.
#include <tuple>
#include <string>
#include <vector>

#include "engine/renderer/renderer_registries.h"
#include "runtime/common/framework_interfaces.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/script_converter.h"
#include "runtime/renderer/context_bridge.h"
#include "runtime/renderer/renderer_client_common.h"
#include "runtime/renderer/runtime_environment.h"
#include "runtime/renderer/web_frame_object.h"

namespace runtime {
namespace {

inline constexpr char kEmbeddedPagesScriptId[] = "brontile/embedded_pages";
inline constexpr char kOverridesParameter[] = "frameworkApi";

}  // namespace

// Runs `function` in the creation context of `object`, with the page element's name allowed to be
// defined there.
void AllowEmbeddedPageDefinition(v8::Isolate* isolate, v8::Local<v8::Object> object, v8::Local<v8::Function> function) {
  // The function body works on handles made here, so the scope comes before the context lookup.
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context;
  // The context is taken from the object, not from the caller, so the definition lands in the
  // world that owns `object`. When that context can no longer be had, `function` is silently not
  // run.
  if (!object->GetCreationContext().ToLocal(&context)) return;
  v8::Context::Scope scope(context);
  // A local, so it ends when this function returns: a definition that `function` puts off to a
  // later task runs outside it.
  engine::ElementNameScope element_names(kPageElementName);
  if (!engine::RenderFrame::ForContext(context)) return;
  std::ignore = engine::RunFunctionInContext(context, function);
}

namespace {

// Tags the object with a private property. Private::ForApi gives the same key for the same string
// throughout the isolate, so other native code can find the tag by name, while the page's own
// script can neither list nor read it.
void MarkEmbeddedPage(v8::Isolate* isolate, v8::Local<v8::Object> object) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  std::ignore = object->SetPrivate(context, v8::Private::ForApi(isolate, StringToScript(isolate, kEmbeddedPageMarkerKey)),
                           v8::True(isolate));
}

}  // namespace

// Gathers two native functions and, where it can be had, the framework world's internals in one
// object, then hands that object to the built-in script as its only argument. With the preference
// off, nothing is made and the script does not run.
void RendererClientCommon::InstallMainWorldOverrides(v8::Local<v8::Context> context, engine::RenderFrame* frame) {
  const engine::PagePreferencesRecord preferences = frame->page_preferences();
  if (!preferences.embeddedPagesEnabled) return;
  v8::Isolate* isolate = context->GetIsolate();
  v8::HandleScope handles(isolate);
  v8::Context::Scope scope(context);

  ScriptDictionary overrides = ScriptDictionary::CreateEmpty(isolate);
  SetDictionaryMethod<&AllowEmbeddedPageDefinition>(overrides, "allowEmbeddedPageDefinition");
  SetDictionaryMethod<&MarkEmbeddedPage>(overrides, "markEmbeddedPage");

  // This part is optional: with no framework context, no stored internals or a failed pass, the
  // script still runs, and its object merely lacks `embeddedPageInternals`.
  v8::Local<v8::Context> framework = GetFrameworkContext(frame, isolate);
  if (!framework.IsEmpty()) {
    v8::Local<v8::Object> global = framework->Global();
    v8::Local<v8::Value> internals;
    v8::Local<v8::Private> key = v8::Private::ForApi(isolate, StringToScript(isolate, kEmbeddedPageInternalsKey));
    // Asked first because GetPrivate yields undefined for a missing key, which would otherwise be
    // passed on as though it were the internals.
    if (global->HasPrivate(framework, key).FromMaybe(false) && global->GetPrivate(framework, key).ToLocal(&internals)) {
      BridgeObjectCache cache;
      // Keeps an exception thrown during the pass from staying pending when the script is compiled
      // and called below.
      v8::TryCatch failed_pass(isolate);
      v8::Local<v8::Value> passed;
      if (PassValueAcrossWorlds(framework, context, internals, global, &cache, /*dynamic_properties=*/false, 0,
                                BridgeErrorSide::kSourceSide)
              .ToLocal(&passed))
        std::ignore = overrides.SetValue("embeddedPageInternals", passed);
    }
  }

  // Parameter names and arguments pair up by position, so the two lists must keep the same length
  // and order.
  std::ignore = CompileAndCallBuiltinScript(context, kEmbeddedPagesScriptId, {StringToScript(isolate, kOverridesParameter)},
                                    {overrides.object()});
}

}  // namespace runtime
