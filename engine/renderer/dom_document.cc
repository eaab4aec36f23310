/*
 * Turns HTML text into a tree of DomNode objects, lets script-style calls change that tree, and
 * writes it back as markup. Text goes through CapMarkupNesting, then the gumbo reader, then
 * Convert, after which MoveTemplateChildren takes the children of templates out into separate
 * fragments or shadow roots. A parent owns its children; a node without a parent is owned by the
 * document's detached_ map, and Insert, Remove and TakeDetached hand ownership between the two.
 * Attribute and child-list changes pass through hooks that keep a per-thread id registry, the
 * class token cache and the sibling positions in step with the tree. Walks and destruction use
 * explicit stacks or parent links, so the depth of a page costs no call stack.
 */
#include "engine/renderer/dom_document.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/logging.h"
#include "engine/renderer/html_reader_guard.h"

namespace engine {
namespace {

// Works byte by byte. The cast to unsigned char is needed because tolower is undefined for
// negative values, which the bytes of UTF-8 sequences are where char is signed.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view TrimAsciiWhitespace(std::string_view text) {
  while (!text.empty() && IsHtmlSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsHtmlSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Gumbo names only the tags it knows. For any other, the name is cut out of the source text of the
// tag, so the markup given to the reader must still be alive when this runs.
std::string TagName(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece original = element.original_tag;
  gumbo_tag_from_original_text(&original);
  return Lower(std::string_view(original.data, original.length));
}

// Null means the node's type cannot hold children (text, comments); an element without children
// gives an empty vector instead. Templates keep theirs in the same union member as elements.
const GumboVector* ChildrenOf(const GumboNode* node) {
  if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
  if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) return &node->v.element.children;
  return nullptr;
}

// Copies the reader's tree below `from` into `to` (at `depth`), without recursion. An element that
// would lie deeper than kMaxTreeDepth is added beside the deepest one instead (its text stays
// inside it), so that the tree stays shallow.
void Convert(const GumboNode* from, DomNode* to, size_t start_depth) {
  struct Level {
    const GumboVector* children;
    unsigned next;
    DomNode* to;
    size_t depth;  // of `to`
  };
  std::vector<Level> levels;
  if (const GumboVector* children = ChildrenOf(from)) levels.push_back({children, 0, to, start_depth});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.children->length) {
      levels.pop_back();
      continue;
    }
    // The index moves on before the child is handled, so when the levels pushed for that child are
    // done, this level goes on with the next child.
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
        // With a limit of 5 and `to` at depth 5, a new element goes to the parent of `to` at depth
        // 4 and so lies at depth 5 itself; its level records 5 again, and its own child elements
        // are put beside it in the same way. A `to` without a parent, the root of the conversion,
        // takes the element itself.
        const bool beside = level.depth >= kMaxTreeDepth && level.to->parent();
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
        // Records where the script's source starts in the markup. The test for a first child comes
        // before the append below, so just the first piece of text sets the position.
        if (level.to->is_element() && level.to->tag() == "script" && !level.to->first_child()) {
          level.to->script_line = child->v.text.start_pos.line;
          level.to->script_column = child->v.text.start_pos.column;
        }
        level.to->AppendChild(std::move(text));
        break;
      }
      case GUMBO_NODE_COMMENT: {
        auto comment = std::make_unique<DomNode>(DomNode::Type::kComment, "#comment");
        comment->set_text(child->v.text.text);
        level.to->AppendChild(std::move(comment));
        break;
      }
      default:
        break;  // the doctype is not kept
    }
  }
}

// A null node gives null, so head() and body() can pass on a missing document element unchecked.
DomNode* FirstChildElement(const DomNode* node, std::string_view tag) {
  if (!node) return nullptr;
  for (const std::unique_ptr<DomNode>& child : node->children()) {
    if (child->is_element() && child->tag() == tag) return child.get();
  }
  return nullptr;
}

// A root has depth 0 and its children 1, the same count Convert uses for its start depth.
size_t DepthOf(const DomNode* node) {
  size_t depth = 0;
  for (const DomNode* up = node->parent(); up; up = up->parent()) ++depth;
  return depth;
}

// ---- Nesting cap ----

bool IsVoidElement(std::string_view tag) {
  // CapMarkupNesting gives these no entry on its stack, as no end tag will come for them, and
  // SerializeNode writes neither children nor an end tag for them.
  static constexpr const char* kVoid[] = {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame",
                                          "hr", "image", "img", "input", "keygen", "link", "meta", "param",
                                          "source", "track", "wbr"};
  for (const char* name : kVoid) {
    if (tag == name) return true;
  }
  return false;
}

bool IsRawTextElement(std::string_view tag) {
  static constexpr const char* kRaw[] = {"script", "style", "textarea", "title", "xmp", "iframe",
                                         "noembed", "noframes", "noscript", "plaintext"};
  for (const char* name : kRaw) {
    if (tag == name) return true;
  }
  return false;
}

bool In(std::string_view tag, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), tag) != names.end();
}

// The open elements a start tag `tag` ends by itself (the end tags HTML lets pages leave out),
// judged by the innermost open elements only.
bool EndsImplicitly(std::string_view open, std::string_view tag) {
  // The caller repeats the question until the answer is no. With tbody, tr and td open, a new tr
  // ends the td, then the old tr, and stops at tbody. With li and b open, a new li ends nothing,
  // since b is the innermost.
  if (open == "p")
    return In(tag, {"p", "div", "ul", "ol", "dl", "table", "section", "article", "aside", "header", "footer", "nav",
                    "main", "blockquote", "pre", "form", "h1", "h2", "h3", "h4", "h5", "h6", "hr", "address",
                    "fieldset", "figure", "figcaption", "details", "dialog", "menu", "summary", "center", "li",
                    "dd", "dt"});
  if (open == "li") return tag == "li";
  if (open == "dd" || open == "dt") return tag == "dd" || tag == "dt";
  if (open == "option") return tag == "option" || tag == "optgroup";
  if (open == "optgroup") return tag == "optgroup";
  if (open == "td" || open == "th") return In(tag, {"td", "th", "tr", "tbody", "thead", "tfoot"});
  if (open == "tr") return In(tag, {"tr", "tbody", "thead", "tfoot"});
  if (open == "tbody" || open == "thead" || open == "tfoot") return In(tag, {"tbody", "thead", "tfoot"});
  if (open == "rb" || open == "rt" || open == "rp") return In(tag, {"rb", "rt", "rp", "rtc"});
  return false;
}

}  // namespace

