#include "runtime/api/app_object.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <utility>

#include "base/logging.h"
#include "net/base/net_errors.h"
#include "base/path_service.h"
#include "base/strings/utf.h"
#include "base/task/task_runner.h"
#include "runtime/api/certificate_converters.h"
#include "runtime/browser/browser_main_stages.h"
#include "runtime/common/archive/app_archive.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/object_template_builder.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/tree_conversion.h"
#include "runtime/common/value_converters.h"
#include "runtime/js/builtin_scripts.h"
#include "runtime/startup/app_identity.h"
#include "runtime/startup/path_provider.h"

namespace runtime {
namespace {

// Made once, under the lock, by whichever thread asks first; read without the lock afterwards.
std::atomic<AppObject*> g_app_object{nullptr};
std::mutex g_app_object_lock;

constexpr char kAppModuleScriptId[] = "brontile/app";

constexpr char kInvalidCertificateMessage[] = "Expected an object for certificate.";
static_assert(sizeof(kInvalidCertificateMessage) - 1 == 35);

// The names scripts give to path keys, sorted by name.
struct NamedPath {
  std::string_view name;
  int key;
};
constexpr NamedPath kNamedPaths[] = {
    {"appData", base::DIR_USER_CONFIG},
    {"cache", base::DIR_USER_CACHE},
    {"crashDumps", DIR_CRASH_DUMPS},
    {"exe", base::FILE_EXE},
    {"home", base::DIR_HOME},
    {"logs", DIR_APP_LOGS},
    {"module", base::FILE_EXE},
    {"recent", DIR_RECENT},
    {"sessionData", DIR_SESSION_DATA},
    {"temp", base::DIR_TEMP},
    {"userData", DIR_USER_DATA},
};

const NamedPath* FindNamedPath(std::string_view name) {
  for (const NamedPath& entry : kNamedPaths)
    if (entry.name == name) return &entry;
  return nullptr;
}

// The decision of one certificate error: the first run decides, later runs are ignored.
struct CertificateDecision {
  std::atomic<bool> ran{false};
  base::BoundCallback<void(int32_t)> callback;

