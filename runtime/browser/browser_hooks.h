// The browser process's client of the engine: the one object whose hooks the engine calls when it
// needs a decision, a text or an object only the framework can supply. The start-up delegate
// makes it (before the browser main stages) and owns it; one per browser process. It keeps the
// renderer bookkeeping (which page a process was last assigned for, and whether for a sub-frame)
// and hands the questions the application decides to its delegate, the application object.
// Everything here runs on the UI thread.
#ifndef BRONTILE_RUNTIME_BROWSER_BROWSER_HOOKS_H_
#define BRONTILE_RUNTIME_BROWSER_BROWSER_HOOKS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "engine/browser/device/usb_access.h"
#include "engine/browser/device/serial_access.h"
#include "engine/browser/device_access.h"
#include "engine/browser/network_context.h"
#include "engine/browser/renderer_host.h"
#include "engine/main/engine_client.h"
#include "runtime/browser/client_certificate.h"
#include "runtime/browser/hooks_delegates.h"
#include "runtime/browser/navigation_veto_throttle.h"
#include "runtime/browser/notifications/notification_presenter.h"
#include "runtime/browser/web_notification_service.h"

namespace engine {
class BrowserContext;
class ControllerWindow;
class NetworkContext;
class WindowController;
}  // namespace engine

namespace runtime {

// The certificate-error decisions.
enum CertificateRequestResult : int32_t {
  kCertificateRequestContinue = 0,
  kCertificateRequestCancel = 1,
  kCertificateRequestDeny = 2,
};

// The schemes that AppendStandardAndInternalSchemes adds after the standard ones: the auxiliary
// internal scheme, then the scheme of the framework's internal pages.
inline constexpr char kAuxiliaryInternalScheme[] = "brontile-untrusted";
inline constexpr char kInternalPagesScheme[] = "brontile";
// Crash keys that carry the two executables into a report when a child is not this program.
inline constexpr char kChildExecutableCrashKey[] = "child-executable";
inline constexpr char kChildProgramCrashKey[] = "child-program";
// The content type that the framework's own viewer takes over from the engine.
inline constexpr char kInternalViewerMimeType[] = "application/pdf";
// The environment variable the engine reads once at start-up.
inline constexpr char kFixedEnvironmentVariable[] = "BRONTILE_FLAGS";
static_assert(sizeof(kFixedEnvironmentVariable) - 1 == 14);

// The application's side of the hooks: the application object.
class BrowserHooksDelegate {
 public:
  virtual ~BrowserHooksDelegate() = default;
  // The application's directory or archive; empty when none is known.
  virtual base::FilePath GetAppPath() const { return {}; }
  // A page without preferences of its own wants a window; refused unless the application allows.
  virtual bool OnCanCreateWindow(engine::FrameHost* opener, const std::string& opener_url,
                                 const std::string& target_url, bool user_gesture, bool* no_script_access) {
    return false;
  }
  virtual void RenderProcessReady(int32_t host_id, int32_t pid) = 0;
  virtual void RenderProcessGone(int32_t host_id) = 0;
  // A renderer process ended other than cleanly: its termination status (the engine's
  // kTermination* values) and exit code. After RenderProcessGone.
  virtual void RenderProcessEnded(int32_t host_id, int32_t pid, uint32_t status, int32_t exit_code) {}
  // `callback` is run once with the decision.
  virtual void OnCertificateError(engine::PageContents* page, int32_t error_code,
                                  std::shared_ptr<const Certificate> certificate, const std::string& request_url,
                                  bool is_main_frame, base::BoundCallback<void(int32_t)> callback) = 0;
  // Answers a closure that cancels the request (it may do nothing).
  virtual std::function<void()> OnSelectClientCertificate(
      engine::PageContents* page, const std::string& host_and_port,
      std::vector<std::unique_ptr<ClientIdentity>> identities,
      std::unique_ptr<ClientCertificateDelegate> delegate) = 0;
};

class BrowserHooks : public engine::BrowserClient, public engine::RendererHost::Observer {
 public:
  // The fixed part of the product token and the build number that follows it.
  static constexpr char kProductTokenPrefix[] = "BrontileCore/";
  static constexpr char kBuildNumber[] = "2612.270";