// Limits how many elements the reader has open at once by closing some early. The first pass only
// measures, and nullopt tells the caller to use its input as it is, so ordinary pages are not
// copied; the second pass runs when the limit was met and builds the new text. With max_depth 2
// and u in b in i, an end tag for b is written ahead of u, which then lies beside b, and b's own
// end tag is left out later.
std::optional<std::string> CapMarkupNesting(std::string_view html, size_t max_depth) {
  struct Open {
    std::string tag;
    bool emitted;  // still open for the reader (not closed early here)
  };
  for (int pass = 0; pass < 2; ++pass) {
    const bool rewrite = pass == 1;
    std::string out;
    if (rewrite) out.reserve(html.size() + html.size() / 8);
    std::vector<Open> open;
    // Tells at once whether an end tag has anything to close, without a walk down the stack. Names
    // that reach zero are erased, so being present means being open.
    std::unordered_map<std::string, size_t> open_count;
    size_t emitted_depth = 0;
    size_t foreign = 0;  // open svg and math elements
    bool exceeded = false;
    size_t copied = 0;  // html[0, copied) is in `out`
    // Input is copied in long runs, and only when something must be written in between. Whoever
    // skips input, as the end tag branch does, moves `copied` past it after the flush.
    auto flush = [&](size_t to) {
      if (rewrite && to > copied) out.append(html.substr(copied, to - copied));
      copied = std::max(copied, to);
    };
    // The one way off the stack: the name count, the foreign count and the emitted depth must all
    // follow it. `top` is a reference into the vector, so pop_back comes last.
    auto pop = [&]() {
      Open& top = open.back();
      if (--open_count[top.tag] == 0) open_count.erase(top.tag);
      if (top.tag == "svg" || top.tag == "math") --foreign;
      if (top.emitted) --emitted_depth;
      open.pop_back();
    };
    size_t at = 0;
    const size_t n = html.size();
    while (at < n) {
      const size_t lt = html.find('<', at);
      if (lt == std::string_view::npos) break;
      at = lt + 1;
      if (at >= n) break;
      const char c = html[at];
      // Markup declarations and comments are skipped whole, so that tags written inside a comment
      // are not counted. One that is not closed runs to the end of the input.
      if (c == '!' || c == '?') {
        if (html.substr(at, 3) == "!--") {
          const size_t end = html.find("-->", at + 3);
          at = end == std::string_view::npos ? n : end + 3;
        } else {
          const size_t end = html.find('>', at);
          at = end == std::string_view::npos ? n : end + 1;
        }
        continue;
      }
      const bool end_tag = c == '/';
      size_t name_at = end_tag ? at + 1 : at;
      // A "<" with no letter after it, as in "a < b", is plain text, and the scan goes on right
      // behind it.
      if (name_at >= n || !std::isalpha(static_cast<unsigned char>(html[name_at]))) {
        if (end_tag) {  // a bogus comment
          const size_t end = html.find('>', at);
          at = end == std::string_view::npos ? n : end + 1;
        }
        continue;
      }
      size_t name_end = name_at;
      while (name_end < n && !IsHtmlSpace(html[name_end]) && html[name_end] != '/' && html[name_end] != '>')
        ++name_end;
      const std::string tag = Lower(html.substr(name_at, name_end - name_at));
      // The rest of the tag: attributes, quoted values may hold '>'.
      size_t p = name_end;
      bool self_closing = false;
      while (p < n && html[p] != '>') {
        // A quote counts only after an equals sign, so a ">" within a quoted value does not end
        // the tag. An unquoted value is left to the outer loop, which stops at its ">".
        if (html[p] == '=') {
          ++p;
          while (p < n && IsHtmlSpace(html[p])) ++p;
          if (p < n && (html[p] == '"' || html[p] == '\'')) {
            const size_t close = html.find(html[p], p + 1);
            p = close == std::string_view::npos ? n : close + 1;
          }
          continue;
        }
        // Set afresh for each character, so it ends up true only when a slash stands directly
        // before the closing ">".
        self_closing = html[p] == '/' && p + 1 < n && html[p + 1] == '>';
        ++p;
      }
      if (p >= n) break;  // a tag the input ends inside: the reader drops it
      const size_t tag_end = p + 1;
      at = tag_end;
      if (end_tag) {
        auto found = open_count.find(tag);
        // An end tag for nothing open pops nothing and stays in the text for the reader to judge.
        if (found == open_count.end()) continue;
        // Pop to the innermost element of that name; the reader hears an end tag for each one
        // still open to it, and nothing for those closed early.
        std::vector<std::string> closes;
        bool matched = false;
        while (!matched) {
          // The count found above proves that an element of this name is on the stack, so back()
          // is never called on an empty one.
          matched = open.back().tag == tag;
          if (open.back().emitted) closes.push_back(open.back().tag);
          pop();
        }
        // Exactly one close of the same name means the tag already says the right thing and is
        // left in place. With b and i open, an end tag for b gives two closes, written out as i
        // then b; if the element was closed early and held nothing open, the list is empty and the
        // tag disappears.
        if (rewrite && (closes.size() != 1 || closes[0] != tag)) {
          flush(lt);
          for (const std::string& close : closes) out += "</" + close + ">";
          copied = tag_end;
        }
        continue;
      }
      while (!open.empty() && EndsImplicitly(open.back().tag, tag)) pop();
      // A slash before the ">" closes an element only within svg or math; on an ordinary HTML
      // element it means nothing, and the element is pushed as open.
      const bool is_void = IsVoidElement(tag) || (foreign > 0 && self_closing);
      if (!is_void && emitted_depth >= max_depth) {
        exceeded = true;
        // One hit is enough to know that a rewrite is needed, so the measuring pass stops here.
        if (!rewrite) break;
        // Close the deepest element still open for the reader before this one.
        for (size_t i = open.size(); i-- > 0;) {
          if (!open[i].emitted) continue;
          flush(lt);
          out += "</" + open[i].tag + ">";
          // The entry stays on the stack and is only marked, so its own end tag, when it comes,
          // still finds it and is dropped instead of closing some outer element of the same name.
          // Lowering the depth makes room for the new element.
          open[i].emitted = false;
          --emitted_depth;
          break;
        }
      }
      if (IsRawTextElement(tag)) {
        // Its text runs to its end tag; it opens nothing that lasts.
        if (tag == "plaintext") break;
        // Tags inside raw text are not markup, so the search looks for the matching end tag alone,
        // in any case of letters. `at` is set to its "<" so that the main loop reads it as a
        // normal end tag; without one, the rest of the input is text.
        size_t search = tag_end;
        for (;;) {
          const size_t close = html.find("</", search);
          if (close == std::string_view::npos) {
            at = n;
            break;
          }
          if (close + 2 + tag.size() <= n && Lower(html.substr(close + 2, tag.size())) == tag) {
            at = close;
            break;
          }
          search = close + 2;
        }
        // Its end tag is read as a normal one: give it an entry to close.
        open.push_back({tag, true});
        ++open_count[tag];
        ++emitted_depth;
        continue;
      }
      if (is_void) continue;
      open.push_back({tag, true});
      ++open_count[tag];
      ++emitted_depth;
      if (tag == "svg" || tag == "math") ++foreign;
    }
    if (!exceeded) return std::nullopt;
    if (rewrite) {
      // Copies what is left after the last change, including any part where the scan stopped
      // early.
      flush(n);
      return out;
    }
  }
  return std::nullopt;
}

// ---- DomNode ----

