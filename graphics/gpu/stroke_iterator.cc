/*
 * Walks a path's verbs into a short ring of entries, where the head is the join partner and the
 * entry after it is the stroke to draw. Next drops the head and, once fewer than two entries
 * remain, reads verbs until a pair is ready or a contour ends. The end of a contour queues its
 * closing line or caps, its first verb again and an end marker, which later calls hand out before
 * reading on. Entries point into the path or into this object's own point arrays, so both must
 * stay in place during the walk.
 */
#include "graphics/gpu/stroke_iterator.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "graphics/core/fatal_error.h"

namespace graphics::gpu {

namespace {

// Points a verb consumes, and the queue kind it becomes.
int32_t VerbPointCount(uint8_t verb) {
  // Verbs 1 to 4 have the same numbers as the line, quadratic, conic and cubic queue kinds, so
  // Next can queue the verb itself as the kind.
  switch (verb) {
    case 0: case 1: return 1;
    case 2: case 3: return 2;
    case 4: return 3;
    case 5: return 0;
    default: ReportGraphicsFatalError("path verb " + std::to_string(verb));
  }
}

Point Normalized(Point v) {
  float length = std::sqrt(v.x * v.x + v.y * v.y);
  return length > 0 ? Point{v.x / length, v.y / length} : Point{1, 0};
}

}  // namespace

int32_t StrokeEntryPointCount(int32_t kind) {
  switch (kind) {
    case kStrokeLine: return 1;
    case kStrokeQuadratic: case kStrokeConic: return 2;
    case kStrokeCubic: return 3;
    case kStrokeMoveWithinContour: return 1;
    default: return 0;
  }
}

StrokeVerbIterator::StrokeVerbIterator(const VectorPath& path, const StrokeStyle& stroke, const TransformMatrix& view)
    : verb_(path.verbs()),
      verb_end_(path.verbs() + path.verb_count()),
      points_(path.points()),
      weight_(path.weights()),
      stroke_(stroke),
      view_(view) {}

void StrokeVerbIterator::Queue(int32_t kind, const Point* points, const float* weight) {
  // Seen from Next, the fullest case is a square-capped end: one entry left over, three for the
  // caps, the first verb and the marker, six of the eight places.
  if (count_ >= kQueueSize) ReportGraphicsFatalError("stroke queue overflow");
  queue_[(head_ + count_) % kQueueSize] = {kind, points, weight};
  ++count_;
}

// An open contour of lines A and B with butt caps gives the current entries B, move, A, end
// marker: A has no partner at first, so it waits and is drawn last.
bool StrokeVerbIterator::Next() {
  if (count_ > 0) {
    head_ = (head_ + 1) % kQueueSize;
    --count_;
    if (count_ >= 2) return true;
    // One entry left: the join partner of the next verb, unless its contour is done.
    if (count_ > 0 && queue_[head_].kind == kStrokeContourFinished) count_ = 0;
  }
  while (verb_ < verb_end_) {
    const uint8_t verb = *verb_;
    const int32_t n = VerbPointCount(verb);
    switch (verb) {
      case 1: case 2: case 3: case 4: {
        const Point* start = point_;
        if (start == nullptr) ReportGraphicsFatalError("path segment before its first move");
        bool zero_length = true;
        for (int32_t i = 1; i <= n; ++i) zero_length &= start[i] == *start;
        const float* weight = verb == 3 ? weight_ : nullptr;
        // The weight is consumed even if the conic is dropped below; otherwise later conics would
        // read the wrong one.
        if (verb == 3) ++weight_;
        ++verb_;
        point_ += n;
        if (zero_length) {
          // Remembered so that a contour with no other segments can still get a cap.
          zero_length_point_ = start;
          continue;
        }
        const bool was_empty = count_ == 0;
        Queue(verb, start, weight);
        if (was_empty) {
          first_ = {verb, start, weight};
          continue;
        }
        return true;
      }
      case 5: {
        ++verb_;
        if (point_ == nullptr) continue;
        if (count_ == 0) {
          zero_length_point_ = point_;
          continue;
        }
        if (!(*point_ == *first_.points)) {
          // The two ends need not be neighbours in the path's points, so the closing line gets its
          // own pair.
          closing_[0] = *point_;
          closing_[1] = *first_.points;
          Queue(kStrokeLine, closing_);
        }
        Queue(first_.kind, first_.points, first_.weight);
        Queue(kStrokeContourFinished, nullptr);
        zero_length_point_ = nullptr;
        return true;
      }
      case 0: {
        // The move is not consumed while a contour's ending is handed out. Once the queue has
        // drained the same verb is read again, nothing is left to finish, and the walk steps past
        // it.
        if (FinishStrokeContour()) return true;
        ++verb_;
        point_ = point_ != nullptr ? point_ + 1 : points_;
        continue;
      }
      default: ReportGraphicsFatalError("path verb " + std::to_string(verb));
    }
  }
  return FinishStrokeContour();
}

bool StrokeVerbIterator::StartTangent(Point& out) const {
  const Point* p = first_.points;
  for (int32_t i = 1; i <= StrokeEntryPointCount(first_.kind); ++i) {
    // Control points lying on the start give no direction, so the first point that differs is
    // used.
    if (!(p[i] == p[0])) {
      out = Normalized({p[i].x - p[0].x, p[i].y - p[0].y});
      return true;
    }
  }
  return false;
}

bool StrokeVerbIterator::EndTangent(Point& out) const {
  // The last verb queued is the entry before the tail.
  const StrokeQueueEntry& last = queue_[(head_ + count_ - 1) % kQueueSize];
  const int32_t n = StrokeEntryPointCount(last.kind);
  const Point* p = last.points;
  for (int32_t i = n - 1; i >= 0; --i) {
    if (!(p[i] == p[n])) {
      out = Normalized({p[n].x - p[i].x, p[n].y - p[i].y});
      return true;
    }
  }
  return false;
}

void StrokeVerbIterator::ComputeSquareCaps() {
  const float half = stroke_.width * 0.5f;
  Point end_direction{1, 0}, start_direction{1, 0};
  // If no tangent is found, the direction stays at the preset (1, 0).
  EndTangent(end_direction);
  StartTangent(start_direction);
  // The end cap runs on from the contour's end; the start cap leads into its start.
  caps_[0][0] = *point_;
  caps_[0][1] = {point_->x + end_direction.x * half, point_->y + end_direction.y * half};
  const Point start = *first_.points;
  caps_[1][0] = {start.x - start_direction.x * half, start.y - start_direction.y * half};
  caps_[1][1] = start;
}

bool StrokeVerbIterator::FinishStrokeContour() {
  if (count_ > 0) {
    switch (stroke_.cap) {
      case kButtCap: Queue(kStrokeMoveWithinContour, first_.points); break;
      case kRoundCap:
        Queue(kStrokeRoundCap, point_);
        Queue(kStrokeRoundCap, first_.points);
        break;
      default:
        // Must run before anything is queued here, because EndTangent takes the newest entry for
        // the contour's last verb.
        ComputeSquareCaps();
        Queue(kStrokeLine, caps_[0]);
        Queue(kStrokeMoveWithinContour, caps_[1]);
        Queue(kStrokeLine, caps_[1]);
        break;
    }
  } else {
    if (zero_length_point_ == nullptr) return false;
    const Point* point = zero_length_point_;
    switch (stroke_.cap) {
      case kButtCap:
        zero_length_point_ = nullptr;
        return false;
      case kRoundCap:
        // Queued here and again below as first_: the first copy only serves as the partner, so the
        // cap becomes current once.
        Queue(kStrokeRoundCap, point);
        first_ = {kStrokeRoundCap, point, nullptr};
        break;
      default: {
        Point offset;
        if (stroke_.width > 0) {
          offset = {stroke_.width * 0.5f, 0};
        } else {
          // A hairline: the local vector the view maps to half a device pixel along x.
          const float a = view_.m[0], b = view_.m[1], c = view_.m[3], e = view_.m[4];
          const float det = a * e - b * c;
          // This is the inverse matrix applied to (0.5, 0). With a plain scale of 2, det is 4 and
          // the offset 2 * 0.5 / 4 = 0.25, which the view maps back to 0.5.
          offset = det > 0 ? Point{e * 0.5f / det, -c * 0.5f / det} : Point{0.5f, 0};
        }
        zero_cap_[0] = {point->x - offset.x, point->y - offset.y};
        zero_cap_[1] = {point->x + offset.x, point->y + offset.y};
        Queue(kStrokeLine, zero_cap_);
        Queue(kStrokeMoveWithinContour, zero_cap_);
        first_ = {kStrokeLine, zero_cap_, nullptr};
        break;
      }
    }
  }
  Queue(first_.kind, first_.points, first_.weight);
  Queue(kStrokeContourFinished, nullptr);
  zero_length_point_ = nullptr;
  return true;
}

StrokeTolerances ComputeStrokeTolerances(const StrokeStyle& stroke, float matrix_max_scale) {
  StrokeTolerances out;
  const float c = stroke.width == 0 ? kStrokeRadialNumerator
                                    : kStrokeToleranceTerm / (matrix_max_scale * stroke.width) + kStrokeCosineOffset;
  // The floor keeps acos in its domain when scale times width is below 0.25.
  out.radial_segments_per_radian = kStrokeRadialNumerator / std::acos(std::max(kStrokeCosineFloor, c));
  out.edges_in_joins = stroke.join > 0 ? 4 : 3;
  if (stroke.join < 0 && out.radial_segments_per_radian > 0) {
    float segments = std::ceil(kStrokeRoundJoinRadians * out.radial_segments_per_radian);
    segments = std::clamp(segments, kStrokeMinJoinSegments, kStrokeMaxJoinSegments);
    // Width 10 at scale 1 gives cosine 0.95 and about 1.57 segments per radian; half a turn needs
    // 4.95, rounded up to 5, so 7 edges.
    out.edges_in_joins = static_cast<int32_t>(segments) + 3 - 1;
  }
  return out;
}

}  // namespace graphics::gpu
