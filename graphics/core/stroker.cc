/*
 * Packs stroke settings into a record and turns a path into the polygons its stroke covers.
 * ApplyStrokeToPath flattens the source into contours of straight segments, offsets each contour
 * by half the width to both sides, and emits the resulting polygons as lines into a local path
 * that replaces the destination at the end. Geometry is computed in doubles and rounded to float
 * when emitted. The record's resolution scale sets how finely curves, round joins and round caps
 * are divided.
 */
#include "graphics/core/stroker.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace graphics {

StrokeParams MakeStrokeParams(float width, float miter_limit, uint32_t cap, uint32_t join, bool stroke_and_fill,
                              float resolution_scale) {
  StrokeParams record;
  record.resolution_scale = resolution_scale;
  record.miter_limit = miter_limit;
  // A round cap (1) with a bevel join (2) packs to 0x20001; bit 31 stays clear until
  // SetStrokeStyle decides it.
  record.packed = (cap & 0xFFFF) | (join & 0xFF) << 16;
  if (width < 0) {
    record.width = -1;
  } else {
    SetStrokeStyle(&record, width, stroke_and_fill);
  }
  return record;
}

void SetStrokeStyle(StrokeParams* record, float width, bool stroke_and_fill) {
  // A hairline added to a fill becomes a plain fill, so width 0 with stroke-and-fill is stored as
  // -1 with the flag cleared. Cap and join bits survive either way.
  if (width == 0 && stroke_and_fill) {
    record->width = -1;
    record->packed &= ~(1u << 31);
    return;
  }
  record->width = width;
  record->packed = (record->packed & ~(1u << 31)) | (stroke_and_fill ? 1u << 31 : 0u);
}

float GetStrokeInflationRadius(const StrokeParams& record) {
  if (record.width < 0) return 0;
  if (record.width == 0) return 1;
  // Starting from 1 keeps a miter limit below 1 from shrinking the radius. Width 10 with a miter
  // join and limit 4 gives 10 * 0.5 * 4 = 20.
  float m = 1;
  if (record.join() == kMiterJoin) m = std::max(m, record.miter_limit);
  if (record.cap() == kSquareCap) m = std::max(m, kSquareCapFactor);
  return record.width * 0.5f * m;
}

namespace {

struct Vec {
  double x, y;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, double k) { return {a.x * k, a.y * k}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
double Cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }
double Length(Vec a) { return std::hypot(a.x, a.y); }
Vec Normal(Vec d) { return {-d.y, d.x}; }

// A vertex of a flattened contour; `smooth` marks one inside a curve.
struct Vertex {
  Vec p;
  bool smooth;
};
struct Contour {
  std::vector<Vertex> vertices;
  bool closed = false;
};

class Stroker {
 public:
  Stroker(const StrokeParams& record, VectorPath* out)
      : out_(out),
        half_(record.width * 0.5),
        miter_limit_(record.miter_limit),
        cap_(record.cap()),
        join_(record.join()),
        tolerance_(kStrokeTolerance / (record.resolution_scale > 0 ? record.resolution_scale : 1)) {}

  // Each contour receives its first vertex as soon as it is created, so the close case can read
  // front(). Interior curve points are marked smooth; the last point of a curve is not, so the
  // join style applies where verbs meet.
  void Flatten(const VectorPath& path, std::vector<Contour>* contours) const {
    const Point* points = path.points();
    const uint8_t* verbs = path.verbs();
    const float* weights = path.weights();
    int32_t p = 0, w = 0;
    Vec last{0, 0};
    auto add = [&](Vec v, bool smooth) {
      if (contours->empty()) contours->push_back({});
      contours->back().vertices.push_back({v, smooth});
      last = v;
    };
    auto at = [&](int32_t i) { return Vec{points[i].x, points[i].y}; };
    for (int32_t v = 0; v < path.verb_count(); ++v) {
      switch (verbs[v]) {
        case 0:  // move
          contours->push_back({});
          add(at(p++), false);
          break;
        case 1:  // line
          add(at(p++), false);
          break;
        case 2: {  // quad
          const Vec p0 = last, p1 = at(p), p2 = at(p + 1);
          p += 2;
          // A quad strays from its chord by at most a quarter of |p0 - 2 p1 + p2|, and n steps
          // divide that by n squared. For (0,0), (10,10), (20,0) at scale 1 this is 20 * 0.25 = 5,
          // and sqrt(5 / 0.02) = 15.8 gives 16 steps.
          const int n = Steps(Length(p0 - p1 * 2 + p2) * 0.25);
          for (int i = 1; i <= n; ++i) {
            const double t = double(i) / n, u = 1 - t;
            add(p0 * (u * u) + p1 * (2 * u * t) + p2 * (t * t), i < n);
          }
          break;
        }
        case 3: {  // conic
          const Vec p0 = last, p1 = at(p), p2 = at(p + 1);
          const double weight = weights[w++];
          p += 2;
          const int n = Steps(Length(p0 - p1 * 2 + p2) * 0.25 * std::max(1.0, weight)) * 2;
          for (int i = 1; i <= n; ++i) {
            const double t = double(i) / n, u = 1 - t;
            const double a = u * u, b = 2 * u * t * weight, c = t * t;
            add((p0 * a + p1 * b + p2 * c) * (1 / (a + b + c)), i < n);
          }
          break;
        }
        case 4: {  // cubic
          const Vec p0 = last, p1 = at(p), p2 = at(p + 1), p3 = at(p + 2);
          p += 3;
          // The larger second difference bounds the cubic's curvature: its second derivative is at
          // most 6d, and the chord error one eighth of that, hence 0.75.
          const double d = std::max(Length(p0 - p1 * 2 + p2), Length(p1 - p2 * 2 + p3));
          const int n = Steps(d * 0.75);
          for (int i = 1; i <= n; ++i) {
            const double t = double(i) / n, u = 1 - t;
            add(p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t), i < n);
          }
          break;
        }
        case 5:  // close
          if (!contours->empty()) {
            contours->back().closed = true;
            // Verbs after a close without a move continue from the start point, so a new contour
            // opens there. If nothing follows, it keeps a single vertex and Stroke drops it.
            const Vec start = contours->back().vertices.front().p;
            contours->push_back({});
            add(start, false);
          }
          break;
      }
    }
  }

