/*
 * Turns threads, processes and described track uuids into rows of the track tables. Descriptors
 * are first only stored as reservations; a uuid is resolved to a thread, process or global scope
 * when an event first needs its track, following its parents as far as needed. The row made then
 * is remembered, so later events on that uuid share it. Counter conversion needs the reservation
 * alone and keeps a running total per uuid, which makes it depend on call order. Descriptors
 * therefore have to be reserved before the events that use them are handled.
 */
#include "trace_processor/importers/track_tracker.h"

#include <algorithm>

#include "base/logging.h"
#include "trace_processor/tables/tables.h"
#include "tracing/base/fatal.h"

namespace trace_processor {

// Finds the thread row for a tid within a process, starting one if needed. Only the newest row of
// the tid is considered: it is reused if it belongs to this process, or joined to it if it has
// none. If tid 7 belongs to process 10, asking for it in process 20 starts a second row.
UniqueTid UpdateThread(ProcessThreadTracker* tracker, uint32_t tid, uint32_t pid) {
  const UniquePid upid = tracker->GetOrCreateProcess(pid);
  if (const std::vector<UniqueTid>* threads = tracker->ThreadsOfTid(tid)) {
    const UniqueTid newest = threads->back();
    const std::optional<UniquePid> process = tracker->ProcessOfThread(newest);
    if (!process || *process == upid) {
      if (!process)
        tracker->AssociateThreadToProcess(newest, upid);
      return newest;
    }
  }
  const UniqueTid utid = tracker->StartNewThread(std::nullopt, tid);
  tracker->AssociateThreadToProcess(utid, upid);
  return utid;
}

UniqueTid UpdateThread(ProcessThreadTracker* tracker, uint32_t tid, uint32_t pid, ThreadLookupMemo* memo) {
  // The version is part of the key because any change to the tracker may make the remembered
  // thread the wrong one.
  if (memo->version == tracker->version() && memo->tid == tid && memo->pid == pid)
    return memo->utid;
  // The lookup may itself change the tracker, so the memo below takes the version as it stands
  // afterwards.
  const UniqueTid utid = UpdateThread(tracker, tid, pid);
  // A second lookup at this version changes nothing and finds the same thread, as long as its
  // process is the tracker's own record.
  if (tracker->KeepsProcessOf(utid))
    *memo = {tracker->version(), tid, pid, utid};
  return utid;
}

uint32_t TrackTracker::NewThreadTrack(UniqueTid utid, StringId name, uint32_t source_set) {
  ThreadTrackTable::Row row;
  row.thread = utid;
  row.parent_row.name = name;
  // Set 0 means no source arguments, and the column is then left unset.
  if (source_set != 0)
    row.parent_row.source_argument_set = source_set;
  return storage_->thread_track_table.Insert(row).id;
}

uint32_t TrackTracker::NewProcessTrack(UniquePid upid, StringId name, uint32_t source_set) {
  ProcessTrackTable::Row row;
  row.process = upid;
  row.parent_row.name = name;
  if (source_set != 0)
    row.parent_row.source_argument_set = source_set;
  return storage_->process_track_table.Insert(row).id;
}

uint32_t TrackTracker::NewGlobalTrack(StringId name, uint32_t source_set) {
  TrackTable::Row row;
  row.name = name;
  if (source_set != 0)
    row.source_argument_set = source_set;
  return storage_->track_table.Insert(row).id;
}

uint32_t TrackTracker::ThreadTrack(UniqueTid utid) {
  // The 0 is a placeholder that is overwritten at once when the entry is new, so one search serves
  // both the lookup and the insertion.
  auto [it, inserted] = thread_tracks_.try_emplace(utid, 0);
  if (inserted)
    it->second = NewThreadTrack(utid, kNullStringId, 0);
  return it->second;
}

uint32_t TrackTracker::ProcessTrack(UniquePid upid) {
  auto [it, inserted] = process_tracks_.try_emplace(upid, 0);
  if (inserted)
    it->second = NewProcessTrack(upid, kNullStringId, 0);
  return it->second;
}

uint32_t TrackTracker::LegacyAsyncTrack(StringId name, std::optional<UniquePid> upid, uint64_t source_id,
                                        bool process_scoped, StringId scope) {
  // The process is stored plus one, so that "no process" (0) differs from process row 0 (1). The
  // name is part of the key, so events with the same id but different names get different tracks.
  const auto key = std::make_tuple(name, upid ? *upid + 1 : 0u, source_id, process_scoped, scope);
  auto [it, inserted] = legacy_async_tracks_.try_emplace(key, 0);
  if (!inserted)
    return it->second;
  using namespace track_source_keys;
  ArgumentSink source(storage_);
  source.Add(kSource, kSource, ArgValue::String(source.Intern(kLegacy)));
  // The argument is signed, so ids from 2^63 upwards appear as negative numbers.
  source.Add(kSourceId, kSourceId, ArgValue::Int(static_cast<int64_t>(source_id)));
  source.Add(kProcessScoped, kProcessScoped, ArgValue::Bool(process_scoped));
  if (scope != kNullStringId)
    source.Add(kSourceScope, kSourceScope, ArgValue::String(scope));
  const uint32_t set = source.Flush();
  it->second = upid ? NewProcessTrack(*upid, name, set) : NewGlobalTrack(name, set);
  return it->second;
}

uint32_t TrackTracker::GlobalInstantTrack() {
  if (!global_instant_track_)
    global_instant_track_ = NewGlobalTrack(storage_->string_interner()->Intern("Legacy Global Instant Events"), 0);
  return *global_instant_track_;
}

// These rows are kept apart from those of ProcessTrack, so a process can have one of each.
uint32_t TrackTracker::ProcessInstantTrack(UniquePid upid) {
  auto [it, inserted] = process_instant_tracks_.try_emplace(upid, 0);
  if (inserted)
    it->second = NewProcessTrack(upid, storage_->string_interner()->Intern("Legacy Process Instant Events"), 0);
  return it->second;
}

void DescriptorTrackResolver::Reserve(uint64_t uuid, ReservedTrackInfo info) {
  auto [it, inserted] = reservations_.try_emplace(uuid, info);
  if (inserted)
    return;
  // A descriptor repeated (each sequence restart sends them again) keeps its resolution; one that
  // changes what the uuid is starts afresh.
  const ReservedTrackInfo& old = it->second;
  // The timestamp is left out of the comparison, since a repeated descriptor may well carry a new
  // one.
  if (old.parent_uuid == info.parent_uuid && old.pid == info.pid && old.tid == info.tid &&
      old.counter == info.counter && old.name == info.name)
    return;
  it->second = info;
  // Both results go, so the next event on this uuid resolves it anew and gets a new track row.
  resolved_.erase(uuid);
  track_of_uuid_.erase(uuid);
}

void DescriptorTrackResolver::ReserveThreadTrack(uint64_t uuid, uint64_t parent_uuid, StringId name, uint32_t pid,
                                                 uint32_t tid, int64_t timestamp, bool field9_flag) {
  ReservedTrackInfo info;
  info.parent_uuid = parent_uuid;
  info.pid = pid;
  info.tid = tid;
  info.name = name;
  info.field9_flag = field9_flag;
  info.timestamp = timestamp;
  Reserve(uuid, info);
}

void DescriptorTrackResolver::ReserveProcessTrack(uint64_t uuid, StringId name, uint32_t pid, int64_t timestamp) {
  ReservedTrackInfo info;
  info.pid = pid;
  info.name = name;
  info.timestamp = timestamp;
  Reserve(uuid, info);
}

void DescriptorTrackResolver::ReserveCounterTrack(uint64_t uuid, uint64_t parent_uuid, StringId name,
                                                  StringId category, int64_t unit_multiplier, bool incremental,
                                                  uint32_t sequence_id) {
  ReservedTrackInfo info;
  info.parent_uuid = parent_uuid;
  info.name = name;
  info.counter = true;
  info.category = category;
  // A multiplier of 0 would turn every value into 0, so it is read as 1.
  info.unit_multiplier = unit_multiplier == 0 ? 1 : unit_multiplier;
  info.incremental = incremental;
  info.sequence_id = sequence_id;
  Reserve(uuid, info);
}

// Leaves pid and tid unset, which is how resolution knows to take the scope from the parent.
void DescriptorTrackResolver::ReserveChildTrack(uint64_t uuid, uint64_t parent_uuid, StringId name) {
  ReservedTrackInfo info;
  info.parent_uuid = parent_uuid;
  info.name = name;
  Reserve(uuid, info);
}

// The result points into the stored reservations, and a later Reserve with changed details
// overwrites what it points at.
const ReservedTrackInfo* DescriptorTrackResolver::FindReservation(uint64_t uuid) const {
  auto it = reservations_.find(uuid);
  return it == reservations_.end() ? nullptr : &it->second;
}

std::optional<ResolvedTrackScope> DescriptorTrackResolver::ResolveUuid(uint64_t uuid, std::vector<uint64_t>* chain) {
  // A remembered result may also be a failure, which then comes back without another attempt.
  if (auto it = resolved_.find(uuid); it != resolved_.end())
    return it->second;
  const ReservedTrackInfo* reservation = FindReservation(uuid);
  // An unknown uuid is not remembered, so it can still resolve once its descriptor arrives.
  if (!reservation)
    return std::nullopt;
  const ReservedTrackInfo copy = *reservation;
  std::optional<ResolvedTrackScope> scope = ResolveReservedTrack(uuid, copy, chain);
  // Inside a chain a failure may come from the chain's length alone: only successes are kept.
  if (scope || !chain || chain->empty())
    resolved_[uuid] = scope;
  return scope;
}

// The parent is resolved first, and if that fails the track fails too, even with a thread or
// process of its own. After that its own thread wins over its own process, and both win over the
// parent's scope.
std::optional<ResolvedTrackScope> DescriptorTrackResolver::ResolveReservedTrack(uint64_t uuid,
                                                                                const ReservedTrackInfo& reservation,
                                                                                std::vector<uint64_t>* chain) {
  std::optional<ResolvedTrackScope> parent_scope;
  bool chain_holds_root = false;
  if (reservation.parent_uuid != 0) {
    // The outermost call owns the chain and deeper calls share it. This vector ends with the
    // block, so the chain must not be used after it.
    std::vector<uint64_t> own_chain;
    if (!chain)
      chain = &own_chain;
    chain->push_back(uuid);
    // Takes the uuid off the chain again on each way out of the block, including the early
    // returns.
    struct Unwind {
      std::vector<uint64_t>* chain;
      ~Unwind() { chain->pop_back(); }
    } unwind{chain};
    if (chain->size() > kMaxChain) {
      LOG(ERROR) << "track " << uuid << " lies more than " << kMaxChain << " parents deep";
      return std::nullopt;
    }
    // The uuid itself is already on the chain, so a track that names itself as parent is caught as
    // well. With A under B and B under A, resolving A puts A and B on the chain and stops at B's
    // parent A.
    if (std::find(chain->begin(), chain->end(), reservation.parent_uuid) != chain->end()) {
      LOG(ERROR) << "track " << uuid << " is its own ancestor through " << reservation.parent_uuid;
      return std::nullopt;
    }
    // A parent without a descriptor is logged but not fatal: the track carries on as if it had
    // none, and ends up global unless it has its own thread or process.
    if (!FindReservation(reservation.parent_uuid)) {
      LOG(ERROR) << "the parent " << reservation.parent_uuid << " of track " << uuid << " was never described";
    } else {
      parent_scope = ResolveUuid(reservation.parent_uuid, chain);
      if (!parent_scope) {
        LOG(ERROR) << "the parent " << reservation.parent_uuid << " of track " << uuid << " does not resolve";
        return std::nullopt;
      }
    }
    chain_holds_root = std::find(chain->begin(), chain->end(), uint64_t{0}) != chain->end();
  }

  ResolvedTrackScope result;
  if (reservation.tid) {
    UniqueTid utid = UpdateThread(processes_, *reservation.tid, reservation.pid.value_or(0));
    // A thread row belongs to the first uuid that claims it. If uuids 5 and 9 both describe tid 7
    // of process 10, 5 keeps the existing row and 9 gets a new one.
    auto [it, inserted] = uuid_of_thread_.try_emplace(utid, uuid);
    if (!inserted && it->second != uuid) {
      // The tid was reused by another thread.
      utid = processes_->StartNewThread(std::nullopt, *reservation.tid);
      // The new row has no process yet. This call should find it as the newest of its tid and join
      // it to the process; the check stops the import if another row came back.
      const UniqueTid again = UpdateThread(processes_, *reservation.tid, reservation.pid.value_or(0));
      TRACING_CHECK(again == utid) << "thread " << *reservation.tid << " of track " << uuid
                                   << " could not be given its new row";
      uuid_of_thread_[utid] = uuid;
    }
    result.scope = ResolvedTrackScope::kThread;
    result.root = true;
    result.field9_flag = reservation.field9_flag;
    result.utid = utid;
    return result;
  }
  if (reservation.pid) {
    UniquePid upid = processes_->GetOrCreateProcess(*reservation.pid);
    // The same rule as for threads: a second uuid for one process is taken as a reuse of the pid
    // and gets a new process row.
    auto [it, inserted] = uuid_of_process_.try_emplace(upid, uuid);
    if (!inserted && it->second != uuid) {
      upid = processes_->StartNewProcess(std::nullopt, std::nullopt, *reservation.pid, kNullStringId, 4);
      uuid_of_process_[upid] = uuid;
    }
    result.scope = ResolvedTrackScope::kProcess;
    result.root = true;
    result.upid = upid;
    return result;
  }
  if (parent_scope) {
    // The child lies in its parent's thread or process, but as it is not the root it gets a track
    // row of its own. Whether it is a counter comes from its own reservation.
    result = *parent_scope;
    result.root = false;
    result.counter = reservation.counter;
    if (result.scope != ResolvedTrackScope::kThread)
      result.field9_flag = false;
    return result;
  }
  if (uuid == 0) {
    result.root = true;
  } else if (chain_holds_root) {
    // This can happen only while uuid 0 itself is being resolved through a described parent.
    LOG(ERROR) << "track " << uuid << " descends from the root track 0 without a scope";
    return std::nullopt;
  }
  result.scope = ResolvedTrackScope::kGlobal;
  result.counter = reservation.counter;
  return result;
}

// Remembered under uuid 0 in the same map as described tracks, so GetDescriptorTrack finds it
// there and it is made once. It needs no descriptor.
uint32_t DescriptorTrackResolver::DefaultDescriptorTrack() {
  if (auto it = track_of_uuid_.find(0); it != track_of_uuid_.end())
    return it->second;
  using namespace track_source_keys;
  ArgumentSink source(storage_);
  source.Add(kSource, kSource, ArgValue::String(source.Intern(kDescriptor)));
  source.Add(kTrackUuid, kTrackUuid, ArgValue::Uint(0));
  source.Add(kRootInScope, kRootInScope, ArgValue::Bool(true));
  const uint32_t track = tracks_->NewGlobalTrack(kNullStringId, source.Flush());
  track_of_uuid_[0] = track;
  return track;
}

std::optional<uint32_t> DescriptorTrackResolver::GetDescriptorTrack(uint64_t uuid, StringId event_name,
                                                                     uint32_t /*sequence_id*/) {
  if (auto it = track_of_uuid_.find(uuid); it != track_of_uuid_.end())
    return it->second;
  if (uuid == 0)
    return DefaultDescriptorTrack();
  const std::optional<ResolvedTrackScope> scope = ResolveUuid(uuid);
  if (!scope)
    return std::nullopt;
  // Not null here: a uuid resolves only if it has a reservation, and reservations are replaced but
  // not removed.
  const ReservedTrackInfo& reservation = *FindReservation(uuid);
  // The first event to ask settles the name. If an unnamed track is first used by "load" and then
  // by "save", both land on a track called "load".
  const StringId name = reservation.name != kNullStringId ? reservation.name : event_name;
  uint32_t track;
  // Root tracks share the plain row of their thread or process, so the name chosen above is not
  // used for them. A thread whose field 9 flag is set gets a separate row with source arguments
  // instead.
  if (scope->root && !scope->field9_flag && scope->scope == ResolvedTrackScope::kThread) {
    track = tracks_->ThreadTrack(scope->utid);
  } else if (scope->root && scope->scope == ResolvedTrackScope::kProcess) {
    track = tracks_->ProcessTrack(scope->upid);
  } else {
    using namespace track_source_keys;
    ArgumentSink source(storage_);
    source.Add(kSource, kSource, ArgValue::String(source.Intern(kDescriptor)));
    source.Add(kTrackUuid, kTrackUuid, ArgValue::Uint(uuid));
    source.Add(kRootInScope, kRootInScope, ArgValue::Bool(scope->root));
    const uint32_t set = source.Flush();
    switch (scope->scope) {
      case ResolvedTrackScope::kThread:
        track = tracks_->NewThreadTrack(scope->utid, name, set);
        break;
      case ResolvedTrackScope::kProcess:
        track = tracks_->NewProcessTrack(scope->upid, name, set);
        break;
      default:
        track = tracks_->NewGlobalTrack(name, set);
    }
  }
  track_of_uuid_[uuid] = track;
  return track;
}

std::optional<double> DescriptorTrackResolver::ConvertCounterValue(uint64_t uuid, uint32_t /*sequence_id*/,
                                                                   double value) {
  const ReservedTrackInfo* reservation = FindReservation(uuid);
  if (!reservation || !reservation->counter)
    return std::nullopt;
  // With a multiplier of 1000, the values 2 and 3 give 2000 and 3000, or 2000 and 5000 if the
  // counter is incremental.
  const double scaled = value * static_cast<double>(reservation->unit_multiplier);
  if (!reservation->incremental)
    return scaled;
  // The total starts at 0 on first use. Each call adds to it, so a value must be converted exactly
  // once.
  double& total = counter_totals_[uuid];
  total += scaled;
  return total;
}

}  // namespace trace_processor
