// Intersection of two curves by span subdivision: each curve is covered by a list of parameter
// spans, a span lives while its bounds and hull can touch a span of the other curve, and the
// largest span is halved and both halves trimmed until the spans are small. Long runs of matching
// spans on both curves are coincident. The surviving spans become the entries of an
// IntersectionSet; the curve ends are checked separately. Every loop keeps a fixed step budget:
// running out (or a set passing its span limit) sets the result's failed flag and keeps what was
// found.
#ifndef BRONTILE_GRAPHICS_PATHOPS_CURVE_PAIR_INTERSECTION_H_
#define BRONTILE_GRAPHICS_PATHOPS_CURVE_PAIR_INTERSECTION_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "graphics/pathops/curve_primitives.h"
#include "graphics/pathops/intersection_set.h"

namespace graphics::pathops {

// Rounds of one search (each splits one span). Searches that converge take a few hundred at most;
// one that keeps splitting (each round scans every span) is cut off long before it could hang.
inline constexpr int32_t kSubdivisionStepBudget = 1 << 11;
// Span pairs the closest-pair pass of one search may compare.
inline constexpr int32_t kSubdivisionPairBudget = 1 << 16;
// A largest-span scan meeting more spans than this marks its set hung.
inline constexpr int32_t kSubdivisionSpanLimit = 10000;
// Rounds of the coincidence check before the coincidence is forced.
inline constexpr int32_t kCoincidenceRounds = 8;
// A span whose control points lie this close to its chord (relative to its coordinates) is linear.
inline constexpr double kLinearSpanTolerance = 1.0 / (1 << 30);

// The arena of one subdivision set: 1024 bytes inline, then heap blocks (the first sized for four
// spans, later ones doubling). Records needing destruction register it; all go with the arena.
class SpanArena {
 public:
  explicit SpanArena(size_t first_block);
  SpanArena(const SpanArena&) = delete;
  SpanArena& operator=(const SpanArena&) = delete;
  ~SpanArena();
  void* Allocate(size_t size, size_t align);
  template <typename T, typename... Args>
  T* Make(Args&&... args) {
    T* item = new (Allocate(sizeof(T), alignof(T))) T(static_cast<Args&&>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>) RegisterDestructor(item, [](void* p) { static_cast<T*>(p)->~T(); });
    return item;
  }
  int32_t heap_blocks() const { return heap_blocks_; }

 private:
  struct Destructor {
    void (*run)(void*);
    void* item;
    Destructor* next;
  };
  struct Block {
    Block* next;
  };
  void RegisterDestructor(void* item, void (*run)(void*));
  alignas(16) char inline_[1024];
  char* cursor_;
  char* end_;
  Block* blocks_ = nullptr;
  Destructor* destructors_ = nullptr;
  size_t next_block_;
  int32_t heap_blocks_ = 0;
};

// A view of one curve used by the subdivision.
class CurveAdapter {
 public:
  virtual ~CurveAdapter() = default;
  virtual const DPoint& operator[](int n) const = 0;
  virtual DPoint& operator[](int n) = 0;
  // All points approximately equal.
  virtual bool Collapsed() const = 0;
  // The controls project between the ends along the chord.
  virtual bool ControlsInside() const = 0;
  virtual DPoint DerivativeAtT(double t) const = 0;
  // Whether the control hulls can touch; `is_linear` tells whether this hull is flat (and the
  // answer then undecided).
  virtual bool HullIntersects(const CurveAdapter& other, bool* is_linear) const = 0;
  virtual bool HullIntersects(const DConic& conic, bool* is_linear) const = 0;
  virtual bool HullIntersects(const DQuad& quad, bool* is_linear) const = 0;
  virtual CurveAdapter* Make(SpanArena* arena) const = 0;
  // The two point indices other than `odd_man` (quads and conics).
  virtual void OtherPoints(int odd_man, int out[2]) const = 0;
  virtual DPoint PointAtT(double t) const = 0;
  virtual void SetBounds(DRect* bounds) const = 0;
  virtual void Subdivide(double t1, double t2, CurveAdapter* into) const = 0;
  virtual int IntersectRay(IntersectionSet* set, const DLine& line) const = 0;
  virtual int MaxIntersections() const = 0;
  virtual int PointCount() const = 0;
  virtual int PointLast() const = 0;
  virtual DCurve AsCurve() const = 0;
};

// A curve adapter over one of the double-precision curves (DQuad, DConic, DCubic).
template <typename Curve, int kLast, int kMax>
class CurveAdapterOf : public CurveAdapter {
 public:
  CurveAdapterOf() = default;
  explicit CurveAdapterOf(const Curve& c) : curve(c) {}
  const DPoint& operator[](int n) const override { return curve.p[n]; }
  DPoint& operator[](int n) override { return curve.p[n]; }
  bool Collapsed() const override;
  bool ControlsInside() const override;
  DPoint DerivativeAtT(double t) const override { return AsCurve().DerivativeAtT(t); }
  bool HullIntersects(const CurveAdapter& other, bool* is_linear) const override;
  bool HullIntersects(const DConic& conic, bool* is_linear) const override;
  bool HullIntersects(const DQuad& quad, bool* is_linear) const override;
  void OtherPoints(int odd_man, int out[2]) const override;
  DPoint PointAtT(double t) const override { return curve.PointAtT(t); }
  void SetBounds(DRect* bounds) const override { *bounds = AsCurve().Bounds(); }
  void Subdivide(double t1, double t2, CurveAdapter* into) const override;
  int IntersectRay(IntersectionSet* set, const DLine& line) const override {
    return IntersectCurveRay(set, AsCurve(), line);
  }
  int MaxIntersections() const override { return kMax; }
  int PointCount() const override { return kLast + 1; }
  int PointLast() const override { return kLast; }
  DCurve AsCurve() const override;

