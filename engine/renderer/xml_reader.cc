/*
 * Parses XML text into a DomNode tree in one forward pass, and writes a tree back as XML. The
 * reader keeps a byte position, a stack of open elements and a stack of namespace declarations;
 * each step consumes one piece of markup or text, and the first error records its place and ends
 * the read without a tree. Text gathers in a buffer that must be flushed before a node is added or
 * an element closes, or it would land in the wrong place. The serialiser walks the tree with a
 * stack of its own and escapes what reading would otherwise change.
 */
#include "engine/renderer/xml_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "base/strings/utf.h"
#include "engine/renderer/dom_document.h"

namespace engine {
namespace {

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes from 0x80 up all count, so a UTF-8 name passes whole without being decoded. The parameter
// is unsigned because a signed char would make those bytes negative and fail the comparison.
bool IsNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Whether a character may appear in a document (the control characters but tab, line feed and
// carriage return may not).
bool IsAllowedCodePoint(uint32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  // Surrogates are halves of UTF-16 pairs and no characters by themselves, so `&#xD800;` is
  // refused.
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return c != 0xFFFE && c != 0xFFFF && c <= 0x10FFFF;
}

// A prefixed name's parts: its prefix (empty without one); false for a name that is no
// qualified name ("a:", ":a", "a:b:c").
bool SplitQualifiedName(std::string_view name, std::string_view* prefix, std::string_view* local) {
  // The parts are views into `name`, which must outlive them and stay unchanged. "a:b" has its
  // colon at 1 and gives "a" and "b".
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos) {
    *prefix = {};
    *local = name;
    return true;
  }
  if (colon == 0 || colon + 1 == name.size() || name.find(':', colon + 1) != std::string_view::npos) return false;
  *prefix = name.substr(0, colon);
  *local = name.substr(colon + 1);
  // ReadName() checked only the first character of the whole name, so the local part's is checked
  // here: "a:1b" reads as a name but is no qualified name.
  return IsNameStart(static_cast<unsigned char>(local->front())) && local->front() != ':';
}

// Reads one document, once: the position and stacks are not reset. Methods that return bool give
// false only after Fail(), except ReadName() and SkipSpace(), whose false is a plain answer that
// leaves the position alone, and Bound().
class XmlReader {
 public:
  XmlReader(std::string_view text, XmlError* error) : s_(text), error_(error) {}

  std::unique_ptr<DomNode> Read() {
    auto root = std::make_unique<DomNode>(DomNode::Type::kDocument, "#document");
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") p_ = 3;
    // The character after "<?xml" decides: `<?xml-stylesheet ...?>` starts the same way but is a
    // processing instruction, left to Step().
    if (Ahead("<?xml") && p_ + 5 < s_.size() && (IsXmlSpace(s_[p_ + 5]) || s_[p_ + 5] == '?')) {
      if (!SkipDeclaration()) return nullptr;
    }
    // A plain pointer into the tree that `root` owns; it is used only while this call runs.
    root_ = root.get();
    while (p_ < s_.size()) {
      // Each successful step moves the position forward, which is what ends this loop.
      if (!Step()) return nullptr;
    }
    // Fail() returns bool, so the comma discards that and gives the null tree.
    if (!open_.empty()) return Fail("The document ends inside the element " + open_.back().name), nullptr;
    if (!seen_root_) return Fail("The document has no element"), nullptr;
    return root;
  }

 private:
  struct Open {
    DomNode* node;
    std::string name;
    // The size of `bindings_` to go back to when the element ends, which drops the declarations it
    // made.
    size_t bindings;  // of the namespace scope before the element's own
  };

  // Records the error at the current position and returns false, so callers can return its result
  // directly. A caller that has looked ahead sets `p_` to the offending byte first if the error
  // should point there. With no error object only the false is left.
  bool Fail(const std::string& message) {
    if (error_) {
      // Line and column of where the reader is, counted only now.
      const size_t at = std::min(p_, s_.size());
      size_t line = 1, column = 1;
      for (size_t i = 0; i < at; ++i) {
        if (s_[i] == '\n') {
          ++line;
          column = 1;
        } else if ((static_cast<unsigned char>(s_[i]) & 0xC0) != 0x80) {
          ++column;
        }
      }
      error_->line = line;
      error_->column = column;
      error_->message = message;
    }
    return false;
  }

