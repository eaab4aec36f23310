#include "runtime/api/page/protocol_object.h"

#include <functional>
#include <memory>

#include "base/logging.h"
#include "net/base/net_errors.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/page/page_services.h"
#include "runtime/api/page/privileged_schemes.h"
#include "runtime/browser/net/protocol_loader_factory.h"
#include "runtime/browser/session_context.h"
#include "runtime/common/engine_scopes.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/exit_cleanup.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/net_converters.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_promise.h"
#include "runtime/common/shared_script_function.h"
#include "runtime/renderer/process_warning.h"

namespace runtime {
namespace {

void WarnInCurrentEnvironment(v8::Isolate* isolate, std::string_view message, std::string_view type) {
  if (!GetRuntimeEnvironmentOfCurrentContext(isolate)) return;
  EmitProcessWarning(isolate, std::string(message), std::string(type).c_str());
}

// The old completion argument, when the call has one: a warning, then the function hears null or
// the Error of `code`. Anything that is not a function is ignored. What the function throws is the
// application's uncaught exception, as a listener's is, not the method's: the registry's change
// stands and the method still answers whether it made one.
void RunCompletion(ScriptArguments* args, int32_t code) {
  if (args->is_property_call() || args->next() >= args->Length()) return;
  v8::Local<v8::Value> done = args->At(args->next());
  if (!done->IsFunction()) return;
  v8::Isolate* isolate = args->isolate();
  WarnInCurrentEnvironment(isolate, kProtocolCompletionWarning, kProtocolCompletionWarningType);
  v8::Local<v8::Value> result = v8::Null(isolate);
  if (code != kProtocolOk) result = v8::Exception::Error(StringToScript(isolate, ProtocolResultMessage(code)));
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::TryCatch try_catch(isolate);
  v8::MaybeLocal<v8::Value> ignored = done.As<v8::Function>()->Call(context, v8::Undefined(isolate), 1, &result);
  (void)ignored;
  if (!try_catch.HasCaught()) return;
  if (try_catch.HasTerminated()) return try_catch.ReThrow(), void();
  if (GetRuntimeEnvironmentOfCurrentContext(isolate)) {
    node::FatalException(isolate, try_catch);
  } else {
    v8::String::Utf8Value text(isolate, try_catch.Exception());
    LOG(ERROR) << "a protocol completion function threw: " << (*text ? *text : "an unprintable exception");
  }
}

// The handlers of script functions must not outlive the script environment: at its exit cleanup
// the session's entries are dropped (one cleanup per session context, made with its first entry).
class ProtocolEntriesCleanup : public ExitCleanupMember {
 public:
  explicit ProtocolEntriesCleanup(base::WeakReference<SessionContext> context) : context_(std::move(context)) {}
  ~ProtocolEntriesCleanup() override {
    if (SessionContext* context = context_.get()) GetContextProtocolRegistry(context)->ReleaseAllEntries();
  }
  base::WeakReference<ProtocolEntriesCleanup> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 private:
  base::WeakReference<SessionContext> context_;
  base::WeakReferenceFactory<ProtocolEntriesCleanup> weak_factory_{this};
};

const char kCleanupKey = 0;

struct CleanupLink : base::SupportsUserData::Data {
  base::WeakReference<ProtocolEntriesCleanup> cleanup;
};

void EnsureEntriesCleanup(SessionContext* context) {
  auto* link = static_cast<CleanupLink*>(context->GetUserData(&kCleanupKey));
  if (link && link->cleanup) return;
  auto fresh = std::make_unique<CleanupLink>();
  fresh->cleanup = (new ProtocolEntriesCleanup(context->GetWeakReference()))->GetWeakReference();
  context->SetUserData(&kCleanupKey, std::move(fresh));
}

}  // namespace

const WrapperTypeInfo ProtocolObject::kWrapperInfo = {kProtocolClassName};

std::string_view ProtocolResultMessage(int32_t code) {
  switch (code) {
    case kProtocolOk:
      return "";
    case kProtocolAlreadyHandled:
      return "The scheme already has a handler";
    case kProtocolNotHandled:
      return "The scheme has no handler";
    case kProtocolAlreadyIntercepted:
      return "The scheme is already intercepted";
    case kProtocolNotIntercepted:
      return "The scheme is not intercepted";
    default:
      return "The protocol operation failed";
  }
}

ProtocolObject::ProtocolObject(SessionContext* context)
    : context_(context->GetWeakReference()), registry_(GetContextProtocolRegistry(context)) {
  CHECK(registry_);
  // A handler's fetched body may name a session by its script object.
  SetScriptSessionResolver([](v8::Isolate* isolate, v8::Local<v8::Value> value) -> SessionContext* {
    Session* session = UnwrapScriptObjectAs<Session>(isolate, value);
    return session ? session->context() : nullptr;
  });
}

ProtocolObject::~ProtocolObject() = default;

ProtocolHandler ScriptFunctionToProtocolHandler(v8::Isolate* isolate, v8::Local<v8::Function> function) {
  return base::BindRepeating(
      [](v8::Isolate* isolate, const SharedScriptFunctionRef& held, const engine::ResourceRequest& request,
         ProtocolReplyCallback reply) {
        EngineLockScope lock(isolate);
        v8::HandleScope handles(isolate);
        v8::Local<v8::Function> handler = held.Get(isolate);
        // A collected function leaves the answer unrun: the load's client is let go.
        if (handler.IsEmpty()) return;
        v8::Local<v8::Context> context = handler->GetCreationContextChecked();
        v8::Context::Scope context_scope(context);
        MicrotaskCheckpointScope microtasks(isolate, context->GetMicrotaskQueue(), /*skip_browser_checkpoint=*/false);
        // Whether the handler answered, so that a throw after its answer fails nothing.
        auto answered = std::make_shared<bool>(false);
        v8::Local<v8::Function> answer = WrapOnceCallbackAsFunction(
            isolate, base::BindOnce(
                         [](std::shared_ptr<bool> answered, ProtocolReplyCallback reply, ScriptArguments* args) {
                           *answered = true;
                           std::move(reply).Run(args);
                         },
                         answered, std::move(reply)));
        v8::Local<v8::Object> described = RequestToScript(isolate, request);
        // Who asks: the origin of the document (null for the application's own loads) and its
        // frame, so that a handler can refuse what a page of the web should not have.
        v8::Local<v8::Value> initiator = v8::Null(isolate);
        if (request.request_initiator) initiator = StringToScript(isolate, *request.request_initiator);
        v8::TryCatch try_catch(isolate);
        // A request that cannot be described is not handed over half made: the exception that
        // stopped it fails the load as the handler's own would.
        bool described_whole =
            described->Set(context, StringToScript(isolate, "initiator"), initiator).FromMaybe(false);
        if (described_whole && request.frame_process_id != 0) {
          SetDictionaryGetter(isolate, described, "frame", request.frame_process_id, request.frame_routing_id,
                              v8::ReadOnly);
        } else if (described_whole) {
          described_whole =
              described->Set(context, StringToScript(isolate, "frame"), v8::Null(isolate)).FromMaybe(false);
        }
        if (described_whole) {
          v8::Local<v8::Value> args[] = {described, answer};
          v8::MaybeLocal<v8::Value> ignored = handler->Call(context, v8::Undefined(isolate), 2, args);
          (void)ignored;
        }
        if (!try_catch.HasCaught()) return;
        if (try_catch.HasTerminated()) return try_catch.ReThrow(), void();
        // The handler's exception is its own, not the load's starter's: it goes to the runtime's
        // uncaught-exception handling (as a listener's does), and the load fails.
        if (!*answered) {
          v8::TryCatch inner(isolate);
          v8::Local<v8::Object> failure = v8::Object::New(isolate);
          if (failure->Set(context, StringToScript(isolate, "error"), v8::Integer::New(isolate, net::kErrFailed))
                  .FromMaybe(false)) {
            v8::Local<v8::Value> value = failure;
            v8::MaybeLocal<v8::Value> failed = answer->Call(context, v8::Undefined(isolate), 1, &value);
            (void)failed;
          }
        }
        if (GetRuntimeEnvironmentOfCurrentContext(isolate)) {
          node::FatalException(isolate, try_catch);
        } else {
          v8::String::Utf8Value text(isolate, try_catch.Exception());
          LOG(ERROR) << "a protocol handler threw: " << (*text ? *text : "an unprintable exception");
        }
      },
      isolate, SharedScriptFunctionRef(isolate, function));
}

bool ProtocolObject::AddEntry(ScriptArguments* args, bool intercept, int32_t kind, const std::string& scheme,
                              v8::Local<v8::Function> handler) {
  if (SessionContext* context = context_.get()) EnsureEntriesCleanup(context);
  ProtocolHandler callback = ScriptFunctionToProtocolHandler(args->isolate(), handler);
  const bool added = intercept ? registry_->InterceptProtocolHandlerEntry(kind, scheme, std::move(callback))
                               : registry_->RegisterProtocolHandlerEntry(kind, scheme, std::move(callback));
  RunCompletion(args, added ? kProtocolOk : intercept ? kProtocolAlreadyIntercepted : kProtocolAlreadyHandled);
  return added;
}

bool ProtocolObject::RemoveEntry(ScriptArguments* args, bool intercept, const std::string& scheme) {
  const bool removed = intercept ? registry_->UninterceptProtocolHandlerEntry(scheme)
                                 : registry_->UnregisterProtocolHandlerEntry(scheme);
  RunCompletion(args, removed ? kProtocolOk : intercept ? kProtocolNotIntercepted : kProtocolNotHandled);
  return removed;
}

v8::Local<v8::Promise> ProtocolObject::IsSchemeKnown(v8::Isolate* isolate, const std::string& scheme) {
  WarnInCurrentEnvironment(isolate, kSchemeKnownWarning, kSchemeKnownWarningType);
  bool known = registry_->IsProtocolRegistered(scheme) || registry_->IsProtocolIntercepted(scheme);
  for (const char* builtin : kBuiltInKnownSchemes) known = known || scheme == builtin;
  ScriptPromise promise(isolate);
  {
    EngineLockScope lock(isolate);
    MicrotaskCheckpointScope microtasks(isolate, promise.GetContext()->GetMicrotaskQueue(),
                                        /*skip_browser_checkpoint=*/false);
    (void)ResolveScriptPromiseWithHandle(promise, v8::Boolean::New(isolate, known));
  }
  return promise.GetHandle();
}

WrappableTemplateBuilder ProtocolObject::GetObjectTemplateBuilder(v8::Isolate* isolate,
                                                                  v8::Local<v8::ObjectTemplate> tmpl) {
  InvokerOptions options;
  options.receiver_is_first_argument = true;
  options.receiver_type_name = kWrapperInfo.type_name;
  auto add = [&](bool intercept, int32_t kind) {
    return CreateMethodTemplate(
        isolate,
        std::function([intercept, kind](ProtocolObject* self, ScriptArguments* args, std::string scheme,
                                        v8::Local<v8::Function> handler) {
          return self->AddEntry(args, intercept, kind, scheme, handler);
        }),
        options);
  };
  auto remove = [&](bool intercept) {
    return CreateMethodTemplate(isolate, std::function([intercept](ProtocolObject* self, ScriptArguments* args,
                                                                   std::string scheme) {
                                  return self->RemoveEntry(args, intercept, scheme);
                                }),
                                options);
  };
  auto has = [&](bool intercept) {
    return CreateMethodTemplate(isolate, std::function([intercept](ProtocolObject* self, std::string scheme) {
                                  return intercept ? self->registry()->IsProtocolIntercepted(scheme)
                                                   : self->registry()->IsProtocolRegistered(scheme);
                                }),
                                options);
  };
  return WrappableTemplateBuilder(isolate, GetTypeName(), tmpl)
      .SetMethod("handleSchemeWithText", add(false, kResponseText))
      .SetMethod("handleSchemeWithBuffer", add(false, kResponseBytes))
      .SetMethod("handleSchemeWithFile", add(false, kResponseFile))
      .SetMethod("handleSchemeByForwarding", add(false, kResponseFetch))
      .SetMethod("handleSchemeWithStream", add(false, kResponseStream))
      .SetMethod("handleScheme", add(false, kResponseAuto))
      .SetMethod("stopHandlingScheme", remove(false))
      .SetMethod("hasSchemeHandler", has(false))
      .SetMethod("isSchemeKnown", CreateMethodTemplate(isolate, std::function([](ProtocolObject* self, v8::Isolate* isolate,
                                                                                 std::string scheme) {
                                                         return self->IsSchemeKnown(isolate, scheme);
                                                       }),
                                                       options))
      .SetMethod("interceptSchemeWithText", add(true, kResponseText))
      .SetMethod("interceptSchemeWithBuffer", add(true, kResponseBytes))
      .SetMethod("interceptSchemeWithFile", add(true, kResponseFile))
      .SetMethod("interceptSchemeByForwarding", add(true, kResponseFetch))
      .SetMethod("interceptSchemeWithStream", add(true, kResponseStream))
      .SetMethod("interceptScheme", add(true, kResponseAuto))
      .SetMethod("stopInterceptingScheme", remove(true))
      .SetMethod("hasSchemeInterceptor", has(true));
}

ProtocolObjectHandle CreateProtocolObject(v8::Isolate* isolate, SessionContext* context) {
  auto* object = new ProtocolObject(context);
  v8::Local<v8::Object> wrapper;
  // Without a wrapper the object is gone already.
  if (!object->GetWrapper(isolate).ToLocal(&wrapper)) return {};
  return {wrapper, object};
}

namespace {

void InitProtocolModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context, void*) {
  v8::Isolate* isolate = context->GetIsolate();
  // The class is there to be recognised; only a session makes its objects.
  v8::Local<v8::FunctionTemplate> constructor = v8::FunctionTemplate::New(
      isolate, [](const v8::FunctionCallbackInfo<v8::Value>& info) {
        v8::Isolate* isolate = info.GetIsolate();
        isolate->ThrowException(v8::Exception::Error(StringToScript(isolate, kProtocolConstructorMessage)));
      });
  constructor->SetClassName(StringToScript(isolate, kProtocolClassName));
  ScriptDictionary dictionary(isolate, exports);
  CHECK(dictionary.SetValue(kProtocolClassName, constructor->GetFunction(context).ToLocalChecked()))
      << "cannot export the protocol class";
  dictionary.SetFunctionFromTemplate("registerPrivilegedSchemes",
                                     v8::FunctionTemplate::New(isolate, RegisterPrivilegedSchemesFunction));
  dictionary.SetFunctionFromTemplate("listStandardSchemes", v8::FunctionTemplate::New(isolate, ListStandardSchemesFunction));
}

}  // namespace

BRONTILE_LINKED_MODULE(RegisterProtocolModule, kProtocolModuleName, InitProtocolModule)

}  // namespace runtime