namespace {

// Element ids of this thread's nodes; an entry goes with its last element. Never freed, so that
// nodes freed late (at the exit) still find it.
std::unordered_map<std::string, std::unordered_set<DomNode*>>& IdRegistry() {
  static thread_local auto* registry = new std::unordered_map<std::string, std::unordered_set<DomNode*>>();
  return *registry;
}

// Attributes are looked up by a walk of the list until there are this many.
constexpr size_t kIndexedAttributeCount = 8;

bool IsTokenSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

DomNode::~DomNode() {
  // The shared count of titles must drop here, as the children of a dying node do not go through
  // ChildRemoved.
  if (element_children_ > 0) --titles_holding_elements_;
  // The registry holds bare pointers, so an element has to leave it before its memory goes.
  ForgetId();
  // Children of children are moved here first, so no destructor recurses.
  std::vector<std::unique_ptr<DomNode>> pending = std::move(slots_);
  while (!pending.empty()) {
    std::unique_ptr<DomNode> node = std::move(pending.back());
    pending.pop_back();
    // The free slots at the front of a child list hold null and are passed over. A node taken from
    // the list has its own children moved out before it dies, so its destructor finds an empty
    // list.
    if (!node) continue;
    for (std::unique_ptr<DomNode>& child : node->slots_) {
      if (child) pending.push_back(std::move(child));
    }
    node->slots_.clear();
  }
}

// Siblings are neighbours in the parent's slots_, where slot_ is the position counted from the
// start of the vector, free slots included. Every change to the list therefore has to renumber the
// children it shifts.
DomNode* DomNode::next_sibling() const {
  if (!parent_ || slot_ + 1 >= parent_->slots_.size()) return nullptr;
  return parent_->slots_[slot_ + 1].get();
}

// The first child sits at front_, not at 0; below it are only free slots.
DomNode* DomNode::previous_sibling() const {
  if (!parent_ || slot_ <= parent_->front_) return nullptr;
  return parent_->slots_[slot_ - 1].get();
}

// Covers every element of this thread with that id, detached ones and those of other trees too, so
// a caller must check the root. The set is never empty: the last element to leave takes the entry
// with it, and the answer is then null.
const std::unordered_set<DomNode*>* DomNode::ElementsWithId(std::string_view id) {
  auto& registry = IdRegistry();
  auto it = registry.find(std::string(id));
  return it == registry.end() ? nullptr : &it->second;
}

void DomNode::ForgetId() {
  if (type_ != Type::kElement) return;
  if (const auto* id = FindAttribute("id")) AttributeChanged("id", &id->second, nullptr);
}

// Each change of an attribute reports here: a null old value means it was added, a null new value
// that it was removed. It must be called once the new value is in place, with the old one still
// held by the caller.
void DomNode::AttributeChanged(std::string_view name, const std::string* old_value, const std::string* new_value) {
  NoteTreeChange();
  if (name == "class") class_tokens_.reset();
  if (name != "id" || type_ != Type::kElement) return;
  auto& registry = IdRegistry();
  // The old id goes before the new one comes, so setting an id to the value it already has leaves
  // the element registered.
  if (old_value) {
    auto it = registry.find(*old_value);
    if (it != registry.end()) {
      it->second.erase(this);
      if (it->second.empty()) registry.erase(it);
    }
  }
  if (new_value) registry[*new_value].insert(this);
}

// The pointer aims into attributes_ and holds only until an attribute is added or removed.
const std::pair<std::string, std::string>* DomNode::FindAttribute(std::string_view name) const {
  if (attributes_.size() < kIndexedAttributeCount) {
    for (const auto& attribute : attributes_) {
      if (attribute.first == name) return &attribute;
    }
    return nullptr;
  }
  // Built at the first lookup with 8 or more attributes. AddAttribute extends an existing index;
  // RemoveAttribute drops it, and it is built again when next needed.
  if (!attribute_index_) {
    attribute_index_ = std::make_unique<std::unordered_map<std::string, size_t>>();
    for (size_t i = 0; i < attributes_.size(); ++i) attribute_index_->emplace(attributes_[i].first, i);
  }
  auto it = attribute_index_->find(std::string(name));
  return it == attribute_index_->end() ? nullptr : &attributes_[it->second];
}

const std::string* DomNode::GetAttribute(std::string_view name) const {
  const auto* attribute = FindAttribute(name);
  return attribute ? &attribute->second : nullptr;
}

void DomNode::AddAttribute(std::string name, std::string value) {
  if (FindAttribute(name)) return;  // the first of a name holds
  attributes_.emplace_back(std::move(name), std::move(value));
  if (attribute_index_) attribute_index_->emplace(attributes_.back().first, attributes_.size() - 1);
  AttributeChanged(attributes_.back().first, nullptr, &attributes_.back().second);
}

// Changes the value in place, keeping the attribute's position, or appends a new attribute when
// there is none of that name.
void DomNode::SetAttribute(std::string_view name, std::string value) {
  if (auto* attribute = const_cast<std::pair<std::string, std::string>*>(FindAttribute(name))) {
    // The old value is moved out first because the id registry is keyed by it; once overwritten,
    // the stale entry could no longer be found.
    const std::string old = std::move(attribute->second);
    attribute->second = std::move(value);
    AttributeChanged(name, &old, &attribute->second);
    return;
  }
  AddAttribute(std::string(name), std::move(value));
}

bool DomNode::RemoveAttribute(std::string_view name) {
  const auto* attribute = FindAttribute(name);
  if (!attribute) return false;
  const auto at = attributes_.begin() + (attribute - attributes_.data());
  // Value and name are moved out before the erase, since AttributeChanged needs both when the
  // entry is gone, and `name` might itself be a view of the erased string.
  const std::string old = std::move(at->second);
  const std::string key = std::move(at->first);
  attributes_.erase(at);
  // The erase moves each later attribute down by one, so the stored positions no longer hold.
  attribute_index_.reset();
  AttributeChanged(key, &old, nullptr);
  return true;
}

// Splits the class attribute once and keeps the result until the attribute changes. `written` says
// that the text is already the distinct tokens joined by single spaces: true for "a b", false for
// "a b a", whose rebuilt form is "a b", and false when there is no attribute.
const DomNode::ClassTokens& DomNode::class_tokens() const {
  if (!class_tokens_) {
    class_tokens_ = std::make_unique<ClassTokens>();
    const std::string* value = GetAttribute("class");
    std::string written;
    if (value) {
      for (size_t at = 0; at < value->size();) {
        while (at < value->size() && IsTokenSpace((*value)[at])) ++at;
        size_t end = at;
        while (end < value->size() && !IsTokenSpace((*value)[end])) ++end;
        if (end > at) {
          std::string token = value->substr(at, end - at);
          if (class_tokens_->tokens.insert(token).second) {
            if (!written.empty()) written += ' ';
            written += token;
          }
        }
        at = end;
      }
    }
    class_tokens_->written = value && *value == written;
  }
  return *class_tokens_;
}

bool DomNode::HasClassToken(std::string_view token) const {
  return class_tokens().tokens.contains(std::string(token));
}

size_t DomNode::ClassTokenCount() const { return class_tokens().tokens.size(); }

// Makes adding many classes cheap: the value is put into its plain form at most once, and new
// tokens are then appended to the string and to the set together, so that neither is rebuilt for
// each call.
void DomNode::AddClassTokens(const std::vector<std::string>& tokens) {
  class_tokens();
  // Taken out of the member for the time being: SetAttribute below reports a change of "class",
  // which resets class_tokens_ and would destroy the set in use.
  std::unique_ptr<ClassTokens> kept = std::move(class_tokens_);
  if (!kept->written) {
    // Written once in order, each token once, as a token list writes its tokens; from then on
    // tokens are appended.
    const std::string* old = GetAttribute("class");
    std::string value;
    // Holds views of the old attribute text, which is why the new value is built apart and set
    // only after the loop.
    std::unordered_set<std::string_view> seen;
    std::string_view text = old ? std::string_view(*old) : std::string_view();
    for (size_t at = 0; at < text.size();) {
      while (at < text.size() && IsTokenSpace(text[at])) ++at;
      size_t end = at;
      while (end < text.size() && !IsTokenSpace(text[end])) ++end;
      if (end > at && seen.insert(text.substr(at, end - at)).second) {
        if (!value.empty()) value += ' ';
        value += text.substr(at, end - at);
      }
      at = end;
    }
    SetAttribute("class", std::move(value));
    kept->written = true;
  }
  // Never null here: either the attribute existed in its plain form, or SetAttribute has just made
  // it.
  std::string& value = const_cast<std::pair<std::string, std::string>*>(FindAttribute("class"))->second;
  for (const std::string& token : tokens) {
    if (!kept->tokens.insert(token).second) continue;
    if (!value.empty()) value += ' ';
    value += token;
  }
  class_tokens_ = std::move(kept);
}

// Comments count only when asked for their own text; below an element just the text nodes are
// joined, in tree order. The const_cast serves the walker's signature, and the visitor only reads.
std::string DomNode::TextContent() const {
  if (type_ == Type::kText || type_ == Type::kComment) return text_;
  std::string text;
  DomDocument::ForEachNodeIn(const_cast<DomNode*>(this), [&](DomNode* node) {
    if (node->type_ == Type::kText) text += node->text_;
  });
  return text;
}

// The shared count moves only when a title goes from no element children to one, and ChildRemoved
// moves it back on the last. Each path that links or unlinks a child has to call the pair, or the
// count drifts.
void DomNode::ChildAdded(const DomNode& child) {
  if (child.type_ != Type::kElement || !is_title()) return;
  if (element_children_++ == 0) ++titles_holding_elements_;
}

void DomNode::ChildRemoved(const DomNode& child) {
  if (child.type_ != Type::kElement || !is_title() || element_children_ == 0) return;
  if (--element_children_ == 0) --titles_holding_elements_;
}

// A node contains itself, and null is contained in nothing.
bool DomNode::Contains(const DomNode* other) const {
  // A node without children holds only itself (no walk up from `other`, however deep it is).
  if (child_count() == 0) return other == this;
  for (const DomNode* node = other; node; node = node->parent_) {
    if (node == this) return true;
  }
  return false;
}

const DomNode* DomNode::Root() const {
  const DomNode* node = this;
  while (node->parent_) node = node->parent_;
  return node;
}

// Each time the top of a tree is a shadow root, the climb goes on from its host, until it reaches
// a root that is not one.
const DomNode* DomNode::ComposedRoot() const {
  const DomNode* node = Root();
  while (node->shadow_) node = node->shadow_->host->Root();
  return node;
}

// Asks the question in the tree of `other` first, then in the tree of that tree's host, and so on
// outwards. Insert depends on this to refuse cycles that run through a shadow root.
bool DomNode::ContainsComposed(const DomNode* other) const {
  for (const DomNode* node = other; node;) {
    if (Contains(node)) return true;
    const DomNode* root = node->Root();
    node = root->shadow_ ? root->shadow_->host : nullptr;
  }
  return false;
}

// Must follow each change to slots_: the version and the reset make ElementPosition count again.
void DomNode::ChildListChanged() {
  NoteTreeChange();
  ++child_list_version_;
  positions_.reset();
}

// Moves the children into a new vector with `gap` free slots in front and spare room behind. With
// a gap of 8 and 10 children, slots 0 to 7 are null, the first child is at slot 8, and 23 slots
// are reserved.
void DomNode::Regap(size_t gap) {
  std::vector<std::unique_ptr<DomNode>> slots;
  slots.reserve(gap + child_count() + child_count() / 2);
  slots.resize(gap);
  for (size_t i = front_; i < slots_.size(); ++i) {
    slots_[i]->slot_ = slots.size();
    slots.push_back(std::move(slots_[i]));
  }
  slots_ = std::move(slots);
  front_ = gap;
}

// Puts `child` at child index `at` (0 to the count), moving the shorter side of the list.
void DomNode::Place(std::unique_ptr<DomNode> child, size_t at) {
  const size_t count = child_count();
  child->parent_ = this;
  ChildAdded(*child);
  // With 10 children, index 2 shifts the two before it towards the front, while index 5 shifts the
  // five after it. An append never meets this test, so it never makes a gap.
  if (at * 2 < count) {
    // The gap is at least as large as the list, so a long run of inserts at the front pays for a
    // full move only now and then.
    if (front_ == 0) Regap(std::max<size_t>(8, count));
    // The children before `at` move one slot towards the front.
    for (size_t i = front_; i < front_ + at; ++i) {
      slots_[i - 1] = std::move(slots_[i]);
      slots_[i - 1]->slot_ = i - 1;
    }
    // With front_ at 8 and an insert at index 2, the children of slots 8 and 9 have moved to 7 and
    // 8; front_ becomes 7 and the new child takes slot 9.
    --front_;
    child->slot_ = front_ + at;
    slots_[front_ + at] = std::move(child);
  } else {
    const size_t slot = front_ + at;
    slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(slot), std::move(child));
    for (size_t i = slot; i < slots_.size(); ++i) slots_[i]->slot_ = i;
  }
  ChildListChanged();
}

