#include "runtime/api/page/request_hooks.h"

#include <atomic>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "engine/browser/browser_context.h"
#include "net/base/net_errors.h"
#include "runtime/api/page/page_services.h"
#include "runtime/api/page/request_details.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/engine_scopes.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/net_converters.h"
#include "runtime/common/object_template_builder.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_dictionary.h"

namespace runtime {

// The context's entry for its hooks. A context that goes first leaves the hooks without one.
class HooksContextLink : public NetworkHooksLink {
 public:
  HooksContextLink(WebRequestHooks* owner, base::WeakReference<NetworkHooksInterface> hooks)
      : NetworkHooksLink(std::move(hooks)), owner(owner) {}
  ~HooksContextLink() override {
    if (WebRequestHooks* target = owner) {
      owner = nullptr;
      target->browser_context_ = nullptr;
    }
  }
  WebRequestHooks* owner;
};

namespace {

const char kClassTemplateKey = 0;
constexpr char kHooksClassName[] = "RequestHooks";

// The script methods in their order: blocking stages first, then the notifications (the failure
// stage before the finished one).
struct MethodRow {
  const char* name;
  bool blocking;
  int32_t stage;
};
constexpr MethodRow kMethodRows[] = {
    {"interceptStart", true, static_cast<int32_t>(BlockingStage::kStartRequest)},
    {"interceptSendHeaders", true, static_cast<int32_t>(BlockingStage::kSendRequestHeaders)},
    {"interceptResponseHeaders", true, static_cast<int32_t>(BlockingStage::kReceiveResponseHeaders)},
    {"watchHeadersSent", false, static_cast<int32_t>(NotifyStage::kRequestHeadersSent)},
    {"watchRedirect", false, static_cast<int32_t>(NotifyStage::kRedirected)},
    {"watchResponseBegun", false, static_cast<int32_t>(NotifyStage::kResponseBegun)},
    {"watchFailed", false, static_cast<int32_t>(NotifyStage::kFailed)},
    {"watchFinished", false, static_cast<int32_t>(NotifyStage::kFinished)},
};

void EnsureClassTemplate(v8::Isolate* isolate) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  if (!data->GetFunctionTemplate(&kClassTemplateKey).IsEmpty()) return;
  // No call handler: hooks are made for sessions only.
  v8::Local<v8::FunctionTemplate> tmpl = v8::FunctionTemplate::New(isolate);
  tmpl->SetClassName(StringToScriptSymbol(isolate, kHooksClassName));
  tmpl->InstanceTemplate()->SetInternalFieldCount(2);
  InvokerOptions options;
  options.receiver_is_first_argument = true;
  options.receiver_type_name = WebRequestHooks::kWrapperInfo.type_name;
  WrappableTemplateBuilder builder(isolate, WebRequestHooks::kWrapperInfo.type_name, tmpl->PrototypeTemplate());
  for (const MethodRow& row : kMethodRows) {
    std::function<void(WebRequestHooks*, ScriptArguments*)> method;
    if (row.blocking) {
      const auto stage = static_cast<BlockingStage>(row.stage);
      method = [stage](WebRequestHooks* self, ScriptArguments* args) { self->SetBlockingListener(stage, args); };
    } else {
      const auto stage = static_cast<NotifyStage>(row.stage);
      method = [stage](WebRequestHooks* self, ScriptArguments* args) { self->SetNotifyListener(stage, args); };
    }
    builder.SetMethod(row.name, CreateMethodTemplate(isolate, std::move(method), options));
  }
  builder.Build();
  data->SetObjectTemplate(&WebRequestHooks::kWrapperInfo, tmpl->InstanceTemplate());
  data->SetFunctionTemplate(&kClassTemplateKey, tmpl);
}

const char kRespondNativeKey = 0;

// Respond functions are closures of one maker per context: they hold their own used flag and call
// the one native answer function with the hooks, the request id and the serial of the stage. A
// call without an argument is no answer: it raises the argument error and leaves the function
// usable, so the request can still be released. Later calls raise the one-time error.
constexpr char kRespondMakerSource[] = R"JS((function (native) {
  'use strict';
  return function (hooks, id, serial) {
    let used = false;
    return function (answer) {
      if (arguments.length === 0) return native();
      if (used) return native(false);
      used = true;
      native(hooks, id, serial, answer);
    };
  };
}))JS";