  // Publishes the object (GetBrowserHooks) as its last step.
  BrowserHooks();
  BrowserHooks(const BrowserHooks&) = delete;
  BrowserHooks& operator=(const BrowserHooks&) = delete;
  // Withdraws the object first, then destroys the delegates it made, the last-made slot first.
  ~BrowserHooks() override;

  BrowserHooksDelegate* delegate() const { return delegate_; }
  void set_delegate(BrowserHooksDelegate* delegate) { delegate_ = delegate; }
  const std::string& user_agent_override() const { return user_agent_override_; }
  void set_user_agent_override(std::string text) { user_agent_override_ = std::move(text); }
  uint64_t* next_request_id() { return &next_request_id_; }

  // The frame binders whose objects live above this library, handed in by the start-up code: the
  // script-message handler of the framework's browser interface, the frame utility receiver and
  // the network-hints handler.
  using FrameBinderAdder = base::RepeatingCallback<void(engine::FrameHost*, engine::InterfaceRegistry*)>;
  void set_script_message_binder(FrameBinderAdder adder) { script_message_binder_ = std::move(adder); }
  void set_frame_utility_binder(FrameBinderAdder adder) { frame_utility_binder_ = std::move(adder); }
  void set_network_hints_binder(FrameBinderAdder adder) { network_hints_binder_ = std::move(adder); }
  // The maker of the pages' login handlers (the page layer's), handed in the same way.
  using LoginHandlerFactory = base::RepeatingCallback<std::unique_ptr<engine::LoginDelegate>(
      const net::HttpAuthChallengeInfo&, engine::PageContents*, bool, const engine::PageUrl&,
      base::RefPtr<engine::HttpResponseHeaders>, bool, engine::LoginCredentialsCallback)>;
  void set_login_handler_factory(LoginHandlerFactory factory) { login_handler_factory_ = std::move(factory); }
  // How the navigation veto throttle reaches the pages' script objects.
  void set_navigation_event_hooks(NavigationEventHooks hooks) { navigation_event_hooks_ = hooks; }
  // Adds a frame's binders in their order: the script-message handler for the main frame, and for
  // a sub-frame only when its page's preferences let the runtime into sub-frames (a frame without
  // a page gets none); then the frame utility receiver and the network-hints handler.
  // Then the binders of the engine's own frame receivers: the page's form-suggestion tracker's and
  // the window layer's (when the page carries them), the selection and the extension frame host.
  void RegisterFrameBinders(engine::FrameHost* frame, engine::InterfaceRegistry* registry);
  // The frame's network glue, the badge, the title, and the page's theme colour and load progress
  // (not for developer-tools pages).
  void RegisterFrameAssociatedBinders(engine::FrameHost* frame, engine::InterfaceRegistry* associated) override;
  // The engine's heap, log and histogram receivers of the process.
  void RegisterProcessBinders(engine::RendererHost* host, engine::InterfaceRegistry* registry) override;
  // The badge, for the process as long as its host exists.
  void RegisterProcessAssociatedBinder(engine::RendererHost* host, engine::InterfaceRegistry* associated) override;
  // The process's crash keys; null (the request is dropped) for any other interface.
  std::unique_ptr<engine::ChannelReceiver> BindProcessReceiver(engine::RendererHost* host,
                                                               const std::string& name) override;