DomNode* DomNode::AppendChild(std::unique_ptr<DomNode> child) {
  DomNode* added = child.get();
  Place(std::move(child), child_count());
  return added;
}

// A missing reference, or one that is not a child of this node, means the end of the list.
DomNode* DomNode::InsertBefore(std::unique_ptr<DomNode> child, const DomNode* reference) {
  if (!reference || reference->parent_ != this) return AppendChild(std::move(child));
  DomNode* added = child.get();
  Place(std::move(child), reference->index());
  return added;
}

// Hands ownership to the caller, who must keep the result or the subtree dies with it. Null means
// that `child` was not a child of this node, and nothing has changed.
std::unique_ptr<DomNode> DomNode::RemoveChild(const DomNode* child) {
  if (!child || child->parent_ != this) return nullptr;
  const size_t at = child->index();
  const size_t count = child_count();
  std::unique_ptr<DomNode> taken = std::move(slots_[child->slot_]);
  if (at * 2 < count) {
    // The children before it move one slot towards the end.
    for (size_t i = front_ + at; i > front_; --i) {
      slots_[i] = std::move(slots_[i - 1]);
      slots_[i]->slot_ = i;
    }
    // The slot given up was emptied by the moves above, so the rule that slots below front_ are
    // null still holds.
    ++front_;
    // A list emptied from the front gives its free slots back now and then.
    if (front_ > 64 && front_ > 2 * child_count()) Regap(child_count());
  } else {
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(front_ + at));
    for (size_t i = front_ + at; i < slots_.size(); ++i) slots_[i]->slot_ = i;
  }
  // With no children left, the free slots go too, so the next insert starts from an empty vector.
  if (child_count() == 0) {
    slots_.clear();
    front_ = 0;
  }
  ChildRemoved(*taken);
  taken->parent_ = nullptr;
  taken->slot_ = 0;
  ChildListChanged();
  return taken;
}

// Moves a whole child list in one step, so the children behind the insertion point are renumbered
// once and not once for each child moved. The order is kept and `from` stays alive, empty.
void DomNode::AdoptChildrenOf(DomNode* from, const DomNode* reference) {
  if (from == this || from->child_count() == 0) return;
  std::vector<std::unique_ptr<DomNode>> moved;
  moved.reserve(from->child_count());
  for (size_t i = from->front_; i < from->slots_.size(); ++i) moved.push_back(std::move(from->slots_[i]));
  from->slots_.clear();
  from->front_ = 0;
  from->ChildListChanged();
  // ChildRemoved and ChildAdded are called for each child because the title counts of both parents
  // depend on them.
  for (const std::unique_ptr<DomNode>& child : moved) {
    from->ChildRemoved(*child);
    ChildAdded(*child);
    child->parent_ = this;
  }
  const size_t slot = front_ + (reference && reference->parent_ == this ? reference->index() : child_count());
  slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(slot), std::make_move_iterator(moved.begin()),
                std::make_move_iterator(moved.end()));
  for (size_t i = slot; i < slots_.size(); ++i) slots_[i]->slot_ = i;
  ChildListChanged();
}