  void Run(int32_t result) {
    if (ran.exchange(true)) return;
    std::move(callback).Run(result);
  }
};

void ContinueWithPrivateKey(const std::shared_ptr<ClientCertificateDelegate>& delegate,
                            ClientIdentity* identity) {
  CertificateRef certificate = identity->certificate();
  identity->AcquirePrivateKey([delegate, certificate](std::shared_ptr<ClientPrivateKey> key) {
    delegate->ContinueWithCertificate(certificate, std::move(key));
  });
}

void OnClientCertificateChosen(const std::shared_ptr<ClientCertificateDelegate>& delegate,
                               const std::shared_ptr<ClientIdentityList>& identities,
                               ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  v8::Local<v8::Value> chosen;
  if (!args->GetNext(&chosen) || chosen->IsNull()) {
    delegate->ContinueWithCertificate(nullptr, nullptr);
    return;
  }
  ScriptDictionary dictionary(isolate, v8::Local<v8::Object>());
  if (!ConvertValueToDictionary(isolate, chosen, &dictionary)) {
    args->ThrowError(kInvalidCertificateMessage);
    return;
  }
  std::string data;
  if (!dictionary.Get("data", &data)) return;
  std::vector<CertificateRef> parsed = Certificate::ParseCertificateList(data, Certificate::kFormatAuto);
  if (parsed.empty()) return;
  for (const std::unique_ptr<ClientIdentity>& identity : *identities) {
    if (identity->certificate() && identity->certificate()->EqualsExcludingChain(*parsed[0])) {
      ContinueWithPrivateKey(delegate, identity.get());
      return;
    }
  }
}

// readFile(path): the whole file as text (inside application archives too); undefined when it
// cannot be read.
void ReadAppFile(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  if (info.Length() < 1 || !info[0]->IsString()) return;
  v8::String::Utf8Value path(isolate, info[0]);
  std::string contents;
  if (!*path || !ReadFileWithArchiveSupport(std::filesystem::path(*path), &contents)) return;
  info.GetReturnValue().Set(StringToScript(isolate, contents));
}

// Runs the module's script side, a function of (app, process, readFile), once per environment.
void RunAppModuleScript(v8::Local<v8::Context> context, v8::Local<v8::Object> app) {
  const BuiltinScript* script = nullptr;
  for (size_t i = 0; i < kBuiltinScriptCount; ++i)
    if (std::string_view(kBuiltinScripts[i].id) == kAppModuleScriptId) script = &kBuiltinScripts[i];
  if (!script) return;
  v8::Isolate* isolate = context->GetIsolate();
  v8::HandleScope handles(isolate);
  v8::TryCatch try_catch(isolate);
  v8::Local<v8::Value> process;
  if (!context->Global()->Get(context, StringToScript(isolate, "process")).ToLocal(&process)) return;
  v8::ScriptOrigin origin(isolate, StringToScript(isolate, std::string("node:") + kAppModuleScriptId));
  v8::ScriptCompiler::Source source(StringToScript(isolate, script->source), origin);
  v8::Local<v8::Function> read_file;
  if (!v8::Function::New(context, &ReadAppFile).ToLocal(&read_file)) return;
  v8::Local<v8::String> params[] = {StringToScript(isolate, "app"), StringToScript(isolate, "process"),
                                    StringToScript(isolate, "readFile")};
  v8::Local<v8::Value> args[] = {app, process, read_file};
  v8::Local<v8::Function> function;
  v8::Local<v8::Value> result;
  if (!v8::ScriptCompiler::CompileFunction(context, &source, 3, params, 0, nullptr).ToLocal(&function) ||
      !function->Call(context, v8::Undefined(isolate), 3, args).ToLocal(&result)) {
    std::string message = "unknown error";
    if (!try_catch.Message().IsEmpty()) {
      v8::String::Utf8Value text(isolate, try_catch.Message()->Get());
      if (*text) message = *text;
    }
    LOG(ERROR) << "the application module's script failed: " << message;
  }
}

// The engine's English name of a process type.
const char* ProcessTypeToString(int32_t type) {
  switch (type) {
    case kProcessTypeBrowser:
      return "Browser";
    case kProcessTypeRenderer:
      return "Renderer";
    case kProcessTypeUtility:
      return "Utility";
    case kProcessTypeGpu:
      return "GPU";
    default:
      return "Unknown";
  }
}

}  // namespace

const WrapperTypeInfo AppObject::kWrapperInfo = {"App"};

std::string TerminationStatusToString(uint32_t status) {
  static constexpr const char* kTexts[] = {"clean-exit", "abnormal-exit",  "killed",      "crashed",
                                           "running",    "launch-failed", "oom",         "integrity-failure"};
  if (status < std::size(kTexts)) return kTexts[status];
  base::ReportNotReached();
  return std::string();
}

AppObject& GetAppObject() {
  if (AppObject* app = g_app_object.load(std::memory_order_acquire)) return *app;
  std::lock_guard<std::mutex> hold(g_app_object_lock);
  AppObject* app = g_app_object.load(std::memory_order_relaxed);
  if (!app) {
    app = new AppObject();
    g_app_object.store(app, std::memory_order_release);
  }
  return *app;
}

AppObject::AppObject() {
  if (BrowserHooks* hooks = GetBrowserHooks()) hooks->set_delegate(this);
  lifetime_ = GetAppLifetime();
  if (lifetime_) lifetime_->AddObserver(this);
  AddProcessMetric(-1, ProcessMetricRecord{kProcessTypeBrowser, static_cast<int32_t>(getpid()), "", ""});
}

AppObject::~AppObject() {
  if (BrowserHooks* hooks = GetBrowserHooks(); hooks && hooks->delegate() == this) hooks->set_delegate(nullptr);
  // The lifetime object may have gone before the script side that owns this object.
  if (lifetime_ && GetAppLifetime() == lifetime_) lifetime_->RemoveObserver(this);
  AppObject* self = this;
  g_app_object.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

const char* AppObject::GetTypeName() { return kWrapperInfo.type_name; }

bool AppObject::Emit(const char* name, std::vector<v8::Local<v8::Value>> args) {
  if (!wrapper_isolate_) return false;
  v8::Isolate* isolate = wrapper_isolate_;
  v8::HandleScope handles(isolate);
  v8::Local<v8::Object> wrapper;
  if (!GetWrapper(isolate).ToLocal(&wrapper)) return false;
  return EmitWithEvent(isolate, wrapper, name, std::move(args));
}

void AppObject::AddProcessMetric(int32_t id, ProcessMetricRecord record) {
  process_metrics_[id] = std::move(record);
}

void AppObject::RemoveProcessMetric(int32_t id) { process_metrics_.erase(id); }

void AppObject::OnQuitRequested(bool* prevent) {
  if (Emit("before-quit")) *prevent = true;
}

void AppObject::OnAboutToQuit(bool* prevent) {
  if (Emit("will-quit")) *prevent = true;
}

void AppObject::OnAllWindowsClosed() { Emit("window-all-closed"); }

void AppObject::OnQuit() {
  if (wrapper_isolate_) {
    v8::HandleScope handles(wrapper_isolate_);
    BrowserMainStages* stages = GetBrowserMainStages();
    int32_t code = stages ? stages->GetExitCode() : 0;
    Emit("quit", {v8::Integer::New(wrapper_isolate_, code)});
  }
}

void AppObject::OnLaunchStarting() { Emit("will-finish-launching"); }

void AppObject::OnLaunched(VariantValue launch_info) {
  if (!wrapper_isolate_) return;
  v8::HandleScope handles(wrapper_isolate_);
  VariantValue copy = launch_info;
  v8::Local<v8::Value> info = VariantValueViewToScript(wrapper_isolate_, copy);
  if (info.IsEmpty()) info = v8::Object::New(wrapper_isolate_);
  Emit("ready", {info});
}

void AppObject::OnAccessibilitySupportChanged() {
  if (!wrapper_isolate_) return;
  v8::HandleScope handles(wrapper_isolate_);
  // There is no assistive-technology bridge here: support is never on.
  Emit("accessibility-support-changed", {v8::False(wrapper_isolate_)});
}

void AppObject::OnBeforeMainLoop() {}

void AppObject::OnBeforeThreads() {}

void AppObject::ChildProcessLaunched(const ChildProcessData& data) {
  AddProcessMetric(data.id, ProcessMetricRecord{data.process_type, data.pid, data.service_name,
                                                base::Utf16ToUtf8(data.name)});
}

void AppObject::ChildProcessDisconnected(const ChildProcessData& data) { RemoveProcessMetric(data.id); }

void AppObject::ChildProcessEnded(const ChildProcessData& data,
                                  const ChildProcessTermination& termination) {
  RemoveProcessMetric(data.id);
  EmitChildProcessGone(data, termination);
}

void AppObject::EmitChildProcessGone(const ChildProcessData& data,
                                     const ChildProcessTermination& termination) {
  if (!wrapper_isolate_) return;
  v8::Isolate* isolate = wrapper_isolate_;
  v8::HandleScope handles(isolate);
  ScriptDictionary details = ScriptDictionary::CreateEmpty(isolate);
  details.Set("type", std::string(ProcessTypeToString(data.process_type)));
  details.Set("reason", TerminationStatusToString(termination.status));
  details.Set("exitCode", termination.exit_code);
  details.Set("serviceName", data.service_name);
  if (!data.name.empty()) details.SetValue("name", WideStringToScript(isolate, data.name));
  Emit("child-process-gone", {details.object()});
}

void AppObject::RenderProcessReady(int32_t host_id, int32_t pid) {
  AddProcessMetric(host_id, ProcessMetricRecord{kProcessTypeRenderer, pid, "", ""});
}

void AppObject::RenderProcessGone(int32_t host_id) { RemoveProcessMetric(host_id); }

void AppObject::OnCertificateError(engine::PageContents* page, int32_t error_code, CertificateRef certificate,
                                   const std::string& request_url, bool is_main_frame,
                                   base::BoundCallback<void(int32_t)> callback) {
  auto decision = std::make_shared<CertificateDecision>();
  decision->callback = std::move(callback);
  bool prevented = false;
  if (wrapper_isolate_) {
    v8::Isolate* isolate = wrapper_isolate_;
    v8::HandleScope handles(isolate);
    v8::Local<v8::Function> decide = WrapNativeCallbackAsFunction(
        isolate, base::BindRepeating([](std::shared_ptr<CertificateDecision> state, ScriptArguments* args) {
          bool allow = false;
          if (!args->GetNext(&allow)) {
            args->ThrowArgumentsConversionError();
            return;
          }
          state->Run(allow ? kCertificateRequestContinue : kCertificateRequestDeny);
        }, decision),
        /*one_time=*/true);
    // Pages have no script objects here yet.
    (void)page;
    prevented = Emit("certificate-error",
                     {v8::Null(isolate), StringToScript(isolate, request_url),
                      StringToScript(isolate, net::ErrorToString(error_code)),
                      CertificateToScript(isolate, certificate), decide,
                      v8::Boolean::New(isolate, is_main_frame)});
  }
  if (!prevented) decision->Run(kCertificateRequestDeny);
}

std::function<void()> AppObject::OnSelectClientCertificate(
    engine::PageContents* page, const std::string& host_and_port, ClientIdentityList identities,
    std::unique_ptr<ClientCertificateDelegate> delegate) {
  auto shared_identities = std::make_shared<ClientIdentityList>(std::move(identities));
  std::shared_ptr<ClientCertificateDelegate> shared_delegate(std::move(delegate));
  bool prevented = false;
  if (wrapper_isolate_) {
    v8::Isolate* isolate = wrapper_isolate_;
    v8::HandleScope handles(isolate);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Array> certificates = v8::Array::New(isolate, static_cast<int>(shared_identities->size()));
    for (size_t i = 0; i < shared_identities->size(); ++i)
      (void)certificates->Set(context, static_cast<uint32_t>(i),
                              CertificateToScript(isolate, (*shared_identities)[i]->certificate()))
          .FromMaybe(false);
    v8::Local<v8::Function> choose = WrapOnceCallbackAsFunction(
        isolate, base::BindOnce(&OnClientCertificateChosen, shared_delegate, shared_identities));
    (void)page;
    prevented = Emit("select-client-certificate",
                     {v8::Null(isolate), StringToScript(isolate, host_and_port), certificates, choose});
  }
  if (!prevented) {
    // The first identity; with none the request goes on without a certificate.
    if (shared_identities->empty())
      shared_delegate->ContinueWithCertificate(nullptr, nullptr);
    else
      ContinueWithPrivateKey(shared_delegate, (*shared_identities)[0].get());
  }
  return [] {};
}

bool AppObject::OnSecondInstance(std::vector<std::string> argv, base::FilePath working_directory,
                                 std::vector<uint8_t> additional_data) {
  auto emit = [this, argv = std::move(argv), working_directory = std::move(working_directory),
               additional_data = std::move(additional_data)]() {
    // A posted report may find the object gone with its script side.
    if (g_app_object.load(std::memory_order_acquire) != this || !wrapper_isolate_) return;
    v8::Isolate* isolate = wrapper_isolate_;
    v8::HandleScope handles(isolate);
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Array> list = v8::Array::New(isolate, static_cast<int>(argv.size()));
    for (size_t i = 0; i < argv.size(); ++i)
      (void)list->Set(context, static_cast<uint32_t>(i), StringToScript(isolate, argv[i])).FromMaybe(false);
    // The additional data arrives as the script-value serialiser's bytes.
    v8::Local<v8::Value> data = v8::Null(isolate);
    if (!additional_data.empty()) {
      v8::ValueDeserializer deserializer(isolate, additional_data.data(), additional_data.size());
      v8::Local<v8::Value> read;
      if (deserializer.ReadHeader(context).FromMaybe(false) && deserializer.ReadValue(context).ToLocal(&read))
        data = read;
    }
    Emit("second-instance", {list, ConvertFilePathToValue(isolate, working_directory), data});
  };
  if (IsAppReady()) {
    emit();
  } else if (std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetCurrentTaskRunner()) {
    runner->PostTask(base::SourceLocation::Current(), base::BindOnce(std::move(emit)));
  }
  return !IsAppShutDown();
}

base::FilePath AppObject::GetNamedPath(ScriptErrorThrower thrower, const std::string& name) {
  base::FilePath path;
  const NamedPath* entry = FindNamedPath(name);
  if (entry && entry->key >= 0 && base::PathService::Get(entry->key, &path)) return path;
  thrower.ThrowError("Failed to get '" + name + "' path");
  return base::FilePath();
}

void AppObject::SetNamedPath(ScriptErrorThrower thrower, const std::string& name,
                             const base::FilePath& path) {
  if (!path.IsAbsolute()) {
    thrower.ThrowError("Path must be absolute");
    return;
  }
  const NamedPath* entry = FindNamedPath(name);
  if (!entry || entry->key < 0 || !base::PathService::Override(entry->key, path, /*create=*/false))
    thrower.ThrowError("Failed to set path");
}

WrappableTemplateBuilder AppObject::GetObjectTemplateBuilder(v8::Isolate* isolate,
                                                             v8::Local<v8::ObjectTemplate> tmpl) {
  InvokerOptions options;
  options.receiver_is_first_argument = true;
  options.receiver_type_name = kWrapperInfo.type_name;
  auto method = [&](auto function) {
    return CreateMethodTemplate(isolate, std::function(function), options);
  };
  return WrappableTemplateBuilder(isolate, GetTypeName(), tmpl)
      .SetMethod("quit", method([](AppObject*) {
                   if (AppLifetime* lifetime = GetAppLifetime()) lifetime->Quit();
                 }))
      .SetMethod("exit", method([](AppObject*, ScriptArguments* args) {
                   int32_t code = 0;
                   if (args->Length() > 0 && !ConvertFromScript(args->isolate(), args->At(0), &code)) code = 0;
                   if (AppLifetime* lifetime = GetAppLifetime()) lifetime->Exit(code);
                 }))
      .SetMethod("getVersion", method([](AppObject*) {
                   std::string version;
                   GetAppVersion(&version);
                   return version;
                 }))
      .SetMethod("setVersion", method([](AppObject*, std::string version) { SetAppVersion(version); }))
      .SetMethod("getName", method([](AppObject*) {
                   std::string name;
                   GetAppName(&name);
                   return name;
                 }))
      .SetMethod("setName", method([](AppObject*, std::string name) { SetAppName(name); }))
      .SetMethod("isReady", method([](AppObject*) { return IsAppReady(); }))
      .SetMethod("whenReady", method([](AppObject*, v8::Isolate* isolate) -> v8::Local<v8::Value> {
                   AppLifetime* lifetime = GetAppLifetime();
                   if (!lifetime) return v8::Undefined(isolate);
                   return lifetime->GetReadyPromise(isolate);
                 }))
      .SetMethod("setAppPath", method([](AppObject* self, base::FilePath path) { self->SetAppPath(path); }))
      .SetMethod("getAppPath", method([](AppObject* self) { return self->GetAppPath(); }))
      .SetMethod("getPath", method([](AppObject* self, ScriptErrorThrower thrower, std::string name) {
                   return self->GetNamedPath(thrower, name);
                 }))
      .SetMethod("setPath", method([](AppObject* self, ScriptErrorThrower thrower, std::string name,
                                      base::FilePath path) { self->SetNamedPath(thrower, name, path); }));
}

void InitAppModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                   void*) {
  v8::Isolate* isolate = context->GetIsolate();
  ScriptDictionary dictionary(isolate, exports);
  AppObject& app = GetAppObject();
  v8::Local<v8::Object> wrapper;
  CHECK(app.GetWrapper(isolate).ToLocal(&wrapper)) << "the application object has no wrapper";
  app.wrapper_isolate_ = isolate;
  // The object is an event emitter: its prototype continues with the emitter's, which the
  // runtime's process object (itself an emitter) leads to.
  v8::Local<v8::Value> process;
  if (context->Global()->Get(context, StringToScript(isolate, "process")).ToLocal(&process) &&
      process->IsObject()) {
    v8::Local<v8::Value> own = process.As<v8::Object>()->GetPrototype();
    v8::Local<v8::Value> emitter = own->IsObject() ? own.As<v8::Object>()->GetPrototype() : own;
    v8::Local<v8::Value> prototype = wrapper->GetPrototype();
    if (emitter->IsObject() && prototype->IsObject())
      CHECK(prototype.As<v8::Object>()->SetPrototype(context, emitter).FromMaybe(false));
  }
  CHECK(dictionary.SetValue("app", wrapper)) << "cannot store the application object";
  RunAppModuleScript(context, wrapper);
}

BRONTILE_LINKED_MODULE(RegisterAppModule, kAppModuleName, InitAppModule)

}  // namespace runtime
