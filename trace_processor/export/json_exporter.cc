/*
 * Writes an imported trace as a JSON trace document. Run first settles the pid and tid of each
 * process and thread row, since the later steps look them up, and then walks the tables one kind
 * at a time, from names and slices to statistics and memory snapshots. The steps build Json::Value
 * events, take their arguments from one shared ArgSetJsonTable, and hand the result to one
 * JsonTraceWriter. Times are nanoseconds in the tables and microseconds in the events.
 */
#include "trace_processor/export/json_exporter.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json_text.h"
#include "base/logging.h"
#include "trace_processor/export/arg_set_json.h"

namespace tracing::json_export {

using namespace trace_processor;

namespace {

// Runs of CPU samples get ids from one counter for the whole process.
std::atomic<uint64_t> g_sample_run_counter{0};

namespace memory_keys {
constexpr char kCategory[] = "disabled-by-default-memory-infra";
constexpr char kDumpName[] = "periodic_interval";
constexpr char kDumps[] = "dumps";
constexpr char kLevelOfDetail[] = "level_of_detail";
constexpr char kTotals[] = "process_totals";
constexpr char kFootprint[] = "private_footprint_bytes";
constexpr char kPeakResident[] = "peak_resident_set_size";
constexpr char kPeakResettable[] = "is_peak_rss_resettable";
constexpr char kMmaps[] = "process_mmaps";
constexpr char kRegions[] = "vm_regions";
constexpr char kAllocators[] = "allocators";
constexpr char kGuid[] = "guid";
constexpr char kAttributes[] = "attrs";
constexpr char kValue[] = "value";
constexpr char kType[] = "type";
constexpr char kUnits[] = "units";
constexpr char kGraph[] = "allocators_graph";
constexpr char kSource[] = "source";
constexpr char kTarget[] = "target";
constexpr char kImportance[] = "importance";
constexpr char kScalar[] = "scalar";
constexpr char kString[] = "string";
constexpr char kOwnership[] = "ownership";
constexpr char kUnknownUnit[] = "unknown";
constexpr char kBytes[] = "bytes";
// Read from the arguments of a memory node, whereas kUnits is the member written to the output.
constexpr char kArgUnit[] = "unit";
constexpr char kByteStats[] = "bs";
}  // namespace memory_keys

namespace sample_keys {
constexpr char kCategory[] = "disabled-by-default-cpu_profiler";
constexpr char kName[] = "StackCpuSampling";
constexpr char kFrames[] = "frames";
constexpr char kPriority[] = "process_priority";
constexpr char kThreadId[] = "thread_id";
}  // namespace sample_keys

constexpr char kThreadNameType[] = "thread_name";
constexpr char kProcessNameType[] = "process_name";
constexpr char kUptimeType[] = "process_uptime_seconds";
constexpr char kNameArg[] = "name";
constexpr char kUptimeArg[] = "uptime";

// One export of one trace. It keeps references to the context and its storage, so both must
// outlive it. The id maps are filled by MapPidsAndTids and stay unchanged for the rest of the run.
class Exporter {
 public:
  // The whole argument table is converted here, before Run, because args_ builds its sets in its
  // constructor. The filters are moved on to the writer; nothing in this class consults them.
  Exporter(const ImporterContext& trace, TraceTextSink* sink, ArgumentFilter argument_filter,
           MetadataKeyFilter metadata_filter, SectionLabelFilter label_filter)
      : trace_(trace),
        storage_(trace.storage),
        args_(trace.storage),
        writer_(sink, std::move(argument_filter), std::move(metadata_filter), std::move(label_filter)) {}

  // The event steps return nothing, so a writer failure during them shows only in writer_.status()
  // at the end. FinishDocument is called whatever the status is, and an earlier failure takes
  // precedence over the writer's own.
  TraceStatus Run() {
    MapPidsAndTids();
    ExportThreadNames();
    ExportProcessNames();
    ExportProcessUptimes();
    ExportSlices();
    ExportFlows();
    ExportRawEvents();
    ExportCpuSamples();
    TraceStatus status = ExportTraceMetadata();
    if (status.ok)
      status = ExportStatistics();
    if (status.ok)
      status = ExportMemorySnapshots();
    writer_.FinishDocument();
    if (status.ok && !writer_.status().ok)
      status = writer_.status();
    return status;
  }

 private:
  std::string Text(StringId id) const { return std::string(storage_.string_interner()->Get(id)); }
  // A text that is missing costs a walk over all regular strings, so callers look their names up
  // once, before their loops. The result is then empty, and an empty optional equals no StringId,
  // so later comparisons with it just fail.
  std::optional<StringId> FindString(std::string_view text) const {
    // The interner hands out ids on insertion only; walk the regular texts for a look-up.
    const StringInterner& strings = *storage_.string_interner();
    for (StringId id = 1; id <= strings.regular_count(); ++id) {
      if (strings.Get(id) == text)
        return id;
    }
    return std::nullopt;
  }

  // Counts down from 0xffffffff, steps over ids in use, and records what it returns so that no id
  // is handed out twice.
  uint32_t NextSubstituteId() {
    while (used_ids_.count(next_substitute_id_))
      --next_substitute_id_;
    const uint32_t id = next_substitute_id_--;
    used_ids_.insert(id);
    return id;
  }

  void MapPidsAndTids() {
    const ProcessTable& processes = storage_.process_table;
    const ThreadTable& threads = storage_.thread_table;
    // All original pids and tids are gathered before the first substitute is chosen; otherwise a
    // substitute could equal the id of a row that comes later.
    for (uint32_t p = 0; p < processes.row_count(); ++p)
      used_ids_.insert(processes.pid_store().Get(p));
    for (uint32_t t = 0; t < threads.row_count(); ++t)
      used_ids_.insert(threads.tid_store().Get(t));
    for (uint32_t p = 0; p < processes.row_count(); ++p) {
      uint32_t pid = processes.pid_store().Get(p);
      // emplace fails when the pid is already taken, so the first row keeps it and later ones get
      // substitutes. Three rows with pid 5 are exported as 5, 4294967295 and 4294967294 if no row
      // uses those two.
      if (!pid_to_process_.emplace(pid, p).second) {
        pid = NextSubstituteId();
        pid_to_process_.emplace(pid, p);
      }
      process_to_pid_[p] = pid;
    }
    for (uint32_t t = 0; t < threads.row_count(); ++t) {
      const std::optional<uint32_t> process = threads.process_store().Get(t);
      // The exported pid is needed here, which is why processes are mapped before threads. A
      // thread without a process goes under pid 0.
      const uint32_t pid = process ? PidOfProcess(*process) : 0;
      uint32_t tid = threads.tid_store().Get(t);
      // A tid has to be unique only within its exported pid, so the same tid in two processes is
      // kept in both.
      if (!ids_to_thread_.emplace(std::make_pair(pid, tid), t).second) {
        tid = NextSubstituteId();
        ids_to_thread_.emplace(std::make_pair(pid, tid), t);
      }
      thread_to_ids_[t] = {pid, tid};
    }
  }

