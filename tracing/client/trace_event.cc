/*
 * Records trace events into the track-event instances that are running. Starting or stopping an
 * instance recomputes, under the registry's lock, which instances each category feeds; EmitAt
 * reads those bits without a lock and writes the event once per instance, through a writer the
 * thread keeps for each. A thread's sequence announces its thread and names before the events that
 * use them. Flushes and stops raise a shared epoch, on which a writing thread commits at its next
 * event. The trace log at the end turns events named at run time into cached points. The muxer
 * must exist before InitializeTrackEvent.
 */
#include "tracing/client/trace_event.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <sys/syscall.h>
#include <unistd.h>

#include "tracing/base/platform.h"
#include "tracing/base/time.h"
#include "tracing/client/tracing_muxer.h"
#include "tracing/core/trace_arg_writer.h"
#include "tracing/core/trace_buffer_manager.h"
#include "tracing/proto/field_decoder.h"
#include "tracing/proto/heap_buffered.h"

namespace tracing {
namespace {

// Packet fields the first packet of a sequence and the interned-data packets use.
constexpr uint32_t kPacketTimestamp = 8;
constexpr uint32_t kPacketInternedData = 12;
constexpr uint32_t kPacketSequenceFlags = 13;
constexpr uint32_t kPacketDefaults = 59;
constexpr uint32_t kDefaultsTimestampClockId = 58;
constexpr uint64_t kSequenceIncrementalStateCleared = 1;
constexpr uint64_t kMonotonicClockId = 3;
constexpr uint32_t kInternedEventNames = 2;
// The first packet of a sequence describes its thread: a track descriptor (packet field 60) with
// its uuid (1), the thread's name as the system keeps it (2) and thread description (4: pid 1,
// tid 2, the name again as the thread's own, 5), so that the sequence's events land on the
// thread's track, named. When the process has a name, a second packet describes the process (a
// descriptor with process description 3: pid 1, name 6) under the uuid of the pid alone.
constexpr uint32_t kPacketTrackDescriptor = 60;
constexpr uint32_t kDescriptorUuid = 1;
constexpr uint32_t kDescriptorName = 2;
constexpr uint32_t kDescriptorProcess = 3;
constexpr uint32_t kDescriptorThread = 4;
constexpr uint32_t kThreadPid = 1;
constexpr uint32_t kThreadTid = 2;
constexpr uint32_t kThreadName = 5;
constexpr uint32_t kProcessPid = 1;
constexpr uint32_t kProcessName = 6;

// Guards both the pointer and the string behind it.
std::mutex g_process_name_lock;
std::string* g_process_name = nullptr;  // kept for the process's life once set

// Returns a copy, so the packet is written without the lock. Empty means no name was set, and no
// process packet is written then.
std::string GetProcessNameForTrace() {
  std::lock_guard<std::mutex> lock(g_process_name_lock);
  return g_process_name ? *g_process_name : std::string();
}

// Gives the thread a uuid with the pid in the upper half and the tid in the lower: pid 5 and tid 7
// give 5 * 2^32 + 7 = 21474836487. Both nested messages are opened on the same writer, so each
// needs its own finish, the inner one first.
void WriteThreadDescriptor(proto::ProtoFieldWriter* packet) {
  const uint32_t pid = static_cast<uint32_t>(getpid());
  const uint32_t tid = static_cast<uint32_t>(syscall(SYS_gettid));
  const std::string name = GetCurrentThreadName();
  packet->BeginNestedMessage(kPacketTrackDescriptor);
  packet->AppendVarIntField(kDescriptorUuid, (uint64_t{pid} << 32) | tid);
  if (!name.empty()) packet->AppendStringField(kDescriptorName, name);
  packet->BeginNestedMessage(kDescriptorThread);
  packet->AppendVarIntField(kThreadPid, pid);
  packet->AppendVarIntField(kThreadTid, tid);
  if (!name.empty()) packet->AppendStringField(kThreadName, name);
  packet->FinishNestedMessage();
  packet->FinishNestedMessage();
}

void WriteProcessDescriptor(proto::ProtoFieldWriter* packet, const std::string& name) {
  const uint32_t pid = static_cast<uint32_t>(getpid());
  packet->BeginNestedMessage(kPacketTrackDescriptor);
  // The lower half stays 0, which keeps this uuid apart from those of the process's threads, whose
  // tids are not 0.
  packet->AppendVarIntField(kDescriptorUuid, uint64_t{pid} << 32);
  packet->BeginNestedMessage(kDescriptorProcess);
  packet->AppendVarIntField(kProcessPid, pid);
  packet->AppendStringField(kProcessName, name);
  packet->FinishNestedMessage();
  packet->FinishNestedMessage();
}

// What the process knows of categories, instances and event names, all under `mutex`. Categories
// and their names are held through pointers, so both stay where they are when the vectors grow;
// callers keep the category pointers, and `name` points into the string. Neither vector is ever
// shortened.
struct Registry {
  std::mutex mutex;
  std::vector<std::unique_ptr<TraceCategory>> categories;
  std::vector<std::unique_ptr<std::string>> category_names;
  std::vector<TraceLogObserver*> observers;
  std::vector<std::string> enabled[kMaxDataSourceInstances];  // per started instance
  uint8_t started = 0;                                         // instance bits
  // std::less<> lets a string_view be looked up without building a string first.
  std::map<std::string, uint64_t, std::less<>> name_ids;
};

// Allocated once and not destroyed, so that threads still tracing while the process exits find it
// intact.
Registry& GetRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

// Locked: the category's instance bits and recording flag from the started instances.
void ApplyInstances(Registry& registry, TraceCategory* category) {
  // Bit i stands for instance slot i: with slots 0 and 2 started and both lists naming the
  // category, the result is 1 | 4 = 5.
  uint8_t instances = 0;
  for (uint32_t i = 0; i < kMaxDataSourceInstances; ++i)
    if (((registry.started >> i) & 1) && CategoryListEnables(registry.enabled[i], category->name))
      instances |= static_cast<uint8_t>(1u << i);
  // The bits are stored before the recording flag changes. The flag is just the quick test: EmitAt
  // reads the bits again, so a caller that saw the flag shortly before it was cleared writes
  // nothing once the bits are 0. The flag is changed by or and and, because the other bits of the
  // byte are set through SetTraceCategoryFlags.
  category->instances.store(instances, std::memory_order_relaxed);
  if (instances)
    category->flags.fetch_or(kCategoryEnabledForRecording, std::memory_order_release);
  else
    category->flags.fetch_and(static_cast<uint8_t>(~kCategoryEnabledForRecording), std::memory_order_release);
}

// The one state of the track-event type in the process; its slots hold what the muxer set up, and
// its index is valid only once the type is registered.
SourceTypeState g_track_event_type;
// Per instance slot: the buffer manager of the producer that set it up.
std::atomic<TraceSharedBufferManager*> g_managers[kMaxDataSourceInstances];
// Bumped by flushes and stops: writing threads commit what they hold at their next event.
std::atomic<uint32_t> g_flush_epoch{0};

std::mutex g_flusher_lock;
TrackEventThreadFlusher g_flusher;

// Hands out a copy, so that the flusher is called without the lock held.
TrackEventThreadFlusher GetThreadFlusher() {
  std::lock_guard<std::mutex> lock(g_flusher_lock);
  return g_flusher;
}

// One running instance of the track-event source. It holds its slot's index and its category list;
// what the writing threads look at lives in the registry and g_managers.
class TrackEventDataSource : public DataSourceBase {
 public:
  explicit TrackEventDataSource(TracingMuxer* muxer) : muxer_(muxer) {}

