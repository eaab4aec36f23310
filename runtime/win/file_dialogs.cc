/*
 * Turns dialog settings into a request for the platform's file dialogs and hands the user's choice
 * back, either as a return value or through a script promise. The blocking functions build the
 * request in one order: parent window, option flags, then the fields both dialogs share. The
 * asynchronous ones run those same blocking functions on a dialog thread over a copy of the
 * settings, and the result travels back to the UI thread, where script objects are built. Nothing
 * is kept between calls.
 */
#include "runtime/win/file_dialogs.h"

#include <utility>

#include "base/files/file_util.h"
#include "platform/x11/x_window_mirror.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/value_converters.h"
#include "runtime/win/dialog_task.h"
#include "runtime/win/widget_window.h"

namespace runtime {
namespace {

// The pattern syntax of the dialog's type list: "png" becomes "*.png", several are joined by ';'.
constexpr char kPatternPrefix[] = "*.";
constexpr char kPatternSeparator = ';';
constexpr char kAnyFilePattern[] = "*.*";
// Offered when the settings give no filters.
constexpr char kDefaultTypeName[] = "All Files";

// Whether the default path names a folder: what the file system says of it, and for a path that
// cannot be examined, whether it ends with a separator.
bool IsFolderPath(const base::FilePath& path) {
  // What is on disk wins over spelling: an existing folder counts as one even without a trailing
  // separator. If "/tmp/out" does not exist it is taken as a file name, while "/tmp/out/" is taken
  // as a folder.
  base::FileInfo info;
  if (base::GetFileInfo(path, &info)) return info.is_directory;
  return path.EndsWithSeparator();
}

// {"jpg", "png"} gives "*.jpg;*.png", and an empty list gives an empty string. Extensions are used
// as they come, so they must not carry a leading dot.
std::string JoinPatterns(const std::vector<std::string>& extensions) {
  std::string joined;
  for (const std::string& extension : extensions) {
    if (!joined.empty()) joined += kPatternSeparator;
    joined += kPatternPrefix;
    joined += extension;
  }
  return joined;
}

}  // namespace

platform::WindowHandle GetNativeWindowHandle(NativeWindow* window) {
  // The cast yields null both for a null window and for a window of another kind, so either way
  // the dialog gets 0, meaning no parent.
  auto* widget = dynamic_cast<WidgetWindow*>(window);
  return widget ? widget->handle() : 0;
}

uint32_t GetOpenDialogOptions(int32_t properties) {
  // These two flags are set whatever the properties say. For example, properties 0x6 adds folder
  // picking and multiple selection to them.
  uint32_t options = platform::kFileDialogFileMustExist | platform::kFileDialogForceFileSystem;
  if (properties & 0x2) options |= platform::kFileDialogPickFolders;
  if (properties & 0x4) options |= platform::kFileDialogAllowMultiSelect;
  if (properties & 0x10) options |= platform::kFileDialogForceShowHidden;
  if (properties & 0x20) options |= platform::kFileDialogCreatePrompt;
  if (properties & 0x100) options |= platform::kFileDialogDontAddToRecent;
  return options;
}

uint32_t GetSaveDialogOptions(int32_t properties) {
  // The bits must not be run through the open dialog's mapping: 0x12 here means hidden items shown
  // and nothing added to the recent items, but there it means folders and hidden items.
  uint32_t options = platform::kFileDialogOverwritePrompt | platform::kFileDialogForceFileSystem |
                     platform::kFileDialogPathMustExist;
  if (properties & 0x2) options |= platform::kFileDialogForceShowHidden;
  if (properties & 0x10) options |= platform::kFileDialogDontAddToRecent;
  return options;
}

void ApplyFileDialogSettings(platform::FileDialogRequest* dialog, const FileDialogSettings& settings) {
  const base::FilePath& default_path = settings.default_path;
  // An empty path is never examined. It counts as no folder, and the steps below test for it
  // separately.
  const bool is_folder = !default_path.empty() && IsFolderPath(default_path);
  // The file name is always set, empty for a folder.
  dialog->file_name = is_folder || default_path.empty() ? std::string() : default_path.BaseName().value();
  // Empty texts are skipped so that the request keeps the values it already has.
  if (!settings.title.empty()) dialog->title = settings.title;
  if (!settings.button_label.empty()) dialog->button_label = settings.button_label;

  std::vector<platform::DialogFileType> types;
  types.reserve(settings.filters.size());
  for (const FileFilter& filter : settings.filters) types.push_back({filter.name, JoinPatterns(filter.extensions)});
  if (types.empty()) types.push_back({kDefaultTypeName, kAnyFilePattern});
  // The first type that is not "any file" is selected, and its patterns are the default extension.
  for (size_t i = 0; i < types.size(); ++i) {
    // A filter whose only extension is "*" joins to exactly this pattern. With the filters {"*"}
    // and {"png", "jpg"}, the loop stops at index 1, giving selected type 2 (the count starts at
    // 1) and default extension "*.png;*.jpg". If every type is "any file", both fields stay as
    // they were.
    if (types[i].pattern == kAnyFilePattern) continue;
    dialog->selected_type = static_cast<int32_t>(i) + 1;
    dialog->default_extension = types[i].pattern;
    break;
  }
  // Moved only now, because the loop above still reads the list.
  dialog->file_types = std::move(types);

  // The dialog starts in the default path's folder when that folder exists; otherwise it keeps
  // its own choice.
  if (!default_path.empty()) {
    // For "/home/a/notes.txt" the folder is "/home/a" and the proposed name "notes.txt". A bare
    // "notes.txt" has no absolute folder, so only the name is proposed.
    const base::FilePath folder = is_folder ? default_path : default_path.DirName();
    if (folder.IsAbsolute() && base::DirectoryExists(folder)) dialog->folder = folder.value();
  }
}

bool ShowOpenDialogSync(const FileDialogSettings& settings, std::vector<base::FilePath>* paths) {
  platform::FileDialogRequest dialog;
  dialog.parent = GetNativeWindowHandle(settings.parent_window);
  // Looked up from the handle stored just above, so the parent has to be set first.
  dialog.x_parent = platform::x11::XWindowMirror::XWindowOfAnyThread(dialog.parent);
  dialog.flags = GetOpenDialogOptions(settings.properties);
  ApplyFileDialogSettings(&dialog, settings);
  platform::OpenDialogAnswer answer;
  if (!platform::RunOpenDialog(dialog, &answer)) return false;
  paths->reserve(paths->size() + answer.paths.size());
  for (const std::string& path : answer.paths) paths->push_back(base::FilePath(path));
  return true;
}

bool ShowSaveDialogSync(const FileDialogSettings& settings, base::FilePath* path) {
  platform::FileDialogRequest dialog;
  dialog.parent = GetNativeWindowHandle(settings.parent_window);
  dialog.x_parent = platform::x11::XWindowMirror::XWindowOfAnyThread(dialog.parent);
  dialog.flags = GetSaveDialogOptions(settings.properties);
  ApplyFileDialogSettings(&dialog, settings);
  platform::SaveDialogAnswer answer;
  if (!platform::RunSaveDialog(dialog, &answer)) return false;
  *path = base::FilePath(answer.path);
  return true;
}

void ResolveOpenDialogPromise(ScriptPromise promise, bool accepted, const std::vector<base::FilePath>& paths) {
  v8::Isolate* isolate = promise.isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = promise.GetContext();
  // The promise's context is entered because this can run from a plain UI-thread task, where no
  // script context is current.
  v8::Context::Scope context_scope(context);
  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
  ScriptDictionarySet(result, "canceled", !accepted);
  v8::Local<v8::Array> list = v8::Array::New(isolate, static_cast<int>(paths.size()));
  for (size_t i = 0; i < paths.size(); ++i) {
    // Defines the element directly on the array, so no setter on the prototype chain can run. An
    // empty result from a thrown exception counts as failure too.
    if (!list->CreateDataProperty(context, static_cast<uint32_t>(i), ConvertFilePathToValue(isolate, paths[i]))
             .FromMaybe(false))
      base::ReportNotReached();
  }
  result.SetValue("filePaths", list);
  bool resolved = false;
  ResolveScriptPromiseWithDictionary(promise, &resolved, result);
}

void ResolveSaveDialogPromise(ScriptPromise promise, bool accepted, const base::FilePath& path) {
  v8::Isolate* isolate = promise.isolate();
  v8::HandleScope handles(isolate);
  v8::Context::Scope context_scope(promise.GetContext());
  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate);
  ScriptDictionarySet(result, "canceled", !accepted);
  // Set after a cancel as well; in the asynchronous case it is then the empty path the result
  // started with.
  ScriptDictionarySet(result, "filePath", path);
  bool resolved = false;
  ResolveScriptPromiseWithDictionary(promise, &resolved, result);
}

