/*
 * Builds the script values behind a process object's methods and runs environments' pending ticks
 * from the event loop. InstallProcessMethods attaches the free functions to a dictionary, and
 * BindProcessObject adds the snapshot and tick methods. A tick request goes from script to
 * RequestEnvironmentTick, which appends to pending_ and signals the async handle;
 * RunPendingEnvironmentTicks then empties the list from the loop. The bound functions hold raw
 * pointers to the bindings and their metrics, so both must outlive the last call from script.
 */
#include "runtime/renderer/process_bindings.h"

#include <unistd.h>

#include <atomic>

#include "base/crash_keys.h"
#include "base/logging.h"
#include "base/process/process.h"
#include "base/task/task_runner.h"
#include "engine/main/render_heap.h"
#include "platform/product_info.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/process_kind.h"
#include "runtime/common/script_promise.h"
#include "runtime/common/tree_conversion.h"
#include "runtime/renderer/runtime_environment.h"

namespace runtime {
namespace {

constexpr char kNotReadyMessage[] = "Memory info is only available after app ready";
constexpr char kProcessNotFoundMessage[] = "The current process was not found in the memory dump it made";
constexpr char kDumpFailedMessage[] = "Failed to create memory dump";
constexpr char kSystemMemoryFailedMessage[] = "Failed to retrieve system memory information";
// Pins the length of each text, less its terminating NUL, so a changed message does not build
// until its number here is changed too.
static_assert(sizeof(kNotReadyMessage) - 1 == 45 && sizeof(kProcessNotFoundMessage) - 1 == 60 &&
              sizeof(kDumpFailedMessage) - 1 == 28 && sizeof(kSystemMemoryFailedMessage) - 1 == 44);

// Partial kibibytes are dropped by the shift before the conversion: 1536 bytes gives 1, not 1.5.
double KiB(uint64_t bytes) { return static_cast<double>(bytes >> 10); }

void CrashProcess() { base::WriteToAddressZero(); }

// Sleeps a second at a time (1000000 microseconds) for ever, so the calling thread is blocked
// without using up a processor. Script and the loop on that thread never get control back.
[[noreturn]] void HangProcess() {
  for (;;) usleep(1000000);
}

// Script gets null, not an exception, both when the platform has no answer and when it answers
// with a null time.
v8::Local<v8::Value> GetProcessCreationTime(v8::Isolate* isolate) {
  std::optional<base::Time> created = platform::GetCurrentProcessCreationTime();
  if (!created || created->is_null()) return v8::Null(isolate);
  return TimeToScriptDate(isolate, *created);
}

v8::Local<v8::Object> GetEngineHeapStatistics(v8::Isolate* isolate) {
  v8::HeapStatistics stats;
  isolate->GetHeapStatistics(&stats);
  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
  result.Set("totalHeapSize", KiB(stats.total_heap_size()));
  result.Set("totalHeapSizeExecutable", KiB(stats.total_heap_size_executable()));
  result.Set("totalPhysicalSize", KiB(stats.total_physical_size()));
  result.Set("totalAvailableSize", KiB(stats.total_available_size()));
  result.Set("usedHeapSize", KiB(stats.used_heap_size()));
  result.Set("heapSizeLimit", KiB(stats.heap_size_limit()));
  result.Set("mallocedMemory", KiB(stats.malloced_memory()));
  result.Set("peakMallocedMemory", KiB(stats.peak_malloced_memory()));
  // The engine gives this flag as a number; the comparison makes script see true or false.
  result.Set("doesZapGarbage", stats.does_zap_garbage() != 0);
  return result.object();
}

v8::Local<v8::Object> GetRenderHeapInfo(v8::Isolate* isolate) {
  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
  result.Set("allocated", KiB(engine::GetRenderHeapAllocatedObjectSize()));
  result.Set("total", KiB(engine::GetRenderHeapAllocatedSpace()));
  return result.object();
}

// The dump of the current process, answered on the calling sequence like the dump service's.
void OnProcessMemoryDump(ScriptPromise promise, base::ProcessId pid, bool success,
                         std::optional<platform::ProcessMemoryFootprint> footprint) {
  v8::Isolate* isolate = promise.isolate();
  v8::HandleScope scope(isolate);
  // Tested before the footprint because a failed measurement also arrives without one; in the
  // other order it would be reported as a process that was not found.
  if (!success) {
    RejectScriptPromiseWithError(promise, kDumpFailedMessage);
    return;
  }
  if (!footprint) {
    RejectScriptPromiseWithError(promise, kProcessNotFoundMessage);
    return;
  }
  internal::SettleScriptPromise(
      promise, true, [&](v8::Isolate* iso) -> v8::Local<v8::Value> { return MemoryFootprintToScript(iso, *footprint); });
}

// Measures at once, on the calling thread, but settles the promise from a task posted to the
// current sequence, so script has its promise before the answer comes. Before the application is
// ready the promise is rejected straight away and nothing is measured.
v8::Local<v8::Promise> GetProcessMemoryInfo(v8::Isolate* isolate) {
  CHECK(IsBrowserProcess()) << "process memory information is asked for outside the browser process";
  ScriptPromise promise(isolate);
  // Taken before the promise is moved into the reply below; afterwards the local promise can no
  // longer supply it.
  v8::Local<v8::Promise> handle = promise.GetHandle();
  if (!IsApplicationReady()) {
    RejectScriptPromiseWithError(promise, kNotReadyMessage);
    return handle;
  }
  const base::ProcessId pid = base::GetCurrentProcessId();
  platform::ProcessMemoryFootprint footprint;
  const bool success = platform::GetProcessMemoryFootprint(pid, &footprint);
  std::optional<platform::ProcessMemoryFootprint> found;
  if (success) found = footprint;
  std::shared_ptr<base::SequencedTaskRunner> here = base::GetCurrentSequencedTaskRunner();
  base::OnceClosure reply = base::BindOnce(&OnProcessMemoryDump, std::move(promise), pid, success, found);
  // Without a task runner the test stops before std::move, so the reply is still whole and can be
  // run in the block below.
  if (!here || !here->PostTask(base::SourceLocation::Current(), std::move(reply))) {
    // No sequence to answer on: the answer is given now.
    if (reply) std::move(reply).Run();
  }
  return handle;
}

// Unlike the process figures, a failure here is thrown at the caller synchronously; the undefined
// returned with it is only a placeholder. The numbers are passed on in the unit the platform
// gives, without KiB.
v8::Local<v8::Value> GetSystemMemoryInfo(v8::Isolate* isolate, ScriptArguments* args) {
  platform::SystemMemoryInfo info;
  if (!platform::GetSystemMemoryInfo(&info)) {
    args->ThrowError(kSystemMemoryFailedMessage);
    return v8::Undefined(isolate);
  }
  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
  result.Set("total", static_cast<int64_t>(info.total));
  // Script's "free" is the platform's available figure.
  result.Set("free", static_cast<int64_t>(info.available));
  result.Set("swapTotal", static_cast<int64_t>(info.swap_total));
  result.Set("swapFree", static_cast<int64_t>(info.swap_free));
  return result.object();
}

std::string GetSystemVersion() { return platform::GetOperatingSystemVersion(); }

// Makes its own metrics object for each call instead of sharing the one the CPU method uses. If
// the counters cannot be read, script receives an empty object and no exception, so callers have
// to allow for missing keys.
v8::Local<v8::Object> GetIoCounters(v8::Isolate* isolate) {
  std::unique_ptr<platform::ProcessMetrics> metrics = platform::ProcessMetrics::CreateCurrentProcessMetrics();
  platform::IoCounters counters;
  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
  if (metrics->GetIOCounters(&counters)) {
    result.Set("readOperationCount", static_cast<double>(counters.read_operations));
    result.Set("writeOperationCount", static_cast<double>(counters.write_operations));
    result.Set("otherOperationCount", static_cast<double>(counters.other_operations));
    result.Set("readTransferCount", static_cast<double>(counters.read_bytes));
    result.Set("writeTransferCount", static_cast<double>(counters.write_bytes));
    result.Set("otherTransferCount", static_cast<double>(counters.other_bytes));
  }
  return result.object();
}

v8::Local<v8::Object> GetCpuUsage(platform::ProcessMetrics* metrics, v8::Isolate* isolate) {
  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
  // Spreads the figure over the machine's processors: a reading of 200 on 4 processors is reported
  // as 50.
  result.Set("percentCPUUsage", metrics->GetPlatformIndependentCPUUsage() / base::NumberOfProcessors());
  // A constant, not a measurement.
  result.Set("idleWakeupsPerSecond", 0);
  return result.object();
}

}  // namespace

// Defines the property on the object itself, so a setter or a read-only property on the prototype
// chain does not interfere. ReadOnly stops assignment only: the property stays enumerable and can
// still be deleted. Returns false when the definition is refused or throws. The key is passed with
// its length and needs no terminating NUL.
bool SetReadOnlyBoolProperty(ScriptDictionary& dictionary, std::string_view key, bool value) {
  v8::Isolate* isolate = dictionary.isolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::String> name =
      v8::String::NewFromUtf8(isolate, key.data(), v8::NewStringType::kInternalized, static_cast<int>(key.size()))
          .ToLocalChecked();
  return dictionary.object()
      ->DefineOwnProperty(context, name, v8::Boolean::New(isolate, value), v8::ReadOnly)
      .FromMaybe(false);
}

void InstallProcessMethods(ScriptDictionary& process, platform::ProcessMetrics* metrics) {
  SetDictionaryMethod<&CrashProcess>(process, kCrashMethod);
  SetDictionaryMethod<&HangProcess>(process, kHangMethod);
  SetDictionaryMethod<&GetProcessCreationTime>(process, kCreationTimeMethod);
  SetDictionaryMethod<&GetEngineHeapStatistics>(process, kHeapStatisticsMethod);
  SetDictionaryMethod<&GetRenderHeapInfo>(process, kRenderHeapMethod);
  // Left out in other processes, where the CHECK in GetProcessMemoryInfo would end the process.
  if (IsBrowserProcess()) SetDictionaryMethod<&GetProcessMemoryInfo>(process, kProcessMemoryMethod);
  SetDictionaryMethod<&GetSystemMemoryInfo>(process, kSystemMemoryMethod);
  SetDictionaryMethod<&GetSystemVersion>(process, kSystemVersionMethod);
  SetDictionaryMethod<&GetIoCounters>(process, kIoCountersMethod);
  // The lambda keeps the bare metrics pointer, so its owner must not free it while script can
  // still call this method.
  SetDictionaryFunction<v8::Local<v8::Object>(v8::Isolate*)>(
      process, kCpuUsageMethod, [metrics](v8::Isolate* isolate) { return GetCpuUsage(metrics, isolate); });
  // The property is absent, not false, when there is no package identity.
  if (platform::HasPackageIdentity()) SetReadOnlyBoolProperty(process, kPackageIdentityProperty, true);
}

// The handle is allocated on its own because libuv goes on using it after uv_close, when this
// object is already gone. An initialised async handle keeps the loop running until LetLoopEnd or
// the destructor. A failed initialisation ends the process.
ProcessBindings::ProcessBindings(uv_loop_t* loop) : wake_up_(new uv_async_t) {
  CHECK_EQ(uv_async_init(loop, wake_up_, &ProcessBindings::RunPendingEnvironmentTicks), 0);
  wake_up_->data = this;
  metrics_ = platform::ProcessMetrics::CreateCurrentProcessMetrics();
}

// Runs on the loop's thread, while the isolates of queued entries still exist, since clearing the
// list releases their context handles. Ticks still queued are dropped.
ProcessBindings::~ProcessBindings() {
  metrics_.reset();
  pending_.clear();
  // The memory is freed in the close callback, so the loop has to turn once more after this
  // destructor. Deleting the handle here would leave the loop with a dangling pointer.
  uv_close(reinterpret_cast<uv_handle_t*>(wake_up_), [](uv_handle_t* handle) { delete reinterpret_cast<uv_async_t*>(handle); });
}

// Drops only the handle's hold on the loop; signals are still delivered for as long as the loop
// runs for other reasons.
void ProcessBindings::LetLoopEnd() { uv_unref(reinterpret_cast<uv_handle_t*>(wake_up_)); }

void ProcessBindings::BindProcessObject(v8::Isolate* isolate, v8::Local<v8::Object> process) {
  ScriptDictionary dictionary(isolate, process);
  InstallProcessMethods(dictionary, metrics_.get());
  InstallHeapSnapshotMethod(isolate, process);
  // Captures this, so the bindings must outlive script's use of the method.
  SetDictionaryFunction<void(v8::Isolate*)>(dictionary, kEnvironmentTickMethod,
                                            [this](v8::Isolate* iso) { RequestEnvironmentTick(iso); });
}

// Does nothing when the current context has no environment. One already in the list needs no
// second signal: the list is emptied whole, so an entry still there means its wake-up has yet to
// be handled.
void ProcessBindings::RequestEnvironmentTick(v8::Isolate* isolate) {
  node::Environment* env = GetRuntimeEnvironmentOfCurrentContext(isolate);
  if (!env) return;
  for (const PendingEnvironment& pending : pending_)
    if (pending.env == env) return;
  // The strong context handle keeps the context alive until its tick has run. The entry goes in
  // before the signal so that the callback finds it.
  pending_.push_back({env, isolate, v8::Global<v8::Context>(isolate, isolate->GetCurrentContext())});
  uv_async_send(wake_up_);
}

// Stops at the first match because RequestEnvironmentTick never queues an environment twice.
void ProcessBindings::ForgetEnvironment(node::Environment* env) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->env == env) {
      pending_.erase(it);
      return;
    }
  }
}