  // engine::BrowserClient:
  std::unique_ptr<engine::BrowserStages> CreateBrowserMainStages() override;
  void AddBrowserInterfaceBinders(engine::FrameHost* frame, engine::InterfaceRegistry* registry) override;
  void RememberPendingPage(engine::FrameHost* frame, int32_t process_id) override;
  void RememberLaunchingPage(engine::PageContents* page, int32_t process_id) override;
  void RenderProcessHostCreated(engine::RendererHost* host) override;
  // Proves that the child is this program (the browser stops at once when it is not), then adds
  // what the child needs by type: the user-data directory (not for the engine's reserved type);
  // for utility and renderer children the copied browser switches and the secure origins (a
  // renderer only while its host exists); for renderers the application's user-model id and
  // path, the stack switch, the extension-process switch when its context's extension process
  // map lists it, and the switches of the page's preferences.
  void AppendChildProcessSwitches(base::CommandLine* command_line, int32_t child_process_id) override;
  // The page's own preferences (its WebPreferences), last, over the engine's.
  void OverridePagePreferences(engine::PageContents* page, engine::PagePreferencesRecord* preferences) override;

  // The log file of the process's logging set-up (runtime/startup/process_logging.h).
  base::FilePath GetLogFilePathHook(const base::CommandLine& command_line);
  // 21 characters: the prefix, then the build number.
  std::string GetProductToken() override;
  // The override when it is not empty, else the application's default (built afresh each call).
  std::string GetUserAgent() override;
  // The application locale: the copy kept for the engine's IO thread when the caller runs there,
  // the UI thread's copy otherwise. Reads its thread's copy without a lock.
  static std::string PickStaticStringByFlag();
  // Keeps both copies of the application locale in step: the IO copy is stored by a task on the
  // IO thread while one runs (directly when none runs or the post fails), then the UI copy is
  // stored. UI thread only; BrowserProcessCore::SetAppLocale calls it.
  static void StoreApplicationLocale(const std::string& locale);
  // The fixed environment variable's value, empty when it is not set.
  std::string ReadFixedEnvironmentValue() override;
  // Present, with the context's own data path.
  engine::ContextStorageRecord GetContextStorageRecord(engine::BrowserContext* context) override;
  // Appends the standard schemes in registration order, then the auxiliary internal scheme and
  // the internal-pages scheme.
  void AppendStandardAndInternalSchemes(std::vector<std::string>* schemes) override;
  void AppendInternalPageScheme(std::vector<std::string>* schemes) override;
  // The path service's directory of key 1013; empty when it has none.
  base::FilePath GetPathServiceDirectory() override;
  // Exactly one element: the directory of path key 11002 (empty when it has none).
  std::vector<base::FilePath> GetSessionDataRoots() override;
  // The browser process's own network context; null without the browser-process object.
  engine::NetworkContext* GetSystemNetworkContext() override;
  // The browser-process object's system loader factory (GetSystemUrlLoaderFactory); null
  // without the object.
  base::RefPtr<engine::UrlLoaderFactory> ForwardToBrowserProcessObject() override;

  // What RememberPendingPage recorded.
  engine::PageContents* GetPendingPage(int32_t process_id) const;
  bool IsSubFrameProcess(int32_t process_id) const { return sub_frame_processes_.count(process_id) != 0; }

  // A loader factory is being made for `context` (process -1: none; kind 0: the session's own).
  // The hooks may put a factory of their own in its place; this one leaves it as it is.
  virtual void WillCreateUrlLoaderFactory(engine::BrowserContext* context, int32_t process_id, int32_t kind,
                                          base::RefPtr<engine::UrlLoaderFactory>* factory) {}