void RespondNativeHandler(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ScriptArguments args(info);
  v8::Isolate* isolate = args.isolate();
  if (info.Length() == 0) {
    v8::Local<v8::Value> none;
    args.GetNext(&none);
    args.ThrowArgumentsConversionError();
    return;
  }
  if (info.Length() < 4) {
    args.ThrowTypeError(kOneTimeCalledTwiceMessage);
    return;
  }
  auto* hooks = UnwrapScriptObjectAs<WebRequestHooks>(isolate, info[0]);
  uint64_t id = 0, serial = 0;
  if (!hooks || !ConvertFromScript(isolate, info[1], &id) || !ConvertFromScript(isolate, info[2], &serial)) return;
  MicrotaskCheckpointScope microtasks(isolate, isolate->GetCurrentContext()->GetMicrotaskQueue(),
                                      /*skip_browser_checkpoint=*/true);
  hooks->AnswerPending(id, serial, info[3]);
}

// "HTTP/<d>.<d> <3 digits> <text>", the text without CR, LF or NUL.
bool IsValidStatusLine(std::string_view line) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (line.size() < 13 || !line.starts_with("HTTP/") || !digit(line[5]) || line[6] != '.' || !digit(line[7]) ||
      line[8] != ' ' || !digit(line[9]) || !digit(line[10]) || !digit(line[11]) || line[12] != ' ')
    return false;
  return engine::IsValidHeaderValue(line.substr(13));
}

// Adds the object's headers: an array gives one line per element. Names that are no token and
// values with CR, LF or NUL are dropped; a value without a string form ends the filling.
void AddAnswerResponseHeaders(v8::Isolate* isolate, v8::Local<v8::Object> object, engine::HttpResponseHeaders* out) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> names;
  if (!object->GetOwnPropertyNames(context, v8::ONLY_ENUMERABLE, v8::KeyConversionMode::kConvertToString).ToLocal(&names))
    return;
  for (uint32_t i = 0; i < names->Length(); ++i) {
    v8::Local<v8::Value> key, entry;
    std::string name;
    if (!names->Get(context, i).ToLocal(&key) || !ConvertFromScript(isolate, key, &name)) return;
    if (!object->Get(context, key).ToLocal(&entry)) return;
    std::vector<v8::Local<v8::Value>> values;
    if (entry->IsArray()) {
      v8::Local<v8::Array> list = entry.As<v8::Array>();
      for (uint32_t j = 0; j < list->Length(); ++j) {
        v8::Local<v8::Value> element;
        if (!list->Get(context, j).ToLocal(&element)) return;
        values.push_back(element);
      }
    } else {
      values.push_back(entry);
    }
    for (v8::Local<v8::Value> value : values) {
      v8::Local<v8::String> form;
      std::string text;
      if (!value->ToString(context).ToLocal(&form) || !ConvertFromScript(isolate, form, &text)) return;
      if (engine::IsValidHeaderName(name) && engine::IsValidHeaderValue(text)) out->AddHeader(name, std::move(text));
    }
  }
}

}  // namespace

const WrapperTypeInfo WebRequestHooks::kWrapperInfo = {kHooksClassName};

WebRequestHooks::WebRequestHooks(v8::Isolate* isolate, engine::BrowserContext* context)
    : isolate_(isolate), browser_context_(context) {
  browser_context_->SetUserData(NetworkHooksUserDataKey(),
                                std::make_unique<HooksContextLink>(this, network_weak_factory_.GetWeakReference()));
}

WebRequestHooks::~WebRequestHooks() {
  weak_factory_.InvalidateWeakReferences();
  network_weak_factory_.InvalidateWeakReferences();
  if (browser_context_) {
    auto* link = static_cast<HooksContextLink*>(browser_context_->GetUserData(NetworkHooksUserDataKey()));
    if (link && link->owner == this) {
      link->owner = nullptr;
      browser_context_->RemoveUserData(NetworkHooksUserDataKey());
    }
    browser_context_ = nullptr;
  }
  // Waiting requests lose their completions unrun.
  pending_requests_.clear();
  respond_maker_.Reset();
  respond_context_.Reset();
  blocking_listeners_.clear();
  notify_listeners_.clear();
}