  // A row that was not mapped gives 0, which ExportMemorySnapshots treats as a missing pid.
  uint32_t PidOfProcess(uint32_t process) const {
    auto it = process_to_pid_.find(process);
    return it == process_to_pid_.end() ? 0 : it->second;
  }
  std::pair<uint32_t, uint32_t> IdsOfThread(uint32_t thread) const {
    auto it = thread_to_ids_.find(thread);
    return it == thread_to_ids_.end() ? std::make_pair(0u, 0u) : it->second;
  }

  void ExportThreadNames() {
    const ThreadTable& threads = storage_.thread_table;
    for (uint32_t t = 0; t < threads.row_count(); ++t) {
      const StringId name = threads.name_store().Get(t);
      if (name == kNullStringId)
        continue;
      const auto [pid, tid] = IdsOfThread(t);
      writer_.EmitMetadataEvent(kThreadNameType, kNameArg, Text(name), pid, tid);
    }
  }

  void ExportProcessNames() {
    const ProcessTable& processes = storage_.process_table;
    for (uint32_t p = 0; p < processes.row_count(); ++p) {
      const StringId name = processes.name_store().Get(p);
      if (name != kNullStringId)
        writer_.EmitMetadataEvent(kProcessNameType, kNameArg, Text(name), PidOfProcess(p), 0);
    }
  }

  void ExportProcessUptimes() {
    const SliceTable& slices = storage_.slice_table;
    int64_t last = 0;
    // Uptime is measured up to the latest slice end in the whole trace, the same moment for all
    // processes. Without slices this stays 0 and no uptime is written.
    for (uint32_t s = 0; s < slices.row_count(); ++s)
      last = std::max(last, slices.timestamp_store().Get(s) + slices.duration_store().Get(s));
    if (last == 0)
      return;
    const ProcessTable& processes = storage_.process_table;
    for (uint32_t p = 0; p < processes.row_count(); ++p) {
      const std::optional<int64_t> start = processes.start_timestamp_store().Get(p);
      if (!start)
        continue;
      // Whole seconds, with the rest cut off: an end of 12500000000 and a start of 2000000000 give
      // 10, sent as text. A process without a start time has been skipped above.
      const int64_t seconds = (last - *start) / 1000000000;
      writer_.EmitMetadataEvent(kUptimeType, kUptimeArg, std::to_string(seconds), PidOfProcess(p), 0);
    }
  }

  // What a slice's track says about where it lies.
  struct TrackInfo {
    // An argument set id for args_, not a row. ExportSlices reads the track's legacy marker,
    // source id and scope from that set.
    std::optional<uint32_t> source_set;
    std::optional<uint32_t> thread;   // a thread track's thread row
    std::optional<uint32_t> process;  // a process track's process row
  };
  // The same id is looked up in three tables, so a track can have a source set as well as a thread
  // or process. When neither of the last two tables knows it, thread and process stay empty and
  // the track counts as global. A row found there must hold its thread or process, as the value is
  // dereferenced directly.
  TrackInfo InfoOfTrack(uint32_t track_id) const {
    TrackInfo info;
    if (std::optional<uint32_t> row = storage_.track_table.FindRowOfId(track_id)) {
      if (std::optional<int64_t> set =
              storage_.track_table.GetInteger(TrackTable::ColumnIndex::source_argument_set, *row))
        info.source_set = static_cast<uint32_t>(*set);
    }
    if (std::optional<uint32_t> row = storage_.thread_track_table.FindRowOfId(track_id))
      info.thread = static_cast<uint32_t>(
          *storage_.thread_track_table.GetInteger(ThreadTrackTable::ColumnIndex::thread, *row));
    if (std::optional<uint32_t> row = storage_.process_track_table.FindRowOfId(track_id))
      info.process = static_cast<uint32_t>(
          *storage_.process_track_table.GetInteger(ProcessTrackTable::ColumnIndex::process, *row));
    return info;
  }

  // The division cuts toward zero: 1999 ns gives 1.
  static int64_t Micros(int64_t ns) { return ns / 1000; }

