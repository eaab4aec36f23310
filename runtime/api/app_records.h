// Script values to and from the records the application object hands the desktop shell: jump-list
// categories and items, taskbar user tasks, login-item settings and their launch entries. Readers
// never throw and are all or nothing: a list is taken only when every element converts, and on
// failure the output keeps what it held.
#ifndef BRONTILE_RUNTIME_API_APP_RECORDS_H_
#define BRONTILE_RUNTIME_API_APP_RECORDS_H_

#include <v8.h>

#include <cstdint>
#include <vector>

#include "platform/shell/shell_records.h"
#include "runtime/common/script_converter.h"

namespace runtime {

bool ConvertArrayToJumpListCategories(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                      std::vector<platform::JumpListCategory>* out);
bool ConvertValueToJumpListCategory(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                    platform::JumpListCategory* out);
bool ConvertArrayToJumpListItems(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                 std::vector<platform::JumpListItem>* out);
bool ConvertValueToJumpListItem(v8::Isolate* isolate, v8::Local<v8::Value> value, platform::JumpListItem* out);
bool ConvertArrayToUserTasks(v8::Isolate* isolate, v8::Local<v8::Value> value,
                             std::vector<platform::UserTaskEntry>* out);
bool ConvertValueToUserTask(v8::Isolate* isolate, v8::Local<v8::Value> value, platform::UserTaskEntry* out);

v8::Local<v8::Array> JumpListItemsToArray(v8::Isolate* isolate, const std::vector<platform::JumpListItem>& items);
v8::Local<v8::Object> JumpListItemToScript(v8::Isolate* isolate, const platform::JumpListItem& item);
// "task", "separator", "file"; "" for any other type.
v8::Local<v8::String> JumpListItemTypeToText(v8::Isolate* isolate, int32_t type);
// "ok", "argumentError", "error" and the writer's three specific failures.
v8::Local<v8::String> JumpListResultToText(v8::Isolate* isolate, int32_t result);

// Fills the fields an options object gives (open at login, open as hidden, path, arguments,
// enabled, name) and leaves the others as they were; false only for a value that is not an object.
bool ConvertValueToLoginItemSettings(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                     platform::LoginItemSettings* out);
v8::Local<v8::Object> LoginItemSettingsToScript(v8::Isolate* isolate, platform::LoginItemSettings settings);
v8::Local<v8::Array> LaunchItemsToArray(v8::Isolate* isolate, const std::vector<platform::LaunchItemEntry>& items);
v8::Local<v8::Object> LaunchItemToScript(v8::Isolate* isolate, platform::LaunchItemEntry item);

// The methods' parameters of these types read their argument with the converters above; a login
// item's options start from the record's defaults.
template <>
struct ScriptConverter<platform::LoginItemSettings> {
  static bool FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value, platform::LoginItemSettings* out) {
    return ConvertValueToLoginItemSettings(isolate, value, out);
  }
};
template <>
struct ScriptConverter<std::vector<platform::UserTaskEntry>> {
  static bool FromScript(v8::Isolate* isolate, v8::Local<v8::Value> value, std::vector<platform::UserTaskEntry>* out) {
    return ConvertArrayToUserTasks(isolate, value, out);
  }
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_APP_RECORDS_H_