const char* WebRequestHooks::GetTypeName() { return kWrapperInfo.type_name; }

template <typename Stage>
void WebRequestHooks::SetListener(std::map<Stage, ListenerEntry>* listeners, Stage stage, ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  std::set<std::string> urls, types;
  v8::Local<v8::Value> first, listener;
  if (args->GetNext(&first)) {
    if (!first->IsFunction() && first->IsObject()) {
      if (!ReadFilterLists(ScriptDictionary(isolate, first.As<v8::Object>()), args, &urls, &types)) return;
      // A filter without a listener after it is judged as the listener (and refused).
      if (!args->GetNext(&listener)) listener = first;
    } else {
      listener = first;
    }
  }
  RequestFilter filter;
  if (!BuildRequestFilter(urls, types, args, &filter)) return;
  if (!listener.IsEmpty() && listener->IsFunction()) {
    ListenerEntry& entry = (*listeners)[stage];
    entry.filter = std::move(filter);
    entry.isolate = isolate;
    entry.function = SharedScriptFunctionRef(isolate, listener.As<v8::Function>());
    return;
  }
  if (!listener.IsEmpty() && listener->IsNull()) {
    listeners->erase(stage);
    return;
  }
  ThrowArgumentsError(*args, kListenerTypeMessage);
}

void WebRequestHooks::SetBlockingListener(BlockingStage stage, ScriptArguments* args) {
  SetListener(&blocking_listeners_, stage, args);
}

void WebRequestHooks::SetNotifyListener(NotifyStage stage, ScriptArguments* args) {
  SetListener(&notify_listeners_, stage, args);
}

bool WebRequestHooks::WebRequestHasListeners() { return !notify_listeners_.empty() || !blocking_listeners_.empty(); }

v8::Local<v8::Function> WebRequestHooks::MakeRespondFunction(v8::Local<v8::Context> context, uint64_t id,
                                                             uint64_t serial) {
  v8::EscapableHandleScope handles(isolate_);
  if (respond_maker_.IsEmpty() || respond_context_.Get(isolate_) != context) {
    respond_maker_.Reset();
    IsolateBindingData* data = IsolateBindingData::For(isolate_);
    v8::Local<v8::FunctionTemplate> native_template = data->GetFunctionTemplate(&kRespondNativeKey);
    if (native_template.IsEmpty()) {
      native_template = v8::FunctionTemplate::New(isolate_, &RespondNativeHandler);
      data->SetFunctionTemplate(&kRespondNativeKey, native_template);
    }
    v8::Local<v8::Function> native;
    v8::Local<v8::Script> script;
    v8::Local<v8::Value> factory, maker;
    v8::Local<v8::Value> argv[] = {v8::Local<v8::Value>()};
    if (!native_template->GetFunction(context).ToLocal(&native) ||
        !v8::Script::Compile(context, StringToScript(isolate_, kRespondMakerSource)).ToLocal(&script) ||
        !script->Run(context).ToLocal(&factory) || !factory->IsFunction())
      return {};
    argv[0] = native;
    if (!factory.As<v8::Function>()->Call(context, v8::Undefined(isolate_), 1, argv).ToLocal(&maker) ||
        !maker->IsFunction())
      return {};
    respond_maker_.Reset(isolate_, maker.As<v8::Function>());
    respond_context_.Reset(isolate_, context);
  }
  // Script holds the wrapper while it holds the hooks; without one no answer could find them.
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  if (wrapper.IsEmpty()) return {};
  v8::Local<v8::Value> argv[] = {wrapper, ConvertToScript(isolate_, id), ConvertToScript(isolate_, serial)};
  v8::Local<v8::Value> respond;
  if (!respond_maker_.Get(isolate_)->Call(context, v8::Undefined(isolate_), 3, argv).ToLocal(&respond) ||
      !respond->IsFunction())
    return {};
  return handles.Escape(respond.As<v8::Function>());
}

