#include "runtime/common/shell_module.h"

#include <memory>
#include <thread>

#include "base/strings/utf.h"
#include "net/base/url.h"
#include "platform/external_open.h"
#include "platform/shell/desktop_open.h"
#include "platform/shell/shell_link.h"
#include "platform/shell/trash.h"
#include "base/task/thread_pool.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/script_loop_hold.h"
#include "runtime/common/script_promise.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

using platform::ShortcutLinkProperties;
using platform::ShortcutOperation;

// A promise of the script and the hold on its loop until the reply settles it. A reply that
// never gets back to the script's thread (the process is ending) is dropped elsewhere: its
// promise holds handles only that thread may release, so it is left as it is.
struct PendingReply {
  explicit PendingReply(v8::Isolate* isolate)
      : owned_promise(std::make_unique<ScriptPromise>(isolate)), promise(*owned_promise), hold(isolate) {}
  ~PendingReply() {
    if (std::this_thread::get_id() != thread) (void)owned_promise.release();
  }
  std::unique_ptr<ScriptPromise> owned_promise;
  ScriptPromise& promise;
  ScriptLoopHold hold;
  const std::thread::id thread = std::this_thread::get_id();
};

void ShowItemInFolder(ScriptArguments* args) {
  base::FilePath path;
  if (!args->GetNext(&path)) {
    args->ThrowArgumentsConversionError();
    return;
  }
  platform::ShowItemInFolder(path);
}

v8::Local<v8::Value> ShellOpenPath(v8::Isolate* isolate, base::FilePath path) {
  auto pending = std::make_unique<PendingReply>(isolate);
  v8::Local<v8::Promise> handle = pending->promise.GetHandle();
  platform::OpenPathAsync(path, base::BindOnce(
                                    [](std::unique_ptr<PendingReply> pending, std::string text) {
                                      ResolveScriptPromiseWithString(pending->promise, nullptr, text);
                                    },
                                    std::move(pending)));
  return handle;
}

void ShellOpenExternal(ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  v8::Local<v8::Value> value;
  net::Url url;
  // Only a valid absolute URL goes to the desktop.
  if (!args->GetNext(&value) || !ConvertValueToUrl(isolate, value, &url) || !url.is_valid()) {
    args->ThrowArgumentsConversionError();
    return;
  }
  auto pending = std::make_unique<PendingReply>(isolate);
  args->Return(v8::Local<v8::Value>(pending->promise.GetHandle()));
  platform::OpenExternalOptions options;
  v8::Local<v8::Value> options_value;
  if (args->GetNext(&options_value)) {
    ScriptDictionary dictionary(isolate, v8::Local<v8::Object>());
    if (ConvertValueToDictionary(isolate, options_value, &dictionary)) {
      bool activate = true;
      bool log_usage = false;
      base::FilePath working_directory;
      if (ScriptDictionaryGet(dictionary, "activate", &activate)) options.activate = activate;
      if (ScriptDictionaryGet(dictionary, "workingDirectory", &working_directory))
        options.working_directory = working_directory;
      if (ScriptDictionaryGet(dictionary, "logUsage", &log_usage)) options.flags = log_usage ? 1 : 0;
    }
  }
  platform::OpenExternalAsync(url.text(), options,
                              base::BindOnce(
                                  [](std::unique_ptr<PendingReply> pending, std::string error) {
                                    if (error.empty())
                                      ResolveScriptPromiseWithUndefined(pending->promise);
                                    else
                                      RejectScriptPromiseWithError(pending->promise, error);
                                  },
                                  std::move(pending)));
}

v8::Local<v8::Value> ShellTrashItem(v8::Isolate* isolate, base::FilePath path) {
  auto pending = std::make_unique<PendingReply>(isolate);
  v8::Local<v8::Promise> handle = pending->promise.GetHandle();
  base::PostTaskAndReplyWithResultToThreadPool(
      base::SourceLocation::Current(),
      base::BindOnce([](base::FilePath path) { return platform::MoveToTrash(path); }, std::move(path)),
      base::BindOnce(
          [](std::unique_ptr<PendingReply> pending, platform::TrashResult result) {
            if (result.ok)
              ResolveScriptPromiseWithUndefined(pending->promise);
            else
              RejectScriptPromiseWithError(pending->promise, result.error);
          },
          std::move(pending)));
  return handle;
}

void ShellBeep() { platform::Beep(); }

bool ScriptToShortcutOperation(v8::Isolate* isolate, v8::Local<v8::Value> value, ShortcutOperation* out) {
  std::string text;
  if (!value->IsString() || !ConvertFromScript(isolate, value, &text)) return false;
  if (text.empty() || text == "create")
    *out = ShortcutOperation::kCreate;
  else if (text == "replace")
    *out = ShortcutOperation::kReplace;
  else if (text == "update")
    *out = ShortcutOperation::kUpdate;
  else
    return false;
  return true;
}