  // The track decides between three forms: direct thread events for a root thread track, queued
  // async events for child tracks and for legacy tracks with a source id, and plain instants for
  // what remains. Within a form the duration sets the phase: 0 is an instant, above 0 a finished
  // slice, and below 0 a slice without an end.
  void ExportSlices() {
    using namespace keys;
    const SliceTable& slices = storage_.slice_table;
    const StringInterner& strings = *storage_.string_interner();
    for (uint32_t s = 0; s < slices.row_count(); ++s) {
      const StringId category = slices.category_store().Get(s);
      if (category == kNullStringId || strings.Get(category) == "binder")
        continue;
      const int64_t ts = slices.timestamp_store().Get(s);
      const int64_t dur = slices.duration_store().Get(s);
      Json::Value event(Json::objectValue);
      event[kTimestamp] = Json::Int64(Micros(ts));
      event[kCategory] = Text(category);
      event[kName] = Text(slices.name_store().Get(s));
      event[kPid] = 0;
      event[kTid] = 0;
      // This is a copy of the shared set. The legacy member is removed from it below, and other
      // events may use the same set.
      event[kArgs] = args_.ArgsForSet(slices.argument_set_store().Get(s));
      Json::Value& args = event[kArgs];

      std::optional<uint32_t> legacy_thread;
      std::string legacy_phase;
      if (args.isObject() && args.isMember(legacy_keys::kLegacy)) {
        const Json::Value& legacy = args[legacy_keys::kLegacy];
        // The value is a row of the thread table, not a tid; IdsOfThread translates it later. Both
        // legacy values are read before removeMember, which destroys the object that legacy refers
        // to.
        if (legacy.isMember(legacy_keys::kPassthroughThread))
          legacy_thread = legacy[legacy_keys::kPassthroughThread].asUInt();
        if (legacy.isMember(legacy_keys::kPhase))
          legacy_phase = legacy[legacy_keys::kPhase].asString();
        args.removeMember(legacy_keys::kLegacy);
      }

      const TrackInfo track = InfoOfTrack(slices.track_store().Get(s));
      const uint32_t track_id = slices.track_store().Get(s);
      bool legacy_track = false, child_track = false;
      // Stays null for a track without a source set. legacy_track and child_track are then false
      // too, and the async branch relies on this when it dereferences source.
      const Json::Value* source = nullptr;
      if (track.source_set) {
        source = &args_.ArgsForSet(*track.source_set);
        legacy_track = (*source)[track_keys::kSource].asString() == track_keys::kLegacyMarker;
        // A track is a child only when the member is present and false; without the member it
        // counts as a root.
        child_track = source->isMember(track_keys::kRootInScope) && !(*source)[track_keys::kRootInScope].asBool();
      }

      std::optional<int64_t> thread_ts = slices.thread_timestamp_store().Get(s);
      std::optional<int64_t> thread_dur = slices.thread_duration_store().Get(s);
      std::optional<int64_t> instr_count = slices.thread_instr_count_store().Get(s);
      std::optional<int64_t> instr_delta = slices.thread_instr_delta_store().Get(s);
      // A missing thread duration sends the look-up of all four values to the side table, keyed by
      // slice id. An entry found there replaces even a thread timestamp that was read above.
      if (!thread_dur) {
        if (auto values = storage_.virtual_track_slices.Find(slices.IdOfRow(s))) {
          thread_ts = values->thread_timestamp;
          thread_dur = values->thread_duration;
          instr_count = values->instruction_count;
          instr_delta = values->instruction_delta;
        }
      }

      if (track.thread && !child_track) {
        const auto [pid, tid] = IdsOfThread(*track.thread);
        event[kPid] = Json::UInt(pid);
        event[kTid] = Json::UInt(tid);
        // In all three cases a thread timestamp or instruction count is written only when above 0,
        // and the matching duration or delta only next to its start value.
        if (dur == 0) {
          event[kPhase] = legacy_phase.empty() ? std::string(kPhaseInstant) : legacy_phase;
          if (thread_ts && *thread_ts > 0)
            event[kThreadTimestamp] = Json::Int64(Micros(*thread_ts));
          if (instr_count && *instr_count > 0)
            event[kThreadInstructionCount] = Json::Int64(*instr_count);
          event[kScope] = kScopeThread;
        } else if (dur > 0) {
          event[kPhase] = kPhaseComplete;
          event[kDuration] = Json::Int64(Micros(dur));
          if (thread_ts && *thread_ts > 0) {
            event[kThreadTimestamp] = Json::Int64(Micros(*thread_ts));
            if (thread_dur)
              event[kThreadDuration] = Json::Int64(Micros(*thread_dur));
          }
          if (instr_count && *instr_count > 0) {
            event[kThreadInstructionCount] = Json::Int64(*instr_count);
            if (instr_delta)
              event[kThreadInstructionDelta] = Json::Int64(*instr_delta);
          }
        } else {
          // A slice that did not end becomes a begin event with no matching end.
          event[kPhase] = kPhaseBegin;
          if (thread_ts && *thread_ts > 0)
            event[kThreadTimestamp] = Json::Int64(Micros(*thread_ts));
          if (instr_count && *instr_count > 0)
            event[kThreadInstructionCount] = Json::Int64(*instr_count);
        }
        writer_.EmitEvent(event);
        continue;
      }

      if (child_track || (legacy_track && source->isMember(track_keys::kSourceId))) {
        if (legacy_track) {
          const uint32_t pid = track.process ? PidOfProcess(*track.process) : 0;
          event[kPid] = Json::UInt(pid);
          // Without a passthrough thread the pid is repeated as the tid.
          event[kTid] = Json::UInt(legacy_thread ? IdsOfThread(*legacy_thread).second : pid);
          // The cast keeps the bits, so a source id of -1 is written as 0xffffffffffffffff.
          const uint64_t source_id = static_cast<uint64_t>((*source)[track_keys::kSourceId].asInt64());
          const std::string scope = (*source)[track_keys::kSourceScope].asString();
          if (!scope.empty())
            event[kIdScope] = scope;
          // A process-scoped id goes into the local part of id2, where equal ids of two processes
          // stay apart. The plain id member is matched across processes.
          if ((*source)[track_keys::kSourceIdIsProcessScoped].asBool())
            event[kId2][kId2Local] = FormatHex64(source_id);
          else
            event[kId] = FormatHex64(source_id);
        } else if (track.thread) {
          const auto [pid, tid] = IdsOfThread(*track.thread);
          event[kPid] = Json::UInt(pid);
          event[kTid] = Json::UInt(tid);
          // A child track that is not a legacy one has no source id to use, so its track id takes
          // that role and all slices of the track share it. The process case below does the same.
          event[kId2][kId2Local] = FormatHex64(track_id);
        } else if (track.process) {
          const uint32_t pid = PidOfProcess(*track.process);
          event[kPid] = Json::UInt(pid);
          event[kTid] = Json::UInt(pid);
          event[kId2][kId2Local] = FormatHex64(track_id);
        } else {
          // With neither thread nor process, the passthrough thread supplies pid and tid if there
          // is one; otherwise both stay 0. The track id then goes into the plain id, as there is
          // no process to scope it to.
          if (legacy_thread) {
            const auto [pid, tid] = IdsOfThread(*legacy_thread);
            event[kPid] = Json::UInt(pid);
            event[kTid] = Json::UInt(tid);
          }
          event[kId] = FormatHex64(track_id);
        }
        if (thread_ts && *thread_ts > 0) {
          event[kThreadTimestamp] = Json::Int64(Micros(*thread_ts));
          event[kUseAsyncThreadTime] = 1;
        }
        if (instr_count && *instr_count > 0) {
          event[kThreadInstructionCount] = Json::Int64(*instr_count);
          event[kUseAsyncThreadTime] = 1;
        }
        if (dur == 0) {
          // An instant that carries a legacy phase goes through the begin queue with that phase
          // and gets no end event; one without becomes an async instant.
          if (!legacy_phase.empty()) {
            event[kPhase] = legacy_phase;
            writer_.QueueAsyncBegin(event);
          } else {
            event[kPhase] = kPhaseAsyncInstant;
            writer_.QueueAsyncInstant(event);
          }
          continue;
        }
        event[kPhase] = legacy_phase.empty() ? std::string(kPhaseAsyncBegin) : legacy_phase;
        writer_.QueueAsyncBegin(event);
        // The object just queued as the begin is changed into the end, so id, pid, tid, category
        // and name agree and the two can be paired. A negative duration stops after the begin.
        if (dur > 0) {
          event[kPhase] = legacy_phase.empty() ? kPhaseAsyncEnd : kPhaseAsyncStepEnd;
          // The sum is taken in nanoseconds and rounded once. A start of 1600 and a duration of
          // 1600 give 3, while adding the rounded parts would give 2.
          event[kTimestamp] = Json::Int64(Micros(ts + dur));
          if (thread_ts && thread_dur && *thread_ts > 0)
            event[kThreadTimestamp] = Json::Int64(Micros(*thread_ts + *thread_dur));
          if (instr_count && instr_delta && *instr_count > 0)
            event[kThreadInstructionCount] = Json::Int64(*instr_count + *instr_delta);
          // The begin event already carries the arguments, so the end gets an empty object.
          event[kArgs] = Json::Value(Json::objectValue);
          writer_.QueueAsyncEnd(event);
        }
        continue;
      }

      if (dur != 0)
        continue;  // only instants are exported from global and process tracks
      event[kPhase] = legacy_phase.empty() ? std::string(kPhaseInstant) : legacy_phase;
      // A process instant takes the tid of the passthrough thread if there is one and repeats the
      // pid otherwise. A global instant keeps the pid and tid of 0 set at the top.
      if (track.process) {
        const uint32_t pid = PidOfProcess(*track.process);
        event[kPid] = Json::UInt(pid);
        event[kTid] = Json::UInt(legacy_thread ? IdsOfThread(*legacy_thread).second : pid);
        event[kScope] = kScopeProcess;
      } else {
        event[kScope] = kScopeGlobal;
      }
      writer_.EmitEvent(event);
    }
  }

