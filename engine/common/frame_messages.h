// The engine's own interfaces between a renderer and the browser, and their methods. Payloads
// are written and read field by field, in the order listed.
#ifndef BRONTILE_ENGINE_COMMON_FRAME_MESSAGES_H_
#define BRONTILE_ENGINE_COMMON_FRAME_MESSAGES_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace engine {

// On the renderer process's channel, bound by the browser.
inline constexpr char kRendererInterface[] = "engine.Renderer";
// CreateFrame: u32 routing id, handle (the renderer end of the frame's channel), bool opened by
// script, string the URL the opener asked for (its initial empty document's; empty when not
// opened by script).
inline constexpr uint32_t kCreateFrameMethod = 1;
// Shutdown: i32 exit code. The renderer process exits with that code at once.
inline constexpr uint32_t kShutdownMethod = 2;

// The largest script (a page's or a worker's) a frame is sent: its renderer holds it whole, as one
// string for the script engine. A larger one fails with net::kErrFileTooBig as soon as its size
// shows, and no more of it is read.
inline constexpr uint64_t kMaxScriptBodyBytes = uint64_t{62} << 20;
// The most bytes a web page's live decoded images may take together (32-bit pixels): past it an
// image is not decoded and shows as broken.
inline constexpr uint64_t kPageImageBudgetBytes = uint64_t{256} << 20;
// The largest document a frame reads: its HTML reader takes the whole of it. A larger one fails
// likewise.
inline constexpr uint64_t kMaxDocumentBodyBytes = uint64_t{128} << 20;

