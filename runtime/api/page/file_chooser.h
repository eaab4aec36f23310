// A page's file chooser (a file input, a save request, a folder upload): the page's accept types
// become the dialog's type filter, the request's mode the dialog's kind; the system's file dialog
// (platform/dialog/) opens over the page's window in the folder of the session's
// "file_chooser.default_path" preference, and the choice goes back to the page. A chosen folder is
// listed with every file below it.
#ifndef BRONTILE_RUNTIME_API_PAGE_FILE_CHOOSER_H_
#define BRONTILE_RUNTIME_API_PAGE_FILE_CHOOSER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "engine/browser/page_contents.h"
#include "runtime/win/dialog_settings.h"

namespace runtime {

class PageObject;

// The descriptions' resource ids, and the texts this build gives them.
inline constexpr int32_t kImageFilesDescriptionId = 12151;
inline constexpr int32_t kAudioFilesDescriptionId = 12152;
inline constexpr int32_t kVideoFilesDescriptionId = 12153;
inline constexpr int32_t kCustomFilesDescriptionId = 12154;
std::u16string GetFileTypeDescriptionText(int32_t id);

// The dialog's type filter: one group of extensions (without their dots), a description per group
// when there is one, and whether "all files" is offered besides.
struct FileTypeFilter {
  std::vector<std::vector<std::u16string>> extension_groups;
  std::vector<std::u16string> description_overrides;
  bool include_all_files = false;
};

// Accept types in order: ".ext" adds the extension; an ASCII MIME type adds what the MIME database
// gives it ("image/*", "audio/*" and "video/*" also pick their description); anything else is
// skipped. Null when nothing contributed (the dialog shows no filter then). Two or more
// contributing types take the generic description; one takes its wildcard's, else the generic one
// when it gave several extensions, else none.
std::unique_ptr<FileTypeFilter> BuildFileTypeFilter(const std::vector<std::u16string>& accept_types);

// The system dialog's kinds.
enum class FileDialogKind : int32_t { kUploadFolder = 2, kSaveAs = 4, kOpenFile = 5, kOpenMultiple = 6 };
// An unknown mode is reported (not fatally) and opens one file.
FileDialogKind GetFileDialogKind(engine::FileChooserParams::Mode mode);

// The dialog's settings for a request: its title, the default path (`default_folder` joined with
// the request's file name; the bare name without a folder), the filter as the dialog's types and
// the properties of its kind.
FileDialogSettings MakeFileChooserSettings(const engine::FileChooserParams& params,
                                           const base::FilePath& default_folder, const FileTypeFilter* filter);

// Runs the request: the listener hears once, with the choice or as cancelled (a page or frame that
// goes away meanwhile, a dialog cancelled, a folder that cannot be listed; and a page without a
// window, which has nothing to own the dialog).
void RunPageFileChooser(PageObject* owner, engine::FrameHost* frame,
                        std::shared_ptr<engine::FileSelectListener> listener, const engine::FileChooserParams& params);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_FILE_CHOOSER_H_
