// A page: its frame tree of FrameHosts in one renderer process, its observers, delegate and user
// data. Pages live on the browser's UI thread.
//
//   std::unique_ptr<PageContents> page = PageContents::Create({&browser_context});
//   page->AddObserver(&observer);
//   page->LoadUrl("file:///app/index.html");   // OnLoadFinished (or OnLoadFailed) follows
#ifndef BRONTILE_ENGINE_BROWSER_PAGE_CONTENTS_H_
#define BRONTILE_ENGINE_BROWSER_PAGE_CONTENTS_H_

#include <algorithm>
#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/memory/weak_reference.h"
#include "base/supports_user_data.h"
#include "base/values/variant_value.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/network_context.h"
#include "engine/browser/device_access.h"
#include "engine/browser/device/serial_ports.h"
#include "engine/browser/device/usb_access.h"
#include "engine/browser/loads_frame.h"
#include "engine/browser/navigation_controller.h"
#include "engine/browser/page_delegate_records.h"
#include "engine/browser/renderer_host.h"
#include "engine/browser/url_loader.h"
#include "engine/common/frame_channel.h"
#include "engine/common/context_menu_params.h"
#include "engine/common/frame_messages.h"
#include "engine/common/streamed_body.h"
#include "engine/common/input_events.h"
#include "engine/common/message_port_endpoint.h"
#include "engine/common/page_display_list.h"
#include "engine/common/page_preferences.h"
#include "engine/common/renderer_preferences.h"
#include "engine/common/url_request.h"
#include "engine/common/user_activation.h"

namespace engine {

class RequestThrottleRun;

class FrameHost;
class FrameLoginObserver;
class PageContents;
class PageLoads;
struct NavigationEntry;

// What a drag of another program's carries into a page: the local files it names, and the URIs
// that name no file.
struct DropData {
  std::vector<std::string> file_paths;
  std::vector<std::string> uris;
  bool empty() const { return file_paths.empty() && uris.empty(); }
};

// An icon a document names: its URL (resolved against the document) and kind (1 a favicon).
struct IconCandidate {
  std::string url;
  int32_t kind = 1;
};

// What observers hear of one navigation of one frame.
struct NavigationInfo {
  // The navigating frame; null when it is gone.
  FrameHost* frame = nullptr;
  // The frame's global id; -1 each without a frame host.
  int32_t process_id = -1;
  int32_t routing_id = -1;
  bool is_main_frame = true;
  bool same_document = false;
  std::string url;
  // The frame whose document named the URL (a child frame's source: its parent), by global id;
  // none for a navigation the browser started. Look it up with FrameHost::FromId when needed.
  bool has_initiator = false;
  int32_t initiator_process_id = -1;
  uint32_t initiator_routing_id = 0;
  // Finished navigations: whether a document committed, and whether it is an error page for
  // `net_error`.
  bool has_committed = false;
  bool is_error_page = false;
  int32_t net_error = 0;
  // A committed main-frame navigation that replaced its history entry in place.
  bool did_replace_entry = false;
  // From the response headers; -1 and empty without them (file:, the archive scheme, about:).
  int32_t http_status_code = -1;
  std::string http_status_text;
  // The committed history entry of a main-frame navigation (null for child frames and before a
  // commit); valid during the notification only.
  const NavigationEntry* entry = nullptr;
};

// What made a page; a background page (kind 4) lives without a window for the application's whole run.
enum class PageKind { kDefault = 0, kGuest = 1, kDevTools = 2, kBackground = 4 };

// The page's focused element as an input method sees it: whether it takes text, and where the
// caret of its text control is drawn (in the page's view, CSS pixels; a child frame's is not known).
struct TextInputState {
  bool editable = false;
  bool has_caret = false;
  int32_t x = 0;
  int32_t y = 0;
  int32_t height = 0;
  bool operator==(const TextInputState&) const = default;
};

class PageContentsObserver {
 public:
  virtual ~PageContentsObserver() = default;
  virtual void OnPageDestroyed(PageContents* page) {}
  // The page is about to be asked to run its beforeunload handlers (its close has begun): a
  // renderer waiting on the browser for a synchronous answer could not run them.
  virtual void WillDispatchBeforeUnload() {}
  // The page's background colour changed.
  virtual void OnBackgroundColorChanged() {}
  // The main frame's renderer drew the page anew (display_list()).
  virtual void OnDisplayListChanged() {}
  // Whether the page's focused element takes text, or where its caret is, changed
  // (text_input_state()).
  virtual void OnTextInputStateChanged(PageContents* page) {}
  // A frame's document and everything it loaded are done (its `load` event has run).
  virtual void OnLoadFinished(FrameHost* frame, const std::string& url) {}
  // A frame's document could not be loaded; an empty document was committed in its place.
  virtual void OnLoadFailed(FrameHost* frame, const std::string& url, int32_t error) {}
  virtual void OnConsoleMessage(FrameHost* frame, ConsoleLevel level, const std::string& message, uint32_t line,
                                const std::string& source) {}
  virtual void OnRendererGone(const RendererGoneInfo& info) {}
  // The process of a plugin (by its path) that served the page crashed.
  virtual void PluginCrashed(const base::FilePath& plugin_path, int32_t plugin_pid) {}
  // The page began loading a main-frame document, and is done with it (loaded, failed, stopped
  // or its renderer gone).
  virtual void DidStartLoading() {}
  virtual void DidStopLoading() {}
  // A navigation of a frame started, was redirected (its URL is the new one) and finished
  // (committed, as a document or an error page, or dropped uncommitted).
  virtual void DidStartNavigation(const NavigationInfo& navigation) {}
  virtual void DidRedirectNavigation(const NavigationInfo& navigation) {}
  virtual void DidFinishNavigation(const NavigationInfo& navigation) {}
  // A frame's navigation is about to commit its document (before DidFinishNavigation).
  virtual void ReadyToCommitNavigation(const NavigationInfo& navigation) {}
  // A frame host was made (the main frame before its first navigation, a child frame when its
  // parent's document asks for it).
  virtual void OnFrameCreated(FrameHost* frame) {}
  // A frame's document is parsed and its scripts ran (DOMContentLoaded).
  virtual void DocumentReady(FrameHost* frame) {}
  // A frame host is going, and with it its renderer's frame: a child frame when its parent's
  // document is replaced, every frame when the page closes (children before their parent). Each
  // host is the only one of its node, so the node goes too, reported by its id right after.
  virtual void RenderFrameDeleted(FrameHost* frame) {}
  virtual void FrameDeleted(int32_t frame_tree_node_id) {}
  // The node of `old_host` (null for none) got `new_host`, a host in another renderer. Our pages
  // keep one renderer, and one host per node, so nothing raises this yet.
  virtual void RenderFrameHostChanged(FrameHost* old_host, FrameHost* new_host) {}
  // The committed main-frame history entry got its title from its document.
  virtual void TitleWasSet(const NavigationEntry* entry) {}
  // The icons a loaded main-frame document names, in document order.
  virtual void OnIconCandidatesUpdated(const std::vector<IconCandidate>& candidates) {}
  // The page's view host in `host` is going (the page's own one as the page closes); the page
  // still holds its renderer while observers hear it.
  virtual void RenderViewDeleted(RendererHost* host) {}
  // The main frame's document named another theme colour (PageContents::GetThemeColor), or none.
  virtual void DidChangeThemeColor() {}
  // Media of the page started and stopped playing, and the page became audible or silent. Our
  // renderer plays no media: nothing reports these yet.
  virtual void MediaStartedPlaying() {}
  virtual void MediaStoppedPlaying() {}
  virtual void OnAudioStateChanged(bool audible) {}
  // The page's view took input focus, and lost it (PageContents::SetFocused).
  virtual void OnPageFocused() {}
  virtual void OnPageLostFocus() {}
  // An input event the page's view hands its renderer (PageContents::ForwardWidgetInputEvent).
  virtual void OnWidgetInputEvent(const InputEventBase& event) {}
  // The page shows another cursor (PageContents::UpdateCursor).
  virtual void OnCursorChanged(const PageCursor& cursor) {}
};

// What the embedder decides for a page; extended by the features that ask.
class PageContentsDelegate {
 public:
  virtual ~PageContentsDelegate() = default;
  // The page's before-unload handlers ran: `proceed` is false when one cancelled. The delegate
  // sets `*proceed_to_fire_unload` to whether the page may close.
  virtual void BeforeUnloadFired(PageContents* page, bool proceed, bool* proceed_to_fire_unload) {
    *proceed_to_fire_unload = proceed;
  }
  // The page is to be closed (a close whose before-unload handlers let it, or CloseRequestedByPage).
  virtual void CloseContents(PageContents* page) {}
  // The main frame's document called window.close(). The delegate decides whether and how its
  // window closes; by default the page closes at once.
  virtual void CloseRequestedByPage(PageContents* page) { CloseContents(page); }
  // Fullscreen of the page's document: whether it holds it, and requests to enter and leave.
  virtual bool IsFullscreenForTabOrPending(const PageContents* page) { return false; }
  virtual void EnterFullscreenModeForTab(FrameHost* frame) {}
  virtual void ExitFullscreenModeForTab(PageContents* page) {}

