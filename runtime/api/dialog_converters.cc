/*
 * Reads script option objects into the file-dialog and message-box records, and writes the
 * file-dialog record back out as a script object. Both readers first turn the value into a
 * dictionary, then try the keys one by one and ignore the individual results. Window, filters and
 * icon go through converters of their own, which write their output only on success. Nothing is
 * kept between calls, and property access runs in the isolate's current context, so the caller
 * must have entered one.
 */
#include "runtime/api/dialog_converters.h"

#include "base/logging.h"
#include "runtime/api/window_object.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/native_image.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

// Shared by both records.
constexpr char kWindowKey[] = "window";
constexpr char kTitleKey[] = "title";
constexpr char kMessageKey[] = "message";
// File dialogs.
constexpr char kSecurityScopedBookmarksKey[] = "securityScopedBookmarks";
// Message boxes.
constexpr char kTypeKey[] = "messageBoxType";
constexpr char kButtonsKey[] = "buttons";
constexpr char kIdKey[] = "id";
constexpr char kDefaultIdKey[] = "defaultId";
constexpr char kCancelIdKey[] = "cancelId";
constexpr char kNoLinkKey[] = "noLink";
constexpr char kDetailKey[] = "detail";
constexpr char kCheckboxLabelKey[] = "checkboxLabel";
constexpr char kIconKey[] = "icon";
constexpr char kTextWidthKey[] = "textWidth";
// The lengths are pinned at compile time: a key edited to another length stops the build, while a
// misspelling of the same length still passes.
static_assert(std::string_view(kWindowKey).size() == 6 && std::string_view(kTitleKey).size() == 5 && std::string_view(kMessageKey).size() == 7 &&
              std::string_view(kSecurityScopedBookmarksKey).size() == 23);
// kCheckboxTickedKey comes from the header because the message-box result uses it too; its length
// is checked here with the other option keys.
static_assert(std::string_view(kTypeKey).size() == 14 && std::string_view(kButtonsKey).size() == 7 && std::string_view(kIdKey).size() == 2 &&
              std::string_view(kDefaultIdKey).size() == 9 && std::string_view(kCancelIdKey).size() == 8 && std::string_view(kNoLinkKey).size() == 6 &&
              std::string_view(kDetailKey).size() == 6 && std::string_view(kCheckboxLabelKey).size() == 13 && std::string_view(kCheckboxTickedKey).size() == 14 &&
              std::string_view(kIconKey).size() == 4 && std::string_view(kTextWidthKey).size() == 9);

}  // namespace

// False leaves *out untouched, while true with nullptr means that no parent was asked for. The
// pointer stored is a raw one, and nothing here keeps the window alive.
bool ScriptToWindowOption(const ScriptDictionary& dictionary, std::string_view key, NativeWindow** out,
                          WindowOptionRead read) {
  v8::Isolate* isolate = dictionary.isolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::String> name = StringToScript(isolate, key);
  v8::Local<v8::Object> object = dictionary.object();
  // Has can itself throw, which FromMaybe(false) treats as absent. Without this test an absent key
  // would read as undefined below and overwrite *out with nullptr while reporting success.
  if (read == WindowOptionRead::kTestPresence && !object->Has(context, name).FromMaybe(false)) return false;
  v8::Local<v8::Value> value;
  // Get can run script through a getter or a proxy; an empty result means that it threw.
  if (!object->Get(context, name).ToLocal(&value)) return false;
  // In the fetching form both {window: null} and {} arrive here; in the presence-testing form {}
  // has already failed.
  if (value->IsNullOrUndefined()) {
    *out = nullptr;
    return true;
  }
  WindowObject* window = WindowObject::FromScript(isolate, value);
  // A window object without a native window is a failure. Storing its null pointer would look the
  // same as a request for no parent.
  if (!window || !window->native_window()) return false;
  *out = window->native_window();
  return true;
}