  // The categories are just parsed here. They reach the registry in OnStart, so an instance set up
  // but not started records nothing.
  void OnSetup(const InstanceSetupArgs& args) override {
    index_ = args.instance_index;
    categories_ = ParseTrackEventConfigPayload(args.config->payload);
  }
  // An instance a startup session began is the hub's when it records the same categories.
  bool CanAdoptStartupSession(const SourceConfig& current, const SourceConfig& fresh) override {
    // The lists are compared as vectors, so order and repeats count: "a","b" does not match
    // "b","a".
    return current.name == fresh.name &&
           ParseTrackEventConfigPayload(current.payload) == ParseTrackEventConfigPayload(fresh.payload);
  }
  void OnStart(const InstanceStartArgs& args) override {
    const InstanceSlotState& slot = g_track_event_type.instances[index_];
    TraceSharedBufferManager* manager = nullptr;
    if (ProducerBackendRecord* backend = muxer_->FindProducerBackendById(slot.backend_id.load()))
      manager = backend->producer ? backend->producer->buffer_manager() : nullptr;
    // Published before the categories are switched on, for the threads that will make writers from
    // it. A null manager makes GetWriterRecord skip this instance.
    g_managers[index_].store(manager, std::memory_order_release);
    Registry& registry = GetRegistry();
    std::vector<TraceLogObserver*> observers;
    {
      std::lock_guard<std::mutex> lock(registry.mutex);
      // Tested before this instance's bit is set, so observers hear of the first start alone. If
      // instance 0 starts, then 1 starts and stops, and then 0 stops, they are called at the first
      // and the last of these four steps.
      if (registry.started == 0)
        observers = registry.observers;
      registry.enabled[index_] = categories_;
      registry.started |= static_cast<uint8_t>(1u << index_);
      for (const auto& category : registry.categories)
        ApplyInstances(registry, category.get());
    }
    // Called after the lock is released: an observer that asks IsTraceLogEnabled or adds another
    // observer takes the same mutex, which is not recursive.
    for (TraceLogObserver* observer : observers)
      observer->OnTraceLogEnabled();
  }
  void OnStop(InstanceStopArgs& args) override {
    std::vector<TraceLogObserver*> observers;
    {
      Registry& registry = GetRegistry();
      std::lock_guard<std::mutex> lock(registry.mutex);
      // Clears this slot's bit and no other: with index 1, started goes from 3 to 1. The
      // categories are then recomputed, so one that a remaining instance also lists stays enabled.
      registry.started &= static_cast<uint8_t>(~(1u << index_));
      registry.enabled[index_].clear();
      for (const auto& category : registry.categories)
        ApplyInstances(registry, category.get());
      if (registry.started == 0)
        observers = registry.observers;
    }
    for (TraceLogObserver* observer : observers)
      observer->OnTraceLogDisabled();
    // Raised after the categories are off for this instance, so that threads commit what they
    // wrote for it.
    g_flush_epoch.fetch_add(1, std::memory_order_release);
    // The stop is answered once the flusher's thread has committed (without one, at once).
    if (TrackEventThreadFlusher flusher = GetThreadFlusher(); flusher && args.stop_closure)
      flusher(args.TakeStopClosure());
  }
  // Taking the closure puts off the hub's answer until the flusher runs it. Without a flusher the
  // closure stays in `args`, and the threads just see the new epoch.
  void OnFlush(InstanceFlushArgs& args) override {
    g_flush_epoch.fetch_add(1, std::memory_order_release);
    if (TrackEventThreadFlusher flusher = GetThreadFlusher(); flusher && args.flush_closure)
      flusher(args.TakeFlushClosure());
  }