// On a frame's channel, bound by the browser: the renderer's frame.
inline constexpr char kFrameInterface[] = "engine.Frame";
// CommitNavigation: u32 routing id, string URL, i32 net error (0 or the load's failure), bool
// whether a body follows, then (when it does) the document's streamed body (two handles,
// streamed_body.h; UTF-8 HTML as it arrives), string user agent, page preferences record, i32 the
// history entry the document commits into (a main frame's; 0 for a child frame's), string the
// form state to give back to its controls (a history move's to a document that left it; empty
// for none, and for a reload).
inline constexpr uint32_t kCommitNavigationMethod = 1;
// DispatchBeforeUnload: nothing -> reply: bool proceed (false when a beforeunload listener
// cancelled: preventDefault(), a returnValue, or a value returned by onbeforeunload).
inline constexpr uint32_t kDispatchBeforeUnloadMethod = 2;
// SetFullscreen: bool whether the browser granted the page fullscreen (or took it away).
inline constexpr uint32_t kSetFullscreenMethod = 3;
// SetRendererPreferences: the renderer preferences record (renderer_preferences.h).
inline constexpr uint32_t kSetRendererPreferencesMethod = 4;
// PointerLockResult: i32 the result (PointerLockResult); LostPointerLock: nothing.
inline constexpr uint32_t kPointerLockResultMethod = 5;
inline constexpr uint32_t kLostPointerLockMethod = 6;
// KeyboardLockResult: bool allowed.
inline constexpr uint32_t kKeyboardLockResultMethod = 7;
// Find: i32 request id, string text, bool match case, bool forward, bool find next (go on from
// the match the last request for the same text stood on). The renderer answers with FindReply.
inline constexpr uint32_t kFindMethod = 8;
// StopFind: i32 action (kStopFind...): ends the find session; keeping or activating the selection
// puts the focus on the text control that holds the last match and selects it there.
inline constexpr uint32_t kStopFindMethod = 97;
inline constexpr int32_t kStopFindClearSelection = 0;
inline constexpr int32_t kStopFindKeepSelection = 1;
inline constexpr int32_t kStopFindActivateSelection = 2;
// InputEvent: string the event's input-event wire struct (the bytes of a message payload,
// render_common/input/input_event_wire.h) -> reply: bool handled (a listener called
// preventDefault()). The frame dispatches it as the DOM event of its kind.
inline constexpr uint32_t kInputEventMethod = 9;
// ExecuteScript: string code, bool user gesture, bool wait for a promise result, i32 world id ->
// reply: bool had error, tree value (tree_value_payload.h): the script's completion value (the
// value its promise settles with, when waited for), or the error's text.
inline constexpr uint32_t kExecuteScriptMethod = 10;
// EditCommand: i32 command (EditCommand), string text (the clipboard's text for a paste, the
// new text for the replacements), i32 start offset, i32 end offset (adjustSelection), string HTML
// (the clipboard's HTML for a paste), string PNG (the clipboard's image for a paste) -> reply: bool whether the command put text on the
// clipboard, string that text. Copy, cut and paste fire the page's clipboard events first, at
// the frame the command was sent to (or its child frame with the focused text control), and
// that frame writes the clipboard itself: their reply puts nothing there.
inline constexpr uint32_t kEditCommandMethod = 20;
// SetTimerThrottling: bool whether the page's timers are held to one run a second per timer
// (a hidden page that may be throttled).
inline constexpr uint32_t kSetTimerThrottlingMethod = 21;
// DispatchUnload: nothing -> reply: nothing. The document is going (its page closes): the frame
// and its child frames dispatch pagehide and unload; the reply comes after what their listeners
// sent on the frame's channel.
inline constexpr uint32_t kDispatchUnloadMethod = 31;
// DeliverWindowMessage (a window message for the frame's window): u32 the sender's token as this
// frame names it (0: its opener), string the sender's origin, string the message, u32 count and
// that many handles: the pipes of the message ports it carries, in its transfer list's order.
inline constexpr uint32_t kDeliverWindowMessageMethod = 22;
// WindowClosed (a window the frame's document names is gone: a page it opened closed, whichever
// way, or was never made; or its opener's frame went): u32 the window's token as the frame names
// it (0: its opener). Its `closed` turns true.
inline constexpr uint32_t kWindowClosedMethod = 23;
// WindowMessageCredit: u64 bytes. Window messages of this frame's, of that many bytes, were taken
// by their targets (or dropped): the frame may send as much more (kWindowMessageWindowBytes).
inline constexpr uint32_t kWindowMessageCreditMethod = 24;
// DragEvent (a drag of another program's over the page's window): i32 kind (DragEventKind), i32
// x, i32 y (the pointer in the page), i32 the action the drag's source proposes (DragOperation),
// u32 type count (at most kMaxDragTypes) and the types (dataTransfer.types), then, for a drop
// only, u32 URI count (at most kMaxDragUris) and the URIs that name no file (text/uri-list), u64
// the drop's id, u32 file count (at most kMaxDragUris) and per file string name, u64 size in
// bytes, u64 last modification (ms since 1970), string MIME type -> reply: bool prevented (a
// listener called preventDefault()), i32 the page's drop effect (DragOperation). The focused
// element (else the body) hears the DOM event.
inline constexpr uint32_t kDragEventMethod = 25;
inline constexpr uint32_t kMaxDragTypes = 64;
inline constexpr uint32_t kMaxDragUris = 4096;
enum class DragEventKind : int32_t { kEnter = 0, kOver = 1, kLeave = 2, kDrop = 3 };
inline constexpr int32_t kMaxDragEventKind = 3;
enum class DragOperation : int32_t { kNone = 0, kCopy = 1, kMove = 2, kLink = 3 };
inline constexpr int32_t kMaxDragOperation = 3;
// CommitSameDocument (a history move to an entry of the current document): string URL, string
// the entry's state (serialized; empty for none). The frame fires popstate (and hashchange when
// only the fragment differs).
inline constexpr uint32_t kCommitSameDocumentMethod = 40;
// SetPageVisibility: bool whether the page is visible (its documents' visibilityState; animation
// frames run only while it is).
inline constexpr uint32_t kSetPageVisibilityMethod = 41;
// SetPageDrawn (to the page's main frame): bool whether a view draws the page (false while its
// window is hidden). A page no view draws is not laid out for painting until one does, or until
// PaintPageNow asks. Sent with each new main frame while false.
inline constexpr uint32_t kSetPageDrawnMethod = 150;
// PaintPageNow (to the page's main frame, expecting a reply): nothing. The frame lays its page out
// and sends its display list (when it changed) before the empty reply, whether a view draws the
// page or not: the browser asks before it copies the pixels of a page it may not have been sent.
inline constexpr uint32_t kPaintPageNowMethod = 151;
// LayOutForPrint (to the page's main frame, expecting a reply): i32 the sheet's printable width and
// i32 its height, in CSS pixels. The frame lays its whole document out at that width with the
// print media's rules (the images it draws sent first, kPageImageMethod) and replies: string the
// display list (page_display_list.h), f32 the document's height, u32 the number of sheets, then
// f32 each sheet's top in the document. An empty reply: nothing to print (no document).
inline constexpr uint32_t kLayOutForPrintMethod = 153;
// SelectPopupClosed (to a main frame): u64 the number its ShowSelectPopup gave, i32 the item
// picked (-1 for none). The popup the browser showed for the frame's select is gone.
inline constexpr uint32_t kSelectPopupClosedMethod = 158;
// SetPageFocus (to the page's focused frame): bool whether the page has the input focus (its
// window's keyboard focus). The frame's focused element and window hear blur or focus.
inline constexpr uint32_t kSetPageFocusMethod = 42;
// SetViewGeometry (to the page's main frame): the page's view and where it is shown, in
// device-independent pixels: i32 view width, height; i32 window outer width, height; i32 window x,
// y on the desktop; i32 display width, height; i32 display work area left, top, width, height;
// f32 device pixel ratio (above 0). Sent with each new main frame and whenever one of them
// changes; the page's media queries, matchMedia() lists and resize events follow.
inline constexpr uint32_t kSetViewGeometryMethod = 43;
inline constexpr int32_t kMaxViewExtent = 1 << 20;  // a size or position past this is a broken browser's
// ImeSetComposition (the desktop's input method composes): string the text being composed (UTF-8),
// i32 the caret in it (UTF-16 units). The focused editable element (of the frame or a child frame
// of its renderer) shows it as its composition; empty text ends the composition with nothing.
inline constexpr uint32_t kImeSetCompositionMethod = 44;
// ImeCommitText (the input method commits): string the text (UTF-8). It ends the composition with
// that text, or is typed into the focused editable element where none is going on.
inline constexpr uint32_t kImeCommitTextMethod = 45;
// SetOnline: bool whether the machine has a network connection (navigator.onLine). Every frame's
// window hears online or offline. A new renderer starts online and is told only when it is not.
inline constexpr uint32_t kSetOnlineMethod = 96;
// The page's own loads, answered once for each fetch id the frame chose:
// FetchResponse: i32 fetch id, i32 status, string status text, string the response's URL, bool
// redirected, i32 type (FetchResponseType), u32 header count, then per header string name and
// string value, bool has body, then the body's reading ends (streamed_body.h: its bytes, then the
// load's net error); without them, bool whole body, then (when true) string the body: a body of at
// most kFetchWholeBodyBytes that came whole with its head goes in the head's message, the fetch
// then being over. FetchComplete (a fetch that failed before its head): i32 fetch id, i32 net
// error.
inline constexpr uint32_t kFetchResponseMethod = 60;
inline constexpr uint32_t kFetchCompleteMethod = 61;
// StorageChanged (another document of the origin changed its local storage): string the storage
// key's origin, bool has key (false: cleared), string key, bool had old value, string old value,
// bool has new value, string new value, string the changing document's URL.
inline constexpr uint32_t kStorageChangedMethod = 62;
// A page's WebSocket, by the id its frame chose: WebSocketOpened: i32 id, string the chosen
// subprotocol. WebSocketMessage: i32 id, u64 sent bytes (what left for the server before the
// message, as a WebSocketSent would report it; 0 for none), bool binary, string data.
// WebSocketClosed (the last of it): i32 id, bool clean (a closing handshake took place), i32
// code, string reason.
inline constexpr uint32_t kWebSocketOpenedMethod = 63;
inline constexpr uint32_t kWebSocketMessageMethod = 64;
inline constexpr uint32_t kWebSocketClosedMethod = 65;
// WebSocketSent: i32 id, u64 bytes: messages of that many payload bytes left for the server (they
// come off the socket's bufferedAmount).
inline constexpr uint32_t kWebSocketSentMethod = 66;
// UsbDeviceConnection (a device the frame's origin may use attached or detached, after
// WatchUsbDevices): bool connected, the device's record (navigator.usb's wire form).
inline constexpr uint32_t kUsbDeviceConnectionMethod = 70;

