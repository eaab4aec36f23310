/*
 * Lists the screens and windows that can be captured, with previews and icons, and hands them to
 * script. A SourceCapturer starts one DesktopSourceList per requested kind, or a single list
 * backed by the desktop's picker when both are wanted and a picker exists. Lists without a picker
 * collect in a posted task; a picker's result passes through a SourceListListener, which waits for
 * the selection and the thumbnail. CollectListSources delivers once no kind is pending, and Finish
 * then drops the lists and the pin on the wrapper. Callbacks hold weak references, because either
 * object may go first.
 */
#include "runtime/api/desktop_sources_module.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>

#include "base/logging.h"
#include "base/strings/utf.h"
#include "base/task/task_runner.h"
#include "engine/browser/page_widget_view.h"
#include "graphics/core/bitmap.h"
#include "engine/browser/media/desktop_capture_options.h"
#include "platform/screen/display_duplication.h"
#include "platform/screen/platform_screen.h"
#include "platform/window/window_model.h"
#include "runtime/api/page/page_object.h"
#include "runtime/browser/window/native_window.h"
#include "runtime/browser/window_list.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/native_image.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/dictionary_access.h"

namespace runtime {

const WrapperTypeInfo SourceCapturer::kWrapperInfo = {"DesktopSourceCapturer"};

namespace {

using engine::image::ImageValue;

// The colour of the desktop behind the windows in a screen's preview.
constexpr uint32_t kDesktopColor = 0xFF000000;

// A picture being drawn: premultiplied native 32-bit pixels, row by row.
struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;

  // Members are initialised in declaration order, so the pixel count comes from the clamped width
  // and height. A negative side gives an empty picture.
  Picture(int32_t w, int32_t h, uint32_t color)
      : width(std::max(w, 0)), height(std::max(h, 0)), pixels(size_t(width) * height, color) {}

  // `bitmap` (native 32-bit) scaled into the rectangle, nearest pixel, clipped to the picture.
  void Draw(const graphics::Bitmap& bitmap, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!bitmap.pixels() || bitmap.width() <= 0 || bitmap.height() <= 0 || w <= 0 || h <= 0) return;
    // The loops run over the part of the rectangle inside the picture, while source positions are
    // still measured from the rectangle's own corner. With x = -1, w = 2 and a bitmap 4 pixels
    // wide, the first visible column is 0 and reads source column (0 + 1) * 4 / 2 = 2. The
    // products are 64-bit so that large sizes do not overflow.
    for (int32_t row = std::max(0, y); row < std::min(height, y + h); ++row) {
      const int32_t source_row = int32_t(int64_t(row - y) * bitmap.height() / h);
      const auto* source = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(bitmap.pixels()) +
                                                             bitmap.row_bytes() * source_row);
      for (int32_t column = std::max(0, x); column < std::min(width, x + w); ++column)
        pixels[size_t(row) * width + column] = source[int64_t(column - x) * bitmap.width() / w];
    }
  }

  graphics::Bitmap ToBitmap() const {
    graphics::Bitmap bitmap;
    if (width <= 0 || height <= 0 || !graphics::TryAllocNative32BitmapPixels(&bitmap, width, height, true))
      return graphics::Bitmap();
    // Copied row by row because the bitmap's rows may be longer than width * 4 bytes.
    for (int32_t row = 0; row < height; ++row)
      std::memcpy(static_cast<uint8_t*>(bitmap.pixels()) + bitmap.row_bytes() * row, &pixels[size_t(row) * width],
                  size_t(width) * 4);
    return bitmap;
  }
};

// A preview of an area of `width` x `height`, fitted into `size` keeping its proportions: drawn
// at that scale from the start, so a large display costs no more than its preview.
struct Preview {
  // The smaller of the two ratios keeps the whole area inside `size`. An area of 1920 x 1080 in
  // 150 x 150 has scale min(0.078, 0.139) = 0.078 and gives 150 x 84 pixels. Each side is at least
  // one pixel, so a very flat area still has a picture; an empty area or size gives scale 0, which
  // the methods treat as nothing to draw.
  Preview(int32_t width, int32_t height, const Size& size)
      : scale(width > 0 && height > 0 && size.width > 0 && size.height > 0
                  ? std::min(double(size.width) / width, double(size.height) / height)
                  : 0.0),
        picture(scale > 0 ? std::max(1, int32_t(std::lround(width * scale))) : 0,
                scale > 0 ? std::max(1, int32_t(std::lround(height * scale))) : 0, kDesktopColor) {}