 private:
  TracingMuxer* muxer_;
  uint32_t index_ = 0;
  std::vector<std::string> categories_;
};

// A thread's sequence of one instance: its interning and which event names it has announced.
struct TrackEventSequence {
  // `context` holds the address of `interning`, so a sequence must not be copied or moved; the
  // writer record owns it through a pointer.
  TraceInterningState interning;
  TraceEventContext context{&interning};
  // Indexed by the process-wide event name id.
  std::vector<bool> names_announced;
  // Set once the packet with the thread's descriptor has gone out.
  bool started = false;
  // The value of g_flush_epoch this sequence last acted on.
  uint32_t flush_epoch = 0;
};

struct ThreadWriters {
  ThreadTracingState* state = nullptr;
  TracingMuxer* muxer = nullptr;
};

// Caches the platform's state for this thread and fetches it again when the muxer is another one.
// Without a muxer `state` is null, so callers test for the muxer first.
ThreadWriters& CurrentThreadWriters() {
  static thread_local ThreadWriters writers;
  TracingMuxer* muxer = TracingMuxer::Get();
  if (writers.muxer != muxer) {
    writers.muxer = muxer;
    writers.state = muxer ? muxer->platform()->GetOrCreateThreadState() : nullptr;
  }
  return writers;
}

// This thread's writer for instance `i`, made when the instance is live; null otherwise.
ThreadWriterRecord* GetWriterRecord(ThreadWriters& thread, uint32_t i) {
  SourceTypeState& type = g_track_event_type;
  if (type.index >= kMaxDataSourceTypes)
    return nullptr;
  // Has to come before the cached writer is returned: the record is not compared with its slot
  // below, so a writer left from an earlier instance would otherwise be used for the new one.
  if (thread.state->generation != thread.muxer->generation())
    thread.muxer->DropStaleThreadWriters();
  ThreadTypeRecord& records = thread.state->records[type.index];
  records.static_state = &type;
  ThreadWriterRecord& record = records.writers[i];
  if (record.trace_writer)
    return &record;
  // From here on a null return leaves the record without a writer, so the next event tries again.
  const InstanceSlotState& slot = type.instances[i];
  if (!type.IsValid(i) || !slot.tracing_enabled.load(std::memory_order_acquire))
    return nullptr;
  TraceSharedBufferManager* manager = g_managers[i].load(std::memory_order_acquire);
  const uint16_t target_buffer = slot.target_buffer.load(std::memory_order_relaxed);
  // An instance of a startup session writes into its reservation until the hub adopts it.
  const uint16_t reservation = slot.startup_buffer_reservation.load(std::memory_order_relaxed);
  // Needs a place to write to: reservation 5 with buffer 0 gives a startup writer on 5,
  // reservation 0 with buffer 2 a plain writer on buffer 2, and both 0 none. When both are set the
  // reservation wins.
  if (!manager || (target_buffer == 0 && reservation == 0))
    return nullptr;
  record.muxer_id = slot.muxer_id.load(std::memory_order_relaxed);
  record.backend_id = slot.backend_id.load(std::memory_order_relaxed);
  record.backend_connection_id = slot.backend_connection_id.load(std::memory_order_relaxed);
  record.target_buffer = target_buffer;
  record.instance_id = slot.instance_id.load(std::memory_order_relaxed);
  record.startup_buffer_reservation = reservation;
  record.trace_writer = reservation != 0 ? manager->CreateStartupTraceWriter(reservation)
                                         : manager->CreateTraceWriter(target_buffer, kChunkPolicyDrop);
  // A new writer gets a new sequence, so its thread and names are announced afresh. It starts at
  // the present epoch, because earlier flushes have nothing of it to commit.
  auto sequence = std::make_unique<TrackEventSequence>();
  sequence->flush_epoch = g_flush_epoch.load(std::memory_order_acquire);
  record.first.Set(std::move(sequence));
  return &record;
}

// Adds one id and name pair to the pending interned data; events then carry the id alone.
void WriteInternedEventName(ProtoMessageWriter* interned_data, uint64_t id, const char* name) {
  ProtoMessageWriter* entry = interned_data->BeginNestedMessage(kInternedEventNames);
  entry->AppendVarIntField(arg_fields::kInternedEntryId, id);
  entry->AppendStringField(arg_fields::kInternedEntryName, name);
  interned_data->FinishNestedMessage();
}

}  // namespace

// Finds or makes a category by its whole name, so "a,b" is one category of its own. The search is
// linear and under the lock, so callers do well to keep the pointer, which stays valid for the
// process's life.
TraceCategory* GetTraceCategory(std::string_view name) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (const auto& category : registry.categories)
    if (category->name == name)
      return category.get();
  registry.category_names.push_back(std::make_unique<std::string>(name));
  registry.categories.push_back(std::make_unique<TraceCategory>());
  TraceCategory* category = registry.categories.back().get();
  category->name = registry.category_names.back()->c_str();
  // A category first used during a recording has to pick up the running instances here, as their
  // OnStart has already passed.
  ApplyInstances(registry, category);
  return category;
}

