#include "runtime/common/shared_script_function.h"

#include <memory>

#include "base/logging.h"
#include "runtime/common/main_thread.h"
#include "runtime/common/process_kind.h"

namespace runtime {
namespace {
std::atomic<int32_t> g_live_records{0};
}  // namespace

// A record on its way to the main thread for deletion; see PendingPromise in script_promise.cc.
struct SharedScriptFunctionDeleter {
  explicit SharedScriptFunctionDeleter(SharedScriptFunction* f) : function(f) {}
  SharedScriptFunctionDeleter(const SharedScriptFunctionDeleter&) = delete;
  SharedScriptFunctionDeleter& operator=(const SharedScriptFunctionDeleter&) = delete;
  ~SharedScriptFunctionDeleter() {
    if (IsOnBrowserMainThread()) delete function;
  }
  SharedScriptFunction* function;
};

SharedScriptFunction::SharedScriptFunction(v8::Isolate* isolate, v8::Local<v8::Function> function) {
  if (!function.IsEmpty()) function_.Reset(isolate, function);
  g_live_records.fetch_add(1);
}

SharedScriptFunction::~SharedScriptFunction() {
  function_.Reset();
  g_live_records.fetch_sub(1);
}

void SharedScriptFunction::AddRef() {
  int32_t previous = refs_.fetch_add(1, std::memory_order_relaxed);
  CHECK_NE(previous, INT32_MAX) << "shared script function reference count overflow";
}

SharedScriptFunction* CreateSharedScriptFunction(v8::Isolate* isolate,
                                                 v8::Local<v8::Function> function) {
  auto* record = new SharedScriptFunction(isolate, function);
  record->AddRef();
  return record;
}

SharedScriptFunction* CopySharedScriptFunction(SharedScriptFunction* function) {
  if (function) function->AddRef();
  return function;
}

void ReleaseSharedScriptFunction(SharedScriptFunction* function) {
  if (!function) return;
  if (function->refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (IsBrowserProcess() && !IsOnBrowserMainThread()) {
    auto deleter = std::make_unique<SharedScriptFunctionDeleter>(function);
    if (!PostToBrowserMainThread(
            base::SourceLocation::Current(),
            base::BindOnce([](std::unique_ptr<SharedScriptFunctionDeleter>) {}, std::move(deleter))))
      LOG(WARNING) << "shared script function kept: no main thread to delete it on";
    return;
  }
  delete function;
}

bool IsSharedScriptFunctionAlive(const SharedScriptFunction* function) {
  return function && !function->function_.IsEmpty();
}

v8::Local<v8::Function> GetSharedScriptFunctionHandle(const SharedScriptFunction* function,
                                                      v8::Isolate* isolate) {
  if (!IsSharedScriptFunctionAlive(function)) return v8::Local<v8::Function>();
  return function->function_.Get(isolate);
}

int32_t GetLiveSharedScriptFunctionCountForTesting() { return g_live_records.load(); }

}  // namespace runtime
