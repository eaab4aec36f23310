#include "runtime/browser/browser_hooks.h"

#include <algorithm>

#include "base/environment.h"
#include "base/path_service.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/browser_io_thread.h"
#include "engine/browser/page_contents.h"
#include "runtime/browser/browser_main_stages.h"
#include "runtime/browser/browser_process_core.h"
#include "runtime/browser/media_dispatcher.h"
#include "runtime/browser/web_preferences.h"
#include "runtime/startup/app_identity.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {

BrowserHooks* g_hooks = nullptr;

// The engine's key of the directory GetPathServiceDirectory answers.
constexpr int kPathServiceDirectoryKey = 1013;

std::vector<std::string>& StandardSchemes() {
  static auto* schemes = new std::vector<std::string>();
  return *schemes;
}

}  // namespace

static_assert(sizeof(BrowserHooks::kProductTokenPrefix) - 1 == 13 && sizeof(BrowserHooks::kBuildNumber) - 1 == 8);

BrowserHooks* GetBrowserHooks() { return g_hooks; }

const std::vector<std::string>& GetStandardSchemes() { return StandardSchemes(); }

void AddStandardScheme(const std::string& scheme) {
  std::vector<std::string>& schemes = StandardSchemes();
  if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) schemes.push_back(scheme);
}

BrowserHooks::BrowserHooks() { g_hooks = this; }

BrowserHooks::~BrowserHooks() {
  if (g_hooks == this) g_hooks = nullptr;
  // Later slots may lean on earlier ones: the last goes first.
  auto empty_slot = [this](auto& slot, int number) {
    if (!slot) return;
    slot.reset();
    if (slot_destruction_log_) slot_destruction_log_->push_back(number);
  };
  serial_access_delegate_.reset();
  usb_access_delegate_.reset();
  empty_slot(base_delegate_, 5);
  empty_slot(device_access_delegate_, 4);
  empty_slot(mapped_delegate_, 3);
  empty_slot(scan_chooser_delegate_, 2);
  empty_slot(observing_delegate_, 1);
}

engine::ScanChooserDelegate* BrowserHooks::GetOrCreateWeakDelegate() {
  if (!scan_chooser_delegate_ && scan_chooser_factory_) scan_chooser_delegate_ = scan_chooser_factory_();
  return scan_chooser_delegate_.get();
}

engine::UsbAccessDelegate* BrowserHooks::GetUsbAccessDelegate() {
  if (!usb_access_delegate_ && usb_access_factory_) usb_access_delegate_ = usb_access_factory_();
  return usb_access_delegate_.get();
}

engine::SerialAccessDelegate* BrowserHooks::GetSerialAccessDelegate() {
  if (!serial_access_delegate_ && serial_access_factory_) serial_access_delegate_ = serial_access_factory_();
  return serial_access_delegate_.get();
}

engine::DeviceAccessDelegate* BrowserHooks::GetOrCreateDeviceAccessDelegate() {
  if (!device_access_delegate_ && device_access_factory_) device_access_delegate_ = device_access_factory_();
  return device_access_delegate_.get();
}

ObservingDelegate* BrowserHooks::GetOrCreateObservingDelegate() {
  if (!observing_delegate_) observing_delegate_ = std::make_unique<ObservingDelegate>();
  return observing_delegate_.get();
}

MappedDelegate* BrowserHooks::GetOrCreateMappedDelegate() {
  if (!mapped_delegate_) mapped_delegate_ = std::make_unique<MappedDelegate>();
  return mapped_delegate_.get();
}

BaseDelegate* BrowserHooks::GetOrCreateBaseDelegate() {
  if (!base_delegate_) base_delegate_ = std::make_unique<BaseDelegate>();
  return base_delegate_.get();
}

std::unique_ptr<engine::ClientObject> BrowserHooks::CreateEngineObject() {
  return std::make_unique<engine::ClientObject>();
}

std::unique_ptr<engine::ClientObject> BrowserHooks::CreateZeroArgumentObject() { return engine::CreateClientObject(0); }

std::unique_ptr<engine::RequestDelegate> BrowserHooks::CreateStatelessDelegate() {
  return std::make_unique<StatelessDelegate>();
}

std::unique_ptr<engine::DecisionDelegate> BrowserHooks::CreateAllowingDelegate() {
  return std::make_unique<AllowingDelegate>();
}

engine::MediaCaptureObserver* BrowserHooks::GetMediaDispatcherHook() { return GetMediaDispatcher(); }

void BrowserHooks::CreateNavigationThrottles(engine::NavigationHandle* handle,
                                             std::vector<std::unique_ptr<engine::NavigationThrottle>>* throttles) {
  throttles->insert(throttles->begin(), std::make_unique<NavigationVetoThrottle>(handle, navigation_event_hooks_));
}

NotificationPresenter* BrowserHooks::GetOrCreateNotificationPresenter() {
  if (!notification_presenter_) notification_presenter_ = CreatePlatformNotificationPresenter();
  return notification_presenter_.get();
}

WebNotificationService* BrowserHooks::GetOrCreateNotificationService() {
  if (!notification_service_) notification_service_ = std::make_unique<WebNotificationService>(this);
  return notification_service_.get();
}

std::unique_ptr<engine::BrowserStages> BrowserHooks::CreateBrowserMainStages() {
  return std::make_unique<BrowserMainStages>();
}

void BrowserHooks::AddBrowserInterfaceBinders(engine::FrameHost* frame, engine::InterfaceRegistry* registry) {
  RegisterFrameBinders(frame, registry);
}

