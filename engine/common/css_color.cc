/*
 * Parses a CSS colour string into a 32-bit value with alpha in the top byte, then red, green and
 * blue. ParseCssColor trims and lowercases the text, then takes one route: hex digits, functional
 * notation, the transparent keyword, or a binary search of the name table. Functional text is cut
 * up by SplitArguments, each piece is read by ParseComponent, and ParseFunction checks units and
 * converts before Pack builds the result. The helpers rely on lowercase input, and a failure on
 * any route leaves the caller's output untouched.
 */
#include "engine/common/css_color.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace engine {
namespace {

struct NamedColor {
  std::string_view name;
  // Carries no alpha; ParseCssColor adds 0xFF000000 when a name matches.
  uint32_t rgb;
};

// Sorted by name for the binary search below.
constexpr NamedColor kNamedColors[] = {
    {"aliceblue", 0xF0F8FF},       {"antiquewhite", 0xFAEBD7},    {"aqua", 0x00FFFF},
    {"aquamarine", 0x7FFFD4},      {"azure", 0xF0FFFF},           {"beige", 0xF5F5DC},
    {"bisque", 0xFFE4C4},          {"black", 0x000000},           {"blanchedalmond", 0xFFEBCD},
    {"blue", 0x0000FF},            {"blueviolet", 0x8A2BE2},      {"brown", 0xA52A2A},
    {"burlywood", 0xDEB887},       {"cadetblue", 0x5F9EA0},       {"chartreuse", 0x7FFF00},
    {"chocolate", 0xD2691E},       {"coral", 0xFF7F50},           {"cornflowerblue", 0x6495ED},
    {"cornsilk", 0xFFF8DC},        {"crimson", 0xDC143C},         {"cyan", 0x00FFFF},
    {"darkblue", 0x00008B},        {"darkcyan", 0x008B8B},        {"darkgoldenrod", 0xB8860B},
    {"darkgray", 0xA9A9A9},        {"darkgreen", 0x006400},       {"darkgrey", 0xA9A9A9},
    {"darkkhaki", 0xBDB76B},       {"darkmagenta", 0x8B008B},     {"darkolivegreen", 0x556B2F},
    {"darkorange", 0xFF8C00},      {"darkorchid", 0x9932CC},      {"darkred", 0x8B0000},
    {"darksalmon", 0xE9967A},      {"darkseagreen", 0x8FBC8F},    {"darkslateblue", 0x483D8B},
    {"darkslategray", 0x2F4F4F},   {"darkslategrey", 0x2F4F4F},   {"darkturquoise", 0x00CED1},
    {"darkviolet", 0x9400D3},      {"deeppink", 0xFF1493},        {"deepskyblue", 0x00BFFF},
    {"dimgray", 0x696969},         {"dimgrey", 0x696969},         {"dodgerblue", 0x1E90FF},
    {"firebrick", 0xB22222},       {"floralwhite", 0xFFFAF0},     {"forestgreen", 0x228B22},
    {"fuchsia", 0xFF00FF},         {"gainsboro", 0xDCDCDC},       {"ghostwhite", 0xF8F8FF},
    {"gold", 0xFFD700},            {"goldenrod", 0xDAA520},       {"gray", 0x808080},
    {"green", 0x008000},           {"greenyellow", 0xADFF2F},     {"grey", 0x808080},
    {"honeydew", 0xF0FFF0},        {"hotpink", 0xFF69B4},         {"indianred", 0xCD5C5C},
    {"indigo", 0x4B0082},          {"ivory", 0xFFFFF0},           {"khaki", 0xF0E68C},
    {"lavender", 0xE6E6FA},        {"lavenderblush", 0xFFF0F5},   {"lawngreen", 0x7CFC00},
    {"lemonchiffon", 0xFFFACD},    {"lightblue", 0xADD8E6},       {"lightcoral", 0xF08080},
    {"lightcyan", 0xE0FFFF},       {"lightgoldenrodyellow", 0xFAFAD2}, {"lightgray", 0xD3D3D3},
    {"lightgreen", 0x90EE90},      {"lightgrey", 0xD3D3D3},       {"lightpink", 0xFFB6C1},
    {"lightsalmon", 0xFFA07A},     {"lightseagreen", 0x20B2AA},   {"lightskyblue", 0x87CEFA},
    {"lightslategray", 0x778899},  {"lightslategrey", 0x778899},  {"lightsteelblue", 0xB0C4DE},
    {"lightyellow", 0xFFFFE0},     {"lime", 0x00FF00},            {"limegreen", 0x32CD32},
    {"linen", 0xFAF0E6},           {"magenta", 0xFF00FF},         {"maroon", 0x800000},
    {"mediumaquamarine", 0x66CDAA}, {"mediumblue", 0x0000CD},     {"mediumorchid", 0xBA55D3},
    {"mediumpurple", 0x9370DB},    {"mediumseagreen", 0x3CB371},  {"mediumslateblue", 0x7B68EE},
    {"mediumspringgreen", 0x00FA9A}, {"mediumturquoise", 0x48D1CC}, {"mediumvioletred", 0xC71585},
    {"midnightblue", 0x191970},    {"mintcream", 0xF5FFFA},       {"mistyrose", 0xFFE4E1},
    {"moccasin", 0xFFE4B5},        {"navajowhite", 0xFFDEAD},     {"navy", 0x000080},
    {"oldlace", 0xFDF5E6},         {"olive", 0x808000},           {"olivedrab", 0x6B8E23},
    {"orange", 0xFFA500},          {"orangered", 0xFF4500},       {"orchid", 0xDA70D6},
    {"palegoldenrod", 0xEEE8AA},   {"palegreen", 0x98FB98},       {"paleturquoise", 0xAFEEEE},
    {"palevioletred", 0xDB7093},   {"papayawhip", 0xFFEFD5},      {"peachpuff", 0xFFDAB9},
    {"peru", 0xCD853F},            {"pink", 0xFFC0CB},            {"plum", 0xDDA0DD},
    {"powderblue", 0xB0E0E6},      {"purple", 0x800080},          {"rebeccapurple", 0x663399},
    {"red", 0xFF0000},             {"rosybrown", 0xBC8F8F},       {"royalblue", 0x4169E1},
    {"saddlebrown", 0x8B4513},     {"salmon", 0xFA8072},          {"sandybrown", 0xF4A460},
    {"seagreen", 0x2E8B57},        {"seashell", 0xFFF5EE},        {"sienna", 0xA0522D},
    {"silver", 0xC0C0C0},          {"skyblue", 0x87CEEB},         {"slateblue", 0x6A5ACD},
    {"slategray", 0x708090},       {"slategrey", 0x708090},       {"snow", 0xFFFAFA},
    {"springgreen", 0x00FF7F},     {"steelblue", 0x4682B4},       {"tan", 0xD2B48C},
    {"teal", 0x008080},            {"thistle", 0xD8BFD8},         {"tomato", 0xFF6347},
    {"turquoise", 0x40E0D0},       {"violet", 0xEE82EE},          {"wheat", 0xF5DEB3},
    {"white", 0xFFFFFF},           {"whitesmoke", 0xF5F5F5},      {"yellow", 0xFFFF00},
    {"yellowgreen", 0x9ACD32},
};

// The strict comparison rejects duplicates as well as misplaced names. It runs at compile time, so
// a bad insertion stops the build instead of making lookups miss.
constexpr bool NamesSorted() {
  for (size_t i = 1; i < std::size(kNamedColors); ++i)
    if (!(kNamedColors[i - 1].name < kNamedColors[i].name)) return false;
  return true;
}
static_assert(NamesSorted(), "the colour names must stay sorted");

// Unlike isspace, this ignores the locale and does not accept the vertical tab.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Uppercase digits give -1 here; ParseCssColor has lowered them before the call.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

uint32_t Pack(double a, double r, double g, double b) {
  // Clamping before rounding keeps each channel within 8 bits, so none spills into its neighbour
  // when shifted. Halves round up: alpha 0.5 gives 127.5, stored as 128 (0x80).
  auto channel = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 255.0))); };
  return channel(a * 255.0) << 24 | channel(r) << 16 | channel(g) << 8 | channel(b);
}

