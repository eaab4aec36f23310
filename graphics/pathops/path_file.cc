/*
 * Reads and writes paths as text, one verb a line, and finds the points where two paths meet. An
 * operation text is cut at its "--" line and each half goes through the plain path parser, so both
 * forms share one grammar and one style of error. A failed parse leaves the output paths empty and
 * a message behind. The intersection search builds both paths into one contour list, pairs
 * contours of opposite operands, and then reads the crossings off the points that the spans came
 * to share.
 */
#include "graphics/pathops/path_file.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/strings/string_util.h"
#include "graphics/pathops/contour_intersections.h"
#include "graphics/pathops/edge_builder.h"

namespace graphics::pathops {

namespace {

// The number must use up the whole word: "1.5x" stops at the x and is refused, as is a value out
// of float range.
bool ToFloat(std::string_view word, float* value) {
  const char* end = word.data() + word.size();
  const auto [ptr, ec] = std::from_chars(word.data(), end, *value);
  return ec == std::errc() && ptr == end;
}

// The text without leading and trailing blanks.
std::string_view Trimmed(std::string_view text) {
  // The result is a view from the first word's start to the last word's end, so blanks between
  // words stay and `text` must outlive it.
  const std::vector<std::string_view> words = base::SplitLineWords(text);
  if (words.empty()) return {};
  const char* begin = words.front().data();
  const char* end = words.back().data() + words.back().size();
  return {begin, static_cast<size_t>(end - begin)};
}

}  // namespace

std::string FormatPathFileError(std::string_view file, std::string_view error) {
  std::string out(file);
  constexpr std::string_view kLine = "line ";
  if (error.starts_with(kLine)) {
    const size_t colon = error.find(": ");
    const std::string_view number = error.substr(kLine.size(), colon - kLine.size());
    if (colon != std::string_view::npos && !number.empty() &&
        number.find_first_not_of("0123456789") == std::string_view::npos) {
      out += ':';
      out += number;
      out += ":1: error: ";
      out += error.substr(colon + 2);
      return out;
    }
  }
  out += ": error: ";
  out += error;
  return out;
}

bool ParsePathFile(std::string_view text, VectorPath* path, std::string* error) {
  *path = VectorPath();
  int line_number = 0;
  bool have_fill = false;
  size_t at = 0;
  // A text that ends in a newline gives one more, empty line, which is skipped. An empty text also
  // runs once and then fails for want of a fill rule.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++line_number;
    const std::vector<std::string_view> words = base::SplitLineWords(line);
    if (words.empty() || words[0][0] == '#') continue;
    const auto fail = [&](const std::string& message) {
      *error = "line " + std::to_string(line_number) + ": " + message;
      *path = VectorPath();
      return false;
    };
    if (!have_fill) {
      static constexpr std::string_view kFills[4] = {"nonzero", "evenodd", "inverse-nonzero", "inverse-evenodd"};
      int fill = -1;
      for (int i = 0; i < 4; ++i)
        if (words[0] == kFills[i]) fill = i;
      // The index in kFills is the fill type itself, so the order of the names matters: 2 and 3
      // are the inverse forms of 0 and 1.
      if (fill < 0 || words.size() != 1) return fail("not a fill rule: " + std::string(line));
      path->set_fill_type(fill);
      have_fill = true;
      continue;
    }
    const std::string_view verb = words[0];
    size_t operands;
    if (verb == "M" || verb == "L") operands = 2;
    else if (verb == "Q") operands = 4;
    else if (verb == "C") operands = 6;
    else if (verb == "K") operands = 5;
    else if (verb == "Z") operands = 0;
    else return fail("not a path verb: " + std::string(verb));
    // The exact count is what keeps the reads of v[] below within the words given; an operand too
    // many is refused as well.
    if (words.size() != operands + 1) return fail("wrong operand count for " + std::string(verb));
    float v[6];
    for (size_t i = 0; i < operands; ++i)
      if (!ToFloat(words[i + 1], &v[i])) return fail("not a number: " + std::string(words[i + 1]));
    switch (verb[0]) {
      case 'M': path->MoveTo({v[0], v[1]}); break;
      case 'L': path->LineTo({v[0], v[1]}); break;
      case 'Q': path->QuadTo({v[0], v[1]}, {v[2], v[3]}); break;
      case 'C': path->CubicTo({v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]}); break;
      case 'K': path->ConicTo({v[0], v[1]}, {v[2], v[3]}, v[4]); break;
      default: path->Close(); break;
    }
    if (at > text.size()) break;
  }
  if (!have_fill) {
    *error = "line 1: no fill rule";
    return false;
  }
  return true;
}

