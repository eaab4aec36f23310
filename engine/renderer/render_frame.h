// A frame in the renderer: the renderer end of the frame's channel, its document and its script
// worlds (the main world 0 and isolated worlds by id), each with a context holding window,
// document and console.
//
// A commit runs, in this order: the old contexts are released (isolated worlds first); the main
// world's context is made (OnWindowObjectCleared, OnScriptContextReady(ctx, 0)); the HTML is read
// (OnDocumentElementCreated, OnDocumentStart); while the document-loading mode is 0 the frame
// waits; the document is walked in tree order, classic scripts running (a src fetched through the
// browser) and each iframe getting a child frame; DOMContentLoaded and OnDocumentEnd; once every
// child frame is done, load, the browser's OnLoadFinished and OnMeaningfulLayout(0), once.
#ifndef BRONTILE_ENGINE_RENDERER_RENDER_FRAME_H_
#define BRONTILE_ENGINE_RENDERER_RENDER_FRAME_H_

#include <v8.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "base/time/time.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/device_access.h"
#include "engine/common/frame_channel.h"
#include "engine/common/frame_messages.h"
#include "engine/common/message_port_endpoint.h"
#include "engine/common/page_display_list.h"
#include "engine/common/page_preferences.h"
#include "engine/common/page_url.h"
#include "engine/common/print_layout_reply.h"
#include "engine/common/renderer_preferences.h"
#include "engine/common/serialized_value_message.h"
#include "engine/common/streamed_body.h"
#include "engine/main/engine_client.h"
#include "engine/renderer/dom_document.h"
#include "engine/renderer/event_stream.h"
#include "engine/renderer/page_layout.h"
#include "engine/renderer/promise_rejections.h"
#include "engine/renderer/text_check.h"
#include "ipc/core/core.h"
#include "render_common/input/input_event.h"

namespace graphics {
class Bitmap;
}  // namespace graphics

namespace engine::layout {
struct LayoutInput;
}  // namespace engine::layout

namespace engine {
struct DragPayload;
namespace layout {
class PageGeometry;
}  // namespace layout

class DedicatedWorker;
class RenderFrame;
struct PageValidityMarks;

inline constexpr int kMainWorldId = 0;

// The storage facilities a document may ask to use.
enum class StorageKind : int32_t {
  kDatabase = 0,
  kLocalStorage = 1,
  kSessionStorage = 2,
  kFileSystem = 3,
  kIndexedDb = 4,
  kCacheStorage = 5,
  kWebLocks = 6,
};

class StorageAccessClient {
 public:
  virtual ~StorageAccessClient() = default;
  // Asked synchronously, on the render thread.
  virtual bool DecideStorageAccess(StorageKind kind) = 0;
};

class RenderFrameObserver {
 public:
  virtual ~RenderFrameObserver() = default;
  virtual void OnWindowObjectCleared() {}
  virtual void OnScriptContextReady(v8::Local<v8::Context> context, int world_id) {}
  virtual void OnScriptContextReleased(v8::Local<v8::Context> context, int world_id) {}
  virtual void OnDocumentElementCreated() {}
  virtual void OnDocumentStart() {}
  virtual void OnDocumentEnd() {}
  virtual void OnMeaningfulLayout(int kind) {}
  virtual void OnDragRegionsChanged(const std::vector<struct DraggableRegion>& regions) {}
  // The browser asks to bind `name` on this frame and the frame's registry has no binder for it:
  // the first observer that answers a receiver gets the endpoint.
  virtual std::unique_ptr<ChannelReceiver> OnInterfaceRequest(const std::string& name) { return nullptr; }
  // Form fields: the user changed a text field's text (typing into it, or the browser's paste); a
  // key went down while a text field had focus (a Windows key code); a pointer went down at a node
  // (the focused element, else the body); focus moved, after its events.
  virtual void OnTextFieldDidChange(const DomNode& element) {}
  virtual void OnTextFieldKeyDown(const DomNode& element, int32_t key_code) {}
  virtual void OnPointerDownInNode(const DomNode* node) {}
  virtual void OnFocusChangeCompleted(const DomNode* focused) {}
  // The frame is going; observers may delete themselves here.
  virtual void OnFrameDestroyed() {}
};

// Binds interfaces of the browser's side of a frame.
class InterfaceProvider {
 public:
  explicit InterfaceProvider(FrameChannel* channel) : channel_(channel) {}
  ChannelRemote GetInterface(std::string_view name) { return channel_->BindRemote(name); }

 private:
  FrameChannel* channel_;
};

struct DraggableRegion {
  bool draggable = true;
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const DraggableRegion&) const = default;
};

struct WorldInfo {
  std::string origin;
  std::string name;
  // The world's content-security policy; empty for none.
  std::string csp;
};

// One source of a script-execution request.
struct ScriptSource {
  std::u16string code;
  std::string url;  // empty: the document's
};

enum class ScriptTiming { kAsynchronous = 0, kSynchronous = 1 };

// Origins of inserted style sheets.
enum class StyleSheetOrigin : int32_t { kAuthor = 0, kUser = 1 };

// The completion value of each source in order (empty where a source threw), inside a handle scope
// of the caller's.
using ScriptResultsCallback = base::BoundCallback<void(const std::vector<v8::Local<v8::Value>>& results)>;

class RenderFrame : private PromiseRejections::Global {
 public:
  // A main frame on the renderer end of its channel, scripts on `isolate` (the caller's current
  // thread runs it).
  RenderFrame(v8::Isolate* isolate, uint32_t routing_id, ipc::core::IpcHandle pipe);
  RenderFrame(const RenderFrame&) = delete;
  RenderFrame& operator=(const RenderFrame&) = delete;
  // Children go first; then the contexts are released and observers hear OnFrameDestroyed.
  ~RenderFrame();

  // The frame whose world `context` belongs to; null for other contexts and released ones.
  static RenderFrame* ForContext(v8::Local<v8::Context> context);
  // The world id of a frame's context (-1 for other contexts).
  static int WorldIdOf(v8::Local<v8::Context> context);

  v8::Isolate* isolate() const { return isolate_; }
  uint32_t routing_id() const { return routing_id_; }
  bool is_main_frame() const { return parent_ == nullptr; }
  RenderFrame* parent() const { return parent_; }
  const std::vector<std::unique_ptr<RenderFrame>>& children() const { return children_; }
  // The page's view as the browser last told it, in device-independent pixels (zeros and a ratio
  // of 1 until told): the view's size, the window's outer bounds, the display and its work area.
  struct ViewGeometry {
    int32_t width = 0, height = 0, outer_width = 0, outer_height = 0, screen_x = 0, screen_y = 0;
    int32_t screen_width = 0, screen_height = 0, avail_left = 0, avail_top = 0, avail_width = 0, avail_height = 0;
    float scale = 1;
    friend bool operator==(const ViewGeometry&, const ViewGeometry&) = default;
  };
  // The top frame's (page_view_geometry.cc).
  const ViewGeometry& view_geometry();
  // The browser's SetViewGeometry: kept at the top frame; every frame's worlds then hear it
  // (media queries are matched again, matchMedia() lists fire change, the windows resize).
  bool ReadViewGeometry(PayloadReader& payload);
  void SetViewGeometry(const ViewGeometry& geometry);
  // The iframe element of the parent's document this frame shows (null for a main frame).
  const DomNode* owner_element() const { return owner_; }
  const std::string& document_url() const { return document_url_; }
  // What the document's relative URLs resolve against: its URL, or for a srcdoc document (which has
  // no location of its own) its parent's base.
  const std::string& BaseUrl() const;
  // "scheme://host" of the document; about:blank documents take their parent's.
  const std::string& document_origin() const { return origin_; }
  const DomDocument* document() const { return document_.get(); }
  // The document for the frame's own plugins to change (null before the first commit).
  DomDocument* mutable_document() { return document_.get(); }
  // A resource of the document through the browser (as a script's src is fetched, the renderer
  // client's own first): 0 with the whole body, or the net error.
  int32_t FetchResource(const std::string& url, std::string* body) { return FetchScript(url, body); }
  // A load the renderer's own code makes through the browser (a media player's, in ranges): its
  // head, its body as it comes and its end go to the client on this thread, unless the client
  // cancels first. The client stays alive until its load ends or it cancels.
  class FetchClient {
   public:
    virtual ~FetchClient() = default;
    // The status and the header lines the browser let through (name, value, name, value, ...).
    virtual void OnFetchHead(int32_t status, const std::vector<std::string>& headers) = 0;
    virtual void OnFetchChunk(std::string_view chunk) = 0;
    // 0, or the net error the load ended with.
    virtual void OnFetchDone(int32_t error) = 0;
  };
  int32_t StartClientFetch(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                           FetchMode mode, FetchClient* client);
  // No more of the load reaches its client; the browser drops it.
  void CancelClientFetch(int32_t id);
  // A paused load's body waits in its pipe, which holds the browser's load.
  void PauseClientFetch(int32_t id, bool paused);
  // A followed link with a download attribute: a blob URL's bytes go to the browser as a download.
  void DownloadLink(const DomNode& anchor);
  // What a click nobody prevented on `element` does when it is a link or inside one: the frame
  // navigates, a window opens, or the link's target downloads.
  void FollowLink(const DomNode& element);
  // The plugins the renderer client made for the document's plugin elements.
  size_t plugin_count() const { return plugins_.size(); }
  const PagePreferencesRecord& page_preferences() const { return preferences_; }
  const std::string& user_agent() const { return user_agent_; }
  // "loading", "interactive", "complete".
  const char* ready_state() const;
  // Before the first commit a frame shows its initial empty document.
  bool IsInitialEmptyDocument() const { return commit_count_ == 0; }
  // A main frame of a window that page script opened: it has an opener.
  bool WasOpenedByScript() const { return opened_by_script_; }
  bool HasOpener() const { return opened_by_script_; }
  // Marks the frame opened by script and shows its initial empty document with `url` (the URL its
  // opener asked for), with a main-world context, until the first commit replaces it.
  void ShowInitialEmptyDocument(std::string url);
  // There is no layout: regions exist only when set (by the test harness).
  void SetDraggableRegions(std::vector<DraggableRegion> regions);
  const std::vector<DraggableRegion>& draggable_regions() const { return draggable_regions_; }

  void AddObserver(RenderFrameObserver* observer);
  void RemoveObserver(RenderFrameObserver* observer);

  InterfaceProvider* interface_provider() { return &interface_provider_; }
  // The interfaces this frame offers the browser.
  InterfaceRegistry* interface_registry() { return &channel_->registry(); }

  // The context of `world_id`; empty when that world has none in this frame yet. The main world of
  // a child frame's empty document (about:blank) is made here, on its first use: a page of many
  // empty frames holds their documents, not a script context each.
  v8::Local<v8::Context> ScriptContextOf(int world_id) const;
  // Runs `run` in the context of each world the frame has as the walk begins, but those whose page
  // platform waits (in a handle scope, the context entered), then that world's microtasks unless `run` returned false. False once the frame
  // is gone (a listener or a microtask may remove it): the walk ends there.
  using WorldRun = std::function<bool(int world_id, v8::Local<v8::Context> context)>;
  bool InEachWorld(const WorldRun& run);
  // Whether the main world's context waits for its first use.
  bool main_world_deferred() const { return main_world_deferred_; }

  // Also applies the policy to the world's context when it has one.
  void SetWorldInfo(int world_id, WorldInfo info);
  const WorldInfo* GetWorldInfo(int world_id) const;
  // The page platform of `world_id` (an isolated world) waits in each of the world's contexts for
  // the first script the world runs of its own (EnsureWorldPlatform): a world that only hosts the
  // embedder's code holds no DOM classes. Said before the world is made; kept across documents.
  void DeferWorldPlatform(int world_id);
  // Installs the page platform in the world's context now when it waits for it (before script of
  // the world's own runs, and before the world sees a node).
  void EnsureWorldPlatform(int world_id);
  // Makes the world's context (then OnScriptContextReady) and runs nothing in it; false before the
  // first commit.
  bool MakeWorld(int world_id) { return commit_count_ != 0 && EnsureWorld(world_id); }
  // Runs `source` in the world's context (made on first use, then OnScriptContextReady). The
  // completion value, or empty when the script threw (the error goes to the console).
  v8::MaybeLocal<v8::Value> RunScriptInWorld(int world_id, const std::string& source);
  v8::MaybeLocal<v8::Value> RunScriptInMainWorld(const std::string& source) {
    return RunScriptInWorld(kMainWorldId, source);
  }