std::optional<uint32_t> ParseHex(std::string_view digits) {
  uint32_t values[8];
  // Keeps the loop below within the eight slots of values.
  if (digits.size() > 8) return std::nullopt;
  for (size_t i = 0; i < digits.size(); ++i) {
    int v = HexDigit(digits[i]);
    if (v < 0) return std::nullopt;
    values[i] = static_cast<uint32_t>(v);
  }
  switch (digits.size()) {
    case 3:
    case 4: {
      // One digit stands for itself doubled, and d * 16 + d is d * 17: 8 becomes 0x88 and f
      // becomes 0xFF. So "#f80" gives 0xFFFF8800.
      uint32_t a = digits.size() == 4 ? values[3] * 17 : 0xFF;
      return a << 24 | values[0] * 17 << 16 | values[1] * 17 << 8 | values[2] * 17;
    }
    case 6:
    case 8: {
      // Joins the digits at i and i + 1 into a byte. Alpha is written last in the text but stored
      // on top: "#11223380" gives 0x80112233.
      auto pair = [&](int i) { return values[i] * 16 + values[i + 1]; };
      uint32_t a = digits.size() == 8 ? pair(6) : 0xFF;
      return a << 24 | pair(0) << 16 | pair(2) << 8 | pair(4);
    }
    // Lengths 0, 1, 2, 5 and 7 end here.
    default:
      return std::nullopt;
  }
}

