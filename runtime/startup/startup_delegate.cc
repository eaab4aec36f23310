#include "runtime/startup/startup_delegate.h"

#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "base/command_line.h"
#include "base/environment.h"
#include "base/feature_list.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "base/stack_symbols.h"
#include "base/threading/scoped_blocking_call.h"
#include "base/threading/signal_stack.h"
#include "ipc/core/core.h"
#include "engine/main/process_types.h"
#include "engine/main/resource_bundle.h"
#include "runtime/api/device/device_access_delegate.h"
#include "runtime/api/device/scan_chooser.h"
#include "runtime/api/device/usb_chooser.h"
#include "runtime/api/device/serial_port_picker.h"
#include "runtime/api/net/url_loading_module.h"
#include "runtime/api/page/extension_delegates.h"
#include "runtime/api/page/frame_object.h"
#include "runtime/api/page/frame_utility_handler.h"
#include "runtime/api/page/login_handler.h"
#include "runtime/api/page/network_hints_handler.h"
#include "runtime/api/utility_process_object.h"
#include "runtime/api/page/message_port_object.h"
#include "runtime/api/page/page_messages.h"
#include "runtime/renderer/process_confinement.h"
#include "runtime/api/page/page_module.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/page/protocol_object.h"
#include "runtime/api/app_object.h"
#include "runtime/api/dialog_module.h"
#include "runtime/api/download_item_prototype.h"
#include "runtime/api/menu/menu_module.h"
#include "runtime/api/screen_module.h"
#include "runtime/api/printing_module.h"
#include "runtime/api/desktop_sources_module.h"
#include "runtime/api/update_notifier_module.h"
#include "runtime/api/services/pending_requests_module.h"
#include "runtime/api/services/text_sealing_module.h"
#include "runtime/api/services/tracing_module.h"
#include "runtime/api/session_module.h"
#include "runtime/api/notification/notification_module.h"
#include "runtime/api/tray/tray_module.h"
#include "runtime/api/shortcuts/global_shortcut.h"
#include "runtime/api/system/native_theme_module.h"
#include "runtime/api/system/power_monitor_module.h"
#include "runtime/api/system/power_save_blocker_module.h"
#include "runtime/api/system/system_settings_module.h"
#include "runtime/api/page/guest_page_module.h"
#include "runtime/api/image_pane_object.h"
#include "runtime/api/script_view_object.h"
#include "runtime/api/page_pane_object.h"
#include "runtime/api/page_view_object.h"
#include "runtime/api/page_window_object.h"
#include "runtime/browser/feature_setup.h"
#include "runtime/api/window_object.h"
#include "runtime/browser/browser_main_stages.h"
#include "runtime/common/process_kind.h"
#include "runtime/common/build_switches.h"
#include "runtime/common/child_process_switches.h"
#include "runtime/startup/crash_client.h"
#include "runtime/startup/crash_keys.h"
#include "runtime/startup/crash_reporting_module.h"
#include "runtime/startup/path_provider.h"
#include "runtime/startup/process_logging.h"
#include "runtime/startup/relauncher.h"

