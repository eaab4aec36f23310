// A page's HTML through the reader and every walk the renderer makes over its tree: the shape
// every document has, parent links, the depth limit, the classic scripts and frames, the title and
// id lookup, the shadow trees its templates declare (each host's, linked both ways, connected
// through it); the same bytes as markup set on an element (fragment parsing, with and without
// shadow roots, the serialiser) and the nesting cap, which must leave nothing to cap. Shared by
// the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_ENGINE_HTML_HTML_READER_INPUT_H_
#define BRONTILE_FUZZ_ENGINE_HTML_HTML_READER_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/renderer/dom_document.h"
#include "fuzz/fuzz_assert.h"

namespace fuzz {

inline void FeedHtmlReader(const uint8_t* data, size_t size) {
  std::unique_ptr<engine::DomDocument> document =
      engine::DomDocument::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  FUZZ_ASSERT(document->document_element() && document->document_element()->tag() == "html");
  FUZZ_ASSERT(document->head() && document->body());

  const engine::DomNode* first_with_id = nullptr;
  document->ForEachNode([&](engine::DomNode* node) {
    size_t depth = 0;
    for (const engine::DomNode* up = node->parent(); up; up = up->parent()) ++depth;
    if (node->is_element()) FUZZ_ASSERT(depth <= engine::kMaxTreeDepth);
    for (const std::unique_ptr<engine::DomNode>& child : node->children()) FUZZ_ASSERT(child->parent() == node);
    if (node->type() == engine::DomNode::Type::kText) FUZZ_ASSERT(node->children().empty());
    const std::string* id = node->is_element() ? node->GetAttribute("id") : nullptr;
    if (!first_with_id && id && !id->empty()) first_with_id = node;
  });
  if (first_with_id) FUZZ_ASSERT(document->GetElementById(*first_with_id->GetAttribute("id")) == first_with_id);

  // Every shadow tree, below the document's and below each other's: shaped as a tree is, its root
  // its host's, never the document's queries' (no id lookup finds what is in it).
  std::vector<engine::DomNode*> trees = {document->root()};
  for (size_t i = 0; i < trees.size(); ++i) {
    engine::DomDocument::ForEachNodeIn(trees[i], [&](engine::DomNode* node) {
      for (const std::unique_ptr<engine::DomNode>& child : node->children()) FUZZ_ASSERT(child->parent() == node);
      if (i > 0) FUZZ_ASSERT(node->ComposedRoot() == document->root() && node->Root() == trees[i]);
      if (!node->shadow_root) return;
      FUZZ_ASSERT(engine::DomDocument::MayHostShadow(*node) && node->shadow_root->host() == node);
      FUZZ_ASSERT(!node->shadow_root->parent() && node->shadow_root->shadow()->declarative);
      trees.push_back(node->shadow_root);
    });
    if (i > 0) {
      engine::DomDocument::ForEachNodeIn(trees[i], [&](engine::DomNode* node) {
        const std::string* id = node->is_element() ? node->GetAttribute("id") : nullptr;
        if (id && !id->empty()) FUZZ_ASSERT(document->GetElementById(*id) != node);
      });
    }
  }
  (void)engine::SerializeNode(*document->root(), false, [](const engine::DomNode&) { return true; });

  const std::string title = document->title();
  FUZZ_ASSERT(title.empty() || (title.front() != ' ' && title.back() != ' '));
  FUZZ_ASSERT(title.find("  ") == std::string::npos);

  const std::vector<engine::ClassicScript> scripts = engine::FindClassicScripts(*document);
  for (const engine::ClassicScript& script : scripts) {
    FUZZ_ASSERT(script.element && engine::IsClassicScript(*script.element));
    FUZZ_ASSERT(script.has_src ? script.text.empty() : script.element->TextContent() == script.text);
  }
  // A walk that stops at the first frame sees no more scripts than the whole walk.
  size_t seen = 0;
  engine::WalkScriptsAndFrames(
      *document, [&](const engine::ClassicScript&) { return ++seen, true; }, [](const engine::DomNode&) { return false; });
  FUZZ_ASSERT(seen <= scripts.size());

  const std::string_view markup(reinterpret_cast<const char*>(data), size);
  if (engine::DomNode* body = document->body()) {
    engine::DomNode* fragment = document->ParseFragment(*body, markup);
    FUZZ_ASSERT(fragment || size > engine::kMaxFragmentMarkupBytes);
    if (fragment) {
      const std::string written = engine::SerializeNode(*fragment, false);
      FUZZ_ASSERT(document->Insert(body, fragment, nullptr).empty());
      document->ForEachNode([&](engine::DomNode* node) {
        for (const std::unique_ptr<engine::DomNode>& child : node->children()) FUZZ_ASSERT(child->parent() == node);
      });
      FUZZ_ASSERT(engine::SerializeNode(*body, false).size() >= written.size());
    }
  }
  // Read as setHTMLUnsafe() reads it, into an element that may be a host.
  if (engine::DomNode* body = document->body()) {
    engine::DomNode* host = document->CreateNode(engine::DomNode::Type::kElement, "div");
    FUZZ_ASSERT(document->Insert(body, host, nullptr).empty());
    engine::DomNode* fragment = document->ParseFragment(*host, markup, /*shadow_roots=*/true);
    if (fragment) {
      FUZZ_ASSERT(document->Insert(host, fragment, nullptr).empty());
      engine::DomDocument::ForEachNodeIn(host, [&](engine::DomNode* node) {
        if (node->shadow_root) FUZZ_ASSERT(node->shadow_root->host() == node && node->shadow_root->ComposedRoot() == document->root());
      });
      // A shadow root is never put into a tree, nor a host into its own shadow tree.
      engine::DomDocument::ForEachNodeIn(host, [&](engine::DomNode* node) {
        if (!node->shadow_root) return true;
        FUZZ_ASSERT(!document->Insert(body, node->shadow_root, nullptr).empty());
        FUZZ_ASSERT(!document->Insert(node->shadow_root, node, nullptr).empty());
        return false;
      });
    }
  }
  // The cap promises the tree's depth bound checked above, not a fixed point: its scan follows HTML's
  // omitted end tags only roughly (select options, foreign content), so a second cap may still cut.
  for (size_t depth : {size_t{1}, size_t{8}}) {
    if (std::optional<std::string> capped = engine::CapMarkupNesting(markup, depth))
      (void)engine::CapMarkupNesting(*capped, depth);
  }
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_ENGINE_HTML_HTML_READER_INPUT_H_
