#include "runtime/common/callback_holder.h"

#include "runtime/common/isolate_data.h"

namespace runtime {

namespace internal {

std::atomic<bool> g_inline_external_read{false};

}  // namespace internal

namespace {

// Reads a fresh External both ways; the inline read is turned on only when they agree.
bool VerifyInlineExternalRead(v8::Isolate* isolate) {
  static int marker;
  v8::HandleScope scope(isolate);
  v8::Local<v8::External> external = v8::External::New(isolate, &marker);
  bool agree = ReadExternalPointerInline(external) == &marker && external->Value() == &marker;
  internal::g_inline_external_read.store(agree, std::memory_order_relaxed);
  return agree;
}

}  // namespace

ScriptCallbackHolder::ScriptCallbackHolder(v8::Isolate* isolate)
    : isolate_(isolate), handle_(isolate, v8::External::New(isolate, this)) {
  [[maybe_unused]] static const bool inline_read = VerifyInlineExternalRead(isolate);
  handle_.SetWeak(this, &OnFirstWeakPass, v8::WeakCallbackType::kParameter);
  IsolateBindingData::Track(isolate, this,
                            [](void* holder) { delete static_cast<ScriptCallbackHolder*>(holder); });
}

ScriptCallbackHolder::~ScriptCallbackHolder() {
  IsolateBindingData::Untrack(isolate_, this);
  handle_.Reset();
}

v8::Local<v8::External> ScriptCallbackHolder::GetHeldScriptHandle(v8::Isolate* isolate) const {
  return handle_.Get(isolate);
}

void ScriptCallbackHolder::OnFirstWeakPass(const v8::WeakCallbackInfo<ScriptCallbackHolder>& info) {
  ScriptCallbackHolder* holder = info.GetParameter();
  holder->handle_.Reset();
  // From here the second pass owns the holder, even if the isolate's data is disposed first.
  IsolateBindingData::Untrack(holder->isolate_, holder);
  info.SetSecondPassCallback(&OnSecondWeakPass);
}

void ScriptCallbackHolder::OnSecondWeakPass(const v8::WeakCallbackInfo<ScriptCallbackHolder>& info) {
  if (ScriptCallbackHolder* holder = info.GetParameter()) delete holder;
}

}  // namespace runtime
