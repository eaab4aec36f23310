// The tracks of an import: one track per thread and per process, the tracks of legacy
// asynchronous events keyed by their ids, the global and per-process instant tracks, and the
// tracks that track descriptors announce by uuid (`DescriptorTrackResolver`): a reserved uuid
// resolves, through its parents, to a thread, a process or the global scope.
#ifndef BRONTILE_TRACE_PROCESSOR_IMPORTERS_TRACK_TRACKER_H_
#define BRONTILE_TRACE_PROCESSOR_IMPORTERS_TRACK_TRACKER_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "trace_processor/importers/argument_sink.h"
#include "trace_processor/importers/process_thread_tracker.h"

namespace trace_processor {

// Thread `tid` of process `pid`: the tid's newest thread when it has no other process, else a new
// thread of the pid.
UniqueTid UpdateThread(ProcessThreadTracker* tracker, uint32_t tid, uint32_t pid);
// The same, answered from `memo` when it holds this pair at the tracker's version (and kept there).
UniqueTid UpdateThread(ProcessThreadTracker* tracker, uint32_t tid, uint32_t pid, ThreadLookupMemo* memo);

// Keys of a track's source argument set.
namespace track_source_keys {
inline constexpr char kSource[] = "source";
inline constexpr char kLegacy[] = "legacy";
inline constexpr char kDescriptor[] = "descriptor";
inline constexpr char kRootInScope[] = "is_root_in_scope";
inline constexpr char kSourceId[] = "source_id";
inline constexpr char kSourceScope[] = "source_scope";
inline constexpr char kProcessScoped[] = "source_id_is_process_scoped";
inline constexpr char kTrackUuid[] = "trace_uuid";
}  // namespace track_source_keys

class TrackTracker {
 public:
  TrackTracker(TableStore* storage, ProcessThreadTracker* processes) : storage_(storage), processes_(processes) {}

  uint32_t ThreadTrack(UniqueTid utid);
  uint32_t ProcessTrack(UniquePid upid);
  // The track of legacy asynchronous events of one id: a process track when `upid` is given.
  uint32_t LegacyAsyncTrack(StringId name, std::optional<UniquePid> upid, uint64_t source_id, bool process_scoped,
                            StringId scope);
  uint32_t GlobalInstantTrack();
  uint32_t ProcessInstantTrack(UniquePid upid);

  // New tracks of each kind, with `source_set` as their source arguments (0: none).
  uint32_t NewThreadTrack(UniqueTid utid, StringId name, uint32_t source_set);
  uint32_t NewProcessTrack(UniquePid upid, StringId name, uint32_t source_set);
  uint32_t NewGlobalTrack(StringId name, uint32_t source_set);

  TableStore* storage() const { return storage_; }

 private:
  TableStore* storage_;
  ProcessThreadTracker* processes_;
  std::unordered_map<UniqueTid, uint32_t> thread_tracks_;
  std::unordered_map<UniquePid, uint32_t> process_tracks_;
  std::unordered_map<UniquePid, uint32_t> process_instant_tracks_;
  std::optional<uint32_t> global_instant_track_;
  std::map<std::tuple<StringId, uint32_t, uint64_t, bool, StringId>, uint32_t> legacy_async_tracks_;
};

// What a track descriptor said of its uuid.
struct ReservedTrackInfo {
  uint64_t parent_uuid = 0;  // 0: none
  std::optional<uint32_t> pid;
  std::optional<uint32_t> tid;
  StringId name = kNullStringId;
  bool field9_flag = false;  // a thread's own track, never merged into its thread's track
  bool counter = false;
  StringId category = kNullStringId;
  int64_t unit_multiplier = 1;
  bool incremental = false;
  uint32_t sequence_id = 0;
  std::optional<int64_t> timestamp;
};

struct ResolvedTrackScope {
  enum Scope : uint32_t { kThread = 0, kProcess = 1, kGlobal = 2 };
  Scope scope = kGlobal;
  bool counter = false;
  bool root = false;  // the first track of its thread or process, or the default track
  bool field9_flag = false;
  UniqueTid utid = 0;  // thread scope
  UniquePid upid = 0;  // process scope
};

class DescriptorTrackResolver {
 public:
  // Chains of parents longer than this do not resolve.
  static constexpr size_t kMaxChain = 10;

  DescriptorTrackResolver(TableStore* storage, ProcessThreadTracker* processes, TrackTracker* tracks)
      : storage_(storage), processes_(processes), tracks_(tracks) {}

  void ReserveThreadTrack(uint64_t uuid, uint64_t parent_uuid, StringId name, uint32_t pid, uint32_t tid,
                          int64_t timestamp, bool field9_flag);
  void ReserveProcessTrack(uint64_t uuid, StringId name, uint32_t pid, int64_t timestamp);
  void ReserveCounterTrack(uint64_t uuid, uint64_t parent_uuid, StringId name, StringId category,
                           int64_t unit_multiplier, bool incremental, uint32_t sequence_id);
  void ReserveChildTrack(uint64_t uuid, uint64_t parent_uuid, StringId name);
  const ReservedTrackInfo* FindReservation(uint64_t uuid) const;

  // The scope `uuid` (reserved as `reservation`) resolves to; `chain` holds the descendants being
  // resolved (none at the top).
  std::optional<ResolvedTrackScope> ResolveReservedTrack(uint64_t uuid, const ReservedTrackInfo& reservation,
                                                         std::vector<uint64_t>* chain = nullptr);
  // The scope of a reserved uuid, resolved once.
  std::optional<ResolvedTrackScope> ResolveUuid(uint64_t uuid, std::vector<uint64_t>* chain = nullptr);

  // The track of a reserved uuid (made on first use); none for a uuid never reserved or one that
  // does not resolve.
  std::optional<uint32_t> GetDescriptorTrack(uint64_t uuid, StringId event_name, uint32_t sequence_id);
  // The track of events that name no track.
  uint32_t DefaultDescriptorTrack();
  // The value a counter event on `uuid` stores: scaled, and summed for an incremental counter.
  std::optional<double> ConvertCounterValue(uint64_t uuid, uint32_t sequence_id, double value);

  std::optional<int64_t> start_of_interest_us() const { return start_of_interest_us_; }
  void set_start_of_interest_us(std::optional<int64_t> start) { start_of_interest_us_ = start; }

 private:
  void Reserve(uint64_t uuid, ReservedTrackInfo info);

  TableStore* storage_;
  ProcessThreadTracker* processes_;
  TrackTracker* tracks_;
  std::unordered_map<uint64_t, ReservedTrackInfo> reservations_;
  std::unordered_map<uint64_t, std::optional<ResolvedTrackScope>> resolved_;
  std::unordered_map<uint64_t, uint32_t> track_of_uuid_;
  std::unordered_map<UniqueTid, uint64_t> uuid_of_thread_;
  std::unordered_map<UniquePid, uint64_t> uuid_of_process_;
  std::unordered_map<uint64_t, double> counter_totals_;
  std::optional<int64_t> start_of_interest_us_;
};

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_IMPORTERS_TRACK_TRACKER_H_
