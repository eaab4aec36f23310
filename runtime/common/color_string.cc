#include "runtime/common/color_string.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace runtime {
namespace {

constexpr uint32_t kOpaqueWhite = 0xFFFFFFFF;

struct NamedColor {
  std::string_view name;
  uint32_t argb;
};

constexpr NamedColor kNamedColors[] = {
    {"aqua", 0xFF00FFFF},   {"black", 0xFF000000},  {"blue", 0xFF0000FF},    {"cyan", 0xFF00FFFF},
    {"fuchsia", 0xFFFF00FF}, {"gray", 0xFF808080},  {"green", 0xFF008000},   {"grey", 0xFF808080},
    {"lime", 0xFF00FF00},   {"magenta", 0xFFFF00FF}, {"maroon", 0xFF800000}, {"navy", 0xFF000080},
    {"olive", 0xFF808000},  {"orange", 0xFFFFA500}, {"purple", 0xFF800080},  {"red", 0xFFFF0000},
    {"silver", 0xFFC0C0C0}, {"teal", 0xFF008080},   {"transparent", 0x00000000}, {"white", 0xFFFFFFFF},
    {"yellow", 0xFFFFFF00},
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ParseHex(std::string_view digits, uint32_t* out) {
  std::vector<int> values;
  for (char c : digits) {
    int value = HexValue(c);
    if (value < 0) return false;
    values.push_back(value);
  }
  uint32_t a = 0xFF, r, g, b;
  switch (values.size()) {
    case 4:
      a = values[0] * 17;
      values.erase(values.begin());
      [[fallthrough]];
    case 3:
      r = values[0] * 17;
      g = values[1] * 17;
      b = values[2] * 17;
      break;
    case 8:
      a = values[0] * 16 + values[1];
      values.erase(values.begin(), values.begin() + 2);
      [[fallthrough]];
    case 6:
      r = values[0] * 16 + values[1];
      g = values[2] * 16 + values[3];
      b = values[4] * 16 + values[5];
      break;
    default:
      return false;
  }
  *out = (a << 24) | (r << 16) | (g << 8) | b;
  return true;
}

// "r, g, b" or "r, g, b, a": integers 0-255 and an alpha from 0 to 1.
bool ParseComponents(std::string_view list, bool with_alpha, uint32_t* out) {
  std::vector<double> values;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string part(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    const char* begin = part.c_str();
    char* end = nullptr;
    double value = std::strtod(begin, &end);
    while (end && *end == ' ') ++end;
    if (end == begin || !end || *end != '\0' || !std::isfinite(value)) return false;
    values.push_back(value);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (values.size() != (with_alpha ? 4u : 3u)) return false;
  uint32_t components[3];
  for (int i = 0; i < 3; ++i) {
    if (values[i] < 0 || values[i] > 255 || std::trunc(values[i]) != values[i]) return false;
    components[i] = static_cast<uint32_t>(values[i]);
  }
  uint32_t alpha = 0xFF;
  if (with_alpha) {
    if (values[3] < 0 || values[3] > 1) return false;
    alpha = static_cast<uint32_t>(std::lround(values[3] * 255));
  }
  *out = (alpha << 24) | (components[0] << 16) | (components[1] << 8) | components[2];
  return true;
}

}  // namespace

bool TryParseColorString(std::string_view text, uint32_t* out) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  std::string_view colour = lower;
  if (colour.front() == '#') return ParseHex(colour.substr(1), out);
  for (bool with_alpha : {false, true}) {
    std::string_view prefix = with_alpha ? "rgba(" : "rgb(";
    if (colour.substr(0, prefix.size()) == prefix && colour.back() == ')')
      return ParseComponents(colour.substr(prefix.size(), colour.size() - prefix.size() - 1), with_alpha, out);
  }
  for (const NamedColor& named : kNamedColors) {
    if (named.name == colour) {
      *out = named.argb;
      return true;
    }
  }
  return false;
}

uint32_t ParseColorString(std::string_view text) {
  uint32_t colour = kOpaqueWhite;
  TryParseColorString(text, &colour);
  return colour;
}

}  // namespace runtime
