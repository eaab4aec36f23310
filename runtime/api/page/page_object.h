// The script-facing object of one page in the browser process: one per page, registered under a
// process-wide id and linked from its page. It observes its page, is its delegate and, through its
// InspectableContents, owns it (unless the page belongs to somebody else: background pages and
// attached webviews). Everything here runs on the browser's UI thread.
//
//   PageObjectHandle handle = GetOrCreatePageObject(isolate, page);  // same object every time
//   FindPageObjectById(handle.object->id()) == handle.object;
//   DestroyPageObject(handle.object);   // at once for webviews and after shutdown, else posted
#ifndef BRONTILE_RUNTIME_API_PAGE_PAGE_OBJECT_H_
#define BRONTILE_RUNTIME_API_PAGE_PAGE_OBJECT_H_

#include <v8.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/files/file_path.h"
#include "base/task/task_runner.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/page_contents.h"
#include "runtime/api/page/guest_page_delegate.h"
#include "engine/common/input_events.h"
#include "runtime/api/page/page_services.h"
#include "runtime/browser/page_zoom_controller.h"
#include "runtime/browser/offscreen/frame_subscriber.h"
#include "runtime/browser/window/native_window.h"
#include "runtime/browser/navigation_veto_throttle.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/common/exit_cleanup.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_dictionary.h"

namespace runtime {

class NativeWindow;

enum class PageType : int32_t {
  kBackgroundPage = 0,
  kWindow = 1,
  kBrowserView = 2,
  kRemote = 3,
  kWebView = 4,
  kOffscreen = 5,
};

// The script name of a page type.
const char* PageTypeName(PageType type);
// The same for any value: empty for one outside the six types.
std::string PageTypeToName(int32_t type);

// The event of a load that cannot start: (error code, its short text, URL, true).
inline constexpr char kLoadFailedEvent[] = "load-failed";

// The event a page object's wrapper emits when its page goes, and the internal one it emits when
// the object itself is being destroyed.
inline constexpr char kPageDestroyedEvent[] = "destroyed";
inline constexpr char kPageDestroyingEvent[] = "destroying";

struct PageObjectHandle;
class ExclusiveAccessManager;
class EyeDropper;

// Native code that follows a page object (the windows and views that show its page).
class PageObjectObserver {
 public:
  virtual ~PageObjectObserver() = default;
  // The page asked to be closed.
  virtual void OnPageClosing() {}
  // The page asked to move or resize its window (and script did not prevent it).
  virtual void OnPageBoundsChangeRequested(const engine::ContentsRect& bounds) {}
  // The page asked to be brought to the front.
  virtual void OnPageActivationRequested() {}
  // The page's title changed (explicitly set, or taken from an untitled file's name).
  virtual void OnPageTitleUpdated(const std::u16string& title, bool explicitly_set) {}
  // The page's before-unload handlers ran: `proceed` is false when one cancelled the unload.
  virtual void OnPageBeforeUnloadFired(bool proceed) {}
  // The page's renderer stopped answering, and answers again.
  virtual void OnPageUnresponsive() {}
  virtual void OnPageResponsive() {}
};

class PageObject : public EngineWrappable<PageObject>,
                   public ExitCleanupMember,
                   public engine::PageContentsObserver,
                   public engine::PageContentsDelegate,
                   public AttachedPage,
                   public InspectableViewTarget,
                   public InspectableDelegate {
 public:
  static const WrapperTypeInfo kWrapperInfo;
  ~PageObject() override;

  const char* GetTypeName() override;
  WrappableTemplateBuilder GetObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl) override;