// The position is counted from 1, among all element siblings or those of the same tag, from either
// end. A node without a parent gives 1, a child that is not an element 0.
int64_t DomNode::ElementPosition(bool same_type, bool from_end) const {
  const DomNode* parent = parent_;
  if (!parent) return 1;
  // The tables are made for all children at once and kept on the parent, so asking for each child
  // of a long list does not walk the list each time.
  if (!parent->positions_ || parent->positions_->version != parent->child_list_version_) {
    auto positions = std::make_unique<Positions>();
    positions->version = parent->child_list_version_;
    const auto children = parent->children();
    positions->among_elements.assign(children.size(), 0);
    positions->among_type.assign(children.size(), 0);
    for (size_t i = 0; i < children.size(); ++i) {
      // For the children p, text, div, p, the element table becomes 1, 0, 2, 3 and the type table
      // 1, 0, 1, 2. From the end, the first p is 3 - 1 + 1 = 3 among elements and 2 - 1 + 1 = 2
      // among its type.
      if (!children[i]->is_element()) continue;
      positions->among_elements[i] = ++positions->elements;
      positions->among_type[i] = ++positions->of_type[children[i]->tag()];
    }
    parent->positions_ = std::move(positions);
  }
  const Positions& positions = *parent->positions_;
  const size_t at = index();
  if (!is_element()) return 0;
  if (!same_type) {
    const int64_t position = positions.among_elements[at];
    return from_end ? int64_t{positions.elements} - position + 1 : position;
  }
  const int64_t position = positions.among_type[at];
  return from_end ? int64_t{positions.of_type.at(tag())} - position + 1 : position;
}

// The copy has no parent and belongs to the caller. Template contents and shadow roots hang on
// separate members and are not copied here; CloneNode adds them.
std::unique_ptr<DomNode> DomNode::Clone(bool deep) const {
  auto copy_one = [](const DomNode& from) {
    auto node = std::make_unique<DomNode>(from.type_, from.name_);
    node->text_ = from.text_;
    // Going through AddAttribute puts the id of the copy into the registry as well.
    for (const auto& [name, value] : from.attributes_) node->AddAttribute(name, value);
    // An option's selectedness is not copied; a check box's checkedness is.
    if (from.name_ != "option") node->checked_state = from.checked_state;
    node->script_started = from.script_started;
    node->xml = from.xml;
    return node;
  };
  std::unique_ptr<DomNode> root = copy_one(*this);
  if (!deep) return root;
  // Pairs of (original, copy) whose children are still to copy.
  std::vector<std::pair<const DomNode*, DomNode*>> pending{{this, root.get()}};
  while (!pending.empty()) {
    // A copy of the pair, not a reference, since the entry is popped at once and the loop below
    // may grow the vector.
    auto [from, to] = pending.back();
    pending.pop_back();
    for (const std::unique_ptr<DomNode>& child : from->children()) {
      DomNode* copied = to->AppendChild(copy_one(*child));
      if (child->child_count() > 0) pending.emplace_back(child.get(), copied);
    }
  }
  return root;
}

// ---- DomDocument ----

DomNode* DomDocument::NextInTree(const DomNode* node, const DomNode* scope) {
  // Steps in document order: first child, else the next sibling of the node or of its nearest
  // ancestor that has one. The climb stops at `scope` before its siblings are looked at, so the
  // walk ends with null there.
  if (!node->children().empty()) return node->first_child();
  for (const DomNode* at = node; at && at != scope; at = at->parent()) {
    if (DomNode* next = at->next_sibling()) return next;
  }
  return nullptr;
}

std::unique_ptr<DomDocument> DomDocument::Parse(std::string_view html, bool shadow_roots) {
  auto document = std::make_unique<DomDocument>();
  document->Load(html, shadow_roots);
  return document;
}

void DomDocument::Load(std::string_view html, bool shadow_roots) {
  // Deep nesting makes the reader's scope checks walk its whole stack of open elements for every
  // tag: capped first, the reading stays linear.
  std::optional<std::string> capped = CapMarkupNesting(html, kMaxTreeDepth - 1);
  // From here `html` is a view of `capped`, which has to live until Convert is done, as gumbo's
  // nodes point into the text they were read from.
  if (capped) html = *capped;
  // The reader's parse errors are not used; recorded, each would hold a copy of the open elements,
  // which for deeply nested pages grows with the square of their size.
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  // Columns count characters, as script positions do: a tab is one.
  options.tab_stop = 1;
  GuardedHtmlReading reading;
  GumboOutput* output = reading.Read(options, html);
  if (output) {
    Convert(output->document, root_.get(), 0);
    reading.Destroy(output);
  } else if (!reading.failed_check().empty()) {
    LOG(WARNING) << "the HTML reader gave up on a document (" << reading.failed_check() << "): it is left empty";
  }
  if (!document_element()) {
    // Only when the reader gave up: keep the shape every document has.
    DomNode* html_element = root_->AppendChild(std::make_unique<DomNode>(DomNode::Type::kElement, "html"));
    html_element->AppendChild(std::make_unique<DomNode>(DomNode::Type::kElement, "head"));
    html_element->AppendChild(std::make_unique<DomNode>(DomNode::Type::kElement, "body"));
  }
  MoveTemplateChildren(root_.get(), shadow_roots);
}

namespace {

// The mode a template's `shadowrootmode` asks for: 1 open, 2 closed, 0 none (or another value).
int DeclaredShadowMode(const DomNode& node) {
  // The value is compared without regard to case. The result serves as a truth value for "declares
  // a shadow root" and, in MoveTemplateChildren, tells closed from open.
  if (!node.is_element() || node.tag() != "template") return 0;
  const std::string* mode = node.GetAttribute("shadowrootmode");
  if (!mode) return 0;
  std::string lower = *mode;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "open" ? 1 : lower == "closed" ? 2 : 0;
}

}  // namespace

void DomDocument::MoveTemplateChildren(DomNode* from, bool shadow_roots) {
  std::vector<DomNode*> templates;
  ForEachNodeIn(from, [&](DomNode* node) {
    // An empty template is of interest only when it declares a shadow root, which may well be
    // empty; the others get their contents fragment when TemplateContent is first called.
    if (node->is_element() && node->tag() == "template" && (node->first_child() || (shadow_roots && DeclaredShadowMode(*node))))
      templates.push_back(node);
  });
  // A declared shadow root goes to an element that may have one and has none yet, the first such
  // template in tree order winning; every other template stays a template.
  std::unordered_set<const DomNode*> declared, claimed;
  for (DomNode* element : templates) {
    DomNode* parent = element->parent();
    if (!shadow_roots || !DeclaredShadowMode(*element) || !parent || !MayHostShadow(*parent) || parent->shadow_root) continue;
    // insert reports true just for the first template of a given parent. The choice is made here
    // in tree order because the loop below runs the other way round.
    if (claimed.insert(parent).second) declared.insert(element);
  }
  // Innermost first (a template comes after those that hold it), so that each template's children
  // are moved once, its own templates already emptied.
  for (auto it = templates.rbegin(); it != templates.rend(); ++it) {
    DomNode* element = *it;
    const int mode = DeclaredShadowMode(*element);
    DomNode* parent = element->parent();
    if (declared.count(element)) {
      DomShadowRoot init;
      init.closed = mode == 2;
      init.delegates_focus = element->GetAttribute("shadowrootdelegatesfocus") != nullptr;
      init.serializable = element->GetAttribute("shadowrootserializable") != nullptr;
      init.clonable = element->GetAttribute("shadowrootclonable") != nullptr;
      init.declarative = true;
      // Cannot be null: the parent was found able to host and without a shadow root, and it was
      // claimed by this template alone.
      DomNode* shadow = AttachShadow(parent, init);
      shadow->AdoptChildrenOf(element, nullptr);
      // The template itself is not part of the result. Remove may free it, so its children are
      // taken and its attributes read before.
      Remove(element);
      continue;
    }
    if (element->first_child()) TemplateContent(element)->AdoptChildrenOf(element, nullptr);
  }
}

