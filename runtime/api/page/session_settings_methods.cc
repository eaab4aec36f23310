// The session's small settings: download folder, authentication allow-list, user agent and
// languages, TLS options and preload scripts.
#include "engine/browser/network_context.h"
#include "engine/browser/network_service.h"
#include "runtime/api/page/page_services.h"
#include "runtime/browser/net/process_network_context_holder.h"
#include "runtime/browser/net/session_network_service.h"
#include "runtime/browser/session_context.h"
#include "runtime/browser/session_names.h"
#include "runtime/browser/session_path_list.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_promise.h"
#include "runtime/common/upload_body_pipe.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

constexpr std::string_view kHeldDataNotFoundMessage = "No held data found for this id";
static_assert(kHeldDataNotFoundMessage.size() == 30);

}  // namespace

void Session::SetDownloadFolder(base::FilePath path) {
  if (context_ && context_->prefs()) context_->prefs()->SetString(kDownloadDefaultDirectoryPref, path.value());
}

void Session::SetAuthAllowList(std::string allow_list) {
  // The process-wide service: every session answers the same servers.
  SetAuthServerAllowList(engine::GetNetworkService(), std::move(allow_list));
}

void Session::ChangeUserAgent(std::string user_agent, ScriptArguments* args) {
  if (!context_) return;
  context_->SetSessionUserAgent(user_agent);
  engine::NetworkContext* network = context_->GetDefaultStoragePartition()->GetNetworkContext();
  network->SetUserAgent(std::move(user_agent));
  std::string languages;
  if (args->GetNext(&languages)) network->SetAcceptLanguage(GenerateAcceptLanguageHeader(languages));
}

std::string Session::CurrentUserAgent() { return context_ ? context_->GetSessionUserAgent() : std::string(); }

void Session::ApplyTlsOptions(std::unique_ptr<ipc::bindings::IpcValue80> options) {
  if (context_) context_->ReplaceSslSettings(std::move(options));
}

v8::Local<v8::Value> Session::ReadHeldData(v8::Isolate* isolate, std::string id) {
  if (UploadBodyPipeHandle found = FindUploadBodyPipe(isolate, id); found.holder)
    return ReadWholeBody(found.holder, isolate);
  ScriptPromise promise(isolate);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  RejectScriptPromiseWithError(promise, kHeldDataNotFoundMessage);
  return handle;
}

void Session::SetPreloadPaths(std::vector<base::FilePath> paths) {
  if (SessionPathList* list = GetSessionPathList(context_)) list->paths.assign(paths.begin(), paths.end());
}

v8::Local<v8::Value> Session::PreloadPaths(v8::Isolate* isolate) {
  SessionPathList* list = GetSessionPathList(context_);
  v8::Local<v8::Value> array = ConvertFilePathVectorToArray(isolate, list ? list->paths : std::vector<base::FilePath>());
  if (array.IsEmpty()) return v8::Undefined(isolate);
  return array;
}

}  // namespace runtime
