// The page's developer-tools methods and the host's notifications of its front end.
#include <string>
#include <utility>
#include <vector>

#include "base/files/file_util.h"
#include "base/strings/utf.h"
#include "base/task/thread_pool.h"
#include "engine/browser/storage_partition.h"
#include "platform/icon/icon.h"
#include "runtime/api/page/eye_dropper.h"
#include "runtime/api/page/frontend_workspace.h"
#include "runtime/api/page/page_object.h"
#include "runtime/browser/frontend_page.h"
#include "runtime/browser/isolate_environment.h"
#include "runtime/browser/session_context.h"
#include "runtime/browser/web_preferences.h"
#include "runtime/browser/window/owner_window_link.h"
#include "runtime/common/input_event_converters.h"
#include "runtime/win/file_dialogs.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/script_converter.h"

namespace runtime {
namespace {

constexpr char kEmptyFolderError[] = "The folder path must not be empty";
constexpr char kSavedMethod[] = "savedURL";
constexpr char kPickedColorMethod[] = "dropperPickedColor";
constexpr char kCanceledSaveMethod[] = "canceledSaveURL";
constexpr char kAppendedMethod[] = "appendedToURL";

// The device a page's widget emulates.
struct DeviceEmulation : base::SupportsUserData::Data {
  engine::DeviceEmulationParams params;
};
const char kDeviceEmulationKey = 0;

// The debugging targets of a kind: the running workers of the page's session (its default
// partition's registry). Service workers are the workers with a scope; no worker is shared here.
struct WorkerTarget {
  std::string id;
  std::string url;
};

std::vector<WorkerTarget> WorkerTargets(engine::BrowserContext* context, bool shared) {
  std::vector<WorkerTarget> targets;
  auto* session = dynamic_cast<SessionContext*>(context);
  engine::StoragePartition* partition = session ? session->GetDefaultStoragePartition() : nullptr;
  if (!partition || shared) return targets;
  for (const auto& [id, info] : partition->GetWorkerRegistry()->running()) {
    if (!info.scope_url.empty()) targets.push_back({std::to_string(id), info.code_url});
  }
  return targets;
}

}  // namespace

const engine::DeviceEmulationParams* GetPageDeviceEmulation(engine::PageContents* page) {
  auto* emulation = page ? static_cast<DeviceEmulation*>(page->GetUserData(&kDeviceEmulationKey)) : nullptr;
  return emulation ? &emulation->params : nullptr;
}

void PageObject::OpenDeveloperTools(ScriptArguments* args) {
  if (type_ == PageType::kRemote || !developer_tools_allowed_ || !inspectable_) return;
  std::string mode;
  if (type_ == PageType::kBackgroundPage || type_ == PageType::kWebView || !owner_window_.get())
    mode = kDetachedDockMode;
  bool activate = true;
  std::u16string title;
  if (args && args->Length() == 1 && !args->is_property_call()) {
    v8::Local<v8::Value> options = args->At(0);
    if (options->IsObject()) {
      ScriptDictionary dictionary(isolate_, options.As<v8::Object>());
      std::string given_mode;
      if (dictionary.Get("mode", &given_mode)) mode = given_mode;
      bool given_activate = true;
      if (dictionary.Get("activate", &given_activate)) activate = given_activate;
      std::u16string given_title;
      if (dictionary.Get("title", &given_title)) title = given_title;
    }
  }
  inspectable_->ChooseDockMode(mode);
  inspectable_->SetFrontendTitle(title);
  inspectable_->ShowFrontend(activate);
}

void PageObject::CloseDeveloperTools() {
  if (type_ != PageType::kRemote && inspectable_) inspectable_->CloseFrontend();
}

bool PageObject::IsDeveloperToolsOpen() {
  return type_ != PageType::kRemote && inspectable_ && inspectable_->IsFrontendViewShowing();
}

bool PageObject::IsDeveloperToolsFocused() {
  if (type_ == PageType::kRemote || !inspectable_) return false;
  WidgetInspectableView* view = inspectable_->inspectable_view();
  return view && view->IsFrontendFocused();
}

std::u16string PageObject::GetDeveloperToolsTitle() {
  if (type_ == PageType::kRemote || !inspectable_) return std::u16string();
  return inspectable_->GetFrontendViewTitle();
}

void PageObject::SetDeveloperToolsTitle(std::u16string title) {
  if (inspectable_) inspectable_->SetFrontendTitle(title);
}

void PageObject::EnableDeviceEmulation(ScriptArguments* args) {
  v8::Local<v8::Value> value;
  engine::DeviceEmulationParams params;
  if (!args->GetNext(&value) || !ScriptToDeviceEmulationParams(isolate_, value, &params))
    return args->ThrowArgumentsConversionError();
  if (type_ == PageType::kRemote || !page_ || !page_->main_frame()) return;
  auto emulation = std::make_unique<DeviceEmulation>();
  emulation->params = params;
  page_->SetUserData(&kDeviceEmulationKey, std::move(emulation));
}

void PageObject::DisableDeviceEmulation() {
  if (type_ == PageType::kRemote || !page_ || !page_->main_frame()) return;
  page_->RemoveUserData(&kDeviceEmulationKey);
}

void PageObject::ToggleDeveloperTools() {
  if (type_ == PageType::kRemote || !inspectable_ || !inspectable_->IsFrontendViewShowing())
    OpenDeveloperTools(nullptr);
  else
    CloseDeveloperTools();
}

void PageObject::InspectElement(int32_t x, int32_t y) {
  if (type_ == PageType::kRemote || !developer_tools_allowed_ || !inspectable_) return;
  if (!inspectable_->GetFrontendContents()) OpenDeveloperTools(nullptr);
  if (engine::AgentHost* host = inspectable_->agent_host()) host->InspectElement(x, y);
}

void PageObject::SetPreferenceFlag(bool flag) {
  if (WebPreferences* preferences = page_ ? WebPreferences::FromPage(page_) : nullptr)
    preferences->pageRendererFlag = flag;
}

void PageObject::InspectServiceWorker() {
  if (type_ == PageType::kRemote || !developer_tools_allowed_) return;
  // Our workers have no inspector of their own: the developer tools open on the page.
  if (!WorkerTargets(browser_context_, false).empty()) OpenDeveloperTools(nullptr);
}

void PageObject::InspectSharedWorker() {
  if (type_ == PageType::kRemote || !developer_tools_allowed_) return;
  if (!WorkerTargets(browser_context_, true).empty()) OpenDeveloperTools(nullptr);
}

void PageObject::InspectSharedWorkerById(std::string id) {
  if (type_ == PageType::kRemote || !developer_tools_allowed_) return;
  for (const WorkerTarget& target : WorkerTargets(browser_context_, true)) {
    if (target.id == id) return OpenDeveloperTools(nullptr);
  }
}

v8::Local<v8::Value> PageObject::ListSharedWorkers() {
  v8::Local<v8::Context> context = isolate_->GetCurrentContext();
  std::vector<WorkerTarget> targets;
  if (type_ != PageType::kRemote && developer_tools_allowed_) targets = WorkerTargets(browser_context_, true);
  v8::Local<v8::Array> list = v8::Array::New(isolate_, static_cast<int>(targets.size()));
  for (size_t i = 0; i < targets.size(); ++i) {
    v8::Local<v8::Object> entry = v8::Object::New(isolate_);
    std::ignore = entry->Set(context, StringToScript(isolate_, "id"), StringToScript(isolate_, targets[i].id));
    std::ignore = entry->Set(context, StringToScript(isolate_, "url"), StringToScript(isolate_, targets[i].url));
    std::ignore = list->Set(context, static_cast<uint32_t>(i), entry);
  }
  return list;
}

void PageObject::SetDeveloperToolsPage(v8::Local<v8::Value> page) {
  PageObject* other = UnwrapScriptObjectAs<PageObject>(isolate_, page);
  if (!other) {
    isolate_->ThrowException(v8::Exception::TypeError(StringToScript(isolate_, "Expected a page object")));
    return;
  }
  if (inspectable_ && other->page_) inspectable_->SetExternalFrontend(other->page_);
}

void PageObject::AddWorkspaceFolder(ScriptArguments* args) {
  std::string path;
  if (!args->GetNext(&path)) return args->ThrowArgumentsConversionError();
  if (path.empty()) return args->ThrowError(kEmptyFolderError);
  if (inspectable_ && !inspectable_->workspace()->AddFileSystem(kScriptFolderType, path))
    args->ThrowError("The folder must be an absolute path");
}

void PageObject::RemoveWorkspaceFolder(ScriptArguments* args) {
  std::string path;
  if (!args->GetNext(&path)) return args->ThrowArgumentsConversionError();
  if (path.empty()) return args->ThrowError(kEmptyFolderError);
  if (inspectable_) inspectable_->workspace()->RemoveFileSystem(path);
}

v8::Local<v8::Value> PageObject::GetDeveloperToolsPage() {
  if (tools_page_wrapper_.IsEmpty()) return v8::Undefined(isolate_);
  return tools_page_wrapper_.Get(isolate_);
}

v8::Local<v8::Value> PageObject::GetSession() {
  if (session_wrapper_.IsEmpty()) return v8::Undefined(isolate_);
  return session_wrapper_.Get(isolate_);
}

void PageObject::OnDeveloperToolsOpened() {
  v8::HandleScope handles(isolate_);
  engine::PageContents* frontend = inspectable_ ? inspectable_->GetFrontendContents() : nullptr;
  PageObjectHandle tools = frontend ? GetOrCreatePageObject(isolate_, frontend) : PageObjectHandle();
  tools_page_wrapper_.Reset();
  if (!tools.wrapper.IsEmpty()) tools_page_wrapper_.Reset(isolate_, tools.wrapper);
  if (inspectable_) {
    inspectable_->CallFrontendFunction(kFrontendApiObject, kFrontendInspectedPageMethod, base::VariantValue(id_));
  }
  // The front end follows this page's window unless it has one of its own.
  if (NativeWindow* window = owner_window_.get(); window && frontend && tools.object &&
                                                  !OwnerWindowLink::GetOwnerWindow(frontend)) {
    SetPageOwnerWindow(tools.object, frontend, window);
  }
  EmitPageEvent(this, "developer-tools-opened");
}

void PageObject::OnDeveloperToolsClosed() {
  tools_page_wrapper_.Reset();
  EmitPageEvent(this, "developer-tools-closed");
}

void PageObject::OnDeveloperToolsFocused() { EmitPageEvent(this, "developer-tools-focused"); }
void PageObject::OnDeveloperToolsNotice() { EmitPageEvent(this, "developer-tools-notice"); }
void PageObject::OnDeveloperToolsActionRequested() { EmitPageEvent(this, "developer-tools-action-requested"); }
void PageObject::OnDeveloperToolsReloadRequested() { EmitPageEvent(this, "developer-tools-reload-page"); }

// Saving the front end's resources. The front end hears of a save or an append once the file was
// written; a write that failed is reported as a cancelled save.
void PageObject::OnDeveloperToolsSaveToFile(const std::string& url, const std::string& content, bool save_as) {
  auto found = saved_files_.find(url);
  base::FilePath path;
  if (found != saved_files_.end() && !save_as) {
    path = found->second;
  } else {
    FileDialogSettings settings;
    if (NativeWindow* window = owner_window_.get()) settings.parent_window = window;
    settings.title = url;
    settings.default_path = base::FilePath(url);
    if (!ShowSaveDialogSync(settings, &path)) {
      if (inspectable_) inspectable_->CallFrontendFunction(kFrontendApiObject, kCanceledSaveMethod, base::VariantValue(url));
      return;
    }
  }
  saved_files_[url] = path;
  if (!file_task_runner_) file_task_runner_ = base::ThreadPool::GetInstance()->CreateSequencedTaskRunner();
  file_task_runner_->PostTaskAndReplyWithResult(
      base::SourceLocation::Current(),
      base::BindOnce([](base::FilePath path, std::string content) { return base::WriteFile(path, content); }, path,
                     content),
      base::BindOnce(
          [](base::WeakReference<PageObject> self, std::string url, base::FilePath path, bool written) {
            PageObject* object = self.get();
            if (!object || !object->inspectable_) return;
            if (written)
              object->inspectable_->CallFrontendFunction(kFrontendApiObject, kSavedMethod, base::VariantValue(url),
                                                         base::VariantValue(path.value()));
            else
              object->inspectable_->CallFrontendFunction(kFrontendApiObject, kCanceledSaveMethod,
                                                         base::VariantValue(url));
          },
          weak_factory_.GetWeakReference(), url, path));
}

void PageObject::OnDeveloperToolsAppendToFile(const std::string& url, const std::string& content) {
  auto found = saved_files_.find(url);
  if (found == saved_files_.end() || !file_task_runner_) return;
  file_task_runner_->PostTaskAndReplyWithResult(
      base::SourceLocation::Current(),
      base::BindOnce([](base::FilePath path, std::string content) { return base::AppendToFile(path, content); },
                     found->second, content),
      base::BindOnce(
          [](base::WeakReference<PageObject> self, std::string url, bool written) {
            PageObject* object = self.get();
            if (object && object->inspectable_ && written)
              object->inspectable_->CallFrontendFunction(kFrontendApiObject, kAppendedMethod, base::VariantValue(url));
          },
          weak_factory_.GetWeakReference(), url));
}

void PageObject::OnDeveloperToolsColorPicker(bool active) {
  if (!inspectable_ || !inspectable_->inspected_page()) return;
  eye_dropper_.reset();
  if (!active) return;
  // The picker is this object's and goes before it.
  eye_dropper_ = std::make_unique<EyeDropper>(
      inspectable_->inspected_page(), [this](int32_t r, int32_t g, int32_t b, int32_t a) {
        base::VariantValue::Dict color;
        color["r"] = base::VariantValue(r);
        color["g"] = base::VariantValue(g);
        color["b"] = base::VariantValue(b);
        color["a"] = base::VariantValue(a);
        if (inspectable_)
          inspectable_->CallFrontendFunction(kFrontendApiObject, kPickedColorMethod, base::VariantValue(std::move(color)));
      });
}

void PageObject::OnDeveloperToolsOpenAddress(const std::string& url) {
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Object> wrapper = GetExistingWrapper();
  if (wrapper.IsEmpty()) return;
  EmitWithEvent(isolate_, wrapper, "developer-tools-open-link", {StringToScript(isolate_, url)});
}

platform::IconHandle PageObject::GetDeveloperToolsWindowIcon() {
  NativeWindow* window = owner_window();
  graphics::Bitmap bitmap;
  if (!window || !platform::IconToBitmap(window->kept_icon(), &bitmap)) return nullptr;
  return platform::CreateIconFromBitmap(bitmap);
}

}  // namespace runtime
