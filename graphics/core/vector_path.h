// VectorPath: contours of lines, quadratics, conics and cubics with a fill rule. A path is a value
// whose points, verbs and conic weights live in a VectorPathStorage shared between copies and
// copied on the first edit, so copies may be edited on other threads independently.
//
// The last-move index is the current contour's move-to point while the contour is open, and its
// complement (~index) after a close: the next edit then starts a new contour at that point.
#ifndef BRONTILE_GRAPHICS_CORE_VECTOR_PATH_H_
#define BRONTILE_GRAPHICS_CORE_VECTOR_PATH_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "graphics/core/compact_array.h"
#include "graphics/core/generation_id_listener.h"
#include "graphics/core/geometry.h"
#include "graphics/core/ref_counted.h"
#include "graphics/core/rounded_rect.h"
#include "graphics/core/transform_matrix.h"

namespace graphics {

enum PathVerb : uint8_t { kPathMove = 0, kPathLine = 1, kPathQuad = 2, kPathConic = 3, kPathCubic = 4, kPathClose = 5 };

// One bit per kind of segment present.
enum PathSegmentMask : uint8_t { kSegmentLine = 0x1, kSegmentQuad = 0x2, kSegmentConic = 0x4, kSegmentCubic = 0x8 };

// The points a verb stores after the current point; a code above 5 ends the process.
int32_t PointsForVerb(uint8_t verb);

class VectorPathStorage {
 public:
  VectorPathStorage() = default;
  VectorPathStorage(const VectorPathStorage&) = delete;
  VectorPathStorage& operator=(const VectorPathStorage&) = delete;

  void Ref() const { ref_count_.fetch_add(1, std::memory_order_relaxed); }
  void Unref() const {
    if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  bool IsShared() const { return ref_count_.load(std::memory_order_acquire) > 1; }

  // The id of this geometry, drawn from the process-wide counter on first request; 0 after an edit.
  uint32_t GenerationId() const;
  void ResetGenerationId() { generation_id_.store(0, std::memory_order_relaxed); }
  uint32_t generation_id_for_testing() const { return generation_id_.load(); }

  // The bounds of the points (computed when dirty); empty for no points.
  Rect Bounds() const;
  bool BoundsFinite() const;

  CompactArray<Point> points;
  CompactArray<uint8_t> verbs;
  CompactArray<float> weights;
  GenerationIdListenerList listeners;
  mutable bool bounds_dirty = true;
  mutable bool bounds_finite = true;
  bool is_oval = false;
  bool is_round_rect = false;
  uint8_t shape_direction = 0;
  uint8_t shape_start = 0;
  uint8_t segment_mask = 0;

 private:
  friend class VectorPath;
  ~VectorPathStorage();
  mutable std::atomic<int32_t> ref_count_{1};
  mutable std::atomic<uint32_t> generation_id_{0};
  mutable Rect bounds_;
};

// The storage every empty path starts on.
VectorPathStorage* SharedEmptyPathStorage();

class VectorPath {
 public:
  VectorPath();
  VectorPath(const VectorPath& other);
  VectorPath& operator=(const VectorPath& other);
  ~VectorPath();

  const VectorPathStorage& storage() const { return *storage_; }
  int32_t point_count() const { return storage_->points.count(); }
  int32_t verb_count() const { return storage_->verbs.count(); }
  int32_t weight_count() const { return storage_->weights.count(); }
  const Point* points() const { return storage_->points.data(); }
  const uint8_t* verbs() const { return storage_->verbs.data(); }
  const float* weights() const { return storage_->weights.data(); }
  Rect bounds() const { return storage_->Bounds(); }

  int32_t last_move_to_index() const { return last_move_to_index_; }
  uint8_t convexity() const { return convexity_; }
  uint8_t first_direction() const { return first_direction_; }
  // Kept for later queries (the direction is computed on demand from const paths).
  void CacheFirstDirection(uint8_t direction) const { first_direction_ = direction; }
  uint8_t flags() const { return flags_; }
  int32_t fill_type() const { return flags_ & 3; }
  void set_fill_type(int32_t fill_type) { flags_ = static_cast<uint8_t>((flags_ & ~3) | (fill_type & 3)); }