  // ---- The frame tree (frame_features.cc) ----
  // The frame of this process with `routing_id` (main frames and sub frames); null when none.
  static RenderFrame* FromRoutingId(uint32_t routing_id);
  // Calls `visit` for every frame of the process until it answers false.
  static void ForEachRenderFrame(const std::function<bool(RenderFrame*)>& visit);
  // The frame's name: its iframe's name attribute at first, then what SetName gave.
  const std::string& name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  RenderFrame* top();
  RenderFrame* first_child() const;
  RenderFrame* next_sibling() const;
  // "_self" (and ""), "_parent", "_top", then the first frame of this frame's tree in tree order
  // with the name; null when none.
  RenderFrame* FindFrameByName(std::string_view name);
  // The routing id of the frame that opened this frame's window when that frame is of this
  // process; 0 otherwise. Each page has a renderer of its own, so an opener is never local here.
  uint32_t opener_routing_id() const { return 0; }
  // The child frame that `element` (an iframe of this frame's document) shows; null when none.
  RenderFrame* ChildFrameOwnedBy(const DomNode* element) const;
  // A child frame that shows `url` for `element` (an element of this frame's document other than
  // an iframe: a plugin element's container); the one it has already when it has one. Null for an
  // element outside the document and past the page's frame limit.
  RenderFrame* CreateContentFrame(const DomNode* element, const std::string& url);
  // The first element of the document that `selector` matches; null for none and for a selector
  // that does not parse.
  const DomNode* QuerySelector(std::string_view selector) const;

  // ---- Script execution in worlds ----
  // Runs the sources in the world (made on first use) in order: now (kSynchronous) or in a task
  // of its own; with `block_load` the document's load event waits until they ran. `callback` runs
  // once they ran; never when the frame or its document goes first.
  void RequestExecuteScript(int world_id, std::vector<ScriptSource> sources, bool user_gesture, ScriptTiming timing,
                            bool block_load, ScriptResultsCallback callback);
  // Whether the world's context refuses code made from strings: the main world by the document's
  // meta policies, other worlds by their world information's policy.
  bool IsEvalRestricted(int world_id) const;
  // True while requested sources run with a user gesture.
  bool has_user_gesture() const { return user_gesture_depth_ > 0; }

  // ---- The page's painting (page_paint.cc) ----
  // Lays the page out and sends the browser its display list at the next animation frame, once
  // for every change before it (the top frame's, for a change anywhere in the page), and only when
  // the list differs from the one sent last.
  // `relayout` false: what changed moves no box (the input's caret, a check box's mark), so the
  // page's geometry scripts and the pointer read stays.
  void SchedulePaint(bool relayout = true);
  // The bytes of the display list sent last (empty before any; dropped when no view draws the page).
  const std::string& painted_display_list() const { return painted_display_list_; }
  // The popup drawn over the page by one of its controls (control_keys.cc): a control's validation
  // message in a bubble below it (reportValidity(), a submission a control stopped), or an open
  // select's options, one lit. A press anywhere, Escape, or the focus leaving the control hides it;
  // while a select's is open it takes the pointer's and the keys' records: the arrows, Home, End and
  // typing light another option, Return or Space or a click on an option chooses it (input and
  // change when it is another), Escape or a press outside closes it.
  struct PagePopup {
    enum class Kind { kNone, kMessage, kOptions };
    Kind kind = Kind::kNone;
    const DomNode* anchor = nullptr;
    std::string message;
    const DomNode* highlighted = nullptr;
    std::string typed;
    base::TimeTicks typed_time;
    // A select's options shown by the browser as a popup window of its own (page_select_popup.cc):
    // not drawn in the page, the window having the keys and the pointer. `request` tells the
    // answer of this popup from one of an earlier; `items` are the options the popup lists by
    // its items (null for a group's label).
    bool native = false;
    uint64_t request = 0;
    std::vector<const DomNode*> items;
  };
  const PagePopup& popup() const { return popup_; }
  // The input events the frame has been handed so far (HandleInputEvent), however it used them.
  uint64_t input_events_received() const { return input_events_received_; }
  // Those the browser sent any frame of the page (RouteInputEvent), kept at the top frame.
  uint64_t page_input_events_received() { return top()->page_input_events_received_; }
  void ShowValidationMessage(const DomNode& control, const std::string& message);
  // Opens a one-line select's options (a press on it, Space, F4 or Alt with an arrow).
  void OpenSelectPopup(const DomNode& select);
  void ClosePopup();
  // Asks the browser to show `select`'s options as a popup window below it (any frame of a page a
  // view draws, at the control's place in the view); false when it cannot be asked. Its answer either picks (input and change when the option is
  // another), closes, or, where no window can be made, has the page draw its own list.
  bool ShowNativeSelectPopup(const DomNode& select);
  // The browser's popup of `request` went, with the item picked (-1 for none).
  void AnswerSelectPopup(uint64_t request, int32_t picked);
  // Asks the browser to show `control`'s validation message as a popup window; false when it
  // cannot be asked. Where the browser answers it made none, the page draws its own bubble.
  bool ShowNativeValidationBubble(const DomNode& control);
  // Tells the browser the popup it shows for the page is done with (a no-op for one drawn in it,
  // or for one the browser no longer shows for this frame).
  void SendPopupHidden();
  // Before a frame shows a popup window: another frame's that the browser shows goes.
  void TakePagePopup();
  // True when the popup took the record (`typed`: a char's text).
  bool HandlePopupInput(const render_common::InputEventBase& event, float view_x, float view_y,
                        const std::string& typed);
  // The main button's press on a select: a one-line one opens its options; on a list box's row it
  // chooses that option, with Ctrl in a multiple one toggles it, with Shift chooses the run from
  // the last one pressed.
  void PressSelect(const DomNode& select, float view_x, float view_y, int32_t modifiers);
  // Whether a view draws the page (the browser says; true until it says otherwise). A page no view
  // draws is not laid out for painting: its changes wait, and the first paint once it is drawn
  // again lays out what it has become. The browser asks one that is not drawn for a paint when it
  // needs its pixels (a capture or a print): PaintPageNow.
  void SetPageDrawn(bool drawn);
  bool page_drawn() { return top()->page_drawn_; }
  // Lays out and sends the display list now, whether or not a view draws the page (a no-op for a
  // child frame).
  void PaintPageNow();
  // The whole document laid out for printed sheets (page_print_layout.cc): `width` CSS pixels wide
  // with `@media print` rules, cut into sheets `page_height` high. The images the list draws go to
  // the browser first. False without a document, in a child frame, or for sizes out of range.
  using PrintLayout = PrintLayoutReply;
  bool LayOutForPrint(int32_t width, int32_t page_height, PrintLayout* out);
  // The frame's document laid out for print over `width` x `height` (`whole`: the document's whole
  // height, at least `height`), with its child frames' printed drawing in the list where their
  // iframes stand, each laid out for print over its box. Null without a document.
  std::optional<layout::LayoutResult> LayOutPrinted(int32_t width, int32_t height, bool whole, size_t depth);

  // ---- Geometry, hit testing and scrolling (page_paint.cc, page_scrolling.cc) ----
  // The frame's layout as it is now, laid out first when anything changed since the last (a
  // forced layout: scripts see their changes at once). The page's frames are laid out together,
  // from the top: a child frame's document over its iframe's content box (a frame whose iframe has
  // no box, over none). Null without a document.
  const layout::PageGeometry* CurrentGeometry();
  // The frame's last layout, without laying out again: null when none was made of its document.
  const layout::PageGeometry* LaidOutGeometry() const {
    return geometry_document_ == document_.get() ? geometry_.get() : nullptr;
  }
  // The frame's viewport in CSS pixels: the view's for the top frame, its iframe's content box
  // (as last laid out) for a child frame.
  int32_t ViewportWidth();
  int32_t ViewportHeight();
  // The viewport's scroll offset in CSS pixels (each frame's own).
  float scroll_x() const { return scroll_x_; }
  float scroll_y() const { return scroll_y_; }
  // Where the frame's viewport's top left lies in the top frame's view (0, 0 for the top frame);
  // false when its iframe has no box.
  bool ViewportOrigin(float* x, float* y);
  // The frame of the page whose document has the focus: from the top frame down through the
  // iframes the frames' focused elements are.
  RenderFrame* FocusedFrame();
  // Scrolls the viewport to (x, y), kept within the document; its scroll event follows once at
  // the next animation frame.
  void ScrollViewportTo(float x, float y);
  // Scrolls so that the element's box shows: `block` -1 the least that shows it, 0 its top at the
  // view's top, 1 its bottom at the view's bottom, 2 its middle at the view's middle.
  void ScrollElementIntoView(const DomNode& element, int block);
  // The same for a rectangle of the document inside `inside` (the boxes around it from there, then
  // the viewport); true when anything scrolled.
  bool ScrollRectIntoView(const DomNode* inside, float x, float y, float width, float height, int block);
  // Scrolls to the element a URL's fragment names (its id, else an anchor's name); "" and "top"
  // to the top.
  void ScrollToFragment(const std::string& url);
  // The element under a point of the view (the root element where nothing is drawn); null while
  // the page is not laid out over a view with a size.
  const DomNode* ElementAtViewPoint(float x, float y, bool* over_text = nullptr, std::string* cursor = nullptr);
  // The viewport's size less its scroll bars'.
  int32_t ViewportClientWidth();
  int32_t ViewportClientHeight();
  // The scroll bars' width (a horizontal one's height): a vertical bar when the document is taller
  // than the view, a horizontal one when it is wider.
  static constexpr int32_t kScrollBarWidth = 15;
  // A box that scrolls its own overflow (an element whose box is a layout::LaidOutScroller):
  // scrolls it to (x, y) of its content (NaN keeps that axis), held within what its content
  // reaches; its scroll event (at the element, not bubbling) follows once at the next animation
  // frame. False when the element scrolls nothing or did not move.
  bool ScrollElementTo(const DomNode& element, float x, float y);
  // Its offset now, none when the element's box does not scroll.
  std::optional<layout::ScrollOffset> ElementScrollOffset(const DomNode& element);
  // The layout as it is for the boxes' sizes and bars, which a scroll of a box does not change:
  // what a scroll alone made stale is not laid out again for it (its boxes' places are stale).
  const layout::PageGeometry* ScrollGeometry();