  int32_t id() const { return id_; }
  PageType type() const { return type_; }
  bool throttle_when_hidden() const { return throttle_when_hidden_; }
  bool developer_tools_allowed() const { return developer_tools_allowed_; }
  PageObject* embedder() const { return embedder_; }
  bool attached() const { return attached_; }
  void set_attached(bool attached) { attached_ = attached; }
  int32_t find_request_counter() const { return find_request_counter_; }
  // The page; null once it is gone or was released.
  engine::PageContents* page() const { return page_; }
  InspectableContents* inspectable() const { return inspectable_.get(); }
  PageZoomController* zoom_controller() const { return zoom_controller_; }
  // A webview's delegate (null for other pages).
  GuestPageDelegate* guest_delegate() const { return guest_delegate_.get(); }
  engine::BrowserContext* browser_context() const { return browser_context_; }
  NativeWindow* owner_window() const { return owner_window_.get(); }
  v8::Isolate* isolate() const { return isolate_; }
  // The languages the page's renderer announces, most wanted first.
  const std::string& accept_languages() const { return accept_languages_; }
  base::WeakReference<PageObject> GetWeakReference() { return weak_factory_.GetWeakReference(); }

  // InspectableViewTarget: the front-end window takes the page's title, and the icon of the page's
  // window (none while the page has no window, or it has no icon).
  std::u16string GetFrontendPageTitle() override { return GetTitle(); }
  platform::IconHandle GetDeveloperToolsWindowIcon() override;

  // The wrapper, made on first request (an instance of the page class); empty when none can be
  // made.
  v8::MaybeLocal<v8::Object> GetWrapperHandle();