void WebRequestHooks::CallListener(const ListenerEntry& entry, const std::function<void(ScriptDictionary&)>& describe,
                                   bool blocking, uint64_t id, uint64_t serial) {
  EngineLockScope lock(entry.isolate);
  v8::HandleScope handles(entry.isolate);
  // A function that is no longer held: nothing runs, and no respond function is made.
  if (!entry.function.IsAlive()) return;
  v8::Local<v8::Function> function = entry.function.Get(entry.isolate);
  v8::Local<v8::Context> context;
  if (!function->GetCreationContext().ToLocal(&context)) return;
  MicrotaskCheckpointScope microtasks(entry.isolate, context->GetMicrotaskQueue(),
                                      /*skip_browser_checkpoint=*/true);
  v8::Context::Scope context_scope(context);
  ScriptDictionary details = ScriptDictionary::CreateEmpty(entry.isolate);
  describe(details);
  v8::Local<v8::Value> argv[2] = {details.object(), v8::Local<v8::Value>()};
  int argc = 1;
  if (blocking) {
    argv[1] = MakeRespondFunction(context, id, serial);
    if (argv[1].IsEmpty()) return;
    argc = 2;
  }
  // What the listener throws is the application's uncaught exception, not the exception of the
  // script call that started the request (a load started by loadUrl asks its start listener
  // before loadUrl returns), and it leaves the request as it was. Its result is never read.
  CallScriptFunction(entry.isolate, function, function, std::vector<v8::Local<v8::Value>>(argv, argv + argc));
}

int32_t WebRequestHooks::FireBlockingStage(BlockingStage stage, const InterceptedRequestInfo& info,
                                           HooksResultCallback done,
                                           const std::function<void(ScriptDictionary&)>& describe,
                                           AnswerCallback reader) {
  auto found = blocking_listeners_.find(stage);
  if (found == blocking_listeners_.end()) return kHooksGoOn;
  if (!RequestFilterMatches(found->second.filter, info.url, info.resource_type)) return kHooksGoOn;
  // An older completion of the same request is dropped unrun.
  PendingRequest& pending = pending_requests_[info.id];
  pending.done = std::move(done);
  pending.reader = std::move(reader);
  pending.serial = ++last_serial_;
  const uint64_t serial = pending.serial;
  // A copy: the listener may replace itself while it runs.
  const ListenerEntry entry = found->second;
  CallListener(entry, describe, /*blocking=*/true, info.id, serial);
  return kHooksWait;
}

void WebRequestHooks::FireNotifyStage(NotifyStage stage, const InterceptedRequestInfo& info,
                                      const std::function<void(ScriptDictionary&)>& describe) {
  auto found = notify_listeners_.find(stage);
  if (found == notify_listeners_.end()) return;
  if (!RequestFilterMatches(found->second.filter, info.url, info.resource_type)) return;
  const ListenerEntry entry = found->second;
  CallListener(entry, describe, /*blocking=*/false, 0, 0);
}

int32_t WebRequestHooks::DispatchWebRequestBlockingStage0(const InterceptedRequestInfo& info,
                                                          const engine::ResourceRequest& request,
                                                          HooksResultCallback done, engine::PageUrl* redirect_url) {
  return FireBlockingStage(
      BlockingStage::kStartRequest, info, std::move(done),
      [&](ScriptDictionary& details) {
        FillRequestDetails(details, info);
        FillRequestRecordDetails(details, request);
      },
      base::BindOnce(&WebRequestHooks::ApplyStartRequestAnswer, weak_factory_.GetWeakReference(), info.id,
                     redirect_url));
}

int32_t WebRequestHooks::DispatchWebRequestBlockingStage1(const InterceptedRequestInfo& info,
                                                          const engine::ResourceRequest& request,
                                                          HooksHeadersCallback done,
                                                          engine::HttpRequestHeaders* headers) {
  // The network side hears of the answer only through the headers it changed in place.
  HooksResultCallback result = base::BindOnce(
      [](HooksHeadersCallback done, int32_t code) { std::move(done).Run({}, {}, code); }, std::move(done));
  const engine::HttpRequestHeaders sent = *headers;
  return FireBlockingStage(
      BlockingStage::kSendRequestHeaders, info, std::move(result),
      [&](ScriptDictionary& details) { FillRequestDetailsWithHeaders(details, info, request, sent); },
      base::BindOnce(&WebRequestHooks::ApplySendHeadersAnswer, weak_factory_.GetWeakReference(), info.id, headers));
}

