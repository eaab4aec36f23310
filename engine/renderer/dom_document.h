// A page's document: the node tree the HTML reader makes (no layout, no style), which page script
// reads and changes, and the classic scripts in it. The HTML is read by libgumbo; this keeps the
// tree it gives. Every walk here is a loop: script may nest nodes as deep as it likes.
#ifndef BRONTILE_ENGINE_RENDERER_DOM_DOCUMENT_H_
#define BRONTILE_ENGINE_RENDERER_DOM_DOCUMENT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace engine {

class DomDocument;
class DomNode;

// What a shadow root was attached with, and its host.
struct DomShadowRoot {
  DomNode* host = nullptr;
  bool closed = false;
  bool delegates_focus = false;
  // Its slots take the nodes script assigns them, not those their names pick.
  bool manual_slots = false;
  bool serializable = false;
  bool clonable = false;
  // Made from markup (a template with `shadowrootmode`).
  bool declarative = false;
};

// A file the user chose for a file input, as the page reads it.
struct DomChosenFile {
  std::string name;
  uint64_t size = 0;
  uint64_t last_modified = 0;
  // A chosen folder's file: its path from the folder's own name on (empty for a file chosen alone).
  std::string relative_path;
  // Its MIME type by its extension (empty when unknown).
  std::string type;
};

// What a file input holds after a choice.
struct DomFileChoice {
  // One more than the input's previous choice's: each world keeps its file list while it stays.
  uint64_t serial = 0;
  // What the document reads the files' bytes by (the browser's grant, as for dropped files).
  uint64_t grant = 0;
  std::vector<DomChosenFile> files;
};

class DomNode {
 public:
  enum class Type { kDocument, kElement, kText, kComment, kFragment };

  DomNode(Type type, std::string name) : type_(type), name_(std::move(name)) {}
  DomNode(const DomNode&) = delete;
  DomNode& operator=(const DomNode&) = delete;
  // Frees the subtree without recursion.
  ~DomNode();

  Type type() const { return type_; }
  bool is_element() const { return type_ == Type::kElement; }
  // Whether the node may have children.
  bool is_container() const {
    return type_ == Type::kElement || type_ == Type::kDocument || type_ == Type::kFragment;
  }
  // Lower-case tag name of an element; "#text", "#comment", "#document", "#document-fragment".
  const std::string& tag() const { return name_; }
  // The text of a text or comment node.
  const std::string& text() const { return text_; }
  DomNode* parent() const { return parent_; }
  std::span<const std::unique_ptr<DomNode>> children() const {
    return {slots_.data() + front_, slots_.size() - front_};
  }
  DomNode* first_child() const { return front_ < slots_.size() ? slots_[front_].get() : nullptr; }
  DomNode* last_child() const { return front_ < slots_.size() ? slots_.back().get() : nullptr; }
  DomNode* next_sibling() const;
  DomNode* previous_sibling() const;
  // The position in the parent's children (0 without a parent).
  size_t index() const { return parent_ ? slot_ - parent_->front_ : 0; }
  // Changes with every change of the child list (script's child lists are kept while it stays).
  uint64_t child_list_version() const { return child_list_version_; }
  // The 1-based position of this element among its element siblings (of its tag with
  // `same_type`), counted from the end with `from_end`; 1 without a parent. The parent keeps the
  // positions of all its children until its child list changes.
  int64_t ElementPosition(bool same_type, bool from_end) const;
  const std::vector<std::pair<std::string, std::string>>& attributes() const { return attributes_; }

  // Null when the element has no such attribute (names are lower case).
  const std::string* GetAttribute(std::string_view name) const;
  // The text of every text node below, in tree order (a text or comment node's own text).
  std::string TextContent() const;
  // Whether `other` is this node or below it.
  bool Contains(const DomNode* other) const;
  // The topmost ancestor (the node itself without a parent): a shadow root for a node of a shadow tree.
  const DomNode* Root() const;
  // The root past every shadow root's host: the document for a node of a shadow tree in it.
  const DomNode* ComposedRoot() const;
  // Whether `other` is this node, below it, or in a shadow tree of a host below it.
  bool ContainsComposed(const DomNode* other) const;
  // Of a shadow root: its host and how it was attached (null for every other node).
  const DomShadowRoot* shadow() const { return shadow_.get(); }
  DomNode* host() const { return shadow_ ? shadow_->host : nullptr; }