// One component of a functional notation: a CSS number with an optional unit or "%".
struct Component {
  double value = 0;
  std::string unit;  // "", "%", or letters
};

// Scans the longest number at the front and takes all that follows as the unit, so "-12.5deg"
// gives -12.5 and "deg". A sign is stepped over but stays in the text handed to strtod.
std::optional<Component> ParseComponent(std::string_view text) {
  size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  size_t digits_begin = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  size_t integer_digits = at - digits_begin;
  size_t fraction_digits = 0;
  if (at < text.size() && text[at] == '.') {
    size_t fraction_begin = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    fraction_digits = at - fraction_begin;
    // A dot needs a digit after it: ".5" is accepted, "5." is not.
    if (fraction_digits == 0) return std::nullopt;
  }
  if (integer_digits + fraction_digits == 0) return std::nullopt;
  // The 'e' belongs to the number only when a digit follows, with or without a sign. "1e2" is 100,
  // while "2em" stays 2 with the unit "em".
  if (at + 1 < text.size() && text[at] == 'e') {
    size_t exponent = at + 1;
    if (text[exponent] == '+' || text[exponent] == '-') ++exponent;
    if (exponent < text.size() && text[exponent] >= '0' && text[exponent] <= '9') {
      at = exponent;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    }
  }
  Component component;
  // The copy supplies the terminating null that strtod needs and a string_view lacks. Only the
  // scanned characters are passed, so other forms strtod knows, such as "inf" or hex, do not get
  // in.
  component.value = std::strtod(std::string(text.substr(0, at)).c_str(), nullptr);
  // A number too large for a double, such as 1e999, comes back as infinity and is refused.
  if (!std::isfinite(component.value)) return std::nullopt;
  component.unit = std::string(text.substr(at));
  // An empty unit passes, because all_of is true for an empty range.
  if (component.unit != "%" && !std::all_of(component.unit.begin(), component.unit.end(),
                                            [](char c) { return c >= 'a' && c <= 'z'; }))
    return std::nullopt;
  return component;
}

