/*
 * Reads CSS text into numbers, replaced text or yes/no answers, on small scanners that pass over
 * strings and nested brackets. A math function goes through a recursive reader into a tree of
 * nodes, which is folded to pixels plus a percentage where that is exact and otherwise kept until
 * a base is given. References to custom properties have to be replaced first, since the math
 * reader refuses var(. Media queries and @supports conditions share one pattern: bracketed tests
 * are collected, then joined by a single `and` or `or`. Calls keep no state between them, and text
 * that does not read gives an empty or false answer.
 */
#include "engine/renderer/page_layout_values.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

namespace engine::layout::internal {
namespace {

// Changes ASCII letters only, so the result has as many bytes as the input and offsets found in
// one hold in the other.
std::string LowerText(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Returns a view into the same bytes, so the caller's text has to outlive it.
std::string_view TrimView(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool IsNameChar(char c) {
  // Bytes from 0x80 up count as name characters, so a name in UTF-8 stays whole. The cast is
  // needed because plain char may be signed, which would make those bytes negative.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Where the bracket opened at `open` closes (strings and nested brackets passed over); the text's
// end when it never does.
size_t MatchingClose(std::string_view text, size_t open) {
  // `open` has to point at the bracket itself: the loop starts there and raises depth to 1. In
  // "(a(b)c)" depth goes 1, 2, 1 and reaches 0 at index 6, which is returned.
  int depth = 0;
  char quote = 0;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      // A backslash hides the character after it, so an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    else if (c == '(') ++depth;
    else if (c == ')' && --depth == 0) return i;
  }
  // Callers tell an unclosed bracket by this value: the condition parsers refuse it, while
  // Substitute reads on to the end of the text.
  return text.size();
}

// Splits at top-level commas.
std::vector<std::string_view> SplitCommas(std::string_view text) {
  // The parts are untrimmed views into `text`, and there is at least one: empty text gives one
  // empty part, and "a," gives "a" and an empty one. A closing bracket with no opener leaves depth
  // at 0, as a negative depth would hide the commas after it.
  std::vector<std::string_view> parts;
  int depth = 0;
  char quote = 0;
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    else if (c == '(') ++depth;
    else if (c == ')' && depth > 0) --depth;
    else if (c == ',' && depth == 0) {
      parts.push_back(text.substr(from, i - from));
      from = i + 1;
    }
  }
  parts.push_back(text.substr(from));
  return parts;
}

}  // namespace

// Names that measure alike share a number in the table, which the switch turns into pixels. The
// lookup is exact, so the caller lowers the unit first. View units come out as 0 while the view's
// size is 0.
std::optional<float> PixelsPerUnit(std::string_view unit, const LengthUnits& units) {
  const float vw = units.view_width / 100, vh = units.view_height / 100;
  static const std::map<std::string_view, int> kUnits = {
      {"px", 0},   {"em", 1},   {"rem", 2},  {"ex", 3},   {"ch", 3},   {"pt", 4},   {"pc", 5},   {"in", 6},
      {"cm", 7},   {"mm", 8},   {"q", 9},    {"vw", 10},  {"svw", 10}, {"lvw", 10}, {"dvw", 10}, {"vi", 10},
      {"vh", 11},  {"svh", 11}, {"lvh", 11}, {"dvh", 11}, {"vb", 11},  {"vmin", 12}, {"vmax", 13}};
  const auto found = kUnits.find(unit);
  if (found == kUnits.end()) return std::nullopt;
  switch (found->second) {
    case 0: return 1.f;
    case 1: return units.em;
    // rem is a fixed 16 pixels and does not follow units.em.
    case 2: return 16.f;
    case 3: return units.em / 2;
    case 4: return 4.f / 3;
    case 5: return 16.f;
    // An inch is 96 pixels, and the metric units divide that: 2.54 cm, 25.4 mm or 101.6 q to the
    // inch. Likewise a pt is 96/72 = 4/3 and a pc, 12 of those, is 16.
    case 6: return 96.f;
    case 7: return 96 / 2.54f;
    case 8: return 96 / 25.4f;
    case 9: return 96 / 101.6f;
    case 10: return vw;
    case 11: return vh;
    case 12: return std::min(vw, vh);
    default: return std::max(vw, vh);
  }
}

// ---- Math functions ----

struct MathNode {
  // Evaluate indexes children without a check, so the reader has to keep these counts: one child
  // for kScale, at least one for kMin and kMax, exactly three for kClamp.
  enum class Kind { kLeaf, kSum, kScale, kMin, kMax, kClamp };
  Kind kind = Kind::kLeaf;
  // Set alike on a whole subtree: sums and comparisons refuse to mix numbers with lengths. A plain
  // number keeps its value in px.
  bool number = false;  // a plain number, not a length
  float px = 0, percent = 0;
  bool has_percent = false;  // a percentage anywhere below
  float factor = 1;          // kScale
  std::vector<std::shared_ptr<const MathNode>> children;
};

namespace {

using Node = std::shared_ptr<MathNode>;

// Works the tree out from the leaves up, with `base` as what 100% stands for. A leaf of 10px and
// one of 50% under a sum give 10 + 200 * 50 / 100 = 110 at a base of 200.
float Evaluate(const MathNode& node, float base) {
  switch (node.kind) {
    case MathNode::Kind::kLeaf: return node.px + base * node.percent / 100;
    case MathNode::Kind::kScale: return node.factor * Evaluate(*node.children[0], base);
    case MathNode::Kind::kSum: {
      float sum = 0;
      for (const auto& child : node.children) sum += Evaluate(*child, base);
      return sum;
    }
    case MathNode::Kind::kMin:
    case MathNode::Kind::kMax: {
      float best = Evaluate(*node.children[0], base);
      for (size_t i = 1; i < node.children.size(); ++i) {
        const float v = Evaluate(*node.children[i], base);
        best = node.kind == MathNode::Kind::kMin ? std::min(best, v) : std::max(best, v);
      }
      return best;
    }
    case MathNode::Kind::kClamp: {
      const float low = Evaluate(*node.children[0], base);
      // The lower bound is applied last and so wins when the bounds cross: clamp(10px, 5px, 8px)
      // is max(10, min(5, 8)) = 10.
      return std::max(low, std::min(Evaluate(*node.children[1], base), Evaluate(*node.children[2], base)));
    }
  }
  return 0;
}

// Whether a comparison (min, max, clamp) holds a percentage: then the value is no sum of a length
// and a percentage, and stays a tree.
bool ComparesPercent(const MathNode& node) {
  // A comparison of pure lengths does not count: min(10px, 20px) + 50% is still 10 pixels plus
  // half the base. has_percent covers everything below a node, so such a branch ends here.
  if (!node.has_percent) return false;
  if (node.kind == MathNode::Kind::kMin || node.kind == MathNode::Kind::kMax || node.kind == MathNode::Kind::kClamp)
    return true;
  for (const auto& child : node.children)
    if (ComparesPercent(*child)) return true;
  return false;
}

// Recursive descent with one method per level of precedence: Sum reads Products, Product reads
// Unaries, and Unary goes back to Sum for a bracket or to Function for a name. Each method starts
// at at_ and leaves it after what it read. A null node means failure and is passed straight up,
// ending the whole read. The text and the units are only referred to, so both have to outlive the
// reader.
class MathReader {
 public:
  MathReader(std::string_view text, const LengthUnits& units) : text_(text), units_(units) {}

