// The walk of a stroked path for the GPU tessellator: one stroke verb at a time with the entry
// before it as the join partner, zero-length segments dropped, caps added at the ends of open
// contours, and each contour's first verb re-emitted last so that the join at its start is drawn.
#ifndef BRONTILE_GRAPHICS_GPU_STROKE_ITERATOR_H_
#define BRONTILE_GRAPHICS_GPU_STROKE_ITERATOR_H_

#include <cstdint>

#include "graphics/core/geometry.h"
#include "graphics/core/transform_matrix.h"
#include "graphics/core/vector_path.h"

namespace graphics::gpu {

enum StrokeQueueKind : int32_t {
  kStrokeLine = 1,
  kStrokeQuadratic = 2,
  kStrokeConic = 3,
  kStrokeCubic = 4,
  kStrokeRoundCap = 5,
  kStrokeMoveWithinContour = 6,  // the next entry starts without a join
  kStrokeContourFinished = 7,
};

enum StrokeCap : uint16_t { kButtCap = 0, kRoundCap = 1, kSquareCap = 2 };

struct StrokeStyle {
  float width = 1;
  // Below 0 round joins; above 0 (miter joins) one more edge in joins.
  float join = 0;
  uint16_t cap = kButtCap;
};

// An entry's points start at the previous verb's end point.
struct StrokeQueueEntry {
  int32_t kind = 0;
  const Point* points = nullptr;
  const float* weight = nullptr;
};

class StrokeVerbIterator {
 public:
  // The path must outlive the iterator.
  StrokeVerbIterator(const VectorPath& path, const StrokeStyle& stroke, const TransformMatrix& view);

  // True when a stroke verb is ready: `current()`, with `previous()` as its join partner.
  bool Next();
  const StrokeQueueEntry& current() const { return queue_[(head_ + 1) % kQueueSize]; }
  const StrokeQueueEntry& previous() const { return queue_[head_ % kQueueSize]; }

  // Ends the contour being walked; true when it queued anything.
  bool FinishStrokeContour();

 private:
  static constexpr int32_t kQueueSize = 8;
  void Queue(int32_t kind, const Point* points, const float* weight = nullptr);
  // The direction the contour leaves its start with, and the one it arrives at its end with.
  bool StartTangent(Point& out) const;
  bool EndTangent(Point& out) const;
  void ComputeSquareCaps();

  const uint8_t* verb_;
  const uint8_t* verb_end_;
  const Point* points_;
  const Point* point_ = nullptr;  // the current point (the last verb's end); none before the first move
  const float* weight_;
  StrokeStyle stroke_;
  TransformMatrix view_;
  StrokeQueueEntry first_;
  const Point* zero_length_point_ = nullptr;
  StrokeQueueEntry queue_[kQueueSize];
  int32_t head_ = 0;
  int32_t count_ = 0;
  Point closing_[2];
  Point caps_[2][2];
  Point zero_cap_[2];
};

// The number of points an entry of `kind` has after its start point.
int32_t StrokeEntryPointCount(int32_t kind);

struct StrokeTolerances {
  float radial_segments_per_radian = 0;
  int32_t edges_in_joins = 0;
};
StrokeTolerances ComputeStrokeTolerances(const StrokeStyle& stroke, float matrix_max_scale);

// The tolerance constants: segments are sized so that a round shape deviates from its chord by at
// most a quarter pixel.
inline constexpr float kStrokeRadialNumerator = 0.5f;          // K1
inline constexpr float kStrokeCosineFloor = -1.0f;             // K2
inline constexpr float kStrokeToleranceTerm = -0.5f;           // K3: -2 x the quarter-pixel precision
inline constexpr float kStrokeCosineOffset = 1.0f;             // K4
inline constexpr float kStrokeRoundJoinRadians = 3.14159265f;  // K5
inline constexpr float kStrokeMinJoinSegments = 1.0f;          // K6
inline constexpr float kStrokeMaxJoinSegments = 1023.0f;       // K7

}  // namespace graphics::gpu

#endif  // BRONTILE_GRAPHICS_GPU_STROKE_ITERATOR_H_
