#include "runtime/api/net/url_loading_module.h"

#include "engine/common/url_request.h"
#include "net/base/network_change_notifier.h"
#include "net/base/url.h"
#include "runtime/api/net/url_loader_object.h"
#include "runtime/browser/net/host_resolve_request.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/host_lookup_converters.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/script_loop_hold.h"
#include "runtime/common/script_promise.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

bool IsNetworkOnline() {
  return net::NetworkChangeNotifier::ReadConnectionTypeFromSystem() != net::kConnectionNone;
}

bool IsValidHeaderNameForScript(std::string name) { return engine::IsValidHeaderName(name); }
bool IsValidHeaderValueForScript(std::string value) { return engine::IsValidHeaderValue(value); }

void FileUrlToPathForScript(ScriptArguments* args) {
  v8::Local<v8::Value> value;
  net::Url url;
  if (!args->GetNext(&value) || !ConvertValueToUrl(args->isolate(), value, &url)) {
    args->ThrowArgumentsConversionError();
    return;
  }
  std::optional<engine::PageUrl> parsed = url.is_valid() ? engine::PageUrl::Parse(url.text()) : std::nullopt;
  std::optional<std::string> path;
  // Only local files: no host but "localhost".
  if (parsed && parsed->scheme() == "file" && (parsed->host().empty() || parsed->host() == "localhost"))
    path = parsed->DecodedPath();
  if (!path || path->empty()) {
    args->ThrowError(kFileUrlToPathMessage);
    return;
  }
  args->Return(ConvertFilePathToValue(args->isolate(), base::FilePath(*path)));
}

// No session: the process's own network context resolves (in a utility process, the one the
// browser handed it).
v8::Local<v8::Value> ResolveHostForScript(v8::Isolate* isolate, std::string host, ScriptArguments* args) {
  std::unique_ptr<net::dns::LookupParameters> options;
  GetOptionalResolveHostOptions(args, &options);
  ScriptPromise promise(isolate);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  auto request = base::MakeRefCounted<HostResolveRequest>(
      nullptr, std::move(host), std::move(options),
      base::BindOnce(
          [](ScriptPromise promise, ScriptLoopHold, int32_t error, std::optional<net::dns::AddressList> addresses) {
            SettleHostResolvePromise(promise, error, addresses);
          },
          std::move(promise), ScriptLoopHold(isolate)));
  request->StartHostResolve();
  return handle;
}

void InitUrlLoadingModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context, void*) {
  ScriptDictionary dictionary(context->GetIsolate(), exports);
  SetDictionaryMethod<&IsNetworkOnline>(dictionary, "isOnline");
  SetDictionaryMethod<&IsValidHeaderNameForScript>(dictionary, "isValidHeaderName");
  SetDictionaryMethod<&IsValidHeaderValueForScript>(dictionary, "isValidHeaderValue");
  SetDictionaryMethod<&CreateScriptUrlLoader>(dictionary, "createURLLoader");
  SetDictionaryMethod<&FileUrlToPathForScript>(dictionary, "fileUrlToFilePath");
  SetDictionaryMethod<&ResolveHostForScript>(dictionary, "resolveHost");
}

}  // namespace

BRONTILE_LINKED_MODULE(RegisterUrlLoadingModule, kUrlLoadingModuleName, InitUrlLoadingModule)

}  // namespace runtime