  DomNode* AppendChild(std::unique_ptr<DomNode> child);
  // Before `reference` (a child of this node), or at the end for null.
  DomNode* InsertBefore(std::unique_ptr<DomNode> child, const DomNode* reference);
  // Takes `child` (a child of this node) out.
  std::unique_ptr<DomNode> RemoveChild(const DomNode* child);
  void set_text(std::string text) {
    text_ = std::move(text);
    NoteTreeChange();
  }
  // Adds an attribute the element does not have yet (the HTML reader's).
  void AddAttribute(std::string name, std::string value);
  // Sets or adds the attribute (names are given lower case).
  void SetAttribute(std::string_view name, std::string value);
  // False when there was none.
  bool RemoveAttribute(std::string_view name);

  // The class attribute as a token set (class lists): whether it holds `token`, how many distinct
  // tokens it holds, and adding tokens, which writes the attribute as a token list does (single
  // spaces, each token once). The set is kept beside the attribute until something else sets it,
  // so adding one token neither rereads nor rewrites the others.
  bool HasClassToken(std::string_view token) const;
  size_t ClassTokenCount() const;
  void AddClassTokens(const std::vector<std::string>& tokens);

  // The elements of this thread whose id attribute is `id`, in no order, in any tree or none.
  static const std::unordered_set<DomNode*>* ElementsWithId(std::string_view id);

  // Moves every child of `from` into this node before `reference` (a child of this node, or null
  // for the end), in their order, at once.
  void AdoptChildrenOf(DomNode* from, const DomNode* reference);
  // A copy of this node (with its subtree when `deep`), not in any tree.
  std::unique_ptr<DomNode> Clone(bool deep) const;
  // Whether some title element in the process has an element child: only then can a title be
  // more than a node's parent above it.
  static bool AnyTitleHoldsElements() { return titles_holding_elements_ > 0; }
  // Counts every change of any tree of the thread (child lists, attributes, texts): what was
  // worked out from the trees (computed style) holds while it stays.
  static uint64_t tree_changes() { return tree_changes_; }
  // Called after each such change (the page's painting schedules its next layout); null for none.
  static void set_tree_change_hook(void (*hook)()) { tree_change_hook_ = hook; }
  static void NoteTreeChange() {
    ++tree_changes_;
    if (tree_change_hook_) tree_change_hook_();
  }

  // Whether script holds a wrapper of this node (then the node lives as long as its document).
  bool wrapped() const { return wrapped_; }
  void set_wrapped() { wrapped_ = true; }
  // A check box's or radio button's checkedness, or an option's selectedness, once script or the
  // user set it; unset while it follows its checked (selected) attribute. Of a select, true while
  // script chose none of its options.
  std::optional<bool> checked_state;
  // A check box shown as neither checked nor unchecked (script's `indeterminate`); the user's
  // click, which checks or unchecks it, ends that.
  bool indeterminate = false;
  // A file input's files from the user's last choice (null before any), one for every world; a
  // clone starts without.
  std::unique_ptr<const DomFileChoice> file_choice;
  // A script element that ran, or that never runs (read by the parser or from markup set by
  // script); script inserting one that has not run runs it.
  bool script_started = false;
  // Where a parsed script element's text starts in its document's markup (1-based line and
  // column; 0 for a script made otherwise), so that its code's lines are the document's.
  uint32_t script_line = 0;
  uint32_t script_column = 0;
  // A dialog element shown modally: the order it was shown in (the last shown is on top), 0 for
  // none. It counts while the dialog is open in its document.
  uint64_t modal_order = 0;
  // A template element's contents: a fragment of its document outside every tree, kept as long as
  // the document (null until the element is read or asked for them). The element has no children
  // of its own.
  DomNode* template_content = nullptr;
  // An element's shadow root (a fragment of its document outside every tree, kept as long as the
  // document; its host is then kept as long too); null for none.
  DomNode* shadow_root = nullptr;
  // Set by a custom element's definition once the element is constructed by it (`:defined`).
  bool custom_defined = false;
  // A custom element's states its internals hold (`:state()`), in the order they were added.
  std::vector<std::string> custom_states;
  // Set once a form-associated custom element's definition constructed it (`:disabled` and its
  // kin see it as a control).
  bool form_associated = false;
  // An element an XML document's reader or script made: its names keep their case and it has no
  // HTML element's class. Of a document node: a document of XML, whose content type is its text.
  bool xml = false;