bool ParseOperationFile(std::string_view text, int* operation, VectorPath* one, VectorPath* two,
                        std::string* error) {
  *one = VectorPath();
  *two = VectorPath();
  static constexpr std::string_view kNames[6] = {"difference", "intersect", "union", "xor", "reverse-difference",
                                                 "simplify"};
  const size_t line_end = std::min(text.find('\n'), text.size());
  const std::string_view name = Trimmed(text.substr(0, line_end));
  *operation = -1;
  for (int i = 0; i < 6; ++i)
    if (name == kNames[i]) *operation = i;
  if (*operation < 0) {
    *error = "line 1: not an operation: " + std::string(name);
    return false;
  }
  std::string_view rest = line_end < text.size() ? text.substr(line_end + 1) : std::string_view();
  std::string_view second;
  size_t split = std::string_view::npos;
  for (size_t at = 0; at < rest.size();) {
    const size_t end = std::min(rest.find('\n', at), rest.size());
    // Only the first "--" line splits. Without one, `split` stays npos and `first` below takes the
    // whole rest.
    if (Trimmed(rest.substr(at, end - at)) == "--") {
      split = at;
      second = end < rest.size() ? rest.substr(end + 1) : std::string_view();
      break;
    }
    at = end + 1;
  }
  const std::string_view first = rest.substr(0, split);
  // Simplify (5) must have no split and the other operations must have one, so equality of the two
  // tests is the good case.
  if ((*operation == 5) != (split == std::string_view::npos)) {
    *error = *operation == 5 ? "simplify takes one path" : "a second path after a line \"--\" is missing";
    return false;
  }
  if (!ParsePathFile(first, one, error)) return false;
  // With the "second path: " prefix the message no longer starts with "line ", so
  // FormatPathFileError gives it the form without a line number.
  if (*operation != 5 && !ParsePathFile(second, two, error)) {
    *error = "second path: " + *error;
    *one = VectorPath();
    return false;
  }
  return true;
}

std::string FormatPathFile(const VectorPath& path) {
  static constexpr const char* kFills[4] = {"nonzero", "evenodd", "inverse-nonzero", "inverse-evenodd"};
  std::string out = kFills[path.fill_type() & 3];
  out += '\n';
  const Point* p = path.points();
  const float* w = path.weights();
  char number[32];
  const auto add = [&](float v) {
    // Nine significant digits identify a float: 0.1f is written as 0.100000001 and reads back as
    // the same value.
    std::snprintf(number, sizeof number, " %.9g", v);
    out += number;
  };
  for (int32_t v = 0; v < path.verb_count(); ++v) {
    const uint8_t verb = path.verbs()[v];
    // Indexed by the stored verb, where the conic (3) comes before the cubic (4).
    static constexpr char kLetters[6] = {'M', 'L', 'Q', 'K', 'C', 'Z'};
    out += kLetters[verb];
    const int32_t n = PointsForVerb(verb);
    for (int32_t i = 0; i < n; ++i) add(p[i].x), add(p[i].y);
    // Weights sit in an array of their own, with an entry for conics only, so `w` moves on here
    // and not with the points.
    if (verb == kPathConic) add(*w++);
    out += '\n';
    p += n;
  }
  return out;
}

bool FindPathIntersections(const VectorPath& a, const VectorPath& b, std::vector<Point>* points) {
  points->clear();
  OperationArena arena;
  OperationContext context;
  EdgeContour first = {};
  InitOperationContext(&context, &arena, &first);
  CoincidenceList coincidence;
  InitCoincidenceList(&coincidence, &context);
  EdgeBuilder builder;
  InitEdgeBuilder(&builder, &a, &first, &context);
  AddOperandPath(&builder, &b);
  if (!FinishEdgeBuilding(&builder)) return false;
  // Contours of `a` have `operand` clear and those of `b` have it set, so a crossing of a path
  // with itself is not looked for.
  ForEachContour(&first, [&](EdgeContour* ca) {
    if (ca->operand) return;
    ForEachContour(&first, [&](EdgeContour* cb) {
      if (cb->operand) AddContourIntersections(ca, cb, &coincidence);
    });
  });
  if (context.budgetExhausted) return false;
  ForEachContour(&first, [&](EdgeContour* ca) {
    if (ca->operand) return;
    for (EdgeSegment* s = &ca->head; s; s = s->next) {
      for (EdgeSpanBase* span = &s->head;; span = span->AsSpan()->next) {
        bool crossed = false;
        // The points that meet at one place form a ring. The span's own entry is skipped, and a
        // live entry on a contour of `b` makes this a crossing.
        for (SpanPoint* m = span->ptT.next; m != &span->ptT && !crossed; m = m->next)
          crossed = !m->deleted && m->span->segment->contour->operand;
        if (crossed) {
          bool seen = false;
          // Equal points are compared exactly. The joint of two segments turns up twice, as the
          // tail of one and the head of the next, and is reported once.
          for (const Point& p : *points) seen |= p == span->ptT.point;
          if (!seen) points->push_back(span->ptT.point);
        }
        // The tail ends the chain, so the test must come before the loop steps through
        // AsSpan()->next.
        if (span->IsTail()) break;
      }
    }
  });
  return true;
}

}  // namespace graphics::pathops