  // Script methods of the page class (page_methods.cc).
  void Destroy();
  // (URL, options): options absent or undefined are none; another non-object raises the
  // conversion error.
  void LoadUrl(std::string url, ScriptArguments* args);
  void Reload();
  void ReloadIgnoringCache();
  // (URL, options?): options {headers: {name: value}}; headers of another shape raise an error.
  void DownloadUrl(std::string url, ScriptArguments* args);
  std::string GetUrl();
  std::u16string GetTitle();
  bool IsLoading();
  bool IsLoadingMainFrame();
  bool IsWaitingForResponse();
  void Stop();
  bool CanNavigateBack();
  void NavigateBack();
  bool CanNavigateForward();
  void NavigateForward();
  bool CanNavigateToOffset(int32_t offset);
  void NavigateToOffset(int32_t offset);
  bool CanNavigateToIndex(int32_t index);
  void NavigateToIndex(int32_t index);
  int32_t GetActiveHistoryIndex();
  void ClearHistory();
  int32_t GetHistoryLength();
  void SetUserAgent(std::string user_agent);
  bool IsOffscreen();
  std::string GetType();
  // (options?): {runUnloadHandlers: true} asks the page's before-unload handlers first.
  void Close(ScriptArguments* args);
  bool IsFullscreen() { return IsFullscreenForTabOrPending(page_); }
  // The owner window left full screen: page fullscreen that depended on it ends too.
  void OnOwnerWindowLeftFullScreen();
  void NoOp() {}
  int32_t GetId() { return id_; }
  // The engine's id of the page's renderer process (1, 2, ...), and the system's; 0 without one.
  int32_t GetRendererProcessId();
  int32_t GetRendererSystemProcessId();
  // The `mainFrame` property: the page's main frame as a frame object (null without one).
  v8::Local<v8::Value> GetPageMainFrame();
  // The page's debugger, made on first read and kept (debugger_object.cc).
  v8::Local<v8::Value> GetDebugger();
  // (options): the options of the next page this page opens (setNextChildOptions).
  void SetNextChildOptions(ScriptArguments* args);
  // The page scripts its renderer runs before the page's own: the session's absolute preload
  // paths (a relative one is skipped and logged), then the page's `pageScriptFile`, when set.
  std::vector<base::FilePath> PreloadScriptPaths();
  v8::Local<v8::Value> GetPreloadScriptPaths();
  // The page's own preload (its preferences' pageScriptFile), undefined without one; the framework's
  // script hands it on to the windows the page opens.
  v8::Local<v8::Value> GetOwnPageScriptFile();
  // Renderer and media state.
  bool IsSamePage(v8::Local<v8::Value> other);
  bool IsCrashed();
  v8::Local<v8::Value> GetStoredWebPreferences();
  v8::Local<v8::Value> GetHostPage();
  void CopyImageAt(int32_t x, int32_t y);
  bool IsBeingCaptured();
  void Focus();
  bool IsFocused();
  // Input as the page's widget receives it (page_input_methods.cc).
  void SendInputEvent(v8::Local<v8::Value> event);
  void ResumePainting();
  void PausePainting();
  bool IsPainting();
  void SetFrameRate(int32_t rate);
  int32_t GetFrameRate();
  void TerminateRenderer();
  v8::Local<v8::Promise> GetRendererMemoryInfo();
  v8::Local<v8::Value> SavePage(base::FilePath path, std::string type_name, ScriptArguments* args);
  v8::Local<v8::Promise> WriteHeapSnapshot(base::FilePath path);
  bool IsBackgroundThrottlingEnabled();
  void SetBackgroundThrottled(bool throttled);
  void SetMuted(bool muted);
  bool IsMuted();
  bool IsPlayingAudio();
  std::string GetUserAgent();
  std::string GetRtcAddressPolicy();
  void SetRtcAddressPolicy(std::string policy);
  v8::Local<v8::Value> GetRtcUdpPortRange();
  void SetRtcUdpPortRange(v8::Local<v8::Value> value);
  // Printing (page_print_methods.cc): (options?, callback?) prints to a printer; (options?) a
  // promise of the bytes of a PDF document.
  void Print(ScriptArguments* args);
  v8::Local<v8::Promise> PrintToPdf(ScriptArguments* args);
  // Capture, drag and the page's view (page_capture_methods.cc).
  // (rectangle?, options?): a promise of the page's pixels as a native image.
  v8::Local<v8::Promise> CapturePage(ScriptArguments* args);
  // ({files | file, icon}): a drag of the files out of the page's window.
  void StartDrag(v8::Local<v8::Value> item);
  // An 8-byte buffer with the page's native view handle (0 without a view).
  v8::Local<v8::Value> GetNativeViewHandle();
  // (requesting page object): an id under which the requester may open a stream of this page.
  std::string GetCaptureSourceId(v8::Local<v8::Value> requester);
  void RequestRepaint();
  // Frames of the page's view streamed to a callback ((only-dirty flag?, callback); a second
  // subscription replaces the first), and the end of that (page_offscreen_methods.cc).
  void SubscribeToFrames(ScriptArguments* args);
  void UnsubscribeFromFrames();
  // The subscription follows the page's current view.
  void FollowFrameSubscriptionView();
  // An off-screen page's mouse and wheel input goes through its view; false for other pages.
  bool SendOffscreenInput(const engine::InputEventBase& event);
  // An off-screen page's view draws itself again; false for other pages.
  bool RepaintOffscreenView();
  v8::Local<v8::Value> GetOwnerWindow();
  void SetAnimationPolicy(std::string policy);
  void AttachToEmbedderFrame(v8::Local<v8::Value> embedder, int32_t instance_id);
  // Undoes the attachment: the page leaves its embedder's guest list and stops following its zoom.
  void DetachFromEmbedder();
  // (page object?): the page follows the other page's owner window, and its view is shown.
  void SetEmbeddingPage(ScriptArguments* args);
  v8::Local<v8::Value> GetOpener();
  // AttachedPage: whether the page lets its hidden window throttle it.
  bool GetAttachedPageFlag() const override { return throttle_when_hidden_; }
  // Editing commands of the focused text control.
  void Undo();
  void Redo();
  void Cut();
  void Copy();
  void CenterSelection();
  void Paste();
  void PasteMatchingStyle();
  void DeleteSelection();
  void SelectAll();
  void CollapseSelection();
  void ScrollToTop();
  void ScrollToBottom();
  void ReplaceSelection(std::u16string text);
  void ReplaceMisspelling(std::u16string text);
  // (options): {start, findFlagB} move the selection's start and end.
  void AdjustSelection(ScriptArguments* args);
  // Find and zoom.
  int32_t FindInPage(ScriptArguments* args);
  void StopFindInPage(std::string action);
  void SetZoomLevel(double level);
  double GetZoomLevel();
  void SetZoomFactor(double factor);
  double GetZoomFactor();
  // The browser core's zoom operations: a level for this page alone, and the level handed to a
  // callback (run at once; it must be given).
  void SetTemporaryZoomLevel(double level);
  void GetZoomLevelAsync(base::BoundCallback<void(double)> callback);

