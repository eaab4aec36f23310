// The session object: its link to its context, the engine services it listens to, its class and
// its lookups.
#include <algorithm>
#include <functional>
#include <utility>

#include "base/files/file_util.h"
#include "base/logging.h"
#include "base/strings/string_util.h"
#include "runtime/api/page/download_item_object.h"
#include "runtime/api/page/extension_dictionary.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/page/page_services.h"
#include "runtime/api/page/protocol_object.h"
#include "runtime/api/page/request_hooks.h"
#include "runtime/api/page/session_download_delegate.h"
#include "runtime/api/page/session_converters.h"
#include "runtime/api/page/cookies_object.h"
#include "runtime/api/page/network_log_object.h"
#include "runtime/api/page/worker_registry_view.h"
#include "runtime/browser/session_names.h"
#include "runtime/browser/session_path_list.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_promise.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

const char kSessionKey = 0;
const char kSessionClassTemplateKey = 0;
SessionOpenedHandler g_session_opened_handler = nullptr;

// The session of a context, kept on the context; it does not own the session. The session's
// destructor takes it off the context, and a context that goes first detaches its session, so the
// link never names a destroyed session.
class PointerUserDataLink : public base::SupportsUserData::Data {
 public:
  explicit PointerUserDataLink(Session* session) : session(session) {}
  ~PointerUserDataLink() override {
    if (Session* target = session) {
      session = nullptr;
      // The context's other user data goes in no set order: the services may be gone already.
      target->DetachFromContext(/*context_going=*/true);
    }
  }
  Session* session;
};

void RejectSessionConstruction(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ScriptErrorThrower(info.GetIsolate()).ThrowError(kSessionConstructionMessage);
}

// A member binding of the session's prototype: the receiver is the call's holder, checked to be a
// session.
template <typename R, typename... Args>
v8::Local<v8::FunctionTemplate> SessionMethod(v8::Isolate* isolate, R (Session::*method)(Args...)) {
  InvokerOptions options;
  options.receiver_is_first_argument = true;
  options.receiver_type_name = Session::kWrapperInfo.type_name;
  return CreateMethodTemplate(isolate, std::function<R(Session*, Args...)>([method](Session* self, Args... args) -> R {
                                return (self->*method)(std::forward<Args>(args)...);
                              }),
                              options);
}