  // Writes the outline of one contour: the left side forward and the right side back, joined by
  // the caps of an open contour into one polygon, or as two loops of a closed one. Returns the
  // polygons' points through `polygons` so that stroke-and-fill can orient them.
  void Stroke(const Contour& contour, std::vector<std::vector<Vec>>* polygons) const {
    // Drop repeated points; a dropped vertex that ended a verb makes its survivor a corner.
    std::vector<Vertex> v;
    for (const Vertex& vertex : contour.vertices) {
      if (!v.empty() && vertex.p.x == v.back().p.x && vertex.p.y == v.back().p.y) {
        v.back().smooth = v.back().smooth && vertex.smooth;
        continue;
      }
      v.push_back(vertex);
    }
    if (contour.closed && v.size() > 1 && v.front().p.x == v.back().p.x && v.front().p.y == v.back().p.y) {
      v.front().smooth = false;
      v.pop_back();
    }
    // Fewer than two distinct points have no direction to offset, so such a contour yields no
    // polygon, whatever the cap.
    if (v.size() < 2) return;
    const size_t n = v.size();
    // A closed contour of only two distinct points is stroked as an open segment with caps.
    const bool closed = contour.closed && n > 2;
    const size_t segments = closed ? n : n - 1;
    std::vector<Vec> directions(segments);
    for (size_t i = 0; i < segments; ++i) directions[i] = Direction(v[i].p, v[(i + 1) % n].p);
    std::vector<Vec> left, right;
    for (double side : {1.0, -1.0}) {
      std::vector<Vec>& out = side > 0 ? left : right;
      for (size_t i = 0; i < segments; ++i) {
        const Vec a = v[i].p;
        const Vec offset = Normal(directions[i]) * (side * half_);
        if (i > 0 || closed) {
          const size_t previous = (i + segments - 1) % segments;
          Join(&out, a, directions[previous], directions[i], side, v[i].smooth);
        } else {
          out.push_back(a + offset);
        }
        out.push_back(v[(i + 1) % n].p + offset);
      }
    }
    if (closed) {
      polygons->push_back(std::move(left));
      // Reversing one side makes the two loops wind oppositely, so under the non-zero rule the
      // ring is filled and its middle stays empty.
      std::reverse(right.begin(), right.end());
      polygons->push_back(std::move(right));
      return;
    }
    std::vector<Vec> polygon = std::move(left);
    Cap(&polygon, v[n - 1].p, directions[segments - 1]);
    polygon.insert(polygon.end(), right.rbegin(), right.rend());
    // Seen backwards from the start, the right side is the left one, so the negated direction lets
    // Cap lead from the right offset back to the polygon's first point.
    Cap(&polygon, v[0].p, directions[0] * -1);
    polygons->push_back(std::move(polygon));
  }

  void Emit(const std::vector<Vec>& points) const {
    out_->MoveTo({float(points[0].x), float(points[0].y)});
    for (size_t i = 1; i < points.size(); ++i) out_->LineTo({float(points[i].x), float(points[i].y)});
    out_->Close();
  }

 private:
  int Steps(double deviation) const {
    if (!(deviation >= 0)) return 1;  // NaN: a path that is not finite
    return static_cast<int>(std::clamp(std::ceil(std::sqrt(deviation / tolerance_)), 1.0, 4096.0));
  }
  static Vec Direction(Vec a, Vec b) {
    const Vec d = b - a;
    return d * (1 / Length(d));
  }

