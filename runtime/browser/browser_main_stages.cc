#include "runtime/browser/browser_main_stages.h"

#include "runtime/browser/browser_views_delegate.h"
#include "runtime/browser/debug_manager_delegate.h"
#include "runtime/browser/extensions/component_resources.h"

#include "engine/browser/utility_process_host.h"
#include "engine/common/utility_start_params.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include "base/command_line.h"
#include "base/environment.h"
#include "base/feature_list.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "base/task/message_loop.h"
#include "base/task/descriptor_watch.h"
#include "base/task/nested_wait.h"
#include "base/task/task_runner.h"
#include "engine/browser/download/download_manager.h"
#include "engine/browser/internal_pages.h"
#include "engine/browser/network_service.h"
#include "engine/browser/console_logging.h"
#include "engine/browser/plugin_service.h"
#include "engine/main/browser_main_loop.h"
#include "engine/main/resource_bundle.h"
#include "engine/main/startup_tracing.h"
#include "media/base/media_helpers.h"
#include "platform/dialog/dialog_runner.h"
#include "runtime/browser/app_keep_alive.h"
#include "runtime/browser/feature_setup.h"
#include "runtime/browser/internal_pages.h"
#include "runtime/browser/media_dispatcher.h"
#include "runtime/browser/resource_loading.h"
#include "runtime/browser/session_context.h"
#include "runtime/browser/user_trust_file.h"
#include "runtime/common/desktop_clipboard.h"
#include "runtime/common/heap_trim.h"
#include "runtime/common/script_converter.h"
#include "runtime/renderer/builtin_code_cache.h"
#include "runtime/renderer/builtin_plugin.h"
#include "runtime/renderer/runtime_initialization.h"
#include "runtime/startup/app_identity.h"
#include "runtime/startup/process_logging.h"
#include "tracing/client/trace_event.h"