  // Developer tools (page_developer_tools_methods.cc).
  // (options?): {mode, activate, title}, read only when it is the one argument.
  void OpenDeveloperTools(ScriptArguments* args);
  void CloseDeveloperTools();
  bool IsDeveloperToolsOpen();
  bool IsDeveloperToolsFocused();
  std::u16string GetDeveloperToolsTitle();
  void SetDeveloperToolsTitle(std::u16string title);
  // (parameters): the main frame's widget emulates the device; the invoker's conversion error for
  // parameters that do not convert.
  void EnableDeviceEmulation(ScriptArguments* args);
  void DisableDeviceEmulation();
  void ToggleDeveloperTools();
  void InspectElement(int32_t x, int32_t y);
  void SetPreferenceFlag(bool flag);
  void InspectServiceWorker();
  void InspectSharedWorker();
  void InspectSharedWorkerById(std::string id);
  // [{id, url}] of the shared workers.
  v8::Local<v8::Value> ListSharedWorkers();
  // (page object): its page becomes this page's front-end page (before the first opening).
  void SetDeveloperToolsPage(v8::Local<v8::Value> page);
  v8::Local<v8::Value> GetDeveloperToolsPage();
  // (path): a workspace folder of the front end, added with an empty type; an empty or relative
  // path throws.
  void AddWorkspaceFolder(ScriptArguments* args);
  void RemoveWorkspaceFolder(ScriptArguments* args);
  v8::Local<v8::Value> GetSession();
  // InspectableDelegate:
  void OnDeveloperToolsOpened() override;
  void OnDeveloperToolsClosed() override;
  void OnDeveloperToolsFocused() override;
  void OnDeveloperToolsNotice() override;
  void OnDeveloperToolsActionRequested() override;
  void OnDeveloperToolsReloadRequested() override;
  void OnDeveloperToolsOpenAddress(const std::string& url) override;
  void OnDeveloperToolsColorPicker(bool active) override;
  void OnDeveloperToolsSaveToFile(const std::string& url, const std::string& content, bool save_as) override;
  void OnDeveloperToolsAppendToFile(const std::string& url, const std::string& content) override;

  // Window code follows the page through these (page_delegate_requests.cc).
  void AddPageObjectObserver(PageObjectObserver* observer);
  void RemovePageObjectObserver(PageObjectObserver* observer);
  // The application's side of a window request: `window-open-requested` (the browser core's
  // window-creation check calls it).
  void OnWindowOpenRequested(const std::string& url, const engine::Referrer& referrer, const std::string& frame_name,
                             engine::WindowOpenDisposition disposition, const std::string& features,
                             const engine::UploadBody* body);
  // The page's pointer, keyboard and fullscreen holds.
  ExclusiveAccessManager* exclusive_access() { return exclusive_access_.get(); }

 private:
  friend class ExclusiveAccessManager;
  friend struct PageObjectConstruction;
  friend PageObjectHandle GetOrCreatePageObject(v8::Isolate* isolate, engine::PageContents* page, PageType type);
  friend PageObjectHandle ConstructPageObjectForNewPage(v8::Isolate* isolate,
                                                        std::unique_ptr<engine::PageContents> page, PageType type);
  friend PageObjectHandle ConstructPageObjectFromOptions(v8::Isolate* isolate, const ScriptDictionary& options,
                                                         std::string* error);
  friend void DestroyPageObject(PageObject* object);
  friend void SetPageOwnerWindow(PageObject* object, engine::PageContents* page, NativeWindow* window);

  PageObject(v8::Isolate* isolate, PageType type);

