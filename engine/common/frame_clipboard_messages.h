// The frame host's clipboard methods (on "engine.FrameHost", beside frame_messages.h's): the
// keyboard's copy, cut and paste in a page's text controls, through the browser's clipboard.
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

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_FRAME_CLIPBOARD_MESSAGES_H_