  // The path's own appenders (each follows the contour rules).
  void MoveTo(Point p);
  void LineTo(Point p);
  void QuadTo(Point p1, Point p2);
  void ConicTo(Point p1, Point p2, float weight);
  void CubicTo(Point p1, Point p2, Point p3);
  void Close();
  // The last point; (0, 0) without points.
  Point LastPoint() const;
  // Replaces the last point (a move to it when there are no points).
  void SetLastPoint(Point p);
  // Appends the round rect (start index given) and the oval of the rect.
  void AddRoundedRect(const RoundedRect& rounded, int32_t direction, int32_t start);
  void AddOval(const Rect& oval, int32_t direction, int32_t start);

  // The storage exclusively owned by this path (copied when shared); the edit's bookkeeping done.
  VectorPathStorage* EditPathStorage();
  // When the last contour was closed, a move to its first point (or (0, 0)).
  void InjectMoveToIfNeeded();

 private:
  friend void InitVectorPath(VectorPath*, VectorPathStorage*, int32_t, bool, uint8_t, uint8_t);
  friend VectorPath& AddPathToPath(VectorPath*, const VectorPath&, const TransformMatrix&, int32_t);
  friend class PathBuilder;
  // Appends the verb (and weight) and answers room for its points.
  Point* GrowPathForVerb(uint8_t verb, float weight);
  // Appends a shape the builder made.
  void AddShape(const VectorPath& shape);

  VectorPathStorage* storage_;
  int32_t last_move_to_index_ = ~0;
  uint8_t convexity_ = 2;
  mutable uint8_t first_direction_ = 2;
  uint8_t flags_ = 0;
};

// Takes over one reference on `storage`.
void InitVectorPath(VectorPath* path, VectorPathStorage* storage, int32_t fill_type, bool is_volatile,
                    uint8_t convexity, uint8_t first_direction);
bool VectorPathEquals(const VectorPath& a, const VectorPath& b);
uint8_t GetPathSegmentMask(const VectorPath& path);
Point GetPathPointAt(const VectorPath& path, int32_t index);
size_t StorageApproximateBytesUsed(const VectorPathStorage& storage);
size_t PathApproximateBytesUsed(const VectorPath& path);
bool IsZeroLengthSincePoint(const VectorPath& path, int32_t start_index);
void RelativeMoveTo(VectorPath* path, float dx, float dy);
void RelativeLineTo(VectorPath* path, float dx, float dy);
void RelativeCubicTo(VectorPath* path, float dx1, float dy1, float dx2, float dy2, float dx3, float dy3);
void AddRoundRectToPath(VectorPath* path, const Rect& rect, float rx, float ry, int32_t direction);
void AddCircleToPath(VectorPath* path, float cx, float cy, float radius, int32_t direction);
// The path translated by (dx, dy) into the destination (which may be the source).
void OffsetPath(const VectorPath& source, float dx, float dy, VectorPath* destination);
// Mode 0 appends the source's contours, mode 1 extends the last contour with the first.
VectorPath& AddPathToPath(VectorPath* path, const VectorPath& source, const TransformMatrix& matrix, int32_t mode);
VectorPath& AppendReversedPath(VectorPath* path, const VectorPath& source);

struct GrownStorage {
  Point* points;
  float* weights;
};
GrownStorage GrowStorageForPath(VectorPathStorage* storage, const VectorPathStorage& source);
// Takes over one reference on the listener.
void AddPathStorageListener(VectorPathStorage* storage, GenerationIdListener* listener);
bool GetStorageRoundRect(const VectorPathStorage& storage, RoundedRect* out);
void ResetPathStorage(VectorPathStorage* storage);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_VECTOR_PATH_H_
