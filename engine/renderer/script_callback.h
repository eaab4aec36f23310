// Calling page script back from native code: a callback (a function, or a callback interface
// whose object may not be callable) kept with the context it runs in and the context that
// registered it, and the short-lived invocation that checks script may run, resolves the function
// and the receiver, makes the call and records whether it was aborted.
#ifndef BRONTILE_ENGINE_RENDERER_SCRIPT_CALLBACK_H_
#define BRONTILE_ENGINE_RENDERER_SCRIPT_CALLBACK_H_

#include <v8.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace engine {

// While one is open on an isolate, callbacks into script on it throw and are not made. Scopes nest.
class ScriptForbiddenScope {
 public:
  explicit ScriptForbiddenScope(v8::Isolate* isolate);
  ScriptForbiddenScope(const ScriptForbiddenScope&) = delete;
  ScriptForbiddenScope& operator=(const ScriptForbiddenScope&) = delete;
  ~ScriptForbiddenScope();

  static bool IsScriptForbidden(v8::Isolate* isolate);

 private:
  v8::Isolate* isolate_;
};

// The message of the error a forbidden callback throws.
inline constexpr char kScriptForbiddenMessage[] = "Script execution is forbidden here.";

// Marks code of this thread during which no callback into script is expected (the DOM's own tree
// changes, say). With the process's callback diagnostics on, a callback prepared inside one ends
// the process; with them off (the default) it runs. Scopes nest.
class CallbackUnexpectedScope {
 public:
  CallbackUnexpectedScope();
  CallbackUnexpectedScope(const CallbackUnexpectedScope&) = delete;
  CallbackUnexpectedScope& operator=(const CallbackUnexpectedScope&) = delete;
  ~CallbackUnexpectedScope();

  static bool IsOpenOnThisThread();
};
void SetScriptCallbackDiagnostics(bool on);
bool ScriptCallbackDiagnosticsOn();

// What a thread's invocation hook keeps for a context while a callback into it runs.
class InvocationHookRecord {
 public:
  virtual ~InvocationHookRecord() = default;
};

// Told of callbacks into script: a preparation asks the hook whether it has a record for the
// callback's context, and when not has it make one, which the invocation keeps until it ends. A
// record made by the outermost callback into a context thus covers the nested ones.
class CallbackInvocationHook {
 public:
  virtual ~CallbackInvocationHook() = default;
  virtual bool HasRecordFor(v8::Local<v8::Context> context) = 0;
  virtual std::unique_ptr<InvocationHookRecord> CreateRecord(v8::Local<v8::Context> context) = 0;
};

// The script state of a thread: what its callbacks consult.
class ScriptThreadState {
 public:
  virtual ~ScriptThreadState() = default;
  // This thread's state (made on first use; a thread's state lives as long as the thread).
  static ScriptThreadState* Current();

  // The hook callbacks report to; null when none.
  virtual CallbackInvocationHook* GetInvocationHook() { return hook_; }
  void SetInvocationHook(CallbackInvocationHook* hook) { hook_ = hook; }

 private:
  CallbackInvocationHook* hook_ = nullptr;
};

// A hook that counts, per context, the callbacks that entered it from outside (those that found
// no record alive); nested callbacks into the same context count once.
class CallbackEntryCounter final : public CallbackInvocationHook {
 public:
  bool HasRecordFor(v8::Local<v8::Context> context) override;
  std::unique_ptr<InvocationHookRecord> CreateRecord(v8::Local<v8::Context> context) override;
  int EntriesOf(v8::Local<v8::Context> context) const;
  // Records alive now.
  int live_records() const { return live_records_; }

 private:
  class Record;
  struct Entry {
    v8::Global<v8::Context> context;
    int entries = 0;
    bool live = false;
  };
  Entry* Find(v8::Local<v8::Context> context);
  std::vector<std::unique_ptr<Entry>> entries_;
  int live_records_ = 0;
};

class ScriptCallback {
 public:
  // `incumbent` is the context that registered the callback; the call runs in `context`.
  ScriptCallback(v8::Local<v8::Context> context, v8::Local<v8::Context> incumbent, v8::Local<v8::Object> object);
  ScriptCallback(const ScriptCallback&) = delete;
  ScriptCallback& operator=(const ScriptCallback&) = delete;

  v8::Isolate* isolate() const { return isolate_; }
  v8::Local<v8::Context> context() const { return context_.Get(isolate_); }
  v8::Local<v8::Context> incumbent() const { return incumbent_.Get(isolate_); }
  v8::Local<v8::Object> object() const { return object_.Get(isolate_); }

 private:
  v8::Isolate* isolate_;
  v8::Global<v8::Context> context_;
  v8::Global<v8::Context> incumbent_;
  v8::Global<v8::Object> object_;
};

// A stack object: while it lives, a handle scope is open, the callback's context is entered and
// its incumbent context recorded.
class CallbackInvocation {
 public:
  CallbackInvocation(const ScriptCallback& callback, uintptr_t word1 = 0, uintptr_t word2 = 0);
  CallbackInvocation(const CallbackInvocation&) = delete;
  CallbackInvocation& operator=(const CallbackInvocation&) = delete;
  ~CallbackInvocation();

  // For function callbacks. An empty receiver stands for undefined. False (and aborted, an error
  // thrown) inside a script-forbidden scope.
  bool Prepare(v8::Local<v8::Value> receiver);
  // For callback interfaces: as `Prepare`, but an object that is not a function gives the result
  // undefined without a call, and false without being aborted.
  bool PrepareInterface(v8::Local<v8::Value> receiver);
  // Calls the prepared function; an exception (left pending for the caller) marks the invocation
  // aborted.
  void Call(int argc, v8::Local<v8::Value>* argv);

  bool aborted() const { return aborted_; }
  v8::Local<v8::Value> result() const { return result_; }
  v8::Local<v8::Value> function() const { return function_; }
  // The record the thread's invocation hook made for this callback; null when none was made.
  const InvocationHookRecord* hook_record() const { return hook_record_.get(); }
  v8::Local<v8::Value> receiver() const { return receiver_; }
  uintptr_t word1() const { return word1_; }
  uintptr_t word2() const { return word2_; }

 private:
  bool CheckScriptAllowed();
  void ResolveReceiver(v8::Local<v8::Value> receiver);
  void AskInvocationHook();

  const ScriptCallback& callback_;
  uintptr_t word1_;
  uintptr_t word2_;
  v8::HandleScope handle_scope_;
  v8::Local<v8::Context> context_;
  v8::Local<v8::Function> function_;
  v8::Local<v8::Value> receiver_;
  v8::Local<v8::Value> result_;
  bool aborted_ = false;
  v8::Context::Scope context_scope_;
  v8::Context::BackupIncumbentScope incumbent_scope_;
  // Released first, while the context is still entered.
  std::unique_ptr<InvocationHookRecord> hook_record_;
};

inline bool PrepareCallbackInvocation(CallbackInvocation* invocation, v8::Local<v8::Value> receiver) {
  return invocation->Prepare(receiver);
}
inline bool PrepareCallbackInterfaceInvocation(CallbackInvocation* invocation, v8::Local<v8::Value> receiver) {
  return invocation->PrepareInterface(receiver);
}
inline void CallCallbackInvocation(CallbackInvocation* invocation, int argc, v8::Local<v8::Value>* argv) {
  invocation->Call(argc, argv);
}

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_SCRIPT_CALLBACK_H_