// The session's prototype: the rows whose bodies exist, in table order.
void BuildSessionPrototype(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> prototype) {
  WrappableTemplateBuilder builder(isolate, Session::kWrapperInfo.type_name, prototype);
  builder.SetMethod("lookupHost", SessionMethod(isolate, &Session::LookupHost))
      .SetMethod("lookupProxy", SessionMethod(isolate, &Session::LookupProxy))
      .SetMethod("measureCacheSize", SessionMethod(isolate, &Session::MeasureCacheSize))
      .SetMethod("purgeCache", SessionMethod(isolate, &Session::PurgeCache))
      .SetMethod("eraseStorage", SessionMethod(isolate, &Session::EraseStorage))
      .SetMethod("flushStorage", SessionMethod(isolate, &Session::FlushStorage))
      .SetMethod("applyProxySettings", SessionMethod(isolate, &Session::ApplyProxySettings))
      .SetMethod("networkTaskAlpha", SessionMethod(isolate, &Session::NetworkTaskAlpha))
      .SetMethod("setDownloadFolder", SessionMethod(isolate, &Session::SetDownloadFolder))
      .SetMethod("setNetworkProfile", SessionMethod(isolate, &Session::SetNetworkProfile))
      .SetMethod("clearNetworkProfile", SessionMethod(isolate, &Session::ClearNetworkProfile))
      .SetMethod("handleCertificateChecks", SessionMethod(isolate, &Session::HandleCertificateChecks))
      .SetMethod("handlePermissionRequests", SessionMethod(isolate, &Session::HandlePermissionRequests))
      .SetMethod("handlePermissionChecks", SessionMethod(isolate, &Session::HandlePermissionChecks))
      .SetMethod("handleDisplayCapture", SessionMethod(isolate, &Session::HandleDisplayCapture))
      .SetMethod("handleDevicePermissions", SessionMethod(isolate, &Session::HandleDevicePermissions))
      .SetMethod("handleAllowedKinds", SessionMethod(isolate, &Session::HandleAllowedKinds))
      .SetMethod("handleDetailsRequests", SessionMethod(isolate, &Session::HandleDetailsRequests))
      .SetMethod("purgeUnfilteredNetworkData", SessionMethod(isolate, &Session::PurgeUnfilteredNetworkData))
      .SetMethod("purgeNetworkDataRange", SessionMethod(isolate, &Session::PurgeNetworkDataRange))
      .SetMethod("setAuthAllowList", SessionMethod(isolate, &Session::SetAuthAllowList))
      .SetMethod("persistsToDisk", SessionMethod(isolate, &Session::PersistsToDisk))
      .SetMethod("changeUserAgent", SessionMethod(isolate, &Session::ChangeUserAgent))
      .SetMethod("currentUserAgent", SessionMethod(isolate, &Session::CurrentUserAgent))
      .SetMethod("applyTlsOptions", SessionMethod(isolate, &Session::ApplyTlsOptions))
      .SetMethod("readHeldData", SessionMethod(isolate, &Session::ReadHeldData))
      .SetMethod("startDownload", SessionMethod(isolate, &Session::StartDownload))
      .SetMethod("restoreDownload", SessionMethod(isolate, &Session::RestoreDownload))
      .SetMethod("setPreloadPaths", SessionMethod(isolate, &Session::SetPreloadPaths))
      .SetMethod("preloadPaths", SessionMethod(isolate, &Session::PreloadPaths))
      .SetMethod("installExtension", SessionMethod(isolate, &Session::InstallExtension))
      .SetMethod("uninstallExtension", SessionMethod(isolate, &Session::UninstallExtension))
      .SetMethod("extensionById", SessionMethod(isolate, &Session::ExtensionById))
      .SetMethod("listExtensions", SessionMethod(isolate, &Session::ListExtensions))
      .SetMethod("spellingLanguages", SessionMethod(isolate, &Session::SpellingLanguages))
      .SetMethod("useSpellingLanguages", SessionMethod(isolate, &Session::UseSpellingLanguages))
      .SetProperty("availableSpellingLanguages",
                   CreateFunctionTemplateFor<v8::Local<v8::Value>(v8::Isolate*)>(isolate, &AvailableSpellingLanguages))
      .SetMethod("setDictionarySource",
                 CreateFunctionTemplateFor<void(ScriptErrorThrower, std::string)>(isolate, &SetDictionarySource))
      .SetMethod("customWords", SessionMethod(isolate, &Session::CustomWords))
      .SetMethod("addCustomWord", SessionMethod(isolate, &Session::AddCustomWord))
      .SetMethod("removeCustomWord", SessionMethod(isolate, &Session::RemoveCustomWord))
      .SetMethod("setSpellingActive", SessionMethod(isolate, &Session::SetSpellingActive))
      .SetMethod("isSpellingActive", SessionMethod(isolate, &Session::IsSpellingActive))
      .SetProperty("spellingActive", SessionMethod(isolate, &Session::IsSpellingActive),
                   SessionMethod(isolate, &Session::SetSpellingActive))
      .SetMethod("warmUpConnections", SessionMethod(isolate, &Session::WarmUpConnections))
      .SetMethod("networkTaskBeta", SessionMethod(isolate, &Session::NetworkTaskBeta))
      .SetMethod("getStorageFolder", SessionMethod(isolate, &Session::GetStorageFolder))
      .SetMethod("setCacheFolder", SessionMethod(isolate, &Session::SetCacheFolder))
      .SetMethod("purgeUrlData", SessionMethod(isolate, &Session::PurgeUrlData))
      .SetProperty("cookieStore", SessionMethod(isolate, &Session::GetCookieStore))
      .SetProperty("networkLog", SessionMethod(isolate, &Session::GetNetworkLog))
      .SetProperty("protocolHandlers", SessionMethod(isolate, &Session::GetProtocolHandlers))
      .SetProperty("workerRegistry", SessionMethod(isolate, &Session::GetWorkerRegistry))
      .SetProperty("requestHooks", SessionMethod(isolate, &Session::GetRequestHooks))
      .SetProperty("storageFolder", SessionMethod(isolate, &Session::GetStorageFolder));
  builder.Build();
}

