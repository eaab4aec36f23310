/*
 * Wraps node's platform in one that lists registered isolates, starts V8 on it once per process,
 * and builds and dismantles the script isolate on top. The constructor goes through a fixed
 * sequence: platform, allocation, registration, publication in g_isolate, initialisation, lock,
 * entry and, without a prepared heap, a context. The destructor takes the isolate down but leaves
 * the engine and its platform up, so a later environment gets the same platform.
 */
#include "runtime/browser/isolate_environment.h"

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/logging.h"
#include "base/process/process.h"
#include "engine/renderer/engine_tracing_controller.h"
#include "runtime/common/exit_cleanup.h"
#include "runtime/common/isolate_data.h"

namespace runtime {
namespace {

// The environment's own engine flag, after those of the engine-flags switch.
constexpr char kEngineFlagText[] = " --stack-size=984";

v8::Isolate* g_isolate = nullptr;

// The engine's platform, counting the isolates registered on it: the environment's own and every
// worker's, which node registers on its environment's platform before the isolate is initialised
// and before any of its contexts exists, and unregisters after the last one is gone.
class CountingPlatform final : public node::MultiIsolatePlatform {
 public:
  explicit CountingPlatform(std::unique_ptr<node::MultiIsolatePlatform> platform) : platform_(std::move(platform)) {}

  // Runs `task` if `isolate` is the only one registered; no other can register until it returns.
  bool RunAlone(v8::Isolate* isolate, const std::function<void()>& task) {
    // The lock stays held while the task runs, which makes a registering thread wait in Add. The
    // mutex is not recursive, so the task must not register or unregister an isolate on this
    // platform, nor call RunAlone again: it would deadlock.
    std::lock_guard<std::mutex> guard(lock_);
    if (isolates_.size() != 1 || isolates_.front() != isolate) return false;
    task();
    return true;
  }

  bool FlushForegroundTasks(v8::Isolate* isolate) override { return platform_->FlushForegroundTasks(isolate); }
  void DrainTasks(v8::Isolate* isolate) override { platform_->DrainTasks(isolate); }
  void RegisterIsolate(v8::Isolate* isolate, uv_loop_t* loop) override {
    // Counted before the wrapped platform hears of it, and in UnregisterIsolate dropped only after
    // that platform has let go. The list may briefly hold an isolate too many but not one too few,
    // so RunAlone errs towards refusing.
    Add(isolate);
    platform_->RegisterIsolate(isolate, loop);
  }
  void RegisterIsolate(v8::Isolate* isolate, node::IsolatePlatformDelegate* delegate) override {
    Add(isolate);
    platform_->RegisterIsolate(isolate, delegate);
  }
  void UnregisterIsolate(v8::Isolate* isolate) override {
    platform_->UnregisterIsolate(isolate);
    std::lock_guard<std::mutex> guard(lock_);
    std::erase(isolates_, isolate);
  }
  void AddIsolateFinishedCallback(v8::Isolate* isolate, void (*callback)(void*), void* data) override {
    platform_->AddIsolateFinishedCallback(isolate, callback, data);
  }

