// The reader of the style sheets pages write: CSS tokens as the syntax of CSS makes them (escapes,
// strings, urls, numbers with their units, comments dropped), then rules and declarations with the
// web's error recovery: a declaration that does not read is dropped and the next one read, a rule
// whose selector does not parse is dropped whole, an unclosed block or string closes at the end of
// the text. Style rules, @media, @supports, @import, @layer (statements and blocks), @keyframes
// with its keyframes, @font-face, @page, @charset (dropped), @namespace (kept) and every other
// at-rule kept as an unknown rule with its text.
// A declaration's value is written again from its tokens: comments gone, each run of white space
// one space, none at either end. Nothing here throws or fails on any input.
#ifndef BRONTILE_ENGINE_RENDERER_CSS_READER_H_
#define BRONTILE_ENGINE_RENDERER_CSS_READER_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::css {

struct Declaration {
  std::string name;  // lower case; a custom property (--x) as written
  std::string value;
  bool important = false;
};

// Of one complex selector of a rule's list: its text and its specificity (ids, classes with
// attributes and pseudo-classes, types with pseudo-elements).
// `match` is the text matched against elements: pseudo-classes of states this engine never has
// (:hover, :active, :visited, :focus-visible, :target, :lang(), ...) written as ":not(*)", so a
// rule naming one is kept and matches as those states stand (never on).
struct Selector {
  std::string text;
  std::array<uint32_t, 3> specificity{};
  std::string match;
};

struct Rule {
  enum class Kind {
    kStyle, kMedia, kSupports, kImport, kLayerBlock, kLayerStatement, kFontFace, kPage, kNamespace, kKeyframes,
    kKeyframe, kUnknown
  };
  Kind kind = Kind::kUnknown;
  // kStyle: the selector list as written again; kMedia: the media query list; kSupports: the
  // condition; kImport: the URL; kLayerBlock: the layer's name (empty for an anonymous one);
  // kLayerStatement: the names, comma separated; kNamespace: the prelude; kKeyframes: the name
  // (an identifier, or a string's value); kKeyframe: its offsets as percentages, comma separated
  // ("from" as 0%, "to" as 100%); kUnknown: the at-rule's name with its "@".
  std::string prelude;
  std::vector<Selector> selectors;           // kStyle
  std::vector<Declaration> declarations;     // kStyle, kFontFace, kPage, kKeyframe (none !important)
  std::vector<Rule> rules;                   // kMedia, kSupports, kLayerBlock, kKeyframes
  std::string media;                         // kImport: its media query list
  std::optional<std::string> layer;          // kImport: layer (empty) or layer(name)
  std::string supports;                      // kImport: its supports() condition
  std::string text;                          // the whole rule as written again (kUnknown, kNamespace)
};

struct StyleSheet {
  std::vector<Rule> rules;
};

// Sheets longer than this read as empty; rules nested deeper than kMaxRuleNesting are kept as
// unknown rules.
inline constexpr size_t kMaxStyleSheetBytes = 16 * 1024 * 1024;
inline constexpr size_t kMaxRuleNesting = 24;

// Whether a selector list (the rule's match texts, comma separated) is one the page's selector
// reader takes; null takes every list. The reader links nothing else (its fuzzer links it alone).
using SelectorCheck = bool (*)(std::string_view list);

// A whole sheet (a style element's text, a linked sheet's, replace()'s). @import rules after any
// other rule but @charset and @layer statements are dropped, as the web does.
StyleSheet ParseStyleSheet(std::string_view text, SelectorCheck check = nullptr);
// A list of declarations (a style attribute, cssText).
std::vector<Declaration> ParseDeclarations(std::string_view text);
// Exactly one rule (insertRule): empty when the text is not one rule that reads.
std::optional<Rule> ParseRule(std::string_view text, SelectorCheck check = nullptr);
// Exactly one keyframe rule ("50% { ... }", appendRule): empty when it does not read.
std::optional<Rule> ParseKeyframe(std::string_view text);
// A keyframe's offsets (keyText) as a kKeyframe's prelude; empty when they do not read.
std::optional<std::string> ParseKeyframeSelector(std::string_view text);
// One declaration's value alone (setProperty): empty when it holds a top-level ";" or "!", or an
// unclosed block; `important` is not read here.
std::optional<std::string> NormalizeValue(std::string_view text);

// `rules` as JSON for the page's script: an array of objects with "k" (the kind's name: style,
// media, supports, import, layer, layers, font-face, page, namespace, keyframes, keyframe, unknown), "p" (prelude),
// "s" ([[text, a, b, c, match], ...]), "d" ([[name, value, important], ...]), "r" (nested rules), and
// "m", "l", "u", "t" for an import's media, layer, supports and a rule's text.
std::string RulesToJson(const std::vector<Rule>& rules);
std::string DeclarationsToJson(const std::vector<Declaration>& declarations);

}  // namespace engine::css

#endif  // BRONTILE_ENGINE_RENDERER_CSS_READER_H_
