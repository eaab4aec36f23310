#include "engine/renderer/dom_document.h"

#include <gumbo.h>

#include <cctype>

namespace engine {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view TrimAsciiWhitespace(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::string TagName(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece original = element.original_tag;
  gumbo_tag_from_original_text(&original);
  return Lower(std::string_view(original.data, original.length));
}

const GumboVector* ChildrenOf(const GumboNode* node) {
  if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
  if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) return &node->v.element.children;
  return nullptr;
}

// Copies the reader's tree below `from` into `to`, without recursion: a page nests elements as
// deep as it likes. An element that would lie deeper than kMaxTreeDepth is added beside the deepest
// one instead (its text stays inside it), so that the tree every walk recurses into stays shallow.
void Convert(const GumboNode* from, DomNode* to) {
  struct Level {
    const GumboVector* children;
    unsigned next;
    DomNode* to;
    size_t depth;  // of `to`
  };
  std::vector<Level> levels;
  if (const GumboVector* children = ChildrenOf(from)) levels.push_back({children, 0, to, 0});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.children->length) {
      levels.pop_back();
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(level.children->data[level.next++]);
    switch (child->type) {
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        auto element = std::make_unique<DomNode>(DomNode::Type::kElement, TagName(child->v.element));
        const GumboVector& attributes = child->v.element.attributes;
        for (unsigned a = 0; a < attributes.length; ++a) {
          const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[a]);
          element->AddAttribute(Lower(attribute->name), attribute->value);
        }
        const bool beside = level.depth >= kMaxTreeDepth;
        DomNode* parent = beside ? level.to->parent() : level.to;
        const size_t depth = beside ? level.depth : level.depth + 1;
        DomNode* added = parent->AppendChild(std::move(element));
        levels.push_back({&child->v.element.children, 0, added, depth});  // `level` is stale now
        break;
      }
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE: {
        auto text = std::make_unique<DomNode>(DomNode::Type::kText, "#text");
        text->set_text(child->v.text.text);
        level.to->AppendChild(std::move(text));
        break;
      }
      default:
        break;  // comments and the doctype are not kept
    }
  }
}

DomNode* FirstChildElement(const DomNode* node, std::string_view tag) {
  if (!node) return nullptr;
  for (const std::unique_ptr<DomNode>& child : node->children()) {
    if (child->is_element() && child->tag() == tag) return child.get();
  }
  return nullptr;
}

bool Walk(const DomNode* node, const std::function<bool(const ClassicScript&)>& on_script,
          const std::function<bool(const DomNode&)>& on_frame) {
  for (const std::unique_ptr<DomNode>& child : node->children()) {
    if (!child->is_element()) continue;
    if (child->tag() == "template") continue;  // inert until instantiated
    if (child->tag() == "script") {
      if (IsClassicScript(*child)) {
        ClassicScript script;
        script.element = child.get();
        if (const std::string* src = child->GetAttribute("src")) {
          script.has_src = true;
          script.src = *src;
        } else {
          script.text = child->TextContent();
        }
        if (!on_script(script)) return false;
      }
      continue;
    }
    if (child->tag() == "iframe" && !on_frame(*child)) return false;
    if (!Walk(child.get(), on_script, on_frame)) return false;
  }
  return true;
}

}  // namespace

const std::string* DomNode::GetAttribute(std::string_view name) const {
  for (const auto& [key, value] : attributes_) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::string DomNode::TextContent() const {
  if (type_ == Type::kText) return text_;
  std::string text;
  for (const std::unique_ptr<DomNode>& child : children_) text += child->TextContent();
  return text;
}

DomNode* DomNode::AppendChild(std::unique_ptr<DomNode> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

std::unique_ptr<DomDocument> DomDocument::Parse(std::string_view html) {
  auto document = std::make_unique<DomDocument>();
  // The reader's parse errors are not used; recorded, each would hold a copy of the open elements,
  // which for deeply nested pages grows with the square of their size.
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  if (output) {
    Convert(output->document, document->root_.get());
    gumbo_destroy_output(&options, output);
  }
  if (!document->document_element()) {
    // Only when the reader gave up: keep the shape every document has.
    DomNode* html_element =
        document->root_->AppendChild(std::make_unique<DomNode>(DomNode::Type::kElement, "html"));
    html_element->AppendChild(std::make_unique<DomNode>(DomNode::Type::kElement, "head"));
    html_element->AppendChild(std::make_unique<DomNode>(DomNode::Type::kElement, "body"));
  }
  return document;
}

DomNode* DomDocument::document_element() const {
  for (const std::unique_ptr<DomNode>& child : root_->children()) {
    if (child->is_element()) return child.get();
  }
  return nullptr;
}

DomNode* DomDocument::head() const { return FirstChildElement(document_element(), "head"); }

DomNode* DomDocument::body() const {
  DomNode* html = document_element();
  if (DomNode* body = FirstChildElement(html, "body")) return body;
  return FirstChildElement(html, "frameset");
}

std::string DomDocument::title() const {
  DomNode* found = nullptr;
  ForEachNode([&](DomNode* node) {
    if (!found && node->is_element() && node->tag() == "title") found = node;
  });
  if (!found) return std::string();
  std::string collapsed;
  bool pending_space = false;
  for (char c : found->TextContent()) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
      pending_space = !collapsed.empty();
      continue;
    }
    if (pending_space) collapsed += ' ';
    pending_space = false;
    collapsed += c;
  }
  return collapsed;
}

DomNode* DomDocument::GetElementById(std::string_view id) const {
  if (id.empty()) return nullptr;
  DomNode* found = nullptr;
  ForEachNode([&](DomNode* node) {
    if (found || !node->is_element()) return;
    const std::string* value = node->GetAttribute("id");
    if (value && *value == id) found = node;
  });
  return found;
}

bool IsClassicScript(const DomNode& element) {
  if (!element.is_element() || element.tag() != "script") return false;
  const std::string* type = element.GetAttribute("type");
  if (!type) return true;
  const std::string value = Lower(TrimAsciiWhitespace(*type));
  return value.empty() || value == "text/javascript";
}

std::vector<ClassicScript> FindClassicScripts(const DomDocument& document) {
  std::vector<ClassicScript> scripts;
  WalkScriptsAndFrames(
      document,
      [&](const ClassicScript& script) {
        scripts.push_back(script);
        return true;
      },
      [](const DomNode&) { return true; });
  return scripts;
}

bool WalkScriptsAndFrames(const DomDocument& document, const std::function<bool(const ClassicScript&)>& on_script,
                          const std::function<bool(const DomNode&)>& on_frame) {
  return Walk(document.root(), on_script, on_frame);
}

}  // namespace engine
