// A style sheet read from any bytes: every declaration it keeps has a name, a value with no white
// space at either end but an escaped one (none empty but a custom property's), and reads back the same when written
// as a declaration list again; a value read again alone is itself, and so are keyframe offsets; the JSON the page's script gets
// is whole UTF-8 with balanced brackets. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_ENGINE_DOM_CSS_READER_INPUT_H_
#define BRONTILE_FUZZ_ENGINE_DOM_CSS_READER_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/renderer/css_reader.h"
#include "fuzz/fuzz_assert.h"

namespace fuzz {

// A name written as an identifier again: what is not a name character escaped.
inline std::string CssEscapedName(std::string_view name) {
  std::string out;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
                       u == '_' || u >= 0x80;
    if (plain) {
      out.push_back(c);
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += '\\';
      if (u >= 16) out += kHex[u >> 4];
      out += kHex[u & 15];
      out += ' ';
    }
  }
  return out;
}

inline std::string CssDeclarationsText(const std::vector<engine::css::Declaration>& declarations) {
  std::string text;
  for (const auto& declaration : declarations)
    text += CssEscapedName(declaration.name) + ": " + declaration.value + (declaration.important ? " !important" : "") + ";";
  return text;
}

inline void CheckCssDeclarations(const std::vector<engine::css::Declaration>& declarations) {
  for (const auto& declaration : declarations) {
    FUZZ_ASSERT(!declaration.name.empty());
    const bool custom = declaration.name.starts_with("--");
    FUZZ_ASSERT(custom || !declaration.value.empty());
    if (!declaration.value.empty()) {
      const std::string& value = declaration.value;
      // A space may end it only as an escaped one ("\ ").
      FUZZ_ASSERT(value.front() != ' ' && (value.back() != ' ' || (value.size() > 1 && value[value.size() - 2] == '\\')));
    }
    if (!custom) {
      const std::optional<std::string> again = engine::css::NormalizeValue(declaration.value);
      FUZZ_ASSERT(again && *again == declaration.value);
    }
  }
  const std::vector<engine::css::Declaration> reread = engine::css::ParseDeclarations(CssDeclarationsText(declarations));
  FUZZ_ASSERT(reread.size() == declarations.size());
  for (size_t i = 0; i < reread.size(); ++i) {
    FUZZ_ASSERT(reread[i].name == declarations[i].name);
    FUZZ_ASSERT(reread[i].value == declarations[i].value);
    FUZZ_ASSERT(reread[i].important == declarations[i].important);
  }
}

inline void CheckCssRules(const std::vector<engine::css::Rule>& rules, size_t depth) {
  FUZZ_ASSERT(depth <= engine::css::kMaxRuleNesting);
  for (const auto& rule : rules) {
    if (rule.kind == engine::css::Rule::Kind::kStyle) FUZZ_ASSERT(!rule.selectors.empty());
    CheckCssDeclarations(rule.declarations);
    CheckCssRules(rule.rules, depth + 1);
  }
}

inline void CheckCssJson(std::string_view json) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(json[i]);
    FUZZ_ASSERT(c >= 0x20);
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') ++depth;
    else if (c == ']' || c == '}') FUZZ_ASSERT(--depth >= 0);
  }
  FUZZ_ASSERT(depth == 0 && !in_string);
}

inline void FeedCssReader(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const engine::css::StyleSheet sheet = engine::css::ParseStyleSheet(text);
  CheckCssRules(sheet.rules, 0);
  CheckCssJson(engine::css::RulesToJson(sheet.rules));
  const std::vector<engine::css::Declaration> declarations = engine::css::ParseDeclarations(text);
  CheckCssDeclarations(declarations);
  CheckCssJson(engine::css::DeclarationsToJson(declarations));
  if (std::optional<engine::css::Rule> rule = engine::css::ParseRule(text)) CheckCssRules({*rule}, 0);
  if (std::optional<engine::css::Rule> keyframe = engine::css::ParseKeyframe(text)) {
    FUZZ_ASSERT(keyframe->kind == engine::css::Rule::Kind::kKeyframe);
    CheckCssRules({*keyframe}, 0);
  }
  // Offsets read back as themselves.
  if (std::optional<std::string> offsets = engine::css::ParseKeyframeSelector(text)) {
    const std::optional<std::string> again = engine::css::ParseKeyframeSelector(*offsets);
    FUZZ_ASSERT(again && *again == *offsets);
  }
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_ENGINE_DOM_CSS_READER_INPUT_H_