std::vector<std::string> GetTraceCategoryNames() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::vector<std::string> names;
  for (const auto& name : registry.category_names)
    names.push_back(*name);
  return names;
}

void SetTraceCategoryFlags(TraceCategory* category, uint8_t flags, bool on) {
  flags &= static_cast<uint8_t>(~kCategoryEnabledForRecording);  // the instances own that one
  if (on)
    category->flags.fetch_or(flags, std::memory_order_release);
  else
    category->flags.fetch_and(static_cast<uint8_t>(~flags), std::memory_order_release);
}

// A name may list several categories separated by commas, and one enabled member is enough. With
// "*" enabled, "cc,disabled-by-default-gpu" passes through "cc", while "disabled-by-default-gpu"
// by itself needs an entry of exactly that name. An empty list enables nothing.
bool CategoryListEnables(const std::vector<std::string>& enabled, std::string_view name) {
  static constexpr std::string_view kDisabledByDefault = "disabled-by-default-";
  size_t begin = 0;
  // `<=` lets an empty name, or the empty part behind a trailing comma, be looked at once; `begin`
  // then moves past the end. "*" does not match such an empty member.
  while (begin <= name.size()) {
    size_t end = name.find(',', begin);
    if (end == std::string_view::npos)
      end = name.size();
    const std::string_view member = name.substr(begin, end - begin);
    for (const std::string& entry : enabled) {
      // "*" is special only as a whole entry; "gpu*" is compared letter by letter.
      if (entry == member || (entry == "*" && !member.starts_with(kDisabledByDefault) && !member.empty()))
        return true;
    }
    begin = end + 1;
  }
  return false;
}

