/*
 * Makes calls from native code into page script in two steps. A CallbackInvocation built on the
 * stack from a ScriptCallback is first prepared, which checks that script may run, picks the
 * function and receiver and consults the thread's hook; Call then enters script and records
 * failure in aborted_. The checks draw on forbidden counts kept per isolate under a lock, a
 * per-thread count of callback-unexpected scopes and a process-wide diagnostics flag.
 */
#include "engine/renderer/script_callback.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "base/logging.h"

namespace engine {
namespace {

// Scopes open per isolate. Isolates are used on one thread at a time, but several threads may
// each hold one, so the map has a lock.
std::mutex& ForbiddenLock() {
  static std::mutex lock;
  return lock;
}
// Use only with ForbiddenLock held. An isolate is a key only while its count is above zero, so
// presence alone means script is forbidden.
std::unordered_map<v8::Isolate*, int>& ForbiddenCounts() {
  static auto* counts = new std::unordered_map<v8::Isolate*, int>();
  return *counts;
}

thread_local int unexpected_scopes = 0;
std::atomic<bool> callback_diagnostics{false};

}  // namespace

CallbackUnexpectedScope::CallbackUnexpectedScope() { ++unexpected_scopes; }
CallbackUnexpectedScope::~CallbackUnexpectedScope() { --unexpected_scopes; }
bool CallbackUnexpectedScope::IsOpenOnThisThread() { return unexpected_scopes > 0; }

// Relaxed order is enough because the flag publishes no other data.
void SetScriptCallbackDiagnostics(bool on) { callback_diagnostics.store(on, std::memory_order_relaxed); }
bool ScriptCallbackDiagnosticsOn() { return callback_diagnostics.load(std::memory_order_relaxed); }

ScriptThreadState* ScriptThreadState::Current() {
  static thread_local std::unique_ptr<ScriptThreadState> state = std::make_unique<ScriptThreadState>();
  return state.get();
}

// Points into the counter, which must therefore outlive its records. The entry's address holds
// while entries_ grows because the vector owns entries through pointers. As `live` is a flag and
// not a count, a context may have one record at a time.
class CallbackEntryCounter::Record final : public InvocationHookRecord {
 public:
  Record(CallbackEntryCounter* counter, Entry* entry) : counter_(counter), entry_(entry) {
    entry_->live = true;
    ++entry_->entries;
    ++counter_->live_records_;
  }
  ~Record() override {
    entry_->live = false;
    --counter_->live_records_;
  }