  // ---- Editing and text checking ----
  // The element keyboard input goes to; null when none (or not of this document).
  const DomNode* focused_element() const { return focused_; }
  // The element the pointer is over, for :hover (it and the elements around it); null while the
  // pointer is outside the page's view.
  const DomNode* hovered_element() const { return hovered_; }
  // The script element whose code runs now (document.currentScript); null between scripts.
  const DomNode* current_script() const { return current_script_; }
  // Focuses `element` when it can take focus (editable, or with a tabindex); null blurs.
  void FocusElement(const DomNode* element);
  // input (of a text type), textarea and contenteditable elements that are neither disabled
  // nor read-only.
  static bool IsEditable(const DomNode& element);
  // An editable element, or a read-only (not disabled) text area or text input: its caret and
  // selection move with the keys and its selection copies, though its text does not change.
  static bool IsTextControl(const DomNode& element);
  // An editable element's text: what was committed into it after its initial value.
  std::string EditableText(const DomNode& element) const;
  // Whether the user changed the control since its form was last reset or a script set its value.
  bool UserChanged(const DomNode& element) const;
  // Commits `text` into the focused editable element as if typed (the caret is at the end of its
  // text; nothing when nothing editable has focus), then asks the text-check client about the
  // element's whole text.
  void CommitText(const std::string& text);
  // The desktop's input method: `text` is what it composes now, the caret at `caret` in it (UTF-16
  // units), in the focused editable element, as its composition (compositionstart the first time,
  // compositionupdate and the text between beforeinput and input); empty text ends the
  // composition with nothing.
  void ImeSetComposition(const std::u16string& text, int32_t caret);
  // What the input method commits: the composition's end with that text, else typed as text is
  // (beforeinput and input of "insertText").
  void ImeCommitText(const std::u16string& text);
  // The spelling marks of the element's latest finished check.
  std::vector<TextCheckResult> SpellingMarks(const DomNode& element) const;
  // The misspelled word the element's caret is in (or at either end of); null without one.
  std::optional<TextCheckResult> MisspellingAtCaret(const DomNode& element) const;
  // Drops the spelling marks whose word (the marked part of its element's text) `spelled` accepts
  // now, as the user's own words change.
  void RemoveSpellingMarksIf(const std::function<bool(const std::u16string& word)>& spelled);
  // Whether the element's text goes to the text-check client: a text area, a text or search field
  // or an editable element, unless the nearest spellcheck attribute of it or its ancestors is
  // "false". A password never goes.
  static bool IsSpellCheckable(const DomNode& element);
  void SetTextCheckClient(TextCheckClient* client) { text_check_client_ = client; }
  TextCheckClient* text_check_client() const { return text_check_client_; }
  void SetSpellCheckPanelHostClient(SpellCheckPanelHostClient* client) { panel_client_ = client; }
  // Whether the frame's document may use a storage facility: the embedder's client decides (none:
  // every kind is allowed). The page's local and session storage ask it on every use.
  void SetStorageAccessClient(StorageAccessClient* client) { storage_access_client_ = client; }
  StorageAccessClient* storage_access_client() const { return storage_access_client_; }
  bool AllowsStorageAccess(StorageKind kind) const {
    return !storage_access_client_ || storage_access_client_->DecideStorageAccess(kind);
  }
  SpellCheckPanelHostClient* spell_check_panel_host_client() const { return panel_client_; }

  // ---- Editing commands of the focused text control (frame_editing.cc) ----
  // The control's selection in UTF-16 units, start <= end; a control never edited has its caret
  // at the end of its text.
  struct TextSelection {
    int32_t start = 0;
    int32_t end = 0;
    // Whether the moving end (where Shift with an arrow goes on from) is the start.
    bool backward = false;
  };
  TextSelection SelectionOf(const DomNode& element) const;
  // A value chosen for a field outside its page (a suggestion the browser showed): the field's
  // text becomes `text` with the caret at its end, and it hears "input" and "change".
  void SetAutofilledValue(const DomNode& element, const std::u16string& text);
  // What a command gave the clipboard (copy and cut of a selection).
  struct EditOutcome {
    bool copied = false;
    std::string text;
  };
  // Runs `command` on this frame's focused editable element (nothing without one). `text` is
  // the clipboard's text for a paste and the new text for the replacements; `start` and `end`
  // move the selection's ends for kAdjustSelection. Every change of the text can be undone,
  // per control.
  EditOutcome RunEditCommand(EditCommand command, const std::u16string& text, int32_t start, int32_t end);
  // The frame of this frame's tree whose document has an editable element focused (this one
  // first); null when none.
  RenderFrame* FindFrameWithFocusedEditable();

  // ---- Timer throttling (kept by the main frame) ----
  // While on, each timer of the page's frames runs at most once a second.
  void SetTimerThrottling(bool throttled);
  bool timers_throttled() const;

  // ---- Inserted style sheets (of the current document) ----
  // The new sheet's key.
  std::string InsertStyleSheet(const std::string& css, StyleSheetOrigin origin);
  // A sheet under a key its inserter chose; it replaces a sheet of that key and origin.
  void InsertStyleSheetWithKey(const std::string& key, const std::string& css, StyleSheetOrigin origin);
  // False when no sheet of that origin has the key.
  bool RemoveInsertedStyleSheet(const std::string& key, StyleSheetOrigin origin);
  // The document's author sheets (its style elements and inserted author sheets), or its inserted
  // user sheets.
  size_t StyleSheetCount(StyleSheetOrigin origin) const;
  // The inserted sheets' texts with their origins, in the order they went in, and a count that
  // changes with every insertion and removal (the page's computed style follows them).
  std::vector<std::pair<std::string, StyleSheetOrigin>> InsertedStyleSheets() const;
  uint64_t inserted_sheets_version() const { return inserted_sheets_version_; }
  // A linked sheet the page loads before its load event holds that event until it arrived or
  // failed: the hold answers the document's commit, which its release names (a release for a
  // document since replaced does nothing).
  uint64_t HoldLoadEvent();
  void ReleaseLoadEvent(uint64_t commit);

  // ---- The page view's scale limits (kept by the main frame) ----
  void SetDefaultPageScaleLimits(float minimum, float maximum);
  float minimum_page_scale() const;
  float maximum_page_scale() const;

  // 0 holds the document before its scripts run; any other value lets it go on.
  void SetDocumentLoadingMode(int mode);

  // Reports what `try_catch` caught as an uncaught exception on the frame's console.
  void ReportUncaughtException(v8::Local<v8::Context> context, const v8::TryCatch& try_catch) {
    ReportException(context, try_catch);
  }
  // The same for an exception value a script caught on the page's behalf.
  void ReportUncaughtExceptionValue(v8::Local<v8::Context> context, v8::Local<v8::Value> exception) {
    ReportExceptionValue(context, exception);
  }
  // Sends a console message to the browser.
  void AddConsoleMessage(ConsoleLevel level, const std::string& message, uint32_t line, const std::string& source);

  // `new Worker(url, {name})` in `context` (page_workers.cc): the worker's id, its script fetched
  // like a classic script's; 0 when the script failed to load (it never runs, and the console
  // says so). What the worker sends reaches `relay` in that context.
  uint64_t StartWorker(v8::Local<v8::Context> context, const std::string& script_url, v8::Local<v8::Function> relay,
                       v8::Local<v8::Value> environment);
  void TerminateWorker(uint64_t worker_id);
  size_t worker_count() const { return workers_.size(); }

  // Called by the bindings: the document's timers.
  int SetTimer(v8::Local<v8::Context> context, v8::Local<v8::Function> callback, int64_t delay_ms, bool repeat,
               const std::vector<v8::Local<v8::Value>>& arguments = {});
  // The document's fullscreen requests and the close of its window, asked of the browser. An
  // element asked for while the document (or, for a child frame, the page) holds fullscreen takes
  // it at once; otherwise the browser's answer (SetFullscreen) settles it and tells every world
  // (`fullscreenChanged`). A child frame's element shown fullscreen makes its iframe the parent
  // document's fullscreen element, up to the main frame.
  void RequestFullscreen(const DomNode* element);
  // The document may show an element fullscreen: the page allows it, and every iframe from this
  // frame up to the main frame allows it (`allowfullscreen`, or `fullscreen` in `allow`).
  bool FullscreenAllowed() const;
  void ExitFullscreen();
  // After nodes left the document: an element shown fullscreen that went with them ends it.
  void CheckFullscreenElementConnected();
  void RequestClose();
  bool is_fullscreen() const { return fullscreen_; }
  // The element shown fullscreen; null when the document does not hold fullscreen.
  const DomNode* fullscreen_element() const { return fullscreen_ ? fullscreen_element_ : nullptr; }
  void ClearTimer(int id);