  v8::PageAllocator* GetPageAllocator() override { return platform_->GetPageAllocator(); }
  v8::ZoneBackingAllocator* GetZoneBackingAllocator() override { return platform_->GetZoneBackingAllocator(); }
  void OnCriticalMemoryPressure() override { platform_->OnCriticalMemoryPressure(); }
  int NumberOfWorkerThreads() override { return platform_->NumberOfWorkerThreads(); }
  std::shared_ptr<v8::TaskRunner> GetForegroundTaskRunner(v8::Isolate* isolate) override {
    return platform_->GetForegroundTaskRunner(isolate);
  }
  void CallOnWorkerThread(std::unique_ptr<v8::Task> task) override { platform_->CallOnWorkerThread(std::move(task)); }
  void CallBlockingTaskOnWorkerThread(std::unique_ptr<v8::Task> task) override {
    platform_->CallBlockingTaskOnWorkerThread(std::move(task));
  }
  void CallLowPriorityTaskOnWorkerThread(std::unique_ptr<v8::Task> task) override {
    platform_->CallLowPriorityTaskOnWorkerThread(std::move(task));
  }
  void CallDelayedOnWorkerThread(std::unique_ptr<v8::Task> task, double delay_in_seconds) override {
    platform_->CallDelayedOnWorkerThread(std::move(task), delay_in_seconds);
  }
  bool IdleTasksEnabled(v8::Isolate* isolate) override { return platform_->IdleTasksEnabled(isolate); }
  std::unique_ptr<v8::JobHandle> PostJob(v8::TaskPriority priority, std::unique_ptr<v8::JobTask> job) override {
    return platform_->PostJob(priority, std::move(job));
  }
#if V8_MAJOR_VERSION >= 11
  std::unique_ptr<v8::JobHandle> CreateJob(v8::TaskPriority priority, std::unique_ptr<v8::JobTask> job) override {
    return platform_->CreateJob(priority, std::move(job));
  }
  std::unique_ptr<v8::ScopedBlockingCall> CreateBlockingScope(v8::BlockingType type) override {
    return platform_->CreateBlockingScope(type);
  }
  int64_t CurrentClockTimeMilliseconds() override { return platform_->CurrentClockTimeMilliseconds(); }
  double CurrentClockTimeMillisecondsHighResolution() override {
    return platform_->CurrentClockTimeMillisecondsHighResolution();
  }
#else
  bool OnCriticalMemoryPressure(size_t length) override { return platform_->OnCriticalMemoryPressure(length); }
#endif
  double MonotonicallyIncreasingTime() override { return platform_->MonotonicallyIncreasingTime(); }
  double CurrentClockTimeMillis() override { return platform_->CurrentClockTimeMillis(); }
  StackTracePrinter GetStackTracePrinter() override { return platform_->GetStackTracePrinter(); }
  v8::TracingController* GetTracingController() override { return platform_->GetTracingController(); }
  void DumpWithoutCrashing() override { platform_->DumpWithoutCrashing(); }
  v8::HighAllocationThroughputObserver* GetHighAllocationThroughputObserver() override {
    return platform_->GetHighAllocationThroughputObserver();
  }

 private:
  void Add(v8::Isolate* isolate) {
    std::lock_guard<std::mutex> guard(lock_);
    isolates_.push_back(isolate);
  }

