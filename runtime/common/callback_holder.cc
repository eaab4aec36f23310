#include "runtime/common/callback_holder.h"

namespace runtime {

ScriptCallbackHolder::ScriptCallbackHolder(v8::Isolate* isolate)
    : handle_(isolate, v8::External::New(isolate, this)) {
  handle_.SetWeak(this, &OnFirstWeakPass, v8::WeakCallbackType::kParameter);
}

ScriptCallbackHolder::~ScriptCallbackHolder() { handle_.Reset(); }

v8::Local<v8::External> ScriptCallbackHolder::GetHeldScriptHandle(v8::Isolate* isolate) const {
  return handle_.Get(isolate);
}

void ScriptCallbackHolder::OnFirstWeakPass(const v8::WeakCallbackInfo<ScriptCallbackHolder>& info) {
  info.GetParameter()->handle_.Reset();
  info.SetSecondPassCallback(&OnSecondWeakPass);
}

void ScriptCallbackHolder::OnSecondWeakPass(const v8::WeakCallbackInfo<ScriptCallbackHolder>& info) {
  if (ScriptCallbackHolder* holder = info.GetParameter()) delete holder;
}

}  // namespace runtime
