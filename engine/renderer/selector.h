// The document's first-match selector query: type selectors (and "*"), #id, .class and
// attribute selectors ([name], [name=value], [name~=value], [name^=value], [name$=value],
// [name*=value], values bare or quoted) in compound selectors, joined by the descendant and child
// combinators, in comma-separated lists. Tag and attribute names compare ASCII case-insensitively,
// ids, classes and attribute values exactly. Anything else is a syntax error.
#ifndef BRONTILE_ENGINE_RENDERER_SELECTOR_H_
#define BRONTILE_ENGINE_RENDERER_SELECTOR_H_

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/renderer/dom_document.h"

namespace engine {

class SelectorList {
 public:
  // Empty on a syntax error (and for a list longer than kMaxSelectorLength bytes).
  static std::optional<SelectorList> Parse(std::string_view text);

  bool Matches(const DomNode& element) const;
  // The first element of `document` in tree order that a selector of the list matches.
  const DomNode* QueryFirst(const DomDocument& document) const;

  size_t size() const { return selectors_.size(); }

 private:
  struct Attribute {
    enum class Op { kExists, kEquals, kIncludes, kPrefix, kSuffix, kContains };
    std::string name;  // lower case
    Op op = Op::kExists;
    std::string value;
  };
  struct Compound {
    std::string tag;  // lower case; empty for any element
    std::vector<Attribute> attributes;  // ids and classes are attribute tests too
    bool child_of_previous = false;     // joined to the compound before it by ">"
  };
  using Selector = std::vector<Compound>;

  static bool MatchesFrom(const Selector& selector, size_t index, const DomNode& element,
                          std::set<std::pair<size_t, const DomNode*>>* failed);
  static bool MatchesCompound(const Compound& compound, const DomNode& element);

  std::vector<Selector> selectors_;
};

inline constexpr size_t kMaxSelectorLength = 64 * 1024;

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_SELECTOR_H_