  // Requests of the page's window (render_frame_requests.cc).
  // The page's renderer preferences (its main frame holds them).
  const RendererPreferences& renderer_preferences() const;
  // window.open(url, target, features): `url` as script gave it (resolved here).
  // `token` (0: none) names the window in the frame's later window messages.
  // `blocked`: the page had no activation left to open it with; the browser reports it as blocked.
  void OpenWindow(const std::string& url, const std::string& target, const std::string& features,
                  uint32_t token = 0, bool blocked = false);
  // The page's transient user activation, as the browser keeps it (its main frame holds it): an
  // input event the user made and a script the browser runs as a gesture grant it; a new window
  // takes it. The browser's gate decides all the same; this lets window.open answer null at once.
  void NoteUserActivation();
  bool ConsumeWindowOpenActivation();
  // Whether the page's transient user activation is in force (a window opened with it or not).
  bool HasTransientUserActivation() const;
  // Script's own use of the clipboard (navigator.clipboard, document.execCommand): it may write
  // while the user has just acted on the page or while the page has the focus, and read only while
  // both hold.
  bool MayWriteClipboard();
  bool MayReadClipboard();
  // The clipboard through the browser: false when the text is more than the browser takes, or
  // (reading) when the channel closed. The browser answers a read with empty text unless it too
  // saw the user act on the page.
  bool WriteClipboardText(const std::string& text);
  bool ReadClipboardText(std::string* text);
  // The clipboard commands of the focused text control, for its keys and for script: the
  // selection's text onto the clipboard (a cut removes it as the user's deletion; never a
  // password's, nor an empty selection), the clipboard's text over the selection as the user's
  // paste, and the whole text selected. False when there was nothing to do it on or with.
  bool CopyTextControlSelection(bool cut);
  bool PasteIntoTextControl();
  // The same with text already read from the clipboard.
  bool PasteTextIntoTextControl(const std::string& pasted);
  // Data of several formats (format, data: text as UTF-8, an image as PNG; the formats of
  // kClipboardItemFormats) through the browser: a write replaces the clipboard (false when it is
  // more than the browser takes); a read answers the formats the clipboard holds (PNG only with
  // `images`; none unless the browser saw the user act on the page; false when the channel closed).
  using ClipboardItems = std::vector<std::pair<std::string, std::string>>;
  bool WriteClipboardItems(const ClipboardItems& items);
  bool ReadClipboardItems(ClipboardItems* items, bool images = true);
  // A copy, cut or paste the user or script asked for (the keys, execCommand): the page hears it
  // first as a `copy`, `cut` or `paste` event at the focused element (else the body) in every
  // world, whose clipboardData holds the clipboard's text and HTML for a paste. A listener that
  // prevents it replaces what the command does: what the listeners set in its data goes on the
  // clipboard (nothing set: the clipboard stays), a prevented paste inserts nothing. Otherwise the
  // focused text control's copy, cut or paste follows. True when the command was done either way.
  bool CopyFromPage(bool cut);
  bool PasteIntoPage();
  // The same paste with the clipboard's formats already read (the application's own paste, which
  // the browser reads for; the page's read would need the user's activation).
  bool PasteItemsIntoPage(const ClipboardItems& offered);
  // While a copy, cut or paste event is dispatched: its listeners start no other command.
  bool in_clipboard_event() const { return clipboard_event_running_; }
  // The document's selection of the main world (page_selection.cc): select-all outside a text
  // control (after a `selectstart` at the body nobody prevented; the user's is the desktop's
  // selection too), the copy of what it holds as text and markup (false when it holds nothing or
  // more than the browser takes), and whether it holds something.
  bool SelectAllInDocument(bool by_user);
  bool CopyDocumentSelection();
  // The same for the focused contenteditable element's selection, which a cut then deletes as the
  // user's deletion (false when nothing of it is selected).
  bool CopyEditableSelection(bool cut);
  bool HasDocumentSelection();
  // The focused `contenteditable` element's selection as offsets of its text while the document's
  // selection lies inside it (false otherwise), and the editing code's selection in it written
  // back as the document's.
  bool DocumentSelectionIn(const DomNode& element, TextSelection* selection) const;
  void MirrorEditSelection(const DomNode& element, TextSelection selection);
  // `selectionchange` at the document in every world.
  void FireSelectionChange();
  bool SelectAllInTextControl();
  // Loads and decodes the image `element` shows from `url`, in place of what it showed before; false
  // (with the reason in the console) for an image that does not load or decode, or that a web page
  // has no room left for in its budget of decoded images. `width` and `height` get its size.
  bool DecodePageImage(const DomNode* element, const std::string& url, uint32_t* width, uint32_t* height);
  // A decoded image an element shows: its bytes in the page's budget, its pixels (premultiplied
  // native 32-bit) for a canvas to draw, and whether it came from another origin than the document's.
  // Its id names it in the page's display lists (unique in the process).
  struct PageImage {
    uint64_t bytes = 0;
    std::shared_ptr<const graphics::Bitmap> pixels;
    bool cross_origin = false;
    uint32_t id = 0;
  };
  // What `element` of this frame's document shows, or null.
  const PageImage* FindPageImage(const DomNode* element) const;
  // The decoded picture a style's background-image URL (resolved against the document's URL)
  // names, or null: one not asked for yet is loaded after this paint, through the same path and
  // budget as an <img>'s, and the page painted again; one that failed stays null.
  const PageImage* FindBackgroundImage(const std::string& url);
  // What a <canvas> or <video> of the document showed at the last layout: its pixels (premultiplied
  // native 32-bit, rows tight) under an id of their own, a new one whenever they change.
  struct ShownPixels {
    uint32_t id = 0;
    int32_t width = 0, height = 0;
    std::shared_ptr<const std::string> pixels;
  };
  const ShownPixels* FindShownPixels(const DomNode* element) const;
  // A canvas's bitmap or a video's frame may have changed: the page paints again (one animation
  // frame later, with the rest of the task's changes).
  void NoteShownPixelsChanged() { SchedulePaint(false); }
  // A new id for pixels the display list draws (never 0, unique in the process).
  static uint32_t NextPageImageId();
  // A window message to the window `token` names (0: the opener), through the browser; and one
  // arriving, dispatched as a "message" event (data, origin, source) in every world.
  // Past kWindowMessageWindowBytes on their way, messages wait here, in order, for the credit their
  // targets give back as they take them.
  // The ports go with it, in the list's order; a message that goes nowhere closes them (their
  // other ends hear of it).
  void PostWindowMessage(uint32_t token, const std::string& target_origin, std::string message,
                         std::vector<MessagePortEndpoint> ports = {});
  // `source_token` kOwnWindowToken: the window itself is the source.
  void DispatchWindowMessage(uint32_t source_token, const std::string& origin, const std::string& message);
  // The same with the message ports it carries, for the window of the world `ports_world` (the
  // sender's); the other worlds' events have none.
  void DispatchWindowMessage(uint32_t source_token, const std::string& origin, const std::string& message,
                             int ports_world, std::vector<MessagePortEndpoint> ports);
  // close() of a window the document opened (`token`); and the browser's word that the window a
  // token names is gone (0: the opener), after which its `closed` answers true in every world.
  void CloseOpenedWindow(uint32_t token);
  void OnWindowClosed(uint32_t token);
  // Whether the frame's opener is gone (the opener proxies of later contexts answer closed).
  bool opener_closed() const { return opener_closed_; }
  static constexpr uint32_t kOwnWindowToken = UINT32_MAX;
  // No window is the source (the message came from outside the frame's windows).
  static constexpr uint32_t kNoSourceWindowToken = UINT32_MAX - 1;
  // window.postMessage(message, targetOrigin or {targetOrigin}) of the frame's own window: the message,
  // cloned at once, comes as a task of its own.
  static void WindowPostMessageMethod(const v8::FunctionCallbackInfo<v8::Value>& info);
  // location.href set, location.assign() and location.replace() (`replace`): `url` as script gave
  // it, resolved against the document's; the browser decides and commits the new document. A
  // move to another fragment of the document stays in it (also a link's).
  void NavigateTo(const std::string& url, bool replace);
  // window.focus().
  void Activate();
  // alert() (type 0), confirm() (1) and prompt() (2): waits for the browser's answer; false when
  // the dialog was dismissed. `input` gets the text a prompt was given.
  // A chosen file as the page gets it.
  struct ChosenFile {
    std::string path;
    std::string name;
    uint64_t size = 0;
    uint64_t last_modified = 0;
    std::string type;
  };
  // Asks the browser to choose files (blocking until the dialog closes); false when nothing was
  // chosen.
  bool RunFileChooser(int32_t mode, const std::vector<std::string>& accept_types, std::vector<ChosenFile>* files,
                      uint64_t* grant, std::string* directory);
  // A file input's chooser (its click nobody prevented, or showPicker()), run once whatever world
  // asked: the mode and types from the input's attributes; what the user chose becomes the
  // input's files, then "input" and "change" fire in every world ("cancel" when nothing was
  // chosen, the files staying as they were).
  void ChooseFiles(const DomNode& input);
  bool RunScriptDialog(int32_t type, const std::string& message, const std::string& default_prompt,
                       std::string* input);
  // An element's requestPointerLock() and document.exitPointerLock(); the document hears
  // pointerlockchange or pointerlockerror.
  void RequestPointerLock();
  void ExitPointerLock();
  bool pointer_locked() const { return pointer_locked_; }
  // navigator.keyboard.lock(keys) and unlock(): the promise settles with the browser's answer.
  v8::Local<v8::Promise> RequestKeyboardLock(v8::Local<v8::Context> context, bool esc_key_locked);
  // navigator.hid.requestDevice(): the browser's chooser answers; the promise settles with the
  // granted devices (an empty list when none was chosen).
  v8::Local<v8::Promise> RequestDevice(v8::Local<v8::Context> context, const DeviceFilterList& filters,
                                       const DeviceFilterList& exclusion_filters);
  // navigator.serial.requestPort(): the browser's picker answers; the promise settles with the
  // port or rejects with a NotFoundError (kNoPortPickedMessage) when none was picked.
  struct SerialFilter {
    std::optional<uint16_t> vendor_id;
    std::optional<uint16_t> product_id;
  };
  static constexpr char kNoPortPickedMessage[] = "No port selected by the user.";
  v8::Local<v8::Promise> RequestSerialPort(v8::Local<v8::Context> context, const std::vector<SerialFilter>& filters);
  void CancelKeyboardLock();
  // Answers the browser's script request `id` that waited for a promise with its outcome (in the
  // promise's context); nothing when the request is no longer waiting.
  void FinishScriptRequest(uint64_t id, bool fulfilled, v8::Local<v8::Context> context, v8::Local<v8::Value> value);

 private:
  class FrameReceiver;
  struct World;
  struct Port;
  struct Blob;
  struct Timer {
    int world_id;
    v8::Global<v8::Function> callback;
    std::vector<v8::Global<v8::Value>> arguments;
    int64_t delay_ms;
    bool repeat;
  };
  // One editable control's undo and redo lists: its text and selection before each change.
  struct EditSnapshot {
    std::u16string text;
    TextSelection selection;
  };
  struct EditState {
    TextSelection selection;
    std::vector<EditSnapshot> undo;
    std::vector<EditSnapshot> redo;
    // The run of typing (or of deleting one way) the last undo step holds, which a change of the
    // same kind at its caret joins: one undo takes back a typed run, as desktops group it.
    const char* run_kind = nullptr;
    int32_t run_caret = -1;
    // The column Up, Down, Page Up and Page Down keep while the caret goes through shorter lines,
    // for as long as the caret stays where the last of them put it.
    int32_t goal_column = -1;
    int32_t goal_caret = -1;
    // A text area's: the caret's place along its line (pixels from the line's start) that Up and
    // Down keep through the lines as laid out, with goal_caret as goal_column has it.
    float goal_x = -1;
    // The caret at this index stands at the end of the text area's line that wraps there (End,
    // Up, Down or a press past the line's end put it so), not at the next line's start; for as
    // long as it stays there.
    int32_t upstream_caret = -1;
    // The field's or text area's text before the user's first change since its last `change` (or
    // since a script set its value): leaving it, or Return in a field, commits a text that differs.
    std::optional<std::string> text_at_commit;
    // Whether the text was last changed by the user (typing, pasting, stepping, undoing), not by
    // a script: only such a text is checked against its `minlength` and `maxlength`.
    bool user_edited = false;
  };
  enum class Stage { kNone, kParsed, kWaiting, kWalked, kLoaded };

  RenderFrame(v8::Isolate* isolate, RenderFrame* parent, const DomNode* owner, ipc::core::IpcHandle pipe);
  void Init(ipc::core::IpcHandle pipe);

  void OnCommitNavigation(uint32_t routing_id, std::string url, int32_t error, StreamedBody body,
                          std::string user_agent, PagePreferencesRecord preferences);
  // The committed document's HTML has arrived (or failed: then the document is empty): it is read
  // and the load goes on.
  void OnDocumentArrived(uint64_t commit, int32_t error);
  void ReleaseContexts();
  World* EnsureWorld(int world_id);
  v8::Local<v8::Context> CreateContext(int world_id);
  // The page platform and the window's bindings over it, in `context` of `world_id`.
  void InstallPlatform(v8::Local<v8::Context> context, int world_id);
  void ContinueLoading();
  bool RunClassicScript(const ClassicScript& script);
  // The script at `url`: the renderer client's own, or the browser's answer; 0 or the net error.
  int32_t FetchScript(const std::string& url, std::string* body);
  // The same for any resource of the document, at most `limit` bytes.
  int32_t FetchResourceBody(const std::string& url, uint64_t limit, std::string* body);
  bool CreateChildFrame(const DomNode& element);
  // A child frame for `element` loading `url`; null (said on the console) past the page's frame
  // limit or without a pipe.
  RenderFrame* CreateFrameFor(const DomNode& element, const std::string& url);
  // Asks the renderer client about each <embed> and <object> of the document, in tree order.
  void CreatePlugins();
  void OnChildLoaded();
  void MaybeFinishLoading();
  // A main frame tells the browser when its new document names another theme colour.
  void ReportThemeColor();
  // A connection hint to the browser for each <link rel="preconnect" href> of the document.
  void SendConnectionHints();
  // Raises `type` in every world at the document (bubbling to the window) or at the window.
  void DispatchEvent(const std::string& type, bool at_document);
  // Runs the pagehide and unload listeners of every world, in the child frames first; once for a
  // document (its window closing, then a navigation, hear it once).
  void DispatchUnload();
  bool unload_dispatched_ = false;
  // Runs the beforeunload listeners of every world; false when one cancelled.
  bool DispatchBeforeUnload();
  // Browser requests of render_frame_requests.cc; false for a malformed message.
  bool OnRequestMessage(uint32_t method, PayloadReader& payload, ChannelResponder& responder);
  // The browser's ExecuteScript (script_execution.cc): runs `code` in the world and answers
  // through `responder`, at once or, waiting for a promise, when it settles.
  void ExecuteScriptForBrowser(const std::string& code, bool wait_for_promise, int32_t world_id,
                               ChannelResponder responder);
  // An input event of the page's widget (input_dispatch.cc), as the DOM event of its kind at the
  // focused element (else the body), bubbling to the document and the window; a char not
  // prevented types its text into the focused text control. True when a listener prevented the
  // default.
  bool HandleInputEvent(const render_common::InputEventBase& event);
  // A record the browser sent any frame of the page: the mouse's go to the top frame (and from
  // there down into the frame under the pointer), the keys' to this frame (the one the browser
  // holds focused), or down through the iframes focused from it.
  bool RouteInputEvent(const render_common::InputEventBase& event);
  // Where a context menu the keyboard asks for shows, in the view: the view's centre (pages are
  // not laid out, so neither the focused element's box nor the caret has a place to show it at).
  struct ViewPoint {
    int32_t x = 0, y = 0;
  };
  ViewPoint KeyboardMenuPoint();
  // The mouse's pointer capture (setPointerCapture() and its kin): the element its pointer events
  // go to from the next one on, while a button is down. Set answers false when no button is down
  // (nothing is captured then); has answers whether `element` has the capture asked for.
  bool SetPointerCapture(const DomNode* element);
  void ReleasePointerCapture(const DomNode* element);
  bool HasPointerCapture(const DomNode* element) const { return element && pending_pointer_capture_ == element; }
  // Fills an event object with the fields of its kind.
  using DomEventFill = std::function<void(v8::Local<v8::Context> context, v8::Local<v8::Object> event)>;
  // A submission the user made (a submit button's activation, a field's Return) of `form`.
  void SubmitForm(const DomNode* form, const DomNode* submitter);
  // Dispatches `type` in every world along the path from `target` (null: the document) up through
  // its ancestors to the document and the window; stopPropagation() ends the path. True when a
  // listener prevented the default of a cancelable event; false too when the frame went meanwhile.
  // `fill` adds the event's own fields (none when empty); `after` reads the event's init object
  // back once it was dispatched in a world (the page platform leaves its results there).
  bool DispatchDomEvent(const std::string& type, const DomNode* target, bool cancelable,
                        const DomEventFill& fill = nullptr, const DomEventFill& after = nullptr);
  // The copy, cut or paste event (FireClipboardEvent below): `offered` its data, `*set` (may be
  // null) what the listeners of every world set in it, a later world's format over an earlier's.
  bool FireClipboardEvent(const char* type, const ClipboardItems& offered, ClipboardItems* set);
  // Where `text` occurs in the document's visible text, in document order: in its text nodes
  // (byte offsets of the node's text) and in the text of its text fields and text areas (byte
  // offsets of what they hold; never a password's).
  struct FindMatch {
    const DomNode* node = nullptr;
    size_t start = 0;
    size_t end = 0;
  };
  std::vector<FindMatch> FindMatches(const std::string& text, bool match_case) const;
  // The matches of this frame and of every frame below it, this frame's first.
  std::vector<std::pair<RenderFrame*, FindMatch>> FindMatchesBelow(const std::string& text, bool match_case);
  // Runs `source` as a script named `name` whose first character stands at (line, column) of it,
  // counted from 1 (a page's inline script stands inside its document).
  v8::MaybeLocal<v8::Value> Execute(v8::Local<v8::Context> context, const std::string& source,
                                    const std::string& name, uint32_t line = 1, uint32_t column = 1);
  void ReportException(v8::Local<v8::Context> context, const v8::TryCatch& try_catch);
  // A due timer: run now, or queued for the page's next wake-up while timers are throttled.
  void RunTimer(int id);
  void RunTimerNow(int id);
  // The main frame's wake-ups of a throttled page, at least a second apart: each runs the timers
  // that came due since the last one.
  void QueueThrottledTimer(RenderFrame* frame, int id);
  void RunThrottledWake();
  template <typename F>
  void ForEachObserver(F&& f);
  // The same, for the files that do not see the template.
  void NotifyObservers(const std::function<void(RenderFrameObserver*)>& notify);

