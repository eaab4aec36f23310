/*
 * Builds paths as three streams of verbs, points and conic weights, which the shape functions fill
 * through MoveTo, LineTo, ConicTo and Close. LineTo, ConicTo and a Close that appends set the
 * shape state to 1, so the oval and round-rect functions read the state before they draw and write
 * their own mark afterwards; a later segment wipes that mark. Detach moves the streams into a
 * storage, turns a surviving mark into shape facts on the path and leaves the builder ready for
 * reuse.
 */
#include "graphics/core/path_builder.h"

#include <algorithm>
#include <cmath>

namespace graphics {
namespace {

// The cosine of 45 degrees: a conic of this weight whose control point is the bounding box corner
// follows a quarter ellipse, up to float rounding.
constexpr float kQuarterEllipseWeight = 0.70710678118654752f;  // sqrt(2) / 2

// Steps through a fixed set of points, +1 clockwise and -1 counter-clockwise; Next steps, then
// yields.
class PointIterator {
 public:
  // Wraps `start` into [0, count), negative values included: -1 of 4 becomes 3.
  PointIterator(const Point* points, int32_t count, int32_t start, int32_t direction)
      : points_(points), count_(count), index_(((start % count) + count) % count),
        step_(direction == 0 ? 1 : count - 1) {}
  Point Current() const { return points_[index_]; }
  Point Next() {
    index_ = (index_ + step_) % count_;
    return points_[index_];
  }

 private:
  const Point* points_;
  int32_t count_;
  int32_t index_;
  // Going backwards is stored as count - 1, so the index never turns negative: with 4 points the
  // step is 3 and the walk from 0 goes 3, 2, 1.
  int32_t step_;
};

// Clockwise from the top left with y pointing down; the corner arithmetic of the shape functions
// relies on this order.
void RectCorners(const Rect& r, Point out[4]) {
  out[0] = {r.left, r.top};
  out[1] = {r.right, r.top};
  out[2] = {r.right, r.bottom};
  out[3] = {r.left, r.bottom};
}

int32_t Saturated(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, -2147483647, 2147483647));
}

}  // namespace

PathBuilder::PathBuilder()
    : points_(point_buffer_, 4), verbs_(verb_buffer_, 4), weights_(weight_buffer_, 2) {}

void PathBuilder::ResetState() {
  points_.SetCount(0);
  verbs_.SetCount(0);
  weights_.SetCount(0);
  fill_type_ = 0;
  is_volatile_ = false;
  segment_mask_ = 0;
  last_move_point_ = {0, 0};
  last_move_index_ = 0;
  needs_move_ = true;
  shape_state_ = 0;
  shape_start_ = -1;
  counter_clockwise_ = false;
}

void PathBuilder::MoveTo(Point p) {
  last_move_index_ = points_.count();
  points_.Append(p);
  verbs_.Append(kPathMove);
  last_move_point_ = p;
  needs_move_ = false;
}

// Gives a segment that follows Close, or opens a fresh builder, a contour to belong to. After a
// move to (5, 5), a line and a close, the next LineTo first records another move to (5, 5); a
// fresh builder starts at (0, 0).
void PathBuilder::EnsureMove() {
  if (!needs_move_) return;
  last_move_index_ = points_.count();
  points_.Append(last_move_point_);
  verbs_.Append(kPathMove);
  needs_move_ = false;
}

void PathBuilder::LineTo(Point p) {
  shape_state_ = 1;
  EnsureMove();
  points_.Append(p);
  verbs_.Append(kPathLine);
  segment_mask_ |= kSegmentLine;
}

void PathBuilder::ConicTo(Point p1, Point p2, float weight) {
  shape_state_ = 1;
  EnsureMove();
  points_.Append(p1);
  points_.Append(p2);
  verbs_.Append(kPathConic);
  weights_.Append(weight);
  segment_mask_ |= kSegmentConic;
}

