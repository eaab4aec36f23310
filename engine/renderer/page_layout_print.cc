// A laid-out document cut into printed sheets: where each sheet starts.
#include <algorithm>
#include <vector>

#include "engine/common/print_layout_reply.h"
#include "engine/renderer/page_layout.h"

namespace engine::layout {
namespace {

// Less than this apart counts as the same place.
constexpr float kSlack = 0.5f;

// A band of the document that a sheet's end should not cut.
struct Band {
  float top = 0, bottom = 0;
};

// Moves `end` up to the top of any band it would cut that starts below `top`, until none is cut.
float AvoidCutting(const std::vector<Band>& bands, float top, float end) {
  for (size_t round = 0; round < bands.size() + 1; ++round) {
    float moved = end;
    for (const Band& band : bands)
      if (band.top > top + kSlack && band.top < moved - kSlack && band.bottom > moved + kSlack) moved = band.top;
    if (moved == end) break;
    end = moved;
  }
  return end;
}

}  // namespace

std::vector<float> PrintedPageTops(const LayoutResult& result, float page_height) {
  std::vector<float> tops{0};
  if (!(page_height >= 1)) return tops;
  const float document_end = result.content_height;
  std::vector<float> forced;
  std::vector<Band> kept, lines;
  for (const LaidOutBox& box : result.boxes) {
    if (box.break_before_page && box.y > kSlack) forced.push_back(box.y);
    if (box.break_after_page) forced.push_back(box.y + box.height);
    // A box taller than a sheet is cut wherever it must be.
    if (box.avoid_break_inside && box.height <= page_height) kept.push_back({box.y, box.y + box.height});
  }
  for (const LaidOutText& word : result.texts)
    if (word.height <= page_height) lines.push_back({word.y, word.y + word.height});
  std::sort(forced.begin(), forced.end());
  float top = 0;
  while (tops.size() < kMaxPrintedSheets) {
    float end = top + page_height;
    const auto next = std::upper_bound(forced.begin(), forced.end(), top + kSlack);
    if (next != forced.end() && *next <= end) {
      end = *next;
    } else {
      if (end >= document_end - kSlack) break;
      // A kept box goes whole to the next sheet; then no line of text is cut in two.
      end = AvoidCutting(kept, top, end);
      end = AvoidCutting(lines, top, end);
    }
    if (end >= document_end - kSlack || end <= top + kSlack) break;
    tops.push_back(end);
    top = end;
  }
  return tops;
}

}  // namespace engine::layout
