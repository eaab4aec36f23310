/*
 * Turns script values into native ones for the session's bindings: TLS settings into an IPC
 * record, and arrays into lists of file paths. Both converters build their result in a local and
 * move it into the output as the last step, so a failed conversion hands over nothing half filled.
 * Array elements are read through V8, where a getter can throw; that shows as an empty result and
 * ends the conversion.
 */
#include "runtime/api/page/session_converters.h"

#include <algorithm>
#include <string>

#include "ipc/bindings/service_block.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/value_converters.h"

namespace runtime {

// The match is exact and case-sensitive, and the index of the match is the code: "tls1.3" gives 1,
// "TLS1.3" gives false. The loop bound has to equal the number of entries in kTlsVersionTexts.
bool MapTwoValueText(std::string_view text, int32_t* code) {
  for (int32_t i = 0; i < 2; ++i) {
    if (text == kTlsVersionTexts[i]) {
      *code = i;
      return true;
    }
  }
  return false;
}

bool ConvertValueToTlsOptions(v8::Isolate* isolate, v8::Local<v8::Value> value,
                              std::unique_ptr<ipc::bindings::IpcValue80>* out) {
  ScriptDictionary options = ScriptDictionary::CreateEmpty(isolate);
  if (!ConvertValueToDictionary(isolate, value, &options)) return false;
  // The defaults: lowest code 0, highest code 1, no suite blocked.
  int32_t lowest = 0;
  int32_t highest = 1;
  std::vector<uint16_t> blocked;
  v8::Local<v8::Value> field;
  std::string text;
  if (ScriptDictionaryGet(options, "lowestVersion", &field))
    if (!ConvertFromScript(isolate, field, &text) || !MapTwoValueText(text, &lowest)) return false;
  if (ScriptDictionaryGet(options, "highestVersion", &field))
    if (!ConvertFromScript(isolate, field, &text) || !MapTwoValueText(text, &highest)) return false;
  if (ScriptDictionaryGet(options, "blockedCipherSuites", &field)) {
    if (!field->IsArray()) return false;
    v8::Local<v8::Array> array = field.As<v8::Array>();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    for (uint32_t i = 0; i < array->Length(); ++i) {
      v8::Local<v8::Value> element;
      int32_t number = 0;
      if (!array->Get(context, i).ToLocal(&element) || !element->IsNumber() ||
          !element->Int32Value(context).To(&number))
        return false;
      // The low 16 bits are kept: 4865 stays 4865, while 65537 becomes 1 and does not fail the
      // conversion.
      blocked.push_back(static_cast<uint16_t>(number & 0xFFFF));
    }
    // Sorting leaves duplicates in place: 5, 3, 5 becomes 3, 5, 5.
    std::sort(blocked.begin(), blocked.end());
  }
  auto record = std::make_unique<ipc::bindings::IpcValue80>();
  ipc::bindings::InitIpcValue80(record.get());
  record->first_number = static_cast<uint32_t>(lowest);
  record->second_number = static_cast<uint32_t>(highest);
  record->codes = std::move(blocked);
  *out = std::move(record);
  return true;
}

bool ScriptConverter<std::vector<base::FilePath>>::FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                                                 std::vector<base::FilePath>* out) {
  if (!value->IsArray()) return false;
  v8::Local<v8::Array> array = value.As<v8::Array>();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // Collected in script order; paths converted before a failing element are dropped with this
  // local.
  std::vector<base::FilePath> paths;
  for (uint32_t i = 0; i < array->Length(); ++i) {
    v8::Local<v8::Value> element;
    base::FilePath path;
    if (!array->Get(context, i).ToLocal(&element) || !ConvertValueToFilePath(isolate, element, &path)) return false;
    paths.push_back(std::move(path));
  }
  *out = std::move(paths);
  return true;
}

}  // namespace runtime