  std::unique_ptr<node::MultiIsolatePlatform> platform_;
  std::mutex lock_;
  std::vector<v8::Isolate*> isolates_;
};

// Set once V8 is up and never cleared or deleted. While it is null, RunWhileIsolateIsAlone answers
// false.
CountingPlatform* g_platform = nullptr;

// The script engine can be initialised once per process and not again after it has been torn
// down, so its platform lives as long as the process. The script runtime's own once-per-process
// initialisation comes later, from the start-up stages (InitializeScriptRuntime), with the
// engine already up.
node::MultiIsolatePlatform* InitializeEngineOnce() {
  static node::MultiIsolatePlatform* platform = [] {
    std::string flags = base::CommandLine::ForCurrentProcess()->GetSwitchValue(kEngineFlagsSwitch);
    // The added text starts with a space, so it stays a separate flag after the switch's value:
    // "--expose-gc" becomes "--expose-gc --stack-size=984".
    flags += kEngineFlagText;
    v8::V8::SetFlagsFromString(flags.data(), flags.size());

    // Between 3 and 8 worker threads: 2 processors give 3, 6 give 6 and 32 give 8.
    int threads = std::max(3, std::min(8, base::NumberOfProcessors()));
    auto created = std::make_unique<CountingPlatform>(
        node::MultiIsolatePlatform::Create(threads, engine::GetEngineTracingController()));
    // V8 keeps this raw pointer, so ownership is given up below and the wrapper is not destroyed,
    // not even at exit.
    v8::V8::InitializePlatform(created.get());
    v8::V8::Initialize();
    g_platform = created.release();
    return g_platform;
  }();
  return platform;
}

bool DontAbortOnUncaughtException(v8::Isolate*) { return false; }

}  // namespace

v8::Isolate* GetScriptIsolate() {
  if (!g_isolate) {
    LOG(ERROR) << "no script isolate in this process";
    std::abort();
  }
  return g_isolate;
}

void SetScriptIsolateForTesting(v8::Isolate* isolate) { g_isolate = isolate; }

bool RunWhileIsolateIsAlone(v8::Isolate* isolate, const std::function<void()>& task) {
  return g_platform && g_platform->RunAlone(isolate, task);
}

node::MultiIsolatePlatform* IsolateEnvironment::InitializeEngineForProcess() { return InitializeEngineOnce(); }

IsolateEnvironment::IsolateEnvironment(uv_loop_t* event_loop, bool install_runtime_callback,
                                       std::unique_ptr<PreparedHeap> heap)
    : heap_(std::move(heap)) {
  platform_ = nullptr;
  // Also sets platform_ and g_isolate. The isolate comes back allocated and registered but not
  // initialised, since V8 asks the platform for the isolate's task runner during initialisation.
  v8::Isolate* isolate = InitializeEngine(event_loop, install_runtime_callback);

  // V8 gets only a raw pointer to the allocator, so the environment owns it. The destructor's body
  // disposes of the isolate before the members go, so allocator and heap outlive it.
  allocator_ = node::ArrayBufferAllocator::Create();
  v8::Isolate::CreateParams params;
  params.array_buffer_allocator = allocator_.get();
  params.only_terminate_in_safe_scope = false;
  if (heap_) heap_->ConfigureIsolate(&params);
  v8::Isolate::Initialize(isolate, params);
  node::SetIsolateUpForNode(isolate);
  // Comes after SetIsolateUpForNode, which installs a callback of its own that this one replaces.
  if (install_runtime_callback) isolate->SetAbortOnUncaughtExceptionCallback(DontAbortOnUncaughtException);
  isolate_ = isolate;

  // The lock is taken before the isolate is entered, and both are held until the destructor, so
  // the environment must be destroyed on the thread that made it.
  locker_.emplace(isolate_);
  isolate_->Enter();
  if (heap_) return;

  v8::HandleScope handles(isolate_);
  v8::Local<v8::Context> context = node::NewContext(isolate_);
  if (context.IsEmpty()) {
    LOG(ERROR) << "the script runtime could not create a context";
    std::abort();
  }
  context->Enter();
  context_.Reset(isolate_, context);
}

void IsolateEnvironment::AdoptContext(v8::Local<v8::Context> context) {
  // Only an environment made with a prepared heap can pass, and only once, as the constructor
  // fills context_ otherwise. The context must already be entered, because the destructor exits
  // the current one whenever context_ is set.
  CHECK(context_.IsEmpty()) << "the isolate environment has its context already";
  context_.Reset(isolate_, context);
}

v8::Isolate* IsolateEnvironment::InitializeEngine(uv_loop_t* event_loop, bool install_runtime_callback) {
  platform_ = InitializeEngineOnce();
  v8::Isolate* isolate = v8::Isolate::Allocate();
  platform_->RegisterIsolate(isolate, event_loop);
  CHECK(!g_isolate) << "one script-engine environment at a time";
  g_isolate = isolate;
  return isolate;
}

IsolateEnvironment::~IsolateEnvironment() {
  platform_->DrainTasks(isolate_);
  if (!context_.IsEmpty()) {
    v8::HandleScope handles(isolate_);
    isolate_->GetCurrentContext()->Exit();
  }
  context_.Reset();
  DisposeIsolateBindingData(isolate_);
  isolate_->Exit();
  g_isolate = nullptr;
  platform_->UnregisterIsolate(isolate_);
  if (microtask_runner_) engine::RemoveTaskObserver(microtask_runner_.get());
  microtask_runner_.reset();
  // The locker's destructor works on the isolate, so it must run before Dispose. V8 also refuses
  // to dispose of an isolate that is still entered, hence the Exit above.
  locker_.reset();
  v8::Isolate* isolate = isolate_;
  isolate_ = nullptr;
  isolate->Dispose();
  platform_ = nullptr;
}

void IsolateEnvironment::CreateMicrotaskRunner() {
  // Meant to be called once: a second call would delete the first runner while the engine still
  // has it as an observer.
  microtask_runner_ = std::make_unique<MicrotaskRunner>(isolate_);
  engine::AddTaskObserver(microtask_runner_.get());
}

void IsolateEnvironment::OnMainLoopDestroying() {
  {
    // The isolate must still exist here, so this has to be called before the destructor. The
    // runner object itself lives on until then.
    v8::HandleScope handles(isolate_);
    DestroyExitCleanupMembers();
  }
  if (microtask_runner_) engine::RemoveTaskObserver(microtask_runner_.get());
}

void MicrotaskRunner::DidProcessTask() {
  v8::Isolate::Scope isolate_scope(isolate_);
  v8::HandleScope handles(isolate_);
  // The scopes close in reverse order, so the callback scope does its work while the handle scope
  // is open and the isolate entered. Making the object needs a current context, which the
  // environment's entered one provides.
  v8::Local<v8::Object> resource = v8::Object::New(isolate_);
  // Closing the scope runs the runtime's tick callbacks and its microtask checkpoint.
  node::CallbackScope scope(isolate_, resource, {0, 0});
}

}  // namespace runtime
