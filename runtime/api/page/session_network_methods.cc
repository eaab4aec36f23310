// The session's proxy settings, proxy lookups and host lookups.
#include <optional>

#include "base/task/task_runner.h"
#include "engine/browser/prefs/proxy_prefs.h"
#include "net/base/net_errors.h"
#include "runtime/api/page/page_services.h"
#include "runtime/browser/net/host_resolve_request.h"
#include "runtime/browser/net/network_names.h"
#include "runtime/browser/net/proxy_lookup_queue.h"
#include "runtime/browser/session_context.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/engine_scopes.h"
#include "runtime/common/host_lookup_converters.h"
#include "runtime/common/main_thread.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_promise.h"
#include "runtime/common/value_converters.h"
#include "runtime/win/dialog_task.h"

namespace runtime {
namespace {

// Settles on the main thread after the tasks queued there already.
void PostToMainThread(base::OnceClosure task) {
  std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetCurrentTaskRunner();
  if (IsOnBrowserMainThread() && runner && runner->PostTask(base::SourceLocation::Current(), std::move(task))) return;
  if (!IsOnBrowserMainThread() && PostToBrowserMainThread(base::SourceLocation::Current(), std::move(task))) return;
  // Without a loop to come back to, it runs now.
  if (task) std::move(task).Run();
}

// The script is not done while a lookup is out: `hold` keeps its loop alive until the answer.
void CompleteSessionHostLookup(ScriptPromise promise, ScriptLoopHold hold, int32_t error,
                               std::optional<net::dns::AddressList> addresses) {
  SettleHostResolvePromise(promise, error, addresses);
}

}  // namespace

v8::Local<v8::Value> Session::LookupHost(std::string host, ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  ScriptPromise promise(isolate);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  // Options that do not convert count as none.
  std::unique_ptr<net::dns::LookupParameters> options;
  if (args->Length() > 1) ScriptToResolveHostOptions(isolate, args->At(1), &options);
  auto request = base::MakeRefCounted<HostResolveRequest>(context_, std::move(host), std::move(options),
                                                          base::BindOnce(&CompleteSessionHostLookup, std::move(promise), ScriptLoopHold(isolate)));
  request->StartHostResolve();
  return handle;
}

v8::Local<v8::Value> Session::LookupProxy(ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  ScriptPromise promise(isolate);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  // A missing or non-string URL is looked up as the empty URL.
  std::string url;
  v8::Local<v8::Value> value;
  if (args->GetNext(&value) && value->IsString()) {
    net::Url parsed;
    if (ConvertValueToUrl(isolate, value, &parsed)) url = parsed.text();
  }
  if (!context_) {
    ResolveScriptPromiseWithString(promise, nullptr, std::string());
    return handle;
  }
  context_->GetOrCreateProxyLookupQueue()->QueueProxyLookup(
      std::move(url), base::BindOnce(
                          [](ScriptPromise promise, ScriptLoopHold hold, std::string answer) {
                            PostToMainThread(base::BindOnce(
                                [](ScriptPromise promise, ScriptLoopHold, std::string text) {
                                  ResolveScriptPromiseWithString(promise, nullptr, text);
                                },
                                std::move(promise), std::move(hold), std::move(answer)));
                          },
                          std::move(promise), ScriptLoopHold(isolate)));
  return handle;
}

v8::Local<v8::Value> Session::ApplyProxySettings(ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  ScriptPromise promise(isolate);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  ScriptDictionary options = ScriptDictionary::CreateEmpty(isolate);
  v8::Local<v8::Value> value;
  if (args->GetNext(&value)) ConvertValueToDictionary(isolate, value, &options);
  engine::InMemoryPrefStore* store = context_ ? context_->in_memory_prefs() : nullptr;
  if (!store) {
    ResolveScriptPromiseWithUndefined(promise);
    return handle;
  }
  std::string script_url;
  std::string server_rules;
  std::string bypass_rules;
  ScriptDictionaryGet(options, "scriptUrl", &script_url);
  ScriptDictionaryGet(options, "serverRules", &server_rules);
  ScriptDictionaryGet(options, "bypassRules", &bypass_rules);
  std::optional<std::string> kind;
  if (std::string text; ScriptDictionaryGet(options, "kind", &text)) kind = std::move(text);
  std::optional<Json::Value> setting = engine::ProxyPrefValueFromSettings(kind, script_url, server_rules, bypass_rules);
  if (!setting) {
    RejectScriptPromiseWithError(promise, kBadProxyModeMessage);
    return handle;
  }
  // The session's network contexts hear of it through their proxy monitor.
  store->SetValue(engine::kProxyPrefName, std::move(*setting), 0);
  PostToMainThread(base::BindOnce([](ScriptPromise promise, ScriptLoopHold) { ResolveScriptPromiseWithUndefined(promise); },
                                  std::move(promise), ScriptLoopHold(isolate)));
  return handle;
}

}  // namespace runtime
