// The URL Pattern standard's generation of a pattern string and of a regular expression from a
// component's part list.
#include <cctype>

#include "base/logging.h"
#include "render_common/network/router_rules.h"

namespace render_common {
namespace {

// Makes the text match literally inside a regular expression: "a.b" becomes "a\.b".
std::string EscapeRegexp(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// The set differs from EscapeRegexp because pattern syntax has other special characters: ":"
// starts a name and braces form a group, while "." and "/" are ordinary text.
std::string EscapePattern(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

const char* ModifierText(int32_t modifier) {
  switch (modifier) {
    case PatternPart::kZeroOrMore: return "*";
    case PatternPart::kOptional: return "?";
    case PatternPart::kOneOrMore: return "+";
    default: return "";
  }
}

// A lazy run of at least one character that is not the delimiter; for the pathname's "/" it is
// "[^\/]+?".
std::string SegmentWildcard(const UrlPatternComponentOptions& options) {
  return "[^" + EscapeRegexp(options.delimiter) + "]+?";
}

// Bytes from 0x80 up count as name characters, so each byte of a non-ASCII UTF-8 character does.
// The casts keep negative char values out of isalnum, where they are undefined.
bool IsNameCodePoint(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

bool StartsWithDigit(std::string_view text) {
  return !text.empty() && std::isdigit(static_cast<unsigned char>(text[0]));
}

// Joins the parts between "^" and "$". Each part that is not fixed text yields exactly one
// capturing group of its own; the helper groups are written "(?:" so that they don't shift the
// numbering.
std::string GenerateRegex(const std::vector<PatternPart>& parts, const UrlPatternComponentOptions& options) {
  std::string result = options.ignore_case ? "(?i)^" : "^";
  for (const PatternPart& part : parts) {
    const std::string modifier = ModifierText(part.modifier);
    if (part.kind == PatternPart::kFixedText) {
      // With a modifier the text needs a group, or the modifier would bind to its last character
      // only: optional "ab" becomes "(?:ab)?".
      if (part.modifier == PatternPart::kNone)
        result += EscapeRegexp(part.value);
      else
        result += "(?:" + EscapeRegexp(part.value) + ")" + modifier;
      continue;
    }
    // The part's own value is used only for the regexp kind; both wildcard kinds replace it.
    std::string value = part.value;
    if (part.kind == PatternPart::kSegmentWildcard) value = SegmentWildcard(options);
    if (part.kind == PatternPart::kFullWildcard) value = ".*";
    const bool single = part.modifier == PatternPart::kNone || part.modifier == PatternPart::kOptional;
    // For a repeated part the capture encloses the whole repetition, as in "((?:x)*)". Written
    // "(x)*", the group would hold just the last round.
    if (part.prefix.empty() && part.suffix.empty()) {
      if (single)
        result += "(" + value + ")" + modifier;
      else
        result += "((?:" + value + ")" + modifier + ")";
      continue;
    }
    const std::string prefix = EscapeRegexp(part.prefix), suffix = EscapeRegexp(part.suffix);
    if (single) {
      result += "(?:" + prefix + "(" + value + ")" + suffix + ")" + modifier;
      continue;
    }
    // Between two rounds the suffix of one and the prefix of the next must appear, while the
    // outermost prefix and suffix stay outside the capture. One or more segments with prefix "/"
    // give "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))", which captures "a/b" from "/a/b". This form
    // demands one round, so zero-or-more makes the whole group optional with "?".
    result += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" + suffix + ")";
    if (part.modifier == PatternPart::kZeroOrMore) result += "?";
  }
  return result + "$";
}

// Writes the parts back as pattern text. Most of the work is deciding when braces or the longer
// "(.*)" are needed so that neighbouring parts don't run together when the text is parsed again.
std::string GeneratePattern(const std::vector<PatternPart>& parts, const UrlPatternComponentOptions& options) {
  std::string result;
  for (size_t i = 0; i < parts.size(); ++i) {
    const PatternPart& part = parts[i];
    const PatternPart* previous = i > 0 ? &parts[i - 1] : nullptr;
    const PatternPart* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    const std::string modifier = ModifierText(part.modifier);
    if (part.kind == PatternPart::kFixedText) {
      if (part.modifier == PatternPart::kNone)
        result += EscapePattern(part.value);
      else
        result += "{" + EscapePattern(part.value) + "}" + modifier;
      continue;
    }
    // A name starting with a digit, such as "0", is treated as a number given to an unnamed group
    // and is not written out.
    const bool custom_name = !part.name.empty() && !StartsWithDigit(part.name);
    // Braces are needed for a suffix or for a prefix other than the component's default. In a
    // pathname, prefix "/" gives "/:id", but prefix "-" gives "{-:id}".
    bool grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    if (!grouping && custom_name && part.kind == PatternPart::kSegmentWildcard &&
        part.modifier == PatternPart::kNone && next && next->prefix.empty() && next->suffix.empty()) {
      // Without braces the name would absorb what follows: ":id" before the text "x" would read as
      // ":idx", so "{:id}x" is written. An unnamed group after it, as in ":id(a)", would read as
      // the name's own expression.
      if (next->kind == PatternPart::kFixedText)
        grouping = !next->value.empty() && IsNameCodePoint(next->value[0]);
      else
        grouping = StartsWithDigit(next->name);
    }
    // Here the fixed text before ends in the default prefix although this part has none. Written
    // "/:id", the slash would be parsed as the part's prefix; "/{:id}" keeps it apart. The
    // emptiness checks must precede back() and the index.
    if (!grouping && part.prefix.empty() && previous && previous->kind == PatternPart::kFixedText &&
        !previous->value.empty() && !options.prefix.empty() && previous->value.back() == options.prefix[0])
      grouping = true;
    if (grouping) result += "{";
    result += EscapePattern(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.kind == PatternPart::kRegexp) {
      // The value is already regular expression source, so it is not escaped.
      result += "(" + part.value + ")";
    } else if (part.kind == PatternPart::kSegmentWildcard && !custom_name) {
      result += "(" + SegmentWildcard(options) + ")";
    } else if (part.kind == PatternPart::kFullWildcard) {
      // The short "*" is used only where it can't be taken for a modifier of the part before. Two
      // plain wildcards in a row become "*(.*)", since "**" would read as one wildcard with a
      // modifier. A named one takes the long form, ":name(.*)".
      if (!custom_name && (!previous || previous->kind == PatternPart::kFixedText ||
                           previous->modifier != PatternPart::kNone || grouping || !part.prefix.empty()))
        result += "*";
      else
        result += "(.*)";
    }
    // EscapePattern leaves letters alone, so a suffix "x" would extend the name; the extra
    // backslash gives "{:id\x}".
    if (part.kind == PatternPart::kSegmentWildcard && custom_name && !part.suffix.empty() &&
        IsNameCodePoint(part.suffix[0]))
      result += "\\";
    result += EscapePattern(part.suffix);
    if (grouping) result += "}";
    // Placed after the closing brace so that it covers prefix and suffix as well.
    result += modifier;
  }
  return result;
}

}  // namespace

bool PatternPartsEqual(const PatternPart& a, const PatternPart& b) {
  return a.name == b.name && a.prefix == b.prefix && a.value == b.value && a.suffix == b.suffix &&
         a.modifier == b.modifier;
}

// The delimiter is what a segment wildcard stops at: "." in a hostname, "/" in a pathname. Only
// the pathname has a default prefix; the other components have neither.
UrlPatternComponentOptions UrlPatternComponentOptionsFor(int component, bool ignore_case) {
  UrlPatternComponentOptions options;
  options.ignore_case = ignore_case;
  if (component == kHostnameComponent) options.delimiter = ".";
  if (component == kPathnameComponent) options.delimiter = options.prefix = "/";
  return options;
}

// The component indexes the array without a bounds check, so it must be from 0 to
// kUrlPatternComponentCount - 1.
std::string UrlPatternComponentText(const UrlPatternRecord& pattern, int component) {
  return GeneratePattern(pattern.parts[component], UrlPatternComponentOptionsFor(component, pattern.ignore_case));
}

std::string UrlPatternComponentRegex(const UrlPatternRecord& pattern, int component) {
  std::string regex =
      GenerateRegex(pattern.parts[component], UrlPatternComponentOptionsFor(component, pattern.ignore_case));
  LOG(VERBOSE) << "router pattern regular expression: " << regex;
  return regex;
}

}  // namespace render_common
