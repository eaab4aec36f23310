/*
 * Reads policy texts and iframe allow attributes by splitting them at a separator and then at
 * whitespace. PolicyAllowsEval cuts a list at its commas and asks OnePolicyAllowsEval about each
 * piece, which parses it with ParsePolicyDirectives and picks the directive that governs eval.
 * FindMetaPolicies only collects texts from a document and judges none of them. Split and Tokens
 * return views into their input, which must outlive them, while PolicyDirective holds copies.
 */
#include "engine/renderer/content_policy.h"

#include <cctype>

namespace engine {
namespace {

bool IsPolicySpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string Lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

// Empty parts are kept: "a;;b" gives "a", "" and "b", and an empty text gives one empty part. The
// loop runs one step past the last character to emit the final part, so callers must cope with
// empty ones.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t at = 0; at <= text.size(); ++at) {
    if (at == text.size() || text[at] == separator) {
      parts.push_back(text.substr(start, at - start));
      start = at + 1;
    }
  }
  return parts;
}

std::vector<std::string_view> Tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && IsPolicySpace(text[at])) ++at;
    size_t end = at;
    while (end < text.size() && !IsPolicySpace(text[end])) ++end;
    // Trailing whitespace leaves end equal to at; the test keeps an empty token out, so callers
    // may read tokens[0] once the list is not empty.
    if (end > at) tokens.push_back(text.substr(at, end - at));
    at = end;
  }
  return tokens;
}

bool OnePolicyAllowsEval(std::string_view policy) {
  // Both pointers point into the directives vector below, which must not change while they are in
  // use.
  const PolicyDirective* script = nullptr;
  const PolicyDirective* fallback = nullptr;
  const std::vector<PolicyDirective> directives = ParsePolicyDirectives(policy);
  for (const PolicyDirective& directive : directives) {
    if (directive.name == "script-src" && !script) script = &directive;
    if (directive.name == "default-src" && !fallback) fallback = &directive;
  }
  const PolicyDirective* effective = script ? script : fallback;
  // A policy with neither directive does not restrict eval, which also covers the empty piece
  // after a trailing comma. A directive present without sources refuses instead, as the loop below
  // finds nothing.
  if (!effective) return true;
  for (const std::string& source : effective->sources) {
    if (Lower(source) == "'unsafe-eval'") return true;
  }
  return false;
}

}  // namespace

std::vector<PolicyDirective> ParsePolicyDirectives(std::string_view policy) {
  std::vector<PolicyDirective> directives;
  for (std::string_view part : Split(policy, ';')) {
    std::vector<std::string_view> tokens = Tokens(part);
    if (tokens.empty()) continue;
    PolicyDirective directive;
    directive.name = Lower(tokens[0]);
    for (size_t i = 1; i < tokens.size(); ++i) directive.sources.emplace_back(tokens[i]);
    directives.push_back(std::move(directive));
  }
  return directives;
}

bool PolicyAllowsEval(std::string_view policy_list) {
  for (std::string_view policy : Split(policy_list, ',')) {
    // One refusal settles the list: "script-src 'unsafe-eval', default-src 'self'" is refused by
    // its second policy.
    if (!OnePolicyAllowsEval(policy)) return false;
  }
  return true;
}

std::vector<std::string> FindMetaPolicies(const DomDocument& document) {
  std::vector<std::string> policies;
  document.ForEachNode([&](const DomNode* node) {
    if (!node->is_element() || node->tag() != "meta") return;
    const std::string* equiv = node->GetAttribute("http-equiv");
    const std::string* content = node->GetAttribute("content");
    if (!equiv || !content) return;
    std::string_view trimmed = *equiv;
    while (!trimmed.empty() && IsPolicySpace(trimmed.front())) trimmed.remove_prefix(1);
    while (!trimmed.empty() && IsPolicySpace(trimmed.back())) trimmed.remove_suffix(1);
    // Only http-equiv is trimmed and lowered for the comparison; the content is copied as written.
    if (Lower(trimmed) == "content-security-policy") policies.push_back(*content);
  });
  return policies;
}

std::optional<bool> AllowAttributeAllows(std::string_view allow, std::string_view feature,
                                         std::string_view frame_origin, std::string_view parent_origin) {
  for (std::string_view directive : Split(allow, ';')) {
    const std::vector<std::string_view> words = Tokens(directive);
    if (words.empty() || words[0] != feature) continue;
    bool allowed = words.size() == 1;
    // Two opaque origins both read "null" yet are not the same origin, so without this flag 'self'
    // would match them by text.
    const bool opaque = frame_origin == "null";
    for (size_t i = 1; i < words.size(); ++i) {
      const std::string word = Lower(words[i]);
      // Matches only ever add permission, so the order of words does not matter, and 'none' beside
      // * still ends up allowed.
      if (word == "*" || word == "'src'") allowed = true;
      else if (word == "'self'") allowed = allowed || (!opaque && frame_origin == parent_origin);
      else if (word != "'none'") allowed = allowed || (!opaque && word == Lower(frame_origin));
    }
    return allowed;
  }
  return std::nullopt;
}

}  // namespace engine