// The editing commands of a page's focused text control.
enum class EditCommand : int32_t {
  kUndo = 0,
  kRedo = 1,
  kCut = 2,
  kCopy = 3,
  kCenterSelection = 4,
  kPaste = 5,
  kPasteAndMatchStyle = 6,
  kDelete = 7,
  kSelectAll = 8,
  kCollapseSelection = 9,
  kScrollToTop = 10,
  kScrollToBottom = 11,
  kReplaceSelection = 12,
  kReplaceMisspelling = 13,
  kAdjustSelection = 14,
};
inline constexpr int32_t kMaxEditCommand = 14;

// On a frame's channel, bound by the renderer: the browser's frame host.
inline constexpr char kFrameHostInterface[] = "engine.FrameHost";
// ConsoleMessage: i32 level, string message, u32 line, string source.
inline constexpr uint32_t kConsoleMessageMethod = 1;
// FetchResource: string URL, the writing ends of a streamed body (two handles) the browser
// writes the resource into (its net error in the status); no reply. The renderer waits on it.
inline constexpr uint32_t kFetchResourceMethod = 2;
// CreateChildFrame: string URL, handle (the browser end of the child's channel), bool sandboxed
// (an opaque-origin frame) -> reply: u32
// the child's routing id.
inline constexpr uint32_t kCreateChildFrameMethod = 3;
// The most frames one page holds, its main frame among them; an iframe past them gets no frame
// (and an error on its document's console).
inline constexpr size_t kMaxFramesPerPage = 1000;
// DidFinishLoad: nothing.
inline constexpr uint32_t kDidFinishLoadMethod = 4;
// DidFinishDocumentLoad (DOMContentLoaded ran): nothing.
inline constexpr uint32_t kDidFinishDocumentLoadMethod = 5;
// ToggleFullscreen: bool enter (requestFullscreen() on an element, document.exitFullscreen()).
inline constexpr uint32_t kToggleFullscreenMethod = 6;
// Close (window.close() of a main frame): nothing.
inline constexpr uint32_t kCloseMethod = 7;
// IconCandidatesUpdated (a loaded document's <link rel=icon> elements): u32 count, then per
// candidate string URL (resolved) and i32 kind (1 favicon).
inline constexpr uint32_t kIconCandidatesMethod = 8;
inline constexpr uint32_t kMaxIconCandidates = 256;
// OpenWindow (window.open): string URL (resolved; empty for about:blank), string target name,
// string features, then optionally u32 the token by which the opener's frame names the window
// (its messages travel under it; 0: none) and after it optionally bool true: the renderer found
// no user activation for it (window.open answered null; the browser reports it blocked), then
// optionally, for a blob URL of the document's, string its bytes and string its type.
inline constexpr uint32_t kOpenWindowMethod = 9;
// Activate (window.focus() of a main frame): nothing.
inline constexpr uint32_t kActivateMethod = 10;
// RequestPointerLock (an element's requestPointerLock()): bool user gesture, bool last unlocked
// by the page itself. UnlockPointer (document.exitPointerLock()): nothing.
inline constexpr uint32_t kRequestPointerLockMethod = 11;
inline constexpr uint32_t kUnlockPointerMethod = 12;
// RequestKeyboardLock (navigator.keyboard.lock()): bool whether Escape is among the keys.
// CancelKeyboardLock (navigator.keyboard.unlock()): nothing.
inline constexpr uint32_t kRequestKeyboardLockMethod = 13;
inline constexpr uint32_t kCancelKeyboardLockMethod = 14;
// FindReply: i32 request id, i32 match count, i32 active match ordinal, bool final update.
inline constexpr uint32_t kFindReplyMethod = 15;
// RunScriptDialog (synchronous; alert(), confirm(), prompt()): i32 type (ScriptDialogType),
// string message, string default prompt text (UTF-8) -> reply: bool accepted, string the text a
// prompt got.
inline constexpr uint32_t kRunScriptDialogMethod = 16;
// Navigate (location.href set, location.assign(), location.replace()): string the URL, resolved
// against the document's, bool whether the new document takes the current one's history entry.
inline constexpr uint32_t kNavigateMethod = 17;
// PostWindowMessage (postMessage of a window the frame opened, or of its opener): u32 the window's
// token (0: the opener), string target origin ("*" any, "/" the sender's own, else an origin the
// target's document must have), string the message (the script engine's serialised form), u32
// count (at most kMaxMessagePorts) and that many handles: the pipes of the message ports it
// transfers, in order. A handle the message does not carry, or one named twice, is a bad message.
inline constexpr uint32_t kPostWindowMessageMethod = 18;
// PostBroadcastMessage (a BroadcastChannel's postMessage): string the channel's name (at most
// kMaxWindowNameLength bytes), i32 the posting channel's id in its frame, string the message (the
// page's serialised form, at most kMaxWindowMessageSize). The browser hands it on to every frame
// of the sender's session whose document has the origin the browser knows the sender's document
// by (a document of an opaque origin reaches nobody), the sender's own frame among them.
inline constexpr uint32_t kPostBroadcastMessageMethod = 71;
// DeliverBroadcastMessage: string the sender's origin, string the channel's name, i32 the channel
// of this frame that sent it and does not hear it (0 in every other frame), string the message.
inline constexpr uint32_t kDeliverBroadcastMessageMethod = 72;
// SaveFormState (a main frame's, as its document goes): i32 the history entry its commit named,
// string the state of the page's form controls (at most kMaxFormStateBytes; empty for none), the
// renderer's own record: u32 count, then per frame (the main frame's place "", a frame's the
// indices down to it, "/0/1") its place, its document's URL and its controls' state in the page's
// serialised form. The browser keeps it in the newest entry of that document, for a history move
// back to it; one for the committed document (a reload's) is dropped.
inline constexpr uint32_t kSaveFormStateMethod = 98;
inline constexpr size_t kMaxFormStateBytes = 1024 * 1024;
// PageDisplayList (a main frame's, after its page changed): string the display list's bytes
// (page_display_list.h; at most kMaxDisplayListBytes). The browser keeps the newest for the page's
// view to paint; bytes that do not read as a list are a bad message.
inline constexpr uint32_t kPageDisplayListMethod = 137;
// PageImage (a main frame's, before the first list that draws the image): string the image's
// bytes (page_display_list.h's WritePageImage: its id, size and pixels, within kMaxDisplayImageSide
// and kMaxDisplayImageBytes). The browser keeps it by id while the page's lists draw it; bytes that
// do not read as an image are a bad message.
inline constexpr uint32_t kPageImageMethod = 152;
// CursorChanged (a main frame's, as the pointer moves over its page): i32 the cursor's type, 0 to
// kMaxPageCursorType, numbered as the page's cursor-changed event names them (a custom image is not
// sent). The page's view shows it, and the page object hears it.
inline constexpr uint32_t kCursorChangedMethod = 138;
inline constexpr int32_t kMaxPageCursorType = 44;
// ShowSelectPopup (a main frame's, expecting a reply): an open select's list as a popup of the
// browser's own, over the page's window. u64 the frame's number for it; f32 the select's box in
// the view (x, y, width, height; each within kMaxPopupAnchorCoordinate of 0, the sizes not
// negative); f32 its font size (1 to 1000); u32 its text colour and u32 its background
// colour (ARGB); i32 the item selected (-1 for none, never a group's label); u32 the number of items (at most
// kMaxSelectPopupItems), each bool an option group's label, bool disabled, string its label (UTF-8,
// at most kMaxSelectPopupLabelBytes). The reply: bool whether one showed (false: none can be made
// here, the frame draws its own list); once it goes, SelectPopupClosed tells the pick.
inline constexpr uint32_t kShowSelectPopupMethod = 154;
// HideSelectPopup (a main frame's): nothing. The select's popup closes without a pick (its control
// went, was disabled or lost the focus).
inline constexpr uint32_t kHideSelectPopupMethod = 155;
inline constexpr uint32_t kMaxSelectPopupItems = 10000;
inline constexpr size_t kMaxSelectPopupLabelBytes = 1024;
inline constexpr float kMaxPopupAnchorCoordinate = 1 << 20;
// ShowValidationBubble (a main frame's, expecting a reply): a form field's validation message in a
// small popup of the browser's own just below the field: f32 the field's box in the view (x, y,
// width, height), string the message (UTF-8, at most kMaxValidationBubbleBytes). The reply: bool
// whether it showed (false: the frame draws its own bubble). It goes by itself after a few seconds.
inline constexpr uint32_t kShowValidationBubbleMethod = 156;
// HideValidationBubble (a main frame's): nothing. The bubble goes (the next input came).
inline constexpr uint32_t kHideValidationBubbleMethod = 157;
inline constexpr size_t kMaxValidationBubbleBytes = 1024;
// FrameFocused: nothing. An element of the frame's document took focus: the frame is the page's
// focused frame, which the page's input goes to.
inline constexpr uint32_t kFrameFocusedMethod = 19;
// TextInputState (the frame's focused element changed, or where the caret of its text control is
// drawn): bool whether the focused element takes text (an editable one), bool whether the caret's
// place follows, i32 x, i32 y, i32 height (the caret's line in the page's view, CSS pixels).
inline constexpr uint32_t kTextInputStateMethod = 24;
// CloseWindow (close() of a window the frame's document opened): u32 the window's token. The page
// it names closes as though it had closed itself; the frame hears WindowClosed once it is gone.
inline constexpr uint32_t kCloseWindowMethod = 21;
// ContextMenu (a contextmenu event nobody prevented): i32 x, i32 y (the event's, in the frame),
// i32 source type (MenuSourceType), bool whether the focused element is editable, string the
// selected text (UTF-8), bool whether its text is spell checked, string the misspelled word at its
// caret (empty: none), u32 count and that many of the word's suggestions (UTF-8), bool whether the
// focused element is a text control (a read-only one too), bool and bool whether its undo and redo
// lists hold a step (only for an editable one), string the URL of the link the menu is over and
// string that of the image it is over (absolute; empty for none).
inline constexpr uint32_t kContextMenuMethod = 20;
inline constexpr size_t kMaxContextMenuUrlBytes = 2 * 1024 * 1024;
// The most suggestions a context menu carries, and the longest word it names.
inline constexpr uint32_t kMaxContextMenuSuggestions = 32;
inline constexpr size_t kMaxContextMenuWordBytes = 1024;
// The longest window message; a longer one throws DataCloneError in its sender.
inline constexpr size_t kMaxWindowMessageSize = 16 * 1024 * 1024;
// WindowMessageTaken: nothing. The frame's window dispatched the oldest window message delivered
// to it; the browser gives its sender the credit back.
inline constexpr uint32_t kWindowMessageTakenMethod = 22;
// MenuBarKey: nothing. F10 alone went down in the frame and nobody prevented its keydown: the
// page's window opens its menu bar's first menu.
inline constexpr uint32_t kMenuBarKeyMethod = 23;
// The most bytes of a frame's window messages on their way (sent, not yet taken by their
// targets); more wait in the sender's renderer, in order.
inline constexpr uint64_t kWindowMessageWindowBytes = 32 * 1024 * 1024;
// RequestDevice (a page asking for a human-interface device): the filters, then the exclusion
// filters (engine/browser/device_access.h) -> reply: the granted devices' records (u32 count,
// then each record); none when the request was cancelled or nobody could answer it.
inline constexpr uint32_t kRequestDeviceMethod = 80;
// RequestSerialPort (navigator.serial.requestPort()): u32 filter count (at most kMaxDeviceFilters),
// each bool has vendor id, u32 vendor id, bool has product id, u32 product id -> reply: bool
// picked, then string port id, string port name, bool has vendor id, u32 vendor id, bool has
// product id, u32 product id; not picked when nobody could answer or the frame may not ask.
inline constexpr uint32_t kRequestSerialPortMethod = 91;
// navigator.usb. A USB device filter: bool has + u32 vendor id, product id, class, subclass and
// protocol codes, then bool has + string serial number (UTF-8). A USB device record: string
// device id, u32 USB version major, minor, subminor, device class, subclass, protocol, vendor
// id, product id, device version major, minor, subminor, bool has + string manufacturer, product
// and serial number, u32 active configuration, u32 configuration count, per configuration u32
// value, u32 interface count, per interface u32 number, u32 alternate count, per alternate u32
// setting, class, subclass, protocol, u32 endpoint count, per endpoint u32 address, attributes,
// packet size. Every request of a frame that may not use USB (another origin than its page's,
// a guest page) is answered with nothing.
// RequestUsbDevice: u32 filter count (at most kMaxDeviceFilters) and the filters, then the
// exclusion filters likewise -> reply: bool chosen, then the device's record.
inline constexpr uint32_t kRequestUsbDeviceMethod = 92;
// GetUsbDevices: nothing -> reply: u32 count, then the records of the attached devices the
// frame's origin may use.
inline constexpr uint32_t kGetUsbDevicesMethod = 93;
// ForgetUsbDevice: string device id -> reply: nothing, once the origin's grant is gone.
inline constexpr uint32_t kForgetUsbDeviceMethod = 94;
// WatchUsbDevices: nothing. From then on the frame is told of devices its origin may use coming
// and going (UsbDeviceConnection).
inline constexpr uint32_t kWatchUsbDevicesMethod = 95;
inline constexpr size_t kMaxUsbSerialFilterLength = 256;
// SameDocumentNavigation (history.pushState(), replaceState(), a fragment change): string the
// new URL (of the document's origin), bool whether it takes the current entry's place, string
// the entry's state (serialized).
inline constexpr uint32_t kSameDocumentNavigationMethod = 40;
// HistoryLength (synchronous): nothing -> reply: i32 the page's entry count.
inline constexpr uint32_t kHistoryLengthMethod = 41;
// HistoryGo (history.back(), forward(), go()): i32 offset.
inline constexpr uint32_t kHistoryGoMethod = 42;
// RunFileChooser (synchronous; a file input's click or showPicker()): i32 mode
// (FileChooserParams::Mode), u32 accept-type count, then each accept type (string) -> reply: bool
// chosen, string the listed folder (empty unless one was), u32 file count, then per file string
// path, string name, u64 size in bytes, u64 last modification (ms since 1970).
inline constexpr uint32_t kRunFileChooserMethod = 50;
// ReadDroppedFile (synchronous; a dropped file's text() or arrayBuffer()): u64 the drop's id, u32
// the file's index in it -> reply: i32 DroppedFileRead, string the file's bytes. Only the files
// of drops on the frame's current document are read, at most kMaxDroppedFileRead bytes.
inline constexpr uint32_t kReadDroppedFileMethod = 51;
inline constexpr size_t kMaxDroppedFileRead = 64 * 1024 * 1024;
// DownloadBlob (a link to a blob URL with a download attribute, followed): string the blob URL,
// string the download attribute (the file name it suggests; empty: the URL's), string the blob's
// type, string its bytes (at most kMaxDownloadBlobBytes). The bytes become a download of the page.
inline constexpr uint32_t kDownloadBlobMethod = 55;
inline constexpr size_t kMaxDownloadBlobBytes = 60 * 1024 * 1024;
// DownloadLink (a link of the document's origin, or to a data: URL, with a download attribute,
// followed): string the URL (resolved), string the download attribute (the file name it suggests
// when the response names none; empty: the URL's). The browser downloads it for the page.
inline constexpr uint32_t kDownloadLinkMethod = 56;
enum class DroppedFileRead : int32_t { kRead = 0, kNotFound = 1, kUnreadable = 2, kTooLarge = 3 };