// Writes each category as a string in field 1, in the order given. ParseTrackEventConfigPayload
// reads them back in that order, repeats included.
std::string MakeTrackEventConfigPayload(const std::vector<std::string>& categories) {
  proto::HeapBufferedMessage message;
  for (const std::string& category : categories)
    message->AppendStringField(1, category);
  const std::vector<uint8_t> bytes = message.SerializeAsArray();
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> ParseTrackEventConfigPayload(const std::string& payload) {
  std::vector<std::string> categories;
  proto::ProtoDecoder decoder(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
  for (proto::ProtoFieldView field = proto::ReadNextProtoField(decoder); field;
       field = proto::ReadNextProtoField(decoder)) {
    // Other fields, and a field 1 of another wire type, are passed over.
    if (field.id() == 1 && field.type() == proto::WireType::kLengthDelimited)
      categories.push_back(field.as_std_string());
  }
  return categories;
}

SourceTypeState* TrackEventTypeState() { return &g_track_event_type; }

// Registers the source type with the muxer; false without a muxer, otherwise whatever the
// registration returns.
bool InitializeTrackEvent(bool notify_on_start) {
  TracingMuxer* muxer = TracingMuxer::Get();
  if (!muxer)
    return false;
  SourceDescriptor descriptor;
  descriptor.name = kTrackEventSourceName;
  descriptor.will_notify_on_stop = true;  // the stop's end reports to the hub
  descriptor.will_notify_on_start = notify_on_start;
  return muxer->RegisterDataSourceType(
      descriptor, [muxer] { return std::make_unique<TrackEventDataSource>(muxer); }, SourceTypeParams{true, false},
      &g_track_event_type);
}

// Copies the lists of the started instances in slot order; the position in the result is not the
// slot's index when an earlier slot is idle.
std::vector<std::vector<std::string>> GetRecordingTrackEventCategories() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::vector<std::vector<std::string>> lists;
  for (uint32_t i = 0; i < kMaxDataSourceInstances; ++i)
    if ((registry.started >> i) & 1) lists.push_back(registry.enabled[i]);
  return lists;
}

// The name is read when a sequence writes its first packet. One set later reaches new sequences,
// not those already begun.
void SetTrackEventProcessName(std::string_view name) {
  std::lock_guard<std::mutex> lock(g_process_name_lock);
  if (!g_process_name) g_process_name = new std::string();
  g_process_name->assign(name);
}

// An empty flusher takes the present one away; later stops and flushes then keep their closures in
// the arguments.
void SetTrackEventThreadFlusher(TrackEventThreadFlusher flusher) {
  std::lock_guard<std::mutex> lock(g_flusher_lock);
  g_flusher = std::move(flusher);
}

// Commits what this thread holds for every instance. The sequences' epochs are not touched, so the
// next event here may flush once more.
void FlushTrackEventWritersOnThisThread() {
  if (!TracingMuxer::Get() || g_track_event_type.index >= kMaxDataSourceTypes)
    return;
  ThreadWriters& thread = CurrentThreadWriters();
  for (ThreadWriterRecord& record : thread.state->records[g_track_event_type.index].writers)
    if (record.trace_writer)
      record.trace_writer->Flush();
}

// Gives each distinct name one id for the whole process, counted from 1: the first name gets 1,
// the second 2, the first again 1. 0 is left free to mean an event without a name.
uint64_t GetTraceEventNameId(std::string_view name) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.name_ids.find(name);
  if (it != registry.name_ids.end())
    return it->second;
  const uint64_t id = registry.name_ids.size() + 1;
  registry.name_ids.emplace(std::string(name), id);
  return id;
}

