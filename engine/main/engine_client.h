// The embedder's clients of the engine: the process-wide engine client (questions every process
// asks: URL schemes, plugins, localised strings and resources; it holds the clients of the
// process's roles) and the role clients the main routines call.
#ifndef BRONTILE_ENGINE_MAIN_ENGINE_CLIENT_H_
#define BRONTILE_ENGINE_MAIN_ENGINE_CLIENT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "engine/browser/client_delegates.h"
#include "engine/browser/network_context.h"
#include "engine/browser/engine_item.h"
#include "engine/browser/request_throttle.h"
#include "engine/common/frame_channel.h"
#include "render_common/policy/trial_validation.h"
#include "render_common/startup/scheme_registration.h"

namespace base {
class CommandLine;
class RunLoop;
}
struct uv_loop_s;

namespace engine {

class BrowserContext;
class DeviceAccessDelegate;
class ScanChooserDelegate;
class UsbAccessDelegate;
class SerialAccessDelegate;
class ChannelReceiver;
class MediaCaptureObserver;
class NavigationHandle;
class NavigationThrottle;
class ControllerWindow;
class FrameHost;
class InterfaceRegistry;
class BinderMap;
class NetworkContext;
class NetworkService;
class RendererHost;
class PageContents;
class RenderFrame;
class DomNode;
class UrlLoaderRegistry;
class WindowController;
class WorkerGlobalScope;
struct LoaderFactoryParams;
struct PagePreferencesRecord;

// Extra URL schemes the embedder registers, per kind of privilege.
struct SchemeRegistrations {
  std::vector<std::string> standard_schemes;
  std::vector<std::string> savable_schemes;
  std::vector<std::string> service_worker_schemes;
  std::vector<std::string> cors_enabled_schemes;
  std::vector<std::string> csp_bypassing_schemes;
  std::vector<std::string> secure_schemes;
  std::vector<std::string> streaming_schemes;
  std::vector<std::string> fetch_schemes;
  std::vector<std::string> code_cache_schemes;
  // Schemes with an engine privilege of their own (the framework's extension scheme).
  std::vector<std::string> extension_schemes;
};

struct PluginMimeType {
  struct Parameter {
    std::u16string name;
    std::u16string value;
    bool operator==(const Parameter&) const = default;
  };
  PluginMimeType() = default;
  // One extension (an empty one too), no parameters.
  PluginMimeType(std::string mime_type, std::string extension, std::u16string description)
      : mime_type(std::move(mime_type)), description(std::move(description)) {
    file_extensions.push_back(std::move(extension));
  }
  bool operator==(const PluginMimeType&) const = default;
  std::string mime_type;
  std::vector<std::string> file_extensions;
  std::u16string description;
  std::vector<Parameter> additional_params;
};

// What a page is told about a plugin.
inline constexpr uint32_t kDefaultPluginBackgroundColor = 0xFF262626;
struct PluginInfo {
  bool operator==(const PluginInfo&) const = default;
  std::u16string name;
  base::FilePath path;
  std::u16string version;
  std::u16string description;
  std::vector<PluginMimeType> mime_types;
  int64_t type = 1;
  uint32_t background_color = kDefaultPluginBackgroundColor;
};

// A plugin element of a document as its frame's renderer client is asked about it: the element's
// URL (resolved against the document's), its type (from its type attribute, lower case) and its
// attributes in document order.
struct PluginParams {
  std::string url;
  std::string mime_type;
  std::vector<std::string> attribute_names;
  std::vector<std::string> attribute_values;
};

// A plugin a renderer client made for an element; its frame owns it until the frame's document
// goes. Initialize runs once, on the render thread, with the element it serves.
class FramePlugin {
 public:
  virtual ~FramePlugin() = default;
  virtual void Initialize(RenderFrame* frame, DomNode* element) = 0;
};

struct PluginRegistration {
  bool is_internal = false;
  bool is_out_of_process = false;
  base::FilePath path;
  std::u16string name;
  std::u16string description;
  std::u16string version;
  std::vector<PluginMimeType> mime_types;
};

// Where a browser context keeps its storage, as the engine records it.
struct ContextStorageRecord {
  bool present = true;
  uint64_t reserved = 0;
  base::FilePath path;
};

// The browser main routine's stages, implemented by the embedder. Called once each on the main
// thread, in this order: EarlySetup, ScriptSetup, SetUpUiToolkit, PrepareThreads,
// AfterThreadsCreated, SetUpProcessServices, PrepareMainLoop, HandOverMainLoop, (the main loop
// runs), TearDownAfterMainLoop, FinalTearDown; then the object is deleted. A non-zero result of
// EarlySetup or PrepareMainLoop ends the browser main with that code without running the loop.
class BrowserStages {
 public:
  virtual ~BrowserStages() = default;
  virtual int EarlySetup() { return 0; }
  virtual void ScriptSetup() {}
  virtual void SetUpUiToolkit() {}
  virtual int PrepareThreads() { return 0; }
  virtual void AfterThreadsCreated() {}
  virtual void SetUpProcessServices() {}
  virtual int PrepareMainLoop() { return 0; }
  virtual void HandOverMainLoop(base::RunLoop& run_loop) {}
  virtual void TearDownAfterMainLoop() {}
  virtual void FinalTearDown() {}
};

// Answers of the embedder about a page's WebSocket handshake: go on (net::kOk, with the headers to
// send) or not (an error); hand the upgraded connection to the page (net::kOk) or drop it; the
// credentials for a challenge, or none (the handshake then fails).
using WebSocketHeadersAnswer = base::BoundCallback<void(int32_t error, HttpRequestHeaders headers)>;
using WebSocketProceedAnswer = base::BoundCallback<void(int32_t error)>;
using WebSocketAuthAnswer = base::BoundCallback<void(std::optional<net::HttpCredentials> credentials)>;

// The embedder's hold on a page's WebSocket handshake it let go out, dropped with the connection.
// Its answers may come at once or later; each is given once.
class WebSocketHandshakeWatcher {
 public:
  virtual ~WebSocketHandshakeWatcher() = default;
  // With the ready callback's header-client flag: the handshake's headers just before they go, once
  // the connection is made.
  virtual void BeforeSendHeaders(HttpRequestHeaders headers, WebSocketHeadersAnswer answer) {
    std::move(answer).Run(0, std::move(headers));
  }
  // The server upgraded the connection: its response `headers`, from `remote_endpoint`.
  virtual void ConnectionEstablished(base::RefPtr<HttpResponseHeaders> headers, std::string remote_endpoint,
                                     WebSocketProceedAnswer proceed) {
    std::move(proceed).Run(0);
  }
  // The server (or a proxy) asks for credentials with the response `headers`.
  virtual void AuthRequired(const net::HttpAuthChallengeInfo& challenge, base::RefPtr<HttpResponseHeaders> headers,
                            std::string remote_endpoint, WebSocketAuthAnswer answer) {
    std::move(answer).Run(std::nullopt);
  }
  // The handshake ended without the page getting the connection: the error.
  virtual void Finished(int32_t result) = 0;
};
// The handshake may go (net::kOk, with the headers to send) or not (an error); with
// `header_client` the connection asks the watcher about them again before they go.
using WebSocketHandshakeReady =
    base::BoundCallback<void(int32_t error, HttpRequestHeaders headers, bool header_client)>;

// The embedder's hold on one authentication challenge of a page's load: the engine keeps it until
// its credentials callback has run, or until the frame goes.
class LoginDelegate {
 public:
  virtual ~LoginDelegate() = default;
};
// Credentials for the challenge, or none to decline it.
using LoginCredentialsCallback = base::BoundCallback<void(std::optional<net::HttpCredentials> credentials)>;

class BrowserClient {
 public:
  virtual ~BrowserClient() = default;
  // The stages of the browser main; without them the browser main ends at once with code 1.
  virtual std::unique_ptr<BrowserStages> CreateBrowserMainStages() { return nullptr; }
  // A network service was made (at start-up, or again after the last one was lost).
  virtual void OnNetworkServiceCreated(NetworkService* service) {}
  // A child process (`child_process_id` is the engine's id for it, not the system's) is about to
  // start with `command_line`; the hook adds the switches the child needs.
  virtual void AppendChildProcessSwitches(base::CommandLine* command_line, int32_t child_process_id) {}
  // `page`'s preferences are about to go to its renderer with a commit.
  virtual void OverridePagePreferences(PageContents* page, PagePreferencesRecord* preferences) {}
  // A frame host was made: the interfaces its renderer may bind go into `registry`, and those
  // that belong with the frame itself (asked for when `registry` has no such name) into
  // `associated`.
  virtual void AddBrowserInterfaceBinders(FrameHost* frame, InterfaceRegistry* registry) {}
  virtual void RegisterFrameAssociatedBinders(FrameHost* frame, InterfaceRegistry* associated) {}
  // A renderer process host was made: the interfaces of its process channel, looked up in this
  // order: `registry`, then `associated`, then BindProcessReceiver (null: the renderer's endpoint
  // is closed).
  virtual void RegisterProcessBinders(RendererHost* host, InterfaceRegistry* registry) {}
  virtual void RegisterProcessAssociatedBinder(RendererHost* host, InterfaceRegistry* associated) {}
  virtual std::unique_ptr<ChannelReceiver> BindProcessReceiver(RendererHost* host, const std::string& name) {
    return nullptr;
  }
  // The URLs the network does not load: whether a scheme is first-party at the top level (for an
  // embedded origin that is secure or not), whether a renderer process may host a URL, and
  // whether a URL's site gets one process for all its pages.
  virtual bool IsFirstPartySchemeAtTopLevel(std::string_view scheme, bool embedded_origin_is_secure) {
    return false;
  }
  virtual bool IsSuitableProcessForUrl(RendererHost* host, const std::string& url) { return true; }
  virtual bool UsesProcessPerSite(BrowserContext* context, const std::string& url) { return false; }
  // The factories of the schemes the network does not serve, by purpose: a frame's navigations
  // (`source_id` names the page load), a dedicated or shared worker's main script, a service
  // worker, and the subresources of frame `frame_id` in renderer `process_id`. The embedder fills
  // `factories`; entries already there are the engine's own.
  virtual void RegisterNavigationLoaderFactories(FrameHost* frame, int64_t source_id, LoaderFactoryMap* factories) {}
  // A navigation of `frame` was answered (no error, no redirect, no attachment) with a body of
  // `mime_type`: true when the embedder shows such a body itself. The body is then read whole and
  // handed to InterceptNavigationResponse instead of being committed (one too large fails the
  // navigation as a committed document that large would).
  virtual bool ShouldInterceptNavigationResponse(FrameHost* frame, const std::string& url,
                                                 const std::string& mime_type) {
    return false;
  }
  virtual void InterceptNavigationResponse(FrameHost* frame, std::string url, std::string mime_type,
                                           std::string body) {}
  virtual void RegisterWorkerMainLoaderFactories(BrowserContext* context, LoaderFactoryMap* factories) {}
  virtual void RegisterServiceWorkerLoaderFactories(BrowserContext* context, LoaderFactoryMap* factories) {}
  virtual void RegisterSubresourceLoaderFactories(int32_t process_id, uint32_t frame_id, LoaderFactoryMap* factories) {}
  // A frame asks for a URL of a scheme nothing here loads: the embedder may hand it to the desktop's
  // handler. `page_getter` finds the page when the answer comes; `initiator` may be null. Answers
  // whether the embedder took the URL.
  virtual bool HandleExternalProtocol(const std::string& url, base::RepeatingCallback<PageContents*()> page_getter,
                                      bool user_gesture, FrameHost* initiator) {
    return false;
  }
  // `frame`'s page opens a WebSocket with the handshake `request` (its URL ws: or wss:, its
  // headers those the page side sends, its CORS-exempt headers those the network adds: cookies and
  // the user agent, sent unless a header of the same name is): the embedder may look at it first.
  // Null: it goes as it is and `ready` never runs. Otherwise `ready` runs once, perhaps at once,
  // with every header to send, unless the watcher is dropped first.
  virtual std::unique_ptr<WebSocketHandshakeWatcher> WillStartWebSocketHandshake(FrameHost* frame,
                                                                                 ResourceRequest request,
                                                                                 WebSocketHandshakeReady ready) {
    return nullptr;
  }
  // A load of `page` (of its main frame when `is_request_for_main_frame`) for `url` meets a
  // challenge of a server or a proxy, with the challenge's response `response_headers`;
  // `first_auth_attempt` tells whether credentials were sent to the challenger already. The
  // returned handler answers through `callback` once; null (having dropped the callback) declines.
  virtual std::unique_ptr<LoginDelegate> CreateLoginHandler(const net::HttpAuthChallengeInfo& challenge,
                                                            PageContents* page, bool is_request_for_main_frame,
                                                            const PageUrl& url,
                                                            base::RefPtr<HttpResponseHeaders> response_headers,
                                                            bool first_auth_attempt, LoginCredentialsCallback callback) {
    return nullptr;
  }
  // A URL-loader factory for a frame or worker is about to be made with `params`: the embedder may
  // relax them.
  virtual void OverrideUrlLoaderFactoryParams(BrowserContext* context, const std::string& origin,
                                              bool is_for_isolated_world, LoaderFactoryParams* params) {}
  // Whether the document of `opener` may open `target_url` at all (in a new window or its own):
  // the embedder refuses what a page may not reach. Every URL by default.
  virtual bool MayFrameOpenUrl(FrameHost* opener, const std::string& target_url) { return true; }
  // `opener` wants a new window for `target_url`; the embedder may clear `no_script_access` to let
  // the opener reach the new window. Refused unless the embedder allows it.
  virtual bool CanCreateWindow(FrameHost* opener, const std::string& opener_url, const std::string& target_url,
                               bool user_gesture, bool* no_script_access) {
    return false;
  }
  // `frame` was put into the renderer process `process_id` (called as the frame host is made).
  virtual void RememberPendingPage(FrameHost* frame, int32_t process_id) {}
  // A renderer process `process_id` is being started for `page`, before its command line is asked
  // for (AppendChildProcessSwitches); called again with a null page when that start failed.
  virtual void RememberLaunchingPage(PageContents* page, int32_t process_id) {}
  // A renderer process host was made; it reports its process ready right after this.
  virtual void RenderProcessHostCreated(RendererHost* host) {}