  // The arc of radius half_ about `center` from `from` (a unit vector) through `sweep` radians,
  // without its first point.
  void Arc(std::vector<Vec>* points, Vec center, Vec from, double sweep) const {
    if (!std::isfinite(sweep)) return;
    // A chord spanning angle s misses a circle of radius r by r * (1 - cos(s / 2)); solving for
    // the tolerance gives the step. With half_ 10 and tolerance 0.02 the step is about 0.1265, so
    // a half circle takes 25 points. The clamp covers radii smaller than the tolerance, and the
    // minimum step stops huge radii from needing endless points.
    const double ratio = std::clamp(1 - tolerance_ / half_, -1.0, 1.0);
    const double step = std::max(2 * std::acos(ratio), 1e-3);
    const int n = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / step)));
    const double start = std::atan2(from.y, from.x);
    for (int i = 1; i <= n; ++i) {
      const double angle = start + sweep * i / n;
      points->push_back(center + Vec{std::cos(angle), std::sin(angle)} * half_);
    }
  }

  // The side `side` (1 left, -1 right) of the join at `at` from direction d0 to d1: through the
  // vertex itself on the inner side; the miter, arc or bevel on the outer side.
  void Join(std::vector<Vec>* out, Vec at, Vec d0, Vec d1, double side, bool smooth) const {
    const Vec n0 = Normal(d0) * side, n1 = Normal(d1) * side;
    const double cross = Cross(d0, d1), dot = Dot(d0, d1);
    const Vec a = at + n0 * half_, b = at + n1 * half_;
    if (smooth || (std::fabs(cross) < 1e-12 && dot > 0)) {
      out->push_back(a);
      out->push_back(b);
      return;
    }
    // Turning from (1,0) to (0,1) has cross 1, so side 1, offset towards (0,1), is the inner one.
    // An exact reversal has cross 0 and counts as outer on both sides.
    const bool inner = side * cross > 0;
    out->push_back(a);
    if (inner) {
      out->push_back(at);
    } else if (join_ == kRoundJoin) {
      const double sweep = std::atan2(Cross(n0, n1), Dot(n0, n1));
      Arc(out, at, n0, sweep);
    } else if (join_ == kMiterJoin && dot > -1 && miter_limit_ * miter_limit_ * (1 + dot) >= 2) {
      out->push_back(at + (n0 + n1) * (half_ / (1 + dot)));
    }
    out->push_back(b);
  }

  // The cap at `end` of a side that arrives going `d`, from the left offset to the right one.
  void Cap(std::vector<Vec>* out, Vec end, Vec d) const {
    const Vec n = Normal(d) * half_;
    if (cap_ == kSquareCap) {
      const Vec ahead = d * half_;
      out->push_back(end + n + ahead);
      out->push_back(end - n + ahead);
    } else if (cap_ == kRoundCap) {
      const Vec unit = Normal(d);
      // For a unit d this cross product is -1, so the arc sweeps by -pi and passes through the
      // point ahead of the end, not back over the stroke.
      Arc(out, end, unit, Cross(unit, d) > 0 ? M_PI : -M_PI);
      // The arc's last point is the opposite offset, which the polygon already contains as its
      // next or first point.
      out->pop_back();
    }
  }

  VectorPath* out_;
  double half_;
  double miter_limit_;
  uint32_t cap_;
  uint32_t join_;
  double tolerance_;
};

}  // namespace

bool ApplyStrokeToPath(const StrokeParams& record, const VectorPath& source, VectorPath* destination) {
  if (!(record.width > 0) || !std::isfinite(record.width)) return false;
  std::vector<Contour> contours;
  VectorPath result;
  Stroker stroker(record, &result);
  stroker.Flatten(source, &contours);
  // This assignment replaces the whole path, so it has to come before any outline is emitted.
  if (record.stroke_and_fill()) result = source;
  for (const Contour& contour : contours) {
    std::vector<std::vector<Vec>> polygons;
    stroker.Stroke(contour, &polygons);
    if (record.stroke_and_fill() && !polygons.empty()) {
      // Wind the outline as the contour itself winds, so that the non-zero fill unites them.
      auto area = [](const std::vector<Vec>& points) {
        double sum = 0;
        for (size_t i = 0; i < points.size(); ++i) sum += Cross(points[i], points[(i + 1) % points.size()]);
        return sum;
      };
      std::vector<Vec> centre;
      for (const Vertex& vertex : contour.vertices) centre.push_back(vertex.p);
      // The outermost loop sets the sign of the whole outline.
      double outer = 0;
      for (const std::vector<Vec>& polygon : polygons)
        if (std::fabs(area(polygon)) > std::fabs(outer)) outer = area(polygon);
      // Opposite windings would cancel where outline and fill overlap and leave a gap there.
      // Reversing every loop together keeps a ring's hole relative to its outer edge.
      if (area(centre) * outer < 0)
        for (std::vector<Vec>& polygon : polygons) std::reverse(polygon.begin(), polygon.end());
    }
    for (const std::vector<Vec>& polygon : polygons) stroker.Emit(polygon);
  }
  result.set_fill_type(0);
  *destination = std::move(result);
  return true;
}

}  // namespace graphics