void BrowserHooks::RegisterFrameBinders(engine::FrameHost* frame, engine::InterfaceRegistry* registry) {
  if (engine::PageContents* page = frame->page()) {
    const WebPreferences* preferences = WebPreferences::FromPage(page);
    if (frame->is_main_frame() || (preferences && preferences->runtimeIntegrationInSubFrames)) {
      if (script_message_binder_) script_message_binder_.Run(frame, registry);
    }
  }
  if (frame_utility_binder_) frame_utility_binder_.Run(frame, registry);
  if (network_hints_binder_) network_hints_binder_.Run(frame, registry);
  RegisterEngineFrameBinders(frame, registry);
}

void BrowserHooks::RememberPendingPage(engine::FrameHost* frame, int32_t process_id) {
  pending_pages_[process_id] = frame->page();
  if (frame->parent())
    sub_frame_processes_.insert(process_id);
  else
    sub_frame_processes_.erase(process_id);
}

void BrowserHooks::RememberLaunchingPage(engine::PageContents* page, int32_t process_id) {
  // The process starts with the page's main frame.
  if (page)
    pending_pages_[process_id] = page;
  else
    pending_pages_.erase(process_id);
  sub_frame_processes_.erase(process_id);
}

void BrowserHooks::RenderProcessHostCreated(engine::RendererHost* host) { host->AddObserver(this); }

engine::PageContents* BrowserHooks::GetPendingPage(int32_t process_id) const {
  auto found = pending_pages_.find(process_id);
  return found == pending_pages_.end() ? nullptr : found->second;
}

void BrowserHooks::RenderProcessHostDestroyed(engine::RendererHost* host) {
  pending_pages_.erase(host->id());
  sub_frame_processes_.erase(host->id());
  host->RemoveObserver(this);
  // A host that goes takes its renderer with it; its exit is never reported after this.
  if (delegate_) delegate_->RenderProcessGone(host->id());
}

void BrowserHooks::RenderProcessReady(engine::RendererHost* host) {
  if (delegate_) delegate_->RenderProcessReady(host->id(), static_cast<int32_t>(host->pid()));
}

void BrowserHooks::RenderProcessExited(engine::RendererHost* host, const engine::RendererGoneInfo& info) {
  if (!delegate_) return;
  delegate_->RenderProcessGone(host->id());
  if (info.status != engine::kTerminationNormal)
    delegate_->RenderProcessEnded(host->id(), static_cast<int32_t>(host->pid()), info.status, info.exit_code);
}

namespace {
// The application locale, one copy per thread that reads it.
std::string& IoThreadLocale() {
  static std::string locale;
  return locale;
}
std::string& UiThreadLocale() {
  static std::string locale;
  return locale;
}
}  // namespace

std::string BrowserHooks::PickStaticStringByFlag() {
  return engine::IsOnBrowserIoThread() ? IoThreadLocale() : UiThreadLocale();
}

void BrowserHooks::StoreApplicationLocale(const std::string& locale) {
  std::shared_ptr<base::SingleThreadTaskRunner> io = engine::GetBrowserIoTaskRunner();
  const bool posted =
      io && io->PostTask(base::SourceLocation::Current(),
                         base::BindOnce([](std::string value) { IoThreadLocale() = std::move(value); }, locale));
  if (!posted) IoThreadLocale() = locale;
  UiThreadLocale() = locale;
}

std::string BrowserHooks::GetProductToken() { return std::string(kProductTokenPrefix) + kBuildNumber; }

std::string BrowserHooks::GetUserAgent() {
  if (!user_agent_override_.empty()) return user_agent_override_;
  std::string user_agent;
  BuildApplicationUserAgent(&user_agent);
  return user_agent;
}

std::string BrowserHooks::ReadFixedEnvironmentValue() {
  return base::GetEnv(kFixedEnvironmentVariable).value_or(std::string());
}

engine::ContextStorageRecord BrowserHooks::GetContextStorageRecord(engine::BrowserContext* context) {
  engine::ContextStorageRecord record;
  if (context) record.path = context->path();
  return record;
}

void BrowserHooks::AppendStandardAndInternalSchemes(std::vector<std::string>* schemes) {
  for (const std::string& scheme : GetStandardSchemes()) schemes->push_back(scheme);
  schemes->push_back(kAuxiliaryInternalScheme);
  schemes->push_back(kInternalPagesScheme);
}

void BrowserHooks::AppendInternalPageScheme(std::vector<std::string>* schemes) {
  schemes->push_back(kAuxiliaryInternalScheme);
}

base::FilePath BrowserHooks::GetPathServiceDirectory() {
  base::FilePath path;
  if (!base::PathService::Get(kPathServiceDirectoryKey, &path)) return base::FilePath();
  return path;
}

std::vector<base::FilePath> BrowserHooks::GetSessionDataRoots() {
  base::FilePath root;
  if (!base::PathService::Get(DIR_SESSION_BASE, &root)) root = base::FilePath();
  return {root};
}

engine::NetworkContext* BrowserHooks::GetSystemNetworkContext() {
  BrowserProcessCore* core = GetBrowserProcessCore();
  ProcessNetworkContextHolder* holder = core ? core->GetNetworkContextManager() : nullptr;
  return holder ? holder->GetProcessNetworkContext() : nullptr;
}

base::RefPtr<engine::UrlLoaderFactory> BrowserHooks::ForwardToBrowserProcessObject() {
  BrowserProcessCore* core = GetBrowserProcessCore();
  return core ? core->GetSystemUrlLoaderFactory() : nullptr;
}

}  // namespace runtime