  // New windows and URLs shown elsewhere (page_contents_requests.cc asks these).
  // A frame asks for a new window: true when the delegate takes the request over, so that no page
  // is made.
  virtual bool IsPageCreationOverridden(PageContents* opener, const OpenWindowParams& params) { return false; }
  // A frame asked for a new window without a user activation left to open it: nothing opens, the
  // page's open() answers null, and the delegate hears why.
  virtual void WindowOpenBlocked(PageContents* opener, const OpenWindowParams& params, const std::string& reason) {}
  // The new page of a window request, made but its renderer not started yet: what the delegate
  // attaches to it now is there when the renderer's command line is made.
  virtual void PageCreated(PageContents* opener, PageContents* new_page, const OpenWindowParams& params) {}
  // Hands the new page over; a delegate that does not keep it lets it go.
  virtual void AddNewContents(PageContents* opener, std::unique_ptr<PageContents> new_page,
                              const std::string& target_url, WindowOpenDisposition disposition,
                              const ContentsRect& rect, bool user_gesture) {}
  // A URL to show, in the page (kCurrentTab) or elsewhere: the page that shows it, or null.
  virtual PageContents* OpenUrlFromTab(PageContents* page, const OpenUrlParams& params) { return nullptr; }

  // Keyboard events of the page's window: before the page sees one, and one the page left
  // unhandled (true when the delegate handled it).
  virtual KeyboardEventProcessingResult PreHandleKeyboardEvent(PageContents* page, const NativeKeyboardEvent& event) {
    return KeyboardEventProcessingResult::kNotHandled;
  }
  virtual bool HandleKeyboardEvent(PageContents* page, const NativeKeyboardEvent& event) { return false; }
  // The page asks to zoom in (true) or out.
  virtual void ContentsZoomChange(bool zoom_in) {}
  // A context menu opens on a frame: true when the delegate shows it.
  virtual bool HandleContextMenu(FrameHost* frame, const ContextMenuParams& params) { return false; }
  // A find request's result (PageContents::Find); `final_update` on the last one.
  virtual void FindReply(PageContents* page, int32_t request_id, int32_t match_count, const ContentsRect& selection,
                         int32_t active_match_ordinal, bool final_update) {}
  // The URL under the pointer (a link's), empty when there is none.
  virtual void UpdateTargetUrl(PageContents* page, const std::string& url) {}
  // The page asks to move or resize its window, and to be brought to the front.
  virtual void SetContentsBounds(PageContents* page, const ContentsRect& bounds) {}
  virtual void ActivateContents(PageContents* page) {}
  // The page's content wants another size (pages that size themselves to their content).
  virtual void OnContentSizeChanged(PageContents* page, int32_t width, int32_t height) {}
  // The renderer stopped answering input, and answers again. `restart` ends the hang's wait.
  virtual void RendererUnresponsive(PageContents* page, base::BoundCallback<void()> restart) {}
  virtual void RendererResponsive(PageContents* page) {}

  // Media capture, and the page's locks of the pointer and the keyboard. A delegate that grants a
  // lock answers through PageContents::GotResponseToPointerLockRequest and
  // GotResponseToKeyboardLockRequest.
  virtual bool CheckMediaAccessPermission(FrameHost* frame, const std::string& security_origin, int32_t type) {
    return false;
  }
  virtual void RequestMediaAccessPermission(PageContents* page, const MediaStreamRequest& request,
                                            MediaResponseCallback callback) {
    std::move(callback).Run({}, kMediaNotSupported);
  }
  virtual void RequestPointerLock(PageContents* page, bool user_gesture, bool last_unlocked_by_target);
  virtual void LostPointerLock() {}
  virtual void RequestKeyboardLock(PageContents* page, bool esc_key_locked);
  virtual void CancelKeyboardLockRequest(PageContents* page) {}
  // The manager that shows the page's script dialogs; null: none are shown (each answers as
  // dismissed).
  virtual ScriptDialogManager* GetScriptDialogManager(PageContents* page) { return nullptr; }
  // A frame's file input asks for files, and for the files of a directory. The listener is
  // answered once (cancelled by default).
  virtual void RunFileChooser(FrameHost* frame, std::shared_ptr<FileSelectListener> listener,
                              const FileChooserParams& params) {
    listener->FileSelectionCanceled();
  }
  virtual void EnumerateDirectory(FrameHost* frame, std::shared_ptr<FileSelectListener> listener,
                                  const std::string& path) {
    listener->FileSelectionCanceled();
  }
  // Whether the page shows fullscreen (its own, or its window's).
  virtual bool QueryFullscreenState(const PageContents* page) { return false; }
  // What the page holds exclusively.
  virtual ExclusiveAccessState QueryExclusiveAccess(const PageContents* page) { return {}; }
  // Runs `operation` on `frame` when it is its page's outermost main frame; false (nothing run)
  // for a null frame or any other.
  virtual bool ApplyToOutermostFrame(FrameHost* frame, const std::function<void(FrameHost*)>& operation) {
    return false;
  }
  // The size of what an off-screen page is shown in; 0 x 0 when there is nothing.
  virtual void GetOffscreenContainerSize(PageContents* page, int32_t* width, int32_t* height) {
    *width = 0;
    *height = 0;
  }
};

// The deepest a frame may sit under its page's main frame (which is at depth 0); a deeper frame,
// or one whose URL is an ancestor's, is given an empty document instead.
inline constexpr int kMaxFrameDepth = 16;

// The largest document the browser keeps a copy of (for `document_source`); documents and
// subresources stream to the renderer, bounded by kMaxDocumentBodyBytes and kMaxScriptBodyBytes.
inline constexpr uint64_t kMaxKeptDocumentBytes = uint64_t{16} << 20;

// How long a closing page's renderer may take over its pagehide and unload listeners.
inline constexpr int64_t kUnloadAnswerWaitMs = 1000;
// How long a copy of a page's pixels waits for its renderer to paint it: one that has not answered
// by then (its script busy) is copied as it was last drawn.
inline constexpr int64_t kPaintAnswerWaitMs = 1000;
// How long a print waits for the renderer's layout of the document.
inline constexpr int64_t kPrintLayoutWaitMs = 10000;
// How long a closing page's renderer may take to answer whether its beforeunload listeners let it
// go. One that does not answer by then is taken as hung: it is ended and the page closes, so that a
// page busy for ever (a script in an endless loop) keeps neither its window nor a quit waiting.
// The switch --hung-renderer-wait=<ms> changes it.
inline constexpr int64_t kBeforeUnloadAnswerWaitMs = 10000;
inline constexpr char kHungRendererWaitSwitch[] = "hung-renderer-wait";
// The reason a renderer so ended is given (RendererGoneInfo::kill_reason).
inline constexpr char kHungRendererKillReason[] = "the page did not answer its close in time";

// Why a window a page asked for did not open (WindowOpenBlocked).
inline constexpr char kWindowOpenBlockedReason[] = "blocked: the page has no user activation to open a window with";

// One frame of a page, on the browser side: the browser end of the frame's channel.
class FrameHost : public LoadsFrame {
 public:
  FrameHost(const FrameHost&) = delete;
  FrameHost& operator=(const FrameHost&) = delete;
  ~FrameHost();

