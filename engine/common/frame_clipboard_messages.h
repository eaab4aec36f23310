// The frame host's clipboard methods (on "engine.FrameHost", beside frame_messages.h's): the
// keyboard's copy, cut and paste in a page's text controls, through the browser's clipboard, and
// the desktop's selection the user's selecting fills and a middle click pastes.
#ifndef BRONTILE_ENGINE_COMMON_FRAME_CLIPBOARD_MESSAGES_H_
#define BRONTILE_ENGINE_COMMON_FRAME_CLIPBOARD_MESSAGES_H_

#include <cstddef>
#include <cstdint>

namespace engine {

// ClipboardWriteText (a copy or cut in a text control from the keyboard): string the text (UTF-8),
// at most kMaxClipboardWriteText bytes. The browser puts it on the desktop's clipboard.
inline constexpr uint32_t kClipboardWriteTextMethod = 100;
inline constexpr size_t kMaxClipboardWriteText = 64 * 1024 * 1024;
// ClipboardReadText (synchronous; a paste into a text control from the keyboard): nothing ->
// reply: string the clipboard's text (UTF-8); empty unless the user has just acted on the page.
inline constexpr uint32_t kClipboardReadTextMethod = 101;
// ClipboardWriteSelection (the user selected text in a text control with the keyboard): string the
// text (UTF-8), at most kMaxClipboardWriteText bytes. The browser offers it as the desktop's
// selection (X's PRIMARY), which a middle click pastes in other programs.
inline constexpr uint32_t kClipboardWriteSelectionMethod = 102;
// ClipboardReadSelection (synchronous; a middle click in a text control): nothing -> reply: string
// the desktop's selection's text (UTF-8); empty unless the user has just acted on the page.
inline constexpr uint32_t kClipboardReadSelectionMethod = 103;
// ClipboardWriteItems (a page's navigator.clipboard.write(), or the data a copy or cut event's
// listeners set): u32 count, then each item's string format and string data, the formats among
// kClipboardItemFormats, each at most once, their data at most kMaxClipboardWriteText bytes in all
// (text as UTF-8, an image as PNG). The browser replaces the desktop's clipboard with them.
inline constexpr uint32_t kClipboardWriteItemsMethod = 104;
// ClipboardReadItems (synchronous; navigator.clipboard.read(), a paste event's data): bool whether
// images are wanted -> reply: u32 count, then each item's string format and string data, of the
// formats of kClipboardItemFormats the clipboard holds (image/png only when wanted), in that order, at most kMaxClipboardWriteText bytes
// in all (a format that would pass it is left out); none unless the user has just acted on the
// page.
inline constexpr uint32_t kClipboardReadItemsMethod = 105;
inline constexpr const char* kClipboardItemFormats[] = {"text/plain", "text/html", "image/png"};

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_FRAME_CLIPBOARD_MESSAGES_H_