  Curve curve;
};

class QuadAdapter final : public CurveAdapterOf<DQuad, 2, 4> {
 public:
  using CurveAdapterOf::CurveAdapterOf;
  CurveAdapter* Make(SpanArena* arena) const override { return arena->Make<QuadAdapter>(); }
};

class ConicAdapter final : public CurveAdapterOf<DConic, 2, 4> {
 public:
  using CurveAdapterOf::CurveAdapterOf;
  CurveAdapter* Make(SpanArena* arena) const override { return arena->Make<ConicAdapter>(); }
};

class CubicAdapter final : public CurveAdapterOf<DCubic, 3, 9> {
 public:
  using CurveAdapterOf::CurveAdapterOf;
  CurveAdapter* Make(SpanArena* arena) const override { return arena->Make<CubicAdapter>(); }
};

// Where the perpendicular of one curve at a t meets the other curve.
struct PerpendicularMatch {
  DPoint point = {NAN, NAN};
  double t = -1;
  bool match = false;
  void Reset() { *this = PerpendicularMatch(); }
};

struct SubdivisionSpan;

// One entry of a span's list of opposite spans it may touch.
struct BoundedLink {
  SubdivisionSpan* span = nullptr;
  BoundedLink* next = nullptr;
};

struct SubdivisionSpan {
  CurveAdapter* part = nullptr;
  PerpendicularMatch coinStart;
  PerpendicularMatch coinEnd;
  BoundedLink* bounded = nullptr;
  SubdivisionSpan* prev = nullptr;
  SubdivisionSpan* next = nullptr;
  DRect bounds;
  double startT = 0;
  double endT = 1;
  double boundsMax = 0;
  bool collapsed = false;
  bool hasPerpendicular = false;
  bool isLinear = false;
  bool isLine = false;
  bool deleted = false;
};

struct SubdivisionSet {
  SubdivisionSet() : arena(sizeof(SubdivisionSpan) * 4 + 64) {}
  const CurveAdapter* curve = nullptr;
  SpanArena arena;
  SubdivisionSpan* head = nullptr;
  SubdivisionSpan* coincident = nullptr;
  SubdivisionSpan* deletedSpans = nullptr;
  int32_t active = 0;
  bool removedStart = false;
  bool removedEnd = false;
  bool hung = false;
};

// End flags of MatchCurveEnds: 1 start of one, 2 end of one, 4 start of two, 8 end of two.
inline constexpr int32_t kStartOneMatched = 1, kEndOneMatched = 2, kStartTwoMatched = 4, kEndTwoMatched = 8;

void InitSubdivisionSet(SubdivisionSet* set, const CurveAdapter& curve);
SubdivisionSpan* AddSpanToSet(SubdivisionSet* set);
bool InitSpanBounds(SubdivisionSpan* span, const CurveAdapter& curve);
bool SplitSpanAt(SubdivisionSpan* span, SubdivisionSpan* work, double t, SpanArena* arena);
bool RemoveBoundedSpan(SubdivisionSpan* span, const SubdivisionSpan* opp);
bool ShareOnlyEndPoints(const SubdivisionSpan& span, const SubdivisionSpan& opp, bool* start, bool* opp_start,
                        bool* pts_in_common);
int32_t HullsIntersect(SubdivisionSpan* span, SubdivisionSpan* opp, bool* start, bool* opp_start);
int32_t SpanPairIntersects(SubdivisionSet* set, SubdivisionSpan* span, SubdivisionSet* opp_set,
                           SubdivisionSpan* opp_span, int32_t* opp_result);
bool TrimSpan(SubdivisionSet* set, SubdivisionSpan* span, SubdivisionSet* opp_set);
int32_t MatchCurveEnds(const SubdivisionSet& set1, const SubdivisionSet& set2, IntersectionSet* intersections);
void SetPerpendicular(PerpendicularMatch* match, const CurveAdapter& curve1, double t, DPoint point,
                      const CurveAdapter& curve2);
void SubdivisionSearch(SubdivisionSet* set1, SubdivisionSet* set2, IntersectionSet* intersections);

// The curves' common points (the first curve in row 0); the count. Lines are not handled here.
int IntersectCurves(IntersectionSet* set, const DCurve& one, const DCurve& two);
uint8_t IntersectQuadQuad(IntersectionSet* set, const DQuad& one, const DQuad& two);
uint8_t IntersectConicQuad(IntersectionSet* set, const DConic& one, const DQuad& two);

}  // namespace graphics::pathops

#endif  // BRONTILE_GRAPHICS_PATHOPS_CURVE_PAIR_INTERSECTION_H_
