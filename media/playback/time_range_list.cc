/*
 * Keeps ranges sorted with a gap between neighbours, and intersects two such lists in one pass
 * over both. The intersection builds its result through the same add routine, so it keeps the same
 * order.
 */
#include "media/playback/time_range_list.h"

#include <algorithm>

#include "base/logging.h"

namespace media {

int64_t TimeRangeList::start(size_t index) const {
  CHECK(index < ranges_.size());
  return ranges_[index].start;
}

int64_t TimeRangeList::end(size_t index) const {
  CHECK(index < ranges_.size());
  return ranges_[index].end;
}

size_t AddTimeRange(TimeRangeList& list, int64_t start, int64_t end) {
  std::vector<TimeRangeList::Range>& ranges = list.ranges_;
  if (start == end) return ranges.size();
  size_t i = 0;
  while (i < ranges.size() && ranges[i].end < start) ++i;
  if (i == ranges.size()) {
    ranges.push_back({start, end});
    return ranges.size();
  }
  if (end < ranges[i].start) {
    ranges.insert(ranges.begin() + static_cast<ptrdiff_t>(i), {start, end});
    return ranges.size();
  }
  ranges[i].start = std::min(ranges[i].start, start);
  ranges[i].end = std::max(ranges[i].end, end);
  // The grown range may now reach later ones: adding [10, 20) to [0, 10) and [20, 30) first gives
  // [0, 20), then takes in [20, 30) and leaves one range.
  while (i + 1 < ranges.size() && ranges[i + 1].start <= ranges[i].end) {
    ranges[i].end = std::max(ranges[i].end, ranges[i + 1].end);
    ranges.erase(ranges.begin() + static_cast<ptrdiff_t>(i + 1));
  }
  return ranges.size();
}

TimeRangeList IntersectTimeRanges(const TimeRangeList& list, const TimeRangeList& other) {
  TimeRangeList result;
  size_t i = 0;
  size_t j = 0;
  while (i < list.size() && j < other.size()) {
    const int64_t lo = std::max(list.start(i), other.start(j));
    const int64_t hi = std::min(list.end(i), other.end(j));
    if (lo < hi) AddTimeRange(result, lo, hi);
    // The range that ends first cannot meet anything further on in the other list, so its index
    // moves.
    if (list.end(i) < other.end(j))
      ++i;
    else
      ++j;
  }
  return result;
}

}  // namespace media
