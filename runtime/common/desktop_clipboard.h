// The desktop's clipboard behind the process's (engine::Clipboard) on the X display: the standard
// buffer is the CLIPBOARD selection, the selection buffer PRIMARY. A change here takes the
// selection with the buffer's formats (plain text as UTF8_STRING, text/plain;charset=utf-8,
// text/plain (UTF-8 too, as most programs read it), TEXT and Latin-1 STRING; every other format
// under its own name: text/html (UTF-8, saying so), image/png, custom ones);
// while another client holds a selection, reads ask that client (at most kMaxSelectionReadBytes,
// the loop serving the windows while the answer comes). Without a display the clipboard
// stays the process's own. Main thread of the main process only.
#ifndef BRONTILE_RUNTIME_COMMON_DESKTOP_CLIPBOARD_H_
#define BRONTILE_RUNTIME_COMMON_DESKTOP_CLIPBOARD_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/common/clipboard.h"

namespace platform::x11 {
class XConnection;
class XSelections;
}  // namespace platform::x11

namespace runtime {

// The targets a format's bytes are offered under, with the bytes of each.
std::vector<std::pair<std::string, std::string>> SelectionTargetsOf(const std::u16string& format, const std::string& data);
// The format a target of another client stands for; empty for the selection protocol's own targets
// (TARGETS, TIMESTAMP, MULTIPLE, ...).
std::u16string FormatOfSelectionTarget(std::string_view target);
// The HTML markup (UTF-8) as the text/html target offers it: behind a <meta charset="utf-8"> unless
// it begins by naming its encoding itself.
std::string HtmlForSelection(const std::string& markup);
// Another program's text/html bytes as UTF-8 markup: UTF-16 with its byte-order mark (or, without
// one, little-endian UTF-16 that begins with "<") is decoded, a UTF-8 mark dropped, and the prefix
// HtmlForSelection adds taken off again.
std::string HtmlFromSelection(std::string_view bytes);

class DesktopClipboard : public engine::ClipboardBackend {
 public:
  // Makes the process's desktop clipboard the clipboard's backend on the first call that finds a
  // display (main process, main thread); later calls do nothing.
  static void EnsureForProcess();
  // At quit: what the application put on the clipboard is handed to the desktop's clipboard
  // manager, where one runs, to stay after the application (a bounded wait, serving the
  // manager's requests; nothing when the application holds no clipboard or no manager runs).
  static void HandOffForProcess();

  explicit DesktopClipboard(platform::x11::XConnection* connection);
  DesktopClipboard(const DesktopClipboard&) = delete;
  DesktopClipboard& operator=(const DesktopClipboard&) = delete;
  ~DesktopClipboard() override;

  platform::x11::XSelections* selections() const { return selections_.get(); }

  // engine::ClipboardBackend:
  void OnBufferChanged(engine::ClipboardBuffer buffer, const std::map<std::u16string, std::string>& contents) override;
  std::optional<std::vector<std::u16string>> ReadFormats(engine::ClipboardBuffer buffer) override;
  std::optional<std::string> ReadFormat(engine::ClipboardBuffer buffer, const std::u16string& format) override;

 private:
  platform::x11::XConnection* connection_;
  std::unique_ptr<platform::x11::XSelections> selections_;
  int32_t loss_observer_ = 0;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_DESKTOP_CLIPBOARD_H_
