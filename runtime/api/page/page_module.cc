#include "runtime/api/page/page_module.h"

#include <string>
#include <string_view>
#include <utility>

#include "base/logging.h"
#include "runtime/common/callback_holder.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/script_converter.h"
#include "runtime/browser/web_preferences.h"
#include "runtime/common/value_converters.h"
#include "runtime/common/wrapped_object.h"

namespace runtime {

namespace internal {

// A page object parameter: the call's holder for the receiver, else the next argument. A wrapper
// of the page class whose native object is gone raises the destroyed-object error; anything else
// that is no page object raises the standard conversion error.
template <>
struct FunctionParameter<PageObject*> {
  static bool Get(ScriptArguments* args, int32_t flags, bool first, PageObject** out) {
    v8::Local<v8::Value> value;
    if (first && (flags & FunctionCallbackHolder::kReceiverIsFirstArgument)) {
      value = args->GetHolder();
    } else if (!args->GetNext(&value)) {
      args->ThrowArgumentsConversionError();
      return false;
    }
    *out = UnwrapScriptObjectAs<PageObject>(args->isolate(), value);
    if (*out) return true;
    if (IsDestroyedPageWrapper(value)) {
      args->ThrowTypeError(kDestroyedObjectMessage);
    } else if (first && (flags & FunctionCallbackHolder::kReceiverIsFirstArgument)) {
      InvokerOptions options;
      options.receiver_is_first_argument = true;
      options.receiver_type_name = GetPageClassName();
      ThrowArgumentIndexConversionError(*args, options, 0);
    } else {
      args->ThrowArgumentsConversionError();
    }
    return false;
  }

  static bool IsDestroyedPageWrapper(v8::Local<v8::Value> value) {
    if (value.IsEmpty() || !value->IsObject()) return false;
    v8::Local<v8::Object> object = value.As<v8::Object>();
    return object->InternalFieldCount() == 2 && ReadInternalPointer(object, 0) == &PageObject::kWrapperInfo &&
           ReadInternalPointer(object, 1) == nullptr;
  }
};

}  // namespace internal

namespace {

const char kPageClassTemplateKey = 0;
constexpr char kPageClassName[] = "WebPage";

template <typename R, typename... Args>
v8::Local<v8::FunctionTemplate> PageMethodTemplate(v8::Isolate* isolate, R (PageObject::*method)(Args...)) {
  auto* state = CallbackState<R(PageObject*, Args...)>::Create(
      [method](PageObject* self, Args... args) -> R { return (self->*method)(std::forward<Args>(args)...); });
  auto* holder = new FunctionCallbackHolder(isolate, CallbackStateRef::Adopt(state),
                                            FunctionCallbackHolder::kReceiverIsFirstArgument);
  holder->SetDirectTarget(method);
  v8::Local<v8::FunctionTemplate> tmpl = internal::CreateHolderTemplate(
      isolate, &internal::MethodPointerCallHandler<R (PageObject::*)(Args...), R, PageObject, Args...>, holder,
      v8::Local<v8::Signature>());
  tmpl->RemovePrototype();
  return tmpl;
}

// One method row: a function over the bound member function.
template <typename R, typename... Args>
ObjectTemplateBuilder& SetPrototypeMethod(ObjectTemplateBuilder& builder, std::string_view name,
                                          R (PageObject::*method)(Args...)) {
  return builder.SetTemplateValue(name, PageMethodTemplate(builder.isolate(), method));
}

// One property row: a read-only accessor whose getter is the bound member function.
template <typename R>
void SetPrototypeGetter(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> prototype, std::string_view name,
                        R (PageObject::*getter)()) {
  prototype->SetAccessorProperty(StringToScriptSymbol(isolate, name), PageMethodTemplate(isolate, getter),
                                 v8::Local<v8::FunctionTemplate>(), v8::ReadOnly);
}

// True for a receiver without native object; never unwraps, so it answers for destroyed pages.
void IsDestroyedHandler(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Local<v8::Object> holder = info.This();
  const bool destroyed = holder->InternalFieldCount() < 2 || ReadInternalPointer(holder, 1) == nullptr;
  info.GetReturnValue().Set(destroyed);
}

void PageConstructorHandler(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ScriptArguments args(info);
  v8::Isolate* isolate = info.GetIsolate();
  // The options are the first script argument (index 1 after the receiver).
  InvokerOptions options;
  options.receiver_is_first_argument = true;
  options.receiver_type_name = kPageClassName;
  ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate);
  if (info.Length() < 1 || !ConvertValueToDictionary(isolate, info[0], &dictionary)) {
    ThrowArgumentIndexConversionError(args, options, 1);
    return;
  }
  std::string error;
  PageObjectHandle page = ConstructPageObjectFromOptions(isolate, dictionary, &error);
  if (!page.object) {
    args.ThrowError(error);
    return;
  }
  // The framework's initialisation of the new object; what it throws is the runtime's uncaught
  // exception, not the constructor's.
  CallPageInitMethod(isolate, page.wrapper);
  info.GetReturnValue().Set(page.wrapper);
}

PageObjectHandle HandleFor(v8::Isolate* isolate, PageObject* object) {
  if (!object) return {};
  v8::Local<v8::Object> wrapper;
  if (!object->GetWrapperHandle().ToLocal(&wrapper)) return {};
  return {wrapper, object};
}

v8::Local<v8::Value> HandleToScript(v8::Isolate* isolate, const PageObjectHandle& handle) {
  if (handle.wrapper.IsEmpty()) return v8::Undefined(isolate);
  return handle.wrapper;
}

v8::Local<v8::Value> FindPageById(v8::Isolate* isolate, int32_t id) {
  return HandleToScript(isolate, FindPageByIdForScript(isolate, id));
}

// The page of the debugging agent with that id.
v8::Local<v8::Value> FindPageByDeveloperToolsTarget(v8::Isolate* isolate, std::string target_id) {
  base::RefPtr<engine::AgentHost> host = engine::AgentHost::GetForId(target_id);
  PageObject* object = host ? FindPageObjectForContents(host->page()) : nullptr;
  if (!object) return v8::Undefined(isolate);
  v8::Local<v8::Object> wrapper;
  if (!object->GetWrapperHandle().ToLocal(&wrapper)) return v8::Undefined(isolate);
  return wrapper;
}

v8::Local<v8::Value> GetAllPages(v8::Isolate* isolate) {
  return WrapperListToScript(isolate, ListPagesForScript(isolate));
}

}  // namespace