  // Builds one end of a flow, placed at the start time of the given slice. The result is empty
  // when the slice is unknown or does not lie on a thread track, because the event needs a pid and
  // tid to attach to. Only the finish gets a binding point, which ties it to the slice that
  // encloses it.
  std::optional<Json::Value> MakeFlowEvent(uint32_t flow_id, uint32_t slice_id, const std::string& name,
                                           const std::string& category, const Json::Value& args, bool begin) {
    using namespace keys;
    const std::optional<uint32_t> row = storage_.slice_table.FindRowOfId(slice_id);
    if (!row)
      return std::nullopt;
    const TrackInfo track = InfoOfTrack(storage_.slice_table.track_store().Get(*row));
    if (!track.thread)
      return std::nullopt;
    const auto [pid, tid] = IdsOfThread(*track.thread);
    Json::Value event(Json::objectValue);
    event[kId] = Json::UInt(flow_id);
    event[kPid] = Json::UInt(pid);
    event[kTid] = Json::UInt(tid);
    event[kCategory] = category;
    event[kName] = name;
    event[kPhase] = begin ? kPhaseFlowStart : kPhaseFlowFinish;
    event[kTimestamp] = Json::Int64(Micros(storage_.slice_table.timestamp_store().Get(*row)));
    if (!begin)
      event[kBindingPoint] = kBindingPointEnclosing;
    event[kArgs] = args;
    return event;
  }

  void ExportFlows() {
    const FlowTable& flows = storage_.flow_table;
    for (uint32_t f = 0; f < flows.row_count(); ++f) {
      const uint32_t out_slice = flows.from_slice_store().Get(f);
      const uint32_t in_slice = flows.to_slice_store().Get(f);
      const uint32_t set = flows.argument_set_store().Get(f);
      Json::Value args = args_.ArgsForSet(set);
      std::string category, name;
      // A set id of 0 stands for no arguments, and the outgoing slice then lends its category and
      // name. Otherwise both come from the set and are removed from the copy, so that they do not
      // show up again among the arguments.
      if (set != 0) {
        category = args[legacy_keys::kCategory].asString();
        name = args[legacy_keys::kName].asString();
        args.removeMember(legacy_keys::kCategory);
        args.removeMember(legacy_keys::kName);
      } else if (std::optional<uint32_t> row = storage_.slice_table.FindRowOfId(out_slice)) {
        category = Text(storage_.slice_table.category_store().Get(*row));
        name = Text(storage_.slice_table.name_store().Get(*row));
      }
      const uint32_t flow_id = flows.IdOfRow(f);
      std::optional<Json::Value> out = MakeFlowEvent(flow_id, out_slice, name, category, args, true);
      std::optional<Json::Value> in = MakeFlowEvent(flow_id, in_slice, name, category, args, false);
      // Both ends are written or neither, so the output holds no flow start whose finish could not
      // be built.
      if (out && in) {
        writer_.EmitEvent(*out);
        writer_.EmitEvent(*in);
      }
    }
  }