  // A window for one of the engine's own controllers; the default is the engine's window factory's
  // (CreateWindowForController).
  virtual std::unique_ptr<ControllerWindow> CreateControllerWindow(WindowController* controller);

  // The items of a request whose record is `record`; none by default.
  virtual EngineItemList CreateEngineItemList(const EngineItemRecord& record, int32_t value) { return {}; }

  // Texts and objects the engine takes from its embedder; the defaults are the engine's own.
  virtual std::string GetProductToken() { return {}; }
  virtual std::string GetUserAgent() { return {}; }
  virtual std::string ReadFixedEnvironmentValue() { return {}; }
  virtual ContextStorageRecord GetContextStorageRecord(BrowserContext* context) { return {}; }
  // Schemes with the standard URL syntax beyond the web's, and those of internal pages.
  virtual void AppendStandardAndInternalSchemes(std::vector<std::string>* schemes) {}
  virtual void AppendInternalPageScheme(std::vector<std::string>* schemes) {}
  virtual base::FilePath GetPathServiceDirectory() { return {}; }
  // The directories under which sessions keep their data.
  virtual std::vector<base::FilePath> GetSessionDataRoots() { return {}; }
  // The browser process's own network context, tied to no session.
  virtual NetworkContext* GetSystemNetworkContext() { return nullptr; }
  // What the browser-process object (browser_process.h) answers for the system loader factory:
  // the factory the engine's own loads use (system_loads.h); null without the object.
  virtual base::RefPtr<UrlLoaderFactory> ForwardToBrowserProcessObject() { return nullptr; }