namespace runtime {
namespace {

// Whether the stack is written to standard error (the stack-dumping variable asked for it).
std::atomic<bool> g_print_stack{false};

// Writes the stack when asked to, hands the crash to the crash handler when connected to one, and
// ends the process by the signal.
void DumpStackAndDie(int signal_number, siginfo_t* info, void* context) {
  if (g_print_stack.load(std::memory_order_relaxed)) {
    void* frames[64];
    int count = backtrace(frames, 64);
    static constexpr char kHeader[] = "fatal signal; stack:\n";
    ssize_t ignored = write(STDERR_FILENO, kHeader, sizeof(kHeader) - 1);
    (void)ignored;
    base::WriteStackSymbols(frames, count, STDERR_FILENO);
  }
  HandOffCrashToHandler(signal_number, info, context);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void InstallFatalSignalHandlers() {
  // glibc loads the unwinder on the first backtrace(), through the dynamic loader, which allocates:
  // done here, so that the handler's own call only walks the stack.
  void* warm_up[1];
  (void)backtrace(warm_up, 1);
  // On a stack of their own, so that a thread that overflowed its stack is reported too; the
  // runtime's own threads make theirs as they start.
  base::EnsureSignalStack();
  struct sigaction action {};
  action.sa_sigaction = &DumpStackAndDie;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(signal_number, &action, nullptr);
}

void EnableInProcessStackDumping() {
  g_print_stack.store(true, std::memory_order_relaxed);
  InstallFatalSignalHandlers();
}

}  // namespace

void EnableCrashHandlerHandoff() { InstallFatalSignalHandlers(); }

int RunRelauncherMain(engine::ProcessMainParams params) { return RunRelauncher(); }

bool IsSandboxEnabled(const base::CommandLine& command_line) {
  if (command_line.HasSwitch(kEnableSandboxSwitch)) return true;
  return !command_line.HasSwitch(kNoSandboxSwitch);
}

StartupDelegate::StartupDelegate() = default;

StartupDelegate::~StartupDelegate() {
  startup_object_.reset();
  utility_client_.reset();
  renderer_client_.reset();
  gpu_client_.reset();
  engine_client_.reset();
  browser_client_.reset();
}

engine::EngineClientBase* StartupDelegate::CreateEngineClient() {
  engine_client_ = std::make_unique<EngineClient>();
  return engine_client_.get();
}

void StartupDelegate::RunBasicStartup(std::optional<int32_t>* exit_code) {
  base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
  std::unique_ptr<base::Environment> env = base::Environment::Create();
  if (env->HasVar(kStackDumpingEnvVar)) {
    EnableInProcessStackDumping();
  }
  if (env->HasVar(kNoSandboxEnvVar)) command_line->AppendSwitch(kNoSandboxSwitch);
  // A child started once crash reporting began has the handler's socket on its command line; the
  // processes it starts in turn (a page's script-runtime child) find it in the environment they
  // inherit. Set now, before the threads that read the environment start (the one thread already
  // running, process_entry.cc's, gives the loader's pages back and reads none).
  if (command_line->HasSwitch(engine::kProcessTypeSwitch)) {
    const std::string socket = command_line->GetSwitchValue(kCrashHandlerSocketSwitch);
    if (!socket.empty()) env->SetVar(kCrashHandlerSocketEnvVar, socket);
  }
  startup_object_ = std::make_unique<StartupObject>();
  RegisterPathProviders();
}

engine::BrowserClient* StartupDelegate::CreateBrowserClient() {
  // What the extension hooks made before the main loop take from the page layer.
  InstallExtensionPageLayer();
  // The browser's own modules, the application object's first, before the script environment
  // that installs them exists.
  RegisterAppModule();
  RegisterWindowModule();
  RegisterPageWindowModule();
  RegisterPageViewModule();
  RegisterPagePaneModule();
  RegisterImagePaneModule();
  RegisterBaseViewModule();
  RegisterGuestPageModule();
  RegisterPageModule();
  RegisterProtocolModule();
  RegisterMessageChannelModule();
  RegisterFrameModule();
  RegisterDialogModule();
  RegisterUrlLoadingModule();
  RegisterMenuModule();
  RegisterSessionModule();
  RegisterDownloadItemPrototype();
  RegisterGlobalShortcutModule();
  RegisterNotificationModule();
  RegisterTrayModule();
  RegisterScreenModule();
  RegisterPrintingModule();
  RegisterDesktopSourcesModule();
  RegisterUtilityProcessModule();
  RegisterUpdateNotifierModule();
  RegisterTracingModule();
  RegisterCrashReportingModule();
  RegisterTextSealingModule();
  RegisterPendingRequestsModule();
  // The desktop's system services.
  RegisterPowerMonitorModule();
  RegisterPowerSaveBlockerModule();
  RegisterNativeThemeModule();
  RegisterSystemSettingsModule();
  // A second call replaces the hooks: the old object goes first.
  browser_client_.reset();
  browser_client_ = std::make_unique<BrowserHooks>();
  // A frame's messages to the browser reach the page object of its page.
  browser_client_->set_script_message_binder(base::BindRepeating(&FrameIpcHandler::BindForFrame));
  browser_client_->set_frame_utility_binder(base::BindRepeating(&FrameUtilityHandler::BindForFrame));
  browser_client_->set_network_hints_binder(base::BindRepeating(&NetworkHintsHandler::BindForFrame));
  browser_client_->set_login_handler_factory(base::BindRepeating(&LoginHandler::Create));
  browser_client_->set_navigation_event_hooks(PageNavigationEventHooks());
  browser_client_->set_device_delegate_factories(
      []() -> std::unique_ptr<engine::ScanChooserDelegate> { return std::make_unique<ScanChooserDelegate>(); },
      []() -> std::unique_ptr<engine::DeviceAccessDelegate> { return std::make_unique<DeviceAccessDelegate>(); });
  browser_client_->set_usb_delegate_factory(
      []() -> std::unique_ptr<engine::UsbAccessDelegate> { return std::make_unique<UsbAccessDelegate>(); });
  browser_client_->set_serial_delegate_factory(
      []() -> std::unique_ptr<engine::SerialAccessDelegate> { return std::make_unique<SerialAccessDelegate>(); });
  return browser_client_.get();
}

engine::GpuClient* StartupDelegate::CreateGpuClient() {
  gpu_client_ = std::make_unique<GpuClient>();
  return gpu_client_.get();
}

engine::RendererClient* StartupDelegate::CreateRendererClient() {
  // The browser marks renderers of pages without the script runtime; a renderer started without
  // either mark follows the sandbox switches.
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  if (command_line.HasSwitch(kSandboxedRendererSwitch) || IsSandboxEnabled(command_line)) {
    // Before any page: a renderer process of its own that runs pages without the runtime is
    // confined from the start (a browser that also plays the renderer is not).
    if (IsRendererProcess()) ConfineRendererProcess();
    renderer_client_ = std::make_unique<SandboxedRendererClient>();
  } else
    renderer_client_ = std::make_unique<RendererClient>();
  return renderer_client_.get();
}

engine::UtilityClient* StartupDelegate::CreateUtilityClient() {
  utility_client_ = std::make_unique<UtilityClient>();
  return utility_client_.get();
}

std::string_view StartupDelegate::GetEngineDataName() {
  if (IsBrowserProcess() && IsBuildSwitch6On()) return kBrowserSnapshotFileName;
  return {};
}

void StartupDelegate::RunPreSandboxStartup() {
  base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
  const std::string process_type = GetProcessType();
  base::FilePath user_data = command_line->GetSwitchValuePath(kUserDataDirSwitch);
  if (!user_data.empty()) {
    base::ScopedBlockingCall blocking(base::SourceLocation::Current(), base::BlockingType::MAY_BLOCK);
    if (!base::PathService::Override(DIR_USER_DATA, user_data, /*create=*/true))
      LOG(ERROR) << "cannot use " << user_data.value() << " as the user-data directory";
  }
  if (process_type == engine::kRendererProcessType || process_type == engine::kUtilityProcessType ||
      process_type == engine::kPluginProcessType) {
    LoadResourceBundle(command_line->GetSwitchValue(engine::kLangSwitch));
  }
  if (!process_type.empty()) {
    CreateCrashClient();
    if (GetCrashClient().StartCrashHandlerConnection(process_type)) InstallFatalSignalHandlers();
  }
  SetProcessTypeCrashKey(*command_line);
  SetPlatformCrashKey();
  if (process_type.empty()) command_line->AppendSwitch(kBrowserProcessMarkerSwitch);
}

void StartupDelegate::OnSandboxReady(const std::string& process_type) {
  // The browser sets its logging up again once the application's code has loaded.
  InitProcessLogging(*base::CommandLine::ForCurrentProcess(), /*pre_init=*/process_type.empty());
}

void StartupDelegate::RunPreBrowserMain(std::optional<int32_t>* exit_code) {
  InitializeFeatureList();
  ipc::core::InitializeIpcCore();
}

engine::ClaimResult StartupDelegate::RunClaimedProcessType(const std::string& process_type,
                                                          engine::ProcessMainParams params) {
  if (process_type == kRelauncherProcessType)
    return engine::ClaimResult(std::in_place_index<0>, RunRelauncherMain(std::move(params)));
  return engine::ClaimResult(std::in_place_index<1>, std::move(params));
}

}  // namespace runtime