void ProcessBindings::RunPendingEnvironmentTicks(uv_async_t* handle) {
  auto* bindings = static_cast<ProcessBindings*>(handle->data);
  std::list<PendingEnvironment> pending;
  // Takes the whole list first, because libuv may merge several signals into one callback: two
  // environments queued before it runs are both served here. A tick that asks for another adds to
  // the now empty pending_ and signals again, so it neither disturbs this loop nor keeps it going
  // for ever.
  pending.swap(bindings->pending_);
  for (PendingEnvironment& entry : pending) {
    v8::Isolate* isolate = entry.isolate;
    // The lock comes first, as handles may be made only by the thread that holds the isolate; the
    // context is entered last, since the callback scope finds its environment through it.
    EngineLockScope lock(isolate);
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> context = entry.context.Get(isolate);
    v8::Context::Scope context_scope(context);
    // Closing the scope runs the environment's ticks and microtasks.
    { node::CallbackScope callback_scope(isolate, v8::Object::New(isolate), {0, 0}); }
  }
}

// Copies the figures without scaling, so the footprint's fields must already be in kilobytes;
// applying KiB here would divide them a second time.
v8::Local<v8::Object> MemoryFootprintToScript(v8::Isolate* isolate, const platform::ProcessMemoryFootprint& footprint) {
  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
  result.Set("residentSet", static_cast<int64_t>(footprint.resident_set));
  result.Set("private", static_cast<int64_t>(footprint.private_footprint));
  result.Set("shared", static_cast<int64_t>(footprint.shared_footprint));
  return result.object();
}

}  // namespace runtime
