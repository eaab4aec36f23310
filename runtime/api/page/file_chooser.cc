#include "runtime/api/page/file_chooser.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/logging.h"
#include "base/strings/utf.h"
#include "platform/file_types.h"
#include "runtime/api/page/page_object.h"
#include "runtime/browser/session_context.h"
#include "runtime/browser/session_names.h"
#include "runtime/win/dialog_task.h"
#include "runtime/win/file_dialogs.h"

namespace runtime {
namespace {

// FileDialogSettings' property bits.
constexpr int32_t kPickFolders = 0x2;
constexpr int32_t kSeveralItems = 0x4;
constexpr char kAllFilesName[] = "All Files";

bool IsAscii(const std::u16string& text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

// What the dialog gave, with a chosen folder's files listed.
struct ChooserResult {
  bool accepted = false;
  std::vector<std::string> paths;
  std::string base_directory;
};

// The regular files under `folder`, every level, sorted; false when it cannot be read.
bool ListFolder(const std::string& folder, std::vector<std::string>* files) {
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::none, error);
  if (error) return false;
  for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::error_code type_error;
    if (it->is_regular_file(type_error)) files->push_back(it->path().string());
  }
  if (error) return false;
  std::sort(files->begin(), files->end());
  return true;
}

// On the dialog's thread.
ChooserResult ShowChooserDialog(FileDialogSettings settings, FileDialogKind kind) {
  ChooserResult result;
  if (kind == FileDialogKind::kSaveAs) {
    base::FilePath path;
    result.accepted = ShowSaveDialogSync(settings, &path);
    if (result.accepted) result.paths.push_back(path.value());
    return result;
  }
  std::vector<base::FilePath> chosen;
  result.accepted = ShowOpenDialogSync(settings, &chosen);
  if (!result.accepted) return result;
  if (kind != FileDialogKind::kUploadFolder) {
    for (const base::FilePath& path : chosen) result.paths.push_back(path.value());
    return result;
  }
  // A folder upload answers with every file below the folder; one that cannot be listed cancels.
  if (chosen.empty() || !ListFolder(chosen.front().value(), &result.paths)) {
    result.accepted = false;
    result.paths.clear();
    return result;
  }
  result.base_directory = chosen.front().value();
  return result;
}

}  // namespace

std::u16string GetFileTypeDescriptionText(int32_t id) {
  switch (id) {
    case kImageFilesDescriptionId: return u"Image Files";
    case kAudioFilesDescriptionId: return u"Audio Files";
    case kVideoFilesDescriptionId: return u"Video Files";
    case kCustomFilesDescriptionId: return u"Custom Files";
    default: return std::u16string();
  }
}

std::unique_ptr<FileTypeFilter> BuildFileTypeFilter(const std::vector<std::u16string>& accept_types) {
  if (accept_types.empty()) return nullptr;
  auto filter = std::make_unique<FileTypeFilter>();
  filter->include_all_files = true;
  filter->extension_groups.emplace_back();
  std::vector<std::u16string>& group = filter->extension_groups.front();
  int32_t pending_description = 0;
  size_t contributing = 0;
  for (const std::u16string& type : accept_types) {
    const size_t before = group.size();
    if (!type.empty() && type.front() == u'.') {
      group.push_back(type.substr(1));
    } else if (IsAscii(type)) {
      const std::string ascii = base::Utf16ToUtf8(type);
      if (ascii == "image/*") pending_description = kImageFilesDescriptionId;
      if (ascii == "audio/*") pending_description = kAudioFilesDescriptionId;
      if (ascii == "video/*") pending_description = kVideoFilesDescriptionId;
      for (const std::string& extension : platform::GetExtensionsForMimeType(ascii))
        group.push_back(base::Utf8ToUtf16(extension));
    }
    if (group.size() > before) ++contributing;
  }
  if (contributing == 0) return nullptr;
  int32_t description = 0;
  if (contributing > 1)
    description = kCustomFilesDescriptionId;
  else if (pending_description)
    description = pending_description;
  else if (group.size() > 1)
    description = kCustomFilesDescriptionId;
  if (description) filter->description_overrides.push_back(GetFileTypeDescriptionText(description));
  return filter;
}

