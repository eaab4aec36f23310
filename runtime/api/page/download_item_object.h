// The script object of one engine download (the class `DownloadItem`, an event emitter): made by
// the session for every new download it reports, it follows the engine item (`changed` and
// `finished` with the state text), keeps its wrapper pinned while the download runs, and holds the
// path the application wants the file saved under, which the session's download delegate reads.
#ifndef BRONTILE_RUNTIME_API_PAGE_DOWNLOAD_ITEM_OBJECT_H_
#define BRONTILE_RUNTIME_API_PAGE_DOWNLOAD_ITEM_OBJECT_H_

#include <v8.h>

#include <string_view>

#include "base/files/file_path.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/download/download_item.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/win/dialog_settings.h"

namespace runtime {

class ScriptDownloadItem : public EngineWrappable<ScriptDownloadItem>, public engine::DownloadItem::Observer {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  // Made only by GetOrCreateScriptDownloadItem.
  ScriptDownloadItem(v8::Isolate* isolate, engine::DownloadItem* item);
  ~ScriptDownloadItem() override;
  const char* GetTypeName() override;

  // Null once the engine destroyed the item.
  engine::DownloadItem* engine_item() const { return item_; }
  bool is_pinned() const { return !pin_.IsEmpty(); }
  // Keeps the wrapper alive while the download runs.
  void Pin(v8::Isolate* isolate, v8::Local<v8::Object> wrapper) { pin_.Reset(isolate, wrapper); }
  const base::FilePath& save_path() const { return save_path_; }
  void set_save_path(const base::FilePath& path) { save_path_ = path; }
  // The options of the save dialog shown when no save path was chosen.
  const FileDialogSettings& save_dialog_settings() const { return save_dialog_settings_; }
  FileDialogSettings& save_dialog_settings() { return save_dialog_settings_; }

  // engine::DownloadItem::Observer:
  void OnDownloadUpdated(engine::DownloadItem* item) override;
  void OnDownloadDestroyed(engine::DownloadItem* item) override;

 private:
  void EmitStateEvent(std::string_view name);

  v8::Global<v8::Object> pin_;
  base::FilePath save_path_;
  FileDialogSettings save_dialog_settings_;
  engine::DownloadItem* item_;
  v8::Isolate* isolate_;
  base::WeakReferenceFactory<ScriptDownloadItem> weak_factory_{this};
};

struct ScriptDownloadItemHandle {
  v8::Local<v8::Object> wrapper;
  ScriptDownloadItem* object = nullptr;
};

// The object linked to the engine item, or null.
ScriptDownloadItem* ScriptDownloadItemFromItem(engine::DownloadItem* item);
// The item's object, found or made (and then pinned); empty when no wrapper can be had.
ScriptDownloadItemHandle GetOrCreateScriptDownloadItem(v8::Isolate* isolate, engine::DownloadItem* item);
void SetDownloadSavePath(ScriptDownloadItem* object, const base::FilePath& path);
base::FilePath GetDownloadSavePath(const ScriptDownloadItem* object);
FileDialogSettings GetDownloadSaveDialogSettings(const ScriptDownloadItem* object);
void SetDownloadSaveDialogSettings(ScriptDownloadItem* object, const FileDialogSettings& settings);
// "progressing", "completed", "cancelled", "interrupted"; "" for any other value.
std::string_view DownloadStateToText(int32_t state);
// The class template of download item wrappers, built once per isolate; the installed builder
// (runtime/api/download_item_prototype.h) adds the members when the template is made.
v8::Local<v8::FunctionTemplate> EnsureDownloadItemClassTemplate(v8::Isolate* isolate);
using DownloadItemPrototypeBuilder = void (*)(v8::Isolate* isolate, v8::Local<v8::FunctionTemplate> tmpl);
void SetDownloadItemPrototypeBuilder(DownloadItemPrototypeBuilder builder);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_DOWNLOAD_ITEM_OBJECT_H_
