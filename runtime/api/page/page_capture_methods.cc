// The page class's methods of the page's view: capturing its pixels, dragging files out of it,
// its native handle, a capture id another page may open a stream of it under, repainting, the
// owner window and the page's place in an embedding page.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <node_buffer.h>

#include "base/task/task_runner.h"
#include "engine/browser/media/media_stream_registry.h"
#include "engine/browser/page_widget_view.h"
#include "engine/common/page_url.h"
#include "runtime/api/page/frame_object.h"
#include "runtime/api/page/page_module.h"
#include "runtime/api/page/page_object.h"
#include "runtime/browser/web_preferences.h"
#include "runtime/browser/web_view_manager.h"
#include "runtime/browser/window/file_drag.h"
#include "runtime/browser/window/owner_window_link.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/geometry_converters.h"
#include "runtime/common/native_image.h"
#include "runtime/common/script_error_thrower.h"
#include "runtime/common/script_promise.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

constexpr char kSurfaceUnavailableMessage[] = "Current display surface not available for capture";
constexpr char kDragIconMessage[] = "Must specify non-empty 'icon' option";
constexpr char kDragFilesMessage[] = "Must specify either 'file' or 'files' option";
constexpr char kCaptureRequesterMessage[] = "The requester must be a page";

// Display scales at or below this leave a capture's size as it is.
constexpr float kMinimumDisplayScale = 1.0f;

NativeWindowScriptConverter& WindowConverter() {
  static NativeWindowScriptConverter converter = nullptr;
  return converter;
}

int32_t SaturatedSpan(int32_t origin, int32_t length) {
  const int64_t end = std::clamp<int64_t>(int64_t{origin} + length, std::numeric_limits<int32_t>::min(),
                                          std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(std::max<int64_t>(end - origin, 0));
}

// The bitmap of a finished copy becomes the promise's image; the capture ends with it.
void FinishCapture(std::shared_ptr<base::SequencedTaskRunner> runner, ScriptPromise promise,
                   std::unique_ptr<engine::PageCapturerHandle> capturer, float scale, graphics::Bitmap bitmap) {
  if (!runner->RunsTasksInCurrentSequence()) {
    runner->PostTask(base::SourceLocation::Current(),
                     base::BindOnce(&FinishCapture, runner, std::move(promise), std::move(capturer), scale,
                                    std::move(bitmap)));
    return;
  }
  ImageValue image;
  if (bitmap.pixels())
    image = ImageValue::FromImageSet(engine::image::ScaledImageSet::FromBitmap(std::move(bitmap), scale));
  ResolveScriptPromiseWithImage(promise, image);
  capturer.reset();
}

// `files` as a list of paths: false unless it is an array of paths only.
bool ReadPathList(v8::Isolate* isolate, const ScriptDictionary& item, std::vector<base::FilePath>* out) {
  v8::Local<v8::Value> value;
  if (!item.Get("files", &value) || !value->IsArray()) return false;
  v8::Local<v8::Array> array = value.As<v8::Array>();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  std::vector<base::FilePath> paths;
  for (uint32_t i = 0; i < array->Length(); ++i) {
    v8::Local<v8::Value> entry;
    base::FilePath path;
    if (!array->Get(context, i).ToLocal(&entry) || !ConvertValueToFilePath(isolate, entry, &path)) return false;
    paths.push_back(std::move(path));
  }
  *out = std::move(paths);
  return true;
}

}  // namespace

void SetNativeWindowScriptConverter(NativeWindowScriptConverter converter) { WindowConverter() = converter; }

