#include "runtime/common/color_string.h"

#include <algorithm>
#include <cstdio>

#include "engine/common/css_color.h"

namespace runtime {
namespace {

constexpr uint32_t kOpaqueWhite = 0xFFFFFFFF;
constexpr char kRgbPattern[] = "rgb(%d,%d,%d)";
constexpr char kRgbaPattern[] = "%02x%02x%02x%02x";
constexpr char kRgbaPrefix[] = "#";
static_assert(sizeof(kRgbPattern) - 1 == 13 && sizeof(kRgbaPattern) - 1 == 16 && sizeof(kRgbaPrefix) - 1 == 1);

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int Component(uint32_t argb, int shift) { return static_cast<int>((argb >> shift) & 0xFF); }

}  // namespace

bool TryParseColorString(std::string_view text, uint32_t* out) {
  std::string css(text);
  // "#" + alpha + red + green + blue becomes the CSS order "#" + red + green + blue + alpha.
  if ((text.size() == 5 || text.size() == 9) && text.front() == '#' &&
      std::all_of(text.begin() + 1, text.end(), IsHexDigit)) {
    const size_t alpha_digits = text.size() == 5 ? 1 : 2;
    css = "#" + std::string(text.substr(1 + alpha_digits)) + std::string(text.substr(1, alpha_digits));
  }
  return engine::ParseCssColor(css, out);
}

uint32_t ParseColorString(std::string_view text) {
  uint32_t colour = kOpaqueWhite;
  return TryParseColorString(text, &colour) ? colour : kOpaqueWhite;
}

std::string FormatRgbColor(uint32_t argb) {
  char text[sizeof("rgb(255,255,255)")];
  std::snprintf(text, sizeof(text), kRgbPattern, Component(argb, 16), Component(argb, 8), Component(argb, 0));
  return text;
}

std::string FormatRgbaColor(uint32_t argb, bool with_prefix) {
  char text[17];
  std::snprintf(text, sizeof(text), kRgbaPattern, Component(argb, 16), Component(argb, 8), Component(argb, 0),
                Component(argb, 24));
  return with_prefix ? kRgbaPrefix + std::string(text) : std::string(text);
}

}  // namespace runtime