  // `bitmap` over the area's rectangle.
  void Draw(const graphics::Bitmap& bitmap, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (scale <= 0) return;
    // Both edges are rounded and the size is their difference, so neighbouring rectangles meet
    // without gap or overlap. At scale 0.5, areas 0 to 3 and 3 to 6 become 0 to 2 and 2 to 3;
    // rounding each width by itself would make both 2 wide.
    const int32_t left = int32_t(std::lround(x * scale)), top = int32_t(std::lround(y * scale));
    picture.Draw(bitmap, left, top, int32_t(std::lround((x + width) * scale)) - left,
                 int32_t(std::lround((y + height) * scale)) - top);
  }

  // An empty image for an empty size.
  ImageValue TakeImage() const {
    if (scale <= 0) return ImageValue();
    return ImageValue::FromImageSet(engine::image::ScaledImageSet::FromBitmap(picture.ToBitmap(), 1.0f));
  }

  // Must stay declared before `picture`, whose initialiser reads it.
  double scale;
  Picture picture;
};

NativeWindow* AsNativeWindow(ListedWindow* listed) { return dynamic_cast<NativeWindow*>(listed); }

// The application's windows that are shown.
std::vector<NativeWindow*> VisibleWindows() {
  std::vector<NativeWindow*> windows;
  // Listed windows of another kind than NativeWindow fail the cast and are skipped.
  for (ListedWindow* listed : GetWindows()) {
    NativeWindow* window = AsNativeWindow(listed);
    if (window && !window->IsClosed() && window->IsVisible()) windows.push_back(window);
  }
  return windows;
}

// The window's pages drawn at their views' places, its content area's origin at (x, y).
void DrawWindowPages(NativeWindow* window, Preview* preview, int32_t x, int32_t y) {
  // Pages are drawn in list order, so a later one covers an earlier one where they overlap. Pages
  // without a widget view or with empty bounds are skipped.
  for (PageObject* object : ListPageObjects()) {
    if (object->owner_window() != window) continue;
    engine::PageWidgetView* view = engine::PageWidgetView::FromPage(object->page());
    if (!view) continue;
    const engine::ContentsRect bounds = view->host()->GetViewBounds();
    if (bounds.width <= 0 || bounds.height <= 0) continue;
    // The surface at about the preview's scale (at least a pixel a side).
    const engine::SurfaceSize size{std::max(1, int32_t(std::lround(bounds.width * preview->scale))),
                                   std::max(1, int32_t(std::lround(bounds.height * preview->scale)))};
    // The size asked for is only close to the final one, since Preview::Draw rounds edges and not
    // sizes; Draw resamples the copy into the exact rectangle. A copy without pixels draws
    // nothing.
    graphics::Bitmap surface = view->CopySurfaceNow({0, 0, bounds.width, bounds.height}, size);
    preview->Draw(surface, x + bounds.x, y + bounds.y, bounds.width, bounds.height);
  }
}

platform::ScreenRect ContentBounds(NativeWindow* window) {
  return platform::WindowModel::Get().GetContentBounds(window->GetAcceleratedWidget());
}

}  // namespace

// With an empty preview size there is no thumbnail to wait for, so it counts as present from the
// start.
SourceListListener::SourceListListener(base::OnceClosure update, base::OnceClosure failure, const Size& preview_size)
    : update_(std::move(update)),
      failure_(std::move(failure)),
      thumbnail_present_(preview_size.width == 0 || preview_size.height == 0) {}

// Selection and thumbnail may come in either order, and the later one runs `update_`. For a 0 x 0
// preview the selection runs it at once; for 150 x 150 it only sets `selection_made_`, and the
// next OnThumbnailChanged runs the callback.
void SourceListListener::OnSelectionMade() {
  if (!thumbnail_present_) {
    selection_made_ = true;
    return;
  }
  if (update_) std::move(update_).Run();
}

void SourceListListener::OnThumbnailChanged() {
  if (!selection_made_) {
    thumbnail_present_ = true;
    return;
  }
  selection_made_ = false;
  // Running the callback uses it up, and the test before it makes further notifications harmless
  // no-ops.
  if (update_) std::move(update_).Run();
}

void SourceListListener::OnSelectionDismissed() {
  if (failure_) std::move(failure_).Run();
}

DesktopSourceList::DesktopSourceList(Type type, std::unique_ptr<platform::ScreenCastPicker> picker)
    : type_(type), picker_(std::move(picker)) {}

