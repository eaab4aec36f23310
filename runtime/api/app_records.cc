/*
 * Moves fields key by key between script objects and the shell's plain records. Lists go through
 * two templates: ConvertArrayToRecords calls a single-record reader per element and RecordsToArray
 * a single-record writer, so the rules for a record's keys live in those functions. A category
 * reads its items through the list reader again, so one bad item refuses its category and the
 * category list around it. Constant tables tie type and result values to their script texts, and
 * no state is kept between calls.
 */
#include "runtime/api/app_records.h"

#include <string_view>

#include "base/logging.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

using platform::JumpListCategory;
using platform::JumpListItem;

// Read in both directions: text to value when an item is parsed, value to text in
// JumpListItemTypeToText. Rows stand in alphabetical order of their texts, and the assertion below
// stops the build when the table is not sorted, so a new row has to go in at its place.
constexpr EnumTableEntry kJumpListItemTypes[] = {
    {"file", JumpListItem::kFile},
    {"separator", JumpListItem::kSeparator},
    {"task", JumpListItem::kTask},
};
static_assert(IsSortedEnumTable(kJumpListItemTypes));

constexpr EnumTableEntry kJumpListCategoryTypes[] = {
    {"custom", JumpListCategory::kCustom},
    {"frequent", JumpListCategory::kFrequent},
    {"recent", JumpListCategory::kRecent},
    {"tasks", JumpListCategory::kTasks},
};
static_assert(IsSortedEnumTable(kJumpListCategoryTypes));

// Indexed directly by the result code, so the order is part of the contract: code 4 gives
// "invalidSeparatorError". The assertion below pins the last three by their lengths (31, 21 and
// 25), which differ, so swapping two of them fails to compile; the first three have no such guard.
constexpr std::string_view kJumpListResultTexts[] = {
    "ok",
    "argumentError",
    "error",
    "customCategoryWithoutItemsError",
    "invalidSeparatorError",
    "fileItemPathNotFoundError",
};
static_assert(kJumpListResultTexts[3].size() == 31 && kJumpListResultTexts[4].size() == 21 &&
              kJumpListResultTexts[5].size() == 25);

// The element-by-element list reader: a fresh record per element, the output replaced only when
// every element converted.
template <typename Record, typename Reader>
bool ConvertArrayToRecords(v8::Isolate* isolate, v8::Local<v8::Value> value, std::vector<Record>* out,
                           Reader read) {
  // The empty handle has to be ruled out first, as IsArray cannot be called on one.
  if (value.IsEmpty() || !value->IsArray()) return false;
  v8::Local<v8::Array> array = value.As<v8::Array>();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  std::vector<Record> records;
  records.reserve(array->Length());
  // The length is read again on each pass because fetching an element can run a script getter that
  // shortens or extends the array; the reserve above is only a size hint.
  for (uint32_t i = 0; i < array->Length(); ++i) {
    v8::Local<v8::Value> element;
    if (!array->Get(context, i).ToLocal(&element)) return false;
    // Starting from defaults keeps optional fields of one element, such as a description, from
    // showing up in the next one that lacks them.
    Record record;
    if (!read(isolate, element, &record)) return false;
    records.push_back(std::move(record));
  }
  *out = std::move(records);
  return true;
}

// Stores each converted element at its index; a refused store is reported and skipped.
template <typename Record, typename Writer>
v8::Local<v8::Array> RecordsToArray(v8::Isolate* isolate, const std::vector<Record>& records, Writer write) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  // The length is set up front and elements are stored by index, so a skipped store leaves a hole
  // and the later records keep their positions.
  v8::Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(records.size()));
  for (size_t i = 0; i < records.size(); ++i) {
    if (!array->Set(context, static_cast<uint32_t>(i), write(isolate, records[i])).FromMaybe(false))
      base::ReportNotReached();
  }
  return array;
}

// A task's icon: the path is optional, but a path without an index is refused. Returns false
// for the refusal.
template <typename Record>
bool ReadIcon(const ScriptDictionary& dictionary, Record* out) {
  // Without a path the index is not even looked at and keeps its default. {iconPath, iconIndex: 0}
  // passes, while {iconPath} alone makes the caller refuse the whole record.
  if (!ScriptDictionaryGet(dictionary, "iconPath", &out->icon_path)) return true;
  return ScriptDictionaryGet(dictionary, "iconIndex", &out->icon_index);
}

}  // namespace

bool ConvertArrayToJumpListCategories(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                      std::vector<JumpListCategory>* out) {
  return ConvertArrayToRecords(isolate, value, out, &ConvertValueToJumpListCategory);
}

bool ConvertArrayToJumpListItems(v8::Isolate* isolate, v8::Local<v8::Value> value, std::vector<JumpListItem>* out) {
  return ConvertArrayToRecords(isolate, value, out, &ConvertValueToJumpListItem);
}

bool ConvertArrayToUserTasks(v8::Isolate* isolate, v8::Local<v8::Value> value,
                             std::vector<platform::UserTaskEntry>* out) {
  return ConvertArrayToRecords(isolate, value, out, &ConvertValueToUserTask);
}

