// Another program's clipboard HTML through the desktop clipboard's reader
// (fuzz/runtime_common/clipboard_html_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/runtime_common/clipboard_html_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedClipboardHtml(data, size);
  return 0;
}
