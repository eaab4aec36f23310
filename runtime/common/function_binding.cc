#include "runtime/common/function_binding.h"

#include <memory>

#include "base/logging.h"
#include "runtime/common/isolate_data.h"

namespace runtime {

namespace internal {

bool CheckReceiverAlive(ScriptArguments* args) {
  v8::Local<v8::Object> holder = args->GetHolder();
  if (!holder.IsEmpty() && IsScriptWrapperDestroyed(holder)) {
    args->ThrowTypeError(kDestroyedObjectMessage);
    return false;
  }
  return true;
}

v8::Local<v8::FunctionTemplate> CreateFunctionTemplate(v8::Isolate* isolate,
                                                       v8::FunctionCallback handler,
                                                       CallbackStateBase* state, int32_t flags,
                                                       v8::Local<v8::Signature> signature) {
  return CreateHolderTemplate(isolate, handler,
                              new FunctionCallbackHolder(isolate, CallbackStateRef::Adopt(state), flags),
                              signature);
}

v8::Local<v8::FunctionTemplate> CreateHolderTemplate(v8::Isolate* isolate,
                                                     v8::FunctionCallback handler,
                                                     FunctionCallbackHolder* holder,
                                                     v8::Local<v8::Signature> signature) {
  return v8::FunctionTemplate::New(isolate, handler, holder->GetHeldScriptHandle(isolate), signature,
                                   0, v8::ConstructorBehavior::kAllow,
                                   v8::SideEffectType::kHasSideEffect);
}

v8::Local<v8::FunctionTemplate> CreateReceiverCheckedTemplate(ObjectTemplateBuilder& builder,
                                                              v8::FunctionCallback handler,
                                                              FunctionCallbackHolder* holder) {
  CHECK(!builder.constructor().IsEmpty())
      << "methods of script-constructible classes need the class's constructor template";
  // The receiver check admits only instances of this class, whose wrappers have one field.
  CHECK_EQ(builder.constructor()->InstanceTemplate()->InternalFieldCount(), 1);
  v8::Isolate* isolate = builder.isolate();
  v8::Local<v8::Signature> signature = v8::Signature::New(isolate, builder.constructor());
  if (!holder) return v8::FunctionTemplate::New(isolate, handler, v8::Local<v8::Value>(), signature);
  return CreateHolderTemplate(isolate, handler, holder, signature);
}

v8::Local<v8::FunctionTemplate> CreateMethodTemplateFor(v8::Isolate* isolate,
                                                        v8::FunctionCallback handler,
                                                        CallbackStateBase* state,
                                                        const InvokerOptions& options) {
  auto* holder = new MethodCallbackHolder(isolate, CallbackStateRef::Adopt(state), options);
  return v8::FunctionTemplate::New(isolate, handler, holder->GetHeldScriptHandle(isolate),
                                   v8::Local<v8::Signature>(), 0, v8::ConstructorBehavior::kThrow,
                                   v8::SideEffectType::kHasSideEffect);
}

}  // namespace internal

namespace {

// The native record behind one wrapped callback function. It lives until the engine collects the
// function; a one-time function's callback is released as soon as its call ends. The function is
// made with the record as its data value, which script cannot reach, so no script can hand the
// record to another function.
class CallbackTranslatorHolder {
 public:
  CallbackTranslatorHolder(v8::Isolate* isolate, ScriptArgumentsCallback callback, bool one_time)
      : isolate_(isolate), callback_(std::move(callback)), one_time_(one_time) {
    IsolateBindingData::Track(isolate, this, [](void* holder) {
      delete static_cast<CallbackTranslatorHolder*>(holder);
    });
  }
  CallbackTranslatorHolder(const CallbackTranslatorHolder&) = delete;
  CallbackTranslatorHolder& operator=(const CallbackTranslatorHolder&) = delete;
  ~CallbackTranslatorHolder() {
    IsolateBindingData::Untrack(isolate_, this);
    function_.Reset();
  }