const char* GetPageClassName() { return kPageClassName; }

void CallPageInitMethod(v8::Isolate* isolate, v8::Local<v8::Object> wrapper) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Value> init;
  if (wrapper->Get(context, StringToScriptSymbol(isolate, kPageInitMethodName)).ToLocal(&init) && init->IsFunction())
    CallScriptMethodWithArgs(isolate, wrapper, kPageInitMethodName, {});
}

void FillPagePrototype(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> prototype) {
  v8::Local<v8::FunctionTemplate> is_destroyed = v8::FunctionTemplate::New(isolate, &IsDestroyedHandler);
  is_destroyed->RemovePrototype();
  prototype->Set(StringToScriptSymbol(isolate, "isDestroyed"), is_destroyed);

  ObjectTemplateBuilder builder(isolate, prototype);
  // The methods in the order of the page class's table.
  SetPrototypeMethod(builder, "destroy", &PageObject::Destroy);
  SetPrototypeMethod(builder, "close", &PageObject::Close);
  SetPrototypeMethod(builder, "isFullscreen", &PageObject::IsFullscreen);
  SetPrototypeMethod(builder, "isBackgroundThrottled", &PageObject::IsBackgroundThrottlingEnabled);
  SetPrototypeMethod(builder, "setBackgroundThrottled", &PageObject::SetBackgroundThrottled);
  SetPrototypeMethod(builder, "getRendererProcessId", &PageObject::GetRendererProcessId);
  SetPrototypeMethod(builder, "getRendererSystemProcessId", &PageObject::GetRendererSystemProcessId);
  SetPrototypeMethod(builder, "isSamePage", &PageObject::IsSamePage);
  SetPrototypeMethod(builder, "loadUrl", &PageObject::LoadUrl);
  SetPrototypeMethod(builder, "reload", &PageObject::Reload);
  SetPrototypeMethod(builder, "reloadIgnoringCache", &PageObject::ReloadIgnoringCache);
  SetPrototypeMethod(builder, "downloadUrl", &PageObject::DownloadUrl);
  SetPrototypeMethod(builder, "getUrl", &PageObject::GetUrl);
  SetPrototypeMethod(builder, "getTitle", &PageObject::GetTitle);
  SetPrototypeMethod(builder, "isLoading", &PageObject::IsLoading);
  SetPrototypeMethod(builder, "isLoadingMainFrame", &PageObject::IsLoadingMainFrame);
  SetPrototypeMethod(builder, "isWaitingForResponse", &PageObject::IsWaitingForResponse);
  SetPrototypeMethod(builder, "stop", &PageObject::Stop);
  SetPrototypeMethod(builder, "canNavigateBack", &PageObject::CanNavigateBack);
  SetPrototypeMethod(builder, "navigateBack", &PageObject::NavigateBack);
  SetPrototypeMethod(builder, "canNavigateForward", &PageObject::CanNavigateForward);
  SetPrototypeMethod(builder, "navigateForward", &PageObject::NavigateForward);
  SetPrototypeMethod(builder, "canNavigateToOffset", &PageObject::CanNavigateToOffset);
  SetPrototypeMethod(builder, "navigateToOffset", &PageObject::NavigateToOffset);
  SetPrototypeMethod(builder, "canNavigateToIndex", &PageObject::CanNavigateToIndex);
  SetPrototypeMethod(builder, "navigateToIndex", &PageObject::NavigateToIndex);
  SetPrototypeMethod(builder, "getActiveHistoryIndex", &PageObject::GetActiveHistoryIndex);
  SetPrototypeMethod(builder, "clearHistory", &PageObject::ClearHistory);
  SetPrototypeMethod(builder, "getHistoryLength", &PageObject::GetHistoryLength);
  SetPrototypeMethod(builder, "isCrashed", &PageObject::IsCrashed);
  SetPrototypeMethod(builder, "terminateRenderer", &PageObject::TerminateRenderer);
  SetPrototypeMethod(builder, "setUserAgent", &PageObject::SetUserAgent);
  SetPrototypeMethod(builder, "getUserAgent", &PageObject::GetUserAgent);
  SetPrototypeMethod(builder, "savePage", &PageObject::SavePage);
  SetPrototypeMethod(builder, "openDeveloperTools", &PageObject::OpenDeveloperTools);
  SetPrototypeMethod(builder, "closeDeveloperTools", &PageObject::CloseDeveloperTools);
  SetPrototypeMethod(builder, "isDeveloperToolsOpen", &PageObject::IsDeveloperToolsOpen);
  SetPrototypeMethod(builder, "isDeveloperToolsFocused", &PageObject::IsDeveloperToolsFocused);
  SetPrototypeMethod(builder, "getDeveloperToolsTitle", &PageObject::GetDeveloperToolsTitle);
  SetPrototypeMethod(builder, "setDeveloperToolsTitle", &PageObject::SetDeveloperToolsTitle);
  SetPrototypeMethod(builder, "enableDeviceEmulation", &PageObject::EnableDeviceEmulation);
  SetPrototypeMethod(builder, "disableDeviceEmulation", &PageObject::DisableDeviceEmulation);
  SetPrototypeMethod(builder, "toggleDeveloperTools", &PageObject::ToggleDeveloperTools);
  SetPrototypeMethod(builder, "inspectElement", &PageObject::InspectElement);
  SetPrototypeMethod(builder, "setPreferenceFlag", &PageObject::SetPreferenceFlag);
  SetPrototypeMethod(builder, "setMuted", &PageObject::SetMuted);
  SetPrototypeMethod(builder, "isMuted", &PageObject::IsMuted);
  SetPrototypeMethod(builder, "isPlayingAudio", &PageObject::IsPlayingAudio);
  SetPrototypeMethod(builder, "undo", &PageObject::Undo);
  SetPrototypeMethod(builder, "redo", &PageObject::Redo);
  SetPrototypeMethod(builder, "cut", &PageObject::Cut);
  SetPrototypeMethod(builder, "copy", &PageObject::Copy);
  SetPrototypeMethod(builder, "centerSelection", &PageObject::CenterSelection);
  SetPrototypeMethod(builder, "paste", &PageObject::Paste);
  SetPrototypeMethod(builder, "pasteMatchingStyle", &PageObject::PasteMatchingStyle);
  SetPrototypeMethod(builder, "deleteSelection", &PageObject::DeleteSelection);
  SetPrototypeMethod(builder, "selectAll", &PageObject::SelectAll);
  SetPrototypeMethod(builder, "collapseSelection", &PageObject::CollapseSelection);
  SetPrototypeMethod(builder, "scrollToTop", &PageObject::ScrollToTop);
  SetPrototypeMethod(builder, "scrollToBottom", &PageObject::ScrollToBottom);
  SetPrototypeMethod(builder, "replaceSelection", &PageObject::ReplaceSelection);
  SetPrototypeMethod(builder, "replaceMisspelling", &PageObject::ReplaceMisspelling);
  SetPrototypeMethod(builder, "adjustSelection", &PageObject::AdjustSelection);
  SetPrototypeMethod(builder, "findInPage", &PageObject::FindInPage);
  SetPrototypeMethod(builder, "stopFindInPage", &PageObject::StopFindInPage);
  SetPrototypeMethod(builder, "focus", &PageObject::Focus);
  SetPrototypeMethod(builder, "isFocused", &PageObject::IsFocused);
  SetPrototypeMethod(builder, "sendInputEvent", &PageObject::SendInputEvent);
  SetPrototypeMethod(builder, "subscribeToFrames", &PageObject::SubscribeToFrames);
  SetPrototypeMethod(builder, "unsubscribeFromFrames", &PageObject::UnsubscribeFromFrames);
  SetPrototypeMethod(builder, "isOffscreen", &PageObject::IsOffscreen);
  SetPrototypeMethod(builder, "resumePainting", &PageObject::ResumePainting);
  SetPrototypeMethod(builder, "pausePainting", &PageObject::PausePainting);
  SetPrototypeMethod(builder, "isPainting", &PageObject::IsPainting);
  SetPrototypeMethod(builder, "setFrameRate", &PageObject::SetFrameRate);
  SetPrototypeMethod(builder, "getFrameRate", &PageObject::GetFrameRate);
  SetPrototypeMethod(builder, "setZoomLevel", &PageObject::SetZoomLevel);
  SetPrototypeMethod(builder, "getZoomLevel", &PageObject::GetZoomLevel);
  SetPrototypeMethod(builder, "setZoomFactor", &PageObject::SetZoomFactor);
  SetPrototypeMethod(builder, "getZoomFactor", &PageObject::GetZoomFactor);
  SetPrototypeMethod(builder, "getType", &PageObject::GetType);
  SetPrototypeMethod(builder, "getPreloadScriptPaths", &PageObject::GetPreloadScriptPaths);
  SetPrototypeMethod(builder, "getStoredWebPreferences", &PageObject::GetStoredWebPreferences);
  SetPrototypeMethod(builder, "inspectServiceWorker", &PageObject::InspectServiceWorker);
  SetPrototypeMethod(builder, "inspectSharedWorker", &PageObject::InspectSharedWorker);
  SetPrototypeMethod(builder, "inspectSharedWorkerById", &PageObject::InspectSharedWorkerById);
  SetPrototypeMethod(builder, "listSharedWorkers", &PageObject::ListSharedWorkers);
  SetPrototypeMethod(builder, "print", &PageObject::Print);
  SetPrototypeMethod(builder, "printToPdf", &PageObject::PrintToPdf);
  SetPrototypeMethod(builder, "setNextChildOptions", &PageObject::SetNextChildOptions);
  SetPrototypeMethod(builder, "addWorkspaceFolder", &PageObject::AddWorkspaceFolder);
  SetPrototypeMethod(builder, "removeWorkspaceFolder", &PageObject::RemoveWorkspaceFolder);
  SetPrototypeMethod(builder, "noOp", &PageObject::NoOp);
  SetPrototypeMethod(builder, "copyImageAt", &PageObject::CopyImageAt);
  SetPrototypeMethod(builder, "isBeingCaptured", &PageObject::IsBeingCaptured);
  SetPrototypeMethod(builder, "setRtcAddressPolicy", &PageObject::SetRtcAddressPolicy);
  SetPrototypeMethod(builder, "setRtcUdpPortRange", &PageObject::SetRtcUdpPortRange);
  SetPrototypeMethod(builder, "getRtcAddressPolicy", &PageObject::GetRtcAddressPolicy);
  SetPrototypeMethod(builder, "getRtcUdpPortRange", &PageObject::GetRtcUdpPortRange);
  SetPrototypeMethod(builder, "writeHeapSnapshot", &PageObject::WriteHeapSnapshot);
  SetPrototypeMethod(builder, "getRendererMemoryInfo", &PageObject::GetRendererMemoryInfo);
  SetPrototypeMethod(builder, "capturePage", &PageObject::CapturePage);
  SetPrototypeMethod(builder, "startDrag", &PageObject::StartDrag);
  SetPrototypeMethod(builder, "getNativeViewHandle", &PageObject::GetNativeViewHandle);
  SetPrototypeMethod(builder, "getCaptureSourceId", &PageObject::GetCaptureSourceId);
  SetPrototypeMethod(builder, "requestRepaint", &PageObject::RequestRepaint);
  SetPrototypeMethod(builder, "getOwnerWindow", &PageObject::GetOwnerWindow);
  SetPrototypeMethod(builder, "setAnimationPolicy", &PageObject::SetAnimationPolicy);
  SetPrototypeMethod(builder, "attachToEmbedderFrame", &PageObject::AttachToEmbedderFrame);
  SetPrototypeMethod(builder, "setEmbeddingPage", &PageObject::SetEmbeddingPage);
  SetPrototypeMethod(builder, "detachFromEmbedder", &PageObject::DetachFromEmbedder);
  SetPrototypeMethod(builder, "setDeveloperToolsPage", &PageObject::SetDeveloperToolsPage);
  builder.TakeBuiltTemplate();
  SetPrototypeGetter(isolate, prototype, "id", &PageObject::GetId);
  SetPrototypeGetter(isolate, prototype, "session", &PageObject::GetSession);
  SetPrototypeGetter(isolate, prototype, "hostPage", &PageObject::GetHostPage);
  SetPrototypeGetter(isolate, prototype, "developerToolsPage", &PageObject::GetDeveloperToolsPage);
  SetPrototypeGetter(isolate, prototype, "opener", &PageObject::GetOpener);
  SetPrototypeGetter(isolate, prototype, "mainFrame", &PageObject::GetPageMainFrame);
  SetPrototypeGetter(isolate, prototype, "debugger", &PageObject::GetDebugger);
}

