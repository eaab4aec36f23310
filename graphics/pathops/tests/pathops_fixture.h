// Contours made directly from segment points, in one operation's arena.
#ifndef BRONTILE_GRAPHICS_PATHOPS_TESTS_PATHOPS_FIXTURE_H_
#define BRONTILE_GRAPHICS_PATHOPS_TESTS_PATHOPS_FIXTURE_H_

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "graphics/pathops/coincidence_list.h"
#include "graphics/pathops/edge_records.h"

namespace graphics::pathops {

// The tests pass verb 1 for a line, 2 for a quad, 3 for a conic and 4 for a cubic. Each spec lists
// its own start point; nothing is carried over from the end of the spec before it.
struct SegmentSpec {
  int32_t verb;
  std::vector<Point> pts;
  float weight = 1;
};

// Contours point back at `context`, so the fixture must outlive them and stay where it was built.
struct OperationFixture {
  OperationFixture() {
    InitOperationContext(&context, &arena, nullptr);
    InitCoincidenceList(&coincidence, &context);
  }

  EdgeContour* Contour(std::initializer_list<SegmentSpec> segments, bool operand = false) {
    // Naming the vector type picks the other overload; passing the list straight on would call
    // this one again.
    return Contour(std::vector<SegmentSpec>(segments), operand);
  }

  EdgeContour* Contour(const std::vector<SegmentSpec>& segments, bool operand = false) {
    auto* contour = arena.Make<EdgeContour>();
    contour->context = &context;
    contour->operand = operand;
    for (const SegmentSpec& spec : segments) {
      // The first segment is the one embedded in the contour, so only later ones come from the
      // arena.
      EdgeSegment* s = contour->count == 0 ? &contour->head : arena.Make<EdgeSegment>();
      if (contour->count > 0) {
        contour->tail->next = s;
        s->prev = contour->tail;
      }
      contour->tail = s;
      ++contour->count;
      // The caller's vectors may be temporaries, so the segment gets a copy that lives as long as
      // the arena.
      Point* pts = arena.MakeArray<Point>(spec.pts.size());
      std::copy(spec.pts.begin(), spec.pts.end(), pts);
      InitSegment(s, pts, spec.weight, contour, spec.verb);
      s->bounds = SegmentBounds(pts, spec.weight, spec.verb);
    }
    // Needs at least one segment, since the union starts from the head's bounds.
    Rect b = contour->head.bounds;
    for (EdgeSegment* s = contour->head.next; s; s = s->next)
      b = {std::min(b.left, s->bounds.left), std::min(b.top, s->bounds.top), std::max(b.right, s->bounds.right),
           std::max(b.bottom, s->bounds.bottom)};
    contour->bounds = b;
    return contour;
  }

  EdgeSegment* Segment(int32_t verb, std::vector<Point> pts, float weight = 1) {
    return &Contour({{verb, std::move(pts), weight}})->head;
  }

  OperationArena arena;
  OperationContext context;
  CoincidenceList coincidence;
};

// The span ends of a segment, head to tail.
inline std::vector<EdgeSpanBase*> SpansOf(EdgeSegment* s) {
  std::vector<EdgeSpanBase*> spans;
  // The tail is pushed before the loop ends, and the step to `next` is never taken from it.
  for (EdgeSpanBase* span = &s->head;; span = span->AsSpan()->next) {
    spans.push_back(span);
    if (span->IsTail()) break;
  }
  return spans;
}

}  // namespace graphics::pathops

#endif  // BRONTILE_GRAPHICS_PATHOPS_TESTS_PATHOPS_FIXTURE_H_