  // Rebuilds an event whose fields were stored in the legacy member of its arguments. Those fields
  // move to the top level of the event and the other arguments stay where they are. Times are
  // converted to microseconds, instruction counts are copied unchanged, and ids become hexadecimal
  // strings.
  Json::Value ConvertLegacyEvent(uint32_t row) {
    using namespace keys;
    const RawEventTable& raw = storage_.raw_event_table;
    Json::Value event(Json::objectValue);
    event[kTimestamp] = Json::Int64(Micros(raw.timestamp_store().Get(row)));
    const auto [pid, tid] = IdsOfThread(raw.thread_store().Get(row));
    event[kPid] = Json::UInt(pid);
    event[kTid] = Json::UInt(tid);
    event[kArgs] = args_.ArgsForSet(raw.argument_set_store().Get(row));
    Json::Value& args = event[kArgs];
    // A copy, so that it does not depend on args, which gains a snapshot and loses the legacy
    // member below.
    const Json::Value legacy = args[legacy_keys::kLegacy];
    event[kCategory] = legacy[legacy_keys::kCategory];
    event[kName] = legacy[legacy_keys::kName];
    event[kPhase] = legacy[legacy_keys::kPhase];
    // A snapshot event always leaves here with a snapshot member, if only an empty object.
    if (legacy[legacy_keys::kPhase].asString() == kPhaseObjectSnapshot && !args.isMember(legacy_keys::kSnapshot))
      args[legacy_keys::kSnapshot] = Json::Value(Json::objectValue);
    if (legacy.isMember(legacy_keys::kDuration))
      event[kDuration] = Json::Int64(Micros(legacy[legacy_keys::kDuration].asInt64()));
    if (legacy.isMember(legacy_keys::kThreadTimestamp))
      event[kThreadTimestamp] = Json::Int64(Micros(legacy[legacy_keys::kThreadTimestamp].asInt64()));
    if (legacy.isMember(legacy_keys::kThreadDuration))
      event[kThreadDuration] = Json::Int64(Micros(legacy[legacy_keys::kThreadDuration].asInt64()));
    if (legacy.isMember(legacy_keys::kInstructionCount))
      event[kThreadInstructionCount] = legacy[legacy_keys::kInstructionCount];
    if (legacy.isMember(legacy_keys::kInstructionDelta))
      event[kThreadInstructionDelta] = legacy[legacy_keys::kInstructionDelta];
    if (legacy.isMember(legacy_keys::kUseAsyncThreadTime))
      event[kUseAsyncThreadTime] = legacy[legacy_keys::kUseAsyncThreadTime];
    // The three kinds of id are tested one by one, so an event keeps all that it has: the unscoped
    // one in id, the global and local ones side by side in id2.
    if (legacy.isMember(legacy_keys::kUnscopedId))
      event[kId] = FormatHex64(legacy[legacy_keys::kUnscopedId].asUInt64());
    if (legacy.isMember(legacy_keys::kGlobalId))
      event[kId2][kId2Global] = FormatHex64(legacy[legacy_keys::kGlobalId].asUInt64());
    if (legacy.isMember(legacy_keys::kLocalId))
      event[kId2][kId2Local] = FormatHex64(legacy[legacy_keys::kLocalId].asUInt64());
    if (legacy.isMember(legacy_keys::kIdScope))
      event[kIdScope] = legacy[legacy_keys::kIdScope];
    args.removeMember(legacy_keys::kLegacy);
    return event;
  }

  void ExportRawEvents() {
    const RawEventTable& raw = storage_.raw_event_table;
    if (raw.row_count() == 0)
      return;
    // The names are resolved once, so that each row costs only integer comparisons. A name that
    // the trace does not contain matches no row, and rows with any other name are left out.
    const std::optional<StringId> legacy_event = FindString(raw_names::kLegacyEvent);
    const std::optional<StringId> system_trace = FindString(raw_names::kLegacySystemTrace);
    const std::optional<StringId> user_trace = FindString(raw_names::kLegacyUserTrace);
    const std::optional<StringId> metadata = FindString(raw_names::kTraceMetadata);
    for (uint32_t row = 0; row < raw.row_count(); ++row) {
      const StringId name = raw.name_store().Get(row);
      const Json::Value& args = args_.ArgsForSet(raw.argument_set_store().Get(row));
      if (name == legacy_event)
        writer_.EmitEvent(ConvertLegacyEvent(row));
      else if (name == system_trace)
        writer_.AppendSystemTraceText(args[raw_names::kData].asString());
      else if (name == user_trace)
        writer_.AppendUserTraceText(args[raw_names::kData].asString());
      else if (name == metadata)
        writer_.MergeIntoMetadata(args);
    }
  }

  // A stretch of consecutive samples of one thread with the same callsite. first and last are in
  // nanoseconds, and event is a copy of the first sample's event that EndSampleRun turns into the
  // begin and the end.
  struct SampleRun {
    uint32_t callsite = 0;
    int64_t first = 0;
    int64_t last = 0;
    Json::Value event;
    uint64_t id = 0;
    uint64_t count = 0;
  };

  // Puts an async begin and end around a run of at least two samples; a lone sample is shown by
  // its instant alone. The begin lies one microsecond ahead of the first sample: samples from
  // 5000000 to 9000000 ns give 4999 and 9000. The pair is written after the instants of its run,
  // so events do not leave in time order.
  void EndSampleRun(SampleRun& run) {
    using namespace keys;
    if (run.count < 2)
      return;
    run.event[kId] = FormatHex64(run.id);
    run.event[kPhase] = kPhaseAsyncBegin;
    run.event[kTimestamp] = Json::Int64(Micros(run.first) - 1);
    writer_.EmitEvent(run.event);
    run.event[kPhase] = kPhaseAsyncEnd;
    run.event[kTimestamp] = Json::Int64(Micros(run.last));
    run.event[kArgs] = Json::Value(Json::objectValue);
    writer_.EmitEvent(run.event);
  }

  // Renders a stack as text with one line per frame, outermost first. The walk runs from the
  // sampled callsite up to the root, so the lines are collected and then joined in reverse. An
  // unknown callsite ends the walk, while a callsite with an unknown frame adds no line and the
  // walk goes on to its parent.
  std::string FramesOf(uint32_t callsite_id, const std::map<uint32_t, StringId>& symbols) const {
    const ProfileCallsiteTable& callsites = storage_.profile_callsite_table;
    const ProfileFrameTable& frames = storage_.profile_frame_table;
    const ProfileMappingTable& mappings = storage_.profile_mapping_table;
    std::vector<std::string> lines;
    std::optional<uint32_t> current = callsite_id;
    // Parents always precede their children; the bound keeps a broken chain from looping.
    for (size_t guard = 0; current && guard <= callsites.row_count(); ++guard) {
      const std::optional<uint32_t> row = callsites.FindRowOfId(*current);
      if (!row)
        break;
      const std::optional<uint32_t> frame = frames.FindRowOfId(callsites.frame_store().Get(*row));
      if (frame) {
        std::string symbol;
        if (std::optional<uint32_t> set = frames.symbol_set_store().Get(*frame)) {
          auto it = symbols.find(*set);
          if (it != symbols.end())
            symbol = Text(it->second);
        }
        // Without a symbol name the frame shows its relative address, for example 0x1a2b for 6699.
        if (symbol.empty())
          symbol = FormatHex64(static_cast<uint64_t>(frames.relative_pc_store().Get(*frame)));
        std::string mapping_name, build_id;
        if (std::optional<uint32_t> mapping = mappings.FindRowOfId(frames.mapping_store().Get(*frame))) {
          mapping_name = Text(mappings.name_store().Get(*mapping));
          build_id = Text(mappings.build_id_store().Get(*mapping));
        }
        lines.push_back(symbol + " - " + mapping_name + " [" + build_id + "]\n");
      }
      current = callsites.parent_store().Get(*row);
    }
    std::string text;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
      text += *it;
    return text;
  }

