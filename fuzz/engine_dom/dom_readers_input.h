// The renderer's readers of page text other than HTML: selector lists (findFrameBySelector) and
// content-security policies (meta policies, world policies). The bytes are read as both: a
// selector that parses names at least one selector, matches what it finds first in a fixed
// document and nothing before it; a policy's directives have lower-case names without spaces, and
// a text that names no script directive allows code from strings; as an iframe's `allow`, a text
// that does not hold the feature's name says nothing of it, and what it allows a document of an
// opaque origin it allows any. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_ENGINE_DOM_DOM_READERS_INPUT_H_
#define BRONTILE_FUZZ_ENGINE_DOM_DOM_READERS_INPUT_H_

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/renderer/content_policy.h"
#include "engine/renderer/dom_document.h"
#include "engine/renderer/selector.h"
#include "fuzz/fuzz_assert.h"

namespace fuzz {

inline const engine::DomDocument& SelectorTestDocument() {
  static const std::unique_ptr<engine::DomDocument> document = engine::DomDocument::Parse(
      "<div id=a class='x y'><p lang=en-US title=\"t\">1</p><iframe name=f src=about:blank></iframe>"
      "<section><div class=y><span data-k=v>2</span></div></section></div><ul><li>3</li><li class=x>4</li></ul>");
  return *document;
}

// A shadow root whose selectors see its host above them (a host of custom states, nested roots).
inline const engine::DomNode* SelectorTestShadowRoot() {
  static const std::unique_ptr<engine::DomDocument> document = [] {
    std::unique_ptr<engine::DomDocument> made = engine::DomDocument::Parse(
        "<ul><li>3</li><li id=s class=x>4</li></ul>"
        "<div id=h class=host><template shadowrootmode=open><p class=in><b>5</b></p><slot name=t></slot>"
        "<div id=n><template shadowrootmode=open><i class=x>6</i></template></div><x-y id=c></x-y></template>"
        "<span slot=t>7</span></div>",
        /*shadow_roots=*/true);
    if (engine::DomNode* stated = made->GetElementById("s")) stated->custom_states = {"on", "x"};
    if (engine::DomNode* host = made->GetElementById("h")) host->custom_states = {"open"};
    return made;
  }();
  const engine::DomNode* host = document->GetElementById("h");
  return host ? host->shadow_root : nullptr;
}

inline void FeedDomReaders(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (std::optional<engine::SelectorList> selectors = engine::SelectorList::Parse(text)) {
    FUZZ_ASSERT(selectors->size() > 0);
    const engine::DomNode* first = selectors->QueryFirst(SelectorTestDocument());
    bool before = true;
    SelectorTestDocument().ForEachNode([&](const engine::DomNode* node) {
      if (node == first) before = false;
      if (before && node->is_element()) FUZZ_ASSERT(!selectors->Matches(*node));
    });
    if (first) FUZZ_ASSERT(first->is_element() && selectors->Matches(*first));
    // Inside a shadow tree: what the tree's query finds first is the first of all it finds, each
    // of them matches, and none is outside the tree.
    if (const engine::DomNode* root = SelectorTestShadowRoot()) {
      const std::vector<const engine::DomNode*> all = selectors->QueryAllIn(*root, {});
      const engine::DomNode* first_in = selectors->QueryFirstIn(*root, {});
      FUZZ_ASSERT(all.empty() ? first_in == nullptr : first_in == all.front());
      for (const engine::DomNode* node : all) FUZZ_ASSERT(node->Root() == root && selectors->Matches(*node));
    }
  }

  const std::vector<engine::PolicyDirective> directives = engine::ParsePolicyDirectives(text);
  for (const engine::PolicyDirective& directive : directives) {
    FUZZ_ASSERT(!directive.name.empty());
    for (char c : directive.name) {
      FUZZ_ASSERT(c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != ';');
      FUZZ_ASSERT(!(c >= 'A' && c <= 'Z'));
    }
    for (const std::string& source : directive.sources) FUZZ_ASSERT(!source.empty());
  }
  std::string lowered(text);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lowered.find("script-src") == std::string::npos && lowered.find("default-src") == std::string::npos)
    FUZZ_ASSERT(engine::PolicyAllowsEval(text));

  const std::optional<bool> fullscreen =
      engine::AllowAttributeAllows(text, "fullscreen", "https://a.example", "https://a.example");
  const std::optional<bool> opaque = engine::AllowAttributeAllows(text, "fullscreen", "null", "https://a.example");
  if (text.find("fullscreen") == std::string_view::npos) FUZZ_ASSERT(!fullscreen);
  FUZZ_ASSERT(fullscreen.has_value() == opaque.has_value());
  if (opaque && *opaque) FUZZ_ASSERT(*fullscreen);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_ENGINE_DOM_DOM_READERS_INPUT_H_