  // The application's schemes of the page's session, and the archive-aware "file:" factory: for
  // navigations always, for workers only in place of a "file:" entry the engine put there, for
  // subresources also where there is none when the frame's page turned web security off.
  void RegisterNavigationLoaderFactories(engine::FrameHost* frame, int64_t source_id,
                                         engine::LoaderFactoryMap* factories) override;
  void RegisterWorkerMainLoaderFactories(engine::BrowserContext* context, engine::LoaderFactoryMap* factories) override;
  void RegisterServiceWorkerLoaderFactories(engine::BrowserContext* context,
                                            engine::LoaderFactoryMap* factories) override;
  void RegisterSubresourceLoaderFactories(int32_t process_id, uint32_t frame_id,
                                          engine::LoaderFactoryMap* factories) override;
  // Whether a frame's web sockets are intercepted: never for no frame, nor in a session without
  // request hooks; else while those hooks have listeners, or the extensions' request router of
  // the session has (extensions/web_request_event_router.h).
  bool WillInterceptWebSocket(engine::FrameHost* frame);
  // Such a socket's handshake passes the stages of the session's hooks first
  // (net/intercepted_websocket.h), or those of the extensions' router when only it has listeners.
  // A page's challenge goes to the page layer's login handler; declined without one.
  std::unique_ptr<engine::LoginDelegate> CreateLoginHandler(const net::HttpAuthChallengeInfo& challenge,
                                                            engine::PageContents* page, bool is_request_for_main_frame,
                                                            const engine::PageUrl& url,
                                                            base::RefPtr<engine::HttpResponseHeaders> response_headers,
                                                            bool first_auth_attempt,
                                                            engine::LoginCredentialsCallback callback) override;
  std::unique_ptr<engine::WebSocketHandshakeWatcher> WillStartWebSocketHandshake(
      engine::FrameHost* frame, engine::ResourceRequest request, engine::WebSocketHandshakeReady ready) override;

  // The internal-pages scheme for a secure embedded origin, and the extension scheme, are
  // first-party at the top level.
  bool IsFirstPartySchemeAtTopLevel(std::string_view scheme, bool embedded_origin_is_secure) override;
  // An extension URL needs a process that hosts an extension, and such a process takes nothing else.
  bool IsSuitableProcessForUrl(engine::RendererHost* host, const std::string& url) override;
  // Only the pages of an extension enabled in `context` share one process per site.
  bool UsesProcessPerSite(engine::BrowserContext* context, const std::string& url) override;