void PathBuilder::Close() {
  if (verbs_.count() == 0) return;
  shape_state_ = 1;
  // A second Close in a row therefore records a move and a close of its own.
  EnsureMove();
  verbs_.Append(kPathClose);
  needs_move_ = true;
}

// Sums in 64 bits and saturates, so a huge request cannot wrap negative. Zero or negative extras
// do nothing, nor do requests that fit the present capacity.
void PathBuilder::Reserve(int32_t extra_points, int32_t extra_verbs) {
  const int32_t points = Saturated(int64_t{points_.count()} + extra_points);
  if (points > points_.count() && points > points_.capacity()) points_.Grow(points - points_.count(), 1);
  const int32_t verbs = Saturated(int64_t{verbs_.count()} + extra_verbs);
  if (verbs > verbs_.count() && verbs > verbs_.capacity()) verbs_.Grow(verbs - verbs_.count(), 1);
}

// Three lines are enough because Close draws the fourth side. Start 1 with direction 1 visits top
// right, top left, bottom left, bottom right.
void PathBuilder::AddRect(const Rect& rect, int32_t direction, int32_t start) {
  Reserve(4, 5);
  Point corners[4];
  RectCorners(rect, corners);
  PointIterator corner(corners, 4, start & 3, direction);
  MoveTo(corner.Current());
  LineTo(corner.Next());
  LineTo(corner.Next());
  LineTo(corner.Next());
  Close();
}

void PathBuilder::AddOval(const Rect& rect, int32_t direction, int32_t start) {
  const bool was_empty = shape_state_ == 0;
  Reserve(9, 6);
  // Added as doubles, since the sum of two large float edges could overflow.
  const float cx = static_cast<float>((static_cast<double>(rect.left) + rect.right) * 0.5);
  const float cy = static_cast<float>((static_cast<double>(rect.top) + rect.bottom) * 0.5);
  const Point oval_points[4] = {{cx, rect.top}, {rect.right, cy}, {cx, rect.bottom}, {rect.left, cy}};
  Point corners[4];
  RectCorners(rect, corners);
  PointIterator oval(oval_points, 4, start & 3, direction);
  // Set one step behind the first control point, as Next steps before it yields. From the top
  // point (0), clockwise begins at corner 0 and yields 1, top right; counter-clockwise begins at 1
  // and yields 0, top left.
  PointIterator corner(corners, 4, (start & 3) + (direction == 0 ? 0 : 1), direction);
  MoveTo(oval.Current());
  for (int i = 0; i < 4; ++i) {
    const Point control = corner.Next();
    ConicTo(control, oval.Next(), kQuarterEllipseWeight);
  }
  Close();
  if (was_empty) {
    shape_state_ = 2;
    shape_start_ = start & 3;
    counter_clockwise_ = direction == 1;
  }
}