v8::Local<v8::Promise> PageObject::CapturePage(ScriptArguments* args) {
  ScriptPromise promise(isolate_);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  Rect rect;
  if (!args->is_property_call() && args->Length() >= 1 && !ScriptToRect(isolate_, args->At(0), &rect)) rect = Rect();
  bool stay_hidden = false, stay_awake = false;
  if (!args->is_property_call() && args->Length() == 2) {
    ScriptDictionary options = ScriptDictionary::CreateEmpty(isolate_);
    if (ConvertValueToDictionary(isolate_, args->At(1), &options)) {
      ScriptDictionaryGet(options, "captureOptionA", &stay_hidden);
      ScriptDictionaryGet(options, "captureOptionB", &stay_awake);
    }
  }
  engine::PageWidgetView* view = engine::PageWidgetView::FromPage(page_);
  const engine::ContentsRect bounds = view ? view->host()->GetViewBounds() : engine::ContentsRect();
  if (!view || bounds.width <= 0 || bounds.height <= 0) {
    ResolveScriptPromiseWithImage(promise, ImageValue());
    return handle;
  }
  if (!view->host()->IsSurfaceAvailableForCopy()) {
    RejectScriptPromiseWithError(promise, kSurfaceUnavailableMessage);
    return handle;
  }
  const bool use_rect = rect.width != 0 && rect.height != 0;
  const engine::SurfaceSize size{use_rect ? rect.width : bounds.width, use_rect ? rect.height : bounds.height};
  std::unique_ptr<engine::PageCapturerHandle> capturer =
      engine::IncrementCapturerCount(page_, size, stay_hidden, stay_awake);
  const float scale = view->host()->GetDeviceScaleFactor();
  engine::SurfaceSize output = size;
  float image_scale = 1.0f;
  if (scale > kMinimumDisplayScale) {
    output = {static_cast<int32_t>(std::min<double>(std::ceil(size.width * double{scale}), INT32_MAX)),
              static_cast<int32_t>(std::min<double>(std::ceil(size.height * double{scale}), INT32_MAX))};
    image_scale = scale;
  }
  const engine::ContentsRect source{rect.x, rect.y, SaturatedSpan(rect.x, size.width),
                                    SaturatedSpan(rect.y, size.height)};
  view->CopyFromSurface(source, output,
                        base::BindOnce(&FinishCapture, base::GetCurrentSequencedTaskRunner(), std::move(promise),
                                       std::move(capturer), image_scale));
  return handle;
}

bool PageObject::IsBeingCaptured() { return engine::IsPageBeingCaptured(page_); }

void PageObject::StartDrag(v8::Local<v8::Value> item) {
  ScriptErrorThrower thrower(isolate_);
  ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate_);
  if (!ConvertValueToDictionary(isolate_, item, &dictionary)) dictionary = ScriptDictionary::CreateEmpty(isolate_);
  std::vector<base::FilePath> files;
  if (!ReadPathList(isolate_, dictionary, &files)) {
    base::FilePath file;
    if (ScriptDictionaryGet(dictionary, "file", &file)) files.push_back(std::move(file));
  }
  v8::Local<v8::Value> icon_value;
  if (!dictionary.Get("icon", &icon_value) || icon_value->IsUndefined()) {
    thrower.ThrowError(kDragIconMessage);
    return;
  }
  // An icon that is no image, or an empty one, starts nothing and says nothing.
  NativeImage* icon = nullptr;
  if (!ScriptToNativeImage(isolate_, icon_value, &icon, /*mode=*/2) || !icon || icon->image().IsEmpty()) return;
  if (files.empty()) {
    thrower.ThrowError(kDragFilesMessage);
    return;
  }
  // The drag runs in the page view's window; a page no view shows has none to drag from.
  engine::PageWidgetView* view = engine::PageWidgetView::FromPage(page_);
  if (!view) return;
  StartFileDrag(files, icon->image(), static_cast<views::View*>(view->host()->GetNativeView()));
}

v8::Local<v8::Value> PageObject::GetNativeViewHandle() {
  engine::PageWidgetView* view = engine::PageWidgetView::FromPage(page_);
  const uint64_t value = view ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(view->host()->GetNativeView())) : 0;
  v8::Local<v8::Object> buffer;
  if (!node::Buffer::Copy(isolate_, reinterpret_cast<const char*>(&value), sizeof(value)).ToLocal(&buffer))
    return v8::Undefined(isolate_);
  return buffer;
}