  void Attach(v8::Isolate* isolate, v8::Local<v8::Function> function) {
    function_.Reset(isolate, function);
    function_.SetWeak(this, &OnWeak, v8::WeakCallbackType::kParameter);
  }

  static void CallHandler(const v8::FunctionCallbackInfo<v8::Value>& info) {
    ScriptArguments args(info);
    auto* holder = static_cast<CallbackTranslatorHolder*>(ReadExternalPointer(info.Data()));
    v8::MicrotaskQueue* queue =
        IsBrowserProcess() ? nullptr : args.GetHolderCreationContext()->GetMicrotaskQueue();
    MicrotaskCheckpointScope microtasks(args.isolate(), queue, /*skip_browser_checkpoint=*/true);
    holder->Translate(&args);
  }

 private:
  void Translate(ScriptArguments* args) {
    if (one_time_) {
      if (called_) {
        args->ThrowTypeError(kOneTimeCalledTwiceMessage);
        return;
      }
      called_ = true;
      // Moved out first: the callback may re-enter the function.
      ScriptArgumentsCallback run = std::move(callback_);
      callback_.Reset();
      run.Run(args);
      return;
    }
    ScriptArgumentsCallback run = callback_;  // the function may be collected while it runs
    run.Run(args);
  }

  // The callback is freed in the second pass, where it may use the engine.
  static void OnWeak(const v8::WeakCallbackInfo<CallbackTranslatorHolder>& info) {
    CallbackTranslatorHolder* holder = info.GetParameter();
    holder->function_.Reset();
    // From here the second pass owns the record, even if the isolate's data is disposed first.
    IsolateBindingData::Untrack(holder->isolate_, holder);
    info.SetSecondPassCallback(&OnSecondWeakPass);
  }
  static void OnSecondWeakPass(const v8::WeakCallbackInfo<CallbackTranslatorHolder>& info) {
    delete info.GetParameter();
  }

  v8::Isolate* isolate_;
  v8::Global<v8::Function> function_;
  ScriptArgumentsCallback callback_;
  const bool one_time_;
  bool called_ = false;
};

}  // namespace

v8::Local<v8::Function> WrapNativeCallbackAsFunction(v8::Isolate* isolate,
                                                     ScriptArgumentsCallback callback,
                                                     bool one_time) {
  v8::EscapableHandleScope scope(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  auto* holder = new CallbackTranslatorHolder(isolate, std::move(callback), one_time);
  v8::Local<v8::Function> function;
  if (!v8::Function::New(context, &CallbackTranslatorHolder::CallHandler,
                         v8::External::New(isolate, holder))
           .ToLocal(&function)) {
    delete holder;
    return v8::Local<v8::Function>();
  }
  holder->Attach(isolate, function);
  return scope.Escape(function);
}

namespace {
// Runs `once` on the first call only.
ScriptArgumentsCallback RunAtMostOnce(base::BoundCallback<void(ScriptArguments*)> once) {
  auto shared = std::make_shared<base::BoundCallback<void(ScriptArguments*)>>(std::move(once));
  return base::BindRepeating(
      [](const std::shared_ptr<base::BoundCallback<void(ScriptArguments*)>>& callback, ScriptArguments* args) {
        if (*callback) std::move(*callback).Run(args);
      },
      shared);
}
}  // namespace

v8::Local<v8::Function> WrapOnceCallbackAsFunction(v8::Isolate* isolate,
                                                   base::BoundCallback<void(ScriptArguments*)> once) {
  return WrapNativeCallbackAsFunction(isolate, RunAtMostOnce(std::move(once)), /*one_time=*/true);
}

v8::Local<v8::Function> OnceCallbackToScriptFunction(v8::Isolate* isolate,
                                                     base::BoundCallback<void(ScriptArguments*)> once) {
  return WrapNativeCallbackAsFunction(isolate, RunAtMostOnce(std::move(once)), /*one_time=*/false);
}

}  // namespace runtime
