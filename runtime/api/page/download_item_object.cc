#include "runtime/api/page/download_item_object.h"

#include <memory>

#include "runtime/common/event_emission.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/script_converter.h"

namespace runtime {
namespace {

const char kLinkKey = 0;
const char kClassTemplateKey = 0;
constexpr char kDownloadItemClassName[] = "DownloadItem";
DownloadItemPrototypeBuilder g_prototype_builder = nullptr;

// The engine item's link back to its script object; the item owns it.
struct WeakUserDataLink : base::SupportsUserData::Data {
  WeakUserDataLink(base::WeakReference<ScriptDownloadItem> weak, ScriptDownloadItem* object)
      : weak(std::move(weak)), object(object) {}
  base::WeakReference<ScriptDownloadItem> weak;
  ScriptDownloadItem* object;
};

}  // namespace

const WrapperTypeInfo ScriptDownloadItem::kWrapperInfo = {kDownloadItemClassName};

std::string_view DownloadStateToText(int32_t state) {
  switch (state) {
    case engine::DownloadItem::kInProgress:
      return "progressing";
    case engine::DownloadItem::kComplete:
      return "completed";
    case engine::DownloadItem::kCancelled:
      return "cancelled";
    case engine::DownloadItem::kInterrupted:
      return "interrupted";
    default:
      return "";
  }
}

ScriptDownloadItem::ScriptDownloadItem(v8::Isolate* isolate, engine::DownloadItem* item)
    : item_(item), isolate_(isolate) {
  InitFileDialogSettings(&save_dialog_settings_);
  item_->AddObserver(this);
  item_->SetUserData(&kLinkKey, std::make_unique<WeakUserDataLink>(weak_factory_.GetWeakReference(), this));
}

ScriptDownloadItem::~ScriptDownloadItem() {
  if (engine::DownloadItem* item = item_) {
    item_ = nullptr;
    item->RemoveObserver(this);
    // Script has let go of it: the engine forgets it too.
    item->Remove();
  }
  weak_factory_.InvalidateWeakReferences();
  pin_.Reset();
}

const char* ScriptDownloadItem::GetTypeName() { return kWrapperInfo.type_name; }

void ScriptDownloadItem::OnDownloadUpdated(engine::DownloadItem* item) {
  if (!item_) return;
  if (!item->IsDone()) return EmitStateEvent("changed");
  EmitStateEvent("finished");
  pin_.Reset();
}

void ScriptDownloadItem::OnDownloadDestroyed(engine::DownloadItem* item) {
  item_ = nullptr;
  pin_.Reset();
}

void ScriptDownloadItem::EmitStateEvent(std::string_view name) {
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  if (wrapper.IsEmpty()) return;
  v8::Context::Scope scope(wrapper->GetCreationContextChecked());
  CreatedEvent event = CreateEmittedEvent(isolate_);
  if (event.wrapper.IsEmpty()) return;
  CallScriptMethodWithArgs(isolate_, wrapper, "emit",
                           {StringToScript(isolate_, name), event.wrapper,
                            StringToScript(isolate_, DownloadStateToText(item_->state()))});
}

ScriptDownloadItem* ScriptDownloadItemFromItem(engine::DownloadItem* item) {
  auto* link = item ? static_cast<WeakUserDataLink*>(item->GetUserData(&kLinkKey)) : nullptr;
  if (!link || !link->weak.get() || !link->object) return nullptr;
  return link->object;
}

v8::Local<v8::FunctionTemplate> EnsureDownloadItemClassTemplate(v8::Isolate* isolate) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::FunctionTemplate> tmpl = data->GetFunctionTemplate(&kClassTemplateKey);
  if (!tmpl.IsEmpty()) return tmpl;
  // No call handler: items are made only for engine downloads.
  tmpl = v8::FunctionTemplate::New(isolate);
  tmpl->SetClassName(StringToScriptSymbol(isolate, kDownloadItemClassName));
  if (HasEventEmitterPrototype(isolate)) tmpl->Inherit(GetEventEmitterFunctionTemplate(isolate));
  tmpl->InstanceTemplate()->SetInternalFieldCount(2);
  if (g_prototype_builder) g_prototype_builder(isolate, tmpl);
  data->SetObjectTemplate(&ScriptDownloadItem::kWrapperInfo, tmpl->InstanceTemplate());
  data->SetFunctionTemplate(&kClassTemplateKey, tmpl);
  return tmpl;
}

ScriptDownloadItemHandle GetOrCreateScriptDownloadItem(v8::Isolate* isolate, engine::DownloadItem* item) {
  EnsureDownloadItemClassTemplate(isolate);
  if (ScriptDownloadItem* found = ScriptDownloadItemFromItem(item)) {
    v8::Local<v8::Object> wrapper;
    if (!found->GetWrapper(isolate).ToLocal(&wrapper)) return {};
    return {wrapper, found};
  }
  auto* object = new ScriptDownloadItem(isolate, item);
  v8::Local<v8::Object> wrapper;
  if (!object->GetWrapper(isolate).ToLocal(&wrapper)) return {};  // deleted with its failure
  v8::HandleScope handles(isolate);
  object->Pin(isolate, wrapper);
  return {wrapper, object};
}

void SetDownloadSavePath(ScriptDownloadItem* object, const base::FilePath& path) { object->set_save_path(path); }

base::FilePath GetDownloadSavePath(const ScriptDownloadItem* object) { return object->save_path(); }

FileDialogSettings GetDownloadSaveDialogSettings(const ScriptDownloadItem* object) {
  FileDialogSettings copy;
  CopyFileDialogSettings(&copy, object->save_dialog_settings());
  return copy;
}

void SetDownloadSaveDialogSettings(ScriptDownloadItem* object, const FileDialogSettings& settings) {
  CopyFileDialogSettings(&object->save_dialog_settings(), settings);
}

void SetDownloadItemPrototypeBuilder(DownloadItemPrototypeBuilder builder) { g_prototype_builder = builder; }

}  // namespace runtime