  // The whole text as one math function.
  Node ReadAll() {
    Node node = Function();
    Skip();
    // Anything left after the closing bracket refuses the text, so "calc(1px) 2px" is not read as
    // its first half.
    if (!node || at_ != text_.size()) return nullptr;
    return node;
  }

 private:
  // Counts open brackets and functions together. Each turn of the recursion passes through one of
  // them, so this bounds how much stack a hostile or broken nesting can take.
  static constexpr int kMaxDepth = 32;
  static constexpr size_t kMaxArguments = 64;

  void Skip() {
    while (at_ < text_.size() && IsSpace(text_[at_])) ++at_;
  }
  bool Eat(char c) {
    Skip();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  // name( ... ) of calc, min, max or clamp.
  Node Function() {
    Skip();
    size_t end = at_;
    while (end < text_.size() && IsNameChar(text_[end])) ++end;
    // The bracket has to follow the name directly. A bare word, or a stray sign that reached here
    // from Unary, ends in this return.
    if (end >= text_.size() || text_[end] != '(') return nullptr;
    const std::string name = LowerText(text_.substr(at_, end - at_));
    if (++depth_ > kMaxDepth) return nullptr;
    at_ = end + 1;
    Node result;
    if (name == "calc" || name == "-webkit-calc" || name == "-moz-calc") {
      result = Sum();
    } else if (name == "min" || name == "max" || name == "clamp") {
      auto node = std::make_shared<MathNode>();
      node->kind = name == "min" ? MathNode::Kind::kMin : name == "max" ? MathNode::Kind::kMax : MathNode::Kind::kClamp;
      do {
        Node argument = Sum();
        // An empty list such as min() fails here too, since Sum finds no first term.
        if (!argument || node->children.size() >= kMaxArguments) return nullptr;
        // All arguments have to be of one sort: min(1, 2px) is refused, as there is no common
        // scale to compare them on.
        if (!node->children.empty() && argument->number != node->children[0]->number) return nullptr;
        node->has_percent = node->has_percent || argument->has_percent;
        node->number = argument->number;
        node->children.push_back(std::move(argument));
      } while (Eat(','));
      if (node->kind == MathNode::Kind::kClamp && node->children.size() != 3) return nullptr;
      result = std::move(node);
    }
    --depth_;
    // A name that is none of the known ones leaves `result` null and is refused here.
    if (!result || !Eat(')')) return nullptr;
    return result;
  }

  Node Sum() {
    Node first = Product();
    if (!first) return nullptr;
    // Terms are gathered flat and not nested in pairs, so a long sum adds one level to the tree.
    // Subtraction is stored as a term scaled by -1: 10px - 4px becomes a sum of 10 and -4.
    std::vector<Node> terms{first};
    for (;;) {
      Skip();
      if (at_ >= text_.size() || (text_[at_] != '+' && text_[at_] != '-')) break;
      const bool minus = text_[at_] == '-';
      ++at_;
      Node term = Product();
      if (!term || term->number != first->number || terms.size() >= kMaxArguments) return nullptr;
      terms.push_back(minus ? Scale(term, -1) : term);
    }
    // A lone term is handed on unwrapped, so calc(5px) stays a leaf, which Scale can fold.
    if (terms.size() == 1) return first;
    auto sum = std::make_shared<MathNode>();
    sum->kind = MathNode::Kind::kSum;
    sum->number = first->number;
    for (Node& term : terms) {
      sum->has_percent = sum->has_percent || term->has_percent;
      sum->children.push_back(std::move(term));
    }
    return sum;
  }

  Node Product() {
    Node value = Unary();
    if (!value) return nullptr;
    for (;;) {
      Skip();
      if (at_ >= text_.size() || (text_[at_] != '*' && text_[at_] != '/')) break;
      const bool divide = text_[at_] == '/';
      ++at_;
      Node other = Unary();
      if (!other) return nullptr;
      if (divide) {
        // Only by a number, and never by zero.
        if (!other->number) return nullptr;
        // A number has no percentage below it, so the base passed here does not affect the result;
        // 0 is as good as any other.
        const float by = Evaluate(*other, 0);
        if (by == 0 || !std::isfinite(by)) return nullptr;
        value = Scale(value, 1 / by);
      } else if (other->number) {
        value = Scale(value, Evaluate(*other, 0));
      } else if (value->number) {
        // The number came first, as in 2 * 10px: the length is the node to keep and the number its
        // factor, giving 20px.
        value = Scale(other, Evaluate(*value, 0));
      } else {
        return nullptr;  // a length times a length
      }
    }
    return value;
  }

  // Gives back a new node and leaves `node` as it was. A leaf is folded at once; anything else is
  // wrapped, which applies the factor to the finished result. That matters for comparisons: -1 *
  // min(1px, 2px) has to be -1, while scaling the arguments first would give min(-1, -2) = -2.
  static Node Scale(const Node& node, float factor) {
    if (node->kind == MathNode::Kind::kLeaf) {
      auto leaf = std::make_shared<MathNode>(*node);
      leaf->px *= factor;
      leaf->percent *= factor;
      return leaf;
    }
    auto scaled = std::make_shared<MathNode>();
    scaled->kind = MathNode::Kind::kScale;
    scaled->number = node->number;
    scaled->has_percent = node->has_percent;
    scaled->factor = factor;
    scaled->children.push_back(node);
    return scaled;
  }

  Node Unary() {
    Skip();
    if (at_ >= text_.size()) return nullptr;
    const char c = text_[at_];
    if (c == '(') {
      ++at_;
      if (++depth_ > kMaxDepth) return nullptr;
      Node inner = Sum();
      --depth_;
      if (!inner || !Eat(')')) return nullptr;
      return inner;
    }
    // A sign belongs to a number only when a digit or a point follows. Otherwise it may begin a
    // name, as in -webkit-calc(, and is left for Function.
    const bool signed_number = (c == '+' || c == '-') && at_ + 1 < text_.size() &&
                               ((text_[at_ + 1] >= '0' && text_[at_ + 1] <= '9') || text_[at_ + 1] == '.');
    if ((c >= '0' && c <= '9') || c == '.' || signed_number) {
      // strtof needs text that ends in a zero byte, which a view does not promise, so a short
      // piece is copied out. The cap keeps a long value from being copied again for each number in
      // it.
      const std::string rest(text_.substr(at_, std::min<size_t>(text_.size() - at_, 64)));
      char* end = nullptr;
      const float number = std::strtof(rest.c_str(), &end);
      if (end == rest.c_str() || !std::isfinite(number)) return nullptr;
      // strtof reads exponents and hex; CSS numbers have no hex.
      if (rest.find_first_of("xX") < size_t(end - rest.c_str())) return nullptr;
      at_ += size_t(end - rest.c_str());
      size_t unit_end = at_;
      while (unit_end < text_.size() && ((text_[unit_end] >= 'a' && text_[unit_end] <= 'z') ||
                                         (text_[unit_end] >= 'A' && text_[unit_end] <= 'Z') || text_[unit_end] == '%'))
        ++unit_end;
      const std::string unit = LowerText(text_.substr(at_, unit_end - at_));
      at_ = unit_end;
      auto leaf = std::make_shared<MathNode>();
      if (unit.empty()) {
        leaf->number = true;
        leaf->px = number;
      } else if (unit == "%") {
        leaf->percent = number;
        // Set even for 0%, since it records that a percentage was written and not how large it is.
        leaf->has_percent = true;
      } else if (std::optional<float> per = PixelsPerUnit(unit, units_)) {
        leaf->px = number * *per;
      } else {
        return nullptr;
      }
      return leaf;
    }
    return Function();
  }

  std::string_view text_;
  const LengthUnits& units_;
  size_t at_ = 0;
  int depth_ = 0;
};

// A quick look at the first 13 characters, the length of "-webkit-calc(", the longest name here.
// It turns ordinary values away before a reader is built; whether the function reads is still up
// to MathReader.
bool StartsMath(std::string_view text) {
  const std::string head = LowerText(text.substr(0, 13));
  for (std::string_view name : {"calc(", "-webkit-calc(", "-moz-calc(", "min(", "max(", "clamp("})
    if (head.compare(0, name.size(), name) == 0) return true;
  return false;
}

}  // namespace

std::optional<MathLength> ParseMathLength(std::string_view text, const LengthUnits& units) {
  text = TrimView(text);
  if (!StartsMath(text)) return std::nullopt;
  Node tree = MathReader(text, units).ReadAll();
  if (!tree || tree->number) return std::nullopt;
  MathLength length;
  if (!ComparesPercent(*tree)) {
    // A sum of a length and a percentage: what it is at a base of 0 and how it grows with one.
    length.px = Evaluate(*tree, 0);
    // Without comparisons the value is a straight line in the base, so two points give it. For
    // calc(10px + 50%) it is 10 at a base of 0 and 60 at 100, so percent is 60 - 10 = 50.
    length.percent = tree->has_percent ? Evaluate(*tree, 100) - length.px : 0;
    if (!std::isfinite(length.px) || !std::isfinite(length.percent)) return std::nullopt;
  } else {
    // px and percent stay 0 when there is a tree, and ResolveMathLength then reads the tree alone.
    // Overflow cannot be ruled out before the base is known, so it is caught there.
    length.tree = std::move(tree);
  }
  return length;
}

std::optional<float> ParseMathNumber(std::string_view text) {
  text = TrimView(text);
  if (!StartsMath(text)) return std::nullopt;
  // Default units are enough: a length cannot turn into a number in the reader, so a tree that
  // passes the test below holds none.
  const LengthUnits units;
  Node tree = MathReader(text, units).ReadAll();
  if (!tree || !tree->number) return std::nullopt;
  const float value = Evaluate(*tree, 0);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

float ResolveMathLength(const MathLength& length, float base) {
  const float value = length.tree ? Evaluate(*length.tree, base) : length.px + base * length.percent / 100;
  // An overflow or a NaN becomes 0, so the layout gets a finite number in any case.
  return std::isfinite(value) ? value : 0;
}

// ---- Custom properties ----

namespace {

// Where the next var( starts at or after `from` (outside strings, not the tail of a longer
// name); npos when none.
size_t FindVar(std::string_view value, size_t from) {
  // The scan assumes that `from` lies outside a string, which holds for the start of the value and
  // for the place after a closed reference.
  char quote = 0;
  for (size_t i = from; i < value.size(); ++i) {
    const char c = value[i];
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if ((c == 'v' || c == 'V') && i + 4 <= value.size() && LowerText(value.substr(i, 4)) == "var(" &&
        (i == 0 || !IsNameChar(value[i - 1])))
      return i;
  }
  return std::string_view::npos;
}

// Copies the text between references and puts a replacement for each one, all into the same `out`.
// Only fallbacks recurse, so depth counts fallbacks within fallbacks. After a false return `out`
// holds a partial text that is of no use.
bool Substitute(std::string_view value, const CustomPropertyLookup& lookup, int depth, std::string* out) {
  if (depth > 32) return false;
  size_t at = 0;
  for (;;) {
    const size_t start = FindVar(value, at);
    if (start == std::string_view::npos) {
      out->append(value.substr(at));
      return out->size() <= kMaxSubstitutedBytes;
    }
    out->append(value.substr(at, start - at));
    const size_t open = start + 3;
    const size_t close = MatchingClose(value, open);
    const std::string_view inner = value.substr(open + 1, close - open - 1);
    // The first top-level comma ends the name, and later ones belong to the fallback: var(--f, a,
    // b) falls back to "a, b". The first part starts where `inner` does, so its size is the
    // comma's index.
    const size_t comma = [&] {
      const std::vector<std::string_view> parts = SplitCommas(inner);
      return parts.size() > 1 ? parts[0].size() : std::string_view::npos;
    }();
    const std::string_view name = TrimView(inner.substr(0, comma));
    if (name.size() < 3 || name.substr(0, 2) != "--") return false;
    if (const std::string* found = lookup(name)) {
      // The property's text goes in as it stands and is not searched for further references, so
      // properties that name each other cannot loop here. It has to come from `lookup` with its
      // own references already replaced.
      out->append(*found);
    } else if (comma != std::string_view::npos) {
      // An empty fallback is still a fallback: var(--x,) puts in nothing and succeeds, while
      // var(--x) fails.
      if (!Substitute(TrimView(inner.substr(comma + 1)), lookup, depth + 1, out)) return false;
    } else {
      return false;
    }
    if (out->size() > kMaxSubstitutedBytes) return false;
    // An unclosed reference has its close at the end of the text, and one past that would be out
    // of range for substr.
    at = close < value.size() ? close + 1 : value.size();
  }
}

}  // namespace

bool HasVariableReference(std::string_view value) { return FindVar(value, 0) != std::string_view::npos; }

std::optional<std::string> SubstituteVariables(std::string_view value, const CustomPropertyLookup& lookup) {
  std::string out;
  if (!Substitute(value, lookup, 0, &out)) return std::nullopt;
  return std::string(TrimView(out));
}

// ---- Media queries ----

namespace {

std::optional<bool> MediaCondition(std::string_view text, const MediaContext& context, int depth);

// Brings a written value to the scale on which MediaFeature holds the actual one: pixels for
// sizes, dots per inch for resolution, width over height for the ratio. So 2dppx becomes 192, to
// compare with 96 times a pixel ratio of 2, and 16/9 becomes about 1.78.
std::optional<float> MediaNumber(std::string_view value, std::string_view feature) {
  const std::string lower = LowerText(TrimView(value));
  char* end = nullptr;
  const float number = std::strtof(lower.c_str(), &end);
  if (end == lower.c_str() || !std::isfinite(number) || lower.find_first_of("xX") < size_t(end - lower.c_str()))
    return std::nullopt;
  // This view points into `lower`, which has to stay unchanged while `rest` is in use.
  std::string_view rest = TrimView(std::string_view(end));
  if (feature == "resolution") {
    if (rest == "dppx" || rest == "x") return number * 96;
    if (rest == "dpi") return number;
    if (rest == "dpcm") return number * 2.54f;
    return std::nullopt;
  }
  if (feature == "width" || feature == "height") {
    if (rest.empty()) return number == 0 ? std::optional<float>(0) : std::nullopt;
    const LengthUnits units;  // em and rem are 16px here, as no element is asked about
    if (std::optional<float> per = PixelsPerUnit(rest, units); per && rest[0] != 'v') return number * *per;
    return std::nullopt;
  }
  if (feature == "aspect-ratio") {
    if (rest.empty()) return number;
    if (rest[0] != '/') return std::nullopt;
    const std::string divisor(TrimView(rest.substr(1)));
    char* after = nullptr;
    const float by = std::strtof(divisor.c_str(), &after);
    // Written as a negated comparison so that NaN is refused along with zero and negative
    // divisors.
    if (after == divisor.c_str() || *after != 0 || !(by > 0)) return std::nullopt;
    return number / by;
  }
  if (!rest.empty()) return std::nullopt;
  return number;
}

// The answer has three states: empty for text that does not read, false for a feature that does
// not hold. MediaCondition turns a false around under `not`, but passes an empty one up, which
// fails the whole query.
std::optional<bool> MediaFeature(std::string_view text, const MediaContext& context) {
  const std::string lower = LowerText(TrimView(text));
  static const std::map<std::string_view, std::string_view> kKnown = {
      {"prefers-reduced-motion", "no-preference"}, {"prefers-contrast", "no-preference"},
      {"prefers-reduced-transparency", "no-preference"}, {"hover", "hover"}, {"any-hover", "hover"},
      {"pointer", "fine"}, {"any-pointer", "fine"}, {"scripting", "enabled"}, {"display-mode", "browser"},
      {"forced-colors", "none"}, {"inverted-colors", "none"}, {"dynamic-range", "standard"},
      {"update", "fast"}, {"color-gamut", "srgb"}};
  auto actual = [&](std::string_view feature) -> std::optional<float> {
    if (feature == "width") return context.width > 0 ? std::optional<float>(context.width) : std::nullopt;
    if (feature == "height") return context.height > 0 ? std::optional<float>(context.height) : std::nullopt;
    if (feature == "aspect-ratio")
      return context.width > 0 && context.height > 0 ? std::optional<float>(context.width / context.height) : std::nullopt;
    if (feature == "resolution") return 96 * context.pixel_ratio;
    if (feature == "color") return 8.f;
    if (feature == "color-index" || feature == "monochrome" || feature == "grid") return 0.f;
    return std::nullopt;
  };
  auto numeric = [](std::string_view feature) {
    return feature == "width" || feature == "height" || feature == "aspect-ratio" || feature == "resolution" ||
           feature == "color" || feature == "color-index" || feature == "monochrome" || feature == "grid";
  };
  const size_t colon = lower.find(':');
  const bool ranged = lower.find_first_of("<>=") != std::string::npos;
  if (!ranged) {
    std::string feature(TrimView(std::string_view(lower).substr(0, colon)));
    const std::optional<std::string> value =
        colon == std::string::npos ? std::nullopt : std::optional<std::string>(TrimView(std::string_view(lower).substr(colon + 1)));
    for (char c : feature)
      if (!IsNameChar(c)) return std::nullopt;
    int compare = 0;  // -1 max-, 1 min-
    if (feature.rfind("min-", 0) == 0) feature = feature.substr(4), compare = 1;
    else if (feature.rfind("max-", 0) == 0) feature = feature.substr(4), compare = -1;
    if (feature == "orientation") {
      if (!value) return context.width > 0;
      return context.width > 0 && context.height > 0 &&
             *value == (context.width >= context.height ? "landscape" : "portrait");
    }
    if (feature == "prefers-color-scheme") return !value || *value == (context.dark ? "dark" : "light");
    // Without a value, a feature holds when its setting is something other than none or
    // no-preference: (hover) is true and (prefers-reduced-motion) false.
    if (const auto known = kKnown.find(feature); known != kKnown.end())
      return value ? *value == known->second : known->second != "none" && known->second != "no-preference";
    if (!numeric(feature)) return false;
    const std::optional<float> have = actual(feature);
    // A bare feature asks for a value other than zero, so (color) holds at 8 and (monochrome) does
    // not at 0. A bare min- or max- feature does not hold.
    if (!value) return compare == 0 && have && *have != 0;
    const std::optional<float> want = MediaNumber(*value, feature);
    if (!want) return std::nullopt;
    if (!have) return false;
    // Both prefixes include the bound: at a width of 600, min-width: 600px and max-width: 600px
    // both hold.
    return compare > 0 ? *have >= *want : compare < 0 ? *have <= *want : *have == *want;
  }
  // Ranges: (width >= 600px), (400px < width <= 800px).
  struct Part {
    std::string text, op;
  };
  // Each part keeps the operator that follows it, and the last has none. "400px < width <= 800px"
  // gives "400px" with <, "width" with <=, and "800px".
  std::vector<Part> parts;
  size_t at = 0;
  std::string current;
  while (at < lower.size()) {
    const char c = lower[at];
    if (c == '<' || c == '>' || c == '=') {
      std::string op(1, c);
      if (c != '=' && at + 1 < lower.size() && lower[at + 1] == '=') op += '=', ++at;
      parts.push_back({std::string(TrimView(current)), op});
      current.clear();
    } else {
      current += c;
    }
    ++at;
  }
  parts.push_back({std::string(TrimView(current)), ""});
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  auto test = [](float a, std::string_view op, float b) {
    return op == "<" ? a < b : op == "<=" ? a <= b : op == ">" ? a > b : op == ">=" ? a >= b : a == b;
  };
  // The feature is the middle of three, or either side of two.
  const size_t feature_at = parts.size() == 3 ? 1 : (numeric(parts[0].text) ? 0 : 1);
  const std::string& feature = parts[feature_at].text;
  if (!numeric(feature)) return std::nullopt;
  const std::optional<float> have = actual(feature);
  bool holds = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i == feature_at) continue;
    const std::optional<float> bound = MediaNumber(parts[i].text, feature);
    if (!bound) return std::nullopt;
    if (!have) return false;
    // The operands keep their written order. At a width of 800 the example above tests 400 < 800
    // with the first part's operator, then 800 <= 800 with the feature's own, and holds.
    holds = holds && (i < feature_at ? test(*bound, parts[i].op, *have) : test(*have, parts[i - 1].op, *bound));
  }
  return holds;
}

// Feature brackets joined by one kind of `and` / `or`, or `not` before one.
std::optional<bool> MediaCondition(std::string_view text, const MediaContext& context, int depth) {
  text = TrimView(text);
  if (depth > 16 || text.empty()) return std::nullopt;
  if (LowerText(text.substr(0, 4)) == "not " || LowerText(text.substr(0, 4)) == "not(") {
    // Skips just the three letters, so the bracket of "not(" stays for the inner call.
    std::optional<bool> inner = MediaCondition(text.substr(3), context, depth + 1);
    if (!inner) return std::nullopt;
    return !*inner;
  }
  std::vector<std::optional<bool>> values;
  std::string join;
  bool want_value = true;  // at the start and after each join
  size_t at = 0;
  while (at < text.size()) {
    if (IsSpace(text[at])) {
      ++at;
      continue;
    }
    if (text[at] == '(') {
      if (!want_value) return std::nullopt;
      want_value = false;
      const size_t close = MatchingClose(text, at);
      if (close >= text.size()) return std::nullopt;
      const std::string_view inner = TrimView(text.substr(at + 1, close - at - 1));
      // A bracket that opens with another bracket or with `not` holds a condition; anything else
      // is taken as a single feature.
      const bool nested = !inner.empty() && (inner[0] == '(' || LowerText(inner.substr(0, 4)) == "not " ||
                                             LowerText(inner.substr(0, 4)) == "not(");
      values.push_back(nested ? MediaCondition(inner, context, depth + 1) : MediaFeature(inner, context));
      at = close + 1;
      continue;
    }
    size_t end = at;
    while (end < text.size() && IsNameChar(text[end])) ++end;
    const std::string word = LowerText(text.substr(at, end - at));
    // Mixing `and` with `or` at one level is refused, as neither binds tighter; brackets have to
    // say which goes first. An unexpected character gives an empty word and also ends here, so the
    // loop cannot stand still.
    if ((word != "and" && word != "or") || want_value || (!join.empty() && join != word)) return std::nullopt;
    join = word;
    want_value = true;
    at = end;
  }
  if (values.empty() || want_value) return std::nullopt;
  bool any = false, all = true;
  for (const std::optional<bool>& value : values) {
    // One unreadable part spoils the whole, even where an `or` already has a true one.
    if (!value) return std::nullopt;
    any = any || *value;
    all = all && *value;
  }
  // With a single bracket `join` is empty, and `all` is just that bracket's value.
  return join == "or" ? any : all;
}

bool MediaQuery(std::string_view query, const MediaContext& context) {
  std::string lower = LowerText(TrimView(query));
  if (lower.empty()) return false;
  std::string_view rest = lower;
  bool negate = false, head = false;
  if (rest.rfind("not ", 0) == 0) negate = head = true, rest = TrimView(rest.substr(4));
  else if (rest.rfind("only ", 0) == 0) head = true, rest = TrimView(rest.substr(5));
  bool result = true;
  size_t end = 0;
  while (end < rest.size() && IsNameChar(rest[end])) ++end;
  const std::string_view type = rest.substr(0, end);
  if (end > 0 && type != "and" && type != "or" && type != "not") {
    // A type that does not match only clears the result. The rest is still read, because a leading
    // `not` may turn the answer round and bad syntax has to be found first.
    if (type != "all" && type != (context.print ? "print" : "screen")) result = false;
    rest = TrimView(rest.substr(end));
    if (!rest.empty()) {
      // The length test comes before rest[3] is read. A space or bracket has to follow, so a
      // longer word that starts with "and" is not taken for it.
      if (rest.rfind("and", 0) != 0 || rest.size() < 4 || (!IsSpace(rest[3]) && rest[3] != '(')) return false;
      rest = TrimView(rest.substr(3));
      if (rest.empty()) return false;
    }
  } else if (head) {
    return false;
  }
  if (!rest.empty()) {
    const std::optional<bool> condition = MediaCondition(rest, context, 0);
    if (!condition) return false;
    result = result && *condition;
  }
  // Negation comes last: the returns above for text that does not read skip it, so such a query
  // fails with or without `not`.
  return negate ? !result : result;
}

}  // namespace

bool MediaQueryMatches(std::string_view list, const MediaContext& context) {
  // An empty list matches, while an empty query among others, as after a trailing comma, does not.
  if (TrimView(list).empty()) return true;
  for (std::string_view query : SplitCommas(list))
    if (MediaQuery(query, context)) return true;
  return false;
}

// ---- @supports ----

namespace {

// Walks the condition as MediaCondition does, but a name may stand directly before a bracket, and
// the two callbacks decide the single tests. depth bounds the recursion through `not` and nested
// brackets.
bool Supports(std::string_view text, const std::function<bool(std::string_view, std::string_view)>& declaration,
              const std::function<bool(std::string_view)>& selector, int depth) {
  text = TrimView(text);
  if (depth > 16 || text.empty()) return false;
  const std::string head = LowerText(text.substr(0, 4));
  if (head == "not " || head == "not(") return !Supports(text.substr(3), declaration, selector, depth + 1);
  std::vector<bool> values;
  std::string join;
  bool want_value = true;
  size_t at = 0;
  while (at < text.size()) {
    if (IsSpace(text[at])) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < text.size() && IsNameChar(text[end])) ++end;
    const std::string word = LowerText(text.substr(at, end - at));
    if (end < text.size() && text[end] == '(') {
      // A join written against its bracket, as in "and(", counts as a function name here and is
      // refused, because no join came before it.
      if (!want_value) return false;
      want_value = false;
      const size_t close = MatchingClose(text, end);
      if (close >= text.size()) return false;
      const std::string_view inner = TrimView(text.substr(end + 1, close - end - 1));
      if (word == "selector") {
        values.push_back(selector(inner));
      } else if (!word.empty()) {
        values.push_back(false);  // another function: not known here
      } else {
        const size_t colon = inner.find(':');
        const std::string inner_head = LowerText(inner.substr(0, 4));
        // It is a declaration only when a colon comes before any bracket: "width: calc(1px)" is
        // one, while "selector(a:hover)" goes back through Supports. A missing colon counts as
        // nested too, so the split below has a real position to work with.
        const bool nested = !inner.empty() && (inner[0] == '(' || inner_head == "not " || inner_head == "not(" ||
                                               colon == std::string_view::npos || inner.find('(') < colon);
        // Name and value are passed on trimmed but in the case they were written in.
        values.push_back(nested ? Supports(inner, declaration, selector, depth + 1)
                                : declaration(TrimView(inner.substr(0, colon)), TrimView(inner.substr(colon + 1))));
      }
      at = close + 1;
      continue;
    }
    if ((word != "and" && word != "or") || want_value || (!join.empty() && join != word)) return false;
    join = word;
    want_value = true;
    at = end;
  }
  if (values.empty() || want_value) return false;
  return join == "or" ? std::find(values.begin(), values.end(), true) != values.end()
                      : std::find(values.begin(), values.end(), false) == values.end();
}

}  // namespace

bool SupportsConditionHolds(std::string_view condition,
                            const std::function<bool(std::string_view name, std::string_view value)>& declaration,
                            const std::function<bool(std::string_view selector)>& selector) {
  return Supports(condition, declaration, selector, 0);
}

}  // namespace engine::layout::internal