  // Delegates the client makes on first use and keeps until it is destroyed (the same object on
  // every call); null: the engine goes without (client_delegates.h).
  virtual ProcessWatchingDelegate* GetOrCreateObservingDelegate() { return nullptr; }
  virtual KeyedStateDelegate* GetOrCreateMappedDelegate() { return nullptr; }
  virtual EmbedderDelegate* GetOrCreateBaseDelegate() { return nullptr; }
  // The scan chooser's delegate and the device-access delegate (device_access.h).
  virtual ScanChooserDelegate* GetOrCreateWeakDelegate() { return nullptr; }
  virtual DeviceAccessDelegate* GetOrCreateDeviceAccessDelegate() { return nullptr; }
  // The USB delegate (device/usb_access.h), made on first request.
  virtual UsbAccessDelegate* GetUsbAccessDelegate() { return nullptr; }
  // The serial delegate (device/serial_access.h), made on first request.
  virtual SerialAccessDelegate* GetSerialAccessDelegate() { return nullptr; }
  // Objects made per call, owned by the caller; null: none.
  virtual std::unique_ptr<ClientObject> CreateEngineObject() { return nullptr; }
  virtual std::unique_ptr<ClientObject> CreateZeroArgumentObject() { return nullptr; }
  virtual std::unique_ptr<RequestDelegate> CreateStatelessDelegate() { return nullptr; }
  // A decision delegate that allows every request; null: requests are refused.
  virtual std::unique_ptr<DecisionDelegate> CreateAllowingDelegate() { return nullptr; }
  // The process-wide observer of media capture (not owned); null: none.
  virtual MediaCaptureObserver* GetMediaDispatcherHook() { return nullptr; }
  // A frame's navigation begins: the throttles it asks, in order, at its start and at every
  // redirect (navigation_throttle.h). They live as long as the navigation.
  virtual void CreateNavigationThrottles(NavigationHandle* handle,
                                         std::vector<std::unique_ptr<NavigationThrottle>>* throttles) {}
  // A frame's request is about to start: a subresource load of its document, or the load of a
  // navigation's document (not its redirects). `frame_tree_node_id` names the frame, `factory` the
  // loader factory the request goes to (null: the engine's own loaders). The throttles are asked
  // in order before it starts (request_throttle.h) and live until it has started or failed.
  virtual RequestThrottleList CreateRequestThrottles(const ResourceRequest& request, int32_t frame_tree_node_id,
                                                     base::RefPtr<UrlLoaderFactory> factory) {
    return {};
  }
};

// The child roles' clients. Each hook runs once when the role's main routine starts, with the
// role's message loop current; it may answer the process's exit code at once.
class GpuClient {
 public:
  virtual ~GpuClient() = default;
  virtual int GpuProcessStarted() { return 0; }
};
class RendererClient {
 public:
  virtual ~RendererClient() = default;
  // Whether this renderer runs without the server-side script runtime.
  virtual bool IsSandboxed() const { return false; }
  virtual int RenderProcessStarted() { return 0; }
  // The script runtime's loop the render thread's isolate posts its platform tasks to; null for
  // a loop of the render thread's own.
  virtual uv_loop_s* GetScriptEventLoop() { return nullptr; }
  // The render thread is up, its isolate made, before any frame exists.
  virtual void OnRenderThreadStarted() {}
  // A frame of this renderer was made, before it commits its first document.
  virtual void OnFrameCreated(RenderFrame* frame) {}
  // A frame's document was read, before its scripts run; and after its DOMContentLoaded.
  virtual void RunScriptsAtDocumentStart(RenderFrame* frame) {}
  virtual void RunScriptsAtDocumentEnd(RenderFrame* frame) {}
  // On a dedicated worker's own thread: its global scope's context is ready to evaluate the
  // worker's script; and its context is about to go.
  virtual void OnWorkerContextReady(WorkerGlobalScope* scope) {}
  virtual void OnWorkerContextDestroyed(WorkerGlobalScope* scope) {}
  // Resources the renderer serves itself: true, with `body` filled, for a script URL the client
  // provides (the browser is not asked then).
  virtual bool ProvideResource(const std::string& url, std::string* body) { return false; }
  // A plugin element of a frame's document, after its scripts ran and before DOMContentLoaded:
  // true when the client decided (its `plugin`, null for a blocked one, is used as is); false for
  // the engine's own plugins (there are none: the element stays without a plugin).
  virtual bool DecidePluginCreation(RenderFrame* frame, const PluginParams& params,
                                    std::unique_ptr<FramePlugin>* plugin) {
    return false;
  }
  // A plugin element of a frame's document, asked before DecidePluginCreation with its URL
  // (resolved) and type (lower case): true when the embedder handles it outside the engine's
  // plugin path. An element the embedder's container registry gave a content frame
  // (PluginContainerManager) is then shown by that frame alone; any other still gets what
  // DecidePluginCreation decides.
  virtual bool HandlePluginElementExternally(RenderFrame* frame, DomNode* element, const std::string& url,
                                             const std::string& mime_type) {
    return false;
  }
  // The renderer's plugin list (what navigator.plugins and navigator.mimeTypes show): the
  // embedder appends its plugins. Asked once per script context.
  virtual void AddRendererPlugins(std::vector<PluginInfo>* plugins) {}
  // Binds a process-level interface of the browser (BrowserClient::RegisterProcessBinders) to
  // `endpoint`, through the render thread's channel. The default binds nothing: `endpoint` stays
  // unconnected.
  virtual void BindBrowserReceiver(const std::string& name, ChannelRemote* endpoint) {}
  // The render thread is being made, before OnRenderThreadStarted: the client adds the binders of
  // the interfaces the browser may ask this renderer for (RendererHost::GetExposedInterface).
  virtual void ExposeInterfacesToBrowser(BinderMap* binders) {}
};
class UtilityClient {
 public:
  virtual ~UtilityClient() = default;
  virtual int UtilityProcessStarted() { return 0; }
  // The services the utility process offers the browser on its control channel, by name, each
  // made from its endpoint when the browser binds it and deleted when that endpoint closes.
  virtual void RegisterMainThreadServices(InterfaceRegistry* services) {}
};

class EngineClientBase {
 public:
  EngineClientBase() = default;
  EngineClientBase(const EngineClientBase&) = delete;
  EngineClientBase& operator=(const EngineClientBase&) = delete;
  virtual ~EngineClientBase() = default;