// Takes the fixed HTML names and valid custom element names: "x-card" may host, "card" has no dash
// and may not, and "font-face" is shaped like a custom name but reserved. An XML element never
// may.
bool DomDocument::MayHostShadow(const DomNode& element) {
  if (!element.is_element() || element.xml) return false;
  static const std::unordered_set<std::string_view> kHosts = {
      "article", "aside", "blockquote", "body", "div", "footer", "h1", "h2", "h3", "h4", "h5", "h6",
      "header", "main", "nav", "p", "section", "span"};
  const std::string& tag = element.tag();
  if (kHosts.count(tag)) return true;
  // A valid custom element name: a lower-case ASCII letter first, a dash somewhere, no upper case.
  if (tag.empty() || tag[0] < 'a' || tag[0] > 'z' || tag.find('-') == std::string::npos) return false;
  for (char c : tag) {
    if (c >= 'A' && c <= 'Z') return false;
  }
  static const std::unordered_set<std::string_view> kReserved = {
      "annotation-xml", "color-profile", "font-face", "font-face-src", "font-face-uri", "font-face-format",
      "font-face-name", "missing-glyph"};
  return !kReserved.count(tag);
}

DomNode* DomDocument::AttachShadow(DomNode* host, const DomShadowRoot& init) {
  if (!host || !MayHostShadow(*host) || host->shadow_root) return nullptr;
  // The shadow root is held in detached_ and is no child of its host. Root() therefore stops at
  // it, and walks of the host's tree do not enter it; the way up leads through shadow()->host.
  DomNode* shadow = CreateNode(DomNode::Type::kFragment, "#shadow-root");
  shadow->shadow_ = std::make_unique<DomShadowRoot>(init);
  // Set after the copy of `init`, because a cloned root brings along the host of its original.
  shadow->shadow_->host = host;
  // The shadow root lives as long as the document, and so must its host (it never dangles).
  shadow->set_wrapped();
  host->set_wrapped();
  host->shadow_root = shadow;
  return shadow;
}

// Made on first use. The fragment is owned by detached_, and the element keeps only a pointer to
// it.
DomNode* DomDocument::TemplateContent(DomNode* element) {
  if (!element->template_content)
    element->template_content = CreateNode(DomNode::Type::kFragment, "#document-fragment");
  return element->template_content;
}

DomNode* DomDocument::document_element() const {
  for (const std::unique_ptr<DomNode>& child : root_->children()) {
    if (child->is_element()) return child.get();
  }
  return nullptr;
}

DomNode* DomDocument::head() const { return FirstChildElement(document_element(), "head"); }

// A body wins wherever it stands among the children; a frameset is taken when there is none.
DomNode* DomDocument::body() const {
  DomNode* html = document_element();
  if (DomNode* body = FirstChildElement(html, "body")) return body;
  return FirstChildElement(html, "frameset");
}

DomNode* DomDocument::title_element() const {
  DomNode* found = nullptr;
  ForEachNodeIn(root_.get(), [&](DomNode* node) {
    if (node->is_element() && node->tag() == "title") found = node;
    // Returning false ends the walk, so the first title in tree order is the result.
    return found == nullptr;
  });
  return found;
}

std::string DomDocument::title() const {
  DomNode* found = title_element();
  if (!found) return std::string();
  std::string collapsed;
  bool pending_space = false;
  for (char c : found->TextContent()) {
    if (IsHtmlSpace(c)) {
      // The space is only noted, and written when another character follows. White space at the
      // start is not noted as nothing has been collected, and at the end it is not written: "  a
      // b " becomes "a b".
      pending_space = !collapsed.empty();
      continue;
    }
    if (pending_space) collapsed += ' ';
    pending_space = false;
    collapsed += c;
  }
  return collapsed;
}

namespace {

// Whether `a` comes before `b` in tree order (both in one tree, apart).
bool PrecedesInTree(const DomNode* a, const DomNode* b) {
  // Both chains run from the node up, so the root is last in each and the shared ancestors are
  // stripped from the back. What remains on top are two children of one parent, and their order is
  // the answer.
  std::vector<const DomNode*> up_a, up_b;
  for (const DomNode* at = a; at; at = at->parent()) up_a.push_back(at);
  for (const DomNode* at = b; at; at = at->parent()) up_b.push_back(at);
  // From the root down to where the two ways part.
  size_t i = up_a.size(), j = up_b.size();
  while (i > 0 && j > 0 && up_a[i - 1] == up_b[j - 1]) --i, --j;
  if (i == 0) return true;   // a holds b
  if (j == 0) return false;  // b holds a
  return up_a[i - 1]->index() < up_b[j - 1]->index();
}

}  // namespace

DomNode* DomDocument::GetElementById(std::string_view id) const {
  if (id.empty()) return nullptr;
  const std::unordered_set<DomNode*>* elements = DomNode::ElementsWithId(id);
  if (!elements) return nullptr;
  DomNode* found = nullptr;
  for (DomNode* element : *elements) {
    // The registry spans the thread, so elements that are detached, in shadow trees or in another
    // document are passed over. With duplicate ids, whose set has no order, the earliest in the
    // tree wins.
    if (element->Root() != root_.get()) continue;
    if (!found || PrecedesInTree(element, found)) found = element;
  }
  return found;
}

// The new node has no parent, so detached_ owns it until Insert or TakeDetached takes it out.
DomNode* DomDocument::CreateNode(DomNode::Type type, std::string name) {
  auto node = std::make_unique<DomNode>(type, std::move(name));
  DomNode* made = node.get();
  detached_[made] = std::move(node);
  return made;
}

void DomDocument::KeepDetached(std::unique_ptr<DomNode> node) {
  // The key is read before the pointer is moved into the map.
  const DomNode* key = node.get();
  detached_[key] = std::move(node);
}

// Null means this document does not hold the node as a parentless one: it sits below a parent or
// belongs elsewhere.
std::unique_ptr<DomNode> DomDocument::TakeDetached(DomNode* node) {
  auto it = detached_.find(node);
  if (it == detached_.end()) return nullptr;
  std::unique_ptr<DomNode> taken = std::move(it->second);
  detached_.erase(it);
  return taken;
}

// An empty string means success; otherwise it is the name of the DOM error to raise, and the tree
// is as it was. A node that already has a parent is moved.
std::string DomDocument::Insert(DomNode* parent, DomNode* node, const DomNode* reference) {
  if (!parent || !node || !parent->is_container()) return "HierarchyRequestError";
  // A shadow root is never inserted, and no node goes into a tree below itself, shadow trees
  // included (a host into its own shadow tree).
  if (node->type() == DomNode::Type::kDocument || node->shadow() || node->ContainsComposed(parent))
    return "HierarchyRequestError";
  if (reference && reference->parent() != parent) return "NotFoundError";
  if (parent->type() == DomNode::Type::kDocument) {
    // A document holds one element (this one's or one script parsed).
    const DomNode* element = parent == root_.get() ? document_element() : nullptr;
    for (size_t i = 0; parent != root_.get() && !element && i < parent->children().size(); ++i)
      if (parent->children()[i]->is_element()) element = parent->children()[i].get();
    // Text may not stand directly below a document, nor a second element; the one already there
    // may be moved within it.
    if (node->type() == DomNode::Type::kText || (node->is_element() && element && node != element))
      return "HierarchyRequestError";
  }
  // Putting a node before itself leaves it in place. The reference must change before the node is
  // taken out, or it would no longer be a child of `parent` and the node would land at the end.
  if (reference == node) reference = node->next_sibling();
  // A fragment gives up its children and stays behind, empty and still detached.
  if (node->type() == DomNode::Type::kFragment) {
    parent->AdoptChildrenOf(node, reference);
    return std::string();
  }
  std::unique_ptr<DomNode> taken = node->parent() ? node->parent()->RemoveChild(node) : TakeDetached(node);
  if (!taken) return "NotFoundError";  // of another document
  parent->InsertBefore(std::move(taken), reference);
  return std::string();
}