int32_t WebRequestHooks::DispatchWebRequestBlockingStage2(const InterceptedRequestInfo& info,
                                                          const engine::ResourceRequest& request,
                                                          HooksResultCallback done,
                                                          const engine::HttpResponseHeaders* original,
                                                          base::RefPtr<engine::HttpResponseHeaders>* replacement) {
  std::string status_line = original ? original->status_line() : std::string();
  return FireBlockingStage(
      BlockingStage::kReceiveResponseHeaders, info, std::move(done),
      [&](ScriptDictionary& details) {
        FillRequestDetails(details, info);
        FillRequestRecordDetails(details, request);
      },
      base::BindOnce(&WebRequestHooks::ApplyResponseHeadersAnswer, weak_factory_.GetWeakReference(), info.id,
                     replacement, std::move(status_line)));
}

void WebRequestHooks::DispatchWebRequestStage0(const InterceptedRequestInfo& info,
                                               const engine::ResourceRequest& request,
                                               const engine::HttpRequestHeaders& headers) {
  FireNotifyStage(NotifyStage::kRequestHeadersSent, info, [&](ScriptDictionary& details) {
    FillRequestDetailsWithHeaders(details, info, request, headers);
  });
}

void WebRequestHooks::DispatchWebRequestStage1(const InterceptedRequestInfo& info,
                                               const engine::ResourceRequest& request,
                                               const engine::PageUrl& new_url) {
  FireNotifyStage(NotifyStage::kRedirected, info, [&](ScriptDictionary& details) {
    FillRequestDetails(details, info);
    FillRequestRecordDetails(details, request);
    SetDictionaryValueByString(details, kDetailsRedirectKey, StringToScript(details.isolate(), new_url.spec()));
  });
}

void WebRequestHooks::DispatchWebRequestStage2(const InterceptedRequestInfo& info,
                                               const engine::ResourceRequest& request) {
  FireNotifyStage(NotifyStage::kResponseBegun, info, [&](ScriptDictionary& details) {
    FillRequestDetails(details, info);
    FillRequestRecordDetails(details, request);
  });
}

void WebRequestHooks::DispatchWebRequestCompletedStage(const InterceptedRequestInfo& info,
                                                       const engine::ResourceRequest& request, int32_t result) {
  pending_requests_.erase(info.id);
  FireNotifyStage(NotifyStage::kFinished, info, [&](ScriptDictionary& details) {
    FillRequestDetails(details, info);
    FillRequestRecordDetails(details, request);
    SetDictionaryValueByString(details, kDetailsErrorKey, StringToScript(details.isolate(), net::ErrorToString(result)));
  });
}

void WebRequestHooks::DispatchWebRequestFailedStage(const InterceptedRequestInfo& info,
                                                    const engine::ResourceRequest& request, int32_t net_error) {
  // A request that fails while a listener still has it no longer waits.
  pending_requests_.erase(info.id);
  FireNotifyStage(NotifyStage::kFailed, info, [&](ScriptDictionary& details) {
    FillRequestDetails(details, info);
    FillRequestRecordDetails(details, request);
    SetDictionaryValueByString(details, kDetailsErrorKey,
                               StringToScript(details.isolate(), net::ErrorToString(net_error)));
  });
}

void WebRequestHooks::ForgetWebRequest(const InterceptedRequestInfo& info) { pending_requests_.erase(info.id); }

void WebRequestHooks::AnswerPending(uint64_t id, uint64_t serial, v8::Local<v8::Value> answer) {
  // A respond function of an earlier stage of the same request answers nothing.
  auto found = pending_requests_.find(id);
  if (found == pending_requests_.end() || found->second.serial != serial) return;
  AnswerCallback reader = std::move(found->second.reader);
  if (reader) std::move(reader).Run(answer);
}

void WebRequestHooks::CompletePending(uint64_t id, int32_t result) {
  auto found = pending_requests_.find(id);
  if (found == pending_requests_.end()) return;
  HooksResultCallback done = std::move(found->second.done);
  pending_requests_.erase(found);
  // The request goes on after the script's call has returned.
  std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetCurrentTaskRunner();
  if (runner && done) runner->PostTask(base::SourceLocation::Current(), base::BindOnce(std::move(done), result));
}