// The picker (and its bus thread) goes first: nothing it found reaches the list afterwards.
DesktopSourceList::~DesktopSourceList() {
  weak_factory_.InvalidateWeakReferences();
  picker_.reset();
}

// Does nothing without a picker or when a listener is already set, so a list picks at most once.
// The listener is kept as a bare pointer and must outlive the list's callbacks.
void DesktopSourceList::StartUpdating(SourceListListener* listener) {
  if (!picker_ || listener_) return;
  listener_ = listener;
  base::WeakReference<DesktopSourceList> weak = weak_factory_.GetWeakReference();
  picker_->Pick(
      /*screens=*/true, /*windows=*/true,
      [weak](std::vector<platform::PickedSource> picked) {
        if (DesktopSourceList* list = weak.get()) list->OnPicked(std::move(picked));
      },
      [weak] {
        if (DesktopSourceList* list = weak.get()) list->listener_->OnSelectionDismissed();
      });
}

// Replaces the sources with the picked streams, named by kind and identified by stream node, and
// then reports the selection followed by the thumbnail. These sources carry no preview.
void DesktopSourceList::OnPicked(std::vector<platform::PickedSource> picked) {
  sources_.clear();
  for (const platform::PickedSource& stream : picked) {
    DesktopSource source;
    const bool window = stream.kind == platform::PickedSource::Kind::kWindow;
    source.id.type = window ? engine::DesktopMediaId::kWindow : engine::DesktopMediaId::kScreen;
    source.id.id = stream.node_id;
    source.name = window ? kPickedWindowName : kPickedScreenName;
    sources_.push_back(std::move(source));
  }
  // The listener may end the enumeration at once (no preview was asked for), and the list with it.
  base::WeakReference<DesktopSourceList> weak = weak_factory_.GetWeakReference();
  listener_->OnSelectionMade();
  // With no preview asked for, OnSelectionMade runs the capturer's callback, whose Finish destroys
  // this list. No member may be touched after that, so the local weak reference is tested first.
  if (!weak) return;
  // Its thumbnail, as the desktop has it (none), follows.
  base::GetCurrentSequencedTaskRunner()->PostTask(base::SourceLocation::Current(),
                                                  base::BindOnce(
                                                      [](base::WeakReference<DesktopSourceList> list) {
                                                        if (list) list->listener_->OnThumbnailChanged();
                                                      },
                                                      std::move(weak)));
}

std::unique_ptr<platform::ScreenCastPicker> CreateGenericCapturer() { return platform::ScreenCastPicker::Create(); }

// Collects in a posted task, so `done` never runs inside the caller. If the list is destroyed
// first, nothing is collected and `done` is dropped. `done` may itself destroy the list, so it is
// the last thing the task does.
void DesktopSourceList::Update(base::BoundCallback<void(DesktopSourceList*)> done) {
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](base::WeakReference<DesktopSourceList> list, base::BoundCallback<void(DesktopSourceList*)> done) {
            if (!list) return;
            list->Collect();
            std::move(done).Run(list.get());
          },
          weak_factory_.GetWeakReference(), std::move(done)));
}

