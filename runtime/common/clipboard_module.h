// The clipboard module (process._linkedBinding(kClipboardModuleName), `clipboard` of
// require('brontile')): text, HTML, RTF, bookmarks, images and raw formats of the process's
// clipboard. Most functions take a last optional type: "selection" (exactly) is the selection
// buffer, anything else the standard one.
#ifndef BRONTILE_RUNTIME_COMMON_CLIPBOARD_MODULE_H_
#define BRONTILE_RUNTIME_COMMON_CLIPBOARD_MODULE_H_

#include <string_view>

namespace runtime {

inline constexpr char kClipboardModuleName[] = "brontile_common_clipboard";

inline constexpr std::string_view kClipboardNotABufferMessage = "buffer must be a node Buffer";
static_assert(kClipboardNotABufferMessage.size() == 28);
inline constexpr std::string_view kClipboardImageNotReadyMessage =
    "clipboard.readImage is not available before the application's ready event";
static_assert(kClipboardImageNotReadyMessage.size() == 73);

void RegisterClipboardModule();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_CLIPBOARD_MODULE_H_