TrackEventPoint::TrackEventPoint(uint8_t type, const char* category, const char* name,
                                 std::span<const char* const> arg_names)
    : name_(name),
      name_id_(name ? GetTraceEventNameId(name) : 0),
      point_(type, name_id_, arg_names, category ? std::string_view(category) : std::string_view()) {
  // Keeps the pointers to as many names as arg_names_ has room for. The strings are not copied and
  // have to outlive the point.
  for (const char* arg : arg_names)
    if (arg_count_ < arg_names_.size())
      arg_names_[arg_count_++] = arg;
}

// Writes the event to each instance that records the category. `at_ns` of 0 means now, and the
// time is read once, so all instances get the same timestamp.
void TrackEventPoint::EmitAt(TraceCategory* category, uint64_t at_ns, const TraceArgValue* values, size_t count) {
  TracingMuxer* muxer = TracingMuxer::Get();
  if (!muxer)
    return;
  uint8_t instances = category->instances.load(std::memory_order_relaxed);
  if (!instances)
    return;
  ThreadWriters& thread = CurrentThreadWriters();
  if (thread.state->reentrant)
    return;  // writing from inside the client's own posting
  const uint64_t timestamp = at_ns ? at_ns : GetMonotonicTimeNs();
  // Walks the bits from the lowest: 5 writes to slots 0 and 2, and the loop ends as soon as no bit
  // is left. A slot without a usable writer is skipped without holding up the others.
  for (uint32_t i = 0; instances; ++i, instances >>= 1) {
    if (!(instances & 1))
      continue;
    ThreadWriterRecord* record = GetWriterRecord(thread, i);
    if (!record)
      continue;
    TraceWriter* writer = record->trace_writer.get();
    auto* sequence = record->first.get<TrackEventSequence>();
    // The point remembers one generation only. Used in turn by two sequences it comes through here
    // each time, and names_announced keeps the event's name from going out twice.
    if (interned_generation_ != sequence->interning.generation()) [[unlikely]] {
      // First use of this point in the sequence: its names go out ahead of the event.
      TraceInterningState* state = &sequence->interning;
      if (name_id_ != 0) {
        // Ids are used as indexes, so id 7 needs a size of 8.
        if (sequence->names_announced.size() <= name_id_)
          sequence->names_announced.resize(name_id_ + 1);
        if (!sequence->names_announced[name_id_]) {
          sequence->names_announced[name_id_] = true;
          WriteInternedEventName(state->interned_data(), name_id_, name_);
        }
      }
      for (size_t a = 0; a < arg_count_; ++a)
        InternTraceName(state, arg_fields::kInternedArgNames, arg_names_[a], WriteInternedArgName);
      const std::vector<uint8_t> interned = state->TakeInternedData();
      // Names announced earlier leave nothing to send. The packet is still needed when the
      // sequence has not started, since it carries the descriptor.
      if (!sequence->started || !interned.empty()) {
        TracePacketFieldWriter packet = writer->NewTracePacket();
        packet.AppendVarIntField(kPacketTimestamp, timestamp);
        // Only the first packet sets the sequence flag, the default clock and the thread's
        // descriptor; later ones of this sort hold a timestamp and new names.
        if (!sequence->started) {
          packet.AppendVarIntField(kPacketSequenceFlags, kSequenceIncrementalStateCleared);
          packet.BeginNestedMessage(kPacketDefaults);
          packet.AppendVarIntField(kDefaultsTimestampClockId, kMonotonicClockId);
          packet.FinishNestedMessage();
          WriteThreadDescriptor(&packet);
        }
        if (!interned.empty())
          packet.AppendProtoBytes(kPacketInternedData, interned.data(), interned.size());
        // Finished by hand, because the process packet below is opened on the same writer.
        packet.Finish();
        if (!sequence->started) {
          sequence->started = true;
          if (const std::string name = GetProcessNameForTrace(); !name.empty()) {
            TracePacketFieldWriter process = writer->NewTracePacket();
            process.AppendVarIntField(kPacketTimestamp, timestamp);
            WriteProcessDescriptor(&process, name);
          }
        }
      }
      // Noted after the names have been written, so the point's next event in this sequence goes
      // straight to the write below.
      interned_generation_ = state->generation();
    }
    const TracePacketHead head{timestamp, writer->writer_id()};
    point_.WritePacket(writer, &sequence->context, &head, values, count);
    // Checked after the event is written, so that it is part of the commit. If the epoch went from
    // 3 to 5 since the last event, one flush covers both changes. A thread that emits nothing does
    // not get here.
    const uint32_t epoch = g_flush_epoch.load(std::memory_order_relaxed);
    if (sequence->flush_epoch != epoch) [[unlikely]] {
      sequence->flush_epoch = epoch;
      writer->Flush();
    }
  }
}