  uint32_t routing_id() const { return routing_id_; }
  // The frame's place in its page's tree: unique in the process, never reused.
  int32_t frame_tree_node_id() const { return frame_tree_node_id_; }
  RendererHost* renderer() const { return renderer_; }
  // The live frame host with this global id ({renderer process id, routing id}); null once it
  // is gone. On the UI thread.
  static FrameHost* FromId(int32_t process_id, uint32_t routing_id);
  PageContents* page() const { return page_; }
  FrameHost* parent() const { return parent_; }
  bool is_main_frame() const { return parent_ == nullptr; }
  const std::vector<std::unique_ptr<FrameHost>>& children() const { return children_; }
  const std::string& last_committed_url() const { return committed_url_; }
  // The source of the frame's committed document (empty for an error page).
  const std::string& document_source() const { return committed_body_; }
  // False once the committed document is known to be larger than kMaxKeptDocumentBytes (its
  // source was not kept).
  bool has_document_source() const { return document_source_kept_; }
  // The net error of a committed document whose body failed on its way to the renderer (0: none).
  int32_t document_body_error() const { return document_body_error_; }
  base::WeakReference<FrameHost> GetWeakReference() { return weak_factory_.GetWeakReference(); }
  // Lets the committed document read `paths` (files the user chose for it) as a drop's files;
  // answers the grant's id.
  uint64_t GrantChosenFiles(std::vector<std::string> paths);
  // A message of the browser's own for the frame's console (its page's observers hear it).
  void AddConsoleMessage(ConsoleLevel level, const std::string& message) {
    OnConsoleMessage(static_cast<int32_t>(level), message, 0, std::string());
  }
  // The origin the frame's document acts with: its URL's; for an about: document, its creator's
  // (a child frame's parent, "null" for a window); "null" for an opaque one (a data: document a
  // page named, a sandboxed frame's, an about: window a web page opened).
  const std::string& DocumentOrigin() const { return document_origin_; }
  // Whether the document gets the web's rules (cross-origin answers opaque or refused, no scheme
  // grants): a web page's, and every opaque one. The application's own local documents, and those
  // they made, keep the application's rules.
  bool UsesWebRules() const { return web_rules_; }
  // A frame made from a sandbox attribute without allow-same-origin: its documents are opaque.
  bool is_sandboxed() const { return sandboxed_; }
  // Whether the frame sits inside an isolated embedded frame tree, cut off from its embedder.
  // Our pages have no such trees.
  bool IsNestedInIsolatedFrameTree() const { return false; }

  // The interfaces the renderer's side of this frame may bind.
  InterfaceRegistry* interface_registry() { return &channel_->registry(); }
  // Asked for a name the first registry does not hold: the interfaces that belong with the frame
  // itself (filled by BrowserClient::RegisterFrameAssociatedBinders).
  InterfaceRegistry* associated_registry() { return &associated_registry_; }
  // What the renderer last said the frame's selection holds (empty: nothing selected).
  const std::string& selected_text() const { return selected_text_; }
  void set_selected_text(std::string text) { selected_text_ = std::move(text); }
  // The frame's document title as the renderer last reported it.
  const std::string& title() const { return title_; }
  // A main frame's title is also its committed history entry's.
  void set_title(std::string title);
  // Binds an interface of the renderer's side of this frame.
  ChannelRemote BindRendererInterface(std::string_view name) { return channel_->BindRemote(name); }

  // Loads `url` and commits it in the renderer; a failed load commits an empty document and is
  // reported when the renderer is done with it. A scheme the embedder gave a navigation factory
  // for loads through it (the commit follows when the load ends, redirects followed); any other
  // through the URL loaders at once.
  void Navigate(const std::string& url);
  // The same with a whole request (method, referrer, headers, body); a redirect goes on with GET
  // and without the body.
  void Navigate(ResourceRequest request);
  // The request of the frame's last navigation.
  const ResourceRequest& navigation_request() const { return navigation_request_; }
  // The network observer of the frame's own loads (page_login.h), made on first use.
  FrameLoginObserver* login_observer();
  // Drops the navigation under way: a load that ends later commits nothing.
  void StopLoading() { ++navigation_count_; }
  // The frame's own document asks to go to `url` (location.href, assign, replace): resolved by
  // the renderer, checked like every URL it names, and vetoable by the navigation's throttles.
  // `replace`: the new document takes the current one's history entry (location.replace()).
  // `blob`: the bytes and type the renderer read for a blob URL of its document's (none when
  // the URL names nothing it may read); the frame shows them when the URL is of the naming
  // document's own origin, and fails the navigation as a network error otherwise.
  struct NavigationBlob {
    std::string bytes;
    std::string type;
  };
  void NavigateFromRenderer(const std::string& url, bool replace, std::optional<NavigationBlob> blob = std::nullopt);
  // A history move to another entry of the committed document: the renderer fires popstate.
  void CommitSameDocumentEntry(const NavigationEntry& entry);
  // Runs `code` in the frame's world `world_id` (0 the main world), waiting for the value's
  // promise when asked; `done` hears (had error, the completion value or the error's text) once,
  // always after this returns. A frame without a live renderer, and a renderer that answers
  // nothing (it went, or a new document replaced the one the script waited in), give an error.
  // A user gesture counts as the page's user activation.
  using ScriptResultCallback = base::BoundCallback<void(bool had_error, base::VariantValue result)>;
  void ExecuteScript(const std::string& code, bool user_gesture, bool wait_for_promise, int32_t world_id,
                     ScriptResultCallback done);
  // Visits every live frame host (of any page), on the UI thread.
  static void ForEachLiveFrame(const std::function<void(FrameHost*)>& visit);
  // The frame's own loads and stores (fetches, cookies, local storage).
  PageLoads* loads();
  // Tells the frame its select popup `request` went, with the item picked (-1 for none).
  void SendSelectPopupClosed(uint64_t request, int32_t picked);