// "a, b, c[, d]" or "a b c[ / d]": the components and whether an alpha was given.
bool SplitArguments(std::string_view text, std::vector<std::string_view>* parts) {
  // A single comma anywhere commits the whole text to the comma form; the two forms cannot be
  // mixed.
  const bool commas = text.find(',') != std::string_view::npos;
  auto trim = [](std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
  };
  if (commas) {
    if (text.find('/') != std::string_view::npos) return false;
    size_t start = 0;
    while (true) {
      size_t comma = text.find(',', start);
      std::string_view part = trim(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
      // Catches doubled, leading and trailing commas, as in "1,,3".
      if (part.empty()) return false;
      // The part is already trimmed, so a space left inside means two values without a comma, as
      // in "1 2, 3, 4".
      for (char c : part)
        if (IsSpace(c)) return false;
      parts->push_back(part);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return parts->size() == 3 || parts->size() == 4;
  }
  // Space form: three components, then optionally "/" and the alpha.
  size_t slash = text.find('/');
  std::string_view colour = slash == std::string_view::npos ? text : text.substr(0, slash);
  size_t at = 0;
  while (at < colour.size()) {
    while (at < colour.size() && IsSpace(colour[at])) ++at;
    size_t begin = at;
    while (at < colour.size() && !IsSpace(colour[at])) ++at;
    // Trailing spaces leave begin equal to at, and no empty part is added.
    if (at > begin) parts->push_back(colour.substr(begin, at - begin));
  }
  if (parts->size() != 3) return false;
  if (slash != std::string_view::npos) {
    // The slash needs no spaces around it: "1 2 3/0.5" and "1 2 3 / 0.5" split alike.
    std::string_view alpha = trim(text.substr(slash + 1));
    if (alpha.empty() || alpha.find('/') != std::string_view::npos) return false;
    for (char c : alpha)
      if (IsSpace(c)) return false;
    parts->push_back(alpha);
  }
  return true;
}

// "50%" and "0.5" both give 0.5. Values out of range are clamped rather than refused, but any
// other unit fails.
std::optional<double> AlphaOf(const Component& c) {
  if (c.unit == "%") return std::clamp(c.value / 100.0, 0.0, 1.0);
  if (!c.unit.empty()) return std::nullopt;
  return std::clamp(c.value, 0.0, 1.0);
}

std::optional<double> HueDegrees(const Component& c) {
  constexpr double kPi = 3.14159265358979323846;
  if (c.unit.empty() || c.unit == "deg") return c.value;
  if (c.unit == "rad") return c.value * 180.0 / kPi;
  // A full turn is 400 gradians, so 100grad becomes 90 degrees.
  if (c.unit == "grad") return c.value * 0.9;
  if (c.unit == "turn") return c.value * 360.0;
  return std::nullopt;
}

// Gives one channel, 0 to 1, for a hue h in turns. It climbs from m1 to m2 over the first sixth of
// the circle, holds m2 up to one half, falls back by two thirds and stays at m1. Callers shift a
// hue from 0 to 1 by at most a third, so a single wrap each way is enough.
double HueToChannel(double m1, double m2, double h) {
  if (h < 0) h += 1;
  if (h > 1) h -= 1;
  if (h * 6 < 1) return m1 + (m2 - m1) * h * 6;
  if (h * 2 < 1) return m2;
  if (h * 3 < 2) return m1 + (m2 - m1) * (2.0 / 3.0 - h) * 6;
  return m1;
}

std::optional<uint32_t> ParseFunction(std::string_view name, std::string_view arguments) {
  std::vector<std::string_view> parts;
  if (!SplitArguments(arguments, &parts)) return std::nullopt;
  std::vector<Component> components;
  for (std::string_view part : parts) {
    std::optional<Component> component = ParseComponent(part);
    if (!component) return std::nullopt;
    components.push_back(*component);
  }
  // Opaque unless a fourth component is given, which either spelling of the function name allows.
  double alpha = 1.0;
  if (components.size() == 4) {
    std::optional<double> a = AlphaOf(components[3]);
    if (!a) return std::nullopt;
    alpha = *a;
  }
  if (name == "rgb" || name == "rgba") {
    double channels[3];
    for (int i = 0; i < 3; ++i) {
      const Component& c = components[i];
      // Percentages and plain numbers may be mixed between channels. Nothing is clamped here
      // because Pack does it: rgb(300, 0, 0) comes out the same as rgb(255, 0, 0).
      if (c.unit == "%") channels[i] = c.value * 255.0 / 100.0;
      else if (c.unit.empty()) channels[i] = c.value;
      else return std::nullopt;
    }
    return Pack(alpha, channels[0], channels[1], channels[2]);
  }
  // Only hsl and hsla reach this point, since the caller lets through just four names.
  std::optional<double> hue = HueDegrees(components[0]);
  if (!hue) return std::nullopt;
  double sl[2];
  for (int i = 0; i < 2; ++i) {
    const Component& c = components[i + 1];
    // A bare number counts as a percentage, so 50 and 50% mean the same.
    if (c.unit != "%" && c.unit.empty() == false) return std::nullopt;
    sl[i] = std::clamp(c.value / 100.0, 0.0, 1.0);
  }
  // fmod keeps the sign of its first argument, hence the correction below: -120 becomes 240, then
  // two thirds of a turn.
  double h = std::fmod(*hue, 360.0);
  if (h < 0) h += 360.0;
  h /= 360.0;
  const double s = sl[0], l = sl[1];
  // m2 and m1 are the highest and lowest channel levels. For hsl(120, 100%, 50%) they are 1 and 0;
  // the hue is 1/3, so red is looked up at 2/3 (0), green at 1/3 (1) and blue at 0 (0), giving
  // 0xFF00FF00. With zero saturation both equal l, which is a grey.
  const double m2 = l <= 0.5 ? l * (s + 1) : l + s - l * s;
  const double m1 = l * 2 - m2;
  return Pack(alpha, HueToChannel(m1, m2, h + 1.0 / 3.0) * 255.0, HueToChannel(m1, m2, h) * 255.0,
              HueToChannel(m1, m2, h - 1.0 / 3.0) * 255.0);
}

}  // namespace

bool ParseCssColor(std::string_view text, uint32_t* argb) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  if (text.empty()) return false;
  // The views passed to the helpers point into this copy, so it must live until they return.
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::optional<uint32_t> colour;
  if (lower.front() == '#') {
    colour = ParseHex(std::string_view(lower).substr(1));
  } else if (size_t open = lower.find('('); open != std::string::npos) {
    std::string_view name = std::string_view(lower).substr(0, open);
    // The name must touch the bracket, so "rgb (1, 2, 3)" fails. The final ')' also guarantees at
    // least open + 2 characters, so the length below cannot wrap; "rgb()" passes an empty argument
    // text, which SplitArguments refuses.
    if ((name == "rgb" || name == "rgba" || name == "hsl" || name == "hsla") && lower.back() == ')')
      colour = ParseFunction(name, std::string_view(lower).substr(open + 1, lower.size() - open - 2));
  } else if (lower == "transparent") {
    // Kept out of the table because table entries are always made opaque.
    colour = 0x00000000;
  } else {
    auto it = std::lower_bound(std::begin(kNamedColors), std::end(kNamedColors), lower,
                               [](const NamedColor& entry, const std::string& name) { return entry.name < name; });
    // lower_bound gives the first name not less than the text, which for an unknown word is just a
    // neighbour or the end, so equality must be checked.
    if (it != std::end(kNamedColors) && it->name == lower) colour = 0xFF000000 | it->rgb;
  }
  if (!colour) return false;
  *argb = *colour;
  return true;
}

}  // namespace engine
