/*
 * Formats a result code as unsigned hexadecimal, so -1 gives 0xffffffff, and runs a function
 * unless it is empty.
 */
#include "media/engine_renderer/engine_helpers.h"

#include <sstream>

#include "base/strings/utf.h"

namespace media {

std::u16string FormatHexInt(int32_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << static_cast<uint32_t>(value);
  return base::Utf8ToUtf16(text.str());
}

void CallGuarded(const std::function<void()>& function) {
  if (function) function();
}

}  // namespace media
