// Another program's text/html bytes as the desktop clipboard reads them. Any bytes read as markup;
// markup that the clipboard offers behind its charset prefix reads back as itself; bytes with no
// byte-order mark, no UTF-16 look and no prefix read back unchanged. Shared by the fuzzer and the
// corpus test.
#ifndef BRONTILE_FUZZ_RUNTIME_COMMON_CLIPBOARD_HTML_INPUT_H_
#define BRONTILE_FUZZ_RUNTIME_COMMON_CLIPBOARD_HTML_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_assert.h"
#include "runtime/common/desktop_clipboard.h"

namespace fuzz {

inline void FeedClipboardHtml(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string markup = runtime::HtmlFromSelection(bytes);
  const std::string offered = runtime::HtmlForSelection(markup);
  if (offered != markup) FUZZ_ASSERT(runtime::HtmlFromSelection(offered) == markup);
  const bool marked = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xEF\xBB\xBF");
  const bool utf16_look = size >= 2 && size % 2 == 0 && bytes[0] == '<' && bytes[1] == '\0';
  if (!marked && !utf16_look && !bytes.starts_with("<meta charset=\"utf-8\">")) FUZZ_ASSERT(markup == bytes);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_RUNTIME_COMMON_CLIPBOARD_HTML_INPUT_H_
