// CSS colour text: whatever parses gives a colour whose "#rrggbbaa" form parses back to it; the
// first byte also walks the keyboard layout's tables.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "engine/common/css_color.h"
#include "engine/common/keyboard_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  uint32_t argb = 0;
  if (engine::ParseCssColor(text, &argb)) {
    char hex[10];
    std::snprintf(hex, sizeof(hex), "#%02x%02x%02x%02x", (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF,
                  argb >> 24);
    uint32_t back = 0;
    if (!engine::ParseCssColor(hex, &back) || back != argb) __builtin_trap();
  }
  if (size > 0) {
    const int32_t code = engine::UsLayoutKeyboardCodeToDomCode(data[0]);
    int32_t key = 0;
    if (engine::UsLayoutDomCodeToDomKey(code, size > 1 ? data[1] << 1 : 0, &key)) (void)engine::DomKeyToText(key);
    (void)engine::DomCodeToText(code);
  }
  return 0;
}
