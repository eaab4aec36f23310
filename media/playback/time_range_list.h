// An ordered list of disjoint time ranges in microseconds, [start, end) each; ranges that touch or
// overlap are merged as they are added.
#ifndef BRONTILE_MEDIA_PLAYBACK_TIME_RANGE_LIST_H_
#define BRONTILE_MEDIA_PLAYBACK_TIME_RANGE_LIST_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace media {

class TimeRangeList {
 public:
  struct Range {
    int64_t start = 0;
    int64_t end = 0;
    bool operator==(const Range&) const = default;
  };

  TimeRangeList() = default;

  size_t size() const { return ranges_.size(); }
  bool empty() const { return ranges_.empty(); }
  // `index` must be below size().
  int64_t start(size_t index) const;
  int64_t end(size_t index) const;
  const std::vector<Range>& ranges() const { return ranges_; }
  void clear() { ranges_.clear(); }
  bool operator==(const TimeRangeList&) const = default;

 private:
  friend size_t AddTimeRange(TimeRangeList& list, int64_t start, int64_t end);
  std::vector<Range> ranges_;
};

// Adds [start, end), merging it with the ranges it overlaps or touches; returns the new size.
size_t AddTimeRange(TimeRangeList& list, int64_t start, int64_t end);
TimeRangeList IntersectTimeRanges(const TimeRangeList& list, const TimeRangeList& other);

}  // namespace media

#endif  // BRONTILE_MEDIA_PLAYBACK_TIME_RANGE_LIST_H_
