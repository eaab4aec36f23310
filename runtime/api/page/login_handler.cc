#include "runtime/api/page/login_handler.h"

#include <utility>

#include "base/task/task_runner.h"
#include "engine/browser/page_contents.h"
#include "runtime/api/certificate_converters.h"
#include "runtime/api/page/page_event_emitters.h"
#include "runtime/api/page/page_object.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/net_converters.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

bool SetDictionaryUrl(const ScriptDictionary& dictionary, std::string_view key, const engine::PageUrl& url) {
  return SetDictionaryValueByString(dictionary, key, StringToScript(dictionary.isolate(), url.spec()));
}

}  // namespace

LoginHandler::LoginHandler(const net::HttpAuthChallengeInfo& challenge, engine::PageContents* page, bool is_main_frame,
                           const engine::PageUrl& url, base::RefPtr<engine::HttpResponseHeaders> response_headers,
                           bool first_auth_attempt, engine::LoginCredentialsCallback callback)
    : page_(page ? page->GetWeakReference() : base::WeakReference<engine::PageContents>()),
      callback_(std::move(callback)) {
  // Nothing is emitted before the caller holds the handler.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](base::WeakReference<LoginHandler> weak, net::HttpAuthChallengeInfo challenge, bool is_main_frame,
             engine::PageUrl url, base::RefPtr<engine::HttpResponseHeaders> headers, bool first_auth_attempt) {
            if (LoginHandler* handler = weak.get())
              handler->EmitLoginEvent(std::move(challenge), is_main_frame, std::move(url), std::move(headers),
                                      first_auth_attempt);
          },
          weak_factory_.GetWeakReference(), challenge, is_main_frame, url, std::move(response_headers),
          first_auth_attempt));
}

LoginHandler::~LoginHandler() = default;

std::unique_ptr<engine::LoginDelegate> LoginHandler::Create(const net::HttpAuthChallengeInfo& challenge,
                                                            engine::PageContents* page, bool is_main_frame,
                                                            const engine::PageUrl& url,
                                                            base::RefPtr<engine::HttpResponseHeaders> response_headers,
                                                            bool first_auth_attempt,
                                                            engine::LoginCredentialsCallback callback) {
  return std::make_unique<LoginHandler>(challenge, page, is_main_frame, url, std::move(response_headers),
                                        first_auth_attempt, std::move(callback));
}

void LoginHandler::Answer(std::optional<net::HttpCredentials> credentials) {
  engine::LoginCredentialsCallback callback = std::move(callback_);
  if (callback) std::move(callback).Run(std::move(credentials));
}

void LoginHandler::EmitLoginEvent(net::HttpAuthChallengeInfo challenge, bool is_main_frame, engine::PageUrl url,
                                  base::RefPtr<engine::HttpResponseHeaders> headers, bool first_auth_attempt) {
  engine::PageContents* page = page_.get();
  PageObject* object = page ? FindPageObjectForContents(page) : nullptr;
  if (!object) return Answer(std::nullopt);
  base::WeakReference<LoginHandler> weak = weak_factory_.GetWeakReference();
  const bool prevented = EmitOnPageObject(object, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper,
                                                      v8::Local<v8::Object> event) {
    ScriptDictionary details = ScriptDictionary::CreateEmpty(isolate);
    SetDictionaryUrl(details, "url", url);
    SetDictionaryValueByString(details, "isMainFrame", v8::Boolean::New(isolate, is_main_frame));
    SetDictionaryValueByString(details, "firstAuthAttempt", v8::Boolean::New(isolate, first_auth_attempt));
    SetDictionaryValueByString(details, "responseHeaders", ResponseHeadersToScript(isolate, headers.get()));
    // Called with two strings it answers them; called otherwise it declines; later calls, or a call
    // after the handler went, do nothing.
    v8::Local<v8::Function> login = OnceCallbackToScriptFunction(
        isolate, base::BindOnce(
                     [](base::WeakReference<LoginHandler> weak, ScriptArguments* args) {
                       LoginHandler* handler = weak.get();
                       if (!handler || !handler->callback_) return;
                       std::u16string user, password;
                       v8::Local<v8::Value> first, second;
                       if (args->GetNext(&first) && args->GetNext(&second) &&
                           ConvertValueToWideString(args->isolate(), first, &user) &&
                           ConvertValueToWideString(args->isolate(), second, &password)) {
                         handler->Answer(net::HttpCredentials{*v8::String::Utf8Value(args->isolate(), first),
                                                              *v8::String::Utf8Value(args->isolate(), second)});
                       } else {
                         handler->Answer(std::nullopt);
                       }
                     },
                     weak));
    CallScriptMethodWithArgs(isolate, wrapper, "emit",
                             {StringToScript(isolate, kPageLoginEvent), event, details.object(),
                              AuthInfoToScript(isolate, challenge), login});
  });
  // Nobody took it up: declined.
  if (!prevented)
    if (LoginHandler* handler = weak.get()) handler->Answer(std::nullopt);
}

}  // namespace runtime
