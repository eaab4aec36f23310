// What the page object stands on: the holder that owns a page (InspectableContents), the script
// session of a page's browser context, the page's zoom helper and the script objects of
// transferred message ports.
#ifndef BRONTILE_RUNTIME_API_PAGE_PAGE_SERVICES_H_
#define BRONTILE_RUNTIME_API_PAGE_PAGE_SERVICES_H_

#include <v8.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "base/memory/ref_counted.h"
#include "base/supports_user_data.h"
#include "base/time/time.h"
#include "base/values/variant_value.h"
#include "engine/browser/agent_host.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/prefs/pref_service.h"
#include "engine/browser/download/download_manager.h"
#include "engine/browser/extension_registry.h"
#include "engine/browser/page_contents.h"
#include "engine/browser/spellcheck/spell_check_service.h"
#include "engine/common/message_port_endpoint.h"
#include "runtime/api/page/message_port_object.h"
#include "runtime/browser/session_context.h"
#include "runtime/browser/window/native_browser_view.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/common/exit_cleanup.h"
#include "runtime/common/script_error_thrower.h"
#include "runtime/win/widget_inspectable_view.h"

namespace runtime {

class ScriptArguments;

// What the developer-tools host tells the page it inspects (the page object). Operations of the
// front end's files and folders do nothing here unless the delegate takes them over.
class InspectableDelegate {
 public:
  virtual ~InspectableDelegate() = default;
  // The front end loaded and its dock state was applied; it closed; its page took the focus.
  virtual void OnDeveloperToolsOpened() {}
  virtual void OnDeveloperToolsClosed() {}
  virtual void OnDeveloperToolsFocused() {}
  // The front-end page passed on the engine's one notification (see FrontendPageNotice).
  virtual void OnDeveloperToolsNotice() {}
  // The front end sent the action message (kFrontendActionMessage).
  virtual void OnDeveloperToolsActionRequested() {}
  // The front end asked the inspected page to reload, and to open an address.
  virtual void OnDeveloperToolsReloadRequested() {}
  virtual void OnDeveloperToolsOpenAddress(const std::string& url) {}
  virtual void OnDeveloperToolsColorPicker(bool active) {}
  // The front end saves a resource to a file (asking where on the first save and with save-as),
  // and appends to a file it saved.
  virtual void OnDeveloperToolsSaveToFile(const std::string& url, const std::string& content, bool save_as) {}
  virtual void OnDeveloperToolsAppendToFile(const std::string& url, const std::string& content) {}
};

// How the front end's embedder messages name the host's operations, and the host's calls of the
// front end (all on the front end's kFrontendApiObject).
inline constexpr char kFrontendAckMethod[] = "embedderMessageAck";
inline constexpr char kFrontendDispatchMethod[] = "dispatchMessage";
inline constexpr char kFrontendChunkMethod[] = "dispatchMessageChunk";
inline constexpr char kFrontendDockMethod[] = "setDockSide";
inline constexpr char kFrontendExtensionsMethod[] = "addExtensions";
inline constexpr char kFrontendStreamWriteMethod[] = "streamWrite";
inline constexpr char kFrontendInspectedPageMethod[] = "setInspectedPageId";
// The members of an embedder message.
inline constexpr char kEmbedderMethodKey[] = "method";
inline constexpr char kEmbedderParamsKey[] = "params";
inline constexpr char kEmbedderIdKey[] = "id";
// The one message the host does not dispatch: the page hears it as an action request.
inline constexpr char kFrontendActionMessage[] = R"({"id":0,"method":"requestAction","params":[]})";
// Protocol messages of at least this many bytes reach the front end in chunks of this size.
inline constexpr size_t kProtocolChunkSize = 33554432;
// The dock mode that keeps the front end in a window of its own.
inline constexpr char kDetachedDockMode[] = "detach";
// The front end's setting of its dock side.
inline constexpr char kFrontendDockSetting[] = "currentDockState";
// The dock sides beside the window's caption buttons, and the state the front end is told in
// their place when the inspected page's window draws its caption buttons over its content.
inline constexpr char kDockSideRight[] = "right";
inline constexpr char kDockSideLeft[] = "left";
inline constexpr char kUndockedDockState[] = "undocked";
static_assert(sizeof(kFrontendAckMethod) - 1 == 18 && sizeof(kFrontendDispatchMethod) - 1 == 15 &&
              sizeof(kFrontendChunkMethod) - 1 == 20 && sizeof(kDetachedDockMode) - 1 == 6 &&
              sizeof(kFrontendDockSetting) - 1 == 16 && sizeof(kDockSideRight) - 1 == 5 &&
              sizeof(kDockSideLeft) - 1 == 4);

class FrontendResourceLoader;
class FrontendHostEndpoint;
class FrontendWorkspace;

// The undocked front-end window's bounds from their preference: a missing or non-dictionary value
// gives all zero; members default to {0, 0, 800, 600}; a width or height below 100 gives
// 800 x 600 at the same origin; an origin on no display is centred on the primary display.
WindowRect FrontendBoundsFromPreference(const Json::Value* stored);

// Owns the inspected page and hosts its developer tools: the front end's page (made on demand, or
// one the application supplies), attached to the page's debugging agent, shown by the view
// docked or in a window of its own, its bounds, zoom and settings kept in the session's
// preferences. Messages go both ways: the front end's embedder messages are dispatched to the
// operations below and acknowledged; the host calls functions of the front end's API object and
// relays the agent's protocol messages, in chunks when they are large.
class InspectableContents : public InspectableViewSource,
                            public InspectableViewHost,
                            public engine::AgentHostClient,
                            public engine::PageContentsObserver,
                            public engine::PageContentsDelegate {
 public:
  // Owns the page.
  InspectableContents(std::unique_ptr<engine::PageContents> page, bool is_guest);
  // Inspects a page that somebody else owns.
  InspectableContents(engine::PageContents* page, bool is_guest);
  // Tests: no page; the context and the preferences in place of the page's.
  InspectableContents(engine::BrowserContext* context, engine::PrefService* prefs, bool forces_view);
  InspectableContents(const InspectableContents&) = delete;
  InspectableContents& operator=(const InspectableContents&) = delete;
  ~InspectableContents() override;

  engine::PageContents* inspected_page() const { return page_; }
  bool owns_page() const { return owned_ != nullptr; }
  bool is_guest() const { return is_guest_; }
  // Gives the page up without destroying it: the owned page, or null when it was never ours. The
  // front end goes with it.
  std::unique_ptr<engine::PageContents> ReleaseInspectedPage();
  void SetInspectableDelegate(InspectableDelegate* delegate) { delegate_ = delegate; }
  InspectableDelegate* inspectable_delegate() const { return delegate_; }

  // InspectableViewSource: the view, made on first request (null once the page is gone).
  views::View* GetInspectableView() override;
  engine::PageContents* GetSourcePage() override { return page_; }
  WidgetInspectableView* inspectable_view() const { return view_.get(); }
  // Who hears of the view's layout (the page object); kept for a view made later.
  void SetInspectableViewTarget(InspectableViewTarget* target);

  // InspectableViewHost:
  engine::PageContents* GetInspectedContents() override { return page_; }
  // The application's front-end page when set, else the owned one, else null.
  engine::PageContents* GetFrontendContents() override;
  bool InspectableForcesView() const override { return forces_view_; }
  void CloseFrontend() override;
  WindowRect GetSavedFrontendBounds() const override { return frontend_bounds_; }
  // Stored in the preferences too.
  void SaveFrontendBounds(const WindowRect& bounds) override;

  // The dock mode: kDetachedDockMode keeps the front end undocked (the dock state stays);
  // anything else may dock and is the dock state.
  void ChooseDockMode(const std::string& mode);
  bool can_dock() const { return can_dock_; }
  const std::string& dock_state() const { return dock_state_; }
  void SetFrontendTitle(const std::u16string& title);
  // Makes the front end's page, attaches to the page's agent and loads the front end; an open
  // front end is only shown again.
  void ShowFrontend(bool activate);
  bool IsFrontendViewShowing() const;
  std::u16string GetFrontendViewTitle() const;
  // The application's own front-end page, used from the next ShowFrontend; ignored (false) while
  // an owned front-end page exists.
  bool SetExternalFrontend(engine::PageContents* page);
  // Detaches from the current agent (if any) and attaches to `host`.
  void AttachInspectableToTarget(base::RefPtr<engine::AgentHost> host);
  engine::AgentHost* agent_host() const { return agent_host_.get(); }
  bool frontend_loaded() const { return frontend_loaded_; }
  // The front end's address: the front-end page, with the docking suffix when it may dock.
  std::string FrontendAddress() const;
  // Tests and old callers: the front end's page without making one.
  void set_frontend_page(engine::PageContents* page) { external_frontend_ = page; }
  void set_forces_view(bool forces_view) { forces_view_ = forces_view; }
  bool IsFrontendShown() const { return view_ && view_->IsFrontendShown(); }

  // Calls `method` of the front end's `object` with the leading run of given values (a none value
  // ends the list); dropped when there is no front end. `reply` hears the call's value.
  using FrontendReply = base::BoundCallback<void(base::VariantValue result)>;
  void CallFrontendFunction(const std::string& object, const std::string& method,
                            base::VariantValue first = base::VariantValue(),
                            base::VariantValue second = base::VariantValue(),
                            base::VariantValue third = base::VariantValue(), FrontendReply reply = {});
  // The front end's embedder message: {method, params (a list, or absent), id (0 when absent)}.
  void HandleEmbedderMessage(const Json::Value& message);
  // The same from the front end's text; the action message is not dispatched.
  void HandleEmbedderMessageText(std::string_view text);
  void AcknowledgeFrontendMessage(int32_t id, std::optional<base::VariantValue> result);

  // The message operations (what the front end's embedder messages reach).
  void ReattachInspectionTarget(FrontendReply reply);
  void ApplyStoredZoom();
  void RequestFrontendClose();
  void OnFrontendLoaded();
  void SetInspectedPageLayout(const views::Rect& bounds);
  void OnInspectedAddressChanged(const std::string& url);
  void FetchResourceForFrontend(FrontendReply reply, const std::string& url, const std::string& headers,
                                int32_t stream_id);
  void SetFrontendDocked(FrontendReply reply, bool docked);
  void OpenAddressFromFrontend(const std::string& url);
  void StepZoomUp();
  void StepZoomDown();
  void ResetFrontendZoom();
  void ForwardFrontendProtocolMessage(const std::string& message);
  Json::Value GetFrontendSettings() const;
  void SetFrontendSetting(const std::string& name, const std::string& value);
  void RemoveFrontendSetting(const std::string& name);
  void ClearFrontendSettings();
  void RegisterExtensionScript(const std::string& origin, const std::string& script);
  const std::map<std::string, std::string>& extension_scripts() const { return extension_scripts_; }
  // The workspace folders of the front end, made on first use.
  FrontendWorkspace* workspace();
  engine::PrefService* preferences() const { return prefs_; }
  double stored_zoom_level() const;

  // Resource loads (frontend_resource_loader.h).
  void AddFrontendLoader(std::unique_ptr<FrontendResourceLoader> loader);
  void RemoveFrontendLoader(FrontendResourceLoader* loader);
  const std::vector<std::unique_ptr<FrontendResourceLoader>>& frontend_loaders() const { return loaders_; }

  // engine::AgentHostClient: the agent's messages go to the front end once it has loaded.
  void OnProtocolMessage(engine::AgentHost* host, std::string_view message) override;
  void OnAgentHostClosed(engine::AgentHost* host) override;

  // Tests: the front end's calls go to `sink` (and a front end is taken to exist); the front end
  // counts as opened (a dispatcher exists) without a page. The arguments live for the call only.
  using FrontendCallSink = std::function<void(const std::string& method, const base::VariantValue::List& arguments)>;
  void SetFrontendCallSinkForTesting(FrontendCallSink sink) { call_sink_ = std::move(sink); }
  // Tests and benchmarks: the front end's calls go to `sink` as the script text its frame would run
  // (and a front end is taken to exist); a call sink comes first.
  using FrontendScriptSink = std::function<void(const std::string& code)>;
  void SetFrontendScriptSinkForTesting(FrontendScriptSink sink) { script_sink_ = std::move(sink); }
  void OpenFrontendSessionForTesting() { dispatcher_open_ = true; }

 private:
  friend class FrontendHostEndpoint;
  void ReadStoredBounds();
  void FrontendTeardown();
  void ObserveFrontend(engine::PageContents* page);
  void CreateFrontendHost(engine::FrameHost* frame);
  void AddExtensions();
  void SetZoomLevelOnFrontend(double level);
  // CallFrontendFunction with its arguments made: `arguments` stay the caller's.
  void CallFrontendWithArguments(const std::string& object, const std::string& method,
                                 const base::VariantValue::List& arguments, FrontendReply reply);
  // The front-end page's main frame (null without one), and a call's script text run there (or
  // handed to the script sink).
  engine::FrameHost* FrontendFrame();
  void RunFrontendScript(engine::FrameHost* frame, const std::string& code, FrontendReply reply);
  engine::PrefService* prefs() const { return prefs_; }
  // The inspected page's context (the tests' one without a page).
  engine::BrowserContext* browser_context() const { return page_ ? page_->browser_context() : context_; }

  // engine::PageContentsObserver (of the front-end page):
  void OnPageDestroyed(engine::PageContents* page) override;
  void OnPageFocused() override;
  void ReadyToCommitNavigation(const engine::NavigationInfo& navigation) override;
  void DidFinishNavigation(const engine::NavigationInfo& navigation) override;
  void RenderFrameHostChanged(engine::FrameHost* old_host, engine::FrameHost* new_host) override;
  // engine::PageContentsDelegate (of the front-end page):
  void CloseContents(engine::PageContents* page) override;

  std::unique_ptr<engine::PageContents> owned_;
  engine::PageContents* page_ = nullptr;
  const bool is_guest_;
  WindowRect frontend_bounds_;
  bool can_dock_ = true;
  std::string dock_state_;
  std::u16string title_;
  bool activate_ = true;
  InspectableDelegate* delegate_ = nullptr;
  engine::PrefService* prefs_ = nullptr;
  engine::BrowserContext* context_ = nullptr;
  std::unique_ptr<engine::PageContents> owned_frontend_;
  engine::PageContents* external_frontend_ = nullptr;
  engine::PageContents* observed_frontend_ = nullptr;
  bool forces_view_ = false;
  bool frontend_loaded_ = false;
  // The front end is open (the dispatcher of its messages exists).
  bool dispatcher_open_ = false;
  base::RefPtr<engine::AgentHost> agent_host_;
  std::unique_ptr<FrontendHostEndpoint> frontend_host_;
  std::vector<std::unique_ptr<FrontendResourceLoader>> loaders_;
  std::map<std::string, std::string> extension_scripts_;
  std::unique_ptr<FrontendWorkspace> workspace_;
  FrontendCallSink call_sink_;
  FrontendScriptSink script_sink_;
  // The script text of a protocol message's chunk calls (or, with a call sink, their arguments:
  // the piece and the total size), kept while the front end is loaded so that the next long
  // message is written into pages already in use rather than into fresh ones of 32 MiB a piece.
  std::string chunk_script_;
  base::VariantValue::List chunk_arguments_;
  InspectableViewTarget* view_target_ = nullptr;
  std::unique_ptr<WidgetInspectableView> view_;
  base::WeakReferenceFactory<InspectableContents> weak_factory_{this};
};

// The partitions whose name starts with this prefix keep their data on disk; every other named
// partition lives in memory. The empty partition is the default (persistent) one.
inline constexpr char kPersistentPartitionPrefix[] = "persist:";

// The script object of a session context (the class `Session`, an event emitter). It lives until
// the script environment's exit cleanup, keeping its own wrapper; it tells script of the context's
// new downloads, dictionary downloads and extensions, and owns the objects its properties show.
class Session : public EngineWrappable<Session>,
                public ExitCleanupMember,
                public engine::SpellCheckService::DictionaryObserver,
                public engine::ExtensionRegistry::Observer,
                public engine::DownloadManager::Observer {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  Session(v8::Isolate* isolate, SessionContext* context);
  ~Session() override;
  const char* GetTypeName() override;

  // Null once the context has gone (at the end of the run, before the script engine).
  SessionContext* context() const { return context_; }
  const std::string& token() const { return token_; }
  // The context is being destroyed: every link to it is let go.
  // `context_going`: the context is being destroyed, its services perhaps already gone.
  void DetachFromContext(bool context_going = false);
  // Keeps the wrapper alive for as long as the session lives.
  void HoldWrapper(v8::Isolate* isolate, v8::Local<v8::Object> wrapper);

  // Emits `name` with a new event object and the values; true when a listener prevented the
  // default. Nothing is emitted (false) without a wrapper.
  bool EmitSessionEvent(std::string_view name, std::vector<v8::Local<v8::Value>> values = {});

  // Script methods and properties.
  // Resolves the host through the session's network context: {endpoints: [{address, family}]}, or
  // a rejection with the network error's text. The second argument may hold lookup options.
  v8::Local<v8::Value> LookupHost(std::string host, ScriptArguments* args);
  // The proxy the session would use for a URL, as text ("DIRECT", "PROXY host:port", ...).
  v8::Local<v8::Value> LookupProxy(ScriptArguments* args);
  // Stores a proxy configuration ({scriptUrl, serverRules, bypassRules, kind}) in the session's
  // settings; resolves once it is stored.
  v8::Local<v8::Value> ApplyProxySettings(ScriptArguments* args);
  // Stored data and the network context (session_storage_methods.cc).
  // Deletes stored data by kind ({storageTypes}), quota class ({quotaTypes}) and origin
  // ({originUrl}); resolves once it is gone. Options that do not convert keep the defaults.
  v8::Local<v8::Value> EraseStorage(ScriptArguments* args);
  // Writes what the default storage partition holds pending (its preferences) now.
  void FlushStorage();
  // The bytes of the HTTP cache; the network error's text when the cache cannot be read.
  v8::Local<v8::Value> MeasureCacheSize();
  v8::Local<v8::Value> PurgeCache();
  // Closes the idle connections of the session's HTTP client.
  v8::Local<v8::Value> NetworkTaskAlpha();
  // Empties the authentication cache (further arguments are ignored).
  v8::Local<v8::Value> PurgeUnfilteredNetworkData(ScriptArguments* args);
  // Forgets the connection-error reports of every time and origin.
  v8::Local<v8::Value> PurgeNetworkDataRange();
  // Empties the host cache.
  v8::Local<v8::Value> NetworkTaskBeta();
  // {disconnected, delay (milliseconds), downlinkRate, uplinkRate (bytes per second)} for the
  // session's later loads; clearNetworkProfile restores the default.
  void SetNetworkProfile(v8::Local<v8::Object> options);
  void ClearNetworkProfile();
  // Moves the HTTP cache to an absolute folder; anything else throws and changes nothing.
  void SetCacheFolder(ScriptArguments* args);
  // Deletes the stored data of the origins of {urlSet} (every origin for an empty or absent list).
  v8::Local<v8::Value> PurgeUrlData(v8::Local<v8::Object> options);

  // Settings (session_settings_methods.cc).
  void SetDownloadFolder(base::FilePath path);
  // The servers integrated authentication answers, for every session.
  void SetAuthAllowList(std::string allow_list);
  // The session's user agent and, with a second text, its accepted languages.
  void ChangeUserAgent(std::string user_agent, ScriptArguments* args);
  std::string CurrentUserAgent();
  void ApplyTlsOptions(std::unique_ptr<ipc::bindings::IpcValue80> options);
  // The whole body of the request-body pipe with that id (a promise of a byte buffer).
  v8::Local<v8::Value> ReadHeldData(v8::Isolate* isolate, std::string id);
  void SetPreloadPaths(std::vector<base::FilePath> paths);
  // The preload list as an array of path texts.
  v8::Local<v8::Value> PreloadPaths(v8::Isolate* isolate);

  // Handlers (session_handler_methods.cc): null removes, a function installs, anything else raises.
  // The certificate handler is the network context's certificate-verifier client (replacing one
  // ends the previous client).
  void HandleCertificateChecks(v8::Local<v8::Value> handler, ScriptArguments* args);
  void HandlePermissionRequests(v8::Local<v8::Value> handler, ScriptArguments* args);
  void HandlePermissionChecks(v8::Local<v8::Value> handler, ScriptArguments* args);
  void HandleDisplayCapture(v8::Isolate* isolate, v8::Local<v8::Value> handler);
  void HandleDevicePermissions(v8::Local<v8::Value> handler, ScriptArguments* args);
  void HandleAllowedKinds(v8::Local<v8::Value> handler, ScriptArguments* args);
  void HandleDetailsRequests(v8::Local<v8::Value> handler, ScriptArguments* args);
  // Downloads and warm-up (session_download_methods.cc).
  // Downloads a URL with the optional {headerMap}; the session reports the item.
  void StartDownload(std::string url, ScriptArguments* args);
  // Makes an interrupted item again from {target, urlList, mediaType, startOffset, totalLength,
  // modifiedStamp, entityTag, startedAt (milliseconds since 1970)}.
  void RestoreDownload(v8::Local<v8::Object> options);
  // Opens {socketCount} (1 to 6, default 1) connections to {address} ahead of use.
  void WarmUpConnections(v8::Local<v8::Object> options, ScriptArguments* args);

  // Extensions (session_extension_methods.cc). Installs the extension of an absolute folder in a
  // session kept on disk ({allowFileLinks}); a promise of its description.
  v8::Local<v8::Value> InstallExtension(base::FilePath path, ScriptArguments* args);
  void UninstallExtension(std::string extension_id);
  // The installed extension's description, or null.
  v8::Local<v8::Value> ExtensionById(v8::Isolate* isolate, std::string extension_id);
  // Every installed extension but packaged apps, enabled ones first.
  v8::Local<v8::Value> ListExtensions(v8::Isolate* isolate);

  // Spell checking (session_spelling_methods.cc).
  v8::Local<v8::Value> SpellingLanguages(v8::Isolate* isolate);
  // Every code must stand for a supported language (else nothing is written); an empty list turns
  // checking off.
  void UseSpellingLanguages(ScriptErrorThrower thrower, std::vector<std::string> codes);
  // Resolves with the custom dictionary's words once they are read.
  v8::Local<v8::Value> CustomWords(v8::Isolate* isolate);
  // False in memory, without a spell checker, or when the store refuses the word.
  bool AddCustomWord(std::string word);
  // Sends the session's custom words to its live renderers, once the dictionary's file is read.
  void SendCustomWordsToRenderers();
  bool RemoveCustomWord(std::string word);
  void SetSpellingActive(bool active);
  bool IsSpellingActive();

  bool PersistsToDisk();
  v8::Local<v8::Value> GetStorageFolder(v8::Isolate* isolate);
  // The session's cookies object, made on the first read.
  v8::Local<v8::Value> GetCookieStore(v8::Isolate* isolate);
  // The session's network log recorder, made on the first read.
  v8::Local<v8::Value> GetNetworkLog(v8::Isolate* isolate);
  v8::Local<v8::Value> GetProtocolHandlers(v8::Isolate* isolate);
  // The view of the running workers, made on first read.
  v8::Local<v8::Value> GetWorkerRegistry(v8::Isolate* isolate);
  // The session's request hooks, made on first use and kept for the session's life.
  v8::Local<v8::Value> GetRequestHooks(v8::Isolate* isolate);

  // engine::DownloadManager::Observer:
  void OnDownloadCreated(engine::DownloadManager* manager, engine::DownloadItem* item) override;
  void OnManagerGoingDown(engine::DownloadManager* manager) override;
  // engine::SpellCheckService::DictionaryObserver:
  // A frame of the session's pages hinted at a connection it expects (network_hints_handler.cc):
  // `connect-hint` with the URL text and the credentials flag.
  void OnConnectionHint(const std::string& url, bool allow_credentials);
  void OnDictionaryDownloadBegin(const std::string& language) override;
  void OnDictionaryDownloadSuccess(const std::string& language) override;
  void OnDictionaryDownloadFailure(const std::string& language) override;
  void OnDictionaryInitialized(const std::string& language) override;
  // engine::ExtensionRegistry::Observer:
  void OnExtensionLoaded(const engine::ExtensionInfo& extension) override;
  void OnExtensionReady(const engine::ExtensionInfo& extension) override;
  void OnExtensionUnloaded(const engine::ExtensionInfo& extension) override;
  void OnRegistryGoingDown() override;

 private:
  void EmitLanguageEvent(std::string_view name, const std::string& language);
  void EmitExtensionEvent(std::string_view name, const engine::ExtensionInfo& extension);

  v8::Global<v8::Object> own_wrapper_;
  v8::Global<v8::Object> cookie_store_;
  v8::Global<v8::Object> network_log_;
  v8::Global<v8::Object> protocol_handlers_;
  v8::Global<v8::Object> worker_registry_;
  v8::Global<v8::Object> request_hooks_;
  v8::Isolate* isolate_;
  std::string token_;
  SessionContext* context_;
  engine::DownloadManager* download_manager_ = nullptr;
  engine::ExtensionRegistry* extension_registry_ = nullptr;
  engine::SpellCheckService* spell_check_ = nullptr;
};

struct SessionHandle {
  v8::Local<v8::Object> wrapper;
  Session* session = nullptr;
};

// The class `Session` in the isolate's current context (its template built once per isolate);
// every session wrapper is made from it.
v8::Local<v8::Function> GetSessionConstructor(v8::Local<v8::Context> context);
// The session attached to the context, or null; never makes one.
Session* GetSessionForContext(engine::BrowserContext* context);
// The context's session and its wrapper, made when needed (then `session-opened` is emitted).
// Empty for a null context, a context that is not a session's, or when no wrapper can be made.
SessionHandle GetOrCreateSession(v8::Isolate* isolate, engine::BrowserContext* context);
// The session of a partition: empty gives the default session, kPersistentPartitionPrefix a
// persistent one, anything else an in-memory one. The options reach a context only when it is
// made.
SessionHandle SessionFromPartition(v8::Isolate* isolate, const std::string& partition,
                                   base::VariantValue options = base::VariantValue());
// The persistent session of a data folder; empty for an empty or relative path, after rejecting a
// dropped promise with the reason (so that script hears of it as an unhandled rejection).
std::optional<SessionHandle> SessionFromPath(v8::Isolate* isolate, const base::FilePath& path,
                                             base::VariantValue options = base::VariantValue());
// Called with each new session's wrapper (the application object emits `session-opened`).
using SessionOpenedHandler = void (*)(v8::Isolate* isolate, v8::Local<v8::Object> session);
void SetSessionOpenedHandler(SessionOpenedHandler handler);
// The supported spell-check languages, and where dictionaries come from (for every session);
// the plain functions of the session's prototype.
v8::Local<v8::Value> AvailableSpellingLanguages(v8::Isolate* isolate);
void SetDictionarySource(ScriptErrorThrower thrower, std::string url);

// A restored download's start time from script milliseconds since 1970: 0 and NaN give the null
// time, the infinities the largest and smallest times; sums past the range saturate.
base::Time DownloadStartTimeFromScript(double milliseconds_since_1970);

// The session's user agent when it has one, else the process-wide one.
std::string GetSessionUserAgent(const Session* session);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_PAGE_SERVICES_H_
