/*
 * Gives page script a "WebFrame" object through which it can look up frames, set zoom, insert text
 * and style sheets, run code in script worlds and plug in a spell checker. InitWebFrameModule
 * exports one for the frame that owns the exports object, and the lookups wrap other frames the
 * same way. Each object watches its frame and drops the pointer when the frame is destroyed;
 * methods that need the frame then throw, or reject their promise. Script execution runs from
 * BeginExecution, which parses the arguments and makes the promise, through the frame's request to
 * HandleScriptResults, which settles callback and promise.
 */
#include "runtime/renderer/web_frame_object.h"

#include <bit>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "base/memory/memory_pressure_listener.h"
#include "base/strings/utf.h"
#include "engine/common/page_url.h"
#include "engine/renderer/script_engine.h"
#include "render_common/zoom_level.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/engine_scopes.h"
#include "runtime/common/framework_interfaces.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/object_template_builder.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_promise.h"
#include "runtime/common/shared_script_function.h"
#include "runtime/common/value_converters.h"
#include "runtime/renderer/context_bridge.h"
#include "runtime/renderer/renderer_client_common.h"
#include "runtime/renderer/renderer_message_service.h"
#include "runtime/renderer/spell_check_client.h"
#include "runtime/renderer/text_service.h"
#include "runtime/renderer/world_bridge_module.h"