v8::Local<v8::FunctionTemplate> EnsurePageClassTemplate(v8::Isolate* isolate) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::FunctionTemplate> tmpl = data->GetFunctionTemplate(&kPageClassTemplateKey);
  if (!tmpl.IsEmpty()) return tmpl;
  tmpl = v8::FunctionTemplate::New(isolate, &PageConstructorHandler);
  // Page objects are event emitters (when the runtime handed its emitter over: plain isolates of
  // tests have none).
  if (HasEventEmitterPrototype(isolate)) tmpl->Inherit(GetEventEmitterFunctionTemplate(isolate));
  tmpl->InstanceTemplate()->SetInternalFieldCount(2);
  tmpl->SetClassName(StringToScriptSymbol(isolate, kPageClassName));
  FillPagePrototype(isolate, tmpl->PrototypeTemplate());
  data->SetObjectTemplate(&PageObject::kWrapperInfo, tmpl->InstanceTemplate());
  data->SetFunctionTemplate(&kPageClassTemplateKey, tmpl);
  return tmpl;
}

v8::Local<v8::Function> GetPageConstructor(v8::Isolate* isolate) {
  v8::Local<v8::Function> constructor;
  CHECK(EnsurePageClassTemplate(isolate)->GetFunction(isolate->GetCurrentContext()).ToLocal(&constructor))
      << "cannot make the page class";
  return constructor;
}