  // Applies the world's policy to its context.
  void ApplyWorldPolicy(int world_id, v8::Local<v8::Context> context);
  void RunRequestedScripts(int world_id, const std::vector<ScriptSource>& sources, bool user_gesture,
                           ScriptResultsCallback callback);
  // Clears what belongs to one document (editing, sheets, load blockers).
  void ResetDocumentState();
  // Replaces the element's selected text by `text` (undoable; the caret goes after it), cut to
  // what the control's `maxlength` leaves room for. A change of `run_kind` (an input type) that
  // goes on from the caret of the last one of that kind joins its undo step.
  void ReplaceSelectedText(const DomNode& element, const std::u16string& text, const char* run_kind = nullptr);
  // `text` cut to the room the control's `maxlength` leaves once `range` is replaced (whole
  // characters), or all of it without a limit.
  std::u16string FitToMaxLength(const DomNode& element, TextSelection range, const std::u16string& text) const;
  // ---- Keys of the focused text control (text_control_keys.cc) ----
  // The editing a key down not prevented does in the focused editable control: the caret and
  // selection keys, deletion, Return, select-all, undo and the clipboard keys. True when the key
  // was one of them.
  bool HandleEditingKey(const render_common::KeyboardInputEvent& event);
  // The user selected `range` of the control with the keys: the text becomes the desktop's
  // selection (never a password's, nor an empty one).
  void OfferSelection(const DomNode& control, TextSelection range);
  // A text control's selection changed: its "select" event follows in a task of its own, one for
  // however many changes come before it runs.
  void QueueSelectEvent(const DomNode& control);
  void FireSelectEvent(const DomNode* control);
  // A details element opened or closed (its open attribute came or went; `was_open` before the
  // change): its "toggle" event follows in a task of its own, from the state before the first
  // change of those the task sees to the state it finds.
  void QueueDetailsToggle(const DomNode& details, bool was_open);
  void FireDetailsToggle(const DomNode* details);
  // The second press of a series in the focused text control selects the word at its caret (a
  // run of blanks, or one other character, where no word is), a third or later one the line (a
  // field's whole text): there is no layout to find the place under the pointer. A password's
  // presses select its whole text, as they hide its words.
  void SelectByClicks(const DomNode& control, int32_t clicks);
  // A middle press in the focused editable control: the desktop's selection goes in at the caret
  // (the end of the control's selection), as a paste. True when the control took it.
  bool PasteDesktopSelection();
  // ---- Compositions of the focused text control (text_control_keys.cc) ----
  // A key down of a compose sequence (the desktop's dead keys) nobody prevented, in the focused
  // editable control: a dead key shows what the sequence has so far as the control's composition
  // (compositionstart, then compositionupdate and the composition's text between beforeinput and
  // input), the key that ends it with a character leaves that to its char (CommitComposition), one
  // that ends it with nothing cancels it. True when the key was the composition's.
  bool HandleCompositionKey(const render_common::KeyboardInputEvent& event, bool prevented);
  // Shows `shown` as the composition of `control` (which has the focus), starting it where none
  // is, with the caret `caret` units into it.
  void ShowComposition(const DomNode* control, const std::u16string& shown, int32_t caret);
  // A composition whose text a script changed, or whose control lost the focus unseen, ends with
  // nothing (compositionend). False when the frame went meanwhile.
  bool EndBrokenComposition();
  // Tells the browser whether the focused element takes text and where its caret is drawn (once
  // for each change of either).
  void SendTextInputState(bool has_caret, int32_t x, int32_t y, int32_t height);
  // The composition's text replaced by `text`, which stays as typed: compositionupdate, the
  // change between beforeinput and input (undone as typing is), compositionend.
  void CommitComposition(const std::u16string& text);
  // The composition ends leaving the control as it was before it (compositionupdate and
  // compositionend with empty data).
  void CancelComposition();
  // The focus leaves the composition's control: what it shows stays, as typed (compositionend
  // with it).
  void KeepComposition();
  // Whether the composition's control still shows its text where it began (a script may have
  // changed it); a composition that does not is forgotten.
  bool CompositionHolds() const;
  // A change of the control's text the user makes: "beforeinput" (cancelable) with `input_type`
  // and `data`, then the text of `range` replaced by `text` (undoable), then "input". False when
  // the change was prevented or the frame went.
  bool EditAsUser(const DomNode& control, TextSelection range, const std::u16string& text, const char* input_type,
                  const std::optional<std::u16string>& data);
  // Undo or redo in the control as the user's (`beforeinput`, which may prevent it, then `input`
  // when the text changed), and the bare step between the two lists.
  void RunHistoryAsUser(const DomNode& control, EditCommand command);
  void StepHistory(const DomNode& control, EditCommand command);
  // Return in a single-line field, check box or radio button: the form's default button is clicked, or a form whose only
  // field that blocks it is this one is submitted.
  void SubmitImplicitly(const DomNode& field);
  // Up (1) or Down (-1) in a number field: its value a `step` on (1 without one), within its
  // `min` and `max`, with `input` and `change`.
  void StepNumberAsUser(const DomNode& field, int direction);
  // Fires `change` at a field or text area the user changed since its last one; answers false when
  // the frame went meanwhile.
  bool CommitUserChange(const DomNode& control);
  // ---- Keys of the other controls and the focus order (control_keys.cc) ----
  // What a key not prevented does outside text editing: Tab and Shift+Tab move the focus,
  // Return and Space activate, the arrows move within a radio group or a select. True when the
  // key was one of them.
  bool HandleControlKey(const render_common::KeyboardInputEvent& event, bool key_down);
  // The document's elements that Tab visits, in the order it visits them; with `frames`, the
  // iframes that show a frame's document among them (Tab goes through what those hold there).
  std::vector<const DomNode*> SequentialFocusOrder(bool frames = false);
  // What Tab visits in the whole page from this frame down: each frame's stops, an iframe's
  // frame's in its place (the iframe itself a mark before them, `mark` set, never a stop).
  struct FocusStop {
    base::WeakReference<RenderFrame> frame;
    const DomNode* element = nullptr;
    bool mark = false;
  };
  void AppendPageFocusOrder(std::vector<FocusStop>* stops, size_t depth = 0);
  // Tab and Shift+Tab across the page's frames; true when the key was Tab's.
  bool MoveFocusAcrossFrames(bool back);
  // The dialog shown modally last that is still open in the document; null for none.
  const DomNode* TopModalDialog() const;
  // The element's click as the keyboard gives it, and what the click leads to; false when the
  // element is a disabled control or the frame went.
  bool ActivateElement(const DomNode& element);
  // What a click nobody prevented leads to: a submit button submits its form, a link navigates.
  void FollowActivation(const DomNode& element);
  // The engine's click at `target` in every world (`fill` gives its fields): a check box or radio
  // button changes once, before the listeners, and back when one prevents the click, else
  // "input" and "change" follow; a file input's chooser runs once after a click nobody prevented;
  // then FollowActivation. True when the click was prevented.
  bool DispatchClick(const DomNode& target, const DomEventFill& fill);
  // The page took or lost the input focus, this frame being its focused one: blur and focusout
  // at the focused element, then blur at the window; or focus at the window, then focus and
  // focusin at the element.
  void SetPageFocused(bool focused);
  // document.hasFocus(): the page has the focus, is shown, and this is its focused frame.
  bool HasPageFocus();
  // "hashchange" at the window in every world, from `old_url` to the document's URL.
  void FireHashChange(const std::string& old_url);
  // The same in one world's context, entered.
  void FireHashChangeIn(v8::Local<v8::Context> context, const std::string& old_url);
  // A form control that is disabled, by its own attribute or a disabled fieldset's.
  static bool IsDisabledControl(const DomNode& element);
  // Up, Down, Home, End, Page Up and Page Down choose another option of a one-line select
  // ("input" and "change" follow).
  bool StepSelect(const DomNode& select, int32_t key_code);
  // Once the document is read: the first focusable element of the top frame's document with
  // `autofocus` takes the focus, unless something has it already.
  void FocusAutofocusElement();
  // Characters typed at a one-line select choose the next enabled option whose label starts with
  // what was typed within a second of each other (one character typed again goes on to the next
  // option it starts); answers whether the select took them.
  bool TypeAheadSelect(const DomNode& select, const std::string& typed);
  // Makes `options[to]` the chosen option of `select` (the options' selectedness, not their
  // selected attributes, which a reset goes back to), then fires "input" and "change" at it.
  void ChooseSelectOption(const DomNode& select, const std::vector<DomNode*>& options, size_t to);
  // The text typed at `type_ahead_select_` so far, and when its last character came.
  std::string type_ahead_;
  const DomNode* type_ahead_select_ = nullptr;
  base::TimeTicks type_ahead_time_;
  // The element that Space went down on (its release there activates it).
  const DomNode* space_down_target_ = nullptr;
  // A key down that a listener prevented takes its char with it.
  bool suppress_next_char_ = false;
  // The composition in progress in an editable control: where it stands in the control's text,
  // what it shows, and the selection it took the place of.
  struct Composition {
    const DomNode* control = nullptr;
    int32_t start = 0;
    std::u16string shown;
    std::u16string replaced;
    TextSelection selection_before;
  };
  Composition composition_;
  // The key down that ends the composition typed something: its char commits it.
  bool composition_commit_pending_ = false;
  // The text input state the browser was told last (empty: none yet).
  std::string text_input_state_sent_;
  // A copy, cut or paste event is being dispatched (its listeners start no other).
  bool clipboard_event_running_ = false;
  // Return went down on this element (the focused one, else none) with its char to follow: what
  // the key does there waits for that keypress, which a listener may prevent.
  bool return_char_pending_ = false;
  const DomNode* return_down_target_ = nullptr;
  // ---- Frames that script makes or re-points (frame_features.cc) ----
  // The iframes among `inserted` (nodes put into the document, with what is below them) that have
  // no frame get one, loading their src.
  void CreateFramesInserted(const std::vector<const DomNode*>& inserted);
  // The src or srcdoc of `element` (an iframe of the document) changed: its frame loads the new one.
  void NavigateFrameOwnedBy(const DomNode* element);
  // The URL an iframe loads: about:srcdoc when it has a srcdoc attribute (which wins over src), else
  // its src resolved against the document's base (about:blank for none).
  std::string FrameSourceOf(const DomNode& element) const;
  // Sets the element's text and selection, telling the text-check client of the new text.
  void SetEditableText(const DomNode& element, const std::u16string& text, TextSelection selection);