// `start` counts eight points, two per side, clockwise from the left end of the top side. Pass
// `direction` as 0 or 1, because it is also added into the corner index.
void PathBuilder::AddRoundRect(const RoundedRect& rounded, int32_t direction, int32_t start) {
  const bool was_empty = shape_state_ == 0;
  if (rounded.kind == kRoundedRectEllipse) {
    // Two round-rect points fall on each oval point: 2 and 3 halve to 1 and 2, the right and
    // bottom points.
    AddOval(rounded.rect, direction, start / 2);
    return;
  }
  if (rounded.kind == kRoundedRectEmpty || rounded.kind == kRoundedRectPlain) {
    // The two points beside a corner map to it: 1 and 2 both give 1, top right, and 7 gives 4,
    // which AddRect masks to 0.
    AddRect(rounded.rect, direction, (start + 1) / 2);
    return;
  }
  const bool starts_with_conic = direction == 0 ? (start & 1) == 1 : (start & 1) == 0;
  // The verb count: move, four conics, four lines and close make 10; starting with a conic leaves
  // the last line to Close.
  const int32_t room = 10 - (starts_with_conic ? 1 : 0);
  Reserve(room, room);
  const Rect& r = rounded.rect;
  const Point* radii = rounded.radii;
  const Point rrect_points[8] = {
      {r.left + radii[0].x, r.top},    {r.right - radii[1].x, r.top},    {r.right, r.top + radii[1].y},
      {r.right, r.bottom - radii[2].y}, {r.right - radii[2].x, r.bottom}, {r.left + radii[3].x, r.bottom},
      {r.left, r.bottom - radii[3].y},  {r.left, r.top + radii[0].y}};
  Point corners[4];
  RectCorners(r, corners);
  PointIterator rrect(rrect_points, 8, start & 7, direction);
  PointIterator corner(corners, 4, (start / 2 + direction) & 3, direction);
  MoveTo(rrect.Current());
  if (starts_with_conic) {
    for (int i = 0; i < 3; ++i) {
      const Point control = corner.Next();
      ConicTo(control, rrect.Next(), kQuarterEllipseWeight);
      LineTo(rrect.Next());
    }
    const Point control = corner.Next();
    ConicTo(control, rrect.Next(), kQuarterEllipseWeight);
  } else {
    for (int i = 0; i < 4; ++i) {
      LineTo(rrect.Next());
      const Point control = corner.Next();
      ConicTo(control, rrect.Next(), kQuarterEllipseWeight);
    }
  }
  Close();
  if (was_empty) {
    shape_state_ = 3;
    shape_start_ = start & 7;
    counter_clockwise_ = direction == 1;
  }
}

// `fill_type_` goes back to 0 too, so a reused builder needs its fill type set again.
VectorPath PathBuilder::Detach() {
  auto* storage = new VectorPathStorage();
  MoveAssignCompactArray(&storage->points, &points_);
  MoveAssignCompactArray(&storage->verbs, &verbs_);
  MoveAssignCompactArray(&storage->weights, &weights_);
  storage->segment_mask = static_cast<uint8_t>(segment_mask_);
  uint8_t convexity = 2, direction = 2;
  if (shape_state_ == 3 || shape_state_ == 2) {
    (shape_state_ == 3 ? storage->is_round_rect : storage->is_oval) = true;
    storage->shape_direction = counter_clockwise_ ? 1 : 0;
    storage->shape_start = static_cast<uint8_t>(shape_start_);
    convexity = 0;
    direction = counter_clockwise_ ? 1 : 0;
  }
  VectorPath path;
  InitVectorPath(&path, storage, fill_type_, is_volatile_, convexity, direction);
  if (storage->verbs.count() > 0) {
    // The complement keeps the index while its negative sign tells that the last contour is
    // closed: 0 becomes -1, 3 becomes -4.
    const bool closed = storage->verbs[storage->verbs.count() - 1] == kPathClose;
    path.last_move_to_index_ = closed ? ~last_move_index_ : last_move_index_;
  }
  // The arrays are back on their inline buffers, empty.
  points_.~CompactArray<Point>();
  new (&points_) CompactArray<Point>(point_buffer_, 4);
  verbs_.~CompactArray<uint8_t>();
  new (&verbs_) CompactArray<uint8_t>(verb_buffer_, 4);
  weights_.~CompactArray<float>();
  new (&weights_) CompactArray<float>(weight_buffer_, 2);
  // Must come last, because the steps above still read the mark, the fill type and the last move
  // index.
  ResetState();
  return path;
}

VectorPath MakeRectPath(const Rect& rect, int32_t direction, int32_t start) {
  PathBuilder builder;
  builder.AddRect(rect, direction, start);
  return builder.Detach();
}

VectorPath MakeRoundRectPath(const RoundedRect& rounded, int32_t direction) {
  PathBuilder builder;
  // Both starts lie on the left side and begin with a line along it: 6 is its lower end, going up,
  // and 7 its upper end, going down.
  builder.AddRoundRect(rounded, direction, direction == 0 ? 6 : 7);
  return builder.Detach();
}

}  // namespace graphics
