// The session's handler setters: the application's functions that decide on server certificates
// and answer permission requests and checks, device questions and display-capture requests. Each function is held by a native
// callback through a SharedScriptFunction and called in its own creation context, itself as the
// receiver; answers that come later go through a one-time reply function.
#include <utility>
#include <vector>

#include "base/logging.h"
#include "engine/browser/network_context.h"
#include "net/base/net_errors.h"
#include "runtime/api/certificate_converters.h"
#include "runtime/api/page/certificate_check_forwarder.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/page/page_services.h"
#include "runtime/browser/permission_manager.h"
#include "runtime/browser/session_context.h"
#include "runtime/common/engine_scopes.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/menu_converters.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/shared_script_function.h"
#include "runtime/common/tree_conversion.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

constexpr char kHandlerNotFunctionMessage[] = "Handler must be a function";
constexpr char kDisplayCaptureHandlerMessage[] = "The display-capture handler must be a function, or null.";
static_assert(sizeof(kHandlerNotFunctionMessage) - 1 == 26 && sizeof(kDisplayCaptureHandlerMessage) - 1 == 56);

// Calls the handler with the arguments `make_arguments` gives (in the function's creation
// context) and hands `use` the result; an empty result when the function is gone or threw (then
// `threw` tells). Nothing is called for a dead function.
template <typename MakeArguments, typename Use>
void CallScriptHandler(v8::Isolate* isolate, const SharedScriptFunctionRef& function, MakeArguments&& make_arguments,
                       Use&& use) {
  EngineLockScope lock(isolate);
  v8::HandleScope handles(isolate);
  if (!function.IsAlive()) {
    use(v8::Local<v8::Value>(), /*threw=*/false);
    return;
  }
  v8::Local<v8::Function> handler = function.Get(isolate);
  v8::Local<v8::Context> context = handler->GetCreationContextChecked();
  MicrotaskCheckpointScope microtasks(isolate, context->GetMicrotaskQueue(), /*skip_browser_checkpoint=*/true);
  v8::Context::Scope scope(context);
  // Through the runtime: what the function throws is the application's uncaught exception, taken
  // once (the handler runs from the loop, or under a script call of the page's session), and the
  // request gets the answer of a failed handler.
  v8::Local<v8::Value> result;
  const bool threw = !CallScriptFunction(isolate, handler, handler, make_arguments()).ToLocal(&result);
  use(result, threw);
}

v8::Local<v8::Value> PageOrNull(v8::Isolate* isolate, engine::PageContents* page) {
  if (!page) return v8::Null(isolate);
  PageObjectHandle handle = GetOrCreatePageObject(isolate, page);
  if (handle.wrapper.IsEmpty()) return v8::Null(isolate);
  return handle.wrapper;
}

// The answer of a reply function, run at most once; `answered` tells whether it ran.
template <typename T>
struct ReplyState {
  base::BoundCallback<void(T)> answer;
  bool answered = false;
  void Run(T value) {
    if (answered || !answer) return;
    answered = true;
    std::move(answer).Run(std::move(value));
  }
};

// The answer is the reply's integer. A reply that is no integer, a handler that throws before it
// replies, and a reply never called (destroyed with the function) refuse with kErrFailed: the
// load never waits for ever, and nothing but an explicit 0 accepts.
void RunCertificateVerifierHandler(v8::Isolate* isolate, const SharedScriptFunctionRef& function,
                                   const CertificateCheckRequest& request,
                                   CertificateCheckForwarder::ReplyCallback answer) {
  auto state = std::make_shared<ReplyState<int32_t>>();
  state->answer = std::move(answer);
  CallScriptHandler(
      isolate, function,
      [&] {
        auto reply = base::BindOnce(
            [](std::shared_ptr<ReplyState<int32_t>> once, ScriptArguments* args) {
              int32_t result = 0;
              if (!args->GetNext(&result)) {
                once->Run(net::kErrFailed);
                args->ThrowArgumentsConversionError();
                return;
              }
              once->Run(result);
            },
            state);
        return std::vector<v8::Local<v8::Value>>{CertVerifyRequestToScript(isolate, request),
                                                 WrapOnceCallbackAsFunction(isolate, std::move(reply))};
      },
      [&](v8::Local<v8::Value>, bool threw) {
        if (threw) state->Run(net::kErrFailed);
      });
}