// Rebuilds the sources from the application's own visible windows: one entry per window, or one
// per display with the windows' pages drawn on it.
void DesktopSourceList::Collect() {
  sources_.clear();
  if (type_ == Type::kWindow) {
    for (NativeWindow* window : VisibleWindows()) {
      const platform::ScreenRect content = ContentBounds(window);
      Preview preview(content.width, content.height, preview_size_);
      // The preview covers just the content area, so its origin is (0, 0). For a screen, the
      // origin is the content area's place relative to the display.
      DrawWindowPages(window, &preview, 0, 0);
      DesktopSource source;
      source.id.type = engine::DesktopMediaId::kWindow;
      source.id.id = window->GetAcceleratedWidget();
      source.name = base::Utf8ToUtf16(window->GetTitle());
      source.preview = preview.TakeImage();
      sources_.push_back(std::move(source));
    }
    return;
  }
  const std::vector<platform::ScreenDisplay>& displays = platform::PlatformScreen::Get()->displays();
  const std::vector<NativeWindow*> windows = VisibleWindows();
  for (size_t i = 0; i < displays.size(); ++i) {
    const platform::ScreenDisplay& display = displays[i];
    Preview preview(display.bounds.width, display.bounds.height, preview_size_);
    // The windows bottom to top, as the desktop stacks them.
    std::vector<NativeWindow*> stacked = windows;
    const std::vector<platform::WindowHandle>& order = platform::WindowModel::Get().stacking_order();
    // The position in the stacking order, where a lower rank is nearer the top. Sorting by
    // descending rank draws the top window last, over the others. A window missing from the order
    // ranks past the end and is drawn first, beneath the rest.
    const auto rank = [&](NativeWindow* window) {
      auto it = std::find(order.begin(), order.end(), window->GetAcceleratedWidget());
      return it - order.begin();
    };
    std::stable_sort(stacked.begin(), stacked.end(), [&](NativeWindow* a, NativeWindow* b) { return rank(a) > rank(b); });
    for (NativeWindow* window : stacked) {
      const platform::ScreenRect content = ContentBounds(window);
      DrawWindowPages(window, &preview, content.x - display.bounds.x, content.y - display.bounds.y);
    }
    DesktopSource source;
    source.id.type = engine::DesktopMediaId::kScreen;
    source.id.id = display.id;
    // A single display is "Entire Screen"; two displays are "Screen 1" and "Screen 2", counted
    // from one in list order.
    source.name = displays.size() == 1 ? u"Entire Screen" : u"Screen " + base::Utf8ToUtf16(std::to_string(i + 1));
    source.preview = preview.TakeImage();
    sources_.push_back(std::move(source));
  }
}

// Picks the largest icon of a window and converts it to a premultiplied bitmap. An id that is not
// a window, a window without a usable entry or a failed allocation gives an empty image.
ImageValue GetWindowIcon(const engine::DesktopMediaId& id) {
  if (id.type != engine::DesktopMediaId::kWindow) return ImageValue();
  const std::vector<uint32_t> images = platform::WindowModel::Get().GetIconImages(static_cast<int32_t>(id.id));
  // Entries of width, height and width x height unpremultiplied ARGB pixels: the largest one.
  size_t best = images.size();
  uint64_t best_area = 0;
  // Steps from entry to entry by its header and pixels. A 16 x 16 entry at 0 takes 2 + 256 values,
  // so a 32 x 32 one starts at 258 and wins with area 1024. The area is 64-bit, as two 32-bit
  // sides can exceed 32 bits, and an entry that runs past the end stops the walk before its pixels
  // are used.
  for (size_t at = 0; at + 2 <= images.size();) {
    const uint64_t area = uint64_t(images[at]) * images[at + 1];
    if (at + 2 + area > images.size()) break;
    if (area > best_area) {
      best = at;
      best_area = area;
    }
    at += 2 + area;
  }
  // `best` still equals the size when no entry was usable, and that test must come first because
  // the others index with it. The limit on the sides also keeps the casts to int32_t in range.
  if (best == images.size() || images[best] > 4096 || images[best + 1] > 4096) return ImageValue();
  const int32_t width = int32_t(images[best]), height = int32_t(images[best + 1]);
  graphics::Bitmap bitmap;
  if (!graphics::TryAllocNative32BitmapPixels(&bitmap, width, height, false)) return ImageValue();
  for (int32_t row = 0; row < height; ++row) {
    auto* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(bitmap.pixels()) + bitmap.row_bytes() * row);
    for (int32_t column = 0; column < width; ++column) {
      const uint32_t argb = images[best + 2 + size_t(row) * width + column];
      const uint32_t a = argb >> 24;
      // Scales a channel by alpha, rounding to nearest: 200 at alpha 128 gives (25600 + 127) / 255
      // = 100. Alpha 255 leaves the channel as it is and alpha 0 makes it 0.
      const auto premultiply = [a](uint32_t channel) { return (channel * a + 127) / 255; };
      out[column] = (a << 24) | (premultiply((argb >> 16) & 0xFF) << 16) | (premultiply((argb >> 8) & 0xFF) << 8) |
                    premultiply(argb & 0xFF);
    }
  }
  return ImageValue::FromImageSet(engine::image::ScaledImageSet::FromBitmap(std::move(bitmap), 1.0f));
}

// Weak references are cut first, so callbacks still queued find no capturer. The lists go before
// the listeners because they hold bare pointers to them.
SourceCapturer::~SourceCapturer() {
  weak_factory_.InvalidateWeakReferences();
  collected_.clear();
  screen_list_.reset();
  window_list_.reset();
  screen_listener_.reset();
  window_listener_.reset();
  pin_.Reset();
}

const char* SourceCapturer::GetTypeName() { return kWrapperInfo.type_name; }