 private:
  friend class PageContents;
  class HostReceiver;
  struct ThrottledNavigation;

  FrameHost(PageContents* page, FrameHost* parent, RendererHost* renderer, ipc::core::IpcHandle pipe);
  // What the frame's loads ask of it (loads_frame.h).
  BrowserContext* LoadsBrowserContext() const override;
  const void* LoadsPageKey() const override;
  std::optional<std::string> LoadsMainFrameUrl() const override;
  const std::string& LoadsCommittedUrl() const override;
  const std::string& LoadsDocumentOrigin() const override;
  bool LoadsUseWebRules() const override;
  int32_t LoadsFrameTreeNodeId() const override;
  int32_t LoadsRendererProcessId() const override;
  bool LoadsRendererInChild() const override;
  uint32_t LoadsRoutingId() const override;
  FrameLoginObserver* LoadsLoginObserver() override;
  LoaderFactoryMap LoadsSubresourceFactories() const override;
  bool LoadsMayRequest(const PageUrl& url, const LoaderFactoryMap& factories) const override;
  void LoadsReportRefusedRequest(const PageUrl& url) const override;
  void LoadsConsoleMessage(int32_t level, std::string message, uint32_t line, std::string source) override;
  void LoadsSend(uint32_t method, PayloadWriter payload) override;
  ChannelDirectSender LoadsDirectSender() override;
  void LoadsBadMessage(std::string reason) override;
  std::unique_ptr<WebSocketHandshakeWatcher> LoadsWatchWebSocketHandshake(ResourceRequest request,
                                                                          WebSocketHandshakeReady ready) override;
  void ForEachLiveLoadsFrame(const std::function<void(LoadsFrame*)>& visit) const override;
  void OnConsoleMessage(int32_t level, std::string message, uint32_t line, std::string source);
  void OnCreateChildFrame(std::string url, ipc::core::IpcHandle pipe, bool sandboxed, ChannelResponder responder);
  void OnDidFinishLoad();
  // Reports the frame's finished load once the renderer's report has been read and every child
  // frame has reported its own (or is gone): a child's report travels on its own channel and may
  // be read after its parent's, though the renderer sends it first.
  void MaybeReportFinishedLoad();
  void ReportFinishedLoad();
  // The old document's child frames go with it (a navigation of this frame began).
  void DropChildren();
  void OnDidFinishDocumentLoad();
  void OnToggleFullscreen(bool enter);
  void OnIconCandidates(std::vector<IconCandidate> candidates);
  void OnClose();
  // history.pushState(), replaceState() and fragment changes of the frame's document; false for a
  // URL the document may not move to (another origin).
  bool OnSameDocumentNavigation(const std::string& url, bool replace, std::string state);
  // alert(), confirm() and prompt(): the delegate's dialog manager answers; the renderer waits.
  void OnRunScriptDialog(int32_t type, const std::string& message, const std::string& default_prompt,
                         ChannelResponder responder);
  // A file input's chooser: the delegate's RunFileChooser answers; the renderer waits.
  void OnRunFileChooser(const FileChooserParams& params, ChannelResponder responder);
  // A dropped file's bytes for the frame's document (kReadDroppedFileMethod).
  void OnReadDroppedFile(uint64_t drop, uint32_t index, ChannelResponder responder);
  // The frame's requests of page_contents_requests.cc; false for a malformed message.
  bool OnRequestMessage(uint32_t method, PayloadReader& payload);
  // A page asks for a human-interface device: the client's device-access delegate runs a chooser
  // and the reply carries what it granted (nothing without a delegate).
  void OnRequestDevice(DeviceFilterList filters, DeviceFilterList exclusion_filters, ChannelResponder responder);
  void OnRequestSerialPort(std::vector<PortFilterRecord> filters, ChannelResponder responder);
  // navigator.usb, through the client's USB delegate: only a frame of its page's origin (not a
  // guest page's) is answered; `origin` gets the frame's origin.
  UsbAccessDelegate* UsbDelegateForFrame(std::string* origin);
  void OnRequestUsbDevice(UsbRequestOptions options, ChannelResponder responder);
  void OnGetUsbDevices(ChannelResponder responder);
  void OnForgetUsbDevice(const std::string& device_id, ChannelResponder responder);
  void OnWatchUsbDevices();
  class UsbWatch;
  NavigationInfo MakeNavigationInfo(const std::string& url, bool from_renderer) const;
  void OnChannelClosed(std::string reason);
  // A body loaded whole (or the error): it goes to the renderer through a pipe all the same.
  void CommitNavigation(const std::string& url, UrlLoadResult result, bool from_renderer);
  // `body` is the document as it arrives (invalid for an error page).
  void CommitStreamedNavigation(const std::string& url, int32_t error, StreamedBody body, bool from_renderer);
  void OnNavigationLoaded(uint64_t navigation, int redirects, bool from_renderer, std::string url, int32_t error,
                          StreamedBody body, std::optional<PageUrl> redirect);
  // The committed document's body has ended (`error`), with the copy kept of it.
  void OnDocumentBodyEnded(uint64_t navigation, int32_t error, std::optional<std::string> kept);
  // `from_renderer`: the URL was named by the renderer (a child frame's source), so it and every
  // redirect it takes must be allowed to the frame's process. A navigation the browser starts
  // grants the process its URL's scheme when that commits.
  void NavigateWithRedirects(const std::string& url, int redirects, bool from_renderer);
  // What the renderer handed with the navigation it asked for now (a blob URL's bytes).
  std::optional<NavigationBlob> navigation_blob_;
  // A redirect of the running navigation's load: the observers and throttles hear of it; answers
  // whether the load may follow it (false: stopped, or to be started over as a new load).
  bool FollowNavigationRedirect(uint64_t navigation, int redirects, bool from_renderer, const RedirectInfo& redirect);
  // The navigation's response became a download: the navigation ends, aborted, and a main frame's
  // page stops loading where it was.
  void EndNavigationAsDownload(const std::string& url, bool from_renderer);
  // Asks the navigation's throttles (at its start, or after a redirect); false when one cancelled
  // (the navigation is finished uncommitted with -3) or when the frame or the navigation is gone.
  bool RunNavigationThrottles(const std::string& url, int redirects, bool from_renderer);
  // The browser client's request throttles of a navigation's first load, once its request is
  // filled: false without a browser client; otherwise the load goes on from here, once they all
  // let it (or they end it).
  bool HoldNavigationForRequestThrottles(const PageUrl& url, const std::string& document_url, bool from_renderer,
                                         uint64_t navigation);
  // Loads the navigation's document (by the navigation's factories, else the engine's loaders)
  // and commits it. `registered`: the navigation's factories when they were asked for already.
  void LoadNavigationDocument(const std::optional<PageUrl>& parsed, const std::string& document_url, int redirects,
                              bool from_renderer, uint64_t navigation,
                              std::optional<LoaderFactoryMap> registered = std::nullopt);
  void OnFetchResource(std::string url, StreamedBodySender body);
  // Whether this frame's document may name `url`: about: URLs, what the process's security policy
  // allows every document of the process (web-safe schemes, origins and folders given to it), a
  // scheme grant the document itself holds, and the schemes the embedder gave the frame a
  // subresource factory for. A web or opaque document in a page of the application's own gets no
  // scheme grant of its page.
  bool MayRendererRequest(const PageUrl& url, const LoaderFactoryMap& subresource_factories) const;
  // A scheme beyond the web's that some document of the frame's process holds the grant of.
  bool IsLocalSchemeOfProcess(const PageUrl& url) const;
  // Logs a URL MayRendererRequest refused and tells the page's console the rule.
  void ReportRefusedRequest(const PageUrl& url) const;
  // The frame that named the navigation under way (its own document, or its parent's for a child
  // frame's source); null for one the browser started.
  // The result a navigation to the blob URL `url` commits: the bytes handed with it, as a
  // document of their type, when `asker`'s document is of the URL's origin; a network error else.
  static UrlLoadResult BlobNavigationResult(const PageUrl& url, const FrameHost* asker,
                                            std::optional<NavigationBlob> blob);
  // The same for an asker of `asker_origin` ("null" for none: always a network error).
  static UrlLoadResult BlobNavigationResult(const PageUrl& url, const std::string& asker_origin,
                                            std::optional<NavigationBlob> blob);
  // The origin a blob URL's document (or the naming document `document_url`) is of.
  static std::string BlobOriginOf(const std::string& document_url);
  // The origin of the document that names what `asker` names: an about: document (a new frame's
  // first) names with its parent's.
  static std::string AskerOrigin(const FrameHost* asker);
  const FrameHost* NavigationInitiator(bool from_renderer) const {
    return !from_renderer ? nullptr : self_initiated_ ? this : parent_ ? parent_ : this;
  }
  // A request the frame's document makes for a subresource or a child frame: its initiator, and
  // the top frame's site for its cookies when the top frame shows a web page.
  void FillDocumentRequest(ResourceRequest* request) const;
  LoaderFactoryMap SubresourceFactories() const;
  // The same for a URL the renderer names for any other road (`road`: "open a window for"):
  // a refusal is logged and reported to the page's console. Text that is no URL passes (the road
  // fails on it by itself).
  bool MayRendererName(const std::string& url, std::string_view road);
  // The committed document `url` holds the scheme grant it needs (none for web-safe schemes and
  // about:), and the frame's previous document's grant is revoked when no other document of the
  // process holds it. A document the renderer named gets a grant only from a document that holds
  // it (its initiator, or an about: document's creator). The document's origin and rules are set
  // with it.
  void UpdateDocumentGrant(const std::string& url, bool from_renderer);
  // A bad message ends the renderer (every frame of it) with `reason`.
  void OnChannelBroken(const std::string& reason);
  static void RevokeUnheldGrant(int32_t process_id, const std::string& scheme);