  // engine::PageContentsObserver (page_observer.cc)
  void OnPageDestroyed(engine::PageContents* page) override;
  void OnLoadFinished(engine::FrameHost* frame, const std::string& url) override;
  void OnLoadFailed(engine::FrameHost* frame, const std::string& url, int32_t error) override;
  void OnConsoleMessage(engine::FrameHost* frame, engine::ConsoleLevel level, const std::string& message,
                        uint32_t line, const std::string& source) override;
  void OnRendererGone(const engine::RendererGoneInfo& info) override;
  void DidStartLoading() override;
  void DidStopLoading() override;
  void DidStartNavigation(const engine::NavigationInfo& navigation) override;
  void DidRedirectNavigation(const engine::NavigationInfo& navigation) override;
  void DidFinishNavigation(const engine::NavigationInfo& navigation) override;
  void ReadyToCommitNavigation(const engine::NavigationInfo& navigation) override;
  void OnFrameCreated(engine::FrameHost* frame) override;
  void DocumentReady(engine::FrameHost* frame) override;
  void RenderFrameDeleted(engine::FrameHost* frame) override;
  void FrameDeleted(int32_t frame_tree_node_id) override;
  void RenderFrameHostChanged(engine::FrameHost* old_host, engine::FrameHost* new_host) override;
  void TitleWasSet(const engine::NavigationEntry* entry) override;
  void OnIconCandidatesUpdated(const std::vector<engine::IconCandidate>& candidates) override;
  // The page's view host, theme colour, media and focus (page_view_events.cc).
  void RenderViewDeleted(engine::RendererHost* host) override;
  // "plugin-failed" with the plugin's name and version from its record (empty without one).
  void PluginCrashed(const base::FilePath& plugin_path, int32_t plugin_pid) override;
  void DidChangeThemeColor() override;
  void MediaStartedPlaying() override;
  void MediaStoppedPlaying() override;
  void OnAudioStateChanged(bool audible) override;
  void OnPageFocused() override;
  void OnPageLostFocus() override;
  void OnWidgetInputEvent(const engine::InputEventBase& event) override;
  // The title handling: the entry's title (its file name, not explicitly set, for an untitled
  // file: page), or the page's title without an entry.
  void OnTitleSet(const engine::NavigationEntry* entry);
  // The page's set-up of a new frame (its base background colour).
  void ApplyFrameSettings(engine::FrameHost* frame);
  // A frame load that failed after its navigation committed.
  void OnFrameLoadFailed(engine::FrameHost* frame, const std::string& url, int32_t error);
  PageZoomController* EnsureZoomController();

