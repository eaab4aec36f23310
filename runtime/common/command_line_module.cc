#include "runtime/common/command_line_module.h"

#include <cstring>
#include <memory>

#include "base/command_line.h"
#include "base/environment.h"
#include "base/strings/utf.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

// Names end at their first NUL, as a C string would.
std::string_view UpToNul(const std::string& name) { return std::string_view(name.c_str(), std::strlen(name.c_str())); }

bool IsPathSwitch(std::string_view name) {
  constexpr size_t kSuffix = sizeof(kPathSwitchSuffix) - 1;
  if (name == kPathSwitchName) return true;
  if (name.size() < kSuffix) return false;
  for (size_t i = 0; i < kSuffix; ++i) {
    char c = name[name.size() - kSuffix + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPathSwitchSuffix[i]) return false;
  }
  return true;
}

bool CommandLineHasSwitch(std::string name) { return base::CommandLine::ForCurrentProcess()->HasSwitch(UpToNul(name)); }

std::string CommandLineGetSwitchValue(std::string name) {
  return base::CommandLine::ForCurrentProcess()->GetSwitchValue(UpToNul(name));
}

void CommandLineAppendSwitch(std::string name, ScriptArguments* args) {
  base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
  const bool has_next = !args->is_property_call() && args->next() < args->Length();
  v8::Local<v8::Value> next = has_next ? args->At(args->next()) : v8::Local<v8::Value>();
  if (IsPathSwitch(name)) {
    base::FilePath path;
    if (has_next && ConvertValueToFilePath(args->isolate(), next, &path)) args->Skip();
    command_line->AppendSwitchPath(name, path);
    return;
  }
  std::string value;
  if (has_next && next->IsString() && ConvertFromScript(args->isolate(), next, &value)) {
    args->Skip();
    command_line->AppendSwitch(name, value);
    return;
  }
  command_line->AppendSwitch(name);
}

void CommandLineRemoveSwitch(std::string name) { base::CommandLine::ForCurrentProcess()->RemoveSwitch(name); }
void CommandLineAppendArgument(std::string argument) { base::CommandLine::ForCurrentProcess()->AppendArg(argument); }

void InitCommandLineModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                           void*) {
  ScriptDictionary dictionary(context->GetIsolate(), exports);
  SetDictionaryMethod<&CommandLineHasSwitch>(dictionary, "hasSwitch");
  SetDictionaryMethod<&CommandLineGetSwitchValue>(dictionary, "getSwitchValue");
  SetDictionaryMethod<&CommandLineAppendSwitch>(dictionary, "appendSwitch");
  SetDictionaryMethod<&CommandLineRemoveSwitch>(dictionary, "removeSwitch");
  SetDictionaryMethod<&CommandLineAppendArgument>(dictionary, "appendArgument");
}

v8::Local<v8::Value> EnvironmentGetVariable(v8::Isolate* isolate, std::string name) {
  std::unique_ptr<base::Environment> environment = base::Environment::Create();
  std::string value;
  if (!environment->GetVar(name, &value)) return v8::Null(isolate);
  return StringToScript(isolate, value);
}

bool EnvironmentHasVariable(std::string name) { return base::Environment::Create()->HasVar(name); }
bool EnvironmentSetVariable(std::string name, std::string value) { return base::Environment::Create()->SetVar(name, value); }
bool EnvironmentUnsetVariable(std::string name) { return base::Environment::Create()->UnSetVar(name); }

void InitEnvironmentModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                           void*) {
  ScriptDictionary dictionary(context->GetIsolate(), exports);
  SetDictionaryMethod<&EnvironmentGetVariable>(dictionary, "getVar");
  SetDictionaryMethod<&EnvironmentHasVariable>(dictionary, "hasVar");
  SetDictionaryMethod<&EnvironmentSetVariable>(dictionary, "setVar");
  SetDictionaryMethod<&EnvironmentUnsetVariable>(dictionary, "unsetVar");
}

}  // namespace

BRONTILE_LINKED_MODULE(RegisterCommandLineModule, kCommandLineModuleName, InitCommandLineModule)
BRONTILE_LINKED_MODULE(RegisterEnvironmentModule, kEnvironmentModuleName, InitEnvironmentModule)

}  // namespace runtime