PageObjectHandle FindPageByIdForScript(v8::Isolate* isolate, int32_t id) {
  return HandleFor(isolate, FindPageObjectById(id));
}

PageObjectHandle FindPageByFrameForScript(v8::Isolate* isolate, engine::FrameHost* frame) {
  return HandleFor(isolate, FindPageObjectForContents(engine::PageContents::FromFrameHost(frame)));
}

std::vector<PageObjectHandle> ListPagesForScript(v8::Isolate* isolate) {
  std::vector<PageObjectHandle> list;
  WalkPageObjects([&](PageObject* object) {
    v8::Local<v8::Object> wrapper;
    if (!object->GetWrapperHandle().ToLocal(&wrapper)) wrapper = v8::Local<v8::Object>();
    list.push_back({wrapper, object});
  });
  return list;
}

v8::Local<v8::Value> WrapperListToScript(v8::Isolate* isolate, const std::vector<PageObjectHandle>& list) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(list.size()));
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].wrapper.IsEmpty()) return v8::Undefined(isolate);
    CHECK(array->Set(context, static_cast<uint32_t>(i), list[i].wrapper).FromMaybe(false))
        << "cannot fill the page list";
  }
  return array;
}

v8::Local<v8::Value> PageToScript(v8::Isolate* isolate, engine::PageContents* page) {
  if (!page) return v8::Null(isolate);
  PageObjectHandle handle = GetOrCreatePageObject(isolate, page);
  if (handle.wrapper.IsEmpty()) return v8::Null(isolate);
  return handle.wrapper;
}