  v8::Isolate* const isolate_;
  RenderFrame* const parent_;
  const DomNode* const owner_;
  uint32_t routing_id_ = 0;
  const uint64_t frame_id_;
  std::unique_ptr<FrameChannel> channel_;
  InterfaceProvider interface_provider_{nullptr};
  ChannelRemote host_;
  std::vector<RenderFrameObserver*> observers_;
  std::vector<std::unique_ptr<RenderFrame>> children_;

  std::string document_url_;
  std::string origin_;
  // Made for an iframe whose sandbox attribute leaves out allow-same-origin (or inside one): its
  // documents have an opaque origin.
  bool sandboxed_ = false;
  std::string user_agent_;
  PagePreferencesRecord preferences_;
  std::unique_ptr<DomDocument> document_;
  std::vector<std::unique_ptr<FramePlugin>> plugins_;
  // The committed document's body while it arrives, and what has arrived of it.
  std::unique_ptr<BodyPipeReader> document_reader_;
  std::string document_bytes_;
  Stage stage_ = Stage::kNone;
  bool dom_content_loaded_ = false;
  bool meaningful_layout_sent_ = false;
  void PaintPage();
  void LayOutAndSendDisplayList();
  // The sheets the page's layout reads (the main world's, links loaded) into `input`.
  void ReadLayoutSheets(layout::LayoutInput* input) const;
  // What :valid, :invalid and the range states match in the document, when `sheets` may name
  // them (the main world's constraint validation); false when they name none.
  bool ReadLayoutMarks(const std::vector<std::string>& sheets, PageValidityMarks* marks);
  bool paint_posted_ = false;
  // Kept at the top frame: whether a view draws the page.
  bool page_drawn_ = true;
  std::string painted_display_list_;
  // The images the browser holds for the page: those the last list sent draws, and those sent since.
  std::set<uint32_t> sent_images_;
  // Sends the pixels of each image `list` draws that the browser does not hold; an image that
  // cannot be sent is taken out of the list.
  void SendListImages(PageDisplayList* list);
  // The layout (page_paint.cc): laid out over the view with the main world's sheets and the scroll
  // offsets; a vertical scroll bar's width is kept from it when the document is taller than the
  // view, a horizontal one's height when it is wider.
  void LayOutNow();
  void LayOutOwnDocument();
  // Kept at the top frame: the page's frames are being laid out.
  bool laying_out_ = false;
  // Whether this frame's layout, or any of its child frames', is stale.
  bool LayoutStale();
  bool TreeLayoutStale();
  // Lays out the child frames' documents over the content boxes of their iframes in this frame's
  // new layout (page_paint.cc).
  void LayOutChildFrames();
  // A child frame's viewport (its iframe's content box) and whether the user may scroll it.
  int32_t frame_view_width_ = 0, frame_view_height_ = 0;
  bool frame_view_known_ = false;
  bool frame_no_scrolling_ = false;
  bool frame_resize_posted_ = false;
  // The frame's worlds hear that its viewport changed its size (resize, media queries).
  void NotifyFrameResized();
  // The iframe's box of a child frame in its parent's layout as it stands; null when none.
  const layout::LaidOutFrame* FrameBoxInParent() const;
  // The frame's drawing: its list with its child frames' drawings put in and its scroll bars.
  PageDisplayList FrameDrawing();
  // The frame takes the page's focus: the frames above it focus the iframes on the way down to it
  // (what else held the focus loses it) and the browser hears that its input comes here.
  // False when the frame went meanwhile.
  bool TakeFrameFocus();
  // The frames above focus the iframes on the way down to this frame; false when it went meanwhile.
  bool FocusAncestorFrames();
  // Mouse records over a child frame's document go to it (page_scrolling.cc): the child frame
  // under the view's point whose iframe `under` is, and the point in its viewport.
  RenderFrame* ChildFrameAtViewPoint(const DomNode* under, float x, float y, float* child_x, float* child_y);
  // The child frame the pointer was last over (its leave is its due when the pointer goes), and
  // the one a press went to, which has the mouse's records until the buttons are up.
  base::WeakReference<RenderFrame> pointer_child_;
  base::WeakReference<RenderFrame> pressed_child_;
  // The pointer left this frame's viewport: its elements, and those of the frames inside, hear so.
  void PointerLeftFrame(const render_common::MouseInputEvent& event);
  std::unique_ptr<layout::PageGeometry> geometry_;
  const DomDocument* geometry_document_ = nullptr;
  bool geometry_dirty_ = true;
  bool scroll_bar_shown_ = false;
  bool scroll_bar_x_shown_ = false;  // the horizontal one
  float scroll_x_ = 0, scroll_y_ = 0;
  // The offsets of the boxes that scroll their own overflow: as the last layout held them, and
  // since then as scrolled (`geometry_scrolled_`: the layout's boxes have not moved with them yet).
  std::unordered_map<const DomNode*, layout::ScrollOffset> element_scrolls_;
  bool geometry_scrolled_ = false;
  layout::ScrollOffset ElementOffset(const DomNode* element) const;
  // The focused text control's caret and text as the last layout showed them: when either has
  // changed since, the next layout scrolls the control to show its caret.
  const DomNode* revealed_control_ = nullptr;
  int32_t revealed_caret_ = -1;
  bool revealed_upstream_ = false;
  // A layout showed the focused control's caret anew: the next paint brings the boxes around the
  // control and the view round to it.
  bool caret_to_reveal_ = false;
  std::string revealed_text_;
  // The focused text control's caret has moved since the last layout showed it.
  bool CaretMovedSinceLayout();
  // Where a text control's caret is (the selection's moving end), and whether it stands at the
  // end of a wrapped line (EditState::upstream_caret).
  int32_t CaretOf(const DomNode& control) const;
  bool CaretUpstream(const DomNode& control) const;
  // A text area's caret moved by the lines as laid out (Up, Down, Page Up and Page Down, keeping
  // its place along them), or to its line's start or end (Home, End), with Shift extending the
  // selection: false when the area is not laid out (the keys then go by its text's lines).
  bool MoveTextAreaCaret(const DomNode& control, int32_t lines, int32_t line_end, bool extend);
  // The lines Page Up and Page Down move a text area's caret by: what it shows of its lines.
  int32_t TextAreaLinesAPage(const DomNode& control);
  // The scroll events due at the next animation frame: the elements' in the order they moved,
  // then the document's.
  std::vector<const DomNode*> scrolled_elements_;
  std::vector<const DomNode*> scroll_events_firing_;
  bool viewport_scrolled_ = false;
  bool scroll_event_posted_ = false;
  void PostScrollEvents();
  void FireScrollEvent();
  // The element the keys scroll from when nothing has the focus: the one pressed last.
  const DomNode* scroll_key_element_ = nullptr;
  // Scrolls the innermost box from `element` out that the user may scroll along the way (dx, dy)
  // goes and that can still move so (its offset wanted from where it is), else the viewport. While
  // a modal dialog is shown the chain ends at it: the page behind does not scroll, and from an
  // element outside it (inert) nothing does.
  void ScrollChained(const DomNode* element, float dx, float dy, bool pages,
                     const std::function<void(float client_w, float client_h, float* x, float* y)>& to);
  // A field given focus is scrolled into view at the next paint.
  bool reveal_focused_ = false;
  // The scroll bars (page_scrolling.cc): the viewport's tracks and thumbs in the list (a box's
  // the layout draws); a press on a thumb, the viewport's or a box's, drags it, one on a track
  // pages towards the press. True when the record was a bar's.
  void AddScrollBar(std::vector<DisplayItem>* items);
  bool HandleScrollBarMouse(const render_common::MouseInputEvent& event);
  // A thumb being dragged: the viewport's (element null) or a box's, along which axis, the
  // pointer's place along it when pressed and the offset then.
  struct ThumbDrag {
    bool active = false;
    const DomNode* element = nullptr;
    bool horizontal = false;
    float start = 0, offset = 0;
  };
  ThumbDrag thumb_drag_;
  // What the keys and the wheel scroll nobody prevented (page_scrolling.cc): true when scrolled.
  bool ScrollByKey(const render_common::KeyboardInputEvent& event);
  void ScrollByWheel(const render_common::WheelInputEvent& event);
  // The pointer's press in a text control: the caret goes to the character under it, and a drag
  // with the main button selects from there (page_scrolling.cc).
  void PlaceCaretAtPoint(const DomNode& control, float view_x, float view_y, bool extend);
  // A press over the page's text outside a text control: the document's selection collapsed to
  // the place under it, or with `extend` (Shift) reaching from its anchor to there. False when no
  // text is under the point.
  bool PlaceDocumentCaretAtPoint(float view_x, float view_y, bool extend);
  // A second press of a series in the page's text selects the word under it (or the run of blanks,
  // or the one other character), a third or later the paragraph: the contents of the block it is in.
  bool SelectDocumentTextAtPoint(float view_x, float view_y, int32_t clicks);
  const DomNode* select_drag_control_ = nullptr;
  PagePopup popup_;
  uint64_t popup_requests_ = 0;
  // At the top frame: the frame whose popup window the browser shows for the page.
  base::WeakReference<RenderFrame> native_popup_owner_;
  uint64_t input_events_received_ = 0;
  uint64_t page_input_events_received_ = 0;
  const DomNode* list_box_anchor_ = nullptr;  // a multiple list box's last option pressed without Shift
  int32_t select_drag_anchor_ = 0;
  // The cursor type the browser was told last (layout::CursorTypeAt's).
  int32_t cursor_sent_ = 0;
  void UpdateCursor(const DomNode* element, bool over_text, const std::string& cursor, bool over_bar);
  void UpdateCursorFromFrame(const DomNode* element, bool over_text, const std::string& cursor, bool over_bar);
  // The browser's scripts that came before the frame had a document: they run, in order, once the
  // first document has loaded.
  struct ScriptBeforeLoad {
    std::string code;
    bool wait_for_promise = false;
    int32_t world_id = 0;
    ChannelResponder responder;
  };
  std::vector<ScriptBeforeLoad> scripts_before_load_;
  void RunScriptsBeforeLoad();
  int loading_mode_ = 1;
  bool opened_by_script_ = false;
  bool opener_closed_ = false;
  // Counts commits, so work of an older document stops once a newer one arrives.
  uint64_t commit_count_ = 0;
  std::map<int, std::unique_ptr<World>> worlds_;
  // The committed document is a child frame's about:blank: its main world is made on first use.
  bool main_world_deferred_ = false;
  // The context of a world that has one, never making it.
  v8::Local<v8::Context> ExistingContextOf(int world_id) const;
  std::map<int, WorldInfo> world_infos_;
  // The browser's answer to the document's fullscreen: whether it holds it now. Holding it, the
  // frames above hold it with the iframes on the way; any other frame that held it leaves.
  // Leaving, every frame of the page leaves.
  void OnFullscreenChanged(bool fullscreen);
  // This frame's part of a change: its state set, and the event its document hears ("" for none)
  // with its target (the document when the element is out of it).
  std::pair<const char*, const DomNode*> TakeFullscreenState(bool fullscreen);
  // Settles the worlds' waiting requests and dispatches the event of TakeFullscreenState.
  void TellFullscreenChanged(const char* type, const DomNode* target);
  // Whether the iframe this frame is shown in allows it fullscreen, as its attributes stood when
  // the document was committed (the frame's origin against an allowlist of `allow`).
  bool fullscreen_allowed_by_owner_ = false;
  void ReadFullscreenPolicyOfOwner();
  // An exit asked for because the fullscreen element left the document, not answered yet.
  bool fullscreen_exit_asked_ = false;
  // Whether the browser gave the document fullscreen, the element that has it, and the one
  // asked for while the answer is on its way.
  bool fullscreen_ = false;
  const DomNode* fullscreen_element_ = nullptr;
  const DomNode* fullscreen_request_ = nullptr;
  bool window_open_activation_ = false;  // the main frame's
  // The decoded images of this frame's document, by element, and their bytes; the page's sum of
  // them is the main frame's `page_image_bytes_`.
  std::map<const DomNode*, PageImage> images_;
  uint64_t image_bytes_ = 0;
  uint64_t page_image_bytes_ = 0;
  void ReleasePageImages();
  // Fetches and decodes an image for `element` (or a background); false with the reason in the
  // console. Counted against the page's budget by the caller.
  bool LoadImageBody(const std::string& url, PageImage* image, uint32_t* width, uint32_t* height);
  // The document's background images by resolved URL (counted in `image_bytes_`), those that
  // failed, and those a layout asked for that are not loaded yet.
  std::map<std::string, PageImage> background_images_;
  std::set<std::string> failed_background_images_;
  std::set<std::string> wanted_background_images_;
  bool background_load_posted_ = false;
  void LoadWantedBackgroundImages();
  // The canvases' and videos' pixels as the last layout took them (CollectShownPixels, before it).
  std::map<const DomNode*, ShownPixels> shown_pixels_;
  void CollectShownPixels();
  // The pixels of an image `id` names in the page's display list, as the browser takes them.
  bool ListImagePixels(uint32_t id, PageImagePixels* out) const;
  base::TimeTicks activation_time_;       // when it came
  // The theme colour last told to the browser (none at first, as the browser starts).
  std::optional<uint32_t> reported_theme_color_;
  RendererPreferences renderer_preferences_;
  bool pointer_locked_ = false;
  // The page let the pointer go itself last time (document.exitPointerLock()).
  bool unlocked_by_page_ = false;
  std::vector<std::pair<int, v8::Global<v8::Promise::Resolver>>> keyboard_lock_resolvers_;
  std::map<int, Timer> timers_;
  // ExecuteScript requests waiting for their promise; a new document drops them (answered empty).
  std::map<uint64_t, ChannelResponder> pending_script_replies_;
  uint64_t next_script_request_id_ = 1;
  std::map<uint64_t, std::unique_ptr<Port>> ports_;
  uint64_t next_port_id_ = 1;
  std::vector<std::unique_ptr<Blob>> blobs_;
  std::vector<DraggableRegion> draggable_regions_;
  std::map<uint64_t, std::unique_ptr<struct PageWorker>> workers_;
  uint64_t next_worker_id_ = 1;
  int next_timer_id_ = 1;
  // One wrapper per node of this frame's document and world, whichever frame's context asks.
  std::map<std::pair<int, const DomNode*>, v8::Global<v8::Object>> wrappers_;
  v8::Global<v8::ObjectTemplate> element_template_;
  v8::Global<v8::ObjectTemplate> form_template_;
  v8::Global<v8::ObjectTemplate> port_template_;
  v8::Global<v8::ObjectTemplate> blob_template_;
  v8::Global<v8::ObjectTemplate> cloneable_template_;
  std::string name_;
  // Requests that hold the document's load event.
  int load_blockers_ = 0;
  int user_gesture_depth_ = 0;
  bool main_world_eval_allowed_ = true;
  // The find session the browser's find requests go on (the main frame's): its text and case,
  // and the match it stands on (from 1; 0 for none).
  std::string find_text_;
  bool find_match_case_ = false;
  int32_t find_active_ = 0;
  const DomNode* focused_ = nullptr;
  // Where a press left the focus on nothing: Tab goes on from there in document order.
  const DomNode* focus_start_ = nullptr;
  // The place in document order Tab moves from: the focused element, else where the last press was.
  const DomNode* FocusNavigationStart() const;
  const DomNode* current_script_ = nullptr;
  // While the window's error event for an uncaught exception is raised.
  bool reporting_error_ = false;
  // Rejections of the page's promises (page_rejections.cc), raised at the window of the promise's
  // world.
  PromiseRejections rejections_{isolate_, this};
  void InstallPromiseRejectionTracking();
  static void OnPromiseRejected(v8::PromiseRejectMessage message);
  bool RejectionContextIsLive(v8::Local<v8::Context> context) override;
  PromiseRejections::Outcome RaiseRejectionEvent(v8::Local<v8::Context> context, const char* type,
                                                 v8::Local<v8::Promise> promise, v8::Local<v8::Value> reason,
                                                 bool cancelable) override;
  void ReportUnhandledRejection(v8::Local<v8::Context> context, v8::Local<v8::Value> reason) override;
  void ReportError(v8::Local<v8::Context> context, v8::Local<v8::Value> exception, v8::Local<v8::Message> message);
  // Runs `source` as the code of `element` (kept as long as the document, so that script may
  // still hold it while it runs); an inline one's lines and columns are its document's.
  void ExecuteScriptElement(v8::Local<v8::Context> context, const DomNode* element, const std::string& source,
                            const std::string& url, bool inline_source);
  std::map<const DomNode*, std::string> edited_text_;
  std::map<const DomNode*, EditState> edit_states_;
  // The text controls whose "select" event is queued.
  std::set<const DomNode*> select_pending_;
  // The details elements whose "toggle" event is queued, with the state they had before.
  std::map<const DomNode*, bool> toggle_pending_;
  bool timers_throttled_ = false;
  std::vector<std::pair<base::WeakReference<RenderFrame>, int>> throttled_due_;
  base::TimeTicks last_throttled_wake_;
  bool throttled_wake_posted_ = false;
  std::map<const DomNode*, std::vector<TextCheckResult>> spelling_marks_;
  TextCheckClient* text_check_client_ = nullptr;
  SpellCheckPanelHostClient* panel_client_ = nullptr;
  StorageAccessClient* storage_access_client_ = nullptr;
  struct InsertedSheet {
    std::string key;
    std::string css;
    StyleSheetOrigin origin;
  };
  std::vector<InsertedSheet> inserted_sheets_;
  uint64_t next_sheet_id_ = 1;
  uint64_t inserted_sheets_version_ = 0;
  float minimum_page_scale_ = 1;
  float maximum_page_scale_ = 4;
  base::WeakReferenceFactory<RenderFrame> weak_factory_{this};

