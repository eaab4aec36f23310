// File-dialog and message-box options between script objects and the dialog records
// (runtime/win/dialog_settings.h). The caller builds the record with its initial values; the
// readers overwrite only the members whose keys read, and fail only for a value that is not an
// object.
#ifndef BRONTILE_RUNTIME_API_DIALOG_CONVERTERS_H_
#define BRONTILE_RUNTIME_API_DIALOG_CONVERTERS_H_

#include <v8.h>

#include <string_view>
#include <vector>

#include "engine/common/image/image_value.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/win/dialog_settings.h"

namespace runtime {

bool ScriptToFileDialogSettings(v8::Isolate* isolate, v8::Local<v8::Value> value, FileDialogSettings* out);
// The options as the download item publishes them (no properties).
v8::Local<v8::Object> FileDialogSettingsToScript(v8::Isolate* isolate, const FileDialogSettings& settings);
bool ScriptToMessageBoxSettings(v8::Isolate* isolate, v8::Local<v8::Value> value, MessageBoxSettings* out);
// The message-box options' key of the check box's initial state, and the key of its final state
// in the asynchronous box's result.
inline constexpr char kCheckboxTickedKey[] = "checkboxTicked";

// All or nothing: `out` is replaced only when every element is a filter.
bool ScriptToFileFilters(v8::Isolate* isolate, v8::Local<v8::Value> value, std::vector<FileFilter>* out);
// {name, extensions}: both required.
bool ScriptToFileFilter(v8::Isolate* isolate, v8::Local<v8::Value> value, FileFilter* out);
v8::Local<v8::Value> FileFiltersToScript(v8::Isolate* isolate, const std::vector<FileFilter>& filters);
v8::Local<v8::Object> FileFilterToScript(v8::Isolate* isolate, const FileFilter& filter);

// The parent window under `key`: null or undefined gives no window, a live window object its
// native window; anything else fails. The reading form fetches the key even when it is absent
// (reading undefined); the presence-testing form fails for an absent key.
enum class WindowOptionRead { kFetch, kTestPresence };
bool ScriptToWindowOption(const ScriptDictionary& dictionary, std::string_view key, NativeWindow** out,
                          WindowOptionRead read = WindowOptionRead::kFetch);

// A native image or a path to an image file; on success the image's representations replace `out`.
bool ScriptToMessageBoxIcon(v8::Isolate* isolate, v8::Local<v8::Value> value, engine::image::ScaledImageSet* out);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_DIALOG_CONVERTERS_H_