  // Each sample gives an instant event. When the trace has symbols, consecutive samples of a
  // thread with the same callsite also share an id and form a run. Callsites 7, 7 and 9 on one
  // thread get ids 1, 1 and 2 if the counter was at 0, and only the first two are enclosed by a
  // begin and end. Runs are kept per thread, so samples of other threads in between do not split
  // them.
  void ExportCpuSamples() {
    using namespace keys;
    const CpuStackSampleTable& samples = storage_.cpu_stack_sample_table;
    if (samples.row_count() == 0)
      return;
    std::map<uint32_t, StringId> symbols;  // symbol set -> its first non-empty name
    const SymbolTable& symbol_table = storage_.symbol_table;
    for (uint32_t row = 0; row < symbol_table.row_count(); ++row) {
      const StringId name = symbol_table.name_store().Get(row);
      if (!storage_.string_interner()->Get(name).empty())
        symbols.emplace(symbol_table.symbol_set_store().Get(row), name);
    }
    std::map<uint32_t, SampleRun> runs;  // by thread row
    for (uint32_t row = 0; row < samples.row_count(); ++row) {
      const int64_t ts = *samples.GetInteger(StackSampleTable::ColumnIndex::timestamp, row);
      const uint32_t callsite =
          static_cast<uint32_t>(*samples.GetInteger(StackSampleTable::ColumnIndex::callsite, row));
      const uint32_t thread = samples.thread_store().Get(row);
      const auto [pid, tid] = IdsOfThread(thread);
      Json::Value event(Json::objectValue);
      event[kTimestamp] = Json::Int64(Micros(ts));
      event[kPid] = Json::UInt(pid);
      event[kTid] = Json::UInt(tid);
      event[kPhase] = kPhaseAsyncInstant;
      event[kCategory] = sample_keys::kCategory;
      event[kName] = sample_keys::kName;
      event[kScope] = kScopeThread;
      event[kThreadTimestamp] = 1;
      event[kArgs][sample_keys::kFrames] = FramesOf(callsite, symbols);
      event[kArgs][sample_keys::kPriority] = samples.col_191_store().Get(row);
      event[kArgs][sample_keys::kThreadId] = Json::UInt(tid);
      uint64_t run_id;
      // Without symbols no runs are built: each sample takes its own id and no begin or end is
      // written.
      if (symbol_table.row_count() == 0) {
        run_id = ++g_sample_run_counter;
      } else {
        auto it = runs.find(thread);
        if (it != runs.end() && it->second.callsite == callsite) {
          SampleRun& run = it->second;
          if (ts < run.first || ts < run.last)
            LOG(ERROR) << "CPU sample at " << ts << " ns comes before the run it continues";
          run.last = ts;
          ++run.count;
          run_id = run.id;
        } else {
          // A changed callsite ends the thread's run. The old entry has to be erased, because the
          // emplace below would leave an existing one as it is.
          if (it != runs.end()) {
            EndSampleRun(it->second);
            runs.erase(it);
          }
          SampleRun run;
          run.callsite = callsite;
          run.first = run.last = ts;
          // The copy is made before the sample's own id is set; EndSampleRun adds the run's id.
          run.event = event;
          run.id = ++g_sample_run_counter;
          run.count = 1;
          run_id = run.id;
          runs.emplace(thread, std::move(run));
        }
      }
      event[kId] = FormatHex64(run_id);
      writer_.EmitEvent(event);
    }
    // The last run of each thread has no later sample to end it, so it is closed here.
    for (auto& [thread, run] : runs)
      EndSampleRun(run);
  }

  Json::Value MetadataValue(const MetadataTracker::Value& value) const {
    if (const StringId* id = std::get_if<StringId>(&value))
      return Text(*id);
    if (const int64_t* number = std::get_if<int64_t>(&value))
      return Json::Int64(*number);
    // A JSON text that does not read as JSON stays text.
    const std::string text = Text(std::get<MetadataTracker::Json>(value).text);
    Json::CharReaderBuilder builder;
    // Caps the nesting depth that the jsoncpp reader accepts, and with it the depth of its
    // recursion.
    builder["stackLimit"] = 64;
    Json::Value parsed;
    return base::ParseJsonText(builder, text, &parsed) ? parsed : Json::Value(text);
  }

  TraceStatus ExportTraceMetadata() {
    Json::Value metadata(Json::objectValue);
    for (const auto& [entry, value] : trace_.metadata.entries())
      metadata[MetadataEntryName(entry)] = MetadataValue(value);
    // Named entries are added second, so one with the same name as an entry above replaces it.
    for (const auto& [key, value] : trace_.metadata.named_entries())
      metadata[key] = MetadataValue(value);
    writer_.MergeIntoMetadata(metadata);
    return TraceStatus::Ok();
  }

  TraceStatus ExportStatistics() {
    Json::Value stats(Json::objectValue);
    trace_.stats.ForEach([&](const char* name, uint64_t value) {
      // Counters at zero are left out, and when all are zero no trace_stats member is written.
      if (value != 0)
        stats[name] = Json::UInt64(value);
    });
    if (!stats.empty()) {
      Json::Value metadata(Json::objectValue);
      metadata["trace_stats"] = stats;
      writer_.MergeIntoMetadata(metadata);
    }
    return TraceStatus::Ok();
  }

  // The base event has no pid and serves several processes, so it is copied, not changed.
  static Json::Value CopyWithProcess(const Json::Value& base, uint32_t pid) {
    Json::Value event = base;
    event[keys::kPid] = Json::UInt(pid);
    return event;
  }

