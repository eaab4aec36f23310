#include "runtime/api/update_notifier_module.h"

#include <tuple>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/time/time.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/tree_conversion.h"

namespace runtime {
namespace {

constexpr int kWrapperFieldCount = 2;

UpdateBackEnd* g_back_end_for_testing = nullptr;

UpdateBackEnd* BackEnd() {
  static UpdateBackEnd* platform_back_end = new UpdateBackEnd;
  return g_back_end_for_testing ? g_back_end_for_testing : platform_back_end;
}

const InvokerOptions& Options() {
  static const InvokerOptions options{true, UpdateNotifierObject::kWrapperInfo.type_name};
  return options;
}

using Body = std::function<void(UpdateNotifierObject*, ScriptArguments*)>;

v8::Local<v8::FunctionTemplate> GetUpdateNotifierTemplate(v8::Isolate* isolate) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::FunctionTemplate> tmpl = data->GetFunctionTemplate(&UpdateNotifierObject::kWrapperInfo);
  if (!tmpl.IsEmpty()) return tmpl;
  tmpl = v8::FunctionTemplate::New(isolate);
  tmpl->SetClassName(StringToScriptSymbol(isolate, UpdateNotifierObject::kWrapperInfo.type_name));
  tmpl->Inherit(GetEventEmitterFunctionTemplate(isolate));
  tmpl->InstanceTemplate()->SetInternalFieldCount(kWrapperFieldCount);
  v8::Local<v8::ObjectTemplate> prototype = tmpl->PrototypeTemplate();
  auto set = [&](const char* name, Body body) {
    prototype->Set(StringToScriptSymbol(isolate, name), CreateMethodTemplate(isolate, std::move(body), Options()));
  };
  set("checkNow", [](UpdateNotifierObject*, ScriptArguments*) { BackEnd()->CheckForUpdates(); });
  set("getSourceURL", [](UpdateNotifierObject*, ScriptArguments* args) {
    args->Return(StringToScript(args->isolate(), BackEnd()->GetSourceUrl()));
  });
  set("setSource", [](UpdateNotifierObject*, ScriptArguments*) { BackEnd()->SetSource(); });
  set("quitAndInstall", [](UpdateNotifierObject* self, ScriptArguments*) { self->QuitAndInstallUpdate(); });
  data->SetFunctionTemplate(&UpdateNotifierObject::kWrapperInfo, tmpl);
  data->SetObjectTemplate(&UpdateNotifierObject::kWrapperInfo, tmpl->InstanceTemplate());
  return tmpl;
}

void InitUpdateNotifierModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                              void*) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Object> wrapper = UpdateNotifierObject::Create(isolate);
  if (wrapper.IsEmpty()) return;
  std::ignore = exports->Set(context, StringToScript(isolate, kUpdateNotifierExportKey), wrapper);
}

}  // namespace

const WrapperTypeInfo UpdateNotifierObject::kWrapperInfo = {"UpdateNotifier"};

void SetUpdateBackEndForTesting(UpdateBackEnd* back_end) { g_back_end_for_testing = back_end; }

v8::Local<v8::Object> UpdateNotifierObject::Create(v8::Isolate* isolate, UpdateNotifierObject** object) {
  GetUpdateNotifierTemplate(isolate);
  auto* created = new UpdateNotifierObject(isolate);
  v8::Local<v8::Object> wrapper;
  if (!created->GetWrapper(isolate).ToLocal(&wrapper)) return {};  // the object went with it
  if (object) *object = created;
  return wrapper;
}

UpdateNotifierObject::UpdateNotifierObject(v8::Isolate* isolate) : AutoUpdaterDelegate(isolate), isolate_(isolate) {
  SetAutoUpdaterDelegate(this);
}

UpdateNotifierObject::~UpdateNotifierObject() {
  if (GetAutoUpdaterDelegate() == this) SetAutoUpdaterDelegate(nullptr);
  if (waiting_for_windows_) RemoveWindowListObserver(this);
}

void UpdateNotifierObject::QuitAndInstallUpdate() {
  EmitUpdaterEvent("before-install-quit");
  if (IsWindowListEmpty()) {
    BackEnd()->QuitAndInstall();
    return;
  }
  // Listening once: a second call while the windows close only asks them again.
  if (!waiting_for_windows_) {
    waiting_for_windows_ = true;
    AddWindowListObserver(this);
  }
  CloseAllWindows();
}

void UpdateNotifierObject::AllWindowsClosed() {
  if (!waiting_for_windows_) return;
  waiting_for_windows_ = false;
  RemoveWindowListObserver(this);
  BackEnd()->QuitAndInstall();
}

void UpdateNotifierObject::OnCheckingForUpdate() { EmitUpdaterEvent("checking"); }
void UpdateNotifierObject::OnUpdateAvailable() { EmitUpdaterEvent("update-found"); }
void UpdateNotifierObject::OnUpdateNotAvailable() { EmitUpdaterEvent("no-update"); }

void UpdateNotifierObject::OnUpdateDownloaded(const std::string& release_notes, const std::string& release_name,
                                              int64_t release_time, const std::string& update_url) {
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  if (wrapper.IsEmpty()) return;
  v8::Local<v8::Context> context;
  if (!wrapper->GetCreationContext().ToLocal(&context)) return;
  v8::Context::Scope scope(context);
  v8::Local<v8::Function> install = OnceCallbackToScriptFunction(
      isolate_, base::BindOnce(
                    [](base::WeakReference<UpdateNotifierObject> self, ScriptArguments*) {
                      if (self) self->QuitAndInstallUpdate();
                    },
                    GetWeakReference()));
  EmitUpdaterEvent("update-ready", {StringToScript(isolate_, release_notes), StringToScript(isolate_, release_name),
                                    TimeToScriptDate(isolate_, base::Time::FromInternalValue(release_time)),
                                    StringToScript(isolate_, update_url), install});
}

void UpdateNotifierObject::EmitUpdaterEvent(const char* name, std::vector<v8::Local<v8::Value>> extra) {
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  v8::Local<v8::Context> context;
  if (wrapper.IsEmpty() || !wrapper->GetCreationContext().ToLocal(&context)) return;
  v8::Context::Scope scope(context);
  EmitWithEvent(isolate_, wrapper, name, std::move(extra));
}

BRONTILE_LINKED_MODULE(RegisterUpdateNotifierModule, kUpdateNotifierModuleName, InitUpdateNotifierModule)

}  // namespace runtime