  // engine::PageContentsDelegate (page_delegate.cc)
  void BeforeUnloadFired(engine::PageContents* page, bool proceed, bool* proceed_to_fire_unload) override;
  void CloseContents(engine::PageContents* page) override;
  void CloseRequestedByPage(engine::PageContents* page) override;
  bool IsFullscreenForTabOrPending(const engine::PageContents* page) override;
  void EnterFullscreenModeForTab(engine::FrameHost* frame) override;
  void ExitFullscreenModeForTab(engine::PageContents* page) override;
  // New windows and URLs (page_delegate_requests.cc).
  bool IsPageCreationOverridden(engine::PageContents* opener, const engine::OpenWindowParams& params) override;
  void WindowOpenBlocked(engine::PageContents* opener, const engine::OpenWindowParams& params,
                         const std::string& reason) override;
  void PageCreated(engine::PageContents* opener, engine::PageContents* new_page,
                   const engine::OpenWindowParams& params) override;
  void AddNewContents(engine::PageContents* opener, std::unique_ptr<engine::PageContents> new_page,
                      const std::string& target_url, engine::WindowOpenDisposition disposition,
                      const engine::ContentsRect& rect, bool user_gesture) override;
  engine::PageContents* OpenUrlFromTab(engine::PageContents* page, const engine::OpenUrlParams& params) override;
  void SetContentsBounds(engine::PageContents* page, const engine::ContentsRect& bounds) override;
  void ActivateContents(engine::PageContents* page) override;
  // Input, find, menus and the renderer's state (page_delegate_input.cc).
  engine::KeyboardEventProcessingResult PreHandleKeyboardEvent(engine::PageContents* page,
                                                               const engine::NativeKeyboardEvent& event) override;
  bool HandleKeyboardEvent(engine::PageContents* page, const engine::NativeKeyboardEvent& event) override;
  void ContentsZoomChange(bool zoom_in) override;
  bool HandleContextMenu(engine::FrameHost* frame, const engine::ContextMenuParams& params) override;
  void FindReply(engine::PageContents* page, int32_t request_id, int32_t match_count,
                 const engine::ContentsRect& selection, int32_t active_match_ordinal, bool final_update) override;
  void UpdateTargetUrl(engine::PageContents* page, const std::string& url) override;
  void OnContentSizeChanged(engine::PageContents* page, int32_t width, int32_t height) override;
  void RendererUnresponsive(engine::PageContents* page, base::BoundCallback<void()> restart) override;
  void RendererResponsive(engine::PageContents* page) override;
  bool CheckMediaAccessPermission(engine::FrameHost* frame, const std::string& security_origin,
                                  int32_t type) override;
  void RequestMediaAccessPermission(engine::PageContents* page, const engine::MediaStreamRequest& request,
                                    engine::MediaResponseCallback callback) override;
  void RequestPointerLock(engine::PageContents* page, bool user_gesture, bool last_unlocked_by_target) override;
  void LostPointerLock() override;
  void RequestKeyboardLock(engine::PageContents* page, bool esc_key_locked) override;
  void CancelKeyboardLockRequest(engine::PageContents* page) override;
  // Script dialogs, file choosers and what the page holds (page_delegate_dialogs.cc).
  engine::ScriptDialogManager* GetScriptDialogManager(engine::PageContents* page) override;
  void RunFileChooser(engine::FrameHost* frame, std::shared_ptr<engine::FileSelectListener> listener,
                      const engine::FileChooserParams& params) override;
  void EnumerateDirectory(engine::FrameHost* frame, std::shared_ptr<engine::FileSelectListener> listener,
                          const std::string& path) override;
  bool QueryFullscreenState(const engine::PageContents* page) override;
  engine::ExclusiveAccessState QueryExclusiveAccess(const engine::PageContents* page) override;
  bool ApplyToOutermostFrame(engine::FrameHost* frame,
                             const std::function<void(engine::FrameHost*)>& operation) override;
  // An off-screen page's own question: the size of its owner window.
  void GetOffscreenContainerSize(engine::PageContents* page, int32_t* width, int32_t* height) override;
  // Runs an editing command on the page (page_find_zoom_methods.cc).
  void RunEditCommand(engine::EditCommand command, const std::u16string& text = std::u16string(), int32_t start = 0,
                      int32_t end = 0);
  // engine::PageContentsObserver: the cursor (page_delegate_input.cc).
  void OnCursorChanged(const engine::PageCursor& cursor) override;
  // The page closes, and its title changed: the native observers hear of it.
  void NotifyPageClosing();
  void NotifyPageTitleUpdated(const std::u16string& title, bool explicitly_set);
  // Each native observer still there when its turn comes; stops when the object goes.
  void ForEachNativeObserver(const std::function<void(PageObjectObserver*)>& visit);

  // Whether the owner window has to change, then the page's own state (SetHtmlFullscreen).
  void ApplyPageFullscreen(bool enter);
  void SetHtmlFullscreen(bool enter);

  void ObservePage(engine::PageContents* page);
  void HandlePageDestroyed();
  // Takes `owned` when given; otherwise `page` belongs to somebody else.
  void AttachInspectableContents(std::unique_ptr<engine::PageContents> owned, engine::PageContents* page,
                                 engine::BrowserContext* context, bool is_guest);
  void AttachPageHelpers(engine::PageContents* page, const ScriptDictionary& options);
  void InitPageObject(std::unique_ptr<engine::PageContents> page, Session* session,
                      const ScriptDictionary& options);
  void StorePageLink(engine::PageContents* page);
  bool PageIsOwnedElsewhere() const;