void RunPermissionRequestHandler(v8::Isolate* isolate, const SharedScriptFunctionRef& function,
                                 engine::PageContents* page, int32_t type,
                                 PermissionManager::AnswerCallback answer, const base::VariantValue& details) {
  auto state = std::make_shared<ReplyState<int32_t>>();
  state->answer = base::BindOnce([](PermissionManager::AnswerCallback run, int32_t status) { run.Run(status); },
                                 std::move(answer));
  CallScriptHandler(
      isolate, function,
      [&] {
        auto reply = base::BindOnce(
            [](std::shared_ptr<ReplyState<int32_t>> once, ScriptArguments* args) {
              bool granted = false;
              if (!args->GetNext(&granted)) {
                // The request stays unanswered by this function.
                once->answered = true;
                once->answer = {};
                args->ThrowArgumentsConversionError();
                return;
              }
              MicrotaskCheckpointScope microtasks(args->isolate(), nullptr, /*skip_browser_checkpoint=*/true);
              once->Run(granted ? 0 : 1);
            },
            state);
        return std::vector<v8::Local<v8::Value>>{PageOrNull(isolate, page), PermissionTypeToScript(isolate, type),
                                                 WrapOnceCallbackAsFunction(isolate, std::move(reply)),
                                                 VariantValueViewToScript(isolate, details)};
      },
      [&](v8::Local<v8::Value>, bool threw) {
        // A handler that throws before it replies denies.
        if (threw) state->Run(1);
      });
}

bool RunPermissionCheckHandler(v8::Isolate* isolate, const SharedScriptFunctionRef& function,
                               engine::PageContents* page, int32_t type, const std::string& requesting_url,
                               const base::VariantValue& details) {
  bool allowed = false;
  CallScriptHandler(
      isolate, function,
      [&] {
        return std::vector<v8::Local<v8::Value>>{PageOrNull(isolate, page), PermissionTypeToScript(isolate, type),
                                                 StringToScript(isolate, requesting_url),
                                                 VariantValueViewToScript(isolate, details)};
      },
      [&](v8::Local<v8::Value> result, bool) {
        if (!result.IsEmpty()) ScriptConverter<bool>::FromScript(isolate, result, &allowed);
      });
  return allowed;
}

bool RunDevicePermissionHandler(v8::Isolate* isolate, const SharedScriptFunctionRef& function,
                                const base::VariantValue& details) {
  bool allowed = false;
  CallScriptHandler(
      isolate, function, [&] { return std::vector<v8::Local<v8::Value>>{VariantValueViewToScript(isolate, details)}; },
      [&](v8::Local<v8::Value> result, bool) {
        if (!result.IsEmpty()) ScriptConverter<bool>::FromScript(isolate, result, &allowed);
      });
  return allowed;
}

std::vector<uint8_t> RunAllowedKindsHandler(v8::Isolate* isolate, const SharedScriptFunctionRef& function,
                                            const base::VariantValue& details) {
  std::vector<uint8_t> codes;
  CallScriptHandler(
      isolate, function, [&] { return std::vector<v8::Local<v8::Value>>{VariantValueViewToScript(isolate, details)}; },
      [&](v8::Local<v8::Value> result, bool) {
        if (result.IsEmpty() || !result->IsArray()) return;
        v8::Local<v8::Array> array = result.As<v8::Array>();
        v8::Local<v8::Context> context = isolate->GetCurrentContext();
        std::vector<std::string> names;
        for (uint32_t i = 0; i < array->Length(); ++i) {
          v8::Local<v8::Value> element;
          std::string name;
          if (array->Get(context, i).ToLocal(&element) && ScriptConverter<std::string>::FromScript(isolate, element, &name))
            names.push_back(std::move(name));
        }
        codes.reserve(names.size());
        for (const std::string& name : names) {
          uint8_t code = 0;
          if (DeviceClassCodeForName(name, &code)) codes.push_back(code);
        }
      });
  return codes;
}