  // The chain of operator[] creates the levels that are missing. path is used as a single member
  // name and is not split. The value is a hexadecimal string without prefix: 4096 becomes "1000".
  static void AddMemoryAttribute(Json::Value* event, const std::string& path, const std::string& name,
                                 uint64_t value, const std::string& units) {
    using namespace memory_keys;
    Json::Value& attribute = (*event)[keys::kArgs][kDumps][kAllocators][path][kAttributes][name];
    attribute[kValue] = FormatHex64Bare(value);
    attribute[kType] = kScalar;
    attribute[kUnits] = units;
  }

  // Has the same layout as AddMemoryAttribute, with the text as it is and empty units.
  static void AddMemoryStringAttribute(Json::Value* event, const std::string& path, const std::string& name,
                                       const std::string& text) {
    using namespace memory_keys;
    Json::Value& attribute = (*event)[keys::kArgs][kDumps][kAllocators][path][kAttributes][name];
    attribute[kValue] = text;
    attribute[kType] = kString;
    attribute[kUnits] = "";
  }

  // Only a counter at exactly this timestamp counts, not the nearest one. The table is scanned
  // from its start, and the first match wins.
  std::optional<double> CounterValueAt(uint32_t track_id, int64_t ts) const {
    const CounterTable& counters = storage_.counter_table;
    for (uint32_t row = 0; row < counters.row_count(); ++row) {
      if (counters.track_store().Get(row) == track_id && counters.timestamp_store().Get(row) == ts)
        return counters.value_store().Get(row);
    }
    return std::nullopt;
  }

  Json::Value RegionOf(uint32_t row) const {
    const MemoryRegionTable& regions = storage_.memory_region_table;
    // The tables hold sizes in KiB and the output takes bytes in bare hexadecimal, so 4 KiB
    // becomes 4096 and then "1000".
    auto hex_kib = [](int64_t kib) { return FormatHex64Bare(static_cast<uint64_t>(kib) * 1024); };
    Json::Value region(Json::objectValue);
    region["mf"] = Text(regions.path_store().Get(row));
    region["sa"] = FormatHex64Bare(static_cast<uint64_t>(regions.start_address_store().Get(row)));
    region["sz"] = hex_kib(regions.size_kib_store().Get(row));
    region["pf"] = Json::Int64(regions.protection_flags_store().Get(row));
    region["mn"] = Text(regions.module_name_store().Get(row));
    region["so"] = Json::Int64(regions.start_offset_store().Get(row));
    region["ts"] = Json::Int64(regions.module_timestamp_store().Get(row));
    region["id"] = Text(regions.module_debug_id_store().Get(row));
    region["df"] = Text(regions.module_debug_path_store().Get(row));
    Json::Value& sizes = region[memory_keys::kByteStats];
    sizes["pc"] = hex_kib(regions.private_clean_kib_store().Get(row));
    sizes["pd"] = hex_kib(regions.private_dirty_kib_store().Get(row));
    sizes["sc"] = hex_kib(regions.shared_clean_kib_store().Get(row));
    sizes["sd"] = hex_kib(regions.shared_dirty_kib_store().Get(row));
    sizes["sw"] = hex_kib(regions.swap_kib_store().Get(row));
    sizes["pss"] = hex_kib(regions.proportional_kib_store().Get(row));
    return region;
  }