inline constexpr uint32_t kMaxAcceptTypes = 256;
inline constexpr size_t kMaxAcceptTypeLength = 1024;
// StartFetch: i32 fetch id, string method, string URL (resolved), u32 header count, then per
// header string name and string value, bool has body, string body, i32 mode (FetchMode), i32
// credentials (FetchCredentials), i32 redirect (FetchRedirect), i32 referrer policy. The browser
// answers with FetchResponse, or with FetchComplete when the fetch fails before its head.
inline constexpr uint32_t kStartFetchMethod = 60;
// CancelFetch: i32 fetch id. The browser sends nothing more of it (a body already under way ends
// when the renderer closes its ends).
inline constexpr uint32_t kCancelFetchMethod = 61;
// SendBeacon (synchronous; navigator.sendBeacon): string the URL (resolved; http or https),
// string the body's content type (empty: none), bool has body, string the body -> reply: bool
// whether the browser took it. The browser sends it as a POST of the document with the
// document's credentials, as far as it goes, whatever becomes of the document meanwhile; a
// content type other than the CORS-safelisted ones makes it a cors request another origin must
// allow first. The bodies of one document's beacons still in flight hold at most
// kMaxBeaconBytes together: past it the browser takes no more.
inline constexpr uint32_t kSendBeaconMethod = 73;
inline constexpr size_t kMaxBeaconBytes = 64 * 1024;
// GetCookies (synchronous; document.cookie): nothing -> reply: string the cookie line script
// sees for the document's URL. SetCookie (document.cookie = line): string the line.
inline constexpr uint32_t kGetCookiesMethod = 62;
inline constexpr uint32_t kSetCookieMethod = 63;
// LocalStorage (synchronous): i32 operation (StorageOperation), string key, string value, u32
// index -> reply: i32 result (StorageResult), string value, u32 length (the item count after
// the operation).
inline constexpr uint32_t kLocalStorageMethod = 64;
// WebSocketConnect: i32 id, string URL (ws: or wss:), string subprotocols (comma-separated).
// WebSocketSend: i32 id, bool binary, string data. WebSocketClose: i32 id, i32 code (0: none;
// 1009: the page's count of what waits to be sent passed the bound, and the socket ends at once),
// string reason.
inline constexpr uint32_t kWebSocketConnectMethod = 65;
inline constexpr uint32_t kWebSocketSendMethod = 66;
inline constexpr uint32_t kWebSocketCloseMethod = 67;
// WebSocketConsumed: i32 id, u32 messages, u64 bytes: the page took that many more of the socket's
// messages, of that many bytes of data. The browser reads a socket on only while what the page has
// not taken yet stays under the socket's receive window; the renderer tells at the latest once
// kWebSocketConsumedReportBytes or kWebSocketConsumedReportMessages are reached.
inline constexpr uint32_t kWebSocketConsumedMethod = 68;
inline constexpr uint64_t kWebSocketConsumedReportBytes = 256 * 1024;
inline constexpr uint32_t kWebSocketConsumedReportMessages = 256;
// WebSocketPipe: i32 id, handle a message pipe end. Sent once, after the socket's
// WebSocketOpened: from then on the renderer sends the socket's WebSocketSend, WebSocketClose
// and WebSocketConsumed on that pipe and no more on the channel, each as one message of u32
// method and the method's fields after the id; the browser reads them on its network loop, with
// the checks it makes of them here. A malformed one is a bad message of the frame's; the pipe
// closed by the renderer ends the socket at once; the browser closes its end once the socket ended.
inline constexpr uint32_t kWebSocketPipeMethod = 69;

