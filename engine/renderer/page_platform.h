// The page platform: what page scripts get in each world of a frame (the DOM over the frame's
// node tree, events, the window's APIs). The classes are the script page_platform.js, run once per
// context over the natives of page_platform.cc, which read and change the tree.
#ifndef BRONTILE_ENGINE_RENDERER_PAGE_PLATFORM_H_
#define BRONTILE_ENGINE_RENDERER_PAGE_PLATFORM_H_

#include <v8.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/renderer/selector.h"

namespace render_common {
struct SerializedValueMessage;
}  // namespace render_common

namespace engine {

using render_common::SerializedValueMessage;

class PageUrl;

class DomNode;
class RenderFrame;

extern const char kPagePlatformScript[];

// The largest serialized history state a page may keep.
inline constexpr size_t kMaxHistoryStateBytes = 16 * 1024 * 1024;
// The name the platform script runs under (in stack traces).
inline constexpr char kPlatformScriptName[] = "brontile:page-platform";

class PagePlatform {
 public:
  // Runs the platform script in `context` (a new context of the frame's world); false when it
  // failed (then the world has no DOM classes).
  static bool Install(RenderFrame* frame, v8::Local<v8::Context> context, int world_id);
  // Hands the pages of the script's text back to the kernel once the compiles of a load are done
  // (a main frame's load finished): the text stays where it is, and what a later compile reads of
  // it comes back from the program's file.
  static void ReleaseScriptText();
  // The prototype of `node`'s wrappers in `context`'s world; empty without the platform.
  static v8::Local<v8::Object> PrototypeFor(v8::Local<v8::Context> context, const DomNode* node);
  // Raises `type` at `target` (empty: the window) in the world of `context`, an event of class
  // `kind` made from `init`, trusted; answers the event (empty when the world has no platform or
  // the frame went).
  static v8::MaybeLocal<v8::Object> Fire(v8::Local<v8::Context> context, v8::Local<v8::Value> target,
                                         const std::string& type, const char* kind, v8::Local<v8::Object> init);
  // The world's beforeunload listeners: true when one asks to stay.
  static bool BeforeUnloadCancelled(v8::Local<v8::Context> context);
  // The page's visibility changed (animation frames resume).
  static void VisibilityChanged(v8::Local<v8::Context> context);
  // Calls the platform's hook `name` of `context`'s world; empty when it has none or it threw
  // (with `report_exception`, what it threw is reported as the page's uncaught exception).
  static v8::MaybeLocal<v8::Value> CallHook(v8::Local<v8::Context> context, const char* name, int argc,
                                            v8::Local<v8::Value> argv[], bool report_exception = false);
};

// Page values in the script engine's serialised form, the engine's blobs and files with their
// bytes: false (an exception thrown) for a value that has no such form; empty (an exception
// thrown) for bytes that are none. The message ports a value holds must be among the transferred
// `ports` (each written as its place there; without a list a port cannot be cloned), and are read
// back as the reader's `ports` of the same places (without a list, or out of it, the bytes are none).
bool SerializePageValue(v8::Local<v8::Context> context, v8::Local<v8::Value> value, std::string* out,
                        const std::vector<v8::Global<v8::Object>>* ports = nullptr);
v8::MaybeLocal<v8::Value> DeserializePageValue(v8::Local<v8::Context> context, const std::string& bytes,
                                               const std::vector<v8::Local<v8::Object>>* ports = nullptr);
// A message port's value in its envelope (cloned_values.h), the ports it holds among `ports` (the
// message's own): false (an exception thrown) for a value that cannot be cloned; null for bytes
// that are none.
bool SerializePagePortValue(v8::Local<v8::Context> context, v8::Local<v8::Value> value,
                            const std::vector<v8::Global<v8::Object>>& ports, SerializedValueMessage* message);
v8::Local<v8::Value> DeserializePagePortValue(v8::Local<v8::Context> context, const SerializedValueMessage& message,
                                              const std::vector<v8::Local<v8::Object>>& ports);

// `text` (UTF-8) as a script string, for the natives below.
inline v8::Local<v8::String> PageText(v8::Isolate* isolate, std::string_view text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal, static_cast<int>(text.size()))
      .ToLocalChecked();
}
// A script value's text in UTF-8 (String(value); "" for an empty handle or a value with none).
std::string PageUtf8(v8::Isolate* isolate, v8::Local<v8::Value> value);
// The frame of the context a native is called in, with that context and its world.
RenderFrame* PageCallerFrame(const v8::FunctionCallbackInfo<v8::Value>& info, v8::Local<v8::Context>* context,
                             int* world);