 private:
  CallbackEntryCounter* counter_;
  Entry* entry_;
};

CallbackEntryCounter::Entry* CallbackEntryCounter::Find(v8::Local<v8::Context> context) {
  for (auto& entry : entries_) {
    if (entry->context == context) return entry.get();
  }
  return nullptr;
}

bool CallbackEntryCounter::HasRecordFor(v8::Local<v8::Context> context) {
  Entry* entry = Find(context);
  return entry != nullptr && entry->live;
}

// Call only after HasRecordFor said no. A first callback into a context makes its entry with
// entries at 1, a nested one makes no record, and the next one from outside raises entries to 2.
std::unique_ptr<InvocationHookRecord> CallbackEntryCounter::CreateRecord(v8::Local<v8::Context> context) {
  Entry* entry = Find(context);
  if (entry == nullptr) {
    entries_.push_back(std::make_unique<Entry>());
    entry = entries_.back().get();
    entry->context.Reset(context->GetIsolate(), context);
  }
  return std::make_unique<Record>(this, entry);
}

// A context that never had a record gives 0.
int CallbackEntryCounter::EntriesOf(v8::Local<v8::Context> context) const {
  for (const auto& entry : entries_) {
    if (entry->context == context) return entry->entries;
  }
  return 0;
}

ScriptForbiddenScope::ScriptForbiddenScope(v8::Isolate* isolate) : isolate_(isolate) {
  std::lock_guard<std::mutex> hold(ForbiddenLock());
  ++ForbiddenCounts()[isolate_];
}

// With two nested scopes the count is 2; closing the inner one leaves 1 and script stays
// forbidden, and closing the outer one erases the entry.
ScriptForbiddenScope::~ScriptForbiddenScope() {
  std::lock_guard<std::mutex> hold(ForbiddenLock());
  auto it = ForbiddenCounts().find(isolate_);
  CHECK(it != ForbiddenCounts().end() && it->second > 0) << "unbalanced script-forbidden scope";
  if (--it->second == 0) ForbiddenCounts().erase(it);
}

bool ScriptForbiddenScope::IsScriptForbidden(v8::Isolate* isolate) {
  std::lock_guard<std::mutex> hold(ForbiddenLock());
  return ForbiddenCounts().contains(isolate);
}

// Keeps global handles, so the callback outlasts the caller's handle scope.
ScriptCallback::ScriptCallback(v8::Local<v8::Context> context, v8::Local<v8::Context> incumbent,
                               v8::Local<v8::Object> object)
    : isolate_(context->GetIsolate()),
      context_(isolate_, context),
      incumbent_(isolate_, incumbent),
      object_(isolate_, object) {}

// Members are initialised in declaration order: the handle scope opens before context() makes a
// local handle, and the context is fetched before it is entered. The callback is held by reference
// and must outlive the invocation.
CallbackInvocation::CallbackInvocation(const ScriptCallback& callback, uintptr_t word1, uintptr_t word2)
    : callback_(callback),
      word1_(word1),
      word2_(word2),
      handle_scope_(callback.isolate()),
      context_(callback.context()),
      context_scope_(context_),
      incumbent_scope_(callback.incumbent()) {}

CallbackInvocation::~CallbackInvocation() = default;

bool CallbackInvocation::CheckScriptAllowed() {
  v8::Isolate* isolate = callback_.isolate();
  // Tested before the diagnostics, so a callback inside both kinds of scope throws instead of
  // ending the process.
  if (ScriptForbiddenScope::IsScriptForbidden(isolate)) {
    isolate->ThrowError(kScriptForbiddenMessage);
    aborted_ = true;
    return false;
  }
  if (ScriptCallbackDiagnosticsOn()) {
    CHECK(!CallbackUnexpectedScope::IsOpenOnThisThread()) << "a script callback inside a callback-unexpected scope";
  }
  return true;
}

void CallbackInvocation::AskInvocationHook() {
  CallbackInvocationHook* hook = ScriptThreadState::Current()->GetInvocationHook();
  // When an outer callback's record already covers this context, hook_record_ stays null.
  if (hook == nullptr || hook->HasRecordFor(context_)) return;
  hook_record_ = hook->CreateRecord(context_);
}

void CallbackInvocation::ResolveReceiver(v8::Local<v8::Value> receiver) {
  receiver_ = receiver.IsEmpty() ? v8::Local<v8::Value>(v8::Undefined(callback_.isolate())) : receiver;
}

// The check comes first, so a refused invocation has no function and no hook record.
bool CallbackInvocation::Prepare(v8::Local<v8::Value> receiver) {
  if (!CheckScriptAllowed()) return false;
  v8::Local<v8::Object> object = callback_.object();
  CHECK(object->IsFunction()) << "a function callback whose object is not a function";
  function_ = object.As<v8::Function>();
  ResolveReceiver(receiver);
  AskInvocationHook();
  return true;
}

bool CallbackInvocation::PrepareInterface(v8::Local<v8::Value> receiver) {
  if (!CheckScriptAllowed()) return false;
  v8::Local<v8::Object> object = callback_.object();
  // Unlike in Prepare, an object that cannot be called is allowed here; the caller takes the
  // undefined result and must not go on to Call, which would mark the invocation aborted.
  if (!object->IsFunction()) {
    result_ = v8::Undefined(callback_.isolate());
    return false;
  }
  function_ = object.As<v8::Function>();
  ResolveReceiver(receiver);
  AskInvocationHook();
  return true;
}

void CallbackInvocation::Call(int argc, v8::Local<v8::Value>* argv) {
  // Reached without a successful preparation, or after an earlier abort; aborted_ is not reset, so
  // the invocation cannot be used again.
  if (aborted_ || function_.IsEmpty()) {
    aborted_ = true;
    return;
  }
  v8::MaybeLocal<v8::Value> returned = function_->Call(context_, receiver_, argc, argv);
  // An empty return means the script threw or was terminated.
  if (!returned.ToLocal(&result_)) aborted_ = true;
}

}  // namespace engine
