#include "engine/renderer/selector.h"

#include <cctype>

namespace engine {
namespace {

bool IsNameChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '-' || c == '_' || u >= 0x80;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool AtEnd() const { return at_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[at_]; }
  void Next() { ++at_; }
  bool SkipSpace() {
    const size_t start = at_;
    while (!AtEnd() && IsSpace(Peek())) Next();
    return at_ != start;
  }
  // An identifier (a name that does not start with a digit, or "-" and a digit).
  bool Name(std::string* out) {
    const size_t start = at_;
    while (!AtEnd() && IsNameChar(Peek())) Next();
    if (at_ == start) return false;
    *out = std::string(text_.substr(start, at_ - start));
    if (std::isdigit(static_cast<unsigned char>((*out)[0])) ||
        (out->size() > 1 && (*out)[0] == '-' && std::isdigit(static_cast<unsigned char>((*out)[1]))))
      return false;
    return true;
  }
  bool Quoted(std::string* out) {
    const char quote = Peek();
    Next();
    out->clear();
    while (!AtEnd() && Peek() != quote) {
      if (Peek() == '\\') {
        Next();
        if (AtEnd()) return false;
      }
      out->push_back(Peek());
      Next();
    }
    if (AtEnd()) return false;
    Next();
    return true;
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

std::optional<SelectorList> SelectorList::Parse(std::string_view text) {
  if (text.size() > kMaxSelectorLength) return std::nullopt;
  Reader reader(text);
  SelectorList list;
  Selector selector;
  bool pending_child = false;
  reader.SkipSpace();
  for (;;) {
    // One compound selector.
    Compound compound;
    compound.child_of_previous = pending_child;
    pending_child = false;
    bool any = false;
    if (reader.Peek() == '*') {
      reader.Next();
      any = true;
    } else if (IsNameChar(reader.Peek())) {
      if (!reader.Name(&compound.tag)) return std::nullopt;
      compound.tag = Lower(compound.tag);
      any = true;
    }
    for (;;) {
      const char c = reader.Peek();
      if (c == '#' || c == '.') {
        reader.Next();
        Attribute attribute;
        if (!reader.Name(&attribute.value)) return std::nullopt;
        attribute.name = c == '#' ? "id" : "class";
        attribute.op = c == '#' ? Attribute::Op::kEquals : Attribute::Op::kIncludes;
        compound.attributes.push_back(std::move(attribute));
      } else if (c == '[') {
        reader.Next();
        reader.SkipSpace();
        Attribute attribute;
        if (!reader.Name(&attribute.name)) return std::nullopt;
        attribute.name = Lower(attribute.name);
        reader.SkipSpace();
        if (reader.Peek() != ']') {
          const char op = reader.Peek();
          if (op == '=') {
            attribute.op = Attribute::Op::kEquals;
          } else {
            if (op == '~') attribute.op = Attribute::Op::kIncludes;
            else if (op == '^') attribute.op = Attribute::Op::kPrefix;
            else if (op == '$') attribute.op = Attribute::Op::kSuffix;
            else if (op == '*') attribute.op = Attribute::Op::kContains;
            else return std::nullopt;
            reader.Next();
            if (reader.Peek() != '=') return std::nullopt;
          }
          reader.Next();
          reader.SkipSpace();
          if (reader.Peek() == '"' || reader.Peek() == '\'') {
            if (!reader.Quoted(&attribute.value)) return std::nullopt;
          } else if (!reader.Name(&attribute.value)) {
            return std::nullopt;
          }
          reader.SkipSpace();
          if (reader.Peek() != ']') return std::nullopt;
        }
        reader.Next();
        compound.attributes.push_back(std::move(attribute));
      } else {
        break;
      }
      any = true;
    }
    if (!any) return std::nullopt;
    selector.push_back(std::move(compound));
    // What joins it to the next one.
    const bool space = reader.SkipSpace();
    const char c = reader.Peek();
    if (reader.AtEnd() || c == ',') {
      list.selectors_.push_back(std::move(selector));
      selector.clear();
      if (reader.AtEnd()) break;
      reader.Next();
      reader.SkipSpace();
      continue;
    }
    if (c == '>') {
      reader.Next();
      reader.SkipSpace();
      pending_child = true;
      continue;
    }
    if (!space) return std::nullopt;
  }
  if (list.selectors_.empty()) return std::nullopt;
  return list;
}

bool SelectorList::MatchesCompound(const Compound& compound, const DomNode& element) {
  if (!element.is_element()) return false;
  if (!compound.tag.empty() && element.tag() != compound.tag) return false;
  for (const Attribute& attribute : compound.attributes) {
    const std::string* value = element.GetAttribute(attribute.name);
    if (!value) return false;
    const std::string& want = attribute.value;
    switch (attribute.op) {
      case Attribute::Op::kExists:
        break;
      case Attribute::Op::kEquals:
        if (*value != want) return false;
        break;
      case Attribute::Op::kIncludes: {
        bool found = false;
        size_t at = 0;
        while (!found && at < value->size()) {
          while (at < value->size() && IsSpace((*value)[at])) ++at;
          size_t end = at;
          while (end < value->size() && !IsSpace((*value)[end])) ++end;
          found = end > at && std::string_view(*value).substr(at, end - at) == want;
          at = end;
        }
        if (!found) return false;
        break;
      }
      case Attribute::Op::kPrefix:
        if (want.empty() || value->compare(0, want.size(), want) != 0) return false;
        break;
      case Attribute::Op::kSuffix:
        if (want.empty() || value->size() < want.size() ||
            value->compare(value->size() - want.size(), want.size(), want) != 0)
          return false;
        break;
      case Attribute::Op::kContains:
        if (want.empty() || value->find(want) == std::string::npos) return false;
        break;
    }
  }
  return true;
}

// Whether `element` matches the selector's compounds 0..index, with compound `index` on it.
// Pairs already found not to match are kept in `failed`, so a walk costs at most compounds times
// ancestors.
bool SelectorList::MatchesFrom(const Selector& selector, size_t index, const DomNode& element,
                               std::set<std::pair<size_t, const DomNode*>>* failed) {
  if (failed->count({index, &element})) return false;
  bool matched = false;
  if (MatchesCompound(selector[index], element)) {
    if (index == 0) {
      matched = true;
    } else if (selector[index].child_of_previous) {
      const DomNode* parent = element.parent();
      matched = parent && MatchesFrom(selector, index - 1, *parent, failed);
    } else {
      for (const DomNode* up = element.parent(); up && !matched; up = up->parent())
        matched = MatchesFrom(selector, index - 1, *up, failed);
    }
  }
  if (!matched) failed->insert({index, &element});
  return matched;
}

bool SelectorList::Matches(const DomNode& element) const {
  for (const Selector& selector : selectors_) {
    std::set<std::pair<size_t, const DomNode*>> failed;
    if (MatchesFrom(selector, selector.size() - 1, element, &failed)) return true;
  }
  return false;
}

const DomNode* SelectorList::QueryFirst(const DomDocument& document) const {
  const DomNode* found = nullptr;
  document.ForEachNode([&](const DomNode* node) {
    if (!found && node->is_element() && Matches(*node)) found = node;
  });
  return found;
}

}  // namespace engine
