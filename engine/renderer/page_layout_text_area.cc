// A text area's lines: its text broken at its line breaks and, when it wraps, at the places
// Unicode's line breaking allows so that each line fits the area's width (a word wider than the
// line broken between its characters); which line a caret stands on; and the value a form
// sends with the soft breaks written in.
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/renderer/page_layout.h"

namespace engine::layout {
namespace {

// One iterator of each kind for the thread (making one reads ICU's rules).
icu::BreakIterator* LineBreaks() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(made) : nullptr;
  }();
  return iterator.get();
}

icu::BreakIterator* CharacterBreaks() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(made) : nullptr;
  }();
  return iterator.get();
}

bool Hangs(char16_t c) { return c == u' ' || c == u'\t' || c == 0x3000; }

// The boundaries of the user-perceived characters of `piece`, after its start up to its end.
std::vector<int32_t> CharacterEnds(std::u16string_view piece) {
  std::vector<int32_t> ends;
  icu::BreakIterator* characters = CharacterBreaks();
  if (characters) {
    icu::UnicodeString text(false, piece.data(), int32_t(piece.size()));
    characters->setText(text);
    for (int32_t at = characters->next(); at != icu::BreakIterator::DONE; at = characters->next()) ends.push_back(at);
    // The iterator must not outlive the text it was given.
    characters->setText(icu::UnicodeString());
    return ends;
  }
  for (int32_t at = 1; at <= int32_t(piece.size()); ++at)
    if (at == int32_t(piece.size()) || piece[size_t(at)] < 0xDC00 || piece[size_t(at)] > 0xDFFF) ends.push_back(at);
  return ends;
}

// Lays out one line of the text (no line break inside), from `offset` in the whole text.
void BreakParagraph(std::u16string_view paragraph, int32_t offset, float width, const ControlMeasure& measure,
                    std::vector<ControlLine>* lines) {
  const auto size = int32_t(paragraph.size());
  auto piece = [&](int32_t from, int32_t to) { return paragraph.substr(size_t(from), size_t(to - from)); };
  auto add = [&](int32_t from, int32_t to, bool soft) {
    int32_t shown = to;
    while (shown > from && Hangs(paragraph[size_t(shown - 1)])) --shown;
    lines->push_back({offset + from, offset + to, offset + to, measure(piece(from, shown)), soft});
  };
  if (!(width < INFINITY) || size == 0) {
    add(0, size, false);
    return;
  }
  width = std::max(width, 0.f);
  icu::BreakIterator* breaks = LineBreaks();
  icu::UnicodeString text(false, paragraph.data(), size);
  if (breaks) breaks->setText(text);
  // The next place after `at` the line may break (the paragraph's end at the latest).
  auto following = [&](int32_t at) {
    if (breaks) {
      const int32_t next = breaks->following(at);
      if (next != icu::BreakIterator::DONE && next > at) return std::min(next, size);
      return size;
    }
    int32_t next = at;
    while (next < size && !Hangs(paragraph[size_t(next)])) ++next;
    while (next < size && Hangs(paragraph[size_t(next)])) ++next;
    return std::max(next, std::min(at + 1, size));
  };
  int32_t start = 0;
  while (start < size) {
    float used = 0;
    int32_t end = start;
    while (end < size) {
      const int32_t next = following(end);
      int32_t shown = next;
      while (shown > end && Hangs(paragraph[size_t(shown - 1)])) --shown;
      // What hangs at the line's end (its spaces) takes no room.
      const float word = shown > end ? measure(piece(end, shown)) : 0;
      if (used + word > width + 0.01f && end > start) break;
      if (used + word > width + 0.01f) {
        // A word wider than the line: as many of its characters as fit (one at least).
        const std::vector<int32_t> ends = CharacterEnds(piece(start, shown));
        if (ends.empty()) {
          end = next;
          break;
        }
        size_t low = 1, high = ends.size();
        while (low < high) {
          const size_t middle = (low + high + 1) / 2;
          if (measure(piece(start, start + ends[middle - 1])) <= width + 0.01f) low = middle;
          else high = middle - 1;
        }
        end = start + ends[low - 1];
        used = width;
        break;
      }
      used += next > shown ? measure(piece(end, next)) : word;
      end = next;
    }
    add(start, end, end < size);
    start = end;
  }
  if (breaks) breaks->setText(icu::UnicodeString());
}

}  // namespace

std::vector<ControlLine> BreakControlLines(std::u16string_view text, float width, const ControlMeasure& measure) {
  std::vector<ControlLine> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(u'\n', start);
    const size_t stop = end == std::u16string_view::npos ? text.size() : end;
    BreakParagraph(text.substr(start, stop - start), int32_t(start), width, measure, &lines);
    if (end == std::u16string_view::npos) break;
    lines.back().next = int32_t(end + 1);
    start = end + 1;
  }
  return lines;
}

size_t ControlLineOf(const std::vector<ControlLine>& lines, int32_t index, bool upstream) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const ControlLine& line = lines[i];
    if (index < line.end) return i;
    // At a wrap the caret stands at the next line's start, unless it was put at this one's end.
    if (index == line.end && (!line.soft || upstream || i + 1 == lines.size())) return i;
  }
  return lines.empty() ? 0 : lines.size() - 1;
}

std::u16string HardWrappedValue(std::u16string_view text, const std::vector<ControlLine>& lines) {
  std::u16string out;
  out.reserve(text.size() + lines.size());
  for (const ControlLine& line : lines) {
    if (size_t(line.next) > text.size() || line.start > line.next) return std::u16string(text);
    out.append(text.substr(size_t(line.start), size_t(line.next - line.start)));
    if (line.soft) out.push_back(u'\n');
  }
  return out;
}

}  // namespace engine::layout