// Argument `index` as a node of a frame's document (`keeper`); null, a TypeError thrown, for anything else.
DomNode* PageNodeArgument(const v8::FunctionCallbackInfo<v8::Value>& info, int index, RenderFrame** keeper);
// The page's valid and invalid controls and those in and out of their range (arguments `index`
// to `index + 3`, arrays of nodes, as the platform script's selectorMarks gives them) for a list
// that needs them (SelectorList::uses_validity); anything else in them is passed by.
struct PageValidityMarks {
  std::unordered_set<const DomNode*> valid, invalid, in_range, out_of_range;
  void Read(const v8::FunctionCallbackInfo<v8::Value>& info, int index, const SelectorList& list,
            SelectorList::Context* context);
};

// A function of the natives object the page platform's script reads: its name there and its
// callback.
using PageNative = std::pair<const char*, v8::FunctionCallback>;
// Adds each of `table` to `natives`, as functions that cannot be constructed; false when one could
// not be made (those after it are not added).
bool AddPageNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives, std::span<const PageNative> table);
// Adds the natives a window's and a worker's scope scripts both read: lazyValue(object, name, make),
// which makes `object[name]` a data property (writable, configurable, not enumerable) whose value
// make() gives when it is first read, so that a part of the script runs only once it is reached.
void AddPageScopeNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives);
// Adds the natives of the page's loads (page_loading.cc) to the platform script's.
void AddPageLoadingNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives);
// BroadcastChannel's posts and the messages it hears (page_broadcast.cc).
void AddPageBroadcastNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives);
// Event streams' readers (page_event_source.cc).
void AddPageEventSourceNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives);
// A reader's items as the scripts read them: [last event id, item...], each item [type, data, last
// event id] for an event or [milliseconds] for a retry field (empty if the context refused them).
class EventStreamReader;
struct EventStreamItem;
v8::MaybeLocal<v8::Array> EventStreamItemsToScript(v8::Isolate* isolate, const EventStreamReader& reader,
                                                   const std::vector<EventStreamItem>& items);
// Adds the natives of the page's notifications (page_notifications.cc).
void AddPageNotificationNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives);
// And those of navigator.usb (render_frame_usb.cc).
void AddPageUsbNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives);
// And those of the plugin list and plugin elements (page_plugins.cc).
void AddPagePluginNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives);
// And that of window.print() (page_printing.cc).
void AddPagePrintingNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives);
// And that of the files dropped on the document (page_drag.cc).
void AddPageDragNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives);
// The natives of the page's clipboard items (page_clipboard.cc).
void AddPageClipboardNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives);
// The natives of blob URLs (page_blob_urls.cc) and of crypto.subtle (page_crypto.cc).
void AddPageBlobUrlNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives);
void AddPageCryptoNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives);
// Whether a document of `url` may be a secure context (crypto.subtle, isSecureContext): about: and
// data:, the application's files (file:, the archive scheme, schemes registered as listed),
// https: and wss:, and http: and ws: of a loopback host. A frame is one when its document's URL and
// each of its ancestors' are.
bool IsTrustworthyPageUrl(const PageUrl& url);
// The natives' `random`: fills the Uint8Array it is given from the system's random source (a
// window's crypto and a worker's).
void PageRandomNative(const v8::FunctionCallbackInfo<v8::Value>& info);
// And those of parsed documents, XML writing and tree walks (page_documents.cc).
void AddPageDocumentNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives);
// Adds the natives of the document's selection across worlds (page_selection.cc).
void AddPageSelectionNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives);
// And those of the 2-D canvas (page_canvas.cc).
void AddPageCanvasNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives);
// The canvas's drawing natives alone, which need no frame (a worker's OffscreenCanvas draws with
// them; a page's <img> is never theirs to draw there).
void AddCanvasDrawingNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives);
// And those of navigator.gpu and a canvas's "webgpu" context (page_webgpu.cc); a worker's too.
void AddPageGpuNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives);
// Destroys the WebGPU devices a context's scripts made, with their objects: its world is going.
void ReleasePageGpuDevices(v8::Local<v8::Context> context);
// And those of shadow trees (page_shadow.cc).
void AddPageShadowNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives);
// And those of indexedDB (page_indexed_db.cc).
void AddPageIndexedDbNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives);

// And those of style sheets and computed style (page_css.cc).
void AddPageCssNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives);
// And the page's view geometry (page_view_geometry.cc).
void AddPageViewGeometryNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives);
// And the layout's geometry, the point queries and the viewport's scrolling (page_scrolling.cc).
void AddPageScrollingNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives);
// And those of the page's fonts (page_fonts.cc).
void AddPageFontNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives);

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_PAGE_PLATFORM_H_