namespace runtime {
// What an execution request keeps until its results come: the call's promise and its callback.
struct ExecuteRequestState {
  // One unique_ptr owns the state: it goes from BeginExecution to the caller and then into the
  // bound results callback, so a request is settled by whoever holds it at the time.
  explicit ExecuteRequestState(ScriptPromise promise) : promise(std::move(promise)) {}
  ScriptPromise promise;
  SharedScriptFunctionRef callback;  // empty when none was given
};

namespace {

// Calls the script callback (result, error) in its own context, the function as its receiver.
void RunScriptResultCallback(v8::Isolate* isolate, const SharedScriptFunctionRef& callback,
                             v8::Local<v8::Value> result, v8::Local<v8::Value> error) {
  EngineLockScope lock(isolate);
  v8::HandleScope handles(isolate);
  // The function is held by a shared reference that may no longer be alive by the time the results
  // come; the callback is then skipped, while the caller still settles the promise.
  if (!callback.IsAlive()) return;
  v8::Local<v8::Function> function = callback.Get(isolate);
  v8::Local<v8::Context> context;
  if (!function->GetCreationContext().ToLocal(&context)) return;
  MicrotaskCheckpointScope microtasks(isolate, context->GetMicrotaskQueue(), /*skip_browser_checkpoint=*/true);
  v8::Context::Scope scope(context);
  // Catches what the callback throws, so that an error in it neither reaches the code that
  // delivered the results nor keeps the promise from being settled afterwards.
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::Value> arguments[] = {result, error};
  std::ignore = function->Call(context, function, 2, arguments);
}

// A failed request: the callback gets (undefined, Error(message)), made in the promise's context,
// then the promise rejects with the message.
void FailRequest(ExecuteRequestState* state, std::string_view message) {
  v8::Isolate* isolate = state->promise.isolate();
  v8::HandleScope handles(isolate);
  // The callback is optional; the promise is settled either way.
  if (state->callback.get()) {
    v8::Local<v8::Context> context = state->promise.GetContext();
    // V8 builds an Error from the current context, so the promise's context has to be entered
    // first for the error to belong to the caller's world.
    v8::Context::Scope scope(context);
    v8::Local<v8::Value> error = v8::Exception::Error(StringToScript(isolate, message));
    RunScriptResultCallback(isolate, state->callback, v8::Undefined(isolate), error);
  }
  std::ignore = RejectScriptPromiseWithError(state->promise, message);
}

// The callback hears the value before the promise resolves, the same order as in FailRequest. The
// unused error argument is undefined.
void Succeed(ExecuteRequestState* state, v8::Local<v8::Value> value) {
  v8::Isolate* isolate = state->promise.isolate();
  if (state->callback.get()) RunScriptResultCallback(isolate, state->callback, value, v8::Undefined(isolate));
  std::ignore = ResolveScriptPromiseWithHandle(state->promise, value);
}

// Delivers the first result only. A value that belongs to another context than the promise's is
// copied across first, so the caller does not get the other world's own object.
void HandleScriptResults(std::unique_ptr<ExecuteRequestState> state,
                         const std::vector<v8::Local<v8::Value>>& results) {
  v8::Isolate* isolate = state->promise.isolate();
  v8::HandleScope handles(isolate);
  // An empty list and an empty first handle are separate failures with separate messages. The
  // second test also keeps the code below from calling methods on an empty handle.
  if (results.empty()) return FailRequest(state.get(), kNoResultMessage);
  v8::Local<v8::Value> result = results.front();
  if (result.IsEmpty()) return FailRequest(state.get(), kEmptyResultMessage);
  v8::Local<v8::Context> destination = state->promise.GetContext();
  v8::Local<v8::Context> source;
  // Primitives belong to no context and objects already made in the promise's context need no
  // copy, so both pass as they are. An object whose creation context cannot be had takes this way
  // too.
  if (!result->IsObject() || !result.As<v8::Object>()->GetCreationContext().ToLocal(&source) || source == destination)
    return Succeed(state.get(), result);
  // The cache lives for this one copy.
  BridgeObjectCache cache;
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::Value> copied;
  bool passed = false;
  {
    // The copy is made inside the destination context, and the scope ends before the outcome is
    // handled.
    v8::Context::Scope scope(destination);
    passed = PassValueAcrossWorlds(source, destination, result, source->Global(), &cache,
                                   /*dynamic_properties=*/false, 0, BridgeErrorSide::kSourceSide)
                 .ToLocal(&copied);
  }
  // Both tests count: a copy that came back while an exception was caught is still treated as a
  // failure.
  if (passed && !try_catch.HasCaught()) {
    v8::Context::Scope scope(destination);
    return Succeed(state.get(), copied);
  }
  std::string message = kCopyFailureMessage;
  // The text of the caught exception replaces the general message when it can be read as a string.
  if (try_catch.HasCaught() && !try_catch.Message().IsEmpty()) {
    std::string text;
    if (ConvertFromScript(isolate, try_catch.Message()->Get(), &text)) message = text;
  }
  // The caught exception is cleared before FailRequest goes back into the engine to make an error
  // and call script.
  try_catch.Reset();
  FailRequest(state.get(), message);
}

// The next argument when it passes `test` (it is then taken); empty otherwise, and the position
// stays.
template <typename Test>
v8::Local<v8::Value> TakeOptionalArgument(ScriptArguments* args, Test test) {
  // A property call passes no arguments, so there is nothing to take. The caller tells "absent"
  // from a value by the empty handle.
  if (args->is_property_call() || args->next() >= args->Length()) return v8::Local<v8::Value>();
  v8::Local<v8::Value> value = args->At(args->next());
  if (!test(value)) return v8::Local<v8::Value>();
  args->Skip();
  return value;
}

// Accepts the empty handle that TakeOptionalArgument gives for a missing argument; `out` is then
// left as it was, which for a new request means no callback.
bool ConvertScriptResultCallback(v8::Isolate* isolate, v8::Local<v8::Value> value, SharedScriptFunctionRef* out) {
  if (value.IsEmpty() || !value->IsFunction()) return false;
  *out = SharedScriptFunctionRef(isolate, value.As<v8::Function>());
  return true;
}

// Only the exact strings "author" and "user" are known. Anything else returns false and leaves
// `origin` alone, so the caller's default stands.
bool ConvertCssOrigin(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::StyleSheetOrigin* origin) {
  std::string text;
  if (!value->IsString() || !ConvertFromScript(isolate, value, &text)) return false;
  if (text == "author") {
    *origin = engine::StyleSheetOrigin::kAuthor;
    return true;
  }
  if (text == "user") {
    *origin = engine::StyleSheetOrigin::kUser;
    return true;
  }
  return false;
}

bool ReadCssOrigin(const ScriptDictionary& options, engine::StyleSheetOrigin* origin) {
  v8::Local<v8::Value> value;
  if (!internal::ReadDictionaryProperty(options, "cssOrigin", &value)) return false;
  return ConvertCssOrigin(options.isolate(), value, origin);
}

// The renderer's text service: none yet, so every word counts as spelled correctly.
// Whether the renderer's text service takes the word; its suggestions when it does not.
bool CheckWordSpelling(engine::RenderFrame* frame, const std::string& word, std::vector<std::u16string>* suggestions) {
  TextService* service = TextService::Current();
  // Without a service the word passes and `suggestions` is not touched.
  return !service || service->CheckWord(word, suggestions);
}

}  // namespace

// The name is also given to the method templates below as the type their receiver should have.
const WrapperTypeInfo WebFrameObject::kWrapperInfo = {"WebFrame"};

std::string BuildFrameGoneMessage(std::string_view member) {
  return std::string(kFrameGonePrefix) + std::string(member) + kFrameGoneSuffix;
}

// A null frame is accepted: such an object behaves like one whose frame is gone.
WebFrameObject::WebFrameObject(engine::RenderFrame* frame) : frame_(frame) {
  if (frame_) frame_->AddObserver(this);
}

WebFrameObject::~WebFrameObject() {
  // After OnFrameDestroyed the pointer is null, so nothing is called on a frame that no longer
  // exists.
  if (frame_) frame_->RemoveObserver(this);
}

void WebFrameObject::OnFrameDestroyed() { frame_ = nullptr; }

// Null means that a script exception is already pending. Callers must return at once, and what
// they return then is only a filler.
engine::RenderFrame* WebFrameObject::GetRenderFrameOrThrow(v8::Isolate* isolate, std::string_view member) const {
  if (frame_) return frame_;
  ScriptErrorThrower(isolate).ThrowError(BuildFrameGoneMessage(member));
  return nullptr;
}

WrappableTemplateBuilder WebFrameObject::GetObjectTemplateBuilder(v8::Isolate* isolate,
                                                                  v8::Local<v8::ObjectTemplate> tmpl) {
  InvokerOptions options;
  // The object the method is called on arrives as the lambda's first parameter, which is why the
  // lambdas below begin with `self`.
  options.receiver_is_first_argument = true;
  options.receiver_type_name = kWrapperInfo.type_name;
  // std::function deduces the signature from the lambda's parameter types, and the arguments are
  // converted by it. A lambda with `auto` parameters could not be used here, as it has no single
  // signature to deduce.
  auto method = [&](auto function) { return CreateMethodTemplate(isolate, std::function(function), options); };
  using Self = WebFrameObject;
  auto relative = [&](const char* which) {
    // Captures the bare pointer, which must stay valid as long as the template does; the string
    // literals passed below last for the whole program.
    return method([which](Self* self, v8::Isolate* iso) { return self->GetRelative(iso, which); });
  };
  return WrappableTemplateBuilder(isolate, GetTypeName(), tmpl)
      .SetMethod("getFrameIdForWindow", CreateFunctionTemplateFor<int32_t(v8::Local<v8::Object>)>(
                                            isolate, [](v8::Local<v8::Object> window) {
                                              // This method and allowEmbeddedPageDefinition are
                                              // made without the receiver option: they call
                                              // functions that take no WebFrame, so they do not
                                              // depend on its frame being alive.
                                              return GetFrameIdForWindow(window);
                                            }))
      .SetMethod("setName", method([](Self* self, v8::Isolate* iso, std::string name) { self->SetName(iso, name); }))
      .SetMethod("setZoomLevel", method([](Self* self, v8::Isolate* iso, double level) { self->SetZoomLevel(iso, level); }))
      .SetMethod("getZoomLevel", method([](Self* self, v8::Isolate* iso) { return self->GetZoomLevel(iso); }))
      .SetMethod("setZoomFactor", method([](Self* self, ScriptErrorThrower thrower, double factor) {
                   self->SetZoomFactor(thrower, factor);
                 }))
      .SetMethod("getZoomFactor", method([](Self* self, v8::Isolate* iso) { return self->GetZoomFactor(iso); }))
      .SetMethod("getPreference",
                 method([](Self* self, v8::Isolate* iso, std::string key) { return self->GetPreference(iso, key); }))
      .SetMethod("isMisspelled",
                 method([](Self* self, v8::Isolate* iso, std::string word) { return self->IsMisspelled(iso, word); }))
      .SetMethod("getSpellingSuggestions", method([](Self* self, v8::Isolate* iso, std::string word) {
                   std::vector<std::u16string> suggestions = self->GetSpellingSuggestions(iso, word);
                   v8::Local<v8::Array> array = v8::Array::New(iso, static_cast<int>(suggestions.size()));
                   v8::Local<v8::Context> context = iso->GetCurrentContext();
                   // A failed store is ignored and the remaining suggestions are still written.
                   for (uint32_t i = 0; i < suggestions.size(); ++i)
                     std::ignore = array->Set(context, i, WideStringToScript(iso, suggestions[i]));
                   return v8::Local<v8::Value>(array);
                 }))
      .SetMethod("setPinchZoomLimits", method([](Self* self, v8::Isolate* iso, double minimum, double maximum) {
                   self->SetPinchZoomLimits(iso, minimum, maximum);
                 }))
      .SetMethod("allowEmbeddedPageDefinition",
                 CreateFunctionTemplateFor<void(v8::Isolate*, v8::Local<v8::Object>, v8::Local<v8::Function>)>(
                     isolate, [](v8::Isolate* iso, v8::Local<v8::Object> object, v8::Local<v8::Function> function) {
                       AllowEmbeddedPageDefinition(iso, object, function);
                     }))
      .SetMethod("insertText", method([](Self* self, v8::Isolate* iso, std::string text) { self->InsertText(iso, text); }))
      .SetMethod("insertStyleSheet", method([](Self* self, ScriptArguments* args, std::string css) {
                   // The raw argument list is passed along because the options after `css` are
                   // optional and are read by hand.
                   return self->InsertStyleSheet(args, css);
                 }))
      .SetMethod("removeStyleSheet",
                 method([](Self* self, v8::Isolate* iso, std::u16string key) { self->RemoveStyleSheet(iso, key); }))
      .SetMethod("evaluationAllowed", method([](Self* self, v8::Isolate* iso) { return self->EvaluationAllowed(iso); }))
      .SetMethod("executeScript", method([](Self* self, ScriptArguments* args, std::u16string code) {
                   return self->ExecuteScript(args, code);
                 }))
      .SetMethod("executeScriptInWorld",
                 method([](Self* self, ScriptArguments* args, int32_t world_id, std::vector<ScriptDictionary> sources) {
                   return self->ExecuteScriptInWorld(args, world_id, sources);
                 }))
      .SetMethod("setWorldInfo", method([](Self* self, v8::Isolate* iso, int32_t world_id, v8::Local<v8::Object> info) {
                   self->SetWorldInfo(iso, world_id, info);
                 }))
      .SetMethod("getResourceUsage", method([](Self* self, v8::Isolate* iso) { return self->GetResourceUsage(iso); }))
      .SetMethod("clearCache", method([](Self* self, v8::Isolate* iso) { self->ClearCache(iso); }))
      .SetMethod("setSpellCheckProvider",
                 method([](Self* self, ScriptErrorThrower thrower, std::string language, v8::Local<v8::Object> provider) {
                   self->SetSpellCheckProvider(thrower, language, provider);
                 }))
      .SetMethod("findFrameByRoutingId", method([](Self* self, v8::Isolate* iso, int32_t routing_id) {
                   return self->FindFrameByRoutingId(iso, routing_id);
                 }))
      .SetMethod("findFrameBySelector", method([](Self* self, v8::Isolate* iso, std::string selector) {
                   return self->FindFrameBySelector(iso, selector);
                 }))
      .SetMethod("findFrameByName",
                 method([](Self* self, v8::Isolate* iso, std::string name) { return self->FindFrameByName(iso, name); }))
      .SetProperty("opener", relative("opener"))
      .SetProperty("parent", relative("parent"))
      .SetProperty("top", relative("top"))
      .SetProperty("firstChild", relative("firstChild"))
      .SetProperty("nextSibling", relative("nextSibling"))
      .SetProperty("routingId", method([](Self* self, v8::Isolate* iso) { return self->GetRoutingId(iso); }));
}

// ---- Frame lookups ----

int32_t WebFrameObject::GetFrameIdForWindow(v8::Local<v8::Object> window) {
  // The context that created the window object leads to its frame. The result is -1 when there is
  // no such context or no frame for it, and no exception is thrown.
  v8::Local<v8::Context> context;
  if (!window->GetCreationContext().ToLocal(&context)) return -1;
  engine::RenderFrame* frame = engine::RenderFrame::ForContext(context);
  return frame ? static_cast<int32_t>(frame->routing_id()) : -1;
}

void WebFrameObject::SetName(v8::Isolate* isolate, const std::string& name) {
  if (engine::RenderFrame* frame = GetRenderFrameOrThrow(isolate, "setName")) frame->SetName(name);
}

// Makes a new object on every call, so two lookups of one frame do not give the same script object
// and must not be compared by identity. A null frame becomes script null, which lets the lookups
// pass their result on unchecked.
v8::Local<v8::Value> WrapWebFrame(v8::Isolate* isolate, engine::RenderFrame* frame) {
  if (!frame) return v8::Null(isolate);
  auto* object = new WebFrameObject(frame);
  v8::Local<v8::Object> wrapper;
  if (!object->GetWrapper(isolate).ToLocal(&wrapper)) return v8::Null(isolate);
  return wrapper;
}

v8::Local<v8::Value> WebFrameObject::FindFrameByRoutingId(v8::Isolate* isolate, int32_t routing_id) {
  // Tested before the cast to unsigned, where -1 would turn into 4294967295 and be looked up as an
  // id. This lookup does not use the object's own frame, so it also works after that frame is
  // gone.
  if (routing_id <= 0) return v8::Null(isolate);
  return WrapWebFrame(isolate, engine::RenderFrame::FromRoutingId(static_cast<uint32_t>(routing_id)));
}

v8::Local<v8::Value> WebFrameObject::FindFrameBySelector(v8::Isolate* isolate, const std::string& selector) {
  engine::RenderFrame* frame = GetRenderFrameOrThrow(isolate, "findFrameBySelector");
  if (!frame) return v8::Null(isolate);
  const engine::DomNode* element = frame->QuerySelector(selector);
  if (!element) return v8::Null(isolate);
  // The selector finds an element in this frame's document, and the result is the child frame
  // which that element owns. A match that owns no frame gives null, as no match does.
  return WrapWebFrame(isolate, frame->ChildFrameOwnedBy(element));
}

v8::Local<v8::Value> WebFrameObject::FindFrameByName(v8::Isolate* isolate, const std::string& name) {
  engine::RenderFrame* frame = GetRenderFrameOrThrow(isolate, "findFrameByName");
  if (!frame) return v8::Null(isolate);
  return WrapWebFrame(isolate, frame->FindFrameByName(name));
}

// `which` serves twice: it selects the relation and it names the member in the error for a
// destroyed frame. It has to equal the property name under which it is registered.
v8::Local<v8::Value> WebFrameObject::GetRelative(v8::Isolate* isolate, std::string_view which) {
  engine::RenderFrame* frame = GetRenderFrameOrThrow(isolate, which);
  if (!frame) return v8::Null(isolate);
  engine::RenderFrame* relative = nullptr;
  // The opener is known by its routing id and has to be looked up; the other relations are read
  // from the frame directly.
  if (which == "opener") relative = engine::RenderFrame::FromRoutingId(frame->opener_routing_id());
  else if (which == "parent") relative = frame->parent();
  else if (which == "top") relative = frame->top();
  else if (which == "firstChild") relative = frame->first_child();
  else if (which == "nextSibling") relative = frame->next_sibling();
  return WrapWebFrame(isolate, relative);
}

int32_t WebFrameObject::GetRoutingId(v8::Isolate* isolate) {
  engine::RenderFrame* frame = GetRenderFrameOrThrow(isolate, "routingId");
  // The 0 goes with a pending exception, unlike the -1 of GetFrameIdForWindow, which is an
  // ordinary answer.
  return frame ? static_cast<int32_t>(frame->routing_id()) : 0;
}

// ---- Zoom ----

void WebFrameObject::SetZoomLevel(v8::Isolate* isolate, double level) {
  engine::RenderFrame* frame = GetRenderFrameOrThrow(isolate, "setZoomLevel");
  if (!frame) return;
  engine::ChannelRemote remote = frame->interface_provider()->GetInterface(kFrameUtilityInterface);
  engine::PayloadWriter payload;
  // The level travels as the 64 bits of the double, so no precision is lost; GetZoomLevel turns
  // the bits back in the same way. The message is sent without waiting for an answer.
  payload.U64(std::bit_cast<uint64_t>(level));
  remote.Send(kSetFrameZoomLevelMethod, std::move(payload));
}

double WebFrameObject::GetZoomLevel(v8::Isolate* isolate) {
  engine::RenderFrame* frame = GetRenderFrameOrThrow(isolate, "getZoomLevel");
  if (!frame) return 0;
  engine::ChannelRemote remote = frame->interface_provider()->GetInterface(kFrameUtilityInterface);
  // Blocks the calling thread until the reply is there.
  const std::string reply = remote.CallSync(kGetFrameZoomLevelMethod, engine::PayloadWriter());
  engine::PayloadReader reader(reply);
  uint64_t bits = 0;
  // The reply must be exactly one 64-bit value. A reply that is empty, too short or has bytes left
  // over counts as level 0.
  if (!reader.U64(&bits) || !reader.AtEnd()) return 0;
  return std::bit_cast<double>(bits);
}

void WebFrameObject::SetZoomFactor(ScriptErrorThrower thrower, double factor) {
  // NaN and the infinities are no factors either.
  if (!std::isfinite(factor) || factor < kMinimumZoomFactor) {
    thrower.ThrowError(kZoomFactorMessage);
    return;
  }
  SetZoomLevel(thrower.isolate(), render_common::ZoomFactorToLevel(factor));
}

double WebFrameObject::GetZoomFactor(v8::Isolate* isolate) {
  // Built on GetZoomLevel, so it waits for the same synchronous call and relies on that method's
  // check for a destroyed frame.
  return render_common::ZoomLevelToFactor(GetZoomLevel(isolate));
}

void WebFrameObject::SetPinchZoomLimits(v8::Isolate* isolate, double minimum, double maximum) {
  if (engine::RenderFrame* frame = GetRenderFrameOrThrow(isolate, "setPinchZoomLimits"))
    frame->SetDefaultPageScaleLimits(static_cast<float>(minimum), static_cast<float>(maximum));
}

// ---- Preferences, text, sheets ----

v8::Local<v8::Value> WebFrameObject::GetPreference(v8::Isolate* isolate, const std::string& key) {
  engine::RenderFrame* frame = GetRenderFrameOrThrow(isolate, "getPreference");
  if (!frame) return v8::Undefined(isolate);
  const engine::PagePreferencesRecord& preferences = frame->page_preferences();
  // A frame with an opener answers false here whatever its preferences say.
  if (key == "isWebView") return v8::Boolean::New(isolate, !frame->HasOpener() && preferences.isWebView);
  if (key == "hiddenPage") return v8::Boolean::New(isolate, preferences.startsHidden);
  if (key == "renderOffscreen") return v8::Boolean::New(isolate, preferences.offscreen);
  if (key == "embeddedPagesEnabled") return v8::Boolean::New(isolate, preferences.embeddedPagesEnabled);
  // Null marks a key that is not known, while a destroyed frame gives undefined along with the
  // exception.
  return v8::Null(isolate);
}

void WebFrameObject::InsertText(v8::Isolate* isolate, const std::string& text) {
  if (engine::RenderFrame* frame = GetRenderFrameOrThrow(isolate, "insertText")) frame->CommitText(text);
}

std::u16string WebFrameObject::InsertStyleSheet(ScriptArguments* args, const std::string& css) {
  // This default holds when the options are missing, are no dictionary, or carry a cssOrigin that
  // ReadCssOrigin does not accept. None of these raises an error here.
  engine::StyleSheetOrigin origin = engine::StyleSheetOrigin::kAuthor;
  if (!args->is_property_call() && args->next() < args->Length()) {
    v8::Local<v8::Value> value = args->At(args->next());
    args->Skip();
    ScriptDictionary options(args->isolate(), v8::Local<v8::Object>());
    if (ConvertValueToDictionary(args->isolate(), value, &options)) ReadCssOrigin(options, &origin);
  }
  engine::RenderFrame* frame = GetRenderFrameOrThrow(args->isolate(), "insertStyleSheet");
  if (!frame) return std::u16string();
  // The returned key is what script later hands to removeStyleSheet, which converts it back to
  // UTF-8.
  return base::Utf8ToUtf16(frame->InsertStyleSheet(css, origin));
}

void WebFrameObject::RemoveStyleSheet(v8::Isolate* isolate, const std::u16string& key) {
  engine::RenderFrame* frame = GetRenderFrameOrThrow(isolate, "removeStyleSheet");
  if (!frame) return;
  // A key names one sheet, whichever origin it was inserted with.
  const std::string text = base::Utf16ToUtf8(key);
  // The user origin is tried only when no author sheet was removed. A key that matches neither
  // does nothing.
  if (!frame->RemoveInsertedStyleSheet(text, engine::StyleSheetOrigin::kAuthor))
    frame->RemoveInsertedStyleSheet(text, engine::StyleSheetOrigin::kUser);
}

// ---- Script in worlds ----

bool WebFrameObject::EvaluationAllowed(v8::Isolate* isolate) {
  engine::RenderFrame* frame = GetRenderFrameOrThrow(isolate, "evaluationAllowed");
  // A filler next to the pending exception, not a statement about the frame.
  if (!frame) return true;
  // Asks about the main world only; isolated worlds are not considered.
  return !frame->IsEvalRestricted(engine::kMainWorldId);
}

// Fills `handle` in every case. A null return means that the promise has already been rejected, so
// the caller just returns the handle. `mode` is written only when `with_mode` is set and a string
// was passed.
std::unique_ptr<ExecuteRequestState> WebFrameObject::BeginExecution(ScriptArguments* args, std::string_view member,
                                                                    bool with_mode, v8::Local<v8::Value>* handle,
                                                                    bool* user_gesture, std::string* mode) {
  v8::Isolate* isolate = args->isolate();
  auto state = std::make_unique<ExecuteRequestState>(ScriptPromise(isolate));
  *handle = state->promise.GetHandle();
  if (!frame_) {
    // The loss of the frame is reported through the promise and not thrown, so callers of these
    // methods have one place to handle errors.
    std::ignore = RejectScriptPromiseWithError(state->promise, BuildFrameGoneMessage(member));
    return nullptr;
  }
  // The optional arguments come in a fixed order: gesture, mode, callback. Each is recognised by
  // its type, so any may be left out. For executeScript(code, fn), the function fails the boolean
  // test, the position stays, and the callback test below takes it.
  v8::Local<v8::Value> gesture = TakeOptionalArgument(args, [](v8::Local<v8::Value> v) { return v->IsBoolean(); });
  *user_gesture = !gesture.IsEmpty() && gesture->IsTrue();
  if (with_mode) {
    v8::Local<v8::Value> text = TakeOptionalArgument(args, [](v8::Local<v8::Value> v) { return v->IsString(); });
    // The text is not checked here; ExecuteScriptInWorld compares it with the modes it knows.
    if (!text.IsEmpty()) ConvertFromScript(isolate, text, mode);
  }
  // An argument of an unexpected type stops the reading: it is not skipped, so a function after it
  // is not found and the request runs without a callback.
  v8::Local<v8::Value> callback = TakeOptionalArgument(args, [](v8::Local<v8::Value> v) { return v->IsFunction(); });
  ConvertScriptResultCallback(isolate, callback, &state->callback);
  return state;
}

v8::Local<v8::Value> WebFrameObject::ExecuteScript(ScriptArguments* args, const std::u16string& code) {
  v8::Local<v8::Value> handle;
  bool user_gesture = false;
  std::unique_ptr<ExecuteRequestState> state = BeginExecution(args, "executeScript", false, &handle, &user_gesture);
  if (!state) return handle;
  // One source with an empty URL, as executeScript takes no URL from the caller.
  std::vector<engine::ScriptSource> sources{{code, std::string()}};
  // The state moves into the callback here and must not be used afterwards. The handle was taken
  // from the promise earlier, so it can still be returned.
  frame_->RequestExecuteScript(engine::kMainWorldId, std::move(sources), user_gesture, engine::ScriptTiming::kSynchronous,
                               /*block_load=*/false, base::BindOnce(&HandleScriptResults, std::move(state)));
  return handle;
}

v8::Local<v8::Value> WebFrameObject::ExecuteScriptInWorld(ScriptArguments* args, int32_t world_id,
                                                          const std::vector<ScriptDictionary>& sources) {
  v8::Local<v8::Value> handle;
  bool user_gesture = false;
  std::string mode_text;
  std::unique_ptr<ExecuteRequestState> state =
      BeginExecution(args, "executeScriptInWorld", true, &handle, &user_gesture, &mode_text);
  if (!state) return handle;
  // Kept for a missing mode and for any text that is neither of the two modes below.
  engine::ScriptTiming timing = engine::ScriptTiming::kSynchronous;
  bool block_load = false;
  if (mode_text == kAsynchronousMode) {
    timing = engine::ScriptTiming::kAsynchronous;
  } else if (mode_text == kAsynchronousBlockingLoadMode) {
    timing = engine::ScriptTiming::kAsynchronous;
    // Only this mode asks for the load to be blocked; the plain asynchronous one leaves it false.
    block_load = true;
  }
  // The framework's own world is not the page's to run code in.
  if (world_id == kIsolatedWorldId) {
    FailRequest(state.get(), kReservedWorldMessage);
    return handle;
  }
  std::vector<engine::ScriptSource> list;
  list.reserve(sources.size());
  // All sources are converted before any is run: one without code fails the whole request, and
  // none of the others is executed.
  for (const ScriptDictionary& source : sources) {
    std::u16string url_text, code;
    // The URL is optional, so a missing one is ignored and leaves the text empty.
    std::ignore = ScriptDictionaryGet(source, "url", &url_text);
    if (!ScriptDictionaryGet(source, "code", &code)) {
      FailRequest(state.get(), kMissingCodeMessage);
      return handle;
    }
    std::optional<engine::PageUrl> url = engine::PageUrl::Parse(base::Utf16ToUtf8(url_text));
    // A URL that does not parse becomes an empty one and is not an error; one that does is passed
    // on in its parsed form.
    list.push_back({std::move(code), url ? url->spec() : std::string()});
  }
  frame_->RequestExecuteScript(world_id, std::move(list), user_gesture, timing, block_load,
                               base::BindOnce(&HandleScriptResults, std::move(state)));
  return handle;
}

void WebFrameObject::SetWorldInfo(v8::Isolate* isolate, int32_t world_id, v8::Local<v8::Object> info) {
  engine::RenderFrame* frame = GetRenderFrameOrThrow(isolate, "setWorldInfo");
  if (!frame) return;
  // The framework's own world cannot be reconfigured by script. This method has no promise, so the
  // refusal is thrown.
  if (world_id == kIsolatedWorldId) {
    ScriptErrorThrower(isolate).ThrowError(kReservedWorldMessage);
    return;
  }
  ScriptDictionary dictionary(isolate, info);
  std::string origin, csp, name;
  // All three entries are optional; one that is missing or cannot be converted leaves its string
  // empty.
  std::ignore = ScriptDictionaryGet(dictionary, "securityOrigin", &origin);
  std::ignore = ScriptDictionaryGet(dictionary, "csp", &csp);
  std::ignore = ScriptDictionaryGet(dictionary, "name", &name);
  // A policy is taken only together with an origin. An origin without a policy is allowed, and so
  // is neither.
  if (!csp.empty() && origin.empty()) {
    ScriptErrorThrower(isolate).ThrowError(kPolicyWithoutOriginMessage);
    return;
  }
  std::optional<engine::PageUrl> parsed = engine::PageUrl::Parse(origin);
  engine::WorldInfo world;
  // A missing or unreadable origin becomes "null", the way an opaque origin is written, and does
  // not cause an error.
  world.origin = parsed ? parsed->Origin() : "null";
  world.name = name;
  world.csp = csp;
  frame->SetWorldInfo(world_id, std::move(world));
}

// ---- Cache ----

v8::Local<v8::Value> ConvertResourceTypeStats(v8::Isolate* isolate, const engine::ResourceTypeStats& stats) {
  // The index ties each name to the engine's entry at the same place in `stats`, so the order must
  // follow the engine's order of kinds. If the engine gains a kind, a name has to be added, or the
  // last entry would be a null pointer.
  static constexpr const char* kKinds[engine::kResourceKindCount] = {"images", "cssStyleSheets", "scripts",
                                                                     "xslStyleSheets", "fonts", "other"};
  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
  for (size_t i = 0; i < engine::kResourceKindCount; ++i) {
    ScriptDictionary entry = ScriptDictionary::CreateEmpty(isolate);
    std::ignore = ScriptDictionaryDefine(entry, "count", static_cast<int32_t>(stats[i].count));
    // Sizes are passed as doubles, which hold whole numbers exactly up to 2^53, well past the
    // range of a 32-bit integer.
    std::ignore = ScriptDictionaryDefine(entry, "size", static_cast<double>(stats[i].size));
    std::ignore = ScriptDictionaryDefine(entry, "liveSize", static_cast<double>(stats[i].decoded_size));
    std::ignore = ScriptDictionaryDefine(result, kKinds[i], v8::Local<v8::Value>(entry.object()));
  }
  return result.object();
}

v8::Local<v8::Value> WebFrameObject::GetResourceUsage(v8::Isolate* isolate) {
  // The statistics come from the shared cache and not from this frame, so the call also works when
  // the frame is gone.
  return ConvertResourceTypeStats(isolate, engine::MemoryCache::Get().GetStatistics());
}

void WebFrameObject::ClearCache(v8::Isolate* isolate) {
  // The engine wants a point in time and not a duration, hence the current time plus the number of
  // seconds to spend. Both are in seconds on the platform's monotonic clock.
  isolate->IdleNotificationDeadline(engine::GetScriptPlatform()->MonotonicallyIncreasingTime() +
                                    kClearCacheIdleSeconds);
  engine::MemoryCache::Get().Clear();
  // Sent after the cache was emptied, this asks the listeners for memory pressure to release what
  // they hold as well.
  base::MemoryPressureListener::NotifyMemoryPressure(base::MemoryPressureLevel::kCritical);
}

// ---- Spelling ----

bool WebFrameObject::IsMisspelled(v8::Isolate* isolate, const std::string& word) {
  engine::RenderFrame* frame = GetRenderFrameOrThrow(isolate, "isMisspelled");
  if (!frame) return false;
  // Passes null because only the verdict is wanted here; GetSpellingSuggestions passes a list.
  return !CheckWordSpelling(frame, word, nullptr);
}

std::vector<std::u16string> WebFrameObject::GetSpellingSuggestions(v8::Isolate* isolate, const std::string& word) {
  std::vector<std::u16string> suggestions;
  engine::RenderFrame* frame = GetRenderFrameOrThrow(isolate, "getSpellingSuggestions");
  if (!frame) return suggestions;
  // The verdict is dropped: the list simply stays empty when no suggestions were added.
  CheckWordSpelling(frame, word, &suggestions);
  return suggestions;
}

void WebFrameObject::SetSpellCheckProvider(ScriptErrorThrower thrower, const std::string& language,
                                           v8::Local<v8::Object> provider) {
  v8::Isolate* isolate = thrower.isolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::String> name =
      v8::String::NewFromUtf8Literal(isolate, "spellCheck", v8::NewStringType::kInternalized);
  // A query that throws (a proxy's trap) leaves its exception to the caller and changes nothing.
  bool has = false;
  // The provider is checked before the frame is touched, so a bad one leaves the current spell
  // checker in place.
  if (!provider->Has(context, name).To(&has)) return;
  if (!has) {
    thrower.ThrowError(kMissingSpellCheckMessage);
    return;
  }
  engine::RenderFrame* frame = GetRenderFrameOrThrow(isolate, "setSpellCheckProvider");
  if (!frame) return;
  if (SpellCheckClientHolder* old = SpellCheckClientHolder::ForFrame(frame)) {
    // The panel and the frame were both given a bare pointer to the old client, so both are
    // cleared before the holder that owns it is deleted.
    ApplySpellCheckPanelClient(frame, nullptr);
    frame->SetTextCheckClient(nullptr);
    delete old;
  }
  auto client = std::make_unique<SpellCheckClient>(language, isolate, provider);
  // The panel and the frame get the pointer while the client is still held here. Moving the
  // unique_ptr into the holder below does not move the client itself, so both pointers stay good.
  ApplySpellCheckPanelClient(frame, client.get());
  frame->SetTextCheckClient(client.get());
  // The pointer is not kept because SpellCheckClientHolder::ForFrame finds the holder again on the
  // next call. The holder takes over the client.
  new SpellCheckClientHolder(frame, std::move(client));
}

// ---- The module ----

void InitWebFrameModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context, void*) {
  v8::Isolate* isolate = context->GetIsolate();
  ScriptDictionary dictionary(isolate, exports);
  // The exports object decides which frame the exported WebFrame stands for.
  auto* object = new WebFrameObject(GetRenderFrameOfObject(exports));
  v8::Local<v8::Object> wrapper;
  // When no wrapper can be made, the module is left without its export.
  if (!object->GetWrapper(isolate).ToLocal(&wrapper)) return;
  std::ignore = dictionary.SetValue(kWebFrameExportKey, wrapper);
}

// Ties the module name to the init function, which then fills the exports when the module is
// loaded.
BRONTILE_LINKED_MODULE(RegisterWebFrameModule, kWebFrameModuleName, InitWebFrameModule)

}  // namespace runtime
