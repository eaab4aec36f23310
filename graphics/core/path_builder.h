// PathBuilder: accumulates a path's points, verbs and conic weights (starting on small inline
// buffers) and hands them to a new storage in one step. Shapes (rects, ovals, round rects) are
// added with a defined start point and direction; a builder that got an oval or a round rect as its
// first shape marks the result as exactly that.
#ifndef BRONTILE_GRAPHICS_CORE_PATH_BUILDER_H_
#define BRONTILE_GRAPHICS_CORE_PATH_BUILDER_H_

#include <cstdint>

#include "graphics/core/compact_array.h"
#include "graphics/core/rounded_rect.h"
#include "graphics/core/vector_path.h"

namespace graphics {

class PathBuilder {
 public:
  PathBuilder();
  PathBuilder(const PathBuilder&) = delete;
  PathBuilder& operator=(const PathBuilder&) = delete;
  ~PathBuilder() = default;

  void MoveTo(Point p);
  void LineTo(Point p);
  void ConicTo(Point p1, Point p2, float weight);
  void Close();
  void Reserve(int32_t extra_points, int32_t extra_verbs);
  void set_fill_type(int32_t fill_type) { fill_type_ = fill_type; }

  void AddRect(const Rect& rect, int32_t direction, int32_t start);
  void AddOval(const Rect& rect, int32_t direction, int32_t start);
  void AddRoundRect(const RoundedRect& rounded, int32_t direction, int32_t start);

  // The path of everything added; the builder is empty again afterwards.
  VectorPath Detach();

  const CompactArray<Point>& points() const { return points_; }
  const CompactArray<uint8_t>& verbs() const { return verbs_; }
  const CompactArray<float>& weights() const { return weights_; }
  int32_t segment_mask() const { return segment_mask_; }
  int32_t last_move_index() const { return last_move_index_; }
  Point last_move_point() const { return last_move_point_; }
  bool needs_move() const { return needs_move_; }
  int32_t shape_state() const { return shape_state_; }

 private:
  void EnsureMove();
  void ResetState();

  Point point_buffer_[4];
  uint8_t verb_buffer_[4];
  float weight_buffer_[2];
  CompactArray<Point> points_;
  CompactArray<uint8_t> verbs_;
  CompactArray<float> weights_;
  int32_t fill_type_ = 0;
  bool is_volatile_ = false;
  // The initial block: mask 0, last move point (0, 0), last-move index 0.
  int32_t segment_mask_ = 0;
  Point last_move_point_;
  int32_t last_move_index_ = 0;
  bool needs_move_ = true;
  // 0 only moves, 1 more than moves, 2 an oval into an empty builder, 3 a round rect.
  int32_t shape_state_ = 0;
  int32_t shape_start_ = -1;
  bool counter_clockwise_ = false;
};

VectorPath MakeRectPath(const Rect& rect, int32_t direction, int32_t start);
VectorPath MakeRoundRectPath(const RoundedRect& rounded, int32_t direction);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_PATH_BUILDER_H_