namespace {

// Runs the blocking dialog on a copy of the settings on a thread of its own, and resolves the
// promise with its result on the UI thread.
template <typename Result, typename Output, Output Result::*kOutput>
void ShowFileDialogAsync(const FileDialogSettings& settings, ScriptPromise promise,
                         bool (*show)(const FileDialogSettings&, Output*),
                         void (*resolve)(ScriptPromise, bool, const Output&)) {
  FileDialogSettings copy;
  CopyFileDialogSettings(&copy, settings);
  // Taken before the task is posted and moved into the reply, so it lasts until the promise has
  // been resolved.
  ScriptLoopHold hold(promise.isolate());
  RunDialogTaskWithReply<Result>(
      base::BindOnce(
          [](bool (*show)(const FileDialogSettings&, Output*), FileDialogSettings settings) {
            Result result;
            // The member pointer selects the field the dialog fills, which lets one template serve
            // both result types.
            result.accepted = show(settings, &(result.*kOutput));
            DestroyFileDialogSettings(&settings);
            return result;
          },
          show, std::move(copy)),
      base::BindOnce([](void (*resolve)(ScriptPromise, bool, const Output&), ScriptPromise promise,
                        ScriptLoopHold, Result result) { resolve(std::move(promise), result.accepted, result.*kOutput); },
                     resolve, std::move(promise), std::move(hold)));
}

}  // namespace

void ShowOpenDialogAsync(const FileDialogSettings& settings, ScriptPromise promise) {
  // The output type and member named here must match the parameters of the two functions passed; a
  // mismatch does not compile.
  ShowFileDialogAsync<OpenDialogResult, std::vector<base::FilePath>, &OpenDialogResult::paths>(
      settings, std::move(promise), &ShowOpenDialogSync, &ResolveOpenDialogPromise);
}

void ShowSaveDialogAsync(const FileDialogSettings& settings, ScriptPromise promise) {
  ShowFileDialogAsync<SaveDialogResult, base::FilePath, &SaveDialogResult::path>(settings, std::move(promise), &ShowSaveDialogSync, &ResolveSaveDialogPromise);
}

}  // namespace runtime