 private:
  const Type type_;
  const std::string name_;
  std::string text_;
  DomNode* parent_ = nullptr;
  size_t slot_ = 0;  // in the parent's slots
  bool wrapped_ = false;
  std::unique_ptr<DomShadowRoot> shadow_;
  friend class DomDocument;
  // The children are slots_[front_, end): the free slots before them let insertions and removals
  // at the front go without moving the rest; a change in the middle moves the shorter side.
  std::vector<std::unique_ptr<DomNode>> slots_;
  size_t front_ = 0;
  uint64_t child_list_version_ = 0;
  std::vector<std::pair<std::string, std::string>> attributes_;
  // Past a few attributes, their positions by name (built on first use, dropped by a removal).
  mutable std::unique_ptr<std::unordered_map<std::string, size_t>> attribute_index_;
  struct ClassTokens {
    std::unordered_set<std::string> tokens;
    // Whether the attribute's text is the tokens as a token list writes them.
    bool written = false;
  };
  mutable std::unique_ptr<ClassTokens> class_tokens_;
  struct Positions {
    uint64_t version = 0;
    // By child index: the element's position among elements, and among those of its tag.
    std::vector<uint32_t> among_elements;
    std::vector<uint32_t> among_type;
    uint32_t elements = 0;
    std::unordered_map<std::string, uint32_t> of_type;
  };
  mutable std::unique_ptr<Positions> positions_;
  const ClassTokens& class_tokens() const;
  size_t child_count() const { return slots_.size() - front_; }
  // Makes room for `gap` free slots before the children (renumbering them).
  void Regap(size_t gap);
  void Place(std::unique_ptr<DomNode> child, size_t at);
  void ChildListChanged();
  const std::pair<std::string, std::string>* FindAttribute(std::string_view name) const;
  void AttributeChanged(std::string_view name, const std::string* old_value, const std::string* new_value);
  void ForgetId();
  // A title element's count of element children (kept for titles only).
  uint32_t element_children_ = 0;
  bool is_title() const { return type_ == Type::kElement && name_ == "title"; }
  void ChildAdded(const DomNode& child);
  void ChildRemoved(const DomNode& child);
  static inline size_t titles_holding_elements_ = 0;  // the renderer's main thread only
  static inline uint64_t tree_changes_ = 0;  // the renderer's main thread only
  static inline void (*tree_change_hook_)() = nullptr;
};

// How deep elements go when read from HTML: those the HTML nests deeper are added beside the
// deepest element (their text stays inside them). Script may build deeper trees.
inline constexpr size_t kMaxTreeDepth = 512;
// The longest markup innerHTML, outerHTML and insertAdjacentHTML read.
inline constexpr size_t kMaxFragmentMarkupBytes = 16 * 1024 * 1024;

class DomDocument {
 public:
  DomDocument() = default;
  // Reads `html` (UTF-8). Every document has its html, head and body elements, as HTML requires.
  static std::unique_ptr<DomDocument> Parse(std::string_view html, bool shadow_roots = true);
  // Reads `html` into this document, which must have no children yet. A template with
  // `shadowrootmode` becomes its parent's shadow root unless `shadow_roots` is false.
  void Load(std::string_view html, bool shadow_roots = true);

  DomNode* root() const { return root_.get(); }
  DomNode* document_element() const;
  DomNode* head() const;
  DomNode* body() const;
  // The text of the first title element, white space collapsed and trimmed.
  std::string title() const;
  // The first title element in tree order; null when none.
  DomNode* title_element() const;
  // The first element in tree order whose id is `id`; null for an empty id.
  DomNode* GetElementById(std::string_view id) const;

  // Calls `visit` on every node in tree order (the document node first).
  template <typename F>
  void ForEachNode(F&& visit) const {
    ForEachNodeIn(root_.get(), visit);
  }
  // Calls `visit` on `from` and every node below it in tree order; `visit` may answer false to
  // end the walk (then this answers false).
  template <typename F>
  static bool ForEachNodeIn(DomNode* from, F&& visit) {
    for (DomNode* node = from; node;) {
      if constexpr (std::is_same_v<decltype(visit(node)), bool>) {
        if (!visit(node)) return false;
      } else {
        visit(node);
      }
      node = NextInTree(node, from);
    }
    return true;
  }
  // The node after `node` in tree order within `scope`'s subtree; null at its end.
  static DomNode* NextInTree(const DomNode* node, const DomNode* scope);

