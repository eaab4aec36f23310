// The desktop sources module (process._linkedBinding('brontile_browser_desktop_sources')): the
// screens and windows an application can offer for capture, each with a preview.
//
//   const capturer = createSourceCapturer();
//   capturer.deliverSources = (sources) => ...;   // [{name, id, preview, screenId, windowIcon}]
//   capturer.deliverFailure = (message) => ...;
//   capturer.beginEnumeration(windows, screens, {width, height}, windowIcons);
//
// Screens are the displays of the screen service ("Entire Screen" alone, else "Screen 1", ...),
// windows the application's visible windows by their titles; previews are drawn from what the
// windows' pages hold, fitted into the preview size. There is no display duplication here, so
// `screenId` is empty. Each capturer enumerates once. Main thread only.
#ifndef BRONTILE_RUNTIME_API_DESKTOP_SOURCES_MODULE_H_
#define BRONTILE_RUNTIME_API_DESKTOP_SOURCES_MODULE_H_

#include <v8.h>

#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "engine/common/image/image_value.h"
#include "engine/common/media_stream.h"
#include "runtime/common/engine_wrappable.h"
#include "platform/desktop/screencast_picker.h"
#include "runtime/common/geometry_converters.h"

namespace runtime {

inline constexpr char kDesktopSourcesModuleName[] = "brontile_browser_desktop_sources";
inline constexpr char kSourcesFailedMessage[] = "Failed to get sources.";
static_assert(sizeof(kSourcesFailedMessage) - 1 == 22);
// The names of what the desktop's picker gave (it names none).
inline constexpr char16_t kPickedScreenName[] = u"Shared screen";
inline constexpr char16_t kPickedWindowName[] = u"Shared window";

void RegisterDesktopSourcesModule();
void InitDesktopSourcesModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module,
                              v8::Local<v8::Context> context, void* priv);

// One source of a list: its id, name and preview.
struct DesktopSource {
  engine::DesktopMediaId id;
  std::u16string name;
  engine::image::ImageValue preview;
};

// The observer of a delegated list (one the desktop's picker fills): the user's selection, its
// thumbnail, or the picker dismissed. It runs its update callback once a selection has its
// thumbnail (at once when no preview was asked for), its failure callback when the picker is
// dismissed; each callback at most once.
class SourceListListener {
 public:
  SourceListListener(base::OnceClosure update, base::OnceClosure failure, const Size& preview_size);

  void OnSelectionMade();
  void OnThumbnailChanged();
  void OnSelectionDismissed();

 private:
  base::OnceClosure update_;
  base::OnceClosure failure_;
  bool selection_made_ = false;
  bool thumbnail_present_;
};

// The screens or the windows, listed once on request; or, delegated, what the user picks in the
// desktop's own picker (the combined picker: screens and windows at once).
class DesktopSourceList {
 public:
  enum class Type { kScreen, kWindow };
  explicit DesktopSourceList(Type type) : type_(type) {}
  DesktopSourceList(Type type, std::unique_ptr<platform::ScreenCastPicker> picker);
  ~DesktopSourceList();

  Type type() const { return type_; }
  void SetPreviewSize(const Size& size) { preview_size_ = size; }
  const std::vector<DesktopSource>& sources() const { return sources_; }
  // Lists the sources later on this thread, then runs `done` (not once the list went).
  void Update(base::BoundCallback<void(DesktopSourceList*)> done);

  bool IsSourceListDelegated() const { return picker_ != nullptr; }
  // A delegated list: shows the picker; `listener` (which must outlive the list) hears the user's
  // selection, then its thumbnail (the desktop gives no pictures of its picks: the previews stay
  // empty), or the dismissal.
  void StartUpdating(SourceListListener* listener);

 private:
  void Collect();
  void OnPicked(std::vector<platform::PickedSource> picked);

  Type type_;
  Size preview_size_;
  std::vector<DesktopSource> sources_;
  std::unique_ptr<platform::ScreenCastPicker> picker_;
  SourceListListener* listener_ = nullptr;
  base::WeakReferenceFactory<DesktopSourceList> weak_factory_{this};
};

// The desktop's own picker of screens and windows; null when the desktop has none.
std::unique_ptr<platform::ScreenCastPicker> CreateGenericCapturer();

// The window's icon (the largest the desktop holds for it); empty without one.
engine::image::ImageValue GetWindowIcon(const engine::DesktopMediaId& id);

class SourceCapturer : public EngineWrappable<SourceCapturer> {
 public:
  static const WrapperTypeInfo kWrapperInfo;
  SourceCapturer() = default;
  ~SourceCapturer() override;

  // createSourceCapturer: a new object, its wrapper kept alive until the enumeration ends.
  static v8::Local<v8::Value> Create(v8::Isolate* isolate);

  void StartSourceEnumeration(bool include_windows, bool include_screens, const Size& preview_size,
                              bool include_window_icons);

  // EngineWrappableBase:
  WrappableTemplateBuilder GetObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl) override;
  const char* GetTypeName() override;

 private:
  struct CapturedSource {
    DesktopSource source;
    std::string screen_id;
    bool fetch_icon = false;
  };

  void CollectListSources(DesktopSourceList* list);
  void FailSourceEnumeration();
  void Finish();

  v8::Isolate* isolate_ = nullptr;
  v8::Global<v8::Object> pin_;
  std::unique_ptr<SourceListListener> window_listener_;
  std::unique_ptr<SourceListListener> screen_listener_;
  std::unique_ptr<DesktopSourceList> window_list_;
  std::unique_ptr<DesktopSourceList> screen_list_;
  std::vector<CapturedSource> collected_;
  bool windows_pending_ = false;
  bool screens_pending_ = false;
  bool include_window_icons_ = false;
  bool uses_display_duplication_ = false;
  base::WeakReferenceFactory<SourceCapturer> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_DESKTOP_SOURCES_MODULE_H_
