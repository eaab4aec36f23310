#include "runtime/browser/browser_main_stages.h"

#include "base/logging.h"
#include "base/task/message_loop.h"
#include "base/task/task_runner.h"
#include "engine/main/browser_main_loop.h"
#include "runtime/browser/session_context_registry.h"

namespace runtime {
namespace {
BrowserMainStages* g_stages = nullptr;
}  // namespace

SessionContextRegistry& GetSessionContextRegistry() {
  static auto* registry = new SessionContextRegistry();
  return *registry;
}

BrowserMainStages* GetBrowserMainStages() { return g_stages; }

BrowserMainStages::BrowserMainStages() {
  runtime_bindings_ = std::make_unique<RuntimeBindings>(0);
  app_lifetime_ = std::make_unique<AppLifetime>();
  g_stages = this;
}

BrowserMainStages::~BrowserMainStages() {
  // The slot is cleared first, so that nothing reaches the lifetime object while it goes.
  if (g_stages == this) g_stages = nullptr;
  app_lifetime_.reset();
  script_environment_.reset();
  isolate_environment_.reset();
  runtime_bindings_.reset();
}

bool BrowserMainStages::SetExitCode(int32_t code) {
  if (!exit_code_) return false;
  if (engine::BrowserMainLoop* main_loop = engine::BrowserMainLoop::Get()) main_loop->SetResultCode(code);
  exit_code_ = code;
  return true;
}

int BrowserMainStages::EarlySetup() { return GetExitCode(); }

void BrowserMainStages::ScriptSetup() {
  isolate_environment_.reset();
  isolate_environment_ = std::make_unique<IsolateEnvironment>(runtime_bindings_->event_loop(), false);
  v8::Isolate* isolate = isolate_environment_->isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  script_environment_ = runtime_bindings_->CreateScriptEnvironment(
      context, isolate_environment_->platform(), isolate_environment_->array_buffer_allocator());
  isolate_environment_->CreateMicrotaskRunner();
  runtime_bindings_->set_environment(script_environment_.get());
  runtime_bindings_->LoadScriptEnvironment(script_environment_.get());
  runtime_bindings_->PumpLoopUntilAppCodeLoaded();
}

void BrowserMainStages::SetUpUiToolkit() {}

int BrowserMainStages::PrepareThreads() {
  app_lifetime_->NotifyBeforeThreads();
  return 0;
}

void BrowserMainStages::AfterThreadsCreated() {}

void BrowserMainStages::SetUpProcessServices() {}

int BrowserMainStages::PrepareMainLoop() {
  if (script_environment_) runtime_bindings_->StartEventPolling();
  app_lifetime_->NotifyLaunchStart();
  app_lifetime_->NotifyReady(VariantValue(VariantValue::Dict()));
  app_lifetime_->NotifyBeforeMainLoop();
  return GetExitCode();
}

void BrowserMainStages::HandOverMainLoop(base::RunLoop& run_loop) {
  exit_code_ = 0;
  app_lifetime_->SetQuitClosure(
      base::BindOnce([](base::RepeatingClosure quit) { quit.Run(); }, run_loop.QuitClosure()));
}

void BrowserMainStages::TearDownAfterMainLoop() {
  if (script_environment_) {
    runtime_bindings_->StopEventPolling();
    script_environment_->set_trace_sync_io(false);
    isolate_environment_->OnMainLoopDestroying();
    script_environment_->Stop();
    runtime_bindings_->set_environment(nullptr);
    script_environment_.reset();
  }

  // Every session context goes, the default one last.
  SessionContextRegistry& registry = GetSessionContextRegistry();
  std::unique_ptr<SessionContext> default_context =
      std::move(registry[PartitionName{std::string(), false}]);
  SessionContextRegistry remaining = std::move(registry);
  registry.clear();
  for (auto& [key, context] : remaining) DeleteSessionContext(std::move(context));
  remaining.clear();
  DeleteSessionContext(std::move(default_context));
}

void BrowserMainStages::FinalTearDown() {}

void ProvideMediaString(std::u16string* out, int32_t id) {
  switch (id) {
    case 0:
      *out = u"Default";
      break;
    case 1:
      *out = u"Communications";
      break;
    default:
      out->clear();
  }
}

void QuitApplication() {
  if (AppLifetime* lifetime = GetAppLifetime()) lifetime->Quit();
}

void PostQuitToMainThread() {
  std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetBrowserThreadTaskRunner();
  if (runner) runner->PostTask(base::SourceLocation::Current(), base::BindOnce(&QuitApplication));
}

}  // namespace runtime