// One wrapped node keeps the whole subtree alive, since from it the others can be reached through
// their links. Otherwise the release hook hears of each node while all are still intact, and the
// tree is freed on return.
void DomDocument::FreeIfUnreachable(std::unique_ptr<DomNode> node) {
  bool reachable = false;
  ForEachNodeIn(node.get(), [&](DomNode* at) {
    reachable = at->wrapped();
    return !reachable;
  });
  if (reachable) {
    KeepDetached(std::move(node));
    return;
  }
  if (release_hook_) ForEachNodeIn(node.get(), [&](DomNode* at) { release_hook_(at); });
}

void DomDocument::Remove(DomNode* node) {
  if (!node || !node->parent()) return;
  FreeIfUnreachable(node->parent()->RemoveChild(node));
}

// For parentless nodes a caller no longer needs. Shadow roots also have no parent but are left
// alone, as their host points at them.
void DomDocument::Discard(DomNode* node) {
  if (!node || node->parent() || node->shadow()) return;
  std::unique_ptr<DomNode> taken = TakeDetached(node);
  if (taken) FreeIfUnreachable(std::move(taken));
}

// Takes the last child each time, so no sibling has to be shifted. Children that are still wrapped
// survive as detached nodes.
void DomDocument::RemoveChildren(DomNode* parent) {
  while (DomNode* child = parent->last_child()) Remove(child);
}

DomNode* DomDocument::ParseFragment(const DomNode& context, std::string_view markup, bool shadow_roots) {
  // Markup over the limit gives null, and no fragment is made.
  if (markup.size() > kMaxFragmentMarkupBytes) return nullptr;
  DomNode* fragment = CreateNode(DomNode::Type::kFragment, "#document-fragment");
  // The fragment is read as if it already stood below the context. With a tree limit of 10 and a
  // context at depth 3, 6 levels are left for the new markup; from depth 8 on it is 1.
  const size_t depth = DepthOf(&context);
  // Below a node already at the depth limit, the fragment's elements lie side by side.
  const size_t room = depth + 1 < kMaxTreeDepth ? kMaxTreeDepth - depth - 1 : 1;
  std::optional<std::string> capped = CapMarkupNesting(markup, room);
  if (capped) markup = *capped;
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  // The context decides how gumbo reads the markup: rows below a table body are kept as rows, for
  // example. A context that is no element, has a tag unknown to gumbo, or is html itself reads as
  // a body.
  GumboTag tag = context.is_element() ? gumbo_tag_enum(context.tag().c_str()) : GUMBO_TAG_BODY;
  if (tag == GUMBO_TAG_UNKNOWN || tag == GUMBO_TAG_HTML) tag = GUMBO_TAG_BODY;
  options.fragment_context = tag;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  GuardedHtmlReading reading;
  if (GumboOutput* output = reading.Read(options, markup)) {
    // The fragment's nodes are the children of the reader's html element.
    Convert(output->root, fragment, std::min(depth, kMaxTreeDepth - 1));
    reading.Destroy(output);
  } else if (!reading.failed_check().empty()) {
    // Markup the reader's fragment reading cannot take (a check of its own failed) is read as a
    // document's body instead, whose reading takes it: the fragment is what the body holds.
    LOG(WARNING) << "the HTML reader gave up on a fragment (" << reading.failed_check() << "): read as a body";
    GumboOptions document_options = kGumboDefaultOptions;
    document_options.max_errors = 0;
    GuardedHtmlReading again;
    // Named and kept in scope because the nodes read from it point into it until Convert has
    // copied them.
    const std::string as_body = "<body>" + std::string(markup);
    if (GumboOutput* output = again.Read(document_options, as_body)) {
      const GumboNode* body = nullptr;
      const GumboVector& top = output->root->v.element.children;
      // The html element also has a head among its children, so the body is looked for by its tag.
      for (unsigned int i = 0; i < top.length && !body; ++i) {
        const auto* child = static_cast<const GumboNode*>(top.data[i]);
        if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY) body = child;
      }
      // The fragment stands in for the context at its depth. Held one below the limit, it takes
      // the top-level elements as its children.
      if (body) Convert(body, fragment, std::min(depth, kMaxTreeDepth - 1));
      again.Destroy(output);
    }
  }
  // Scripts of markup never run.
  ForEachNodeIn(fragment, [](DomNode* node) {
    if (node->is_element() && node->tag() == "script") node->script_started = true;
  });
  // Has to come after the scripts are marked: it moves the contents of templates into fragments of
  // their own, which a walk of this fragment does not reach.
  MoveTemplateChildren(fragment, shadow_roots);
  return fragment;
}

DomNode* DomDocument::KeepDocument(std::unique_ptr<DomNode> root) {
  DomNode* kept = root.get();
  KeepDetached(std::move(root));
  return kept;
}

// Reads with a temporary document, then takes over its root and its detached nodes. The nodes keep
// their addresses, so the pointers from elements to their template contents and shadow roots stay
// good.
DomNode* DomDocument::ParseDocument(std::string_view html, bool shadow_roots) {
  std::unique_ptr<DomDocument> parsed = Parse(html, shadow_roots);
  parsed->ForEachNode([](DomNode* node) {
    if (node->is_element() && node->tag() == "script") node->script_started = true;
  });
  // Its template contents are kept here too (their scripts marked as well).
  for (auto& [key, node] : parsed->detached_) {
    ForEachNodeIn(node.get(), [](DomNode* at) {
      if (at->is_element() && at->tag() == "script") at->script_started = true;
    });
    KeepDetached(std::move(node));
  }
  parsed->detached_.clear();
  return KeepDocument(std::move(parsed->root_));
}

DomNode* DomDocument::CloneNode(const DomNode& node, bool deep) {
  std::unique_ptr<DomNode> copy = node.Clone(deep);
  // A document is not cloned: the copy dies here and the caller gets null.
  if (copy->type() == DomNode::Type::kDocument) return nullptr;
  DomNode* made = copy.get();
  KeepDetached(std::move(copy));
  // A host whose shadow root is clonable takes a copy of that root and its whole tree along, even
  // in a shallow copy.
  auto copy_shadow_root = [this](const DomNode& original, DomNode* to) {
    const DomNode* root = original.shadow_root;
    if (!root || !root->shadow() || !root->shadow()->clonable) return;
    // The settings of the original root are copied with it. Null means the copy cannot host or
    // already has a shadow root, and then nothing is added.
    DomNode* shadow = AttachShadow(to, *root->shadow());
    if (!shadow) return;
    for (const std::unique_ptr<DomNode>& child : root->children()) {
      // CloneNode leaves its result in detached_, so it is taken from there before the shadow root
      // can own it.
      if (DomNode* copied = CloneNode(*child, true)) shadow->AppendChild(TakeDetached(copied));
    }
  };
  if (!deep) {
    copy_shadow_root(node, made);
    return made;
  }
  // The copy has the original's shape: walked side by side, each template's contents and each
  // clonable shadow root are copied.
  std::vector<std::pair<const DomNode*, DomNode*>> templates, hosts;
  const DomNode* from = &node;
  // The pairs are only collected here and the copies made after the walk. `from` takes the same
  // step in the original as the walk takes in the copy, which works only while both have the same
  // shape.
  ForEachNodeIn(made, [&](DomNode* to) {
    if (to->is_element() && to->tag() == "template" && from->template_content) templates.emplace_back(from, to);
    if (from->shadow_root) hosts.emplace_back(from, to);
    from = NextInTree(from, &node);
  });
  for (const auto& [original, to] : templates) {
    DomNode* content = TemplateContent(to);
    DomNode* contents = CloneNode(*original->template_content, true);
    content->AdoptChildrenOf(contents, nullptr);
    // The cloned fragment has given its children away and would otherwise stay in detached_ for as
    // long as the document does.
    Discard(contents);
  }
  for (const auto& [original, to] : hosts) copy_shadow_root(*original, to);
  return made;
}

// ---- Serialising ----