WrappableTemplateBuilder SourceCapturer::GetObjectTemplateBuilder(v8::Isolate* isolate,
                                                                  v8::Local<v8::ObjectTemplate> tmpl) {
  InvokerOptions options;
  // The lambda receives the capturer as `self`, so script passes just the four remaining
  // arguments.
  options.receiver_is_first_argument = true;
  options.receiver_type_name = GetTypeName();
  return WrappableTemplateBuilder(isolate, GetTypeName(), tmpl)
      .SetMethod("beginEnumeration",
                 CreateMethodTemplate(isolate,
                                      std::function([](SourceCapturer* self, bool windows, bool screens, Size size,
                                                       bool icons) {
                                        self->StartSourceEnumeration(windows, screens, size, icons);
                                      }),
                                      options));
}

v8::Local<v8::Value> SourceCapturer::Create(v8::Isolate* isolate) {
  auto* capturer = new SourceCapturer();
  capturer->isolate_ = isolate;
  v8::Local<v8::Object> wrapper;
  if (!capturer->GetWrapper(isolate).ToLocal(&wrapper)) return v8::Undefined(isolate);
  v8::HandleScope handles(isolate);
  // Holds the wrapper, and with it the capturer, while results are outstanding, even if script
  // keeps no reference. Finish releases it.
  capturer->pin_.Reset(isolate, wrapper);
  return wrapper;
}

// Clears earlier results and starts the lists; the outcome reaches script later through
// "deliverSources" or "deliverFailure".
void SourceCapturer::StartSourceEnumeration(bool include_windows, bool include_screens, const Size& preview_size,
                                            bool include_window_icons) {
  include_window_icons_ = include_window_icons;
  if (engine::DesktopCaptureOptions::CreateDefault().allow_display_duplication)
    uses_display_duplication_ = platform::DisplayDuplication::IsSupported();
  collected_.clear();
  base::WeakReference<SourceCapturer> weak = weak_factory_.GetWeakReference();
  // Both kinds: the desktop's own picker, when it has one, shows them together.
  if (include_windows && include_screens) {
    if (std::unique_ptr<platform::ScreenCastPicker> generic = CreateGenericCapturer()) {
      // The picker's one list carries screens and windows together. Only the window flag is set,
      // so its single result completes the enumeration.
      screens_pending_ = false;
      windows_pending_ = true;
      window_list_ = std::make_unique<DesktopSourceList>(DesktopSourceList::Type::kWindow, std::move(generic));
      window_list_->SetPreviewSize(preview_size);
      DesktopSourceList* list = window_list_.get();
      window_listener_ = std::make_unique<SourceListListener>(
          base::BindOnce(&SourceCapturer::CollectListSources, weak, list),
          base::BindOnce(&SourceCapturer::FailSourceEnumeration, weak), preview_size);
      // The listener is stored in its member before the list gets the bare pointer, so it lives on
      // when Finish destroys the list during the listener's own callback.
      window_list_->StartUpdating(window_listener_.get());
      return;
    }
  }
  // Both flags are set before either list starts. Whichever finishes first then sees the other
  // still pending and does not deliver half the result.
  windows_pending_ = include_windows;
  screens_pending_ = include_screens;
  const auto start = [&](std::unique_ptr<DesktopSourceList>* slot, std::unique_ptr<SourceListListener>* listener,
                         DesktopSourceList::Type type) {
    *slot = std::make_unique<DesktopSourceList>(type);
    (*slot)->SetPreviewSize(preview_size);
    DesktopSourceList* list = slot->get();
    if (list->IsSourceListDelegated()) {
      *listener = std::make_unique<SourceListListener>(base::BindOnce(&SourceCapturer::CollectListSources, weak, list),
                                                       base::BindOnce(&SourceCapturer::FailSourceEnumeration, weak),
                                                       preview_size);
      list->StartUpdating(listener->get());
      return;
    }
    list->Update(base::BindOnce(&SourceCapturer::CollectListSources, weak));
  };
  if (include_windows) start(&window_list_, &window_listener_, DesktopSourceList::Type::kWindow);
  if (include_screens) start(&screen_list_, &screen_listener_, DesktopSourceList::Type::kScreen);
}