  // ---- Changes by script ----
  // A new node of this document, in no tree (kept by the document until inserted).
  DomNode* CreateNode(DomNode::Type type, std::string name);
  // Inserts `node` into `parent` before `reference` (null: at the end), taking it from where it
  // is; a fragment's children go in its place. Answers an error name ("HierarchyRequestError",
  // "NotFoundError") and changes nothing when the insertion is not allowed.
  std::string Insert(DomNode* parent, DomNode* node, const DomNode* reference);
  // Takes `node` out of its parent (nothing without one). The node lives on while script holds
  // it; a subtree script holds nothing of is freed.
  void Remove(DomNode* node);
  // Removes every child of `parent`.
  void RemoveChildren(DomNode* parent);
  // Frees `node`, in no tree, when script holds nothing of it (a used-up parse result).
  void Discard(DomNode* node);
  // Reads `markup` as the children of `context` (gumbo's fragment parsing) into a new fragment of
  // this document. Null when the markup is longer than kMaxFragmentMarkupBytes. With
  // `shadow_roots`, a template with `shadowrootmode` becomes its parent's shadow root, as in a page.
  DomNode* ParseFragment(const DomNode& context, std::string_view markup, bool shadow_roots = false);
  // Another document script made (DOMParser's): `root`, a document node, is kept by this one
  // outside every tree, its nodes taken into and out of this document's trees like any.
  DomNode* KeepDocument(std::unique_ptr<DomNode> root);
  // `html` read as a document of its own kept so; its scripts never run. Its templates stay
  // templates unless `shadow_roots`.
  DomNode* ParseDocument(std::string_view html, bool shadow_roots = false);
  // A copy of `node` (deep or not) owned by this document, in no tree; a deep copy of a template
  // copies its contents too.
  DomNode* CloneNode(const DomNode& node, bool deep);
  // The contents of a template element of this document, made empty when it has none yet.
  DomNode* TemplateContent(DomNode* element);
  // Whether an element of this name may have a shadow root (a custom element's name, or one of the
  // few HTML elements that allow one).
  static bool MayHostShadow(const DomNode& element);
  // Attaches a new empty shadow root to `host`: null when the element may not have one or has one
  // already (then nothing changes).
  DomNode* AttachShadow(DomNode* host, const DomShadowRoot& init);
  // Called for each node about to be freed (the frame forgets its focus and editing state).
  void set_release_hook(std::function<void(const DomNode*)> hook) { release_hook_ = std::move(hook); }

 private:
  friend class DomNode;
  // Adopts a subtree taken out of a tree or made by a parse.
  void KeepDetached(std::unique_ptr<DomNode> node);
  std::unique_ptr<DomNode> TakeDetached(DomNode* node);
  // Moves the children of every template element at or below `from` (and in their contents) into
  // the template's contents.
  void MoveTemplateChildren(DomNode* from, bool shadow_roots);
  void FreeIfUnreachable(std::unique_ptr<DomNode> node);

  std::unique_ptr<DomNode> root_ = std::make_unique<DomNode>(DomNode::Type::kDocument, "#document");
  // Nodes in no tree, by their address.
  std::unordered_map<const DomNode*, std::unique_ptr<DomNode>> detached_;
  std::function<void(const DomNode*)> release_hook_;
};

// The HTML of `node`'s children (`outer`: of the node itself), as browsers write it. Shadow roots
// are left out but those `shadow_roots` answers true for, each written as the template that
// declares it.
std::string SerializeNode(const DomNode& node, bool outer,
                          const std::function<bool(const DomNode&)>& shadow_roots = nullptr);

// Rewrites `html` so that no element nests deeper than `max_depth` below where the markup starts:
// an element that would go deeper closes the deepest one first (its end tag later is dropped).
// Answers nothing when the markup already stays within it.
std::optional<std::string> CapMarkupNesting(std::string_view html, size_t max_depth);

// The form a control belongs to: the one its `form` attribute names in its tree (none when that
// is no form), else the nearest form around it; null for none. Radio buttons of one name are a
// group only with the same owner.
const DomNode* FormOwnerOf(const DomNode& control);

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
// each iframe element; either answering false ends the walk (and the walk answers false). The
// walk is of the tree as the parser made it: nodes script inserts meanwhile are not visited.
bool WalkScriptsAndFrames(const DomDocument& document, const std::function<bool(const ClassicScript&)>& on_script,
                          const std::function<bool(const DomNode&)>& on_frame);

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_DOM_DOCUMENT_H_