inline constexpr uint32_t kMaxFetchHeaders = 256;
// The renderer stops reading a body's pipe while this much of it waits unread by the page.
inline constexpr size_t kFetchWindowBytes = 2 * 1024 * 1024;
// The largest body that goes in its head's message (FetchResponse) when it came whole with it.
inline constexpr size_t kFetchWholeBodyBytes = 64 * 1024;

// kNoCorsStyle: a style sheet's load, no-cors as the web loads one; an opaque answer keeps its body
// when it is text/css (the page applies it but gives its rules to no script), and fails otherwise.
// kNoCorsMedia: a media element's load, no-cors likewise; an opaque answer keeps its body, its
// status and the headers that place its bytes (Content-Range, Content-Length, Accept-Ranges,
// Content-Type) for the renderer's player, which shows the page no byte of it.
enum class FetchMode : int32_t { kCors = 0, kSameOrigin = 1, kNoCors = 2, kNoCorsStyle = 3, kNoCorsMedia = 4 };
enum class FetchCredentials : int32_t { kOmit = 0, kSameOrigin = 1, kInclude = 2 };
enum class FetchRedirect : int32_t { kFollow = 0, kError = 1, kManual = 2 };
enum class FetchResponseType : int32_t { kBasic = 0, kCors = 1, kOpaque = 2, kOpaqueRedirect = 3 };
enum class StorageOperation : int32_t {
  kLength = 0, kKey = 1, kGetItem = 2, kSetItem = 3, kRemoveItem = 4, kClear = 5,
};
enum class StorageResult : int32_t { kOk = 0, kMissing = 1, kQuotaExceeded = 2, kUnavailable = 3 };
// What one origin's local storage may hold: keys and values counted as UTF-16 code units, two
// bytes each.
inline constexpr uint64_t kLocalStorageQuotaBytes = 10 * 1024 * 1024;
// What an item (UTF-8 key and value) counts against that quota.
inline uint64_t StorageItemBytes(std::string_view key, std::string_view value) {
  // UTF-16 code units: one per lead byte, two for a four-byte sequence.
  uint64_t units = 0;
  for (std::string_view text : {key, value})
    for (unsigned char c : text) units += ((c & 0xC0) != 0x80) + (c >= 0xF0);
  return 2 * units;
}