namespace runtime {
namespace {
BrowserMainStages* g_stages = nullptr;
}  // namespace

BrowserMainStages* GetBrowserMainStages() { return g_stages; }

namespace {

// The application's script has nothing left to run and no window is open: the exit code it left
// in process.exitCode becomes the process's, and the application quits as a quit request from
// script would. An open window (or a keep-alive: a tray icon) keeps the application running; its
// close comes back here.
void FinishWhenScriptIsDone() {
  // The script is in the middle of a synchronous call (a clipboard read waiting for another
  // program): it is not done, whatever its loop holds; asked again once the call returns.
  if (base::InNestedWait()) {
    base::RunAfterNestedWait(base::BindOnce(&FinishWhenScriptIsDone));
    return;
  }
  BrowserMainStages* stages = GetBrowserMainStages();
  // Already quitting for another reason: that quit decides the exit code.
  if (!stages || stages->app_lifetime()->is_shut_down()) return;
  if ((!IsWindowListEmpty() || HasAppKeepAlive()) && stages->script_environment()) return;
  // The loop ran dry when the quit was posted; a main-thread task since (a lifetime event the
  // script listens to, say) may have given it work again.
  if (stages->runtime_bindings() && stages->runtime_bindings()->loop() &&
      uv_loop_alive(stages->runtime_bindings()->loop()))
    return;
  if (RuntimeEnvironment* environment = stages->script_environment()) {
    v8::Isolate* isolate = environment->isolate();
    v8::HandleScope handles(isolate);
    // As in script mode: 'beforeExit' first, whose listeners may give the loop work again; then
    // the application goes on, and this runs again when the loop next runs dry.
    if (node::EmitProcessBeforeExit(environment->env()).IsNothing()) return;
    if (stages->runtime_bindings() && uv_loop_alive(stages->runtime_bindings()->loop())) return;
    v8::Local<v8::Context> context = environment->context();
    v8::Local<v8::Object> process = environment->process_object();
    v8::Local<v8::Value> code;
    if (!process.IsEmpty() && process->Get(context, StringToScript(isolate, "exitCode")).ToLocal(&code) &&
        code->IsInt32() && code.As<v8::Int32>()->Value() != 0)
      stages->SetExitCode(code.As<v8::Int32>()->Value());
  } else {
    // No environment was made: the application could not run at all.
    stages->SetExitCode(1);
  }
  QuitApplication();
}

// A termination request (SIGTERM) is a quit request: the signal's handler only writes to a pipe
// the main loop watches.
int g_termination_pipe[2] = {-1, -1};

void OnTerminationSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(g_termination_pipe[1], &byte, 1);
  errno = saved;
}

// The main loop's watch of the pipe, while the loop runs.
std::unique_ptr<base::DescriptorWatch>& TerminationWatch() {
  static auto* watch = new std::unique_ptr<base::DescriptorWatch>();
  return *watch;
}

std::unique_ptr<base::DescriptorWatch> WatchTerminationRequests() {
  if (g_termination_pipe[0] < 0 && pipe2(g_termination_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  std::unique_ptr<base::DescriptorWatch> watch =
      base::DescriptorWatch::Start(g_termination_pipe[0], base::BindRepeating([] {
        char bytes[16];
        while (read(g_termination_pipe[0], bytes, sizeof(bytes)) > 0) {
        }
        LOG(INFO) << "asked to terminate: the application quits";
        QuitApplication();
      }));
  if (!watch) return nullptr;
  struct sigaction action = {};
  action.sa_handler = &OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  return watch;
}

void PostFinishWhenScriptIsDone() {
  std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetBrowserThreadTaskRunner();
  if (runner) runner->PostTask(base::SourceLocation::Current(), base::BindOnce(&FinishWhenScriptIsDone));
}

}  // namespace

BrowserMainStages::BrowserMainStages() {
  runtime_bindings_ = RuntimeBindings::Create(RuntimeKind::kBrowser);
  process_bindings_ = std::make_unique<ProcessBindings>(runtime_bindings_->loop());
  // Its wake-up handle is no work of the script's: a script that is done still ends the application.
  process_bindings_->LetLoopEnd();
  app_lifetime_ = std::make_unique<AppLifetime>();
  browser_process_core_ = std::make_unique<BrowserProcessCore>();
  // The runtime's pump stops once the application has shut down.
  SetAppShutDownQuery(&IsAppShutDown);
  AddWindowListObserver(this);
  g_stages = this;
}

BrowserMainStages::~BrowserMainStages() {
  // The slot is cleared first, so that nothing reaches the lifetime object while it goes.
  if (g_stages == this) g_stages = nullptr;
  RemoveWindowListObserver(this);
  app_lifetime_.reset();
  browser_process_core_.reset();
  script_environment_.reset();
  isolate_environment_.reset();
  process_bindings_.reset();
  runtime_bindings_.reset();
  toolkit_process_.reset();
  ui_toolkit_delegate_.reset();
}

IconManager* BrowserMainStages::GetIconManager() {
  if (!icon_manager_) icon_manager_ = std::make_unique<IconManager>();
  return icon_manager_.get();
}

bool BrowserMainStages::SetExitCode(int32_t code) {
  if (!exit_code_) return false;
  exit_code_set_ = true;
  if (engine::BrowserMainLoop* main_loop = engine::BrowserMainLoop::Get()) main_loop->SetResultCode(code);
  exit_code_ = code;
  return true;
}

int BrowserMainStages::EarlySetup() { return GetExitCode(); }

void BrowserMainStages::ScriptSetup() {
  RunScriptSetup();
  // A refused start ends here, having said why: nothing of the application's is set up or
  // written (no local state, no trust file, no user-data folder).
  if (runtime_bindings_->start_refused()) return;
  // Set up again, now with what the application's code added to the command line. The old list
  // is kept, not freed: a thread of the engine may still be reading it.
  static std::unique_ptr<base::FeatureList> retired_features;
  retired_features = base::FeatureList::ClearInstance();
  InitializeFeatureList();
  InitializeExperimentsFromSwitch();
  browser_process_core_->SetUpLocalState();
}

void BrowserMainStages::RunScriptSetup() {
  isolate_environment_.reset();
  // The heap the process entry chose, once the engine's flags are set: made under other flags, it
  // is not used.
  std::unique_ptr<PreparedHeap> heap;
  if (!GetAppPreparedHeapPath().empty()) {
    IsolateEnvironment::InitializeEngineForProcess();
    // The runtime's own start sets engine flags too, as it does before it makes a heap; the heap
    // is checked against all of them.
    if (!IsScriptRuntimeInitialized()) InitializeScriptRuntime(runtime_bindings_.get(), {});
    heap = PreparedHeap::Read(GetAppPreparedHeapPath());
  }
  isolate_environment_ = std::make_unique<IsolateEnvironment>(runtime_bindings_->loop(), false, std::move(heap));
  const PreparedHeap* prepared_heap = isolate_environment_->prepared_heap();
  v8::Isolate* isolate = isolate_environment_->isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  if (!IsScriptRuntimeInitialized()) InitializeScriptRuntime(runtime_bindings_.get(), context);
  // The framework's built-in scripts start from their compiled form where a run before left it.
  // What is due to be written waits until the start is accepted: a refused one leaves nothing.
  SetCodeCacheDirectory(DefaultCodeCacheDirectory());
  HoldCodeCacheWrites();
  script_environment_ = CreateScriptEnvironment(runtime_bindings_.get(), context, isolate_environment_->platform(), {},
                                                prepared_heap);
  if (script_environment_ && prepared_heap) {
    isolate_environment_->AdoptContext(script_environment_->context());
    TRACE_EVENT_INSTANT0(engine::kStartupTraceCategory, "MainScriptFromPreparedHeap");
  }
  if (script_environment_) GetEventConstructor(script_environment_->context());
  if (script_environment_) process_bindings_->BindProcessObject(isolate, script_environment_->process_object());
  if (!script_environment_) {
    // Nothing will ever run: the application quits once the main loop runs.
    ReleaseCodeCacheWrites(false);
    PostFinishWhenScriptIsDone();
    return;
  }
  // The runtime's own modules that the heap does not hold too, where the runtime library's build
  // names which ones they are.
  if (prepared_heap && !GetRuntimeLibraryKey().empty())
    module_cache_ =
        std::make_unique<RuntimeModuleCodeCache>(script_environment_->env(), *prepared_heap, GetRuntimeLibraryKey());
  isolate_environment_->CreateMicrotaskRunner();
  runtime_bindings_->SetRuntimeEnvironment(script_environment_.get());
  // When a loop turn leaves the runtime loop with nothing to wait for, the application's script is
  // done: with no window to keep it, the application quits.
  runtime_bindings_->SetLoopRanDryCallback(&PostFinishWhenScriptIsDone);
  LoadScriptEnvironment(runtime_bindings_.get(), script_environment_.get());
  runtime_bindings_->PumpLoopUntilAppCodeLoaded();
  if (module_cache_ && !runtime_bindings_->start_refused()) module_cache_->Save(script_environment_->env(), false);
  ReleaseCodeCacheWrites(!runtime_bindings_->start_refused());
  if (runtime_bindings_->start_refused()) module_cache_.reset();
  if (runtime_bindings_->start_refused()) return;
  // Now the application may have named its logs folder.
  InitProcessLogging(*base::CommandLine::ForCurrentProcess(), /*pre_init=*/false);
  // Pages' console lines go to the log only when logging was asked for.
  engine::SetConsoleMessagesLogged(DetermineLoggingDestination(*base::CommandLine::ForCurrentProcess(),
                                                                /*pre_init=*/false) != base::LOG_NONE);
  UseUserTrustFile();
}

void BrowserMainStages::SetUpUiToolkit() {
  if (runtime_bindings_->start_refused()) return;
  toolkit_process_.reset();
  toolkit_process_ = std::make_unique<views::ToolkitProcess>();
  toolkit_process_->SetFontSizeDeltaSource(&views::DefaultFontSizeDelta);
  toolkit_process_->SetLocalizedIntegerSource(&ReadLocalizedInteger);
  ui_toolkit_delegate_.reset();
  ui_toolkit_delegate_ = CreateBrowserViewsDelegate();
}

int BrowserMainStages::PrepareThreads() {
  if (runtime_bindings_->start_refused()) return kRefusedStartExitCode;
  browser_process_core_->SetConfiguredLocale(GetConfiguredLocaleFromEnvironment());
  LoadResourceBundleForLocale(base::CommandLine::ForCurrentProcess()->GetSwitchValue(kLocaleSwitch));
  browser_process_core_->SetAppLocale(ChooseAppLocale());
  GetMediaDispatcher();
  browser_process_core_->CoreBeforeThreads();
  app_lifetime_->NotifyBeforeThreads();
  return 0;
}

void BrowserMainStages::AfterThreadsCreated() {
  // The network service: the browser hooks hear of it and configure it.
  engine::GetNetworkService();
  // The program's own plugins.
  engine::PluginService* plugins = engine::PluginService::GetInstance();
  plugins->Init();
  std::vector<engine::PluginInfo> internal;
  AppendInternalPluginInfo(&internal);
  for (const engine::PluginInfo& plugin : internal) plugins->RegisterInternalPlugin(plugin, true);
}

void BrowserMainStages::SetUpProcessServices() {
  media::SetLocalizedStringProvider([](media::MediaMessageId id) {
    std::u16string text;
    ProvideMediaString(&text, static_cast<int32_t>(id));
    return text;
  });
}

int BrowserMainStages::PrepareMainLoop() {
  if (script_environment_) {
    runtime_bindings_->PrepareEmbedThread();
    runtime_bindings_->StartEventPolling();
  }
  SetUpExtensions();
  engine::RegisterInternalPageControllerFactory(InternalPageFactoryInstance());
  debugging_server_ = OpenDebugEndpoint();
  app_lifetime_->NotifyLaunchStart();
  app_lifetime_->NotifyReady(VariantValue(VariantValue::Dict()));
  app_lifetime_->NotifyBeforeMainLoop();
  browser_process_core_->CoreBeforeMainLoop();
  // The isolate's garbage only once this thread is at rest: a blocking collection while the
  // application is at work holds it up (bodies it streams pile up while it waits).
  ScheduleStartupHeapTrim(StartupRelease::kScriptGarbageAtRestAndFreeHeap);
  return GetExitCode();
}

void BrowserMainStages::HandOverMainLoop(base::RunLoop& run_loop) {
  exit_code_ = 0;
  TerminationWatch() = WatchTerminationRequests();
  // The last tray icon (or other keep-alive) going is a chance for a script that is done to end.
  SetAppKeepAlivesReleasedCallback([] {
    if (IsWindowListEmpty()) PostFinishWhenScriptIsDone();
  });
  // The quit is posted, and the stages may be gone when it runs.
  app_lifetime_->SetQuitClosure(base::BindOnce(
      [](base::RepeatingClosure quit) {
        if (BrowserMainStages* stages = GetBrowserMainStages()) stages->EmitExitEvent();
        quit.Run();
      },
      run_loop.QuitClosure()));
}

void BrowserMainStages::EmitExitEvent() {
  if (!script_environment_ || exit_event_emitted_) return;
  exit_event_emitted_ = true;
  v8::Isolate* isolate = script_environment_->isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = script_environment_->context();
  v8::Local<v8::Object> process = script_environment_->process_object();
  if (process.IsEmpty()) return;
  // process.exit() emitted it already.
  v8::Local<v8::Value> exiting;
  if (process->Get(context, StringToScript(isolate, "_exiting")).ToLocal(&exiting) && exiting->IsTrue()) return;
  // A code the application set (app.exit(), or process.exitCode when its script ran out) is what
  // the listeners see; otherwise process.exitCode stands as the script left it.
  if (exit_code_set_ &&
      process->Set(context, StringToScript(isolate, "exitCode"), v8::Integer::New(isolate, GetExitCode())).IsNothing())
    return;
  // The listeners may change process.exitCode; the process exits with what it holds afterwards.
  int code = 0;
  if (node::EmitProcessExit(script_environment_->env()).To(&code) && code != GetExitCode()) SetExitCode(code);
}

void BrowserMainStages::TearDownAfterMainLoop() {
  TerminationWatch().reset();
  SetAppKeepAlivesReleasedCallback(nullptr);
  // Dialogs and message boxes still open (the main script's, or a page's alert) close with the
  // application; their answers come to nothing.
  if (const size_t closed = platform::CloseAllDialogProcesses())
    LOG(INFO) << closed << " dialog(s) still open closed as the application ends";
  // What the application put on the clipboard stays with the desktop's clipboard manager.
  DesktopClipboard::HandOffForProcess();
  // Debugging clients go while the pages are there.
  debugging_server_.reset();
  // Child scripts still running are finished (exit code 0) while their objects can hear of it.
  engine::UtilityProcessHost::ReportRunningAsEnded(engine::kUtilityScriptServiceName);
  // Downloads first: what is still loading ends interrupted while its session is there.
  for (auto& [key, context] : GetSessionContextRegistry()) {
    if (engine::DownloadManager* manager = context ? engine::DownloadManager::FromContext(context.get()) : nullptr)
      manager->Shutdown();
  }
  if (script_environment_) {
    // The modules the application loaded once it had started (the first line it wrote to a pipe
    // loads the stream modules) are compiled with their cache data at the next start.
    if (module_cache_) module_cache_->Save(script_environment_->env(), true);
    module_cache_.reset();
    runtime_bindings_->SetLoopRanDryCallback(nullptr);
    runtime_bindings_->SetRuntimeEnvironment(nullptr);
    isolate_environment_->OnMainLoopDestroying();
    // The runtime stops running script in the environment without terminating the isolate: its
    // exit work (profiles, coverage) still runs script when the environment is freed, and the
    // isolate lives on with the isolate environment.
    node::Stop(script_environment_->env(), node::StopFlags::kDoNotTerminateIsolate);
    script_environment_.reset();
  }

  // Every session context goes, the default one last.
  SessionContextRegistry& registry = GetSessionContextRegistry();
  std::unique_ptr<SessionContext> default_context =
      std::move(registry[SessionContextKey{SessionContextKey::kPartitionName, std::string(), false}]);
  SessionContextRegistry remaining = std::move(registry);
  registry.clear();
  for (auto& [key, context] : remaining) DeleteSessionContext(std::move(context));
  remaining.clear();
  DeleteSessionContext(std::move(default_context));

  browser_process_core_->CoreAfterMainLoop();
}

void BrowserMainStages::FinalTearDown() { TearDownExtensionClient(); }

void BrowserMainStages::AllWindowsClosed() {
  if (!app_lifetime_->is_quitting()) PostFinishWhenScriptIsDone();
}



std::unique_ptr<engine::DebuggingServer> OpenDebugEndpoint() {
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  if (!command_line.HasSwitch(engine::kDebuggingPortSwitch)) return nullptr;
  const uint16_t port = engine::ParseDebuggingPort(command_line.GetSwitchValue(engine::kDebuggingPortSwitch));
  DebugSocketFactory sockets(engine::kDebuggingAddress, port);
  std::unique_ptr<engine::DebuggingServer> server =
      engine::DebuggingServer::Start(sockets, std::make_unique<DebugManagerDelegate>());
  if (server)
    server->set_allowed_origins(engine::ParseDebuggingAllowedOrigins(
        command_line.GetSwitchValue(engine::kDebuggingAllowOriginsSwitch)));
  if (server)
    fprintf(stderr, "\nDebugging listening on http://%s:%u/\n", engine::kDebuggingAddress,
            static_cast<unsigned>(server->port()));
  return server;
}

std::string GetConfiguredLocaleFromEnvironment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::optional<std::string> value = base::GetEnv(name);
    if (!value || value->empty()) continue;
    if (*value == "C" || *value == "POSIX") break;
    std::string locale = value->substr(0, value->find_first_of(".@"));
    std::replace(locale.begin(), locale.end(), '_', '-');
    if (!locale.empty()) return locale;
  }
  return "en-US";
}

std::string ChooseAppLocale() {
  const base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
  std::string requested = command_line->GetSwitchValue(kLocaleSwitch);
  if (!requested.empty()) return requested;
  return GetApplicationLocale();
}

int32_t ReadLocalizedInteger() {
  if (!engine::ResourceBundle::HasSharedInstance()) return 0;
  std::string_view text = engine::ResourceBundle::GetSharedInstance().GetRawDataResource(kLocalizedIntegerResourceId);
  int32_t value = 0;
  // Whatever the parser made of it, whether or not the text was a number.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::string LoadResourceBundleForLocale(const std::string& locale) {
  base::FilePath exe_dir;
  base::PathService::Get(base::DIR_EXE, &exe_dir);
  std::string loaded = engine::ResourceBundle::InitSharedInstanceWithLocale(locale);
  engine::ResourceBundle::GetSharedInstance().AddDataPackFromPath(exe_dir.Append(kResourcePackFileName));
  // The built-in extensions' files, which their pages load from the bundle.
  AddComponentResourcesToBundle();
  return loaded;
}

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