 public:
  // The wrapper of `node` (of this frame's document) for `world_id`, made when new in this frame's
  // context of the world (`context`, the asking one, only while this frame has none).
  v8::Local<v8::Object> WrapNode(v8::Local<v8::Context> context, int world_id, const DomNode* node);
  // The main world's `selection` hook of the page platform (`what`, the element, a selection):
  // its answer, empty without one.
  v8::Local<v8::Value> CallSelectionHook(const char* what, const DomNode* element, TextSelection selection);
  // What the document's selection (outside text controls) holds of each text node, in UTF-8 bytes
  // of its text, for the paint to light.
  std::unordered_map<const DomNode*, std::pair<size_t, size_t>> SelectedTextInDocument();
  // The selection's text and (unless `html` is null) its markup; false when it holds nothing.
  bool DocumentSelectionData(std::string* text, std::string* html);
  void OfferDocumentSelection();
  // A message port in `context` (a context of this frame) owning `endpoint`.
  v8::Local<v8::Object> MakePort(v8::Local<v8::Context> context, MessagePortEndpoint endpoint);
  // A blob wrapper in `context` over `data` (shared with other wrappers of the same blob).
  v8::Local<v8::Object> MakeBlob(v8::Local<v8::Context> context, std::shared_ptr<const struct BlobData> data);
  // An object of `context` that clones take as the world's own (an ImageData's), of no class yet.
  v8::Local<v8::Object> MakeCloneable(v8::Local<v8::Context> context);

 private:
  friend MessagePortEndpoint DetachMessagePort(v8::Isolate* isolate, v8::Local<v8::Value> value);
  friend bool IsLiveMessagePort(v8::Local<v8::Value> value);
  friend v8::MaybeLocal<v8::Object> RewrapForContext(v8::Local<v8::Value> wrapper, v8::Local<v8::Context> target);
  friend v8::MaybeLocal<v8::Value> RunFunctionInContext(v8::Local<v8::Context> context,
                                                        v8::Local<v8::Function> function,
                                                        std::vector<v8::Local<v8::Value>> args);
  void OnPortReadable(uint64_t port_id);
  // The port's other end went: its `onclose` hears a close event.
  void FirePortClosed(Port* port);