void RunDetailsRequestHandler(v8::Isolate* isolate, const SharedScriptFunctionRef& function,
                              const base::VariantValue& details,
                              base::BoundCallback<void(base::VariantValue)> answer) {
  auto state = std::make_shared<ReplyState<base::VariantValue>>();
  state->answer = std::move(answer);
  CallScriptHandler(
      isolate, function,
      [&] {
        auto reply = base::BindOnce(
            [](std::shared_ptr<ReplyState<base::VariantValue>> once, ScriptArguments* args) {
              v8::Local<v8::Value> value;
              base::VariantValue::Dict dict;
              if (!args->GetNext(&value) || !ScriptToVariantDict(args->isolate(), value, &dict)) {
                once->answered = true;
                once->answer = {};
                args->ThrowArgumentsConversionError();
                return;
              }
              MicrotaskCheckpointScope microtasks(args->isolate(), nullptr, /*skip_browser_checkpoint=*/true);
              once->Run(base::VariantValue(std::move(dict)));
            },
            state);
        return std::vector<v8::Local<v8::Value>>{VariantValueViewToScript(isolate, details),
                                                 WrapOnceCallbackAsFunction(isolate, std::move(reply))};
      },
      [](v8::Local<v8::Value>, bool) {});
}

void RunDisplayCaptureHandler(v8::Isolate* isolate, const SharedScriptFunctionRef& function,
                              const engine::MediaRequestRecord& request, SessionContext::DisplayCaptureReply reply) {
  CallScriptHandler(
      isolate, function,
      [&] {
        return std::vector<v8::Local<v8::Value>>{FramePermissionDetailsToScript(isolate, request),
                                                 WrapOnceCallbackAsFunction(isolate, std::move(reply))};
      },
      [](v8::Local<v8::Value>, bool) {});
}

// The function as a shared reference; false when the value is no function.
bool ScriptToSharedFunction(v8::Isolate* isolate, v8::Local<v8::Value> value, SharedScriptFunctionRef* out) {
  if (value.IsEmpty() || !value->IsFunction()) return false;
  *out = SharedScriptFunctionRef(isolate, value.As<v8::Function>());
  return true;
}

}  // namespace

bool ScriptToCertificateVerifier(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                 CertificateCheckForwarder::Handler* out) {
  SharedScriptFunctionRef function;
  if (!ScriptToSharedFunction(isolate, value, &function)) return false;
  *out = base::BindRepeating(&RunCertificateVerifierHandler, isolate, function);
  return true;
}

bool ScriptToPermissionRequestHandler(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                      PermissionManager::RequestHandler* out) {
  SharedScriptFunctionRef function;
  if (!ScriptToSharedFunction(isolate, value, &function)) return false;
  *out = base::BindRepeating(&RunPermissionRequestHandler, isolate, function);
  return true;
}

bool ScriptToPermissionCheckHandler(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                    PermissionManager::CheckHandler* out) {
  SharedScriptFunctionRef function;
  if (!ScriptToSharedFunction(isolate, value, &function)) return false;
  *out = base::BindRepeating(&RunPermissionCheckHandler, isolate, function);
  return true;
}

bool ScriptToDevicePermissionHandler(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                     PermissionManager::DeviceHandler* out) {
  SharedScriptFunctionRef function;
  if (!ScriptToSharedFunction(isolate, value, &function)) return false;
  *out = base::BindRepeating(&RunDevicePermissionHandler, isolate, function);
  return true;
}

bool ScriptToAllowedKindsHandler(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                 PermissionManager::DeviceClassHandler* out) {
  SharedScriptFunctionRef function;
  if (!ScriptToSharedFunction(isolate, value, &function)) return false;
  *out = base::BindRepeating(&RunAllowedKindsHandler, isolate, function);
  return true;
}

