// The page object as its page's delegate for input and what the page shows: keyboard events
// before and after the page, zoom requests, context menus, find results, the link under the
// pointer, the content's size, the renderer's responsiveness, the cursor, and the page's media,
// pointer-lock and keyboard-lock requests (asked of the page's permission helper).
#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "base/logging.h"
#include "base/strings/utf.h"
#include "engine/common/context_menu_params.h"
#include "engine/common/image/codecs.h"
#include "engine/views/view.h"
#include "engine/views/widget.h"
#include "runtime/api/page/display_media_choice.h"
#include "runtime/api/page/exclusive_access.h"
#include "runtime/api/page/page_event_args.h"
#include "runtime/api/page/page_event_emitters.h"
#include "runtime/api/page/page_object.h"
#include "runtime/browser/page_permission_helper.h"
#include "runtime/browser/web_preferences.h"
#include "runtime/browser/window/native_window.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/input_event_converters.h"
#include "runtime/common/menu_converters.h"
#include "runtime/common/native_image.h"
#include "runtime/common/script_converter.h"
#include "runtime/win/widget_inspectable_view.h"

namespace runtime {
namespace {

constexpr char kKeyEventPreviewEvent[] = "key-event-preview";
constexpr char kZoomRequestedEvent[] = "zoom-requested";
constexpr char kContextMenuEvent[] = "context-menu";
constexpr char kFindResultEvent[] = "find-result";
constexpr char kTargetUrlChangedEvent[] = "target-url-changed";
constexpr char kContentSizeChangedEvent[] = "content-size-changed";
constexpr char kUnresponsiveEvent[] = "unresponsive";
constexpr char kResponsiveEvent[] = "responsive";
constexpr char kCursorChangedEvent[] = "cursor-changed";
// The two directions of a zoom request.
constexpr char kZoomIn[] = "in";
constexpr char kZoomOut[] = "out";

// The names of the cursor types -1 to 53, by code + 1; other codes take kDefaultCursorName.
constexpr const char* kCursorNames[] = {
    "null",          "default",           "crosshair",       "pointer",          "text",
    "wait",          "help",              "e-resize",        "n-resize",         "ne-resize",
    "nw-resize",     "s-resize",          "se-resize",       "sw-resize",        "w-resize",
    "ns-resize",     "ew-resize",         "nesw-resize",     "nwse-resize",      "col-resize",
    "row-resize",    "m-panning",         "m-panning-vertical", "m-panning-horizontal", "e-panning",
    "n-panning",     "ne-panning",        "nw-panning",      "s-panning",        "se-panning",
    "sw-panning",    "w-panning",         "move",            "vertical-text",    "cell",
    "context-menu",  "alias",             "progress",        "nodrop",           "copy",
    "none",          "not-allowed",       "zoom-in",         "zoom-out",         "grab",
    "grabbing",      "custom",            "drag-drop-none",  "drag-drop-move",   "drag-drop-copy",
    "drag-drop-link", "ns-no-resize",     "ew-no-resize",    "nesw-no-resize",   "nwse-no-resize",
};
static_assert(std::size(kCursorNames) == 55);
static_assert(std::string_view(kCursorNames[engine::kCustomCursor + 1]) == "custom");
constexpr char kDefaultCursorName[] = "default";

void Set(v8::Isolate* isolate, v8::Local<v8::Object> object, const char* key, v8::Local<v8::Value> value) {
  CHECK(object->Set(isolate->GetCurrentContext(), StringToScript(isolate, key), value).FromMaybe(false))
      << "cannot set " << key;
}

PagePermissionHelper* HelperOf(engine::PageContents* page) { return PagePermissionHelper::CreateForPage(page); }

}  // namespace

engine::KeyboardEventProcessingResult PageObject::PreHandleKeyboardEvent(engine::PageContents* page,
                                                                         const engine::NativeKeyboardEvent& event) {
  // Escape lets go of what the page holds before the page sees it.
  if (exclusive_access_->HandleUserKeyEvent(event)) return engine::KeyboardEventProcessingResult::kHandled;
  if (event.type != engine::kRawKeyDown && event.type != engine::kKeyUp)
    return engine::KeyboardEventProcessingResult::kNotHandled;
  engine::NativeKeyboardEvent copy = event;
  if (copy.type == engine::kRawKeyDown) copy.type = engine::kKeyDown;
  const bool prevented =
      EmitOnPageObject(this, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> emitted) {
        CallEmitWithEventKeyboardEvent(isolate, wrapper, kKeyEventPreviewEvent, emitted, copy);
      });
  return prevented ? engine::KeyboardEventProcessingResult::kHandled
                   : engine::KeyboardEventProcessingResult::kNotHandled;
}