  bool Ahead(std::string_view what) const { return s_.substr(p_, what.size()) == what; }

  bool SkipSpace() {
    const size_t start = p_;
    while (p_ < s_.size() && IsXmlSpace(s_[p_])) ++p_;
    return p_ > start;
  }

  bool ReadName(std::string* name) {
    const size_t start = p_;
    if (p_ >= s_.size() || !IsNameStart(static_cast<unsigned char>(s_[p_]))) return false;
    while (p_ < s_.size() && IsNameChar(static_cast<unsigned char>(s_[p_]))) ++p_;
    name->assign(s_.substr(start, p_ - start));
    return true;
  }

  bool SkipDeclaration() {
    const size_t end = s_.find("?>", p_);
    if (end == std::string_view::npos) return Fail("Unterminated XML declaration");
    if (s_.substr(p_, end - p_).find("version") == std::string_view::npos) return Fail("Malformed XML declaration: version is missing");
    p_ = end + 2;
    return true;
  }

  DomNode* Parent() const { return open_.empty() ? root_ : open_.back().node; }

  // The text read since the last node goes in as one text node.
  void FlushText() {
    // Text stays in the buffer across references, CDATA sections and processing instructions, so
    // `a&amp;<![CDATA[b]]>` becomes the one node "a&b".
    if (text_.empty()) return;
    if (!open_.empty()) {
      auto node = std::make_unique<DomNode>(DomNode::Type::kText, "#text");
      node->set_text(std::move(text_));
      Parent()->AppendChild(std::move(node));
    }
    // A moved-from string has no specified content, so it is cleared before more text is appended.
    text_.clear();
  }

  // A character reference or one of the predefined entities, at '&', appended to `out`.
  bool ReadReference(std::string* out) {
    const size_t end = s_.find(';', p_ + 1);
    // The ';' may be at most 40 bytes after the '&', so a stray '&' is reported instead of being
    // paired with a ';' far away.
    if (end == std::string_view::npos || end - p_ > 40) return Fail("A reference does not end in ';'");
    const std::string_view name = s_.substr(p_ + 1, end - p_ - 1);
    if (name.empty()) return Fail("A reference names nothing");
    if (name[0] == '#') {
      const bool hex = name.size() > 1 && name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      if (digits.empty()) return Fail("Malformed character reference");
      uint32_t value = 0;
      for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return Fail("Malformed character reference");
        // `&#x41;` gives 4, then 4 * 16 + 1 = 65, an 'A'. The range check after each digit keeps
        // the value small enough that the next multiplication cannot overflow 32 bits, however
        // many digits follow.
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
        if (value > 0x10FFFF) return Fail("Character reference out of range");
      }
      if (!IsAllowedCodePoint(value)) return Fail("Character reference to a character that is not allowed");
      // Appended directly and not through ReadCharacters(), so a referenced line feed or carriage
      // return is kept as it is, even in an attribute, and a referenced '<' is not taken for
      // markup.
      base::AppendUtf8(static_cast<char32_t>(value), out);
    } else if (name == "lt") {
      *out += '<';
    } else if (name == "gt") {
      *out += '>';
    } else if (name == "amp") {
      *out += '&';
    } else if (name == "apos") {
      *out += '\'';
    } else if (name == "quot") {
      *out += '"';
    } else {
      return Fail("Entity '" + std::string(name) + "' not defined");
    }
    p_ = end + 1;
    return true;
  }

