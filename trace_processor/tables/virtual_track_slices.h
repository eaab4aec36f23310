// Thread times of slices on virtual tracks: four parallel sequences for slices ordered by id.
#ifndef BRONTILE_TRACE_PROCESSOR_TABLES_VIRTUAL_TRACK_SLICES_H_
#define BRONTILE_TRACE_PROCESSOR_TABLES_VIRTUAL_TRACK_SLICES_H_

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace trace_processor {

// One slice is spread over five vectors at the same index, so they must keep equal lengths; Add is
// the place that grows them together.
struct VirtualTrackSlices {
  struct ThreadValues {
    int64_t thread_timestamp = 0;
    int64_t thread_duration = 0;
    int64_t instruction_count = 0;
    int64_t instruction_delta = 0;
  };

  // Slices must be added in ascending id order.
  void Add(uint32_t slice_id, const ThreadValues& values) {
    slice_ids.push_back(slice_id);
    thread_timestamps.push_back(values.thread_timestamp);
    thread_durations.push_back(values.thread_duration);
    instruction_counts.push_back(values.instruction_count);
    instruction_deltas.push_back(values.instruction_delta);
  }
  std::optional<ThreadValues> Find(uint32_t slice_id) const {
    // The binary search is why ids must ascend. With ids 3 and 8, looking for 5 stops at 8, which
    // differs, so nothing is found; looking for 9 reaches the end, which is tested before the
    // iterator is read. If an id was added twice, the first entry is returned.
    auto it = std::lower_bound(slice_ids.begin(), slice_ids.end(), slice_id);
    if (it == slice_ids.end() || *it != slice_id)
      return std::nullopt;
    const size_t i = static_cast<size_t>(it - slice_ids.begin());
    return ThreadValues{thread_timestamps[i], thread_durations[i], instruction_counts[i], instruction_deltas[i]};
  }

  // Sorted ascending; an index found here is valid in the four vectors below.
  std::vector<uint32_t> slice_ids;
  std::vector<int64_t> thread_timestamps;
  std::vector<int64_t> thread_durations;
  std::vector<int64_t> instruction_counts;
  std::vector<int64_t> instruction_deltas;
};

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_TABLES_VIRTUAL_TRACK_SLICES_H_
