// CSS selectors over the document tree (querySelector, matches, closest and the browser's
// first-match query): type selectors and "*", #id, .class, attribute selectors ([a], =, ~=, |=,
// ^=, $=, *=, values bare or quoted, an "i" flag for ASCII case-blind values), the pseudo-classes
// :root, :empty, :first-child, :last-child, :only-child, :first-of-type, :last-of-type,
// :only-of-type, :nth-child(), :nth-last-child(), :nth-of-type(), :nth-last-of-type() (an+b, odd,
// even), :not(), :is(), :where(), :checked, :disabled, :enabled (a fieldset's disabling too, and
// form-associated custom elements), :required, :optional, :read-only, :read-write, :valid and
// :invalid (as the context gives them), :user-valid and :user-invalid (the same, once the user changed
// the control), :in-range and :out-of-range (as the context gives them), :placeholder-shown (a field
// or text area with a placeholder and no text), :default, :indeterminate, :modal (a dialog shown
// modally, the full-screen element), :has() (relative selectors: descendants, children with ">",
// the next sibling with "+", later siblings with "~", each below or beside the element), :link, :any-link, :focus, :focus-within, :fullscreen, :scope,
// :defined and :state() (a custom element's states), :hover (the element the pointer is over and
// those around it), :active, :visited, :focus-visible, :target and :target-within (states never on
// here: they match nothing), and in a shadow tree
// :host, :host() and :host-context() (its host, seen above its top elements, featureless), in
// compound selectors joined by the descendant, child (>), next-sibling (+) and
// subsequent-sibling (~) combinators, in comma-separated lists. A pseudo-element (::slotted(),
// ::before, ...) ends a selector that matches no element. Tag and attribute names compare
// ASCII case-insensitively, ids, classes and attribute values exactly. Anything else is a syntax
// error.
#ifndef BRONTILE_ENGINE_RENDERER_SELECTOR_H_
#define BRONTILE_ENGINE_RENDERER_SELECTOR_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/renderer/dom_document.h"

namespace engine {

class SelectorList {
 public:
  // Empty on a syntax error (and for a list longer than kMaxSelectorLength bytes or nesting
  // :not()/:is() deeper than kMaxSelectorNesting).
  static std::optional<SelectorList> Parse(std::string_view text);

  // What the pseudo-classes that depend on more than the tree see.
  struct Context {
    const DomNode* scope = nullptr;    // :scope (else the root element)
    const DomNode* focused = nullptr;  // :focus and :focus-within
    const DomNode* fullscreen = nullptr;  // :fullscreen
    const DomNode* hovered = nullptr;     // :hover
    // :valid and :invalid: what the page's constraint validation found (candidates for it, and
    // the fieldsets and forms around them); null, neither matches.
    const std::unordered_set<const DomNode*>* valid = nullptr;
    const std::unordered_set<const DomNode*>* invalid = nullptr;
    // :in-range and :out-of-range: the controls with a range whose value lies inside it, outside
    // it; null, neither matches.
    const std::unordered_set<const DomNode*>* in_range = nullptr;
    const std::unordered_set<const DomNode*>* out_of_range = nullptr;
    // A text control's text as its user sees it now (:placeholder-shown); null reads the value
    // attribute (a text area's text).
    std::function<std::string(const DomNode&)> control_text;
    // Whether the user changed the control (:user-valid, :user-invalid); null, nobody did.
    std::function<bool(const DomNode&)> user_changed;
  };

  SelectorList();
  ~SelectorList();
  SelectorList(SelectorList&&) noexcept;
  SelectorList& operator=(SelectorList&&) noexcept;

  bool Matches(const DomNode& element) const { return Matches(element, Context()); }
  bool Matches(const DomNode& element, const Context& context) const;
  // Whether the list matches `host` as a selector of its own shadow tree sees it (featureless:
  // only :host, :host() and :host-context() match it), for that tree's style sheets.
  bool MatchesFromShadowTree(const DomNode& host, const Context& context) const;
  // The first element of `document` in tree order that a selector of the list matches.
  const DomNode* QueryFirst(const DomDocument& document) const;
  // The first element below `root` (not `root` itself) in tree order; null when none.
  const DomNode* QueryFirstIn(const DomNode& root, const Context& context) const;
  // Every element below `root` that matches, in tree order.
  std::vector<const DomNode*> QueryAllIn(const DomNode& root, const Context& context) const;

  size_t size() const;
  // Whether the list has :valid, :invalid, their :user- forms, :in-range or :out-of-range anywhere
  // (its matching then needs the context's sets).
  bool uses_validity() const { return uses_validity_; }

  struct Compound;
  using Complex = std::vector<Compound>;

 private:
  class Matcher;
  std::unique_ptr<std::vector<Complex>> selectors_;
  bool uses_validity_ = false;
};

inline constexpr size_t kMaxSelectorLength = 64 * 1024;
inline constexpr size_t kMaxSelectorNesting = 32;

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_SELECTOR_H_