  // Fails at the first control character of `text` (at `at` in the document) a document may not hold.
  bool CheckCharacters(std::string_view text, size_t at) {
    for (size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x20 && !IsXmlSpace(static_cast<char>(c))) {
        // The callers have looked ahead of the position, so it is moved to the character for
        // Fail() to count its line and column.
        p_ = at + i;
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(c));
        return Fail(std::string("The character ") + hex + " is not allowed");
      }
    }
    return true;
  }

  // Character data up to the next markup or reference, line ends as line feeds.
  bool ReadCharacters(std::string* out, char stop_quote) {
    // `stop_quote` is the quote that ends an attribute value, or 0 for text between tags. Reaching
    // the end of the input also returns true, so a caller that needs the closing quote must check
    // the position.
    while (p_ < s_.size()) {
      const char c = s_[p_];
      if (c == '<' || c == '&' || (stop_quote && c == stop_quote)) return true;
      if (static_cast<unsigned char>(c) < 0x20 && !IsXmlSpace(c)) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(static_cast<unsigned char>(c)));
        return Fail(std::string("The character ") + hex + " is not allowed");
      }
      if (!stop_quote && c == ']' && Ahead("]]>")) return Fail("']]>' is not allowed in text");
      if (c == '\r') {
        *out += stop_quote ? ' ' : '\n';
        ++p_;
        // A carriage return with a line feed after it is one line end: "a\r\nb" gives "a\nb" in
        // text and "a b" in an attribute.
        if (p_ < s_.size() && s_[p_] == '\n') ++p_;
        continue;
      }
      // An attribute's white space is a space each.
      *out += stop_quote && IsXmlSpace(c) ? ' ' : c;
      ++p_;
    }
    return true;
  }

  // Reads one item at the position, which must be inside the text. The tests for "<!--",
  // "<![CDATA[" and "<!DOCTYPE" come before the one for "<!", which refuses whatever is left of
  // that kind.
  bool Step() {
    if (s_[p_] != '<') {
      if (open_.empty()) {
        // Between the top-level nodes only white space.
        const size_t start = p_;
        SkipSpace();
        // Reaching the end of the input here is fine: Read() then judges whether the document was
        // complete.
        if (p_ < s_.size() && s_[p_] != '<') {
          p_ = start;
          while (p_ < s_.size() && IsXmlSpace(s_[p_])) ++p_;
          return Fail(seen_root_ ? "Extra content at the end of the document" : "The document has no element");
        }
        return true;
      }
      if (s_[p_] == '&') return ReadReference(&text_);
      return ReadCharacters(&text_, 0);
    }
    if (Ahead("<!--")) return ReadComment();
    if (Ahead("<![CDATA[")) {
      if (open_.empty()) return Fail("CDATA section outside the document element");
      // The opening mark is 9 bytes long. Up to "]]>" everything is plain data: '<' and '&' have
      // no meaning, and line ends are normalised as in other text.
      const size_t end = s_.find("]]>", p_ + 9);
      if (end == std::string_view::npos) return Fail("A CDATA section does not end");
      std::string_view data = s_.substr(p_ + 9, end - p_ - 9);
      if (!CheckCharacters(data, p_ + 9)) return false;
      for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\r') {
          text_ += '\n';
          if (i + 1 < data.size() && data[i + 1] == '\n') ++i;
        } else {
          text_ += data[i];
        }
      }
      // The section goes into the text buffer and makes no node, so it joins the text around it.
      p_ = end + 3;
      return true;
    }
    if (Ahead("<!DOCTYPE")) return SkipDoctype();
    if (Ahead("<?")) return SkipProcessingInstruction();
    if (Ahead("</")) return ReadEndTag();
    if (Ahead("<!")) return Fail("Unknown markup declaration");
    return ReadStartTag();
  }

  bool ReadComment() {
    // Searches for "--" and not "-->", since a comment may not hold two hyphens: in `<!--a--b-->`
    // the first pair is followed by 'b', which is the error. An ending of "--->" fails for the
    // same reason.
    const size_t end = s_.find("--", p_ + 4);
    if (end == std::string_view::npos) return Fail("A comment does not end");
    if (end + 2 >= s_.size() || s_[end + 2] != '>') {
      p_ = end;
      return Fail("'--' is not allowed within a comment");
    }
    if (!CheckCharacters(s_.substr(p_ + 4, end - p_ - 4), p_ + 4)) return false;
    // The text before the comment goes in first, to keep the order of the siblings.
    FlushText();
    auto comment = std::make_unique<DomNode>(DomNode::Type::kComment, "#comment");
    comment->set_text(std::string(s_.substr(p_ + 4, end - p_ - 4)));
    Parent()->AppendChild(std::move(comment));
    p_ = end + 3;
    return true;
  }

  // Makes no node and keeps no declarations, so an entity declared here is still reported as not
  // defined by ReadReference().
  bool SkipDoctype() {
    if (seen_root_ || !open_.empty() || seen_doctype_) return Fail("DOCTYPE not allowed here");
    seen_doctype_ = true;
    // To its closing '>', past an internal subset in brackets and quoted literals.
    int depth = 0;
    char quote = 0;
    for (size_t i = p_ + 9; i < s_.size(); ++i) {
      const char c = s_[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']') {
        --depth;
      } else if (c == '>' && depth <= 0) {
        p_ = i + 1;
        return true;
      }
    }
    return Fail("The document type does not end");
  }

  // Checked and dropped without a node or a flush, so text on both sides of it becomes one node.
  bool SkipProcessingInstruction() {
    p_ += 2;
    std::string target;
    if (!ReadName(&target)) return Fail("A processing instruction names no target");
    std::string lower = target;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Read() has already consumed a declaration at the very start, so one met here is misplaced;
    // the target is refused in any letter case.
    if (lower == "xml") return Fail("XML declaration allowed only at the start of the document");
    const size_t end = s_.find("?>", p_);
    if (end == std::string_view::npos) return Fail("The processing instruction " + target + " does not end");
    if (!CheckCharacters(s_.substr(p_, end - p_), p_)) return false;
    p_ = end + 2;
    return true;
  }

  bool ReadEndTag() {
    p_ += 2;
    std::string name;
    if (!ReadName(&name)) return Fail("Expected an element name in the end tag");
    SkipSpace();
    if (p_ >= s_.size() || s_[p_] != '>') return Fail("An end tag does not end in '>'");
    if (open_.empty()) return Fail("End tag " + name + " closes no element");
    if (name != open_.back().name) return Fail("The end tag " + name + " does not match the start tag " + open_.back().name);
    ++p_;
    // Must come before the pop: the buffered text belongs to the element that is closing, which
    // Parent() gives only while it is on the stack.
    FlushText();
    bindings_.resize(open_.back().bindings);
    open_.pop_back();
    // Set when the document element closes, not when it opens; from then on only comments,
    // processing instructions and white space are accepted.
    if (open_.empty()) seen_root_ = true;
    return true;
  }

  // Whether `prefix` is bound in the scope (the xml prefix always is).
  bool Bound(std::string_view prefix) const {
    if (prefix == "xml") return true;
    // Searched from the innermost declaration, so a nearer one hides an outer one of the same
    // prefix.
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
      if (it->first == prefix) return !it->second.empty();
    }
    return false;
  }

  // Builds the element apart from the tree and appends it only once the whole tag has passed its
  // checks. Its declarations go onto `bindings_` as they are read.
  bool ReadStartTag() {
    ++p_;
    std::string name;
    if (!ReadName(&name)) return Fail("A start tag names no element");
    if (open_.empty() && seen_root_) return Fail("Extra content at the end of the document");
    // Keeps the depth below kMaxTreeDepth: if that were 4, a third nested element passes (2 + 1 <
    // 4) and a fourth fails (3 + 1 >= 4).
    if (open_.size() + 1 >= kMaxTreeDepth)
      return Fail("Elements nest deeper than " + std::to_string(kMaxTreeDepth - 1) + " levels");
    auto element = std::make_unique<DomNode>(DomNode::Type::kElement, name);
    element->xml = true;
    // Taken before any attribute is read, so that going back to it removes exactly this element's
    // declarations.
    const size_t bindings = bindings_.size();
    std::vector<std::string> prefixed_attributes;
    bool closed = false;
    for (;;) {
      const bool spaced = SkipSpace();
      if (p_ >= s_.size()) return Fail("The start tag of " + name + " does not end");
      if (s_[p_] == '>') {
        ++p_;
        break;
      }
      if (Ahead("/>")) {
        p_ += 2;
        closed = true;
        break;
      }
      // White space is needed before an attribute but not before '>' or "/>", so this comes after
      // those tests: `<a b="1"c="2">` fails at the 'c'.
      if (!spaced) return Fail("Attributes are not separated by white space");
      std::string attribute;
      if (!ReadName(&attribute)) return Fail("Attributes are not separated by white space");
      SkipSpace();
      if (p_ >= s_.size() || s_[p_] != '=') return Fail("The attribute " + attribute + " has no value");
      ++p_;
      SkipSpace();
      if (p_ >= s_.size() || (s_[p_] != '"' && s_[p_] != '\'')) return Fail("An attribute value is not in quotes");
      const char quote = s_[p_++];
      std::string value;
      // A value is read in pieces: for "a&amp;b" the characters give "a", the reference "&", the
      // characters "b", and then the quote ends it. The other kind of quote is an ordinary
      // character.
      for (;;) {
        if (!ReadCharacters(&value, quote)) return false;
        if (p_ >= s_.size()) return Fail("An attribute value does not end");
        if (s_[p_] == quote) {
          ++p_;
          break;
        }
        if (s_[p_] == '<') return Fail("'<' is not allowed in attribute values");
        if (!ReadReference(&value)) return false;
      }
      if (element->GetAttribute(attribute)) return Fail("Attribute " + attribute + " redefined");
      std::string_view prefix, local;
      if (!SplitQualifiedName(attribute, &prefix, &local)) return Fail("'" + attribute + "' is not a qualified name");
      if (attribute == "xmlns") {
        // The default namespace is kept under the empty prefix. Its value may be empty, unlike
        // that of a prefix.
        bindings_.emplace_back(std::string(), value);
      } else if (prefix == "xmlns") {
        if (value.empty()) return Fail("The prefix " + std::string(local) + " is declared with an empty namespace");
        if (local == "xmlns") return Fail("The prefix xmlns may not be declared");
        bindings_.emplace_back(std::string(local), value);
      } else if (!prefix.empty()) {
        // Checked after the whole tag, since the declaration may follow its use: `<a p:x="1"
        // xmlns:p="u"/>` is valid.
        prefixed_attributes.push_back(attribute);
      }
      // Last in the loop, because `prefix` and `local` are views into the string that is moved
      // away here.
      element->AddAttribute(std::move(attribute), std::move(value));
    }
    // Prefixes name namespaces in scope: the element's own declarations count.
    std::string_view prefix, local;
    if (!SplitQualifiedName(name, &prefix, &local)) return Fail("'" + name + "' is not a qualified name");
    if (!prefix.empty() && !Bound(prefix)) return Fail("Namespace prefix " + std::string(prefix) + " on " + std::string(local) + " is not defined");
    for (const std::string& attribute : prefixed_attributes) {
      SplitQualifiedName(attribute, &prefix, &local);
      if (!Bound(prefix)) return Fail("Namespace prefix " + std::string(prefix) + " for " + std::string(local) + " on " + name + " is not defined");
    }
    // The buffered text precedes this element in its parent, so it goes in before it.
    FlushText();
    DomNode* added = Parent()->AppendChild(std::move(element));
    if (closed) {
      // An empty element has no end tag to drop its declarations, nor to mark the document element
      // as seen, so both happen here.
      bindings_.resize(bindings);
      if (open_.empty()) seen_root_ = true;
    } else {
      // The tree owns the node; the stack keeps a plain pointer and the name that the end tag must
      // repeat.
      open_.push_back({added, std::move(name), bindings});
    }
    return true;
  }

  std::string_view s_;
  XmlError* error_;
  size_t p_ = 0;
  DomNode* root_ = nullptr;
  std::vector<Open> open_;
  // The namespace declarations in scope, innermost last: (prefix, namespace).
  std::vector<std::pair<std::string, std::string>> bindings_;
  std::string text_;
  bool seen_root_ = false;
  bool seen_doctype_ = false;
};