v8::Local<v8::FunctionTemplate> EnsureSessionClassTemplate(v8::Isolate* isolate) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::FunctionTemplate> tmpl = data->GetFunctionTemplate(&kSessionClassTemplateKey);
  if (!tmpl.IsEmpty()) return tmpl;
  tmpl = v8::FunctionTemplate::New(isolate, &RejectSessionConstruction);
  // Sessions are event emitters (when the runtime handed its emitter over: plain isolates of tests
  // have none).
  if (HasEventEmitterPrototype(isolate)) tmpl->Inherit(GetEventEmitterFunctionTemplate(isolate));
  tmpl->InstanceTemplate()->SetInternalFieldCount(2);
  tmpl->SetClassName(StringToScriptSymbol(isolate, Session::kWrapperInfo.type_name));
  BuildSessionPrototype(isolate, tmpl->PrototypeTemplate());
  data->SetObjectTemplate(&Session::kWrapperInfo, tmpl->InstanceTemplate());
  data->SetFunctionTemplate(&kSessionClassTemplateKey, tmpl);
  return tmpl;
}

std::string MakeToken() {
  std::string uuid = base::RandomUuid();
  uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
  return uuid;
}

}  // namespace

const WrapperTypeInfo Session::kWrapperInfo = {"Session"};

Session::Session(v8::Isolate* isolate, SessionContext* context)
    : isolate_(isolate), token_(MakeToken()), context_(context) {
  // A persistent session's folder exists from its opening on (its stores are made in it later).
  if (!context_->IsSessionInMemory() && !context_->GetSessionDataPath().empty())
    base::CreateDirectory(context_->GetSessionDataPath());
  // The session's loads carry its token, which its network profile is set for.
  context_->SetNetworkProfileToken(token_);
  download_manager_ = engine::DownloadManager::ForContext(context_);
  download_manager_->AddObserver(this);
  // The context keeps the delegate that places the session's downloads.
  SessionContext::SetDownloadDelegateFactory(&SessionDownloadDelegate::Create);
  context_->GetOrCreateDownloadDelegate();
  download_manager_->set_loader_factory(context_->GetOrCreateUrlLoaderFactory());
  CreateSessionPathList(context_);
  if (ProtocolObjectHandle handle = CreateProtocolObject(isolate, context_); handle.object)
    protocol_handlers_.Reset(isolate, handle.wrapper);
  context_->SetUserData(&kSessionKey, std::make_unique<PointerUserDataLink>(this));
  if ((spell_check_ = engine::SpellCheckService::FromContext(context_))) spell_check_->SetDictionaryObserver(this);
  if ((extension_registry_ = engine::ExtensionRegistry::FromContext(context_))) extension_registry_->AddObserver(this);
}

Session::~Session() {
  if (context_) {
    auto* link = static_cast<PointerUserDataLink*>(context_->GetUserData(&kSessionKey));
    if (link && link->session == this) {
      link->session = nullptr;
      context_->RemoveUserData(&kSessionKey);
    }
  }
  DetachFromContext();
  isolate_ = nullptr;
  cookie_store_.Reset();
  worker_registry_.Reset();
  request_hooks_.Reset();
  protocol_handlers_.Reset();
  own_wrapper_.Reset();
}

const char* Session::GetTypeName() { return kWrapperInfo.type_name; }

void Session::DetachFromContext(bool context_going) {
  // A context on its way out takes its services with it; they are not called then.
  if (download_manager_) {
    if (!context_going) download_manager_->RemoveObserver(this);
    download_manager_ = nullptr;
  }
  if (spell_check_) {
    if (!context_going) spell_check_->SetDictionaryObserver(nullptr);
    spell_check_ = nullptr;
  }
  if (extension_registry_) {
    if (!context_going) extension_registry_->RemoveObserver(this);
    extension_registry_ = nullptr;
  }
  context_ = nullptr;
}

void Session::HoldWrapper(v8::Isolate* isolate, v8::Local<v8::Object> wrapper) { own_wrapper_.Reset(isolate, wrapper); }

bool Session::EmitSessionEvent(std::string_view name, std::vector<v8::Local<v8::Value>> values) {
  if (!isolate_) return false;
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  if (wrapper.IsEmpty()) return false;
  v8::Context::Scope scope(wrapper->GetCreationContextChecked());
  CreatedEvent event = CreateEmittedEvent(isolate_);
  if (event.wrapper.IsEmpty()) return false;
  std::vector<v8::Local<v8::Value>> args{StringToScript(isolate_, name), event.wrapper};
  for (v8::Local<v8::Value> value : values) args.push_back(value);
  CallScriptMethodWithArgs(isolate_, wrapper, "emit", args);
  return event.event->default_prevented();
}

bool Session::PersistsToDisk() { return context_ && !context_->IsSessionInMemory(); }

v8::Local<v8::Value> Session::GetStorageFolder(v8::Isolate* isolate) {
  if (!context_ || context_->IsSessionInMemory()) return v8::Null(isolate);
  return ConvertFilePathToValue(isolate, context_->GetSessionDataPath());
}