// Runs once per finished list and adds its sources to `collected_`; the pending flag makes a
// second report of the same kind add nothing. Screens are gathered apart first, so their ids can
// be filled in before they join the rest.
void SourceCapturer::CollectListSources(DesktopSourceList* list) {
  if (windows_pending_ && list->type() == DesktopSourceList::Type::kWindow) {
    windows_pending_ = false;
    for (const DesktopSource& source : list->sources()) collected_.push_back({source, std::string(), include_window_icons_});
  }
  if (screens_pending_ && list->type() == DesktopSourceList::Type::kScreen) {
    screens_pending_ = false;
    std::vector<CapturedSource> screens;
    for (const DesktopSource& source : list->sources()) screens.push_back({source, std::string(), false});
    if (uses_display_duplication_) {
      std::vector<std::string> names;
      // A failed lookup of the names fails the whole enumeration. Finish then destroys a window
      // list that may still be waiting, and its queued task finds no list.
      if (!platform::DisplayDuplication::GetDeviceNames(&names)) return FailSourceEnumeration();
      // The k-th screen shows the k-th display device (a screen beyond the names has no id).
      for (size_t k = 0; k < screens.size() && k < names.size(); ++k)
        screens[k].screen_id =
            std::to_string(platform::DisplayDuplication::DisplayIdFromDeviceName(base::Utf8ToUtf16(names[k])));
    }
    collected_.insert(collected_.end(), screens.begin(), screens.end());
  }
  // The other kind is still to come; its call will deliver everything together.
  if (windows_pending_ || screens_pending_) return;
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  if (!wrapper.IsEmpty()) {
    v8::Local<v8::Context> context;
    // Delivery is called from native tasks, so the wrapper's own context is entered before arrays
    // and records are made.
    if (wrapper->GetCreationContext().ToLocal(&context)) {
      v8::Context::Scope scope(context);
      v8::Local<v8::Array> array = v8::Array::New(isolate_, static_cast<int>(collected_.size()));
      for (size_t i = 0; i < collected_.size(); ++i) {
        const CapturedSource& captured = collected_[i];
        ScriptDictionary record = ScriptDictionary::CreateEmpty(isolate_);
        ScriptDictionaryDefine(record, "name", base::Utf16ToUtf8(captured.source.name));
        ScriptDictionaryDefine(record, "id", captured.source.id.ToString());
        ScriptDictionaryDefine(record, "preview", ImageToScript(isolate_, captured.source.preview));
        ScriptDictionaryDefine(record, "screenId", captured.screen_id);
        // Null means that no icon was asked for, while an empty image means that one was asked for
        // and none was found.
        ScriptDictionaryDefine(record, "windowIcon", captured.fetch_icon
                                                         ? ImageToScript(isolate_, GetWindowIcon(captured.source.id))
                                                         : v8::Null(isolate_).As<v8::Value>());
        if (!array->Set(context, static_cast<uint32_t>(i), record.object()).FromMaybe(false)) break;
      }
      CallScriptMethodWithArgs(isolate_, wrapper, "deliverSources", {array});
    }
  }
  // Reached even when there is no wrapper or context to deliver to, so the lists and the pin are
  // released in either case.
  Finish();
}

// Reports one fixed message instead of any sources gathered so far, and ends the enumeration as a
// delivery does.
void SourceCapturer::FailSourceEnumeration() {
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  v8::Local<v8::Context> context;
  if (!wrapper.IsEmpty() && wrapper->GetCreationContext().ToLocal(&context)) {
    v8::Context::Scope scope(context);
    CallScriptMethodWithArgs(isolate_, wrapper, "deliverFailure", {StringToScript(isolate_, kSourcesFailedMessage)});
  }
  Finish();
}

// May run inside a callback that came from one of these lists, so callers must not use a list
// afterwards. The listeners are left in place because one of them may be on the call stack.
void SourceCapturer::Finish() {
  screen_list_.reset();
  window_list_.reset();
  pin_.Reset();
}

namespace {

v8::Local<v8::Value> CreateSourceCapturer(v8::Isolate* isolate) { return SourceCapturer::Create(isolate); }

}  // namespace

void InitDesktopSourcesModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                              void*) {
  ScriptDictionary dictionary(context->GetIsolate(), exports);
  // A failed export stops the process here, at load, instead of leaving script with a module that
  // lacks its only function.
  CHECK(SetDictionaryMethod<&CreateSourceCapturer>(dictionary, "createSourceCapturer"))
      << "cannot export createSourceCapturer";
}

BRONTILE_LINKED_MODULE(RegisterDesktopSourcesModule, kDesktopSourcesModuleName, InitDesktopSourcesModule)

}  // namespace runtime