bool IsVoidHtmlElement(const std::string& tag) {
  static const char* const kVoid[] = {"area", "base", "br",   "col",   "embed",  "hr",    "img",
                                      "input", "link", "meta", "param", "source", "track", "wbr"};
  for (const char* name : kVoid) {
    if (tag == name) return true;
  }
  return false;
}

// Carriage returns (and in attributes tabs and line feeds) are written as references: written
// as they are, reading would change them.
void Escape(std::string* out, const std::string& text, bool attribute) {
  // Every '>' is escaped, so text never writes out the "]]>" that the reader refuses. A quote
  // needs it only in an attribute, as values are written in double quotes.
  for (char c : text) {
    switch (c) {
      case '\r': *out += "&#xD;"; break;
      case '\t':
        if (attribute) {
          *out += "&#x9;";
          break;
        }
        *out += c;
        break;
      case '\n':
        if (attribute) {
          *out += "&#xA;";
          break;
        }
        *out += c;
        break;
      case '&': *out += "&amp;"; break;
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '"':
        if (attribute) {
          *out += "&quot;";
          break;
        }
        [[fallthrough]];
      default: *out += c;
    }
  }
}

}  // namespace

std::unique_ptr<DomNode> ReadXmlDocument(std::string_view text, XmlError* error) {
  return XmlReader(text, error).Read();
}