v8::Local<v8::Value> Session::GetCookieStore(v8::Isolate* isolate) {
  if (cookie_store_.IsEmpty() && context_) {
    CookiesHandle created = CreateCookieStoreObject(isolate, context_);
    if (!created.wrapper.IsEmpty()) cookie_store_.Reset(isolate, created.wrapper);
  }
  if (cookie_store_.IsEmpty()) return v8::Undefined(isolate);
  return cookie_store_.Get(isolate);
}

v8::Local<v8::Value> Session::GetNetworkLog(v8::Isolate* isolate) {
  if (network_log_.IsEmpty() && context_) {
    NetworkLogHandle created = CreateNetworkLog(isolate, context_);
    if (!created.wrapper.IsEmpty()) network_log_.Reset(isolate, created.wrapper);
  }
  if (network_log_.IsEmpty()) return v8::Undefined(isolate);
  return network_log_.Get(isolate);
}

v8::Local<v8::Value> Session::GetProtocolHandlers(v8::Isolate* isolate) {
  if (protocol_handlers_.IsEmpty()) return v8::Undefined(isolate);
  return protocol_handlers_.Get(isolate);
}

v8::Local<v8::Value> Session::GetWorkerRegistry(v8::Isolate* isolate) {
  if (worker_registry_.IsEmpty() && context_) {
    // A view that cannot be made leaves the member empty: the next read tries again.
    if (WorkerRegistryViewHandle handle = CreateWorkerRegistryView(isolate, context_); !handle.wrapper.IsEmpty())
      worker_registry_.Reset(isolate, handle.wrapper);
  }
  if (worker_registry_.IsEmpty()) return v8::Undefined(isolate);
  return worker_registry_.Get(isolate);
}

v8::Local<v8::Value> Session::GetRequestHooks(v8::Isolate* isolate) {
  if (request_hooks_.IsEmpty() && context_) {
    if (WebRequestHooksHandle handle = CreateWebRequestHooks(isolate, context_); !handle.wrapper.IsEmpty())
      request_hooks_.Reset(isolate, handle.wrapper);
  }
  if (request_hooks_.IsEmpty()) return v8::Undefined(isolate);
  return request_hooks_.Get(isolate);
}

void Session::OnDownloadCreated(engine::DownloadManager* manager, engine::DownloadItem* item) {
  if (item->IsExcluded() || !isolate_) return;
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  if (wrapper.IsEmpty()) return;
  v8::Context::Scope scope(wrapper->GetCreationContextChecked());
  ScriptDownloadItemHandle object = GetOrCreateScriptDownloadItem(isolate_, item);
  if (!object.object) return;
  if (item->state() == engine::DownloadItem::kInterrupted) SetDownloadSavePath(object.object, item->full_path());
  v8::Local<v8::Value> page = v8::Null(isolate_);
  if (engine::PageContents* contents = item->GetPage()) {
    PageObjectHandle handle = GetOrCreatePageObject(isolate_, contents);
    if (!handle.wrapper.IsEmpty()) page = handle.wrapper;
  }
  if (EmitSessionEvent(kSessionDownloadEvent, {object.wrapper, page})) {
    if (engine::DownloadManager* live = download_manager_; live && live->GetDownload(item->id()) == item)
      live->CancelAndRemove(item);
  }
}

void Session::OnManagerGoingDown(engine::DownloadManager* manager) {
  if (manager == download_manager_) download_manager_ = nullptr;
}

void Session::OnDictionaryInitialized(const std::string& language) { EmitLanguageEvent(kDictionaryInitializedEvent, language); }

void Session::OnDictionaryDownloadBegin(const std::string& language) { EmitLanguageEvent(kDictionaryDownloadBeginEvent, language); }

void Session::OnDictionaryDownloadSuccess(const std::string& language) { EmitLanguageEvent(kDictionaryDownloadSuccessEvent, language); }

void Session::OnDictionaryDownloadFailure(const std::string& language) { EmitLanguageEvent(kDictionaryDownloadFailureEvent, language); }

void Session::EmitLanguageEvent(std::string_view name, const std::string& language) {
  if (!isolate_) return;
  v8::HandleScope handles(isolate_);
  EmitSessionEvent(name, {StringToScript(isolate_, language)});
}

