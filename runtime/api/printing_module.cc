#include "runtime/api/printing_module.h"

#include <utility>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/engine_scopes.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/script_loop_hold.h"
#include "runtime/common/script_promise.h"

namespace runtime {
namespace {

std::vector<platform::PrinterInfo> EnumeratePrinters() {
  std::vector<platform::PrinterInfo> printers;
  if (platform::PrintBackend().EnumeratePrinters(&printers) != platform::PrintResult::kSuccess)
    LOG(INFO) << "Failed to enumerate printers";
  return printers;
}

void ResolvePrinterListPromise(ScriptPromise promise, ScriptLoopHold, std::vector<platform::PrinterInfo> printers) {
  EngineLockScope lock(promise.isolate());
  internal::SettleScriptPromise(promise, true, [&](v8::Isolate* isolate) {
    return PrinterListToScript(isolate, printers);
  });
}

v8::Local<v8::Value> GetPrinterList(v8::Isolate* isolate) {
  ScriptPromise promise(isolate);
  v8::Local<v8::Promise> handle = promise.GetHandle();
  platform::GetPrintTaskRunner()->PostTaskAndReplyWithResult(
      base::SourceLocation::Current(), base::BindOnce(&EnumeratePrinters),
      base::BindOnce(&ResolvePrinterListPromise, std::move(promise), ScriptLoopHold(isolate)));
  return handle;
}

v8::Local<v8::Object> PrinterInfoToScript(v8::Isolate* isolate, const platform::PrinterInfo& printer) {
  ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate);
  ScriptDictionaryDefine(dictionary, "name", printer.name);
  ScriptDictionaryDefine(dictionary, "displayName", printer.display_name);
  ScriptDictionaryDefine(dictionary, "description", printer.description);
  SetDictionaryInt6(dictionary, "status", printer.status);
  ScriptDictionaryDefine(dictionary, "isDefault", printer.is_default);
  SetDictionaryStringMap7(dictionary, "options", printer.options);
  return dictionary.object();
}

}  // namespace

bool SetDictionaryInt6(const ScriptDictionary& dictionary, const char (&key)[7], int32_t value) {
  return ScriptDictionaryDefine(dictionary, key, value);
}

bool SetDictionaryStringMap7(const ScriptDictionary& dictionary, const char (&key)[8],
                             const std::map<std::string, std::string>& value) {
  ScriptDictionary map = ScriptDictionary::CreateEmpty(dictionary.isolate());
  for (const auto& [name, text] : value)
    if (!ScriptDictionaryDefine(map, name, text)) return false;
  return SetDictionaryValueByString(dictionary, key, map.object());
}

v8::Local<v8::Value> PrinterListToScript(v8::Isolate* isolate, const std::vector<platform::PrinterInfo>& printers) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> list = v8::Array::New(isolate, static_cast<int>(printers.size()));
  for (size_t i = 0; i < printers.size(); ++i) {
    if (!list->Set(context, static_cast<uint32_t>(i), PrinterInfoToScript(isolate, printers[i])).FromMaybe(false))
      break;
  }
  return list;
}

void InitPrintingModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context, void*) {
  ScriptDictionary dictionary(context->GetIsolate(), exports);
  CHECK(SetDictionaryMethod<&GetPrinterList>(dictionary, "getPrinterList")) << "cannot export getPrinterList";
}

BRONTILE_LINKED_MODULE(RegisterPrintingModule, kPrintingModuleName, InitPrintingModule)

}  // namespace runtime
