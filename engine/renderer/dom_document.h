// A page's document as far as pages here need it: the element tree the HTML reader makes (no
// layout, no style), and the classic scripts in it. The HTML is read by libgumbo; this walks the
// tree it gives.
#ifndef BRONTILE_ENGINE_RENDERER_DOM_DOCUMENT_H_
#define BRONTILE_ENGINE_RENDERER_DOM_DOCUMENT_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

class DomNode {
 public:
  enum class Type { kDocument, kElement, kText };

  DomNode(Type type, std::string name) : type_(type), name_(std::move(name)) {}
  DomNode(const DomNode&) = delete;
  DomNode& operator=(const DomNode&) = delete;

  Type type() const { return type_; }
  bool is_element() const { return type_ == Type::kElement; }
  // Lower-case tag name of an element.
  const std::string& tag() const { return name_; }
  // The text of a text node.
  const std::string& text() const { return text_; }
  DomNode* parent() const { return parent_; }
  const std::vector<std::unique_ptr<DomNode>>& children() const { return children_; }
  const std::vector<std::pair<std::string, std::string>>& attributes() const { return attributes_; }

  // Null when the element has no such attribute (names are lower case).
  const std::string* GetAttribute(std::string_view name) const;
  // The text of every text node below, in tree order.
  std::string TextContent() const;

  DomNode* AppendChild(std::unique_ptr<DomNode> child);
  void set_text(std::string text) { text_ = std::move(text); }
  void AddAttribute(std::string name, std::string value) { attributes_.emplace_back(std::move(name), std::move(value)); }

 private:
  const Type type_;
  const std::string name_;
  std::string text_;
  DomNode* parent_ = nullptr;
  std::vector<std::unique_ptr<DomNode>> children_;
  std::vector<std::pair<std::string, std::string>> attributes_;
};

// How deep elements go: those the HTML nests deeper are added beside the deepest element.
inline constexpr size_t kMaxTreeDepth = 512;

class DomDocument {
 public:
  // Reads `html` (UTF-8). Every document has its html, head and body elements, as HTML requires.
  static std::unique_ptr<DomDocument> Parse(std::string_view html);

  DomNode* root() const { return root_.get(); }
  DomNode* document_element() const;
  DomNode* head() const;
  DomNode* body() const;
  // The text of the first title element, white space collapsed and trimmed.
  std::string title() const;
  // The first element in tree order whose id is `id`; null for an empty id.
  DomNode* GetElementById(std::string_view id) const;

  // Calls `visit` on every node in tree order (the document node first).
  template <typename F>
  void ForEachNode(F&& visit) const {
    Walk(root_.get(), visit);
  }

 private:
  template <typename F>
  static void Walk(DomNode* node, F& visit) {
    visit(node);
    for (const std::unique_ptr<DomNode>& child : node->children()) Walk(child.get(), visit);
  }

  std::unique_ptr<DomNode> root_ = std::make_unique<DomNode>(DomNode::Type::kDocument, "#document");
};

// A script element runs when it is classic: its type attribute absent, empty or
// "text/javascript" (ASCII case and surrounding white space ignored).
bool IsClassicScript(const DomNode& element);

struct ClassicScript {
  const DomNode* element = nullptr;
  // A script with a src attribute loads that (its inline text is ignored).
  bool has_src = false;
  std::string src;   // the attribute, character references decoded
  std::string text;  // the inline text
};
// The classic scripts of `document` in document order (template contents excluded).
std::vector<ClassicScript> FindClassicScripts(const DomDocument& document);
// Walks `document` in tree order calling `on_script` for each classic script and `on_frame` for
// each iframe element; either answering false ends the walk (and the walk answers false).
bool WalkScriptsAndFrames(const DomDocument& document, const std::function<bool(const ClassicScript&)>& on_script,
                          const std::function<bool(const DomNode&)>& on_frame);

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_DOM_DOCUMENT_H_