void Session::EmitExtensionEvent(std::string_view name, const engine::ExtensionInfo& extension) {
  if (!isolate_) return;
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  if (wrapper.IsEmpty()) return;
  v8::Context::Scope scope(wrapper->GetCreationContextChecked());
  if (extension.record) {
    EmitSessionEvent(name, {ExtensionToDictionary(isolate_, *extension.record)});
    return;
  }
  ScriptDictionary description = ScriptDictionary::CreateEmpty(isolate_);
  description.Set("id", extension.id);
  description.Set("name", extension.name);
  description.Set("path", extension.path);
  description.Set("version", extension.version);
  description.Set("manifest", v8::Object::New(isolate_).As<v8::Value>());
  EmitSessionEvent(name, {description.object()});
}

void Session::OnExtensionLoaded(const engine::ExtensionInfo& extension) {
  EmitExtensionEvent(kExtensionLoadedEvent, extension);
}

void Session::OnExtensionUnloaded(const engine::ExtensionInfo& extension) {
  EmitExtensionEvent(kExtensionUnloadedEvent, extension);
}

void Session::OnExtensionReady(const engine::ExtensionInfo& extension) {
  EmitExtensionEvent(kExtensionReadyEvent, extension);
}

void Session::OnRegistryGoingDown() { extension_registry_ = nullptr; }

v8::Local<v8::Function> GetSessionConstructor(v8::Local<v8::Context> context) {
  v8::Local<v8::Function> constructor;
  CHECK(EnsureSessionClassTemplate(context->GetIsolate())->GetFunction(context).ToLocal(&constructor))
      << "cannot make the session class";
  return constructor;
}

Session* GetSessionForContext(engine::BrowserContext* context) {
  auto* link = context ? static_cast<PointerUserDataLink*>(context->GetUserData(&kSessionKey)) : nullptr;
  return link ? link->session : nullptr;
}

void SetSessionOpenedHandler(SessionOpenedHandler handler) { g_session_opened_handler = handler; }

SessionHandle GetOrCreateSession(v8::Isolate* isolate, engine::BrowserContext* context) {
  auto* session_context = dynamic_cast<SessionContext*>(context);
  if (!session_context) return {};
  EnsureSessionClassTemplate(isolate);
  if (Session* session = GetSessionForContext(session_context)) {
    v8::Local<v8::Object> wrapper;
    if (!session->GetWrapper(isolate).ToLocal(&wrapper)) return {};
    return {wrapper, session};
  }
  auto* session = new Session(isolate, session_context);
  v8::Local<v8::Object> wrapper;
  // A failed wrapper deletes the session, whose destructor takes it off the context again.
  if (!session->GetWrapper(isolate).ToLocal(&wrapper)) return {};
  {
    v8::HandleScope handles(isolate);
    session->HoldWrapper(isolate, wrapper);
  }
  if (g_session_opened_handler) {
    v8::HandleScope handles(isolate);
    g_session_opened_handler(isolate, wrapper);
  }
  return {wrapper, session};
}

SessionHandle SessionFromPartition(v8::Isolate* isolate, const std::string& partition, base::VariantValue options) {
  SessionContext* context = nullptr;
  if (partition.empty())
    context = GetOrCreateSessionContext(std::string(), false, std::move(options));
  else if (std::string_view(partition).starts_with(kPersistentPartitionPrefix))
    context = GetOrCreateSessionContext(partition.substr(sizeof(kPersistentPartitionPrefix) - 1), false,
                                        std::move(options));
  else
    context = GetOrCreateSessionContext(partition, true, std::move(options));
  return GetOrCreateSession(isolate, context);
}

std::optional<SessionHandle> SessionFromPath(v8::Isolate* isolate, const base::FilePath& path,
                                             base::VariantValue options) {
  const char* failure = path.empty() ? kSessionEmptyPathMessage
                        : !path.IsAbsolute() ? kSessionRelativePathMessage
                                             : nullptr;
  if (failure) {
    // Nobody holds the promise: the runtime reports the rejection as unhandled.
    ScriptPromise promise(isolate);
    RejectScriptPromiseWithError(promise, failure);
    return std::nullopt;
  }
  SessionHandle handle = GetOrCreateSession(isolate, GetOrCreateSessionContextForPath(path, std::move(options)));
  if (!handle.session) return std::nullopt;
  return handle;
}

std::string GetSessionUserAgent(const Session* session) {
  // Without the session's own agent the page keeps the engine's.
  if (!session || !session->context() || !session->context()->user_agent_override()) return std::string();
  return *session->context()->user_agent_override();
}

}  // namespace runtime