void ShellWriteShortcutLink(ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  base::FilePath link;
  if (!args->GetNext(&link)) {
    args->ThrowArgumentsConversionError();
    return;
  }
  ShortcutOperation operation = ShortcutOperation::kCreate;
  if (!args->is_property_call() && args->next() < args->Length() &&
      ScriptToShortcutOperation(isolate, args->At(args->next()), &operation))
    args->Skip();
  ScriptDictionary details(isolate, v8::Local<v8::Object>());
  if (args->is_property_call() || args->next() >= args->Length() ||
      !ConvertValueToDictionary(isolate, args->At(args->next()), &details)) {
    SkipArgumentAndThrowError(*args);
    args->Return(false);
    return;
  }
  args->Skip();

  ShortcutLinkProperties properties;
  base::FilePath path;
  std::u16string text;
  // A null path reads as the empty path (the converter leaves its output as it was).
  if (ScriptDictionaryGet(details, "target", &path)) {
    properties.target = path;
    properties.options |= ShortcutLinkProperties::kTarget;
  }
  path = base::FilePath();
  if (ScriptDictionaryGet(details, "dir", &path)) {
    properties.working_directory = path;
    properties.options |= ShortcutLinkProperties::kWorkingDirectory;
  }
  if (ScriptDictionaryGet(details, "args", &text)) {
    properties.arguments = text;
    properties.options |= ShortcutLinkProperties::kArguments;
  }
  if (ScriptDictionaryGet(details, "commentText", &text)) platform::SetShortcutDescription(&properties, text);
  int32_t icon_index = 0;
  path = base::FilePath();
  if (ScriptDictionaryGet(details, "icon", &path) && ScriptDictionaryGet(details, "iconEntry", &icon_index)) {
    properties.icon = path;
    properties.icon_index = icon_index;
    properties.options |= ShortcutLinkProperties::kIcon;
  }
  if (ScriptDictionaryGet(details, "appUserModelId", &text)) {
    properties.app_id = text;
    properties.options |= ShortcutLinkProperties::kAppId;
  }
  v8::Local<v8::Value> class_id;
  if (ScriptDictionaryGet(details, "activationHostClsid", &class_id) &&
      ConvertValueToClassId(isolate, class_id, &properties.class_id))
    properties.options |= ShortcutLinkProperties::kClassId;
  args->Return(platform::WriteShortcutLink(link, properties, operation));
}

v8::Local<v8::Value> ShellReadShortcutLink(ScriptErrorThrower thrower, base::FilePath link) {
  v8::Isolate* isolate = thrower.isolate();
  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
  ShortcutLinkProperties properties;
  if (!platform::ReadShortcutLink(link, ShortcutLinkProperties::kAll, &properties)) {
    thrower.ThrowError(kReadShortcutFailedMessage);
    return v8::Null(isolate);
  }
  result.SetValue("target", ConvertFilePathToValue(isolate, properties.target));
  result.SetValue("dir", ConvertFilePathToValue(isolate, properties.working_directory));
  result.Set("args", properties.arguments);
  result.Set("commentText", properties.description);
  result.SetValue("icon", ConvertFilePathToValue(isolate, properties.icon));
  result.Set("iconEntry", properties.icon_index);
  result.Set("appUserModelId", properties.app_id);
  result.SetValue("activationHostClsid", ClassIdToScript(isolate, properties.class_id));
  return result.object();
}

void InitShellModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context, void*) {
  ScriptDictionary dictionary(context->GetIsolate(), exports);
  SetDictionaryMethod<&ShowItemInFolder>(dictionary, "showItemInFolder");
  SetDictionaryMethod<&ShellOpenPath>(dictionary, "openPath");
  SetDictionaryMethod<&ShellOpenExternal>(dictionary, "openExternal");
  SetDictionaryMethod<&ShellTrashItem>(dictionary, "moveToBin");
  SetDictionaryMethod<&ShellBeep>(dictionary, "beep");
  SetDictionaryMethod<&ShellWriteShortcutLink>(dictionary, "storeShortcutFile");
  SetDictionaryMethod<&ShellReadShortcutLink>(dictionary, "loadShortcutFile");
}

}  // namespace

bool ConvertValueToClassId(v8::Isolate* isolate, v8::Local<v8::Value> value, platform::Guid* out) {
  std::string text;
  if (!value->IsString() || !ConvertFromScript(isolate, value, &text) || text.empty()) return false;
  std::string_view guid = text;
  if (guid.size() >= 2 && guid.front() == '{' && guid.back() == '}') guid = guid.substr(1, guid.size() - 2);
  platform::Guid parsed;
  if (platform::ParseGuid(guid, &parsed) == platform::kInvalidGuidString) return false;
  *out = parsed;
  return true;
}

v8::Local<v8::Value> ClassIdToScript(v8::Isolate* isolate, const platform::Guid& guid) {
  return StringToScript(isolate, platform::GuidToString(guid));
}

BRONTILE_LINKED_MODULE(RegisterShellModule, kShellModuleName, InitShellModule)

}  // namespace runtime