bool ScriptToDetailsRequestHandler(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                   PermissionManager::ConfirmationHandler* out) {
  SharedScriptFunctionRef function;
  if (!ScriptToSharedFunction(isolate, value, &function)) return false;
  *out = base::BindRepeating(&RunDetailsRequestHandler, isolate, function);
  return true;
}

bool ScriptToDisplayCaptureHandler(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                   SessionContext::DisplayCaptureHandler* out) {
  SharedScriptFunctionRef function;
  if (!ScriptToSharedFunction(isolate, value, &function)) return false;
  *out = base::BindRepeating(&RunDisplayCaptureHandler, isolate, function);
  return true;
}

namespace {

// The shared shape of the five permission-manager setters: null removes the handler, a function
// installs it, anything else raises and leaves the slot as it was.
template <typename Handler>
void SetPermissionSlot(SessionContext* context, v8::Local<v8::Value> value, ScriptArguments* args,
                       bool (*convert)(v8::Isolate*, v8::Local<v8::Value>, Handler*),
                       void (PermissionManager::*install)(Handler)) {
  if (!context) return;
  PermissionManager* manager = context->GetOrCreatePermissionManager();
  if (value->IsNull()) {
    (manager->*install)(Handler());
    return;
  }
  Handler handler;
  if (!convert(args->isolate(), value, &handler)) {
    args->ThrowError(kHandlerNotFunctionMessage);
    return;
  }
  (manager->*install)(std::move(handler));
}

}  // namespace

void Session::HandleCertificateChecks(v8::Local<v8::Value> handler, ScriptArguments* args) {
  if (!context_) return;
  std::unique_ptr<CertificateCheckForwarder> forwarder;
  if (!handler->IsNull()) {
    CertificateCheckForwarder::Handler converted;
    if (!ScriptToCertificateVerifier(args->isolate(), handler, &converted)) {
      args->ThrowError(kHandlerNotFunctionMessage);
      return;
    }
    forwarder = std::make_unique<CertificateCheckForwarder>(std::move(converted));
  }
  context_->GetNetworkContext()->SetCertificateVerifierClient(std::move(forwarder));
}

void Session::HandlePermissionRequests(v8::Local<v8::Value> handler, ScriptArguments* args) {
  SetPermissionSlot(context_, handler, args, &ScriptToPermissionRequestHandler,
                    &PermissionManager::InstallRequestHandler);
}

void Session::HandlePermissionChecks(v8::Local<v8::Value> handler, ScriptArguments* args) {
  SetPermissionSlot(context_, handler, args, &ScriptToPermissionCheckHandler, &PermissionManager::InstallCheckHandler);
}

void Session::HandleDevicePermissions(v8::Local<v8::Value> handler, ScriptArguments* args) {
  SetPermissionSlot(context_, handler, args, &ScriptToDevicePermissionHandler,
                    &PermissionManager::InstallDeviceHandler);
}

void Session::HandleAllowedKinds(v8::Local<v8::Value> handler, ScriptArguments* args) {
  SetPermissionSlot(context_, handler, args, &ScriptToAllowedKindsHandler,
                    &PermissionManager::InstallDeviceClassHandler);
}

void Session::HandleDetailsRequests(v8::Local<v8::Value> handler, ScriptArguments* args) {
  SetPermissionSlot(context_, handler, args, &ScriptToDetailsRequestHandler,
                    &PermissionManager::InstallConfirmationHandler);
}

void Session::HandleDisplayCapture(v8::Isolate* isolate, v8::Local<v8::Value> handler) {
  if (!context_) return;
  if (handler->IsNull()) {
    context_->InstallDisplayMediaHandler({});
    return;
  }
  SessionContext::DisplayCaptureHandler converted;
  if (!ScriptToDisplayCaptureHandler(isolate, handler, &converted)) {
    ScriptErrorThrower(isolate).ThrowTypeError(kDisplayCaptureHandlerMessage);
    return;
  }
  context_->InstallDisplayMediaHandler(std::move(converted));
}

}  // namespace runtime
