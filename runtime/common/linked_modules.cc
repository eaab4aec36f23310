#include "runtime/common/linked_modules.h"

#include <cstring>
#include <mutex>

#include "base/logging.h"
#include "runtime/common/clipboard_module.h"
#include "runtime/common/command_line_module.h"
#include "runtime/common/engine_util_module.h"
#include "runtime/common/shell_module.h"
#include "runtime/common/script_dictionary.h"

namespace runtime {
namespace {

struct ModuleTable {
  std::mutex lock;
  std::vector<LinkedModuleRecord*> records;
};

ModuleTable& GetModuleTable() {
  static ModuleTable* table = new ModuleTable;
  return *table;
}

}  // namespace

void RegisterLinkedModuleRecord(LinkedModuleRecord* record) {
  CHECK(record->nm_modname && record->nm_context_register_func) << "incomplete module record";
  ModuleTable& table = GetModuleTable();
  std::lock_guard<std::mutex> hold(table.lock);
  for (LinkedModuleRecord* registered : table.records) {
    if (registered == record) return;
    CHECK(std::strcmp(registered->nm_modname, record->nm_modname) != 0)
        << "two script modules registered as " << record->nm_modname;
  }
  table.records.push_back(record);
}

const LinkedModuleRecord* FindLinkedModule(std::string_view name) {
  ModuleTable& table = GetModuleTable();
  std::lock_guard<std::mutex> hold(table.lock);
  for (const LinkedModuleRecord* record : table.records)
    if (name == record->nm_modname) return record;
  return nullptr;
}

std::vector<const LinkedModuleRecord*> GetLinkedModules() {
  ModuleTable& table = GetModuleTable();
  std::lock_guard<std::mutex> hold(table.lock);
  return {table.records.begin(), table.records.end()};
}

void InstallLinkedModules(node::Environment* env) {
  CHECK(env) << "linked modules need a runtime environment";
  // The runtime keeps its own copy of each record and links the copies together.
  for (const LinkedModuleRecord* record : GetLinkedModules()) node::AddLinkedBinding(env, *record);
}

void InitEmptyCommonModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>,
                           v8::Local<v8::Context> context, void*) {
  ScriptDictionary dictionary(context->GetIsolate(), exports);
  (void)dictionary;
}

BRONTILE_LINKED_MODULE(RegisterEmptyCommonModule, kEmptyCommonModuleName, InitEmptyCommonModule)

void RegisterCommonModules() {
  RegisterArchiveModule();
  RegisterClipboardModule();
  RegisterCommandLineModule();
  RegisterEmptyCommonModule();
  RegisterEnvironmentModule();
  RegisterBuildFeaturesModule();
  RegisterNativeImageModule();
  RegisterShellModule();
  RegisterEngineUtilModule();
}

}  // namespace runtime