  PageContents* const page_;
  FrameHost* const parent_;
  RendererHost* const renderer_;
  const uint32_t routing_id_;
  const int32_t frame_tree_node_id_ = [] {
    static int32_t next = 0;  // frames are made on the UI thread only
    return ++next;
  }();
  // A window message of this frame's document to the window `token` names (0: its opener), with
  // the pipes of the message ports it carries, in order. A message that goes nowhere closes them:
  // the ports' other ends hear that they closed.
  void PostWindowMessage(uint32_t token, const std::string& target_origin, std::string message,
                         std::vector<MessagePortEndpoint> ports);
  // A BroadcastChannel message of this frame's document (its channel `channel` of `name`) for
  // every frame of the session whose document has the same origin.
  void PostBroadcastMessage(const std::string& name, int32_t channel, const std::string& message);
  // close() of the window `token` names: a page this frame opened closes as it would itself.
  void CloseOpenedWindow(uint32_t token);
  // An F10 keydown on its way to this frame (its token), and its answer (the frame may be gone).
  uint64_t ExpectMenuBarKey();
  static void MenuBarKeyAnswered(base::WeakReference<FrameHost> frame, uint64_t token, std::string reply);
  // Tells this frame's document that the window `token` names is gone (0: its opener).
  void SendWindowClosed(uint32_t token);
  // Gives a frame's window messages' credit back (the frame may be gone).
  static void CreditWindowMessages(const base::WeakReference<FrameHost>& sender, uint64_t bytes);
  // The window messages delivered to this frame's renderer and not yet dispatched: their senders and
  // sizes, oldest first.
  std::deque<std::pair<base::WeakReference<FrameHost>, uint64_t>> window_messages_delivered_;
  // The F10 keydowns (alone) forwarded to this frame whose answers have not come, oldest first:
  // each lets the document open its window's menu bar once (MenuBarKey), none opens it without a
  // key the user pressed.
  std::set<uint64_t> menu_bar_keys_;
  // What the frame told last of its focused element (TextInputState).
  TextInputState text_input_state_;