// The type decides which other keys count: a file needs "path", a separator nothing more, a task
// "program" and "title". A missing or unknown type is refused, since there is no default to fall
// back on here.
bool ConvertValueToJumpListItem(v8::Isolate* isolate, v8::Local<v8::Value> value, JumpListItem* out) {
  ScriptDictionary dictionary(isolate, v8::Local<v8::Object>());
  if (!ConvertValueToDictionary(isolate, value, &dictionary)) return false;
  if (!ScriptDictionaryGetEnum(dictionary, "type", kJumpListItemTypes, &out->type)) return false;
  switch (out->type) {
    case JumpListItem::kFile:
      return ScriptDictionaryGet(dictionary, "path", &out->path);
    case JumpListItem::kSeparator:
      return true;
    case JumpListItem::kTask:
      // A task's program goes into the same field as a file's path, so code that uses `path` has
      // to look at `type` first. JumpListItemToScript undoes this by choosing the key from the
      // type.
      if (!ScriptDictionaryGet(dictionary, "program", &out->path) ||
          !ScriptDictionaryGet(dictionary, "title", &out->title) || !ReadIcon(dictionary, out))
        return false;
      // The results of these three reads are ignored on purpose of the format: the keys are
      // optional, and a task without them still converts.
      ScriptDictionaryGet(dictionary, "args", &out->arguments);
      ScriptDictionaryGet(dictionary, "description", &out->description);
      ScriptDictionaryGet(dictionary, "workingDirectory", &out->working_directory);
      return true;
    default:
      return false;
  }
}

bool ConvertValueToJumpListCategory(v8::Isolate* isolate, v8::Local<v8::Value> value, JumpListCategory* out) {
  ScriptDictionary dictionary(isolate, v8::Local<v8::Object>());
  if (!ConvertValueToDictionary(isolate, value, &dictionary)) return false;
  // A missing name is fine, but one given as "" is refused, so from here on an empty name means
  // that none was read.
  if (ScriptDictionaryGet(dictionary, "name", &out->name) && out->name.empty()) return false;
  // Without a usable type the name decides: {name: "Tools", items} becomes a custom category,
  // {items} alone the tasks category.
  if (!ScriptDictionaryGetEnum(dictionary, "type", kJumpListCategoryTypes, &out->type))
    out->type = out->name.empty() ? JumpListCategory::kTasks : JumpListCategory::kCustom;
  // These two return before "items" is looked at, so a list given with them is ignored rather than
  // checked. The other types must have "items", though an empty array is accepted here.
  if (out->type == JumpListCategory::kFrequent || out->type == JumpListCategory::kRecent) return true;
  v8::Local<v8::Value> items;
  if (!internal::ReadDictionaryProperty(dictionary, "items", &items)) return false;
  return ConvertArrayToJumpListItems(isolate, items, &out->items);
}

// Follows the rules of a jump-list task, but the command line is read from "arguments" here and
// from "args" there; the two keys are not interchangeable.
bool ConvertValueToUserTask(v8::Isolate* isolate, v8::Local<v8::Value> value, platform::UserTaskEntry* out) {
  ScriptDictionary dictionary(isolate, v8::Local<v8::Object>());
  if (!ConvertValueToDictionary(isolate, value, &dictionary)) return false;
  if (!ScriptDictionaryGet(dictionary, "program", &out->program) ||
      !ScriptDictionaryGet(dictionary, "title", &out->title) || !ReadIcon(dictionary, out))
    return false;
  ScriptDictionaryGet(dictionary, "arguments", &out->arguments);
  ScriptDictionaryGet(dictionary, "description", &out->description);
  ScriptDictionaryGet(dictionary, "workingDirectory", &out->working_directory);
  return true;
}

v8::Local<v8::Array> JumpListItemsToArray(v8::Isolate* isolate, const std::vector<JumpListItem>& items) {
  return RecordsToArray(isolate, items, &JumpListItemToScript);
}

// Writes the keys that ConvertValueToJumpListItem reads. A separator carries its type alone.
v8::Local<v8::Object> JumpListItemToScript(v8::Isolate* isolate, const JumpListItem& item) {
  ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate);
  internal::WriteDictionaryProperty(dictionary, "type", JumpListItemTypeToText(isolate, item.type));
  if (item.type == JumpListItem::kFile) {
    ScriptDictionarySet(dictionary, "path", item.path);
  } else if (item.type == JumpListItem::kTask) {
    ScriptDictionarySet(dictionary, "program", item.path);
    // The UTF-16 texts are wrapped as file paths merely to reach the dictionary writer; they need
    // not name files.
    ScriptDictionarySet(dictionary, "args", base::FilePath::FromUtf16(item.arguments));
    ScriptDictionarySet(dictionary, "title", base::FilePath::FromUtf16(item.title));
    // Path and index are written as a pair because ReadIcon refuses a path that comes without its
    // index.
    ScriptDictionarySet(dictionary, "iconPath", item.icon_path);
    ScriptDictionarySet(dictionary, "iconIndex", item.icon_index);
    ScriptDictionarySet(dictionary, "description", base::FilePath::FromUtf16(item.description));
    ScriptDictionarySet(dictionary, "workingDirectory", item.working_directory);
  }
  return dictionary.object();
}