std::string PageObject::GetCaptureSourceId(v8::Local<v8::Value> requester_value) {
  PageObject* requester = UnwrapScriptObjectAs<PageObject>(isolate_, requester_value);
  if (!requester) {
    ScriptErrorThrower(isolate_).ThrowTypeError(kCaptureRequesterMessage);
    return std::string();
  }
  engine::FrameHost* frame = page_ ? page_->main_frame() : nullptr;
  if (!frame || !frame->renderer()) return std::string();
  engine::DesktopMediaId source;
  source.type = engine::DesktopMediaId::kPage;
  source.page = {frame->renderer()->id(), static_cast<int32_t>(frame->routing_id())};
  engine::FrameHost* requester_frame = requester->page() ? requester->page()->main_frame() : nullptr;
  if (!requester_frame || !requester_frame->renderer()) return std::string();
  std::optional<engine::PageUrl> url = engine::PageUrl::Parse(requester_frame->last_committed_url());
  return engine::MediaStreamRegistry::Get()->RegisterStream(
      requester_frame->renderer()->id(), static_cast<int32_t>(requester_frame->routing_id()),
      url ? url->Origin() : std::string(), source, engine::MediaRegistrationKind::kForOpenStream);
}

void PageObject::RequestRepaint() {
  if (RepaintOffscreenView()) return;
  if (NativeWindow* window = owner_window()) window->Invalidate();
}

v8::Local<v8::Value> PageObject::GetOwnerWindow() {
  NativeWindow* window = owner_window();
  if (!window || !WindowConverter()) return v8::Null(isolate_);
  return WindowConverter()(isolate_, window);
}

void PageObject::SetAnimationPolicy(std::string policy) {
  if (!page_) return;
  // An unknown name leaves the policy as it was.
  uint8_t code = 0;
  if (WebPreferences* preferences = WebPreferences::FromPage(page_);
      preferences && ScriptToPageOptionByte(isolate_, StringToScript(isolate_, policy), &code))
    preferences->image_animation_policy = code;
  page_->NotifyWebPreferencesChanged();
}

void PageObject::AttachToEmbedderFrame(v8::Local<v8::Value> embedder, int32_t instance_id) {
  attached_ = true;
  // A guest follows its embedder's zoom from now on.
  if (!guest_delegate_ || !page_ || !embedder_ || !embedder_->page()) return;
  PageZoomController* embedder_zoom = PageZoomController::GetOrCreateForPage(embedder_->page());
  guest_delegate_->ObserveEmbedderZoom(embedder_zoom);
  if (PageZoomController* own = EnsureZoomController()) own->SetEmbedderZoomController(embedder_zoom);
}

void PageObject::DetachFromEmbedder() {
  // Only an attached page has a frame of another page around it.
  if (!attached_ || !page_) return;
  attached_ = false;
  if (guest_delegate_) guest_delegate_->StopZoomObservation();
  if (zoom_controller_) zoom_controller_->SetEmbedderZoomController(nullptr);
  // Guests are listed in their embedder's context.
  if (WebViewManager* manager = GetWebViewManagerOfContents(embedder_ ? embedder_->page() : page_))
    manager->RemoveGuestPage(page_);
}

void PageObject::SetEmbeddingPage(ScriptArguments* args) {
  PageObject* other = nullptr;
  if (!args->is_property_call() && args->Length() >= 1)
    other = UnwrapScriptObjectAs<PageObject>(isolate_, args->At(0));
  if (other && other->page()) {
    if (NativeWindow* window = OwnerWindowLink::GetOwnerWindow(other->page()))
      SetPageOwnerWindow(this, inspectable_ ? inspectable_->inspected_page() : nullptr, window);
  }
  if (engine::PageWidgetView* view = engine::PageWidgetView::FromPage(page_)) {
    view->host()->RefreshPlacement();
    view->host()->Show();
  }
}

v8::Local<v8::Value> PageObject::GetOpener() {
  return FrameObjectToScript(isolate_, page_ ? page_->GetOpener() : nullptr);
}

void PageObject::GetOffscreenContainerSize(engine::PageContents* page, int32_t* width, int32_t* height) {
  *width = 0;
  *height = 0;
  if (type_ != PageType::kOffscreen || page != page_) return;
  if (NativeWindow* window = OwnerWindowLink::GetOwnerWindow(page)) {
    const WindowSize size = window->GetNativeWindowSize();
    *width = size.width;
    *height = size.height;
  }
}

}  // namespace runtime