  virtual void AddSchemeRegistrations(SchemeRegistrations* schemes) {}
  // The schemes the embedder adds to the rendering engine's registries at start-up
  // (render_common::RegisterEngineSchemes); none by default.
  virtual void AddEngineSchemes(render_common::SchemeRegistrationLists* lists) {}
  // The trial policy tokens are validated against (null: trials are not supported).
  virtual const render_common::TrialPolicy* GetTrialPolicy() { return nullptr; }
  virtual void AddPlugins(std::vector<PluginRegistration>* plugins) {}
  virtual std::u16string GetLocalizedResourceString(int32_t message_id) { return {}; }
  virtual std::string_view GetResourceData(int32_t resource_id, float scale_factor) { return {}; }
  // The policy answer the rendering library asks for (null: none).
  virtual const char* GetPolicyAnswer() { return nullptr; }
  // Adds or replaces the browser's URL loaders (by scheme) once, when pages first load.
  virtual void RegisterUrlLoaders(UrlLoaderRegistry* registry) {}

  // The role clients the main routine installed; owned by the delegate that created them, null
  // when the role is not this process's.
  BrowserClient* browser = nullptr;
  GpuClient* gpu = nullptr;
  RendererClient* renderer = nullptr;
  UtilityClient* utility = nullptr;
};

// The process-wide engine client; null until the main routine installs one. Not owned.
EngineClientBase* GetEngineClient();
void SetEngineClient(EngineClientBase* client);

}  // namespace engine

#endif  // BRONTILE_ENGINE_MAIN_ENGINE_CLIENT_H_