  // Takes every external URL: once the page's session grants opening it (permission type 37), it
  // goes to the desktop's handler. A file: URL is never handed on.
  bool HandleExternalProtocol(const std::string& url, base::RepeatingCallback<engine::PageContents*()> page_getter,
                              bool user_gesture, engine::FrameHost* initiator) override;
  // A factory for a top frame whose page turned web security off skips the cross-origin checks.
  void OverrideUrlLoaderFactoryParams(engine::BrowserContext* context, const std::string& origin,
                                      bool is_for_isolated_world, engine::LoaderFactoryParams* params) override;
  // The application decides through `callback`; without the application nobody answers and the
  // callback is dropped.
  void HandleCertificateError(engine::PageContents* page, int32_t error_code, CertificateRef certificate,
                              const std::string& request_url, bool is_main_frame,
                              base::BoundCallback<void(int32_t)> callback);
  // No candidates: the request goes on without a certificate at once. Otherwise the application
  // chooses through `delegate`; without the application the delegate is dropped unanswered, which
  // cancels the request. The cancel closure answered is always empty.
  std::function<void()> SelectClientCertificate(engine::PageContents* page, const std::string& host_and_port,
                                                ClientIdentityList identities,
                                                std::unique_ptr<ClientCertificateDelegate> delegate);
  // Asks the frame's session for the notification permission (type 3) and answers (allowed,
  // force silent) later. Without a page in a session: (false, false) at once. Pages keep no
  // muted state, so nothing forces silence yet.
  void RequestNotificationPermission(engine::FrameHost* frame, base::BoundCallback<void(bool, bool)> callback);
  // The process's notification presenter, made on first use by the desktop's factory; null when
  // the desktop has none (no session bus), asked again on the next call.
  NotificationPresenter* GetOrCreateNotificationPresenter();
  // The service behind pages' notifications, made on first use; it lives as long as this object.
  WebNotificationService* GetOrCreateNotificationService();
  // Fills a session's network-context parameters through its session network service.
  void ConfigureNetworkContextParams(engine::BrowserContext* context, engine::NetworkContextParams* params,
                                     engine::CertVerifierParams* cert_verifier);
  // A new network service gets the process's settings and context (nothing without the
  // browser-process object).
  void OnNetworkServiceCreated(engine::NetworkService* service) override;
  // A window for one of the engine's controllers, grouped by the desktop with the application's
  // windows (under the application's user-model id, when it has one).
  std::unique_ptr<engine::ControllerWindow> CreateControllerWindow(engine::WindowController* controller) override;
  // The engine's throttle for the frame (made with a fresh stateless delegate), when its factory
  // makes one; otherwise none. The factory reference is let go.
  engine::RequestThrottleList CreateRequestThrottles(const engine::ResourceRequest& request, int32_t frame_tree_node_id,
                                                     base::RefPtr<engine::UrlLoaderFactory> factory) override;
  // Exactly one item: the record's id with the value.
  engine::EngineItemList CreateEngineItemList(const engine::EngineItemRecord& record, int32_t value) override;
  // The session's device identifier, at once: (true, id). A context that is no session has none:
  // (false, empty).
  void AnswerDeviceIdString(engine::BrowserContext* context, base::BoundCallback<void(bool, std::string)> reply);
  // The types shown by something other than the engine: those of the context's type-handler map
  // (from extensions; there are none, so it is empty), then the internal viewer's type. Sorted.
  std::set<std::string> GetExternallyHandledMimeTypes(engine::BrowserContext* context);
  // A frame's document of a type that an enabled extension of its context handles (the built-in
  // viewer's PDF among them) goes to that extension as a stream instead of being committed.
  bool ShouldInterceptNavigationResponse(engine::FrameHost* frame, const std::string& url,
                                         const std::string& mime_type) override;
  void InterceptNavigationResponse(engine::FrameHost* frame, std::string url, std::string mime_type,
                                   std::string body) override;
  // A page with preferences decides by its popups option (allowed windows get script access);
  // others ask the application.
  bool CanCreateWindow(engine::FrameHost* opener, const std::string& opener_url, const std::string& target_url,
                       bool user_gesture, bool* no_script_access) override;
  // A web page opens an extension's page only where the extension lists it as web-accessible for
  // the page's origin.
  bool MayFrameOpenUrl(engine::FrameHost* opener, const std::string& target_url) override;

  // The delegate slots, each made on first use and kept until this object goes. Slots 2 and 4,
  // the scan chooser's and the device-access delegates, live above this library: the start-up
  // code hands in their factories (without one the slot stays empty).
  ObservingDelegate* GetOrCreateObservingDelegate() override;
  engine::ScanChooserDelegate* GetOrCreateWeakDelegate() override;
  MappedDelegate* GetOrCreateMappedDelegate() override;
  engine::DeviceAccessDelegate* GetOrCreateDeviceAccessDelegate() override;
  BaseDelegate* GetOrCreateBaseDelegate() override;
  // The USB delegate, made on first request by the start-up code's factory (none without one).
  engine::UsbAccessDelegate* GetUsbAccessDelegate() override;
  using UsbAccessDelegateFactory = std::unique_ptr<engine::UsbAccessDelegate> (*)();
  void set_usb_delegate_factory(UsbAccessDelegateFactory factory) { usb_access_factory_ = factory; }
  // The serial delegate, the same way.
  engine::SerialAccessDelegate* GetSerialAccessDelegate() override;
  using SerialAccessDelegateFactory = std::unique_ptr<engine::SerialAccessDelegate> (*)();
  void set_serial_delegate_factory(SerialAccessDelegateFactory factory) { serial_access_factory_ = factory; }
  using ScanChooserDelegateFactory = std::unique_ptr<engine::ScanChooserDelegate> (*)();
  using DeviceAccessDelegateFactory = std::unique_ptr<engine::DeviceAccessDelegate> (*)();
  void set_device_delegate_factories(ScanChooserDelegateFactory scan, DeviceAccessDelegateFactory access) {
    scan_chooser_factory_ = scan;
    device_access_factory_ = access;
  }
  // Per call, owned by the caller: the engine's default object, the engine's object of kind 0, a
  // stateless delegate and a delegate that allows at once.
  std::unique_ptr<engine::ClientObject> CreateEngineObject() override;
  std::unique_ptr<engine::ClientObject> CreateZeroArgumentObject() override;
  std::unique_ptr<engine::RequestDelegate> CreateStatelessDelegate() override;
  std::unique_ptr<engine::DecisionDelegate> CreateAllowingDelegate() override;
  // The process's media dispatcher.
  engine::MediaCaptureObserver* GetMediaDispatcherHook() override;
  // The navigation veto throttle first.
  void CreateNavigationThrottles(engine::NavigationHandle* handle,
                                 std::vector<std::unique_ptr<engine::NavigationThrottle>>* throttles) override;
  // Tests: the destructor appends the number of each delegate slot it empties, in order.
  void set_slot_destruction_log_for_testing(std::vector<int>* log) { slot_destruction_log_ = log; }