bool PageObject::HandleKeyboardEvent(engine::PageContents* page, const engine::NativeKeyboardEvent& event) {
  // A webview's keys go to its embedder's window.
  if (type_ == PageType::kWebView && embedder_) return embedder_->HandleKeyboardEvent(page, event);
  const WebPreferences* preferences = WebPreferences::FromPage(page_);
  if (preferences && preferences->stopOwnerForwarding) return false;
  NativeWindow* window = owner_window();
  if (!window) return false;
  window->HandleKeyboardEvent(event);
  return true;
}

void PageObject::ContentsZoomChange(bool zoom_in) {
  EmitPageEventWithName(this, kZoomRequestedEvent, zoom_in ? kZoomIn : kZoomOut);
}

namespace {

// The view of `page` in the window, found among the views below `view`.
const views::View* PageViewIn(const views::View* view, const engine::PageContents* page) {
  if (std::strcmp(view->GetClassName(), "PageWebView") == 0 && static_cast<const PageWebView*>(view)->page() == page)
    return view;
  for (const views::View* child : view->children())
    if (const views::View* found = PageViewIn(child, page)) return found;
  return nullptr;
}

}  // namespace

bool PageObject::HandleContextMenu(engine::FrameHost* frame, const engine::ContextMenuParams& params) {
  // A menu the keyboard asked for shows at the point the page was given, on the page's view; the
  // pointer's goes where the pointer is.
  if (NativeWindow* window = owner_window()) {
    std::optional<WindowPoint> keyboard_point;
    const views::Widget* widget = window->GetWidget();
    if (params.source_type == engine::kMenuSourceKeyboard && widget && widget->GetRootView()) {
      const views::View* view = PageViewIn(widget->GetRootView(), frame->page());
      if (!view) view = window->GetContentView();
      if (view && view->GetWidget()) {
        views::Point point(params.x, params.y);
        views::View::ConvertPointToScreen(view, &point);
        keyboard_point = WindowPoint{point.x, point.y};
      }
    }
    window->SetKeyboardMenuPoint(keyboard_point);
  }
  EmitOnPageObject(this, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
    CallEmitWithEventContextMenu(isolate, wrapper, kContextMenuEvent, event, params);
  });
  return true;
}

void PageObject::FindReply(engine::PageContents* page, int32_t request_id, int32_t match_count,
                           const engine::ContentsRect& selection, int32_t active_match_ordinal, bool final_update) {
  if (!final_update) return;
  EmitOnPageObject(this, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
    v8::Local<v8::Object> details = v8::Object::New(isolate);
    Set(isolate, details, "requestId", v8::Integer::New(isolate, request_id));
    Set(isolate, details, "matchCount", v8::Integer::New(isolate, match_count));
    Set(isolate, details, "selectionRect",
        internal::EventArg(isolate, Rect{selection.x, selection.y, selection.width, selection.height}));
    Set(isolate, details, "activeMatch", v8::Integer::New(isolate, active_match_ordinal));
    Set(isolate, details, "final", v8::True(isolate));
    CallEmitWithEventValues(isolate, wrapper, kFindResultEvent, event, v8::Local<v8::Value>(details));
  });
}

void PageObject::UpdateTargetUrl(engine::PageContents* page, const std::string& url) {
  EmitOnPageObject(this, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
    CallEmitWithEventUrl(isolate, wrapper, kTargetUrlChangedEvent, event, PageUrl{url});
  });
}

void PageObject::OnContentSizeChanged(engine::PageContents* page, int32_t width, int32_t height) {
  EmitPageEventWithSize(this, kContentSizeChangedEvent, Size{width, height});
}

void PageObject::RendererUnresponsive(engine::PageContents* page, base::BoundCallback<void()> restart) {
  // The wait is not restarted: the page stays unresponsive until its renderer answers.
  (void)restart;
  base::WeakReference<PageObject> weak = GetWeakReference();
  EmitPageEvent(this, kUnresponsiveEvent);
  if (weak) ForEachNativeObserver([](PageObjectObserver* observer) { observer->OnPageUnresponsive(); });
}

void PageObject::RendererResponsive(engine::PageContents* page) {
  base::WeakReference<PageObject> weak = GetWeakReference();
  EmitPageEvent(this, kResponsiveEvent);
  if (weak) ForEachNativeObserver([](PageObjectObserver* observer) { observer->OnPageResponsive(); });
}