bool ScriptToPage(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::PageContents** out) {
  if (value.IsEmpty() || !value->IsObject() || IsScriptWrapperDestroyed(value.As<v8::Object>())) return false;
  PageObject* object = UnwrapScriptObjectAs<PageObject>(isolate, value);
  if (!object || !object->page()) return false;
  *out = object->page();
  return true;
}

namespace {
constexpr EnumTableEntry kPageOptionNames[] = {
    {"animate", kImageAnimationPolicyAnimate},
    {"animateOnce", kImageAnimationPolicyAnimateOnce},
    {"noAnimation", kImageAnimationPolicyNoAnimation},
};
static_assert(IsSortedEnumTable(kPageOptionNames));
}  // namespace

bool ScriptToPageOptionByte(v8::Isolate* isolate, v8::Local<v8::Value> value, uint8_t* out) {
  int32_t code = 0;
  if (value.IsEmpty() || !ConvertValueToEnumTable(isolate, value, kPageOptionNames, &code)) return false;
  *out = static_cast<uint8_t>(code);
  return true;
}

// (page) -> the page's own preload path or undefined: for the framework's script only, as the
// page class's hidden "ownPageScriptFile" (the method table stays the page's public one).
void OwnPageScriptFile(const v8::FunctionCallbackInfo<v8::Value>& info) {
  PageObject* page = info.Length() > 0 ? UnwrapScriptObjectAs<PageObject>(info.GetIsolate(), info[0]) : nullptr;
  info.GetReturnValue().Set(page ? page->GetOwnPageScriptFile() : v8::Undefined(info.GetIsolate()).As<v8::Value>());
}

void InitPageModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context, void*) {
  v8::Isolate* isolate = context->GetIsolate();
  ScriptDictionary dictionary(isolate, exports);
  v8::Local<v8::Function> constructor = GetPageConstructor(isolate);
  v8::Local<v8::Function> own_preload;
  CHECK(v8::Function::New(context, &OwnPageScriptFile).ToLocal(&own_preload) &&
        constructor->SetPrivate(context, v8::Private::ForApi(isolate, StringToScript(isolate, "ownPageScriptFile")), own_preload)
            .FromMaybe(false))
      << "cannot give the page class its hidden members";
  CHECK(dictionary.SetValue(kPageClassName, constructor)) << "cannot export the page class";
  CHECK(SetDictionaryMethod<&FindPageById>(dictionary, "findPageById")) << "cannot export findPageById";
  CHECK(SetDictionaryMethod<&FindPageByDeveloperToolsTarget>(dictionary, "findPageByDeveloperToolsTarget"))
      << "cannot export findPageByDeveloperToolsTarget";
  CHECK(SetDictionaryMethod<&GetAllPages>(dictionary, "getAllPages")) << "cannot export getAllPages";
}

BRONTILE_LINKED_MODULE(RegisterPageModule, kPageModuleName, InitPageModule)

}  // namespace runtime