  // engine::RendererHost::Observer:
  void RenderProcessReady(engine::RendererHost* host) override;
  void RenderProcessExited(engine::RendererHost* host, const engine::RendererGoneInfo& info) override;
  void RenderProcessHostDestroyed(engine::RendererHost* host) override;

 private:
  void RegisterEngineFrameBinders(engine::FrameHost* frame, engine::InterfaceRegistry* registry);

  std::map<int32_t, engine::PageContents*> pending_pages_;
  std::set<int32_t> sub_frame_processes_;
  BrowserHooksDelegate* delegate_ = nullptr;
  std::string user_agent_override_;
  uint64_t next_request_id_ = 0;
  FrameBinderAdder script_message_binder_;
  FrameBinderAdder frame_utility_binder_;
  FrameBinderAdder network_hints_binder_;
  LoginHandlerFactory login_handler_factory_;
  NavigationEventHooks navigation_event_hooks_;
  // The presenter goes before the service.
  std::unique_ptr<WebNotificationService> notification_service_;
  std::unique_ptr<NotificationPresenter> notification_presenter_;
  // The delegate slots, emptied from the last to the first.
  std::unique_ptr<ObservingDelegate> observing_delegate_;
  std::unique_ptr<engine::ScanChooserDelegate> scan_chooser_delegate_;
  std::unique_ptr<MappedDelegate> mapped_delegate_;
  std::unique_ptr<engine::DeviceAccessDelegate> device_access_delegate_;
  std::unique_ptr<BaseDelegate> base_delegate_;
  std::unique_ptr<engine::UsbAccessDelegate> usb_access_delegate_;
  UsbAccessDelegateFactory usb_access_factory_ = nullptr;
  std::unique_ptr<engine::SerialAccessDelegate> serial_access_delegate_;
  SerialAccessDelegateFactory serial_access_factory_ = nullptr;
  ScanChooserDelegateFactory scan_chooser_factory_ = nullptr;
  DeviceAccessDelegateFactory device_access_factory_ = nullptr;
  std::vector<int>* slot_destruction_log_ = nullptr;
};

// The process's hooks object; null before it is made and from the start of its destruction.
BrowserHooks* GetBrowserHooks();

// The schemes registered as standard in this process, in registration order (each once).
const std::vector<std::string>& GetStandardSchemes();
void AddStandardScheme(const std::string& scheme);

// A renderer's switches for its text service: the context's active spelling languages (none
// while spell checking is off or has no language) and, for a context kept on disk, its folder.
void AppendSpellingSwitches(const engine::BrowserContext* context, base::CommandLine* command_line);
// The two parts of them: the active languages (none while checking is off) and the folder (empty
// for a context kept in memory).
std::vector<std::string> GetSessionSpellingLanguages(const engine::BrowserContext* context);
base::FilePath GetSessionDictionaryFolder(const engine::BrowserContext* context);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_BROWSER_HOOKS_H_