void PageObject::OnCursorChanged(const engine::PageCursor& cursor) {
  const int32_t type = cursor.type;
  const char* name = type >= -1 && type <= 53 ? kCursorNames[type + 1] : kDefaultCursorName;
  if (type != engine::kCustomCursor) {
    EmitPageEventWithName(this, kCursorChangedEvent, name);
    return;
  }
  const Size size{std::max(0, cursor.width), std::max(0, cursor.height)};
  ImageValue image;
  std::vector<uint8_t> png;
  if (size.width > 0 && size.height > 0 &&
      cursor.rgba.size() >= static_cast<size_t>(size.width) * static_cast<size_t>(size.height) * 4 &&
      engine::image::EncodeRgbaPng(cursor.rgba.data(), size.width, size.height, static_cast<size_t>(size.width) * 4,
                                   &png))
    image = ImageValue::FromPngBytes(std::move(png));
  EmitPageEventWithCursor(this, kCursorChangedEvent, name, image, cursor.image_scale, size,
                          Point{cursor.hotspot_x, cursor.hotspot_y});
}

bool PageObject::CheckMediaAccessPermission(engine::FrameHost* frame, const std::string& security_origin,
                                            int32_t type) {
  engine::PageContents* page = engine::PageContents::FromFrameHost(frame);
  PagePermissionHelper* helper = HelperOf(page ? page : page_);
  return helper && helper->CheckMediaAccess(security_origin, type);
}

void PageObject::RequestMediaAccessPermission(engine::PageContents* page, const engine::MediaStreamRequest& request,
                                              engine::MediaResponseCallback callback) {
  // A display capture is the application's choice, through its session's handler; without one it
  // fails.
  if (request.video_type == engine::kDisplayVideoCapture || request.audio_type == engine::kDisplayAudioCapture) {
    auto* session = page ? dynamic_cast<SessionContext*>(page->browser_context()) : nullptr;
    auto shared = std::make_shared<engine::MediaResponseCallback>(std::move(callback));
    DisplayMediaReply reply = base::BindOnce(
        [](std::shared_ptr<engine::MediaResponseCallback> callback, engine::StreamDevicesSet set, int32_t result) {
          std::vector<engine::MediaStreamDevice> devices;
          for (engine::StreamDevices& stream : set) {
            if (stream.video_device) devices.push_back(std::move(*stream.video_device));
            if (stream.audio_device) devices.push_back(std::move(*stream.audio_device));
          }
          if (*callback) std::move(*callback).Run(std::move(devices), result);
        },
        shared);
    if (!OfferDisplayMediaRequest(session, request, std::move(reply)) && *shared)
      std::move(*shared).Run({}, engine::kMediaCaptureFailure);
    return;
  }
  PagePermissionHelper* helper = HelperOf(page);
  if (!helper) {
    std::move(callback).Run({}, engine::kMediaNotSupported);
    return;
  }
  helper->RequestMediaAccess(request, std::move(callback));
}

void PageObject::RequestPointerLock(engine::PageContents* page, bool user_gesture, bool last_unlocked_by_target) {
  PagePermissionHelper* helper = HelperOf(page);
  if (!helper) return page->GotResponseToPointerLockRequest(engine::PointerLockResult::kPermissionDenied);
  helper->RequestInputLockWithTwoFlags(
      user_gesture, last_unlocked_by_target,
      base::BindOnce(
          [](base::WeakReference<PageObject> weak, engine::PageContents* page, bool user_gesture,
             bool last_unlocked_by_target, bool granted) {
            PageObject* object = weak.get();
            // The page may have gone while the application decided.
            if (!object || object->page() != page || !page) return;
            if (granted) {
              object->exclusive_access()->LockPointer(page, user_gesture, last_unlocked_by_target);
            } else {
              page->GotResponseToPointerLockRequest(engine::PointerLockResult::kPermissionDenied);
            }
          },
          GetWeakReference()));
}

void PageObject::LostPointerLock() { exclusive_access_->OnPointerLost(); }

void PageObject::RequestKeyboardLock(engine::PageContents* page, bool esc_key_locked) {
  PagePermissionHelper* helper = HelperOf(page);
  if (!helper) return page->GotResponseToKeyboardLockRequest(false);
  helper->RequestInputLockWithOneFlag(
      esc_key_locked,
      base::BindOnce(
          [](base::WeakReference<PageObject> weak, engine::PageContents* page, bool esc_key_locked, bool granted) {
            PageObject* object = weak.get();
            if (!object || object->page() != page || !page) return;
            if (granted) {
              object->exclusive_access()->LockKeyboard(page, esc_key_locked);
            } else {
              page->GotResponseToKeyboardLockRequest(false);
            }
          },
          GetWeakReference()));
}

void PageObject::CancelKeyboardLockRequest(engine::PageContents* page) { exclusive_access_->CancelKeyboardLock(); }

}  // namespace runtime