FileDialogKind GetFileDialogKind(engine::FileChooserParams::Mode mode) {
  switch (mode) {
    case engine::FileChooserParams::kOpen: return FileDialogKind::kOpenFile;
    case engine::FileChooserParams::kOpenMultiple: return FileDialogKind::kOpenMultiple;
    case engine::FileChooserParams::kUploadFolder: return FileDialogKind::kUploadFolder;
    case engine::FileChooserParams::kSave: return FileDialogKind::kSaveAs;
  }
  base::ReportNotReached();
  return FileDialogKind::kOpenFile;
}

FileDialogSettings MakeFileChooserSettings(const engine::FileChooserParams& params,
                                           const base::FilePath& default_folder, const FileTypeFilter* filter) {
  FileDialogSettings settings;
  settings.title = base::Utf16ToUtf8(params.title);
  if (!params.default_file_name.empty())
    settings.default_path =
        default_folder.empty() ? base::FilePath(params.default_file_name) : default_folder.Append(params.default_file_name);
  else
    settings.default_path = default_folder;
  if (filter) {
    for (size_t i = 0; i < filter->extension_groups.size(); ++i) {
      FileFilter type;
      for (const std::u16string& extension : filter->extension_groups[i])
        type.extensions.push_back(base::Utf16ToUtf8(extension));
      if (i < filter->description_overrides.size()) {
        type.name = base::Utf16ToUtf8(filter->description_overrides[i]);
      } else if (type.extensions.size() == 1) {
        // One extension without a description: the desktop's name for its type.
        if (!platform::GetFileTypeDescription(type.extensions.front(), &type.name)) type.name = type.extensions.front();
      }
      settings.filters.push_back(std::move(type));
    }
    if (filter->include_all_files) settings.filters.push_back({kAllFilesName, {"*"}});
  }
  switch (GetFileDialogKind(params.mode)) {
    case FileDialogKind::kOpenMultiple: settings.properties = kSeveralItems; break;
    case FileDialogKind::kUploadFolder: settings.properties = kPickFolders; break;
    default: break;
  }
  return settings;
}

void RunPageFileChooser(PageObject* owner, engine::FrameHost* frame,
                        std::shared_ptr<engine::FileSelectListener> listener, const engine::FileChooserParams& params) {
  engine::PageContents* page = owner ? owner->page() : nullptr;
  NativeWindow* window = owner ? owner->owner_window() : nullptr;
  if (!frame || !page || !window) {
    listener->FileSelectionCanceled();
    return;
  }
  base::FilePath folder;
  if (auto* session = dynamic_cast<SessionContext*>(page->browser_context()); session && session->prefs())
    folder = base::FilePath(session->prefs()->GetString(kFileChooserDefaultPathPref));
  std::vector<std::u16string> accept_types;
  for (const std::string& type : params.accept_types) accept_types.push_back(base::Utf8ToUtf16(type));
  const std::unique_ptr<FileTypeFilter> filter = BuildFileTypeFilter(accept_types);
  FileDialogSettings settings = MakeFileChooserSettings(params, folder, filter.get());
  settings.parent_window = window;
  const FileDialogKind kind = GetFileDialogKind(params.mode);
  const engine::FileChooserParams::Mode mode = params.mode;
  RunDialogTaskWithReply<ChooserResult>(
      base::BindOnce(&ShowChooserDialog, std::move(settings), kind),
      base::BindOnce(
          [](base::WeakReference<engine::FrameHost> frame, std::shared_ptr<engine::FileSelectListener> listener,
             engine::FileChooserParams::Mode mode, ChooserResult result) {
            // A frame that went away meanwhile gets nothing.
            if (!frame.get() || !result.accepted) {
              listener->FileSelectionCanceled();
              return;
            }
            listener->FileSelected(std::move(result.paths), std::move(result.base_directory), mode);
          },
          frame->GetWeakReference(), std::move(listener), mode));
}

}  // namespace runtime
