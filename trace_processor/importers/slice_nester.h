// Turns begin, end and complete events on tracks into rows of the slice table: one stack of open
// slices per track gives every new slice its depth, parent and stack ids; an end closes the
// top-most open slice of its category and name. A slice's arguments are collected while it is on
// its stack and written when it leaves.
#ifndef BRONTILE_TRACE_PROCESSOR_IMPORTERS_SLICE_NESTER_H_
#define BRONTILE_TRACE_PROCESSOR_IMPORTERS_SLICE_NESTER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "trace_processor/importers/argument_sink.h"
#include "trace_processor/importers/trace_stats.h"
#include "trace_processor/util/open_hash_map.h"

namespace trace_processor {

struct SliceStackEntry {
  uint32_t row = 0;  // in the slice table
  ArgumentSink args;
};

struct TrackSliceState {
  std::vector<SliceStackEntry> stack;  // bottom first
  bool legacy_unnestable = false;
  uint32_t begin_count = 0;
  int64_t latest_begin = 0;
};

// Track ids hash as their 64-bit value.
struct TrackIdHasher {
  uint64_t operator()(uint32_t track_id) const { return FnvHasher()(uint64_t{track_id}); }
};

class SliceNester {
 public:
  // Slices nest at most this deep; a deeper begin gets its row but is not pushed.
  static constexpr uint32_t kMaxDepth = 255;

  using ArgsCallback = std::function<void(ArgumentSink* sink)>;
  using Finder = std::function<std::optional<size_t>(const std::vector<SliceStackEntry>& stack)>;
  using OnPush = std::function<void(uint32_t track_id, uint32_t slice_id)>;
  // Raw slice name in, the name to store out.
  using NameMapping = std::function<StringId(StringId name)>;

  SliceNester(TableStore* storage, TraceStats* stats);

  std::optional<uint32_t> BeginSlice(int64_t timestamp, uint32_t track_id, StringId category, StringId name,
                                     ArgsCallback args = {});
  std::optional<uint32_t> ScopedSlice(int64_t timestamp, uint32_t track_id, StringId category, StringId name,
                                      int64_t duration, ArgsCallback args = {});
  // Ends the top-most open slice of `category` and `name` (a null one matches any).
  std::optional<uint32_t> EndSlice(int64_t timestamp, uint32_t track_id, StringId category, StringId name,
                                   const ArgsCallback& args = {});
  // Inserts `row` (its timestamp and track given; depth, stack and parent filled in here, in the
  // caller's row too) as a slice that starts on its track.
  std::optional<uint32_t> StartSlice(const ArgsCallback& args, SliceTable::Row& row);
  std::optional<uint32_t> CompleteSlice(int64_t timestamp, uint32_t track_id, const ArgsCallback& args,
                                        const Finder& finder);

  // Slices on the track never nest: a begin is taken only while nothing is open there.
  void SetLegacyUnnestable(uint32_t track_id);
  void set_on_push(OnPush on_push) { on_push_ = std::move(on_push); }
  void set_name_mapping(NameMapping mapping) { name_mapping_ = std::move(mapping); }
  StringId MapName(StringId name) const { return name_mapping_ && name != kNullStringId ? name_mapping_(name) : name; }
  int64_t latest_timestamp() const { return latest_timestamp_; }

  // Writes the arguments of the slices still open (the end of the trace).
  void FlushPendingArguments();

 private:
  // The track's state when `timestamp` is in order and the track has open slices after those
  // that ended by then are popped; null otherwise.
  TrackSliceState* OpenTrackAt(int64_t timestamp, uint32_t track_id);
  // Ends the open slice at `index` of the track's stack; returns its id.
  uint32_t CloseSliceAt(int64_t timestamp, uint32_t track_id, TrackSliceState* track, size_t index,
                        const ArgsCallback& args);
  void StackPush(uint32_t track_id, uint32_t row);
  void StackPop(uint32_t track_id);
  // Pops the complete slices on top that ended at or before `timestamp`.
  void MaybeCloseStack(int64_t timestamp, uint32_t track_id);
  void MaybeCloseStack(int64_t timestamp, TrackSliceState* track);
  int64_t GetStackHash(const std::vector<SliceStackEntry>& stack) const;
  void WriteArguments(SliceStackEntry& entry);

  TableStore* storage_;
  TraceStats* stats_;
  int64_t latest_timestamp_ = 0;
  OpenHashMap<uint32_t, std::unique_ptr<TrackSliceState>, TrackIdHasher> tracks_{75};
  // Through a small table of the tracks found last (a track's state never moves or goes), then
  // the map.
  TrackSliceState* FindTrack(uint32_t track_id) {
    RecentTrack& recent = recent_tracks_[track_id % kRecentTracks];
    if (recent.state && recent.track_id == track_id)
      return recent.state;
    std::unique_ptr<TrackSliceState>* state = tracks_.Find(track_id);
    if (!state || !*state)
      return nullptr;
    recent = {track_id, state->get()};
    return state->get();
  }
  struct RecentTrack {
    uint32_t track_id = 0;
    TrackSliceState* state = nullptr;
  };
  static constexpr uint32_t kRecentTracks = 16;
  RecentTrack recent_tracks_[kRecentTracks];
  TrackSliceState* GetOrCreateTrack(uint32_t track_id);
  OnPush on_push_;
  NameMapping name_mapping_;
  StringId begin_count_key_;
  StringId latest_begin_key_;
};

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_IMPORTERS_SLICE_NESTER_H_