// Searches the reader's own table by value, so a type added there is covered in both directions.
v8::Local<v8::String> JumpListItemTypeToText(v8::Isolate* isolate, int32_t type) {
  for (const EnumTableEntry& entry : kJumpListItemTypes)
    if (entry.value == type) return StringToScript(isolate, entry.text);
  return StringToScript(isolate, "");
}

// A code outside the table, such as -1 or 6, is reported and answered with the general error text,
// so script still gets a string. The negative test comes before the cast, which would turn -1 into
// a huge index.
v8::Local<v8::String> JumpListResultToText(v8::Isolate* isolate, int32_t result) {
  if (result < 0 || static_cast<size_t>(result) >= std::size(kJumpListResultTexts)) {
    base::ReportNotReached();
    return StringToScript(isolate, kJumpListResultTexts[platform::kJumpListError]);
  }
  return StringToScript(isolate, std::string(kJumpListResultTexts[result]));
}

// Writes straight into the caller's record, so defaults set beforehand survive for absent keys.
// The one failure return comes before the first write.
bool ConvertValueToLoginItemSettings(v8::Isolate* isolate, v8::Local<v8::Value> value,
                                     platform::LoginItemSettings* out) {
  ScriptDictionary dictionary(isolate, v8::Local<v8::Object>());
  if (!ConvertValueToDictionary(isolate, value, &dictionary)) return false;
  ScriptDictionaryGet(dictionary, "openAtLogin", &out->open_at_login);
  ScriptDictionaryGet(dictionary, "openAsHidden", &out->open_as_hidden);
  // The path goes through the binding layer's UTF-16 reader, which takes any value's string form.
  v8::Local<v8::Value> path;
  std::u16string path_text;
  // Converted into a local first, so the record's path is replaced only after both steps succeed.
  if (internal::ReadDictionaryProperty(dictionary, "path", &path) && ConvertFromScript(isolate, path, &path_text))
    out->path = std::move(path_text);
  ScriptDictionaryGet(dictionary, "args", &out->arguments);
  ScriptDictionaryGet(dictionary, "enabled", &out->enabled);
  ScriptDictionaryGet(dictionary, "name", &out->name);
  return true;
}

// Not the mirror of the reader: path, arguments, enabled and name are left out, and the opened
// flags appear under "was..." keys that the reader does not look at.
v8::Local<v8::Object> LoginItemSettingsToScript(v8::Isolate* isolate, platform::LoginItemSettings settings) {
  ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate);
  ScriptDictionarySet(dictionary, "openAtLogin", settings.open_at_login);
  ScriptDictionarySet(dictionary, "openAsHidden", settings.open_as_hidden);
  ScriptDictionarySet(dictionary, "restoreState", settings.restore_state);
  ScriptDictionarySet(dictionary, "wasOpenedAtLogin", settings.opened_at_login);
  ScriptDictionarySet(dictionary, "wasOpenedAsHidden", settings.opened_as_hidden);
  internal::WriteDictionaryProperty(dictionary, "launchItems", LaunchItemsToArray(isolate, settings.launch_items));
  ScriptDictionarySet(dictionary, "executableWillLaunchAtLogin", settings.executable_will_launch_at_login);
  return dictionary.object();
}

v8::Local<v8::Array> LaunchItemsToArray(v8::Isolate* isolate, const std::vector<platform::LaunchItemEntry>& items) {
  return RecordsToArray(isolate, items,
                        [](v8::Isolate* isolate, const platform::LaunchItemEntry& item) {
                          return LaunchItemToScript(isolate, item);
                        });
}

// Gives one launch entry as an object; its UTF-16 texts take the same detour through file paths as
// a task's.
v8::Local<v8::Object> LaunchItemToScript(v8::Isolate* isolate, platform::LaunchItemEntry item) {
  ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate);
  ScriptDictionarySet(dictionary, "name", base::FilePath::FromUtf16(item.name));
  ScriptDictionarySet(dictionary, "path", base::FilePath::FromUtf16(item.path));
  std::vector<base::FilePath> arguments;
  for (const std::u16string& argument : item.arguments) arguments.push_back(base::FilePath::FromUtf16(argument));
  v8::Local<v8::Value> list = ConvertFilePathVectorToArray(isolate, arguments);
  // If the list could not be built, "args" is left out instead of being stored as some other
  // value.
  if (!list.IsEmpty() && list->IsArray()) internal::WriteDictionaryProperty(dictionary, "args", list);
  ScriptDictionarySet(dictionary, "scope", base::FilePath::FromUtf16(item.scope));
  ScriptDictionarySet(dictionary, "enabled", item.enabled);
  return dictionary.object();
}

}  // namespace runtime
