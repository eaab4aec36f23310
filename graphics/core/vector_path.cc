/*
 * Stores 2D paths as arrays of verbs, points and conic weights, and builds, joins, reverses,
 * shifts and compares them. Copies of a path share one reference-counted storage; the drawing
 * verbs go through EditPathStorage, which makes a private copy when needed and drops what was
 * derived from the old contents. Each verb then appends through GrowPathForVerb and fills the room
 * it returns. last_move_to_index_ ties the verbs together: non-negative, it is the point index of
 * the open contour's move; negative, it is the bitwise complement of that index after Close, and
 * InjectMoveToIfNeeded turns that state back into an open contour.
 */
#include "graphics/core/vector_path.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "graphics/core/fatal_error.h"
#include "graphics/core/path_builder.h"

namespace graphics {
namespace {

// Starts at 1 because 0 in a storage means that no id has been given yet.
std::atomic<uint32_t> g_next_generation_id{1};

// Listeners and the generation id are not copied: they belong to the old storage, and the copy
// gets an id of its own on request. Bounds are recomputed rather than carried over.
void CopyStorageContents(VectorPathStorage* to, const VectorPathStorage& from) {
  CopyAssignCompactArray(&to->points, from.points);
  CopyAssignCompactArray(&to->verbs, from.verbs);
  CopyAssignCompactArray(&to->weights, from.weights);
  to->segment_mask = from.segment_mask;
  to->is_oval = from.is_oval;
  to->is_round_rect = from.is_round_rect;
  to->shape_direction = from.shape_direction;
  to->shape_start = from.shape_start;
  to->bounds_dirty = true;
}

// Move and close draw no segment, so they add no bit to the mask.
uint8_t SegmentBit(uint8_t verb) {
  switch (verb) {
    case kPathLine:
      return kSegmentLine;
    case kPathQuad:
      return kSegmentQuad;
    case kPathConic:
      return kSegmentConic;
    case kPathCubic:
      return kSegmentCubic;
    default:
      return 0;
  }
}

}  // namespace

// Counts only the points a verb stores itself. The start of a segment is the last point of the
// verb before it, so a line stores 1 and a cubic 3, while close stores none.
int32_t PointsForVerb(uint8_t verb) {
  static constexpr int32_t kPoints[6] = {1, 1, 2, 2, 3, 0};
  if (verb > kPathClose) ReportGraphicsFatalError("path verb out of range");
  return kPoints[verb];
}

// ---- Storage --------------------------------------------------------------------------------

VectorPathStorage::~VectorPathStorage() { listeners.TellAllAndClear(); }

// Ids are handed out lazily, so a storage that is edited many times between requests uses up only
// one.
uint32_t VectorPathStorage::GenerationId() const {
  uint32_t id = generation_id_.load(std::memory_order_acquire);
  if (id != 0) return id;
  uint32_t fresh;
  // The counter may wrap around; 0 is skipped because it would read as "no id".
  do {
    fresh = g_next_generation_id.fetch_add(1, std::memory_order_relaxed);
  } while (fresh == 0);
  // Concurrent first requests agree on the first id stored.
  if (generation_id_.compare_exchange_strong(id, fresh, std::memory_order_acq_rel)) return fresh;
  // The failed exchange loaded the other thread's id into `id`, so both callers return the same
  // value.
  return id;
}

// Cached until bounds_dirty is set again. One infinite or NaN coordinate makes the result a
// default Rect; the separate flag is needed because std::min and std::max, with the arguments in
// this order, pass over a NaN.
Rect VectorPathStorage::Bounds() const {
  if (bounds_dirty) {
    const int32_t n = points.count();
    Rect r;
    bool finite = true;
    if (n > 0) {
      r = {points[0].x, points[0].y, points[0].x, points[0].y};
      for (int32_t i = 0; i < n; ++i) {
        const Point& p = points[i];
        finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
        r.left = std::min(r.left, p.x);
        r.top = std::min(r.top, p.y);
        r.right = std::max(r.right, p.x);
        r.bottom = std::max(r.bottom, p.y);
      }
    }
    bounds_ = finite ? r : Rect();
    bounds_finite = finite;
    bounds_dirty = false;
  }
  return bounds_;
}

bool VectorPathStorage::BoundsFinite() const {
  // Called for its side effect: bounds_finite is current only after the bounds are.
  Bounds();
  return bounds_finite;
}

// Allocated once and never deleted, so default-constructed paths need no allocation and may refer
// to it until the process ends.
VectorPathStorage* SharedEmptyPathStorage() {
  static VectorPathStorage* empty = new VectorPathStorage();
  return empty;
}

// ---- Path -----------------------------------------------------------------------------------

VectorPath::VectorPath() : storage_(SharedEmptyPathStorage()) { storage_->Ref(); }

// Copying is cheap: the points stay shared until one of the paths is edited.
VectorPath::VectorPath(const VectorPath& other)
    : storage_(other.storage_),
      last_move_to_index_(other.last_move_to_index_),
      convexity_(other.convexity_),
      first_direction_(other.first_direction_),
      flags_(other.flags_) {
  storage_->Ref();
}

VectorPath& VectorPath::operator=(const VectorPath& other) {
  if (this == &other) return *this;
  other.storage_->Ref();
  storage_->Unref();
  storage_ = other.storage_;
  last_move_to_index_ = other.last_move_to_index_;
  convexity_ = other.convexity_;
  first_direction_ = other.first_direction_;
  flags_ = other.flags_;
  return *this;
}

VectorPath::~VectorPath() { storage_->Unref(); }

// Copy-on-write gate: call it before any change to the contents. The returned storage belongs to
// this path alone, and pointers taken from points() or verbs() earlier may no longer be this
// path's.
VectorPathStorage* VectorPath::EditPathStorage() {
  if (storage_->IsShared() || storage_ == SharedEmptyPathStorage()) {
    auto* copy = new VectorPathStorage();
    CopyStorageContents(copy, *storage_);
    storage_->Unref();
    // No Ref here: the path takes over the reference the new storage is born with.
    storage_ = copy;
  }
  // Done even without a copy, since an unshared storage is about to change under its old id.
  storage_->ResetGenerationId();
  storage_->bounds_dirty = true;
  convexity_ = 2;
  first_direction_ = 2;
  return storage_;
}

// Appends the verb and returns uninitialised room for its points. The caller must fill it before
// the next edit, which may move the array, and before Bounds is read, which would cache the
// unfilled values. The weight is stored for conics only.
Point* VectorPath::GrowPathForVerb(uint8_t verb, float weight) {
  VectorPathStorage* s = EditPathStorage();
  s->is_oval = false;
  s->is_round_rect = false;
  s->verbs.Append(verb);
  if (verb == kPathConic) s->weights.Append(weight);
  s->segment_mask |= SegmentBit(verb);
  const int32_t n = PointsForVerb(verb);
  s->points.Grow(n, kCompactArrayAppendGrowth);
  Point* room = s->points.data() + s->points.count();
  s->points.SetCount(s->points.count() + n);
  return room;
}

// Lets a segment follow Close or start an empty path. After Close the new contour begins where the
// closed one began: with an index of -5, the move goes to point ~-5 = 4. With no verbs it begins
// at (0, 0).
void VectorPath::InjectMoveToIfNeeded() {
  if (last_move_to_index_ >= 0) return;
  Point start{0, 0};
  if (verb_count() > 0) {
    const int32_t index = ~last_move_to_index_;
    if (index < 0 || index >= point_count()) ReportGraphicsFatalError("path move index out of range");
    start = points()[index];
  }
  MoveTo(start);
}

void VectorPath::MoveTo(Point p) {
  // Read before growing, when the count is still the index the new point will get.
  last_move_to_index_ = point_count();
  *GrowPathForVerb(kPathMove, 0) = p;
}

void VectorPath::LineTo(Point p) {
  InjectMoveToIfNeeded();
  *GrowPathForVerb(kPathLine, 0) = p;
}

void VectorPath::QuadTo(Point p1, Point p2) {
  InjectMoveToIfNeeded();
  Point* room = GrowPathForVerb(kPathQuad, 0);
  room[0] = p1;
  room[1] = p2;
}

void VectorPath::ConicTo(Point p1, Point p2, float weight) {
  InjectMoveToIfNeeded();
  Point* room = GrowPathForVerb(kPathConic, weight);
  room[0] = p1;
  room[1] = p2;
}

void VectorPath::CubicTo(Point p1, Point p2, Point p3) {
  InjectMoveToIfNeeded();
  Point* room = GrowPathForVerb(kPathCubic, 0);
  room[0] = p1;
  room[1] = p2;
  room[2] = p3;
}

// Does nothing on an empty path, and a second Close in a row adds no verb. Complementing the
// index, for example 4 to -5, marks the contour closed yet keeps its start; plain negation could
// not mark index 0.
void VectorPath::Close() {
  const int32_t verbs = verb_count();
  if (verbs == 0) return;
  const uint8_t last = this->verbs()[verbs - 1];
  if (last != kPathClose) {
    GrowPathForVerb(kPathClose, 0);
  }
  if (last_move_to_index_ >= 0) last_move_to_index_ = ~last_move_to_index_;
}

// After Close this is still the last stored point, not the contour's start, because Close adds no
// point.
Point VectorPath::LastPoint() const {
  const int32_t n = point_count();
  return n > 0 ? points()[n - 1] : Point{0, 0};
}

void VectorPath::SetLastPoint(Point p) {
  if (point_count() == 0) {
    MoveTo(p);
    return;
  }
  VectorPathStorage* s = EditPathStorage();
  s->points[s->points.count() - 1] = p;
}

void VectorPath::AddShape(const VectorPath& shape) {
  if (verb_count() == 0) {
    // Into an empty path the shape goes whole, keeping its oval or round-rect mark.
    const uint8_t flags = flags_;
    *this = shape;
    // The assignment also brought over the shape's flags, which hold the fill type and the
    // volatile bit; this path keeps its own.
    flags_ = flags;
    return;
  }
  AddPathToPath(this, shape, MakeIdentityMatrix(), 0);
}

void VectorPath::AddRoundedRect(const RoundedRect& rounded, int32_t direction, int32_t start) {
  PathBuilder builder;
  builder.AddRoundRect(rounded, direction, start);
  AddShape(builder.Detach());
}

void VectorPath::AddOval(const Rect& oval, int32_t direction, int32_t start) {
  PathBuilder builder;
  builder.AddOval(oval, direction, start);
  AddShape(builder.Detach());
}

// Takes over the caller's reference to `storage`; no Ref is made. The index ~0 marks the contour
// as closed, so a segment added next first injects a move to point 0, or to the origin if there
// are no verbs.
void InitVectorPath(VectorPath* path, VectorPathStorage* storage, int32_t fill_type, bool is_volatile,
                    uint8_t convexity, uint8_t first_direction) {
  path->storage_->Unref();
  path->storage_ = storage;
  path->last_move_to_index_ = ~0;
  path->convexity_ = convexity;
  path->first_direction_ = first_direction;
  // Bits 0 and 1 hold the fill type and bit 2 the volatile mark; higher bits are kept. Fill type 1
  // and volatile give 1 | 4 = 5 in the low bits.
  path->flags_ = static_cast<uint8_t>((path->flags_ & ~7) | (fill_type & 3) | (is_volatile ? 4 : 0));
}

// Compares fill type and contents exactly, cheapest tests first. A NaN coordinate or weight makes
// two paths unequal unless they are the same object or share a non-zero id.
bool VectorPathEquals(const VectorPath& a, const VectorPath& b) {
  if (&a == &b) return true;
  if (a.fill_type() != b.fill_type()) return false;
  const VectorPathStorage& sa = a.storage();
  const VectorPathStorage& sb = b.storage();
  if (sa.segment_mask != sb.segment_mask) return false;
  // Two zero ids prove nothing, as neither storage need have been asked for one.
  const uint32_t id = sa.generation_id_for_testing();
  if (id != 0 && id == sb.generation_id_for_testing()) return true;
  if (sa.points.count() != sb.points.count()) return false;
  for (int32_t i = 0; i < sa.points.count(); ++i)
    if (!(sa.points[i].x == sb.points[i].x && sa.points[i].y == sb.points[i].y)) return false;
  if (sa.weights.count() != sb.weights.count()) return false;
  for (int32_t i = 0; i < sa.weights.count(); ++i)
    if (!(sa.weights[i] == sb.weights[i])) return false;
  return sa.verbs.count() == sb.verbs.count() &&
         (sa.verbs.count() == 0 || std::memcmp(sa.verbs.data(), sb.verbs.data(), sa.verbs.count()) == 0);
}

uint8_t GetPathSegmentMask(const VectorPath& path) { return path.storage().segment_mask; }

Point GetPathPointAt(const VectorPath& path, int32_t index) {
  if (index < 0 || index >= path.point_count()) return {0, 0};
  return path.points()[index];
}

// Counts capacity, not use. Storage shared by several paths is counted in full for each of them.
size_t StorageApproximateBytesUsed(const VectorPathStorage& storage) {
  return static_cast<size_t>(storage.points.capacity()) * sizeof(Point) +
         static_cast<size_t>(storage.verbs.capacity()) +
         static_cast<size_t>(storage.weights.capacity()) * sizeof(float) + sizeof(VectorPathStorage);
}

size_t PathApproximateBytesUsed(const VectorPath& path) {
  return sizeof(VectorPath) + StorageApproximateBytesUsed(path.storage());
}

// Fewer than two points from start_index on count as zero length; a negative start is taken as 0.
bool IsZeroLengthSincePoint(const VectorPath& path, int32_t start_index) {
  const int32_t n = path.point_count();
  if (start_index < 0) start_index = 0;
  if (n - start_index < 2) return true;
  const Point first = path.points()[start_index];
  for (int32_t i = start_index + 1; i < n; ++i)
    if (!(path.points()[i] == first)) return false;
  return true;
}

// The offset is taken from the last point while a contour is open, but from the contour's start
// once it is closed.
void RelativeMoveTo(VectorPath* path, float dx, float dy) {
  Point reference{0, 0};
  if (path->point_count() > 0) {
    const int32_t index = path->last_move_to_index();
    if (index >= 0) {
      reference = path->LastPoint();
    } else {
      if (~index >= path->point_count()) ReportGraphicsFatalError("path move index out of range");
      reference = path->points()[~index];
    }
  }
  path->MoveTo({reference.x + dx, reference.y + dy});
}

void RelativeLineTo(VectorPath* path, float dx, float dy) {
  // Must come before LastPoint: after Close it appends the contour's start, which is then the
  // point the offset is measured from.
  path->InjectMoveToIfNeeded();
  const Point last = path->LastPoint();
  path->LineTo({last.x + dx, last.y + dy});
}

void RelativeCubicTo(VectorPath* path, float dx1, float dy1, float dx2, float dy2, float dx3, float dy3) {
  path->InjectMoveToIfNeeded();
  const Point last = path->LastPoint();
  // All three points are relative to the same starting point, not to one another.
  path->CubicTo({last.x + dx1, last.y + dy1}, {last.x + dx2, last.y + dy2}, {last.x + dx3, last.y + dy3});
}

void AddRoundRectToPath(VectorPath* path, const Rect& rect, float rx, float ry, int32_t direction) {
  RoundedRect rounded;
  const Point radii[4] = {{rx, ry}, {rx, ry}, {rx, ry}, {rx, ry}};
  SetRoundedRectRectAndRadii(&rounded, rect, radii);
  path->AddRoundedRect(rounded, direction, direction == 0 ? 6 : 7);
}

void AddCircleToPath(VectorPath* path, float cx, float cy, float radius, int32_t direction) {
  // Written as a negation so that a NaN radius is rejected along with zero and negative ones.
  if (!(radius > 0)) return;
  path->AddOval({cx - radius, cy - radius, cx + radius, cy + radius}, direction, 1);
}

void OffsetPath(const VectorPath& source, float dx, float dy, VectorPath* destination) {
  const VectorPath copy = source;  // the destination may be the source
  VectorPath result = copy;
  VectorPathStorage* s = result.EditPathStorage();
  for (int32_t i = 0; i < s->points.count(); ++i) {
    s->points[i].x += dx;
    s->points[i].y += dy;
  }
  // A translation keeps the shape: the oval and round-rect marks stay.
  s->is_oval = copy.storage().is_oval;
  s->is_round_rect = copy.storage().is_round_rect;
  *destination = result;
}

// Appends the source's verbs but only makes room for its points and weights, which the caller must
// fill. A null pointer in the result means there are none of that kind.
GrownStorage GrowStorageForPath(VectorPathStorage* storage, const VectorPathStorage& source) {
  storage->segment_mask |= source.segment_mask;
  storage->bounds_dirty = true;
  storage->is_oval = false;
  storage->is_round_rect = false;
  const int32_t verbs = source.verbs.count();
  if (verbs > 0) {
    storage->verbs.Grow(verbs, kCompactArrayAppendGrowth);
    std::memcpy(storage->verbs.data() + storage->verbs.count(), source.verbs.data(), verbs);
    storage->verbs.SetCount(storage->verbs.count() + verbs);
  }
  GrownStorage room{nullptr, nullptr};
  const int32_t points = source.points.count();
  if (points > 0) {
    storage->points.Grow(points, kCompactArrayAppendGrowth);
    room.points = storage->points.data() + storage->points.count();
    storage->points.SetCount(storage->points.count() + points);
  }
  const int32_t weights = source.weights.count();
  if (weights > 0) {
    storage->weights.Grow(weights, kCompactArrayAppendGrowth);
    room.weights = storage->weights.data() + storage->weights.count();
    storage->weights.SetCount(storage->weights.count() + weights);
  }
  return room;
}

// Mode 0 without perspective appends whole arrays; otherwise each verb is replayed through the
// drawing methods. In mode 1 the first contour continues the path's current one. An empty source
// changes nothing.
VectorPath& AddPathToPath(VectorPath* path, const VectorPath& given, const TransformMatrix& matrix, int32_t mode) {
  if (given.verb_count() == 0) return *path;
  const VectorPath source = given;  // a copy: the source may be the path itself
  const bool perspective = (ComputePerspectiveTypeMask(matrix) & kMaskPerspective) != 0;
  if (mode == 0 && !perspective) {
    const int32_t count = path->point_count();
    const int32_t index = source.last_move_to_index();
    // Shifts the source's index past the points already here, in either form. With 5 points
    // present, 2 becomes 7, and ~2 = -3 becomes -8 = ~7.
    path->last_move_to_index_ = index >= 0 ? index + count : index - count;
    // If the path is added to itself, the reference held by `source` forces a copy here, so
    // source.points() stays valid while the path grows.
    VectorPathStorage* s = path->EditPathStorage();
    const GrownStorage room = GrowStorageForPath(s, source.storage());
    if (room.points) MapPointsThroughMatrix(matrix, room.points, source.points(), source.point_count());
    if (room.weights) std::memcpy(room.weights, source.weights(), sizeof(float) * source.weight_count());
    return *path;
  }
  const Point* p = source.points();
  const float* w = source.weights();
  for (int32_t v = 0; v < source.verb_count(); ++v) {
    const uint8_t verb = source.verbs()[v];
    Point mapped[3];
    const int32_t n = PointsForVerb(verb);
    for (int32_t i = 0; i < n; ++i) mapped[i] = MapPointThroughMatrix(matrix, p[i]);
    switch (verb) {
      case kPathMove:
        // The opening move becomes a connecting line, left out when the path already ends at that
        // point. Injecting a move first makes LastPoint the contour's start if the path was
        // closed.
        if (v == 0 && mode == 1 && path->verb_count() > 0) {
          path->InjectMoveToIfNeeded();
          if (!(path->LastPoint() == mapped[0])) path->LineTo(mapped[0]);
        } else {
          path->MoveTo(mapped[0]);
        }
        break;
      case kPathLine:
        path->LineTo(mapped[0]);
        break;
      case kPathQuad:
        path->QuadTo(mapped[0], mapped[1]);
        break;
      case kPathConic:
        path->ConicTo(mapped[0], mapped[1], *w++);
        break;
      case kPathCubic:
        path->CubicTo(mapped[0], mapped[1], mapped[2]);
        break;
      case kPathClose:
        path->Close();
        break;
    }
    p += n;
  }
  return *path;
}

// Walks the verbs backwards, swapping the control points of cubics. Move A, line B, line C, close
// becomes move C, line B, line A, close. The local copy keeps the points alive if the path is
// appended to itself.
VectorPath& AppendReversedPath(VectorPath* path, const VectorPath& given) {
  const VectorPath source = given;
  const Point* points = source.points();
  const Point* cursor = points + source.point_count();
  const float* weight = source.weights() + source.weight_count();
  bool need_move = true, need_close = false;
  for (int32_t v = source.verb_count() - 1; v >= 0; --v) {
    const uint8_t verb = source.verbs()[v];
    if (need_move) {
      --cursor;
      path->MoveTo(*cursor);
      need_move = false;
    }
    cursor -= PointsForVerb(verb);
    switch (verb) {
      case kPathMove:
        if (need_close) {
          path->Close();
          need_close = false;
        }
        need_move = true;
        // Undoes the step over the move's point, which was already emitted as the end of the last
        // segment. The cursor then stands just past the previous contour's last point.
        cursor += 1;
        break;
      case kPathLine:
        path->LineTo(cursor[0]);
        break;
      case kPathQuad:
        path->QuadTo(cursor[1], cursor[0]);
        break;
      case kPathConic:
        path->ConicTo(cursor[1], cursor[0], *--weight);
        break;
      case kPathCubic:
        path->CubicTo(cursor[2], cursor[1], cursor[0]);
        break;
      case kPathClose:
        // In reverse order the close is met first, so it is held back until the contour's move is
        // reached.
        need_close = true;
        break;
    }
  }
  return *path;
}

// Consumes the caller's listener reference. EditPathStorage never changes the shared empty storage
// in place, so a listener for it is released at once.
void AddPathStorageListener(VectorPathStorage* storage, GenerationIdListener* listener) {
  if (storage == SharedEmptyPathStorage()) {
    if (listener) listener->Unref();
    return;
  }
  AddToGenerationIdListenerList(&storage->listeners, listener);
}

// Recovers the radii from the conics, since only a mark is stored. `out` is left alone when the
// mark is not set.
bool GetStorageRoundRect(const VectorPathStorage& storage, RoundedRect* out) {
  if (!storage.is_round_rect) return false;
  const Rect bounds = storage.Bounds();
  Point radii[4] = {};
  int32_t point = 0;
  for (int32_t v = 0; v < storage.verbs.count(); ++v) {
    const uint8_t verb = storage.verbs[v];
    if (verb == kPathConic) {
      const Point start = storage.points[point - 1];
      const Point control = storage.points[point];
      const Point end = storage.points[point + 1];
      // A conic whose control point equals its start has no extent there, so that corner keeps
      // radius 0.
      if (!(control == start)) {
        // The control point is the rectangle's corner, and the curve may reach it horizontally or
        // vertically. With bounds 0, 0, 100, 50, start (90, 0), control (100, 0) and end (100, 20)
        // give radius (10, 20); the control lies on the top but not the left edge, so it is the
        // upper right corner.
        const Point radius = control.x != start.x
                                 ? Point{std::fabs(control.x - start.x), std::fabs(end.y - control.y)}
                                 : Point{std::fabs(end.x - control.x), std::fabs(control.y - start.y)};
        int32_t corner;
        if (control.x == bounds.left && control.y == bounds.top) corner = kUpperLeft;
        else if (control.x == bounds.left) corner = kLowerLeft;
        else if (control.y == bounds.top) corner = kUpperRight;
        else corner = kLowerRight;
        radii[corner] = radius;
      }
    }
    point += PointsForVerb(verb);
  }
  SetRoundedRectRectAndRadii(out, bounds, radii);
  return true;
}

// Empties the storage in place without the sharing test of EditPathStorage, so it changes for
// every path that holds it. Listeners are told before the contents go.
void ResetPathStorage(VectorPathStorage* storage) {
  storage->listeners.TellAllAndClear();
  storage->bounds_dirty = true;
  storage->ResetGenerationId();
  storage->segment_mask = 0;
  storage->is_oval = false;
  storage->is_round_rect = false;
  storage->points.SetCount(0);
  storage->verbs.SetCount(0);
  storage->weights.SetCount(0);
}

}  // namespace graphics