void WebRequestHooks::ApplyAnswer(uint64_t id, v8::Local<v8::Value> answer,
                                  const std::function<void(const ScriptDictionary&)>& stage_reads) {
  // An answer for a request that no longer waits changes nothing.
  if (!HasPendingRequest(id)) return;
  int32_t result = kHooksGoOn;
  if (answer->IsObject()) {
    ScriptDictionary dictionary(isolate_, answer.As<v8::Object>());
    bool cancel = false;
    if (GetDictionaryBoolStringKey(dictionary, kAnswerCancelKey, &cancel) && cancel)
      result = kCancelledByListener;
    else
      stage_reads(dictionary);
  }
  CompletePending(id, result);
}

void WebRequestHooks::ApplyStartRequestAnswer(uint64_t id, engine::PageUrl* redirect_url, v8::Local<v8::Value> answer) {
  ApplyAnswer(id, answer, [&](const ScriptDictionary& dictionary) {
    if (std::string text; dictionary.Get(kAnswerRedirectKey, &text)) {
      std::optional<engine::PageUrl> parsed = engine::PageUrl::Parse(text);
      *redirect_url = parsed ? *parsed : engine::PageUrl();
    }
  });
}

void WebRequestHooks::ApplySendHeadersAnswer(uint64_t id, engine::HttpRequestHeaders* headers,
                                             v8::Local<v8::Value> answer) {
  ApplyAnswer(id, answer, [&](const ScriptDictionary& dictionary) {
    v8::Local<v8::Value> replacement;
    if (!dictionary.Get(kAnswerRequestHeadersKey, &replacement) || !replacement->IsObject()) return;
    // Every header is replaced; only string values that may stand in a request become headers.
    engine::HttpRequestHeaders read;
    ScriptToHeaderMap(isolate_, replacement, &read);
    engine::HttpRequestHeaders kept;
    for (const auto& [name, value] : read.headers())
      if (engine::IsValidHeaderName(name) && engine::IsValidHeaderValue(value)) kept.SetHeader(name, value);
    *headers = std::move(kept);
  });
}

void WebRequestHooks::ApplyResponseHeadersAnswer(uint64_t id, base::RefPtr<engine::HttpResponseHeaders>* replacement,
                                                 const std::string& original_status_line,
                                                 v8::Local<v8::Value> answer) {
  ApplyAnswer(id, answer, [&](const ScriptDictionary& dictionary) {
    // A status line alone changes nothing; one that is not a status line keeps the original.
    v8::Local<v8::Value> headers;
    if (!dictionary.Get(kAnswerResponseHeadersKey, &headers) || !headers->IsObject()) return;
    std::string status_line = original_status_line;
    if (std::string text; dictionary.Get(kAnswerStatusLineKey, &text) && IsValidStatusLine(text))
      status_line = std::move(text);
    if (status_line.empty()) status_line = "HTTP/1.1 200 OK";
    auto made = base::MakeRefCounted<engine::HttpResponseHeaders>(std::move(status_line));
    AddAnswerResponseHeaders(isolate_, headers.As<v8::Object>(), made.get());
    *replacement = std::move(made);
  });
}

WebRequestHooksHandle CreateWebRequestHooks(v8::Isolate* isolate, engine::BrowserContext* context) {
  if (!context) return {};
  EnsureClassTemplate(isolate);
  auto* hooks = new WebRequestHooks(isolate, context);
  v8::Local<v8::Object> wrapper;
  if (!hooks->GetWrapper(isolate).ToLocal(&wrapper)) return {};  // deleted with its failure
  return {wrapper, hooks};
}

WebRequestHooksHandle GetWebRequestForContext(v8::Isolate* isolate, engine::BrowserContext* context) {
  if (!context) return {};
  auto* link = static_cast<HooksContextLink*>(context->GetUserData(NetworkHooksUserDataKey()));
  if (link && link->owner) {
    v8::Local<v8::Object> wrapper;
    if (link->owner->GetWrapper(isolate).ToLocal(&wrapper)) return {wrapper, link->owner};
  }
  SessionHandle session = GetOrCreateSession(isolate, context);
  if (!session.session) return {};
  v8::Local<v8::Value> value = session.session->GetRequestHooks(isolate);
  auto* hooks = UnwrapScriptObjectAs<WebRequestHooks>(isolate, value);
  if (!hooks) return {};
  return {value.As<v8::Object>(), hooks};
}

}  // namespace runtime
