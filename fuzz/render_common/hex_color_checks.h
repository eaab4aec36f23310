// The hex colour harness's check, shared with its corpus test: an accepted text has one of the
// four lengths, and the colour written back as "#rrggbbaa" parses to the same colour.
#ifndef BRONTILE_FUZZ_RENDER_COMMON_HEX_COLOR_CHECKS_H_
#define BRONTILE_FUZZ_RENDER_COMMON_HEX_COLOR_CHECKS_H_

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "render_common/helpers/hex_color.h"

namespace fuzz {

inline bool CheckHexColorText(std::string_view text) {
  uint32_t color = 0;
  if (!render_common::ParseHexColor(text, &color)) return true;
  if (text.size() != 4 && text.size() != 5 && text.size() != 7 && text.size() != 9) return false;
  if (text.size() == 4 || text.size() == 7) {
    if ((color >> 24) != 0xff) return false;
  }
  char again[10];
  std::snprintf(again, sizeof again, "#%06x%02x", color & 0xffffff, color >> 24);
  uint32_t reread = 0;
  return render_common::ParseHexColor(again, &reread) && reread == color;
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_RENDER_COMMON_HEX_COLOR_CHECKS_H_