  // Each snapshot gives two groups of events that start from one base. The first has an event per
  // process with totals and memory regions, found by the snapshot's timestamp. The second has an
  // event per process snapshot with allocators and the ownership graph, found by snapshot id.
  TraceStatus ExportMemorySnapshots() {
    using namespace memory_keys;
    const MemorySnapshotTable& snapshots = storage_.memory_snapshot_table;
    if (snapshots.row_count() == 0)
      return TraceStatus::Ok();
    const std::optional<StringId> footprint_name = FindString(memory_names::kFootprintTrack);
    const std::optional<StringId> peak_name = FindString(memory_names::kPeakResidentTrack);
    const ProcessTable& processes = storage_.process_table;
    const ProcessCounterTrackTable& counter_tracks = storage_.process_counter_track_table;
    const ProcessMemorySnapshotTable& process_snapshots = storage_.process_memory_snapshot_table;
    const MemoryNodeTable& nodes = storage_.memory_node_table;
    const MemoryEdgeTable& edges = storage_.memory_edge_table;
    const MemoryRegionTable& regions = storage_.memory_region_table;
    for (uint32_t s = 0; s < snapshots.row_count(); ++s) {
      const uint32_t snapshot_id = snapshots.IdOfRow(s);
      const int64_t ts = snapshots.time_store().Get(s);
      Json::Value base(Json::objectValue);
      // The keys prefix is needed because this namespace and memory_keys both have a kCategory.
      base[keys::kPhase] = keys::kPhaseMemoryDump;
      base[keys::kCategory] = kCategory;
      base[keys::kId] = FormatHex64(snapshot_id);
      base[keys::kTimestamp] = Json::Int64(Micros(ts));
      base[keys::kName] = kDumpName;
      base[keys::kArgs][kDumps][kLevelOfDetail] = Text(snapshots.detail_level_store().Get(s));

      for (uint32_t p = 0; p < processes.row_count(); ++p) {
        Json::Value event = CopyWithProcess(base, PidOfProcess(p));
        Json::Value& totals = event[keys::kArgs][kDumps][kTotals];
        for (uint32_t t = 0; t < counter_tracks.row_count(); ++t) {
          if (counter_tracks.process_store().Get(t) != p)
            continue;
          const StringId name =
              static_cast<StringId>(counter_tracks.GetString(TrackTable::ColumnIndex::name, t));
          // If the trace has no such track name, the look-up above is empty and matches no track,
          // so that total is left out.
          const char* member = name == footprint_name ? kFootprint : name == peak_name ? kPeakResident : nullptr;
          if (!member)
            continue;
          if (std::optional<double> value = CounterValueAt(counter_tracks.IdOfRow(t), ts))
            totals[member] = FormatHex64Bare(static_cast<uint64_t>(*value));
        }
        const uint32_t process_set = processes.argument_set_store().Get(p);
        // A set id of 0 means that the process has no arguments.
        if (process_set != 0) {
          const Json::Value& process_args = args_.ArgsForSet(process_set);
          if (process_args.isMember(kPeakResettable))
            totals[kPeakResettable] = process_args[kPeakResettable];
        }
        bool has_regions = false;
        if (regions.row_count() != 0) {
          Json::Value& list = event[keys::kArgs][kDumps][kMmaps][kRegions];
          // Made an array right away, so that a process without regions shows an empty list, not
          // null, when its totals cause the event to be written.
          list = Json::Value(Json::arrayValue);
          for (uint32_t r = 0; r < regions.row_count(); ++r) {
            if (regions.process_store().Get(r) == p && regions.timestamp_store().Get(r) == ts)
              list.append(RegionOf(r));
          }
          has_regions = !list.empty();
        }
        // Processes with neither totals nor regions at this time produce no event.
        if (!totals.empty() || has_regions)
          writer_.EmitEvent(event);
      }

      std::vector<uint32_t> snapshot_rows;
      for (uint32_t ps = 0; ps < process_snapshots.row_count(); ++ps) {
        if (process_snapshots.snapshot_store().Get(ps) == snapshot_id)
          snapshot_rows.push_back(ps);
      }
      // Process snapshots whose pid is 0 are put under the first other pid in the same snapshot.
      // Pids 0, 42 and 43 are exported as 42, 42 and 43; if all are 0, they stay 0.
      std::optional<uint32_t> fallback_pid;
      for (uint32_t ps : snapshot_rows) {
        const uint32_t pid = PidOfProcess(process_snapshots.process_store().Get(ps));
        if (pid != 0) {
          fallback_pid = pid;
          break;
        }
      }
      for (uint32_t ps : snapshot_rows) {
        uint32_t pid = PidOfProcess(process_snapshots.process_store().Get(ps));
        if (pid == 0 && fallback_pid)
          pid = *fallback_pid;
        Json::Value event = CopyWithProcess(base, pid);
        const uint32_t ps_id = process_snapshots.IdOfRow(ps);
        // Collects the nodes of this process snapshot, so the node loop has to finish before the
        // edges are chosen.
        std::set<uint32_t> node_ids;
        for (uint32_t n = 0; n < nodes.row_count(); ++n) {
          if (nodes.process_snapshot_store().Get(n) != ps_id)
            continue;
          node_ids.insert(nodes.IdOfRow(n));
          const std::string path = Text(nodes.path_store().Get(n));
          Json::Value& allocator = event[keys::kArgs][kDumps][kAllocators][path];
          // Edges write their ends in this same bare form, which lets a reader match them to the
          // guid.
          allocator[kGuid] = FormatHex64Bare(nodes.IdOfRow(n));
          const int64_t size = nodes.size_store().Get(n);
          const int64_t effective = nodes.effective_size_store().Get(n);
          // Sizes of 0 are left out, so a missing attribute can mean zero.
          if (size != 0)
            AddMemoryAttribute(&event, path, "size", static_cast<uint64_t>(size), kBytes);
          if (effective != 0)
            AddMemoryAttribute(&event, path, "effective_size", static_cast<uint64_t>(effective), kBytes);
          if (std::optional<uint32_t> set = nodes.argument_set_store().Get(n)) {
            const Json::Value& node_args = args_.ArgsForSet(*set);
            for (const std::string& name : node_args.getMemberNames()) {
              const Json::Value& value = node_args[name][kValue];
              // For jsoncpp, null and empty containers are empty but the number 0 is not, so an
              // argument without a value is skipped and a zero is kept.
              if (value.empty())
                continue;
              // Strings are written as text and integers as hexadecimal scalars; booleans and
              // fractions match neither test and are left out.
              if (value.isString()) {
                AddMemoryStringAttribute(&event, path, name, value.asString());
              } else if (value.isInt64() || value.isUInt64()) {
                std::string units = node_args[name][kArgUnit].asString();
                if (units.empty())
                  units = kUnknownUnit;
                // Unsigned is tried first, which keeps values above the signed range. A negative
                // value keeps its bits, so -1 is written as ffffffffffffffff.
                AddMemoryAttribute(&event, path, name,
                                   value.isUInt64() ? value.asUInt64() : static_cast<uint64_t>(value.asInt64()), units);
              }
            }
          }
        }
        for (uint32_t e = 0; e < edges.row_count(); ++e) {
          const uint32_t source = edges.source_node_store().Get(e);
          // An edge is listed with the process snapshot that holds its source node. The target is
          // not tested and may lie in another one.
          if (!node_ids.count(source))
            continue;
          Json::Value edge(Json::objectValue);
          edge[kSource] = FormatHex64Bare(source);
          edge[kTarget] = FormatHex64Bare(edges.target_node_store().Get(e));
          edge[kImportance] = static_cast<int32_t>(edges.importance_store().Get(e));
          edge[kType] = kOwnership;
          event[keys::kArgs][kDumps][kGraph].append(edge);
        }
        // Written for each process snapshot, even one without nodes or edges.
        writer_.EmitEvent(event);
      }
    }
    return TraceStatus::Ok();
  }

  const ImporterContext& trace_;
  const TableStore& storage_;
  ArgSetJsonTable args_;
  JsonTraceWriter writer_;
  uint32_t next_substitute_id_ = 0xffffffff;
  // Holds original pids and tids together with the substitutes handed out, so a substitute pid
  // cannot equal a substitute tid.
  std::set<uint32_t> used_ids_;
  std::map<uint32_t, uint32_t> process_to_pid_;
  // Keyed by exported pid; it serves to notice a pid that is already taken.
  std::map<uint32_t, uint32_t> pid_to_process_;
  // Thread row to exported pid and tid, the map behind IdsOfThread.
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> thread_to_ids_;
  // Keyed by exported pid and tid; it serves to notice a thread whose pair is already taken.
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> ids_to_thread_;
};

}  // namespace

// Each call makes a new Exporter, so the id maps and substitute ids start afresh. The run ids of
// CPU samples do not: their counter is global and goes on from the previous export in the same
// process.
TraceStatus ExportTraceAsJson(const ImporterContext& trace, TraceTextSink* sink, ArgumentFilter argument_filter,
                              MetadataKeyFilter metadata_filter, SectionLabelFilter label_filter) {
  Exporter exporter(trace, sink, std::move(argument_filter), std::move(metadata_filter), std::move(label_filter));
  return exporter.Run();
}

}  // namespace tracing::json_export