// The longest message and prompt text a dialog carries; longer texts are cut.
inline constexpr size_t kMaxScriptDialogText = 64 * 1024;
// The longest target name and features text of a window request.
inline constexpr size_t kMaxWindowNameLength = 4096;

// Console levels, as page script names them.
enum class ConsoleLevel : int32_t { kDebug = 0, kLog = 1, kInfo = 2, kWarning = 3, kError = 4 };
inline constexpr int32_t kMaxConsoleLevel = 4;
// Script's console methods (of frames and workers), with the level each reports.
struct ConsoleMethodLevel {
  const char* name;
  ConsoleLevel level;
};
inline constexpr ConsoleMethodLevel kConsoleMethodLevels[] = {{"debug", ConsoleLevel::kDebug},
                                                              {"log", ConsoleLevel::kLog},
                                                              {"info", ConsoleLevel::kInfo},
                                                              {"warn", ConsoleLevel::kWarning},
                                                              {"error", ConsoleLevel::kError}};

// A frame's form-field suggestions: the browser's popup (show: bounds as four f32, then the
// values and the labels, each a u32 count and that many UTF-8 strings; hide: nothing) and the
// renderer's receiver of the chosen one (accept: one UTF-8 string).
inline constexpr char kSuggestionPopupInterface[] = "brontile.Autofill";
inline constexpr uint32_t kShowSuggestionPopupMethod = 1;
inline constexpr uint32_t kHideSuggestionPopupMethod = 2;
inline constexpr char kSuggestionReceiverInterface[] = "brontile.SuggestionReceiver";
inline constexpr uint32_t kAcceptDataListSuggestionMethod = 1;

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_FRAME_MESSAGES_H_