  // ---- The page platform (page_platform.cc) ----
  friend class PagePlatform;
  friend struct PagePlatformNatives;
  // Whether `node` or an ancestor is a title element.
  bool InsideTitle(const DomNode* node) const;
  // Whether `node`, an ancestor or a node below it is a title element.
  bool TouchesTitle(const DomNode* node) const;
  // Tells the browser the title when it is not what it was last told.
  void SendTitle();
  // history.pushState()/replaceState() and location.hash: the document's URL and entry state
  // change, and the browser's history follows.
  void PushHistoryState(std::string state, const std::string& url, bool replace);
  int32_t HistoryLength();
  void HistoryGo(int32_t offset);
  // Reports an exception value (caught by the platform) on the console.
  void ReportExceptionValue(v8::Local<v8::Context> context, v8::Local<v8::Value> exception);
  // Clears what the frame keeps of a node the document frees.
  void ForgetNode(const DomNode* node);
  // An empty document whose freed nodes the frame forgets.
  std::unique_ptr<DomDocument> NewDocument();
  // Whether `element` takes focus: editable, with a tabindex, or a control, link or frame.
  static bool IsFocusable(const DomNode& element);
  // Whether the document's style shows `element` (no display: none at or around it, its
  // visibility visible), by the layout's cascade; what is not shown takes no focus.
  bool ShownByStyle(const DomNode& element);
  // Whether `element` is inert: it or an element around it has the `inert` attribute, or a modal
  // dialog is open that does not hold it.
  bool IsInert(const DomNode& element) const;
  // The history move to an entry of this document: its URL and state; popstate follows.
  void CommitSameDocument(std::string url, std::string state);
  // The page became visible or hidden: every frame's documents hear visibilitychange.
  void SetPageVisible(bool visible);
  // This frame and every frame below it, in tree order, held weakly (hooks run for each may
  // remove frames).
  std::vector<base::WeakReference<RenderFrame>> FramesInTreeOrder();
  // The machine went online or offline (navigator.onLine): every frame's window hears online or
  // offline, once for each change.
  void SetOnline(bool online);
  // What navigator.onLine answers in this renderer.
  static bool IsOnline();
  // Runs the classic scripts among `inserted` (nodes script just put into the document, with
  // what is below them) that have not run: inline ones now, those with a src in a task of their
  // own, which then fires load or error at the element.
  void RunInsertedScripts(const std::vector<const DomNode*>& inserted);
  void RunInsertedScriptFromSource(const DomNode* element, uint64_t commit);
  // Each world's platform hooks and its wrappers' prototypes by node kind.
  // page_loading.cc: the page's fetches (by id, with the world that made each), cookies and storage.
  friend struct PageLoadingNatives;
  friend struct PageEventSourceNatives;
  friend struct PageBroadcastNatives;
  friend struct PageMediaNatives;
  // page_workers.cc: the document's dedicated workers and what they send it.
  friend struct PageWorkerNatives;
  bool OnLoadingMessage(uint32_t method, PayloadReader& payload);
  // render_frame_usb.cc: navigator.usb's natives and the browser's device notices.
  friend struct PageUsbNatives;
  bool OnUsbMessage(uint32_t method, PayloadReader& payload);
  // page_drag.cc: drags of other programs over the page (the browser's drag events), and the
  // reads of the files dropped on the document.
  friend struct PageDragNatives;
  bool OnDragMessage(PayloadReader& payload, ChannelResponder& responder);
  // A drag record at the view's point `x`,`y` of this frame, on to the frame under it; `receiver`
  // is the frame the browser sent it to. True when the page prevented it, the effect it chose in
  // `effect`.
  bool DispatchDrag(const DragPayload& drag, float x, float y, const base::WeakReference<RenderFrame>& receiver,
                    int32_t* effect);
  // The drag left this frame's viewport: the element it was over (and those of the frames inside)
  // hear dragleave.
  void DragLeftFrame(const DragPayload& drag);
  bool FireDragEvent(const DragPayload& drag, const std::string& type, const DomNode* target,
                     const DomNode* related, float x, float y, int32_t* effect);
  // The element the drag over the page is over in this frame, and the child frame it is over.
  const DomNode* drag_target_ = nullptr;
  const DomNode* drag_left_ = nullptr;
  base::WeakReference<RenderFrame> drag_child_;
  // The drops that landed in this frame inside the page, by the frame the browser sent each to
  // (which reads their files); the last few only.
  static constexpr size_t kMaxRememberedDrops = 8;
  std::map<uint64_t, base::WeakReference<RenderFrame>> landed_drops_;
 public:
  // Fetch bodies whose reading is held because the page has not taken enough of them.
  size_t held_fetch_body_count() const;
  // Tests: takes the pipe of the socket opened last (0 when none has one) away from the frame,
  // whose messages of it then go on the channel: what a test writes on it reaches the browser as
  // a renderer's own would.
  ipc::core::IpcHandle TakeLastSocketPipeForTesting();
  // Tests: closes the frame's channel as a renderer going away does, the renderer staying.
  void CloseChannelForTesting() { channel_->Close(); }
  // Tests: sends the browser a message without fields, as a renderer that does what it likes may.
  void SendBareMessageForTesting(uint32_t method);
  // Tests: sends the browser a message of these fields (and handles).
  void SendMessageForTesting(uint32_t method, PayloadWriter payload);
 private:
  void CallLoadingHook(int world_id, const char* name,
                       const std::function<std::vector<v8::Local<v8::Value>>()>& make_args);
  // Window messages sent and not yet taken by their targets (bytes), and those waiting to go.
  // Whether the document was told it has as many frames as a page may hold.
  bool frame_limit_reported_ = false;
  uint64_t window_messages_in_flight_ = 0;
  struct WaitingWindowMessage {
    uint32_t token;
    std::string target_origin;
    std::string message;
    std::vector<MessagePortEndpoint> ports;
  };
  std::deque<WaitingWindowMessage> window_messages_waiting_;
  void SendWaitingWindowMessages();
  std::map<int32_t, int> fetch_worlds_;
  // What the page took of each socket's messages since the browser last heard: messages, bytes.
  std::map<int32_t, std::pair<uint32_t, uint64_t>> socket_taken_;
  // Each open socket's own pipe to the browser (WebSocketPipe), which its sends, its close and
  // what the page took of it go on; closed as the socket ends or the document goes.
  struct SocketPipeEnd {
    explicit SocketPipeEnd(ipc::core::IpcHandle pipe) : handle(pipe) {}
    SocketPipeEnd(SocketPipeEnd&& other) noexcept : handle(std::exchange(other.handle, 0)) {}
    SocketPipeEnd& operator=(SocketPipeEnd&&) = delete;
    ~SocketPipeEnd() {
      if (handle) ipc::core::Close(handle);
    }
    ipc::core::IpcHandle handle = 0;
  };
  std::map<int32_t, SocketPipeEnd> socket_pipes_;
  // Socket `id`'s `method` with `fields` (what follows the id): on its pipe once it has one,
  // otherwise on the channel.
  void SendSocketMessage(int32_t id, uint32_t method, const std::function<void(PayloadWriter&)>& fields);
  // Gives the socket that just opened its pipe.
  void OpenSocketPipe(int32_t id);
  int32_t next_fetch_id_ = 1;
  // The readers of the document's event sources' streams by id (dropped with the document).
  std::map<int32_t, EventStreamReader> event_streams_;
  int32_t next_event_stream_id_ = 1;
  // The ids of the frame's broadcast channels (every world's), and a message for them.
  int32_t next_broadcast_channel_id_ = 1;
  bool DeliverBroadcastMessage(PayloadReader& payload);
  // The document's workers' channels (page_workers.cc): a post of one, named by the path of ids
  // from the document's worker down to the channel, goes to the browser under a channel id of the
  // frame's; a message the browser hands the frame goes on to its workers.
  void PostWorkerBroadcast(std::vector<uint64_t> path, const std::string& name, const std::string& message);
  void DeliverBroadcastToWorkers(const std::string& name, int32_t excluded, const std::string& message);
  std::map<std::vector<uint64_t>, int32_t> worker_broadcast_ids_;
  std::map<int32_t, std::vector<uint64_t>> worker_broadcast_paths_;
  // The bodies under way, read from their pipes while the page keeps up.
  struct FetchBody {
    std::unique_ptr<BodyPipeReader> reader;
    uint64_t unread = 0;  // given to the page, not taken off its stream yet
  };
  std::map<int32_t, FetchBody> fetch_bodies_;
  struct ClientFetch {
    FetchClient* client = nullptr;
    std::unique_ptr<BodyPipeReader> reader;
  };
  std::map<int32_t, ClientFetch> client_fetches_;
  // A client load's answer (a FetchResponse or FetchComplete of one of client_fetches_).
  void OnClientFetchMessage(uint32_t method, int32_t id, int32_t status, const std::vector<std::string>& headers,
                            StreamedBody body, bool has_body, const std::string* whole, int32_t error);
  void StartFetchBody(int32_t id, StreamedBody body);
  void OnFetchBodyChunk(int32_t id, std::string_view chunk);
  void OnFetchBodyDone(int32_t id, int32_t error);
  // Lets go of a body's reader after the current task (it may be the reader's own callback).
  void DropFetchBody(int32_t id);
  // A main frame's session storage for its page's documents, by origin.
  std::map<std::string, std::map<std::string, std::string>> session_storage_;
  std::map<int, v8::Global<v8::Object>> platform_hooks_;
  // The worlds whose platform waits for their own first script (DeferWorldPlatform).
  std::set<int> platform_deferred_worlds_;
  std::map<std::pair<int, std::string>, v8::Global<v8::Object>> platform_prototypes_;
  // The document's title as last told to the browser (whether it was, for this document).
  std::string last_title_sent_;
  bool title_sent_ = false;
  // The document shows a load that failed: its title is the URL that failed.
  bool error_document_ = false;
  // The current history entry's state (serialized) and how often it changed in this document.
  std::string history_state_;
  // A main frame's: the history entry its document committed into, and the state its form
  // controls get back before its scripts run (page_form_state.cc).
  int32_t history_entry_id_ = 0;
  std::string form_state_to_restore_;
  // The main frame's: what a history move gave back for its document's frames, by their place in
  // the page, each with the URL its document had; a frame whose document has that URL takes its own.
  struct ChildFormState {
    std::string url;
    std::string state;
  };
  std::map<std::string, ChildFormState> child_form_states_;
  // The serialised form state of this frame's own document ("" for nothing to keep).
  std::string DocumentFormState();
  // Gives the frame's document the serialised state `bytes`.
  void RestoreDocumentFormState(const std::string& bytes);
  void SaveFormState();
  void RestoreFormState();
  double history_version_ = 0;
  // Whether the page has the input focus (the top frame's), and the frame that heard it last. A
  // page has it only once the browser says so (a frame made for a focused page is told at once).
  bool page_focused_ = false;
  base::WeakReference<RenderFrame> page_focus_frame_;
  // Where the last mouse press went (a release there clicks it).
  const DomNode* mouse_down_target_ = nullptr;
  // The mouse as a pointer: its buttons down, the element that has its capture and the one asked
  // for (which takes it at the next pointer event), and whether a prevented pointerdown keeps the
  // mouse events of the press from the page until the buttons are up.
  int32_t pointer_buttons_ = 0;
  const DomNode* pointer_capture_ = nullptr;
  const DomNode* pending_pointer_capture_ = nullptr;
  bool mouse_events_held_ = false;
  // The element the pointer is over (null while it is outside the page's view), and the chains of
  // elements a move between two of them leaves and enters while their events are dispatched.
  const DomNode* hovered_ = nullptr;
  std::vector<const DomNode*> boundary_left_, boundary_entered_;
  bool in_pointer_boundary_ = false;
  // The pointer is now over `target` (null: outside the view): pointerout and pointerleave, then
  // pointerover and pointerenter, and the mouse's four after them, each with its relatedTarget.
  void MovePointerOver(const DomNode* target, const render_common::MouseInputEvent& event);
  // Gives the capture to the element asked for: lostpointercapture at the one that had it (the
  // document when it left the document), gotpointercapture at the new one.
  void ProcessPendingPointerCapture();
  // The pointer event of a mouse press, release or move, before its mouse event.
  void DispatchPointerEvent(const render_common::InputEventBase& event, const DomNode* target);
  bool page_visible_ = true;
  ViewGeometry view_geometry_;

 public:
  // The node of an element wrapper and the frame that keeps it; null for other values.
  static DomNode* NodeOfWrapper(v8::Local<v8::Value> value, RenderFrame** keeper);
  // The bytes of a blob wrapper; null for anything else.
  static const BlobData* BlobDataOf(v8::Local<v8::Value> value);
  // Called by the port bindings.
  void PostPortMessageFromScript(uint64_t port_id, TransferableValueMessage message);
  void ClosePortFromScript(uint64_t port_id);
};

// A blob's bytes and type; wrappers in several contexts share one.
struct BlobData {
  std::string bytes;
  std::string type;
};
// A blob's type as a blob keeps it: lower-cased printable ASCII; empty for any other character.
std::string NormalizeBlobType(std::string type);

// Recognising the engine's own wrappers among script values.
bool IsElementWrapper(v8::Local<v8::Value> value);
bool IsBlobWrapper(v8::Local<v8::Value> value);
bool IsMessagePort(v8::Local<v8::Value> value);
// Whether a message port still owns its end: not closed, nor transferred away.
bool IsLiveMessagePort(v8::Local<v8::Value> value);
// The same element or blob for `target`: the target world's wrapper of the element, a new
// wrapper over the same blob data. Empty for other values and for targets outside any frame.
v8::MaybeLocal<v8::Object> RewrapForContext(v8::Local<v8::Value> wrapper, v8::Local<v8::Context> target);

// Takes a port's endpoint out of its context (the port is closed there); an invalid endpoint when
// `value` is not a live port.
MessagePortEndpoint DetachMessagePort(v8::Isolate* isolate, v8::Local<v8::Value> value);
// A port in `context` owning `endpoint`; empty when `context` is no frame's.
v8::MaybeLocal<v8::Object> AttachMessagePort(v8::Local<v8::Context> context, MessagePortEndpoint endpoint);

// Calls `function` with `args` in `context` (the global object as receiver) and runs the
// microtasks after it; empty when it threw (the error goes to the frame's console).
v8::MaybeLocal<v8::Value> RunFunctionInContext(v8::Local<v8::Context> context, v8::Local<v8::Function> function,
                                               std::vector<v8::Local<v8::Value>> args = {});

// The window's request bindings of a new context (window.open, focus, dialogs, the navigator's
// languages and keyboard lock, the document's pointer lock).
void InstallWindowRequestBindings(v8::Local<v8::Context> context);

// navigator.clipboard (writeText, readText) and the document's clipboard commands (execCommand,
// queryCommandSupported, queryCommandEnabled) of a new context (page_clipboard.cc).
void InstallPageClipboardBindings(v8::Local<v8::Context> context);

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_RENDER_FRAME_H_