// ---- the trace log ----

namespace {

// A thread's points for events named at run time, keyed by type, category, name and argument
// names; the point reads the names the entry keeps.
struct DynamicPoint {
  // The strings are declared before `point`, so they are destroyed after it.
  std::string name;
  std::vector<std::string> arg_names;
  std::unique_ptr<TrackEventPoint> point;
};

// Finds or makes this thread's point; the map is thread-local and needs no lock. Argument types
// are part of the key, so the same names with an integer and then a string get two points.
// `args.count` must not exceed kTraceLogMaxArgs, as `names` below has that size; EmitDynamic
// limits it.
TrackEventPoint* GetDynamicPoint(uint8_t type, TraceCategory* category, const char* name,
                                 const TraceLogArgs& args) {
  static thread_local std::map<std::string, std::unique_ptr<DynamicPoint>> points;
  std::string key(1, static_cast<char>(type));
  key += category->name;
  key += '\0';
  key += name ? name : "";
  for (uint8_t i = 0; i < args.count; ++i) {
    key += '\0';
    key += args.names[i] ? args.names[i] : "";
    key += static_cast<char>(args.types[i]);
  }
  auto it = points.find(key);
  if (it != points.end())
    return it->second->point.get();
  // Clearing destroys all of this thread's points, so a pointer returned earlier must not be kept
  // across calls.
  if (points.size() >= 4096)
    points.clear();  // a bound on what names made at run time can hold
  auto entry = std::make_unique<DynamicPoint>();
  entry->name = name ? name : "";
  for (uint8_t i = 0; i < args.count; ++i)
    entry->arg_names.push_back(args.names[i] ? args.names[i] : "");
  const char* names[kTraceLogMaxArgs] = {};
  for (size_t i = 0; i < entry->arg_names.size(); ++i)
    names[i] = entry->arg_names[i].c_str();
  // The category's name lives as long as the process.
  entry->point = std::make_unique<TrackEventPoint>(type, category->name, name ? entry->name.c_str() : nullptr,
                                                   std::span<const char* const>(names, entry->arg_names.size()));
  // Taken before the entry is moved into the map; the move hands over ownership and leaves the
  // point where it is.
  TrackEventPoint* point = entry->point.get();
  points.emplace(std::move(key), std::move(entry));
  return point;
}

// 'X' only begins a slice here; EndTraceLogEvent writes its end. 0 stands for a phase that is not
// recorded, and an unknown phase becomes an instant event.
uint8_t TypeOfPhase(char phase) {
  switch (phase) {
    case 'B':
    case 'X': return kTrackEventSliceBegin;
    case 'E': return kTrackEventSliceEnd;
    case 'M': return 0;
    default: return kTrackEventInstant;
  }
}

// Turns the log's raw 64-bit values into typed arguments and writes the event through the thread's
// point for that shape. A `timestamp_ns` of 0 means now.
void EmitDynamic(uint8_t type, TraceCategory* category, const char* name, const TraceLogArgs& given,
                 uint64_t timestamp_ns) {
  TraceLogArgs args = given;
  args.count = std::min(args.count, kTraceLogMaxArgs);
  // Holds the texts made here until EmitAt has returned, since the values merely view them. The
  // array's size is fixed, so filling one text does not move another.
  std::string texts[kTraceLogMaxArgs];
  TraceArgValue values[kTraceLogMaxArgs];
  for (uint8_t i = 0; i < args.count; ++i) {
    const uint64_t value = args.values[i];
    switch (args.types[i]) {
      case kTraceValueBool: values[i] = TraceArgValue::Bool(value != 0); break;
      case kTraceValueUint: values[i] = TraceArgValue::Uint(value); break;
      case kTraceValueInt: values[i] = TraceArgValue::Int(static_cast<int64_t>(value)); break;
      case kTraceValuePointer: values[i] = TraceArgValue::Pointer(value); break;
      case kTraceValueDouble: {
        double number;
        // The value holds the double's bits, not a converted number. Seventeen significant digits
        // are enough to read the same double back: 0.1 becomes "0.10000000000000001".
        std::memcpy(&number, &value, sizeof(number));
        char text[32];
        std::snprintf(text, sizeof(text), "%.17g", number);
        texts[i] = text;
        values[i] = TraceArgValue::String(std::string_view(texts[i]));
        break;
      }
      case kTraceValueString:
      case kTraceValueCopyString:
        // Both string kinds are read through the caller's pointer, with no copy made here, so the
        // text has to stay valid during the call.
        values[i] = TraceArgValue::String(reinterpret_cast<const char*>(static_cast<uintptr_t>(value)));
        break;
      case kTraceValueConvertible:
        // A null object leaves the text empty, and the argument is written as an empty string.
        if (auto* convertible = reinterpret_cast<const TraceLogConvertible*>(static_cast<uintptr_t>(value)))
          convertible->AppendAsTraceFormat(&texts[i]);
        values[i] = TraceArgValue::String(std::string_view(texts[i]));
        break;
      default:
        // A kind this log does not know: its type byte keeps the point's key apart; no value.
        values[i] = TraceArgValue::String(std::string_view());
        break;
    }
  }
  // Looked up after the values are built, so code run by a convertible cannot clear the map
  // between the lookup and the write.
  GetDynamicPoint(type, category, type == kTrackEventSliceEnd && !name ? nullptr : name, args)
      ->EmitAt(category, timestamp_ns, values, args.count);
}

}  // namespace