  std::unique_ptr<FrameChannel> channel_;
  InterfaceRegistry associated_registry_;
  ChannelRemote frame_;
  std::vector<std::unique_ptr<FrameHost>> children_;
  // The pages this frame opened, by the tokens its document names them with.
  std::map<uint32_t, base::WeakReference<PageContents>> opened_pages_;
  std::string committed_url_;
  std::string selected_text_;
  // The files of the drops on the committed document, by drop id: what the document may read.
  std::map<uint64_t, std::vector<std::string>> dropped_files_;
  std::string title_;
  ResourceRequest navigation_request_;
  int32_t committed_error_ = 0;
  int32_t document_body_error_ = 0;
  bool document_source_kept_ = true;
  std::string committed_body_;
  // The non-web-safe scheme the committed document lets the process request (empty: none).
  std::string granted_scheme_;
  // What the committed document acts as (UpdateDocumentGrant); before the first commit, what its
  // creator is.
  std::string document_origin_ = "null";
  bool web_rules_ = false;
  bool sandboxed_ = false;
  // Counts navigations, so that a load that ends after a newer navigation began is dropped.
  uint64_t navigation_count_ = 0;
  // The navigation under way with its throttles; shared, so that a throttle whose script starts
  // another navigation (or removes the frame) outlives its own call.
  std::shared_ptr<ThrottledNavigation> throttled_;
  // The request throttles of the navigation's first load, until they let it start.
  std::unique_ptr<RequestThrottleRun> request_throttle_run_;
  // A committed document whose finished load has not been reported yet, and whether the
  // renderer's report has been read (it waits for the child frames' reports).
  bool awaiting_finish_ = false;
  bool finish_received_ = false;
  // The navigation under way was asked for by this frame's own document.
  bool self_initiated_ = false;
  // ... and is to take the current document's history entry.
  bool replaces_entry_ = false;
  std::unique_ptr<PageLoads> loads_;
  std::unique_ptr<FrameLoginObserver> login_observer_;
  // Tells the renderer of the USB devices its origin may use coming and going, once it asked.
  std::unique_ptr<UsbDeviceObserver> usb_watch_;
  base::WeakReferenceFactory<FrameHost> weak_factory_{this};
};

class PageContents : public base::SupportsUserData,
                     private RendererHost::Client,
                     private NavigationController::Delegate {
 public:
  struct CreateParams {
    BrowserContext* browser_context = nullptr;
    bool hidden = false;
    PageKind kind = PageKind::kDefault;
    // A window that page script opened: its main frame has an opener and shows an initial empty
    // document (with the first URL loaded) before that URL commits.
    bool opened_by_script = false;
    // Tests: the renderer runs in this process, on the end of the process channel put here.
    ipc::core::IpcHandle* in_process_renderer = nullptr;
    // Runs with the new page before its renderer is started, so that what the embedder attaches
    // here (the page's preferences) is there when the renderer's command line is made.
    std::function<void(PageContents*)> prepare_page;
  };

  // Null only when the in-process renderer cannot be made. A page whose renderer cannot be started
  // is made without one: renderer() is null until a load starts one (LoadUrl answers false).
  static std::unique_ptr<PageContents> Create(const CreateParams& params);
  static PageContents* FromFrameHost(FrameHost* frame) { return frame ? frame->page() : nullptr; }

  PageContents(const PageContents&) = delete;
  PageContents& operator=(const PageContents&) = delete;
  // Observers hear OnPageDestroyed first.
  ~PageContents() override;
  base::WeakReference<PageContents> GetWeakReference() { return weak_factory_.GetWeakReference(); }

  BrowserContext* browser_context() const { return browser_context_; }
  // Whether the page is hidden: made hidden, then as the view that shows it was last hidden or
  // shown.
  bool is_hidden() const { return hidden_; }
  void WasHidden() { SetHidden(true); }
  void WasShown() { SetHidden(false); }
  // Whether a view draws the page (false while the window that shows it is hidden; true until
  // set). A page no view draws is not laid out for painting: its display list is made when a view
  // draws it again, or when its pixels are asked for (WhenDisplayListCurrent).
  void SetDrawn(bool drawn);
  bool is_drawn() const { return drawn_; }
  // Runs `done` once display_list() shows the page as it stands: at once for a drawn page whose
  // renderer has painted since it was drawn (its own paints keep the list current) or a page
  // without a main frame; else once the main frame has painted on asking (PaintPageNow), or after
  // kPaintAnswerWaitMs without its answer. Always later, never within the call.
  void WhenDisplayListCurrent(base::BoundCallback<void()> done);
  // The whole document as the main frame lays it out for printed sheets `width` x `page_height`
  // CSS pixels (kLayOutForPrintMethod): its display list (the images it draws held by image()),
  // how high it is and where each sheet starts. `done` runs later, once, with null when there is
  // no main frame or document, the renderer's answer is malformed, or none came within
  // kPrintLayoutWaitMs.
  struct PrintLayout {
    std::shared_ptr<const PageDisplayList> list;
    float height = 0;
    std::vector<float> page_tops;
  };
  void LayOutForPrint(int32_t width, int32_t page_height,
                      base::BoundCallback<void(std::shared_ptr<const PrintLayout>)> done);
  // The view that shows the page (PageWidgetView's host) changed its size, window or display:
  // the main frame hears the view's geometry when it differs from what it was last told.
  void ViewGeometryChanged();
  // Hidden-page throttling: a hidden page's timers run at most once a second while the page lets
  // itself be throttled (its view-level switch, on by default) and its main frame's host is not
  // marked exempt.
  void SetBackgroundThrottling(bool allowed);
  bool background_throttling() const { return background_throttling_; }
  void SetExemptFromHiddenThrottling(bool exempt);
  bool exempt_from_hidden_throttling() const { return exempt_from_hidden_throttling_; }
  bool AreTimersThrottled() const { return hidden_ && background_throttling_ && !exempt_from_hidden_throttling_; }
  // The frame that opened the page's window (window.open with an opener); null when none or once
  // it is gone.
  FrameHost* GetOpener() const { return opener_.get(); }
  // The page's web preferences changed; the next document's preferences record carries them.
  void NotifyWebPreferencesChanged() { ++web_preferences_changes_; }
  int32_t web_preferences_changes() const { return web_preferences_changes_; }
  // True from the start of the page's destruction.
  bool IsBeingDestroyed() const { return being_destroyed_; }
  PageKind page_kind() const { return kind_; }
  // Whether page script opened this page (window.open).
  bool opened_by_script() const { return opened_by_script_; }
  PageContentsDelegate* delegate() const { return delegate_; }
  void SetDelegate(PageContentsDelegate* delegate) { delegate_ = delegate; }

  void AddObserver(PageContentsObserver* observer);
  void RemoveObserver(PageContentsObserver* observer);

  // Navigates the main frame. False when the renderer is gone.
  bool LoadUrl(const std::string& url);
  // Navigates the main frame through the history: a new entry for the parameters. False when the
  // renderer is gone.
  bool LoadUrlWithParams(const LoadUrlParams& params);
  NavigationController& controller() { return controller_; }
  const NavigationController& controller() const { return controller_; }
  // The committed URL of the main frame (empty before the first commit).
  std::string GetLastCommittedUrl() const;
  // The committed document's title; its URL while it has none.
  // What the page lets its capturers see of it.
  const CaptureHandleConfig& capture_handle_config() const { return capture_handle_config_; }
  void SetCaptureHandleConfig(CaptureHandleConfig config) { capture_handle_config_ = std::move(config); }
  std::string GetTitle() const;
  // From the start of a main-frame navigation until its document has loaded.
  bool IsLoading() const { return loading_; }
  bool IsLoadingMainFrame() const { return loading_; }
  // From the start of a main-frame navigation until it commits.
  bool IsWaitingForResponse() const { return waiting_for_response_; }
  // Gives up the navigation under way.
  void Stop();
  // Runs the main frame's beforeunload listeners; the delegate hears the outcome
  // (BeforeUnloadFired) and, when the page may close, CloseContents. A page without a document or
  // a live renderer has no handler to ask: it may close at once. Answered later, on this thread.
  // A renderer that gives no answer within the hung-renderer wait (not counting the time a script
  // dialog of the page waits for the user) is ended, and the page closes.
  void DispatchBeforeUnload();
  // Tells the page's documents whether the page holds fullscreen now: the frames that asked to
  // enter since the last answer hear it (a child frame's tells the frames above it), and a leave
  // goes to the main frame as well (every frame leaves). With no frame asking, the main frame.
  void DidChangeFullscreen(bool fullscreen);
  // The colour behind the page's documents (ARGB); none: the engine's default (opaque white).
  // Observers hear of a change (OnBackgroundColorChanged).
  void SetBackgroundColor(std::optional<uint32_t> color) {
    if (color == background_color_) return;
    background_color_ = color;
    ForEachObserver([](PageContentsObserver* observer) { observer->OnBackgroundColorChanged(); });
  }
  std::optional<uint32_t> background_color() const { return background_color_; }
  // What the main frame's renderer drew last (null before it drew, and after it went); observers
  // hear of each new list (OnDisplayListChanged).
  // The images a list draws stay; the others go with it (all of them with no list).
  void SetDisplayList(std::shared_ptr<const PageDisplayList> list) {
    display_list_ = std::move(list);
    if (display_list_) {
      painted_since_drawn_ = true;
      std::map<uint32_t, std::shared_ptr<const PageImagePixels>> kept;
      for (uint32_t id : DisplayListImages(*display_list_))
        if (auto found = images_.find(id); found != images_.end()) kept.insert(*found);
      images_ = std::move(kept);
    } else {
      images_.clear();
    }
    ForEachObserver([](PageContentsObserver* observer) { observer->OnDisplayListChanged(); });
  }
  const std::shared_ptr<const PageDisplayList>& display_list() const { return display_list_; }
  // An image the main frame's renderer sent for its lists to draw, in place of one of its id; kept
  // while the newest list draws it, or until the next list comes.
  void SetImage(std::shared_ptr<const PageImagePixels> image) {
    const uint32_t id = image->id;
    images_[id] = std::move(image);
  }
  // The image of `id`, or null.
  std::shared_ptr<const PageImagePixels> image(uint32_t id) const {
    auto found = images_.find(id);
    return found == images_.end() ? nullptr : found->second;
  }
  // The theme colour the main frame's document names (ARGB); none without one.
  std::optional<uint32_t> GetThemeColor() const { return theme_color_; }
  // The page's view takes or loses input focus (the window that shows it is activated or
  // deactivated); observers hear each change once.
  void SetFocused(bool focused);
  bool IsFocused() const { return focused_; }
  // Puts the page's focus back at its start (the document, nothing inside it focused), as for a
  // new document shown in an active window. Our renderer keeps no focused element across
  // documents, so the request is counted only.
  void SetInitialFocus() { ++initial_focus_requests_; }
  int32_t initial_focus_requests() const { return initial_focus_requests_; }
  void SetUserAgentOverride(std::string user_agent) { user_agent_override_ = std::move(user_agent); }
  const std::string& user_agent_override() const { return user_agent_override_; }

  FrameHost* main_frame() const { return main_frame_.get(); }
  // The frame an element last took focus in, while it is alive and has a document; else the main
  // frame. The page's input goes to it.
  FrameHost* GetFocusedFrame() const;
  RendererHost* renderer() const { return renderer_.get(); }

  // Requests the page's delegate answers (page_contents_requests.cc).
  // The renderer preferences; after a change SyncRendererPreferences sends them to the renderer
  // (they also go when the main frame is made).
  RendererPreferences* GetMutableRendererPreferences() { return &renderer_preferences_; }
  const RendererPreferences& renderer_preferences() const { return renderer_preferences_; }
  void SyncRendererPreferences();
  // How often the renderer preferences were sent to the page's renderer.
  int32_t renderer_preference_pushes() const { return renderer_preference_pushes_; }
  // The page's audio switch (no media plays yet, so nothing is ever audible), and whether its
  // renderer ended abnormally (cleared when a new one is attached).
  void SetAudioMuted(bool muted) { audio_muted_ = muted; }
  bool IsAudioMuted() const { return audio_muted_; }
  bool IsCurrentlyAudible() const { return false; }
  bool IsCrashed() const { return crashed_; }
  // A frame's window request (window.open): the browser client's check, the delegate's override,
  // then a new page handed to the delegate (AddNewContents), or the URL shown through
  // OpenUrlFromTab ("_self" in the page itself, "noopener" in a new page the delegate makes).
  // `blob`: the bytes and type the opener's renderer read for a blob URL it opens.
  void OpenWindowFromFrame(FrameHost* opener, OpenWindowParams params, bool no_opener, bool renderer_blocked = false,
                           std::optional<FrameHost::NavigationBlob> blob = std::nullopt);
  // Shows a URL the way the delegate says; null when it shows it nowhere.
  PageContents* OpenUrl(const OpenUrlParams& params);
  // A keyboard event of the page's window: the delegate first, then the page's document
  // (keydown, keyup and keypress listeners; preventDefault() handles it), then the delegate again
  // when the document left it. `done` hears whether anybody handled it.
  void ForwardKeyboardEvent(const NativeKeyboardEvent& event, base::BoundCallback<void(bool)> done = {});
  // The page's widget: a mouse, wheel or keyboard event goes to the main frame's document as it
  // stands (no delegate sees it first) once the observers heard it (OnWidgetInputEvent).
  // Nothing reaches a page without a document; events of other kinds are dropped.
  void ForwardWidgetInputEvent(const InputEventBase& event);
  // The desktop input method's composing text (and its caret, UTF-16 units into it) and its
  // commits, for the page's focused editable element; empty text ends the composition with nothing.
  void ImeSetComposition(const std::u16string& text, int32_t caret);
  void ImeCommitText(const std::u16string& text);
  // Whether the focused frame's focused element takes text and where its caret is drawn.
  const TextInputState& text_input_state() const;
  // A drag of another program's over the page's window, sent to the page's focused frame and
  // heard by the frame under the pointer: dragenter and dragleave as it crosses elements,
  // dragover, dragleave or drop at the element under it (else the focused one, else the body), with a
  // dataTransfer whose types say what the drag carries; a drop's also holds the dropped files
  // (readable by the frame's document, and only those) and URIs. `done` hears once whether a
  // listener prevented the default and the drop effect the page chose (also when the page has no
  // document or its renderer does not answer: not prevented, kNone).
  using DragEventCallback = std::function<void(bool prevented, DragOperation effect)>;
  void DispatchDragEvent(DragEventKind kind, int32_t x, int32_t y, DragOperation proposed, const DropData& data,
                         DragEventCallback done);
  // What a drop nobody prevented does, as in a browser: the page goes to the first dropped file
  // (else the first URI), as a navigation its document asked for, which the application's
  // will-navigate may stop. False when the drop names nothing to go to (or the page has no
  // document).
  bool NavigateToDrop(const DropData& data);
  // Callbacks that see the widget's key-down records (raw and plain) after the observers and before
  // the document: one answering true takes the key, and the document never hears it. Removed by
  // the id they were added under (an unknown id removes nothing).
  using KeyPressCallback = std::function<bool(const KeyboardInputEvent& event)>;
  int32_t AddKeyPressCallback(KeyPressCallback callback);
  void RemoveKeyPressCallback(int32_t id) { key_press_callbacks_.erase(id); }
  // Looks for `text` in the main frame's document and its frames; the delegate hears FindReply.
  // `find_next` goes on (`forward` or back) from the match the last request for the same text
  // stood on.
  void Find(int32_t request_id, const std::string& text, bool match_case, bool forward = true, bool find_next = false);
  // Ends the find session: `action` is a kStopFind... of frame_messages.h.
  void StopFinding(int32_t action);
  // Runs an editing command on the page's focused text control: a paste takes the clipboard's
  // text, a copy or cut of a selection puts it there. `text` is the new text of the
  // replacements, `start` and `end` the moves of kAdjustSelection. `done` runs once the renderer
  // answered (or at once without one).
  void ExecuteEditCommand(EditCommand command, const std::u16string& text = std::u16string(), int32_t start = 0,
                          int32_t end = 0, base::BoundCallback<void()> done = {});
  // The answers to the page's lock requests.
  void GotResponseToPointerLockRequest(PointerLockResult result);
  void LostPointerLock();
  bool IsPointerLocked() const { return pointer_locked_; }
  void GotResponseToKeyboardLockRequest(bool allowed);
  bool IsKeyboardLocked() const { return keyboard_locked_; }
  // The page's cursor: recorded, and the observers hear of a change.
  void UpdateCursor(const PageCursor& cursor);
  const PageCursor& cursor() const { return cursor_; }
  // Lets the page's main frame know the user acted on it (a click, a key), or that the embedder
  // acts for the user (closing the page runs its before-unload handlers with an activation).
  void NotifyUserActivation();
  bool HasUserActivation() const { return user_activated_; }
  // Whether the user acted on the page itself (input, or script the embedder ran as a user
  // gesture): only such a page may keep itself open from its beforeunload listeners.
  bool HasPageActivation() const { return page_activated_; }
  // Whether an activation of the page is left to open a window with: each opens one at most.
  bool HasWindowOpenActivation() const { return window_open_activation_ && IsUserActivationLive(activation_time_); }
  // The renderer's hang monitor: no answer to input for this long makes the page unresponsive.
  void ReportRendererUnresponsive();
  void ReportRendererResponsive();
  bool IsRendererUnresponsive() const { return unresponsive_; }
  void SetHangTimeoutForTesting(base::TimeDelta timeout) { hang_timeout_ = timeout; }
  // Tests: how the pages of window requests are made (null: Create).
  using WindowPageFactory = std::function<std::unique_ptr<PageContents>(const CreateParams&)>;
  static void SetWindowPageFactoryForTesting(WindowPageFactory factory);

 private:
  friend class FrameHost;
  friend class PageReceivers;
  friend class PluginService;
  explicit PageContents(const CreateParams& params);
  void AttachRenderer(std::unique_ptr<RendererHost> renderer);

  // Observers, each called only while still added.
  template <typename F>
  void ForEachObserver(F&& f);
  void OnRendererGone(const RendererGoneInfo& info) override;
  // NavigationController::Delegate
  void NavigateToEntry(const NavigationEntry& entry, ReloadType reload) override;
  void NavigateToSameDocumentEntry(const NavigationEntry& entry) override;
  // The main frame, made when there is none; a page whose renderer has ended (crashed, killed or
  // terminated) first gets a new renderer process, its old frames going with the old one.
  bool EnsureMainFrame(const std::string& url);
  // False for a page whose renderer runs in this process (it cannot be started again) and while
  // the page is being destroyed.
  bool RelaunchRenderer();
  void DidCommitMainFrame(const std::string& url, bool replace_current);
  // Whether the last main-frame commit replaced its history entry.
  bool last_commit_replaced_entry_ = false;
  void SetLoading(bool loading);
  void OnBeforeUnloadReply(bool proceed);
  // The hung-renderer wait of a before-unload round: armed for `renderer_id`, it ends the renderer
  // unless the round was answered, and starts again while a script dialog waits for the user.
  void ArmBeforeUnloadWait(std::shared_ptr<bool> answered, int renderer_id);
  // The end of a before-unload round: `proceed` false keeps the page.
  void FinishBeforeUnload(bool proceed);
  // The user acted on the page itself.
  void NotePageActivation();
  // The focused frame's text input state changed (or another frame became the focused one).
  void NotifyTextInputStateChanged();
  // The page's receiver object (engine_receivers.h) heard another theme colour from the main frame.
  void SetThemeColor(std::optional<uint32_t> color);
  void SetHidden(bool hidden);
  // Tells the main frame whether the page is visible.
  void SendVisibility();
  // Tells the main frame whether a view draws the page.
  void SendDrawn();
  // Tells the renderer whether the page has the focus.
  void SendFocus();
  // Tells the main frame whether the machine is online, when that differs from what its renderer
  // was last told.
  void SendOnline();
  // Tells the renderer whether its timers are throttled, when that changed (or `force`).
  void UpdateTimerThrottling(bool force);

  BrowserContext* const browser_context_;
  bool hidden_;
  bool drawn_ = true;
  // The main frame's renderer sent a list since the page was last drawn (or since its frame came).
  bool painted_since_drawn_ = false;
  bool background_throttling_ = true;
  bool exempt_from_hidden_throttling_ = false;
  // What the renderer was last told of its timers.
  bool timers_throttled_sent_ = false;
  // Follows the machine's connection for the page; what its renderer was last told of it.
  class ConnectionWatch;
  std::unique_ptr<ConnectionWatch> connection_watch_;
  bool online_sent_ = true;
  // The view's geometry as the main frame was last told it (SetViewGeometry's payload values).
  std::vector<int32_t> view_geometry_sent_;
  float view_scale_sent_ = 0;
  base::WeakReference<FrameHost> opener_;
  // The opener frame's token for this page.
  uint32_t opener_token_ = 0;
  // A window opened at a blob URL: the bytes its opener handed and the opener's origin, for the
  // main frame's first navigation the browser starts (shown when it goes to that URL).
  struct OpenedBlob {
    std::string url;
    std::string origin;
    FrameHost::NavigationBlob blob;
  };
  std::optional<OpenedBlob> opened_blob_;
  // A window opened without an opener (`noopener`, `noreferrer`) is made by the embedder, which
  // loads its URL: a blob URL's bytes its opener handed wait for the first load of a new page of
  // the browser context at that URL, while the opener's document stays (HandBlobToNewWindow).
  static void HandBlobToNewWindow(FrameHost* opener, OpenedBlob blob);
  std::optional<OpenedBlob> TakeHandedBlob(const std::string& url);
  int32_t web_preferences_changes_ = 0;
  bool being_destroyed_ = false;
  const PageKind kind_;
  const bool opened_by_script_;
  const bool in_process_renderer_;
  PageContentsDelegate* delegate_ = nullptr;
  std::unique_ptr<RendererHost> renderer_;
  std::unique_ptr<FrameHost> main_frame_;
  // The frames that asked to enter fullscreen since the last answer.
  std::vector<base::WeakReference<FrameHost>> fullscreen_askers_;
  std::vector<PageContentsObserver*> observers_;
  std::string user_agent_override_;
  std::optional<uint32_t> background_color_;
  std::shared_ptr<const PageDisplayList> display_list_;
  std::map<uint32_t, std::shared_ptr<const PageImagePixels>> images_;
  std::optional<uint32_t> theme_color_;
  RendererPreferences renderer_preferences_;
  PageCursor cursor_;
  bool pointer_locked_ = false;
  bool keyboard_locked_ = false;
  bool user_activated_ = false;
  bool page_activated_ = false;
  bool window_open_activation_ = false;
  // When the last activation came (it lapses kUserActivationLifetime after).
  base::TimeTicks activation_time_;
  bool unresponsive_ = false;
  // The script dialogs of the page's frames waiting for the user's answer (the renderer waits too).
  int open_script_dialogs_ = 0;
  // Keyboard events sent to the renderer, the last it answered, and how long it may take.
  uint64_t input_sequence_ = 0;
  uint64_t answered_sequence_ = 0;
  base::TimeDelta hang_timeout_ = base::Seconds(30);
  int32_t renderer_preference_pushes_ = 0;
  bool audio_muted_ = false;
  bool crashed_ = false;
  NavigationController controller_{this};
  bool loading_ = false;
  CaptureHandleConfig capture_handle_config_;
  bool waiting_for_response_ = false;
  bool focused_ = false;
  int32_t initial_focus_requests_ = 0;
  std::map<int32_t, KeyPressCallback> key_press_callbacks_;
  // The focused frame by its renderer's id and routing id (0 and 0: the main frame).
  int32_t focused_frame_process_id_ = 0;
  uint32_t focused_frame_routing_id_ = 0;
  int32_t next_key_press_callback_ = 1;
  base::WeakReferenceFactory<PageContents> weak_factory_{this};
};

template <typename F>
void PageContents::ForEachObserver(F&& f) {
  const std::vector<PageContentsObserver*> observers = observers_;
  // An observer may end the page itself (a script its notification runs closes it): the rest of
  // the notification is dropped with the page.
  const base::WeakReference<PageContents> alive = weak_factory_.GetWeakReference();
  for (PageContentsObserver* observer : observers) {
    if (!alive) return;
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) f(observer);
  }
}

// A new routing id for a frame of this process.
uint32_t NextFrameRoutingId();

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_PAGE_CONTENTS_H_