namespace {

// Ampersands and no-break spaces are escaped everywhere, double quotes only in attribute values,
// and angle brackets only in text. The no-break space is two bytes in UTF-8, C2 A0, so both are
// taken together.
void EscapeInto(std::string* out, std::string_view text, bool attribute) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&') {
      *out += "&amp;";
    } else if (c == '\xc2' && i + 1 < text.size() && text[i + 1] == '\xa0') {
      *out += "&nbsp;";
      ++i;
    } else if (attribute && c == '"') {
      *out += "&quot;";
    } else if (!attribute && c == '<') {
      *out += "&lt;";
    } else if (!attribute && c == '>') {
      *out += "&gt;";
    } else {
      *out += c;
    }
  }
}

// Text below these elements is read back without decoding, so escaping it would change what a
// script or style says.
bool IsRawTextParent(const DomNode* node) {
  return node && node->is_element() &&
         In(node->tag(), {"style", "script", "xmp", "iframe", "noembed", "noframes", "plaintext", "noscript"});
}

void OpenTag(std::string* out, const DomNode& node) {
  *out += '<';
  *out += node.tag();
  for (const auto& [name, value] : node.attributes()) {
    *out += ' ';
    *out += name;
    *out += "=\"";
    EscapeInto(out, value, true);
    *out += '"';
  }
  *out += '>';
}

}  // namespace

// With `outer` false only what is inside the node is written. An empty `shadow_roots` function
// leaves shadow roots out; otherwise it is asked about each one.
std::string SerializeNode(const DomNode& node, bool outer, const std::function<bool(const DomNode&)>& shadow_roots) {
  std::string out;
  // Each node is written on entry; an element's end tag once its children are done. A shadow root
  // asked for is written as the declarative template that makes it again, its host's first child.
  struct Step {
    const DomNode* node;
    bool closing;
    bool shadow = false;
  };
  std::vector<Step> steps;
  const auto push_children = [&](const DomNode* of) {
    // A template's contents live in their own fragment, which is written in place of its child
    // list.
    const DomNode* holder = of->template_content ? of->template_content : of;
    // The stack gives back the last step first, so children go on in reverse, and the shadow root,
    // pushed after them, comes out before them all.
    for (size_t i = holder->children().size(); i-- > 0;) steps.push_back({holder->children()[i].get(), false});
    if (shadow_roots && of->shadow_root && shadow_roots(*of->shadow_root)) steps.push_back({of->shadow_root, false, true});
  };
  if (outer) {
    steps.push_back({&node, false});
  } else {
    push_children(&node);
  }
  while (!steps.empty()) {
    const Step step = steps.back();
    steps.pop_back();
    const DomNode* at = step.node;
    // Tested before the node's type: a shadow root is a fragment, and the switch below would write
    // its children without the template around them.
    if (step.shadow) {
      if (step.closing) {
        out += "</template>";
        continue;
      }
      const DomShadowRoot& shadow = *at->shadow();
      out += shadow.closed ? "<template shadowrootmode=\"closed\"" : "<template shadowrootmode=\"open\"";
      if (shadow.delegates_focus) out += " shadowrootdelegatesfocus=\"\"";
      if (shadow.serializable) out += " shadowrootserializable=\"\"";
      if (shadow.clonable) out += " shadowrootclonable=\"\"";
      out += '>';
      steps.push_back({at, true, true});
      for (size_t i = at->children().size(); i-- > 0;) steps.push_back({at->children()[i].get(), false});
      continue;
    }
    if (step.closing) {
      out += "</" + at->tag() + ">";
      continue;
    }
    switch (at->type()) {
      case DomNode::Type::kText:
        if (IsRawTextParent(at->parent())) {
          out += at->text();
        } else {
          EscapeInto(&out, at->text(), false);
        }
        break;
      case DomNode::Type::kComment:
        out += "<!--" + at->text() + "-->";
        break;
      case DomNode::Type::kElement:
        OpenTag(&out, *at);
        if (IsVoidElement(at->tag())) break;
        // Pushed ahead of the children, so it comes off the stack when they and everything below
        // them are written.
        steps.push_back({at, true});
        push_children(at);
        break;
      case DomNode::Type::kDocument:
      case DomNode::Type::kFragment:
        for (size_t i = at->children().size(); i-- > 0;) steps.push_back({at->children()[i].get(), false});
        break;
    }
  }
  return out;
}

const DomNode* FormOwnerOf(const DomNode& control) {
  // A form attribute settles the matter alone. If the first element with that id is not a form, or
  // there is none, the control has no owner, whatever forms lie around it.
  if (const std::string* id = control.GetAttribute("form")) {
    const DomNode* found = nullptr;
    // Searches the control's own tree, so it also works for one that is detached or in a shadow
    // tree.
    DomDocument::ForEachNodeIn(const_cast<DomNode*>(control.Root()), [&](DomNode* node) {
      if (found || !node->is_element()) return;
      const std::string* node_id = node->GetAttribute("id");
      if (node_id && *node_id == *id) found = node;
    });
    return found && !found->xml && found->tag() == "form" ? found : nullptr;
  }
  for (const DomNode* at = control.parent(); at; at = at->parent())
    if (at->is_element() && !at->xml && at->tag() == "form") return at;
  return nullptr;
}

// A script without a type, with a blank one, or with text/javascript in any case and with spaces
// around it is classic; another value, such as "module", is not.
bool IsClassicScript(const DomNode& element) {
  if (!element.is_element() || element.tag() != "script") return false;
  const std::string* type = element.GetAttribute("type");
  if (!type) return true;
  const std::string value = Lower(TrimAsciiWhitespace(*type));
  return value.empty() || value == "text/javascript";
}

// Gathers the scripts through the same walk that runs them, so each script and iframe found is
// marked as started and wrapped by this call too.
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
  // The scripts and frames as the parser left them; each is kept (script may take it out of the
  // tree while an earlier one runs), and one no longer in the document is passed over.
  std::vector<DomNode*> found;
  DomNode* root = document.root();
  for (DomNode* node = root; node;) {
    if (node->is_element() && node->tag() == "template") {
      // Inert until instantiated: skip what is below.
      DomNode* next = nullptr;
      // Climbs until a node has a next sibling, which is the first node after this whole subtree.
      // Reaching the root without one leaves `next` null and ends the walk.
      for (const DomNode* at = node; at && at != root && !next; at = at->parent()) next = at->next_sibling();
      node = next;
      continue;
    }
    if (node->is_element() && ((node->tag() == "script" && IsClassicScript(*node)) || node->tag() == "iframe")) {
      // Keeps the element from being freed if an earlier script removes it, since `found` holds
      // bare pointers across the callbacks.
      node->set_wrapped();
      node->script_started = true;
      found.push_back(node);
      // Nothing below a script or iframe is walked.
      DomNode* next = nullptr;
      for (const DomNode* at = node; at && at != root && !next; at = at->parent()) next = at->next_sibling();
      node = next;
      continue;
    }
    node = DomDocument::NextInTree(node, root);
  }
  for (DomNode* node : found) {
    // Checked when the element's turn comes, not when it was found, because the callbacks before
    // it may have changed the tree.
    if (node->Root() != root) continue;
    if (node->tag() == "iframe") {
      // A false from either callback ends the walk at once and is passed on to the caller.
      if (!on_frame(*node)) return false;
      continue;
    }
    ClassicScript script;
    script.element = node;
    if (const std::string* src = node->GetAttribute("src")) {
      // An empty src still counts as having one, and the text inside the element is then not used.
      script.has_src = true;
      script.src = *src;
    } else {
      // Read only now, so it holds what earlier scripts made of it.
      script.text = node->TextContent();
    }
    if (!on_script(script)) return false;
  }
  return true;
}

}  // namespace engine