// Returns 1 only for an 'X' event that found its category enabled; that value is the handle for
// EndTraceLogEvent. `category_flag` must be the flag byte of a TraceCategory, as the category is
// found from its address.
uint64_t AddTraceLogEvent(char phase, const uint8_t* category_flag, const char* name, const TraceLogArgs& args,
                          uint64_t timestamp_ns) {
  TraceCategory* category = TraceCategory::FromFlagPointer(category_flag);
  const uint8_t type = TypeOfPhase(phase);
  if (!category->enabled() || type == 0)
    return 0;
  EmitDynamic(type, category, name, args, timestamp_ns);
  return phase == 'X' ? 1 : 0;
}

void EndTraceLogEvent(const uint8_t* category_flag, const char* name, uint64_t handle) {
  TraceCategory* category = TraceCategory::FromFlagPointer(category_flag);
  // Handle 0 means no slice was begun. If the category was off at the start and is on by now, the
  // end is dropped as well and does not close some other slice.
  if (handle == 0 || !category->enabled())
    return;
  EmitDynamic(kTrackEventSliceEnd, category, name, TraceLogArgs{}, 0);
}

// The observer is not owned, and is not told of a recording already running; IsTraceLogEnabled
// answers that.
void AddTraceLogObserver(TraceLogObserver* observer) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.observers.push_back(observer);
}

void RemoveTraceLogObserver(TraceLogObserver* observer) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // Removes every entry of this observer, even if it was added twice.
  std::erase(registry.observers, observer);
}

bool IsTraceLogEnabled() {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // True from the first instance's start to the last one's stop, startup instances included,
  // whatever categories they list.
  return registry.started != 0;
}

}  // namespace tracing