  v8::Isolate* const isolate_;
  v8::Global<v8::Object> self_wrapper_;
  v8::Global<v8::Object> session_wrapper_;
  v8::Global<v8::Object> debugger_wrapper_;
  // The front-end page's object while the developer tools are open.
  v8::Global<v8::Object> tools_page_wrapper_;
  // The files the front end saved, by the address it named; and where they are written, in order.
  std::map<std::string, base::FilePath> saved_files_;
  std::shared_ptr<base::SequencedTaskRunner> file_task_runner_;
  // The developer tools' colour picker over the page while it is on.
  std::unique_ptr<EyeDropper> eye_dropper_;
  PageObject* embedder_ = nullptr;
  bool attached_ = false;
  PageType type_;
  int32_t id_ = 0;
  int32_t find_request_counter_ = 0;
  bool throttle_when_hidden_ = true;
  // Fullscreen the page asked for is in effect; the owner window was fullscreen already when it
  // began (so leaving does not change the window).
  bool html_fullscreen_ = false;
  bool native_fullscreen_ = false;
  bool developer_tools_allowed_ = true;
  base::WeakReference<NativeWindow> owner_window_;
  engine::BrowserContext* browser_context_ = nullptr;
  std::unique_ptr<InspectableContents> inspectable_;
  PageZoomController* zoom_controller_ = nullptr;
  std::unique_ptr<GuestPageDelegate> guest_delegate_;
  // A level script set before the page had a document (its zoom controller takes none then).
  std::optional<double> pending_zoom_level_;
  // The page observed; cleared when it goes.
  engine::PageContents* page_ = nullptr;
  // Pages of attached webviews whose page objects went: they live as long as their embedder.
  std::vector<std::unique_ptr<engine::PageContents>> guest_pages_;
  std::string accept_languages_;
  // The options of the next page this page opens (setNextChildOptions); taken by that page.
  v8::Global<v8::Object> pending_child_options_;
  std::vector<PageObjectObserver*> native_observers_;
  std::unique_ptr<ExclusiveAccessManager> exclusive_access_;
  std::unique_ptr<PageFrameSubscription> frame_subscription_;
  // Made on the first dialog the page opens.
  std::unique_ptr<engine::ScriptDialogManager> dialog_manager_;
  base::WeakReferenceFactory<PageObject> weak_factory_{this};
};

struct PageObjectHandle {
  v8::Local<v8::Object> wrapper;
  PageObject* object = nullptr;
};

// The page object of an existing page, made when it has none (type 0 for a background page, 3
// otherwise). Empty when no wrapper can be made.
PageObjectHandle GetOrCreatePageObject(v8::Isolate* isolate, engine::PageContents* page);
// The same, a new object getting `type` (the page of a window made by script: kWindow).
PageObjectHandle GetOrCreatePageObject(v8::Isolate* isolate, engine::PageContents* page, PageType type);
// A page object for a page the engine hands over for a new window; it takes the page.
PageObjectHandle ConstructPageObjectForNewPage(v8::Isolate* isolate, std::unique_ptr<engine::PageContents> page,
                                               PageType type);
// A page object and its new page from creation options. Empty with `error` set when the options
// cannot make a page (a webview without an embedder, a page the engine cannot start).
PageObjectHandle ConstructPageObjectFromOptions(v8::Isolate* isolate, const ScriptDictionary& options,
                                                std::string* error);
// `existingPage` of the options when it holds a page object (its preferences updated from the
// options), else a new object from the options.
PageObjectHandle GetOrCreatePageObjectForOptions(v8::Isolate* isolate, const ScriptDictionary& options,
                                                 std::string* error);

// The page object linked from a page; null for a null page, a page without link or a link to an
// object that has gone.
PageObject* FindPageObjectForContents(const engine::PageContents* page);
PageObject* FindPageObjectById(int32_t id);
// Every registered object, in the registry's order.
std::vector<PageObject*> ListPageObjects();
// Runs `visit` for every registered object; objects removed meanwhile are skipped, and lookups
// answer null for them until the walk ends.
void WalkPageObjects(const std::function<void(PageObject*)>& visit);

bool IsOffscreenContents(const PageObject* object);
int32_t GetPageObjectId(const PageObject* object);