bool ScriptToFileFilter(v8::Isolate* isolate, v8::Local<v8::Value> value, FileFilter* out) {
  ScriptDictionary dictionary(isolate, v8::Local<v8::Object>());
  if (!ConvertValueToDictionary(isolate, value, &dictionary)) return false;
  // Filled as a local and moved out at the end, so a value with a name but no readable extensions
  // does not leave a half-written filter in *out.
  FileFilter filter;
  if (!ScriptDictionaryGet(dictionary, "name", &filter.name) ||
      !ScriptDictionaryGet(dictionary, "extensions", &filter.extensions))
    return false;
  *out = std::move(filter);
  return true;
}

bool ScriptToFileFilters(v8::Isolate* isolate, v8::Local<v8::Value> value, std::vector<FileFilter>* out) {
  // The empty test has to come first, because an empty handle cannot be asked for its type.
  if (value.IsEmpty() || !value->IsArray()) return false;
  v8::Local<v8::Array> array = value.As<v8::Array>();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  std::vector<FileFilter> filters;
  // Length() is asked again on each pass, since reading an element can run script that resizes the
  // array.
  for (uint32_t i = 0; i < array->Length(); ++i) {
    v8::Local<v8::Value> element;
    FileFilter filter;
    // One bad element ends the conversion: for [filter, 5, filter] the loop stops at index 1 and
    // the filter already collected is dropped with the local vector.
    if (!array->Get(context, i).ToLocal(&element) || !ScriptToFileFilter(isolate, element, &filter)) return false;
    filters.push_back(std::move(filter));
  }
  *out = std::move(filters);
  return true;
}

v8::Local<v8::Object> FileFilterToScript(v8::Isolate* isolate, const FileFilter& filter) {
  ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate);
  ScriptDictionaryDefine(dictionary, "name", filter.name);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> extensions = v8::Array::New(isolate, static_cast<int>(filter.extensions.size()));
  for (size_t i = 0; i < filter.extensions.size(); ++i) {
    // Storing into a newly made plain array is expected to succeed, so a failure is reported as
    // unreachable and not passed to the caller.
    if (!extensions->Set(context, static_cast<uint32_t>(i), StringToScript(isolate, filter.extensions[i])).FromMaybe(false))
      base::ReportNotReached();
  }
  ScriptDictionaryDefine(dictionary, "extensions", v8::Local<v8::Value>(extensions));
  return dictionary.object();
}

// Keeps the order of the filters, and an empty list gives an empty array, which
// ScriptToFileFilters reads back as an empty list.
v8::Local<v8::Value> FileFiltersToScript(v8::Isolate* isolate, const std::vector<FileFilter>& filters) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(filters.size()));
  for (size_t i = 0; i < filters.size(); ++i) {
    if (!array->Set(context, static_cast<uint32_t>(i), FileFilterToScript(isolate, filters[i])).FromMaybe(false))
      base::ReportNotReached();
  }
  return array;
}

// Writes straight into *out without a local copy, unlike the filter converters, because a partly
// read record is an accepted outcome here.
bool ScriptToFileDialogSettings(v8::Isolate* isolate, v8::Local<v8::Value> value, FileDialogSettings* out) {
  ScriptDictionary dictionary(isolate, v8::Local<v8::Object>());
  if (!ConvertValueToDictionary(isolate, value, &dictionary)) return false;
  // Each key on its own: one that does not read leaves its member as it was.
  ScriptToWindowOption(dictionary, kWindowKey, &out->parent_window);
  ScriptDictionaryGet(dictionary, kTitleKey, &out->title);
  ScriptDictionaryGet(dictionary, kMessageKey, &out->message);
  ScriptDictionaryGet(dictionary, "buttonLabel", &out->button_label);
  ScriptDictionaryGet(dictionary, "nameFieldLabel", &out->name_field_label);
  ScriptDictionaryGet(dictionary, "defaultPath", &out->default_path);
  v8::Local<v8::Value> filters;
  // Fetched as a raw value first so that the list converter can apply its own rule. Its result is
  // ignored: one malformed filter keeps the list already in the record and does not fail the whole
  // call.
  if (ScriptDictionaryGet(dictionary, "filters", &filters)) ScriptToFileFilters(isolate, filters, &out->filters);
  ScriptDictionaryGet(dictionary, "properties", &out->properties);
  ScriptDictionaryGet(dictionary, "showsTagField", &out->shows_tag_field);
  ScriptDictionaryGet(dictionary, kSecurityScopedBookmarksKey, &out->security_scoped_bookmarks);
  return true;
}

