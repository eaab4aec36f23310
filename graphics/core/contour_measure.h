// Contour measurement: each contour of a path as a table of arc-length segments, so that callers
// (dashing, text on a path) can ask for the piece of the contour between two distances.
#ifndef BRONTILE_GRAPHICS_CORE_CONTOUR_MEASURE_H_
#define BRONTILE_GRAPHICS_CORE_CONTOUR_MEASURE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/core/geometry.h"
#include "graphics/core/ref_counted.h"
#include "graphics/core/vector_path.h"

namespace graphics {

// Kinds of curve piece in the top two bits of a segment's t word.
enum ContourSegmentKind : uint32_t { kPieceLine = 0, kPieceQuad = 1, kPieceCubic = 2, kPieceConic = 3 };
inline constexpr uint32_t kMaxSegmentT = 0x3FFFFFFF;  // stands for t = 1

struct ContourSegment {
  float distance;       // from the contour's start to the end of this segment
  int32_t point_index;  // first point of the piece the segment belongs to
  uint32_t t_and_kind;  // low 30 bits the end t, top 2 bits the kind
  uint32_t kind() const { return t_and_kind >> 30; }
  uint32_t t() const { return t_and_kind & kMaxSegmentT; }
};

class ContourLengthTable final : public RefCountedObject {
 public:
  const std::vector<ContourSegment>& segments() const { return segments_; }
  // A conic piece at i reads p0 = points[i], its weight points[i + 1].x, then p1 and p2.
  const std::vector<Point>& points() const { return points_; }
  float length() const { return length_; }
  bool closed() const { return closed_; }

 private:
  friend RefPtr<ContourLengthTable> NextContourLengthTable(struct ContourLengthTableIterator*);
  std::vector<ContourSegment> segments_;
  std::vector<Point> points_;
  float length_ = 0;
  bool closed_ = false;
};

struct ContourLengthTableIterator {
  struct State {
    VectorPath path;
    int32_t verb = 0, point = 0, weight = 0;
    float tolerance = 0.5f;
    bool force_closed = false;
    std::vector<ContourSegment> segments;
    std::vector<Point> points;
  };
  std::unique_ptr<State> state;
};

// A path that is not finite yields nothing.
void InitContourLengthTableIterator(ContourLengthTableIterator* iterator, const VectorPath& path, bool force_closed,
                                    float resolution_scale);
// The next contour of non-zero length, or null.
RefPtr<ContourLengthTable> NextContourLengthTable(ContourLengthTableIterator* iterator);
// Appends the piece between the two distances (clamped to the contour); false when nothing is left
// or a position is not finite.
bool GetContourSegment(const ContourLengthTable& measure, float start, float stop, VectorPath* destination,
                       bool start_with_move_to);
// The point and unit tangent at `distance` along the contour; false when it has no segments.
bool GetContourPositionAndTangent(const ContourLengthTable& measure, float distance, Point* position, Point* tangent);
void AppendSegmentPiece(const Point* points, uint32_t kind, float t0, float t1, VectorPath* path);
void EvaluateSegmentAt(const Point* points, uint32_t kind, float t, Point* point, Point* tangent);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_CONTOUR_MEASURE_H_