std::unique_ptr<DomNode> XmlErrorDocument(const XmlError& error) {
  auto root = std::make_unique<DomNode>(DomNode::Type::kDocument, "#document");
  auto element = std::make_unique<DomNode>(DomNode::Type::kElement, "parsererror");
  element->xml = true;
  element->AddAttribute("xmlns", kXhtmlNamespace);
  auto text = std::make_unique<DomNode>(DomNode::Type::kText, "#text");
  text->set_text("error on line " + std::to_string(error.line) + " at column " + std::to_string(error.column) + ": " +
                 error.message);
  element->AppendChild(std::move(text));
  root->AppendChild(std::move(element));
  return root;
}

// Uses a stack of pending items in place of recursion, so a deep tree does not use up the thread's
// call stack.
std::string SerializeAsXml(const DomNode& node) {
  std::string out;
  // (node, whether its parent is an HTML element, whether this is its end).
  struct Item {
    const DomNode* node;
    bool in_html;
    bool end;
  };
  std::vector<Item> pending{{&node, false, false}};
  auto push_children = [&pending](const DomNode* of, bool in_html) {
    // An HTML template's children are taken from its separate content, which would otherwise be
    // missing from the output.
    const DomNode* holder = of->template_content && !of->xml ? of->template_content : of;
    // Pushed in reverse, so that the first child is popped and written first.
    for (auto it = holder->children().rbegin(); it != holder->children().rend(); ++it)
      pending.push_back({it->get(), in_html, false});
  };
  while (!pending.empty()) {
    const Item item = pending.back();
    pending.pop_back();
    const DomNode* at = item.node;
    switch (at->type()) {
      case DomNode::Type::kText: Escape(&out, at->text(), false); break;
      case DomNode::Type::kComment: out += "<!--" + at->text() + "-->"; break;
      case DomNode::Type::kDocument:
      case DomNode::Type::kFragment: push_children(at, false); break;
      case DomNode::Type::kElement: {
        if (item.end) {
          out += "</" + at->tag() + ">";
          break;
        }
        const bool html = !at->xml;
        out += "<" + at->tag();
        // HTML nodes carry no namespace attribute of their own, so the topmost one of a run
        // declares it and those inside inherit it. An HTML element under an XML one declares it
        // again; an existing xmlns is not doubled.
        if (html && !item.in_html && !at->GetAttribute("xmlns")) out += std::string(" xmlns=\"") + kXhtmlNamespace + "\"";
        for (const auto& [name, value] : at->attributes()) {
          out += " " + name + "=\"";
          Escape(&out, value, true);
          out += "\"";
        }
        const bool empty = at->children().empty() && !(html && at->template_content && !at->template_content->children().empty());
        // An empty XML element closes itself, and so does a void HTML one such as `<br />`. Other
        // empty HTML elements get an end tag, as in `<p></p>`, because an HTML parser ignores the
        // slash and would leave them open.
        if (empty && (!html || IsVoidHtmlElement(at->tag()))) {
          out += html ? " />" : "/>";
          break;
        }
        out += ">";
        // The end item goes under the children, so it is popped after them: for `<a><b/>t</a>` the
        // order is b, t, then the end of a.
        pending.push_back({at, item.in_html, true});
        push_children(at, html);
        break;
      }
    }
  }
  return out;
}

}  // namespace engine
