// The session's extension methods: install one from a folder, uninstall one by id, describe one
// and list them, over the context's extension system and registry.
#include <string_view>

#include "engine/browser/extension_registry.h"
#include "engine/browser/extensions/manifest_keys.h"
#include "runtime/api/page/extension_dictionary.h"
#include "runtime/api/page/page_services.h"
#include "runtime/browser/extensions/extension_system_service.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/script_loop_hold.h"
#include "runtime/common/script_promise.h"
#include "runtime/common/value_converters.h"
#include "runtime/renderer/process_warning.h"

namespace runtime {
namespace {

namespace ext = engine::extensions;

constexpr std::string_view kRelativeExtensionPathMessage =
    "An extension can only be installed from an absolute file path";
static_assert(kRelativeExtensionPathMessage.size() == 61);
constexpr std::string_view kInMemoryExtensionMessage = "Only a session kept on disk can install extensions";
static_assert(kInMemoryExtensionMessage.size() == 50);
// The type of the process warning a load with warnings gives.
constexpr char kExtensionWarningType[] = "ExtensionLoadWarning";
static_assert(sizeof(kExtensionWarningType) - 1 == 20);
constexpr char kAllowFileLinksOption[] = "allowFileLinks";
// The flags of every install, and what allowFileLinks adds.
constexpr int kInstallLoadFlags = ext::kFollowSymlinksAnywhere;
constexpr int kAllowFileLinksFlag = ext::kAllowFileAccess;
constexpr char kShutDownMessage[] = "The session's extension system has shut down.";

// `allowFileLinks` of the options: present and boolean gives its value.
bool GetAllowFileLinks(const ScriptDictionary& options, bool* out) {
  v8::Local<v8::Context> context = options.isolate()->GetCurrentContext();
  v8::Local<v8::Value> value;
  if (!options.object()->Get(context, StringToScript(options.isolate(), kAllowFileLinksOption)).ToLocal(&value) ||
      !value->IsBoolean())
    return false;
  *out = value->IsTrue();
  return true;
}

void CompleteExtensionInstall(ScriptPromise promise, ScriptLoopHold hold,
                              std::shared_ptr<const ext::Extension> extension, std::string text) {
  v8::Isolate* isolate = promise.isolate();
  if (!extension) {
    RejectScriptPromiseWithError(promise, text);
    return;
  }
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = promise.GetContext();
  v8::Context::Scope scope(context);
  if (!text.empty()) EmitProcessWarning(isolate, text, kExtensionWarningType);
  ResolveScriptPromiseWithHandle(promise, ExtensionToDictionary(isolate, *extension));
}

}  // namespace

v8::Local<v8::Value> Session::InstallExtension(base::FilePath path, ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  ScriptPromise promise(isolate);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  if (!path.IsAbsolute()) {
    RejectScriptPromiseWithError(promise, kRelativeExtensionPathMessage);
    return handle;
  }
  if (!context_ || context_->IsSessionInMemory()) {
    RejectScriptPromiseWithError(promise, kInMemoryExtensionMessage);
    return handle;
  }
  int flags = kInstallLoadFlags;
  v8::Local<v8::Value> options_value;
  ScriptDictionary options = ScriptDictionary::CreateEmpty(isolate);
  if (args->GetNext(&options_value) && ConvertValueToDictionary(isolate, options_value, &options)) {
    bool allow_file_links = false;
    if (GetAllowFileLinks(options, &allow_file_links) && allow_file_links) flags |= kAllowFileLinksFlag;
  }
  ExtensionSystemService* system = context_->extension_system();
  if (!system) {
    RejectScriptPromiseWithError(promise, kShutDownMessage);
    return handle;
  }
  // The script is not done while the folder is read.
  ScriptLoopHold hold(isolate);
  system->LoadExtension(path, flags, base::BindOnce(&CompleteExtensionInstall, std::move(promise), std::move(hold)));
  return handle;
}

void Session::UninstallExtension(std::string extension_id) {
  if (ExtensionSystemService* system = context_ ? context_->extension_system() : nullptr)
    system->RemoveExtension(extension_id);
}

v8::Local<v8::Value> Session::ExtensionById(v8::Isolate* isolate, std::string extension_id) {
  engine::ExtensionRegistry* registry = context_ ? engine::ExtensionRegistry::FromContext(context_) : nullptr;
  std::shared_ptr<const ext::Extension> extension = registry ? registry->GetInstalledExtension(extension_id) : nullptr;
  if (!extension) return v8::Null(isolate);
  return ExtensionToDictionary(isolate, *extension);
}

v8::Local<v8::Value> Session::ListExtensions(v8::Isolate* isolate) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> list = v8::Array::New(isolate);
  engine::ExtensionRegistry* registry = context_ ? engine::ExtensionRegistry::FromContext(context_) : nullptr;
  if (!registry) return list;
  uint32_t index = 0;
  for (const auto* records : {&registry->enabled_extension_records(), &registry->disabled_extension_records()}) {
    for (const auto& [id, extension] : *records) {
      if (extension->kind() == ext::kKindPackagedApp) continue;
      list->CreateDataProperty(context, index++, ExtensionToDictionary(isolate, *extension)).Check();
    }
  }
  return list;
}

}  // namespace runtime