// Deletes the object: at once for webviews and once the application has shut down, otherwise in a
// task posted to the UI thread (it does nothing when the object went meanwhile).
void DestroyPageObject(PageObject* object);

// The off-screen views of the object's page (type 5, or a webview of an off-screen embedder): its
// view is transparent when asked; the webview's child widgets nest in the embedder's view.
void AttachOffscreenViews(PageObject* object, bool transparent, PageObject* embedder);
// Whether a page's `backgroundColor` option makes its off-screen view transparent (it parses as
// colour 0).
bool IsTransparentOffscreenColor(const std::string& background_color);
// The form-field suggestion popup of an off-screen page, drawn into its image at the field's
// bounds; nothing for other pages.
void ShowOffscreenSuggestionPopup(engine::PageContents* page, float x, float y, float width, float height,
                                  std::vector<std::pair<std::string, std::string>> items);
void HideOffscreenSuggestionPopup(engine::PageContents* page);
// Whether the page draws through a transparent off-screen view.
bool HasTransparentOffscreenView(const PageObject* object);
// Gives the page's off-screen view its owner window (null clears it); nothing for other pages.
void SetOffscreenViewWindow(PageObject* object, NativeWindow* window);

// Moves the owner-window link to `window` (null clears it).
void SetPageOwnerWindow(PageObject* object, engine::PageContents* page, NativeWindow* window);

// The same for the page the object's inspectable view holds (its observed page without one).
void SetPageOwnerWindowFromInspectable(PageObject* object, NativeWindow* window);
// How a native window becomes its script object (the window module installs it): null without.
using NativeWindowScriptConverter = v8::Local<v8::Value> (*)(v8::Isolate* isolate, NativeWindow* window);
void SetNativeWindowScriptConverter(NativeWindowScriptConverter converter);

// Tells the page's main frame that the user acted on the page (window code, on clicks and keys).
void NotifyPageUserActivation(PageObject* object);

// Applies a non-empty user agent as the page's override.
void ApplyUserAgentOverride(engine::PageContents* page, const std::string& user_agent);

// Emits `name` with a new event object and no values on the object's wrapper; the event's
// default-prevented flag. False, with nothing emitted, when there is no wrapper.
bool EmitPageEvent(PageObject* object, const char* name);

// Emits a navigation's event (navigation-started, navigation-redirected): the event object also
// carries url, sameDocument, inMainFrame, frame and the initiatorFrame getter; the values are
// (url, same document, main frame, frame process id, frame routing id). Whether a listener
// prevented the default; false without a wrapper.
bool EmitNavigationEvent(PageObject* object, const char* name, const engine::NavigationInfo& navigation);
// The navigation veto throttle's way to the pages' script objects (EmitNavigationEvent).
NavigationEventHooks PageNavigationEventHooks();

// The script object of a frame: {processId, routingId, url, isMainFrame}; null without a frame.
v8::Local<v8::Value> FrameToScript(v8::Isolate* isolate, engine::FrameHost* frame);

// Defines `key` on `object` as a getter that answers the frame's script object when read (null
// once the frame is gone). A failure to define it is a broken invariant.
void SetDictionaryGetter(v8::Isolate* isolate, v8::Local<v8::Object> object, const char* key, int32_t process_id,
                         uint32_t routing_id, v8::PropertyAttribute attributes);

// The engine's short text of a network error code ("ERR_FILE_NOT_FOUND").
std::string ShortErrorText(int32_t error);

// The device a page's main frame widget emulates (enableDeviceEmulation); null when none.
const engine::DeviceEmulationParams* GetPageDeviceEmulation(engine::PageContents* page);

// A new page as the page objects make theirs (through the tests' creator when one is set).
std::unique_ptr<engine::PageContents> CreatePageContents(const engine::PageContents::CreateParams& params);

// Tests: how pages are created (the default starts a renderer process).
using PageCreator = std::function<std::unique_ptr<engine::PageContents>(const engine::PageContents::CreateParams&)>;
void SetPageCreatorForTesting(PageCreator creator);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_PAGE_OBJECT_H_