// Since the properties key is not written, passing the result back through
// ScriptToFileDialogSettings leaves that member at whatever the receiving record started with.
v8::Local<v8::Object> FileDialogSettingsToScript(v8::Isolate* isolate, const FileDialogSettings& settings) {
  ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate);
  SetDictionaryValueByString(dictionary, kWindowKey, NativeWindowToScript(isolate, settings.parent_window));
  ScriptDictionaryDefine(dictionary, kTitleKey, settings.title);
  ScriptDictionaryDefine(dictionary, kMessageKey, settings.message);
  ScriptDictionaryDefine(dictionary, "buttonLabel", settings.button_label);
  ScriptDictionaryDefine(dictionary, "nameFieldLabel", settings.name_field_label);
  ScriptDictionaryDefine(dictionary, "defaultPath", settings.default_path);
  SetDictionaryValueByString(dictionary, "filters", FileFiltersToScript(isolate, settings.filters));
  ScriptDictionaryDefine(dictionary, "showsTagField", settings.shows_tag_field);
  ScriptDictionaryDefine(dictionary, kSecurityScopedBookmarksKey, settings.security_scoped_bookmarks);
  return dictionary.object();
}

bool ScriptToMessageBoxIcon(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::image::ScaledImageSet* out) {
  ImageValue image;
  if (!ScriptToImage(isolate, value, &image)) return false;
  *out = image.GetImageSet();
  return true;
}

bool ScriptToMessageBoxSettings(v8::Isolate* isolate, v8::Local<v8::Value> value, MessageBoxSettings* out) {
  ScriptDictionary dictionary(isolate, v8::Local<v8::Object>());
  if (!ConvertValueToDictionary(isolate, value, &dictionary)) return false;
  // With the presence test, options without a window key keep the record's initial parent. The
  // file-dialog reader uses the fetching form, where the same absence stores nullptr.
  ScriptToWindowOption(dictionary, kWindowKey, &out->parent_window, WindowOptionRead::kTestPresence);
  // The kind is always set: an absent or unreadable one is 0.
  int32_t type = 0;
  ScriptDictionaryGet(dictionary, kTypeKey, &type);
  out->type = type;
  ScriptDictionaryGet(dictionary, kButtonsKey, &out->buttons);
  // Read into a local and copied only on success: an explicit 0 is stored, while an absent id
  // leaves the record's initial value.
  int32_t id = 0;
  if (ScriptDictionaryGet(dictionary, kIdKey, &id)) out->id = id;
  ScriptDictionaryGet(dictionary, kDefaultIdKey, &out->default_id);
  ScriptDictionaryGet(dictionary, kCancelIdKey, &out->cancel_id);
  ScriptDictionaryGet(dictionary, kTitleKey, &out->title);
  ScriptDictionaryGet(dictionary, kMessageKey, &out->message);
  ScriptDictionaryGet(dictionary, kDetailKey, &out->detail);
  ScriptDictionaryGet(dictionary, kCheckboxLabelKey, &out->checkbox_label);
  ScriptDictionaryGet(dictionary, kNoLinkKey, &out->no_link);
  ScriptDictionaryGet(dictionary, kCheckboxTickedKey, &out->checkbox_checked);
  v8::Local<v8::Value> icon;
  // An icon that does not convert is not an error for the caller; the record keeps the image set
  // it had.
  if (ScriptDictionaryGet(dictionary, kIconKey, &icon)) ScriptToMessageBoxIcon(isolate, icon, &out->icon);
  ScriptDictionaryGet(dictionary, kTextWidthKey, &out->text_width);
  return true;
}

}  // namespace runtime
