// Track events after sorting: category, name and track of each event, its rows and its arguments.
#include <algorithm>
#include <string>
#include <vector>

#include "base/logging.h"
#include "trace_processor/importers/json_args.h"
#include "trace_processor/importers/packet_tokenizer.h"
#include "trace_processor/importers/track_event_module.h"
#include "tracing/base/fatal.h"

#include <json/json.h>

namespace trace_processor {

using tracing::MakeErrorStatus;

// A null result means that the sequence has no event defaults; `EventImportState::defaults` is
// then null as well.
LazyDecodedMessage* EventDefaultsOf(SequenceStateGeneration* generation);

namespace {

// The highest field numbers the decoders index. Code that reads a higher legacy or annotation
// field has to raise them; legacy field 19, the thread id override, is read below.
constexpr uint32_t kLegacyHighestId = 19;
constexpr uint32_t kAnnotationHighestId = 17;
constexpr char kDebugPrefix[] = "debug";

IndexedFieldDecoder DecodeBytes(const ProtoFieldView& field, uint32_t highest_id) {
  return IndexedFieldDecoder(field.data(), field.size, highest_id);
}

// File names as recorded relative to a build folder lose their leading "../" steps.
std::string RewriteFileName(std::string_view name) {
  // "../../base/a.cc" becomes "base/a.cc", while "a/../b.cc" stays as it is, since only leading
  // steps are removed.
  while (name.substr(0, 3) == "../")
    name.remove_prefix(3);
  return std::string(name);
}

}  // namespace

// One event being imported.
struct EventImportState {
  // The pointers are borrowed: `event`, `legacy` and the payload belong to the caller. The state
  // is therefore valid only during one ImportTrackEvent() call, as is everything that refers to
  // it.
  TrackEventModule* module;
  EventPacketParser* parser;
  ImporterContext* context;
  TableStore* storage;
  int64_t timestamp;
  QueuedEventPayload* payload;
  SequenceStateGeneration* generation;
  std::string_view event_bytes;
  const SlotFieldDecoder* event;
  const IndexedFieldDecoder* legacy;
  const IndexedFieldDecoder* defaults;  // may be null
  // Category and name are resolved before the track, because track lookup uses both.
  StringId category = kNullStringId;
  StringId name = kNullStringId;
  // 0 stands for no explicit track; AssociateEventTrack() then picks one from the thread or the
  // default track.
  uint64_t track_uuid = 0;
  uint32_t track_id = 0;
  // The thread and process the event is attributed to. They stay unset when the track belongs to
  // neither, and importers that need them report an error.
  std::optional<UniqueTid> utid;
  std::optional<UniquePid> upid;
  std::optional<int64_t> thread_timestamp;
  std::optional<int64_t> thread_instruction_count;
  // A thread known for the event although its track is not that thread's own. It is kept as an
  // argument, so the link to the thread is not lost.
  std::optional<UniqueTid> passthrough_utid;
  uint32_t sequence_id = 0;

  bool default_thread_valid() const { return generation && generation->default_thread().has_value(); }
  // No text for the null id, so callers can tell "no name" from a name that is an empty string.
  std::optional<std::string_view> Text(StringId id) const {
    if (id == kNullStringId)
      return std::nullopt;
    return storage->string_interner()->Get(id);
  }
};

namespace {

// ---- arguments ----

class EventArgsWriter final : public DebugArgsDelegate {
 public:
  // Passes the values that the argument readers find to the sink of one row. It also gives the
  // field overrides access to the event's state, which they reach by casting the delegate back to
  // this type.
  EventArgsWriter(EventImportState* state, ArgumentSink* sink) : state_(state), sink_(sink) {}

  EventImportState* state() const { return state_; }
  ArgumentSink* sink() const { return sink_; }
  int64_t packet_timestamp() const { return state_->timestamp; }

  void AddInteger(const ArgKey& key, int64_t value) override { Add(key, ArgValue::Int(value)); }
  void AddUnsignedInteger(const ArgKey& key, uint64_t value) override { Add(key, ArgValue::Uint(value)); }
  void AddDouble(const ArgKey& key, double value) override { Add(key, ArgValue::Real(value)); }
  void AddBoolean(const ArgKey& key, bool value) override { Add(key, ArgValue::Bool(value)); }
  void AddString(const ArgKey& key, std::string_view value) override {
    // Text is interned before it is added, so the argument holds a string id and does not depend
    // on the lifetime of `value`.
    Add(key, ArgValue::String(sink_->Intern(value)));
  }
  void AddPointer(const ArgKey& key, uint64_t value) override { Add(key, ArgValue::Pointer(value)); }
  bool AddJson(const ArgKey& key, std::string_view json) override {
    std::string error;
    // Text that does not parse adds no argument and counts as one parser error; the false result
    // tells the caller that nothing was written.
    const std::optional<Json::Value> value = ParseJsonArgText(json, &error);
    if (!value) {
      ++state_->context->stats.track_event_parser_errors;
      return false;
    }
    bool too_deep = false;
    const bool added = FlattenJsonIntoArgs(*value, key.flat_key, key.key, sink_->storage(), sink_, &too_deep);
    // Nesting that is too deep counts as an error, yet the result still reports whether values
    // were added before the limit was met.
    if (too_deep)
      ++state_->context->stats.track_event_parser_errors;
    return added;
  }
  // Array positions are kept by the sink per interned key, so several annotations that append to
  // the same array continue one numbering.
  uint64_t GetArrayEntryIndex(const std::string& key) override { return sink_->NextArrayIndex(sink_->Intern(key)); }
  uint64_t IncrementArrayEntryIndex(const std::string& key) override {
    return sink_->IncrementArrayIndex(sink_->Intern(key));
  }
  LazyDecodedMessage* LookupInternedMessage(uint32_t kind, uint64_t iid) override {
    return state_->generation ? state_->generation->FindInterned(kind, iid) : nullptr;
  }

 private:
  void Add(const ArgKey& key, const ArgValue& value) { sink_->Add(key.flat_key, key.key, value); }

  EventImportState* state_;
  ArgumentSink* sink_;
};

// The decoded interned entry of (kind, iid), or null.
const IndexedFieldDecoder* FindInternedEntry(SequenceStateGeneration* generation, uint32_t kind, uint64_t iid) {
  // The iid 0 means "not set" and is not looked up. The message is decoded on first use through
  // GetDecodedMessage().
  LazyDecodedMessage* entry = generation && iid != 0 ? generation->FindInterned(kind, iid) : nullptr;
  return entry ? &GetDecodedMessage(*entry) : nullptr;
}

// Looks up the location before it adds anything, so a missing entry leaves no partial arguments.
// The caller counts the error and goes on with the event's other arguments.
TraceStatus AttachSourceLocationById(EventImportState& state, uint64_t iid, ArgumentSink* sink) {
  const IndexedFieldDecoder* location = FindInternedEntry(state.generation, kInternedSourceLocations, iid);
  if (!location)
    return MakeErrorStatus("source location " + std::to_string(iid) + " is not interned");
  const EventArgKeys& keys = state.parser->keys();
  sink->Add(keys.source_file, ArgValue::String(sink->Intern(RewriteFileName(location->GetString(2)))));
  sink->Add(keys.source_function, ArgValue::String(sink->Intern(location->GetString(3))));
  sink->Add(keys.source_line, ArgValue::Uint(location->Get(4).as_uint32()));
  return TraceStatus::Ok();
}

// Differs from the lookup by id in that the iid sits in field 1 of a nested message and the values
// go under the "location." keys, so an event may carry both kinds without a clash.
TraceStatus AttachNestedSourceLocation(EventImportState& state, const ProtoFieldView& field, ArgumentSink* sink) {
  const IndexedFieldDecoder nested = DecodeBytes(field, 1);
  const uint64_t iid = nested.Get(1).as_uint64();
  const IndexedFieldDecoder* location = FindInternedEntry(state.generation, kInternedSourceLocations, iid);
  if (!location)
    return MakeErrorStatus("the event's location " + std::to_string(iid) + " is not interned");
  const EventArgKeys& keys = state.parser->keys();
  sink->Add(keys.location_file, ArgValue::String(sink->Intern(RewriteFileName(location->GetString(2)))));
  sink->Add(keys.location_function, ArgValue::String(sink->Intern(location->GetString(3))));
  sink->Add(keys.location_line, ArgValue::Uint(location->Get(4).as_uint32()));
  return TraceStatus::Ok();
}

// Log priorities 1 to 7 keep their values; anything else is 0.
uint32_t MapLogPriority(int64_t priority) { return priority >= 1 && priority <= 7 ? static_cast<uint32_t>(priority) : 0; }

// Writes a log message twice: as arguments of the event and as a row of `table34`. The row is
// inserted last, so a message whose location is not interned has its body argument but no row.
TraceStatus ImportLogMessage(EventImportState& state, const ProtoFieldView& field, ArgumentSink* sink) {
  if (!state.utid)
    return MakeErrorStatus("a log message without a thread");
  const IndexedFieldDecoder message = DecodeBytes(field, 3);
  const uint64_t body_iid = message.Get(2).as_uint64();
  const IndexedFieldDecoder* body = FindInternedEntry(state.generation, kInternedLogBodies, body_iid);
  if (!body)
    return MakeErrorStatus("log message body " + std::to_string(body_iid) + " is not interned");
  const EventArgKeys& keys = state.parser->keys();
  const StringId body_id = sink->Intern(body->GetString(2));
  sink->Add(keys.log_body, ArgValue::String(body_id));
  StringId tag = kNullStringId;
  if (message.Has(1)) {
    const uint64_t location_iid = message.Get(1).as_uint64();
    const IndexedFieldDecoder* location = FindInternedEntry(state.generation, kInternedSourceLocations, location_iid);
    if (!location)
      return MakeErrorStatus("the source location " + std::to_string(location_iid) + " of a log message is not interned");
    const std::string_view file = location->GetString(2);
    tag = sink->Intern(std::string(file) + ":" + std::to_string(location->Get(4).as_uint32()));
    sink->Add(keys.log_file, ArgValue::String(sink->Intern(file)));
    sink->Add(keys.log_function, ArgValue::String(sink->Intern(location->GetString(3))));
    sink->Add(keys.log_line, ArgValue::Int(location->Get(4).as_uint32()));
  }
  // The row gets priority 4 when the message has none, but no priority argument is added in that
  // case. A priority of 9 that is present maps to 0 and is written as 0 in both places.
  uint32_t priority = 4;
  if (message.Has(3)) {
    priority = MapLogPriority(message.Get(3).as_int64());
    sink->Add(keys.log_priority, ArgValue::Int(priority));
  }
  Table34::Row row;
  row.timestamp = state.timestamp;
  row.thread = *state.utid;
  row.col_082 = priority;
  row.col_083 = tag;
  row.col_084 = body_id;
  state.storage->table34.Insert(row);
  return TraceStatus::Ok();
}

// Collects the arguments of one event. Its parts are independent: a failing part raises the error
// counter and the rest still runs, so one bad reference does not cost the event its other
// arguments.
void AddEventArguments(EventImportState& state, ArgumentSink* sink) {
  TraceStats& stats = state.context->stats;
  const SlotFieldDecoder& event = *state.event;
  auto count = [&](const TraceStatus& status) {
    if (!status.ok)
      ++stats.track_event_parser_errors;
  };
  // Shortcut for events that carry no argument field. The constructor of EventPacketParser lists
  // the fields read here, so a new field has to be added there too.
  if (!state.parser->MayAddArguments(event)) {
    if (state.passthrough_utid)
      sink->Add(state.parser->keys().legacy_passthrough_thread, ArgValue::Uint(*state.passthrough_utid),
                ArgumentSink::Policy::kKeepExisting);
    return;
  }
  if (event.Has(34))
    count(AttachSourceLocationById(state, event.Get(34).as_uint64(), sink));
  if (const ProtoFieldView location = event.GetBytes(5); location.valid())
    count(AttachNestedSourceLocation(state, location, sink));
  if (const ProtoFieldView log = event.GetBytes(21); log.valid())
    count(ImportLogMessage(state, log, sink));
  // Field 28 (a screenshot-like payload in other recorders) has no importer here.
  if (const ProtoFieldView processes = event.GetBytes(49); processes.valid()) {
    // Each listed pid is turned into a process, created if it is new, and recorded as seen at the
    // event's time.
    const IndexedFieldDecoder list = DecodeBytes(processes, 1);
    list.ForEach(1, [&](const ProtoFieldView& pid) {
      const UniquePid upid = state.context->process_tracker.GetOrCreateProcess(pid.as_uint32());
      state.parser->RecordProcessSeen(state.timestamp, upid);
    });
  }

  EventArgsWriter writer(&state, sink);
  ProtoArgsParser& reader = state.parser->args_parser();
  // The reader walks the event only when it has something to find: a field to flatten or one the
  // schema may not describe.
  if (state.parser->NeedsArgumentReader(event)) {
    // The count of undescribed fields is separate from the status: such fields raise their own
    // statistic and are not parser errors.
    int undescribed = 0;
    count(reader.ParseMessage(kTrackEventTypeName, state.event_bytes, &state.parser->reflected_fields(), writer,
                              &undescribed));
    if (undescribed > 0)
      stats.track_event_undescribed_extensions += static_cast<uint64_t>(undescribed);
  }

  if (event.Has(4)) {
    // `level` looks unused but has to live through the loop: while it exists, the annotations are
    // written below the "debug" key.
    ProtoArgsParser::KeyLevel level = reader.EnterDictionaryKey(kDebugPrefix);
    event.ForEach(4, [&](const ProtoFieldView& annotation) {
      count(state.parser->annotations().ParseDebugAnnotation(annotation.as_string_view(), writer));
    });
  }
  // Comes after the annotations and with kKeepExisting, so a value already stored under this key
  // is not replaced by the derived thread.
  if (state.passthrough_utid)
    sink->Add(state.parser->keys().legacy_passthrough_thread, ArgValue::Uint(*state.passthrough_utid),
              ArgumentSink::Policy::kKeepExisting);
}

// ---- overrides of the argument-message reader ----

std::optional<TraceStatus> AttachSourceLocationFields(const std::string& prefix, const ProtoFieldView& field,
                                                      ArgsParseDelegate& delegate) {
  // Overrides receive the general delegate type. With a delegate other than EventArgsWriter there
  // is no event state to look anything up in, and the empty result declines the field.
  auto* writer = dynamic_cast<EventArgsWriter*>(&delegate);
  if (!writer)
    return std::nullopt;
  LazyDecodedMessage* entry = writer->LookupInternedMessage(kInternedSourceLocations, field.as_uint64());
  // An iid without an entry is declined rather than reported as an error, which leaves the field
  // to the reader's ordinary handling.
  if (!entry)
    return std::nullopt;
  const IndexedFieldDecoder& location = GetDecodedMessage(*entry);
  writer->AddString({prefix + ".file_name", prefix + ".file_name"}, RewriteFileName(location.GetString(2)));
  writer->AddString({prefix + ".function_name", prefix + ".function_name"}, location.GetString(3));
  if (location.Has(4))
    writer->AddInteger({prefix + ".line_number", prefix + ".line_number"}, location.Get(4).as_uint32());
  return TraceStatus::Ok();
}

// Replaces the iid of a code location by the row of its mapping and its relative pc. This takes
// two lookups, first the location and then the mapping named in its field 2; if either fails, the
// field is declined and nothing has been written.
std::optional<TraceStatus> AttachCodeLocation(const std::string& prefix, const ProtoFieldView& field,
                                              ArgsParseDelegate& delegate) {
  auto* writer = dynamic_cast<EventArgsWriter*>(&delegate);
  if (!writer)
    return std::nullopt;
  LazyDecodedMessage* entry = writer->LookupInternedMessage(kInternedCodeLocations, field.as_uint64());
  if (!entry)
    return std::nullopt;
  const IndexedFieldDecoder& location = GetDecodedMessage(*entry);
  // The mapping the location lies in, through the sequence's interned mappings.
  EventImportState* state = writer->state();
  LazyDecodedMessage* mapping =
      state->generation ? state->generation->FindInterned(kInternedMappings, location.Get(2).as_uint64()) : nullptr;
  if (!mapping)
    return std::nullopt;
  // The mapping is interned through the profile tracker, so the argument holds a table row instead
  // of an iid that has a meaning only within its sequence.
  SequenceProfileTracker profiles(state->context);
  const std::optional<uint32_t> row = profiles.InternProfileMapping(
      location.Get(2).as_uint64(), DecodeProfileMapping(GetDecodedMessage(*mapping)), state->generation);
  if (!row)
    return std::nullopt;
  writer->AddUnsignedInteger({prefix + ".mapping", prefix + ".mapping"}, *row);
  writer->AddUnsignedInteger({prefix + ".rel_pc", prefix + ".rel_pc"}, location.Get(3).as_uint64());
  return TraceStatus::Ok();
}

// Used for its side effect: it notes the process as seen and then declines the field.
std::optional<TraceStatus> RecordListedProcessOverride(EventPacketParser* parser, const ProtoFieldView& field,
                                                       ArgsParseDelegate& delegate) {
  auto* writer = dynamic_cast<EventArgsWriter*>(&delegate);
  if (!writer)
    return std::nullopt;
  const UniquePid upid = parser->context()->process_tracker.GetOrCreateProcess(field.as_uint32());
  parser->RecordProcessSeen(writer->packet_timestamp(), upid);
  return std::nullopt;  // the pid is written as an ordinary argument too
}

// ---- category, name ----

// The interned name (field 2, empty when absent) of the entry (kind, iid): interned once per entry.
std::optional<StringId> InternedEntryName(EventImportState& state, uint32_t kind, uint64_t iid) {
  LazyDecodedMessage* entry = state.generation && iid != 0 ? state.generation->FindInterned(kind, iid) : nullptr;
  if (!entry)
    return std::nullopt;
  // The entry's spare word caches the string id plus one, so that 0 can mean "not interned yet"
  // and the id 0 remains storable. An id of 41 is kept as 42 and read back as 41.
  if (entry->word() == 0)
    entry->set_word(uint64_t{state.storage->string_interner()->Intern(GetDecodedMessage(*entry).GetString(2))} + 1);
  return static_cast<StringId>(entry->word() - 1);
}

// The one interned category of an event that names exactly one (field 3, unpacked) and no
// category by name; null otherwise.
std::optional<uint64_t> SingleCategoryIid(const SlotFieldDecoder& event) {
  // Get(3) alone cannot show that there is just one value, hence the IsRepeated() test. Packed
  // values are not varint fields and take the general path in ResolveEventCategory().
  const ProtoFieldView last = event.Get(3);
  if (!last.valid() || last.type() != tracing::proto::WireType::kVarInt || event.Has(22))
    return std::nullopt;
  return event.IsRepeated(3) ? std::nullopt : std::optional<uint64_t>(last.as_uint64());
}

// Yields one string id for the categories of an event. A single interned category takes a short
// path with a cached id; otherwise ids and inline names are gathered and joined. An event with
// neither has the null category.
StringId ResolveEventCategory(EventImportState& state) {
  StringInterner* strings = state.storage->string_interner();
  if (const std::optional<uint64_t> iid = SingleCategoryIid(*state.event)) {
    if (const std::optional<StringId> name = InternedEntryName(state, kInternedEventCategories, *iid))
      return *name;
    // A lone id without an entry stays visible by its number: iid 7 gives "unknown(7)". In a list
    // of several categories such ids are left out instead.
    return strings->Intern("unknown(" + std::to_string(*iid) + ")");
  }
  std::vector<uint64_t> ids;
  std::vector<std::string_view> names;
  if (!state.event->Has(3) && !state.event->Has(22))
    return kNullStringId;
  // One pass over the event for both fields.
  ProtoDecoder decoder(state.event->begin(), static_cast<size_t>(state.event->end() - state.event->begin()));
  for (ProtoFieldView field = ReadNextProtoField(decoder); field.valid(); field = ReadNextProtoField(decoder)) {
    if (field.id() == 22) {
      names.push_back(field.as_string_view());
      continue;
    }
    // AppendVarints() takes packed and unpacked values alike, so a packed list with one element
    // also ends up in the single-id case below.
    if (field.id() == 3)
      AppendVarints(field, &ids);
  }
  auto lookup = [&](uint64_t iid) -> std::optional<std::string_view> {
    const IndexedFieldDecoder* entry = FindInternedEntry(state.generation, kInternedEventCategories, iid);
    if (!entry)
      return std::nullopt;
    return entry->GetString(2);
  };
  if (ids.size() == 1 && names.empty()) {
    if (const std::optional<std::string_view> name = lookup(ids[0]))
      return strings->Intern(*name);
    return strings->Intern("unknown(" + std::to_string(ids[0]) + ")");
  }
  if (ids.empty() && names.size() == 1)
    return strings->Intern(names[0]);
  // Interned categories come first and inline names after them, whatever their order in the event.
  // With iid 1 = "a", iid 9 unknown and the inline name "b", the result is "a" and "b" with one
  // separator between them.
  if (ids.size() + names.size() >= 2) {
    std::string joined;
    auto append = [&](std::string_view part) {
      if (!joined.empty())
        joined.push_back(kCategorySeparator);
      joined.append(part);
    };
    for (uint64_t iid : ids) {
      if (const std::optional<std::string_view> name = lookup(iid))
        append(*name);
    }
    for (std::string_view name : names)
      append(name);
    // When no id resolves and no name adds text, the event has no category rather than an empty
    // one.
    return joined.empty() ? kNullStringId : strings->Intern(joined);
  }
  return kNullStringId;
}

// The legacy name id (legacy field 1), else the event's (field 10), through the interned names;
// else the inline name (field 23).
StringId ResolveEventName(EventImportState& state) {
  StringInterner* strings = state.storage->string_interner();
  // A legacy id of 0 counts as absent, so the event's own field 10 is tried next.
  uint64_t iid = state.legacy->Get(1).as_uint64();
  if (iid == 0)
    iid = state.event->Get(10).as_uint64();
  if (iid != 0) {
    // Once an iid is given, the inline name is not consulted: an iid without an entry leaves the
    // event unnamed even if field 23 is present.
    LazyDecodedMessage* entry = state.generation ? state.generation->FindInterned(kInternedEventNames, iid) : nullptr;
    if (!entry)
      return kNullStringId;
    // The name's id is kept once interned; an entry without a name (field 2) names nothing.
    if (entry->word() == 0) {
      const IndexedFieldDecoder& decoded = GetDecodedMessage(*entry);
      if (!decoded.Has(2))
        return kNullStringId;
      // Stored as id plus one, the same form InternedEntryName() uses for its entries.
      entry->set_word(uint64_t{strings->Intern(decoded.GetString(2))} + 1);
    }
    return static_cast<StringId>(entry->word() - 1);
  }
  if (state.event->Has(23))
    return strings->Intern(state.event->GetString(23));
  return kNullStringId;
}

// ---- tracks ----

bool IsAsyncPhase(char phase) { return std::string_view("benSTpF").find(phase) != std::string_view::npos; }

// Chooses the track, thread and process of an event in two steps. First comes the track from the
// uuid, the legacy thread ids or the sequence's default thread; then a legacy phase may move the
// event to an asynchronous or instant track. The second step relies on the thread and process
// found by the first, so the order matters.
TraceStatus AssociateEventTrack(EventImportState& state) {
  TrackEventModule& module = *state.module;
  DescriptorTrackResolver& resolver = module.resolver();
  ProcessThreadTracker& processes = state.context->process_tracker;
  const SlotFieldDecoder& event = *state.event;
  const IndexedFieldDecoder& legacy = *state.legacy;

  // The event's own uuid wins over the sequence defaults, even when it is 0. An explicit 0 is thus
  // the way to turn off a default track.
  if (event.Has(11))
    state.track_uuid = event.Get(11).as_uint64();
  else if (state.defaults && state.defaults->Has(11))
    state.track_uuid = state.defaults->Get(11).as_uint64();
  else
    state.track_uuid = 0;

  // The sequence's default thread, if any (all zero when none).
  const bool default_thread = state.default_thread_valid();
  const SequenceStateGeneration::DefaultThread default_ids =
      default_thread ? *state.generation->default_thread() : SequenceStateGeneration::DefaultThread{};
  // May be called only when `default_thread` is true, since it dereferences the generation.
  // Creating or updating the thread is put off until a branch needs it.
  auto default_utid = [&] {
    return UpdateThread(&processes, static_cast<uint32_t>(default_ids.tid), static_cast<uint32_t>(default_ids.pid),
                        state.generation->thread_memo());
  };

  if (state.track_uuid != 0) {
    std::optional<uint32_t> track = resolver.GetDescriptorTrack(state.track_uuid, state.name, state.sequence_id);
    // The uuid may be used before a descriptor for it was seen. A reservation with parent 0 and
    // the event's name makes it resolvable, and the second lookup must then succeed or the check
    // fails.
    if (!track) {
      resolver.ReserveChildTrack(state.track_uuid, 0, state.name);
      track = resolver.GetDescriptorTrack(state.track_uuid, state.name, state.sequence_id);
      TRACING_CHECK(track) << "track " << state.track_uuid << " does not resolve after its reservation";
    }
    state.track_id = *track;
    const std::optional<ResolvedTrackScope> scope = resolver.ResolveUuid(state.track_uuid);
    if (scope && scope->scope == ResolvedTrackScope::kThread) {
      state.utid = scope->utid;
      state.upid = processes.ProcessOfThread(scope->utid);
    } else if (scope && scope->scope == ResolvedTrackScope::kProcess) {
      state.upid = scope->upid;
      if (default_thread) {
        const UniqueTid utid = default_utid();
        // The sequence's thread is noted on a process track only if it belongs to that very
        // process.
        if (processes.ProcessOfThread(utid) == state.upid)
          state.passthrough_utid = utid;
      }
    } else {
      TrackTable& tracks = state.storage->track_table;
      // A track that belongs to no thread or process takes the name of the first named event on
      // it. Later events find the name set and leave it alone.
      if (const std::optional<uint32_t> row = tracks.FindRowOfId(state.track_id);
          row && tracks.name_store().Get(*row) == kNullStringId)
        tracks.mutable_name_store().Set(*row, state.name);
      if (default_thread)
        state.passthrough_utid = default_utid();
    }
  } else {
    // Reached only when the uuid is 0. An event without field 11 goes to the sequence's default
    // thread if there is one. An explicit uuid of 0 together with an event type goes to the
    // default descriptor track, unless the legacy message names a pid, or a tid on a sequence with
    // a default thread.
    const bool fallback = ((!event.Has(11) || event.Get(9).as_uint64() == 0) && default_thread) ||
                          legacy.Has(18) || (legacy.Has(19) && default_thread);
    if (fallback) {
      int32_t pid = default_ids.pid;
      int32_t tid = default_ids.tid;
      // A legacy pid replaces the process, and the default tid no longer applies to it, so the tid
      // becomes -1 until legacy field 19 supplies one. With pid 10 and no tid, the thread is
      // looked up as (-1, 10).
      if (legacy.Has(18)) {
        pid = legacy.Get(18).as_int32();
        tid = -1;
      }
      if (legacy.Has(19))
        tid = legacy.Get(19).as_int32();
      const UniqueTid utid =
          state.generation
              ? UpdateThread(&processes, static_cast<uint32_t>(tid), static_cast<uint32_t>(pid),
                             state.generation->thread_memo())
              : UpdateThread(&processes, static_cast<uint32_t>(tid), static_cast<uint32_t>(pid));
      state.utid = utid;
      SequenceStateGeneration::ThreadTrackMemo* memo =
          state.generation ? state.generation->thread_track_memo() : nullptr;
      // Consecutive events of a sequence mostly share a thread, so the last result is reused. It
      // holds only while the tracker's version is unchanged, because the thread's process may
      // change between events.
      if (memo && memo->version == processes.version() && memo->utid == utid) {
        state.upid = memo->upid;
        state.track_id = memo->track;
      } else {
        state.upid = processes.ProcessOfThread(utid);
        state.track_id = module.tracks().ThreadTrack(utid);
        // Kept only while the tracker holds the thread's process itself (its version then moves
        // with every change of it).
        if (memo && processes.KeepsProcessOf(utid))
          *memo = {processes.version(), utid, state.upid, state.track_id};
      }
    } else {
      state.track_id = resolver.DefaultDescriptorTrack();
    }
  }

  // Typed events without a legacy phase are finished here; what follows handles legacy phases
  // only.
  if (!legacy.Has(2))
    return TraceStatus::Ok();
  const char phase = static_cast<char>(legacy.Get(2).as_uint64());
  if (IsAsyncPhase(phase)) {
    uint64_t source_id;
    bool process_scoped = false;
    std::optional<UniquePid> upid;
    // The first id present decides, in the order unscoped, global, process-local. An unscoped id
    // takes the process along if there is one, a global id drops it, and a local id fails without
    // one, since equal local ids of two processes must not share a track.
    if (legacy.Has(6)) {
      source_id = legacy.Get(6).as_uint64();
      upid = state.upid;
    } else if (legacy.Has(11)) {
      source_id = legacy.Get(11).as_uint64();
    } else if (legacy.Has(10)) {
      if (!state.upid)
        return MakeErrorStatus("a process-scoped id without a process");
      source_id = legacy.Get(10).as_uint64();
      process_scoped = true;
      upid = state.upid;
    } else {
      return MakeErrorStatus("an asynchronous legacy event without an id");
    }
    // Phases S, T, p and F are told apart by event name, while b, e and n are told apart by
    // category. The choice goes into the track's scope, so begin and end events have to agree on
    // it to meet on the same track.
    const bool by_name = std::string_view("STpF").find(phase) != std::string_view::npos;
    StringId scope = by_name ? state.name : state.category;
    if (legacy.Has(7)) {
      // An explicit scope is combined with the category, so the same scope text in two categories
      // gives two different scopes.
      const std::string text = std::string(state.Text(state.category).value_or("")) + kIdScopeSeparator +
                               std::string(legacy.GetString(7));
      scope = state.storage->string_interner()->Intern(text);
    }
    state.track_id = module.tracks().LegacyAsyncTrack(state.name, upid, source_id, process_scoped, scope);
    // The slice leaves the thread's track, so the thread is remembered as an argument.
    state.passthrough_utid = state.utid;
  } else if (phase == 'I' || phase == 'i') {
    // Legacy field 14 gives the scope of an instant. For global and process scope the thread moves
    // from `utid` to `passthrough_utid`, because the row no longer lies on a thread track.
    switch (legacy.Get(14).as_uint64()) {
      case 1:  // global
        state.track_id = module.tracks().GlobalInstantTrack();
        state.passthrough_utid = state.utid;
        state.utid.reset();
        break;
      case 2:  // process
        if (!state.upid)
          return MakeErrorStatus("a process-scoped instant without a process");
        state.track_id = module.tracks().ProcessInstantTrack(*state.upid);
        state.passthrough_utid = state.utid;
        state.utid.reset();
        break;
      case 3:  // thread
        if (!state.utid)
          return MakeErrorStatus("a thread-scoped instant without a thread");
        break;
      default:  // unspecified: where the event already is
        break;
    }
  }
  return TraceStatus::Ok();
}

// ---- rows ----

using ArgsCallback = SliceNester::ArgsCallback;

// The callbacks hold the state by reference, so the slice nester has to run them before the import
// of this event returns; a stored copy would refer to a dead object.
ArgsCallback AddEventArgsCallback(EventImportState& state) {
  return [&state](ArgumentSink* sink) { AddEventArguments(state, sink); };
}
// The phase is added after the event's own arguments. It records which legacy phase a row came
// from where the row alone does not show it, as with the zero-length rows of n, T, p, i and I.
ArgsCallback AddArgsWithPhase(EventImportState& state, char phase) {
  return [&state, phase](ArgumentSink* sink) {
    AddEventArguments(state, sink);
    sink->Add(state.parser->keys().legacy_phase, ArgValue::String(sink->Intern(std::string(1, phase))));
  };
}
ArgsCallback AddArgsWithMarkPhase(EventImportState& state, char phase) {
  return [&state, phase](ArgumentSink* sink) {
    AddEventArguments(state, sink);
    if (phase == 'R')
      sink->Add(state.parser->keys().legacy_phase, ArgValue::String(sink->Intern("R")));
  };
}
// Phase b is the ordinary begin and gets no phase argument; in practice this marks rows begun by
// S.
ArgsCallback AddArgsWithAsyncBeginPhase(EventImportState& state, char phase) {
  return [&state, phase](ArgumentSink* sink) {
    AddEventArguments(state, sink);
    if (phase != 'b')
      sink->Add(state.parser->keys().legacy_phase, ArgValue::String(sink->Intern(std::string(1, phase))));
  };
}

// The row is built once by the caller and inserted from where it is.
std::optional<uint32_t> AddScopedSliceRow(SliceNester& slices, TableStore* /*storage*/, SliceTable::Row&& row,
                                          const ArgsCallback& args) {
  // The name is mapped just before the row is stored, so begins, complete events and instants all
  // pass through the same mapping.
  row.name = slices.MapName(row.name);
  return slices.StartSlice(args, row);
}
std::optional<uint32_t> BeginSliceRow(SliceNester& slices, TableStore* storage, SliceTable::Row&& row,
                                      const ArgsCallback& args) {
  // A duration of -1 marks a slice that is still open; a later end event supplies the real one.
  row.duration = -1;
  return AddScopedSliceRow(slices, storage, std::move(row), args);
}

// Fills the columns that all slice rows share. Callers pass -1 for an open slice, 0 for an instant
// or the known length of a complete event. Thread clocks are copied as they are, unset values
// included.
SliceTable::Row SliceRowOf(const EventImportState& state, int64_t duration) {
  SliceTable::Row row;
  row.timestamp = state.timestamp;
  row.duration = duration;
  row.track = state.track_id;
  row.category = state.category;
  row.name = state.name;
  row.thread_timestamp = state.thread_timestamp;
  row.thread_instr_count = state.thread_instruction_count;
  return row;
}

// Keeps a legacy event that has no slice form as a raw row, with its fields as arguments, so that
// its content is still there to be read. The row needs a thread and is inserted first, since the
// argument set is attached to it by row number at the end.
TraceStatus WriteRawLegacyRow(EventImportState& state) {
  if (!state.utid)
    return MakeErrorStatus("a raw legacy event without a thread");
  const EventArgKeys& keys = state.parser->keys();
  const IndexedFieldDecoder& legacy = *state.legacy;
  RawEventTable::Row row;
  row.timestamp = state.timestamp;
  row.name = keys.raw_legacy_event;
  row.col_013 = 0;
  row.thread = *state.utid;
  const uint32_t raw_row = state.storage->raw_event_table.Insert(row).row;

  ArgumentSink sink(state.storage);
  sink.Add(keys.legacy_category, ArgValue::String(state.category));
  sink.Add(keys.legacy_name, ArgValue::String(state.name));
  sink.Add(keys.legacy_phase,
           ArgValue::String(sink.Intern(std::string(1, static_cast<char>(legacy.Get(2).as_uint64())))));
  // Legacy durations are in microseconds and the key is in nanoseconds, hence the factor: 25
  // becomes 25000.
  if (legacy.Has(3))
    sink.Add(keys.legacy_duration, ArgValue::Int(legacy.Get(3).as_int64() * 1000));
  // A thread duration is written only beside a thread timestamp, and the instruction delta below
  // only beside an instruction count, as each has no meaning without its starting value.
  if (state.thread_timestamp) {
    sink.Add(keys.legacy_thread_timestamp, ArgValue::Int(*state.thread_timestamp));
    if (legacy.Has(4))
      sink.Add(keys.legacy_thread_duration, ArgValue::Int(legacy.Get(4).as_int64() * 1000));
  }
  if (state.thread_instruction_count) {
    sink.Add(keys.legacy_instruction_count, ArgValue::Int(*state.thread_instruction_count));
    if (legacy.Has(15))
      sink.Add(keys.legacy_instruction_delta, ArgValue::Int(legacy.Get(15).as_int64()));
  }
  if (legacy.Get(9).as_uint64() != 0)
    sink.Add(keys.legacy_use_async_tts, ArgValue::Bool(true));
  // At most one id is written, tried in the same order as in AssociateEventTrack().
  if (legacy.Has(6))
    sink.Add(keys.legacy_unscoped_id, ArgValue::Uint(legacy.Get(6).as_uint64()));
  else if (legacy.Has(11))
    sink.Add(keys.legacy_global_id, ArgValue::Uint(legacy.Get(11).as_uint64()));
  else if (legacy.Has(10))
    sink.Add(keys.legacy_local_id, ArgValue::Uint(legacy.Get(10).as_uint64()));
  if (!legacy.GetString(7).empty())
    sink.Add(keys.legacy_id_scope, ArgValue::String(sink.Intern(legacy.GetString(7))));
  AddEventArguments(state, &sink);
  // Flush() comes after all arguments are added and yields the set that the raw row refers to.
  state.storage->raw_event_table.mutable_argument_set_store().Set(raw_row, sink.Flush());
  return TraceStatus::Ok();
}

// Handles phase M. Thread and process names go to the tracker or the process table; other metadata
// events become raw rows. A raw row that cannot be written is not counted as an error here.
TraceStatus ImportNamingMetadataEvent(EventImportState& state) {
  if (state.name == kNullStringId)
    return MakeErrorStatus("a metadata event without a name");
  const std::string_view name = *state.Text(state.name);
  const bool thread_name = name == kThreadNameEvent;
  if (!thread_name && name != kProcessNameEvent) {
    TraceStatus status = WriteRawLegacyRow(state);
    (void)status;
    return TraceStatus::Ok();
  }
  // The thread or process was determined by AssociateEventTrack(), so a naming event applies to
  // the event's own thread or process.
  if (thread_name ? !state.utid : !state.upid)
    return MakeErrorStatus(thread_name ? "a thread-name event without a thread" : "a process-name event without a process");
  std::optional<std::string_view> value;
  state.event->ForEach(4, [&](const ProtoFieldView& field) {
    // Only the first annotation counts, and its string value (field 6) is the new name.
    if (value)
      return;
    const IndexedFieldDecoder annotation = DecodeBytes(field, kAnnotationHighestId);
    value = annotation.GetString(6);
  });
  if (!value)
    return MakeErrorStatus("a naming metadata event without an annotation");
  // An empty text leaves the current name in place and is not an error.
  if (!value->empty()) {
    const StringId id = state.storage->string_interner()->Intern(*value);
    if (thread_name)
      state.context->process_tracker.UpdateThreadName(*state.utid, id, 3);
    else
      state.storage->process_table.mutable_name_store().Set(*state.upid, id);
  }
  return TraceStatus::Ok();
}

// The slice `slice_id` ends now: its thread duration and instruction delta.
void SetThreadEnd(EventImportState& state, std::optional<uint32_t> slice_id) {
  if (!slice_id)
    return;
  SliceTable& slices = state.storage->slice_table;
  const std::optional<uint32_t> row = slices.FindRowOfId(*slice_id);
  if (!row)
    return;
  if (state.thread_timestamp)
    if (const std::optional<int64_t> start = slices.thread_timestamp_store().Get(*row))
      slices.mutable_thread_duration_store().Set(*row, *state.thread_timestamp - *start);
  if (state.thread_instruction_count)
    if (const std::optional<int64_t> start = slices.thread_instr_count_store().Get(*row))
      slices.mutable_thread_instr_delta_store().Set(*row, *state.thread_instruction_count - *start);
}

TraceStatus ImportPhase(EventImportState& state, char phase, bool typed) {
  SliceNester& slices = state.module->slices();
  TableStore* storage = state.storage;
  const IndexedFieldDecoder& legacy = *state.legacy;
  // B lies below the range E to X tested next, so without this branch begins would be written as
  // raw rows.
  if (phase == 'B') {
    BeginSliceRow(slices, storage, SliceRowOf(state, -1), AddEventArgsCallback(state));
    return TraceStatus::Ok();
  }
  // Letters outside the two ranges, such as C, go straight to raw rows. Letters inside them
  // without a case, such as s, reach the same result through the default branch.
  const bool upper = phase >= 'E' && phase <= 'X';
  const bool lower = phase >= 'b' && phase <= 't';
  if (!upper && !lower)
    return WriteRawLegacyRow(state);
  switch (phase) {
    case 'E':
      // EndSlice() answers the slice it closed, if any, and its start values are then used for the
      // thread figures.
      SetThreadEnd(state, slices.EndSlice(state.timestamp, state.track_id, state.category, state.name,
                                          AddEventArgsCallback(state)));
      return TraceStatus::Ok();
    case 'X': {
      // A complete event brings its own length, in microseconds: a duration of 5 gives 5000 ns.
      // Its thread duration is kept only if the event also has a thread timestamp.
      SliceTable::Row row = SliceRowOf(state, legacy.Get(3).as_int64() * 1000);
      if (state.thread_timestamp && legacy.Has(4))
        row.thread_duration = legacy.Get(4).as_int64() * 1000;
      if (state.thread_instruction_count && legacy.Has(15))
        row.thread_instr_delta = legacy.Get(15).as_int64();
      AddScopedSliceRow(slices, storage, std::move(row), AddEventArgsCallback(state));
      return TraceStatus::Ok();
    }
    case 'I':
    case 'i':
      // Only an instant that came with a legacy phase records the phase; a typed one has none to
      // record.
      AddScopedSliceRow(slices, storage, SliceRowOf(state, 0),
                        typed ? AddEventArgsCallback(state) : AddArgsWithPhase(state, phase));
      return TraceStatus::Ok();
    case 'R':
      AddScopedSliceRow(slices, storage, SliceRowOf(state, 0), AddArgsWithMarkPhase(state, phase));
      return TraceStatus::Ok();
    case 'M':
      return ImportNamingMetadataEvent(state);
    case 'b':
    case 'S':
      BeginSliceRow(slices, storage, SliceRowOf(state, -1), AddArgsWithAsyncBeginPhase(state, phase));
      return TraceStatus::Ok();
    case 'e':
    case 'F':
      // F names the slice it ends, while e passes the null name and leaves only the category and
      // track for the match.
      SetThreadEnd(state, slices.EndSlice(state.timestamp, state.track_id, state.category,
                                          phase == 'F' ? state.name : kNullStringId, AddEventArgsCallback(state)));
      return TraceStatus::Ok();
    case 'n':
    case 'T':
    case 'p':
      AddScopedSliceRow(slices, storage, SliceRowOf(state, 0), AddArgsWithPhase(state, phase));
      return TraceStatus::Ok();
    default:
      return WriteRawLegacyRow(state);
  }
}

// Runs one event through its steps: category and name, then the track, then counters, then slices.
// The track step needs the names, and the row steps need the track. A failing step ends the
// import, and the caller counts one parser error.
TraceStatus RunEventImport(EventImportState& state) {
  const SlotFieldDecoder& event = *state.event;
  const uint64_t type = event.Get(9).as_uint64();
  const bool has_phase = state.legacy->Has(2);
  if (type == 0 && !has_phase)
    return MakeErrorStatus("a track event without a type or a legacy phase");
  state.category = ResolveEventCategory(state);
  state.name = ResolveEventName(state);
  TraceStatus status = AssociateEventTrack(state);
  if (!status.ok)
    return status;

  // The value was worked out before sorting and comes with the payload, so nothing is read from
  // the event's bytes here.
  if (type == kEventTypeCounter) {
    CounterTable::Row row;
    row.timestamp = state.timestamp;
    row.track = state.track_id;
    row.value = state.payload->counter_value;
    state.storage->counter_table.Insert(row);
  }
  // Extra counters ride on any event: values on the tracks of fields 31 and 45, in that order.
  if (state.payload->extra_counter_count != 0) {
    std::vector<uint64_t> uuids;
    // Values and tracks are matched by position, so field 31 has to be read before 45. For each
    // field separately, the event's own list replaces the one from the defaults: an event with
    // only field 45 still uses the default list of field 31.
    for (uint32_t field : {31u, 45u}) {
      const auto add = [&](const ProtoFieldView& f) {
        if (f.type() == tracing::proto::WireType::kVarInt)
          uuids.push_back(f.as_uint64());
      };
      if (event.Has(field) || !state.defaults)
        event.ForEach(field, add);
      else
        state.defaults->ForEach(field, add);
    }
    // Stops at the shorter of the two lists, so a value without a track or a track without a value
    // writes no row.
    for (uint32_t i = 0; i < state.payload->extra_counter_count && i < uuids.size(); ++i) {
      const std::optional<uint32_t> track =
          state.module->resolver().GetDescriptorTrack(uuids[i], kNullStringId, state.sequence_id);
      // An unknown track skips only its own value. The index moves on, so the following values
      // stay paired with their tracks.
      if (!track)
        continue;
      CounterTable::Row row;
      row.timestamp = state.timestamp;
      row.track = *track;
      row.value = (*state.payload->extra_counter_values)[i];
      state.storage->counter_table.Insert(row);
    }
  }
  // Counter events end here, even with a legacy phase: they get no slice. The extra counters above
  // have already been written.
  if (type == kEventTypeCounter)
    return TraceStatus::Ok();

  char phase;
  // An explicit legacy phase wins over the event type.
  if (has_phase)
    phase = static_cast<char>(state.legacy->Get(2).as_uint64());
  else if (type == kEventTypeSliceBegin)
    phase = 'B';
  else if (type == kEventTypeSliceEnd)
    phase = 'E';
  else if (type == kEventTypeInstant)
    phase = 'I';
  else
    return MakeErrorStatus("a track event of the unknown type " + std::to_string(type));
  return ImportPhase(state, phase, !has_phase);
}

}  // namespace

// Sets up the decoders and the state for one sorted event and runs the import. It has no status of
// its own: a failure shows up only as a raised statistic.
void ImportTrackEvent(EventPacketParser* parser, int64_t timestamp, QueuedEventPayload* payload,
                      std::string_view event_bytes, uint32_t packet_sequence_id) {
  TrackEventModule* module = parser->module();
  ImporterContext* context = parser->context();
  TraceStats& stats = context->stats;
  // The start is in microseconds and the timestamp in nanoseconds. With a start of 5, an event at
  // 4999 is dropped and one at 5000 is kept.
  if (module->dropping_mode() == 1 && module->resolver().start_of_interest_us() &&
      timestamp < *module->resolver().start_of_interest_us() * 1000) {
    ++stats.track_events_before_start_of_interest;
    return;
  }
  // Uses the field slots stored in the payload, so they must belong to these same event bytes.
  const SlotFieldDecoder event(reinterpret_cast<const uint8_t*>(event_bytes.data()), event_bytes.size(),
                               kEventHighestId, payload->event_fields);
  LazyDecodedMessage* defaults = EventDefaultsOf(payload->generation);
  // Shared by both branches below, so that the legacy decoder, whichever it is, outlives the state
  // that points to it.
  auto import = [&](const IndexedFieldDecoder& legacy) {
    EventImportState state;
    state.module = module;
    state.parser = parser;
    state.context = context;
    state.storage = &context->storage;
    state.timestamp = timestamp;
    state.payload = payload;
    state.generation = payload->generation;
    state.event_bytes = event_bytes;
    state.event = &event;
    state.legacy = &legacy;
    state.defaults = defaults ? &GetDecodedMessage(*defaults) : nullptr;
    state.thread_timestamp = payload->thread_timestamp();
    state.thread_instruction_count = payload->thread_instruction_count();
    state.sequence_id = packet_sequence_id;
    if (!RunEventImport(state).ok)
      ++stats.track_event_parser_errors;
  };
  // Most events carry no legacy message: they share one empty decoder.
  if (const ProtoFieldView field = event.GetBytes(6); field.valid()) {
    const IndexedFieldDecoder legacy(field.data(), field.size, kLegacyHighestId);
    import(legacy);
  } else {
    // An empty decoder instead of a null pointer: Has() is false and Get() reads as 0, so the
    // import code can query legacy fields without a check. It holds no data of any event and can
    // be shared.
    static const IndexedFieldDecoder kNoLegacy(nullptr, 0, kLegacyHighestId);
    import(kNoLegacy);
  }
}

void TrackEventModule::ParseTrackEvent(int64_t timestamp, QueuedEventPayload& payload, std::string_view event_bytes) {
  ImportTrackEvent(parser_.get(), timestamp, &payload, event_bytes, payload.sequence_id);
}

// Arguments the slice nester still holds back are written out here, so this has to come after the
// last event.
void TrackEventModule::NotifyEndOfTrace() { slices_.FlushPendingArguments(); }

// The resolver works on `tracks_` by pointer. The parser gets `this` while the module is still
// being built, so its constructor may store the pointer but must not call the module.
TrackEventModule::TrackEventModule(ImporterContext* context)
    : context_(context),
      tracks_(&context->storage, &context->process_tracker),
      resolver_(&context->storage, &context->process_tracker, &tracks_),
      slices_(&context->storage, &context->stats),
      parser_(std::make_unique<EventPacketParser>(context, this)) {}

// Interns the argument keys once, so that adding an argument later needs no string lookup for its
// key. It then registers the field overrides and works out which event fields call for argument
// parsing at all.
EventPacketParser::EventPacketParser(ImporterContext* context, TrackEventModule* module)
    : context_(context), module_(module), args_parser_(&context->descriptor_pool) {
  StringInterner& strings = context->strings;
  auto key = [&](const char* text) { return strings.Intern(text); };
  keys_.legacy_category = key("legacy_event.category");
  keys_.legacy_name = key("legacy_event.name");
  keys_.legacy_phase = key("legacy_event.phase");
  keys_.legacy_duration = key("legacy_event.duration_ns");
  keys_.legacy_thread_timestamp = key("legacy_event.thread_timestamp_ns");
  keys_.legacy_thread_duration = key("legacy_event.thread_duration_ns");
  keys_.legacy_instruction_count = key("legacy_event.thread_instruction_count");
  keys_.legacy_instruction_delta = key("legacy_event.thread_instruction_delta");
  keys_.legacy_use_async_tts = key("legacy_event.use_async_tts");
  keys_.legacy_unscoped_id = key("legacy_event.unscoped_id");
  keys_.legacy_local_id = key("legacy_event.local_id");
  keys_.legacy_global_id = key("legacy_event.global_id");
  keys_.legacy_id_scope = key("legacy_event.id_scope");
  keys_.legacy_passthrough_thread = key("legacy_event.passthrough_utid");
  keys_.raw_legacy_event = key(kRawLegacyEventName);
  keys_.source_file = key("source_location.file_name");
  keys_.source_function = key("source_location.function_name");
  keys_.source_line = key("source_location.line_number");
  keys_.location_file = key("location.file_name");
  keys_.location_function = key("location.function_name");
  keys_.location_line = key("location.line_number");
  keys_.log_body = key("track_event.log_message");
  keys_.log_file = key("track_event.log_message.file_name");
  keys_.log_function = key("track_event.log_message.function_name");
  keys_.log_line = key("track_event.log_message.line_number");
  keys_.log_priority = key("track_event.priority");
  keys_.process_label = key("brontile.process_label");
  keys_.category = key("cat");
  keys_.name = key("name");

  // The overrides replace interned iids by what they refer to. The prefix given here is what the
  // arguments appear under, so "task_execution.posted_from_iid" is written as
  // "task.posted_from.file_name" and its siblings.
  args_parser_.AddParsingOverrideForField(
      "task_execution.posted_from_iid",
      [](const ProtoFieldView& field, ArgsParseDelegate& sink) {
        return AttachSourceLocationFields("task.posted_from", field, sink);
      });
  args_parser_.AddParsingOverrideForField(
      "scheduled_task.posted_from_iid",
      [](const ProtoFieldView& field, ArgsParseDelegate& sink) {
        return AttachSourceLocationFields("scheduled_task.posted_from", field, sink);
      });
  args_parser_.AddParsingOverrideForField(
      "scheduled_task.code_location_iid",
      [](const ProtoFieldView& field, ArgsParseDelegate& sink) {
        return AttachCodeLocation("scheduled_task.code_location", field, sink);
      });
  // Debug annotations nested in other messages are read by the annotation parser. The lambda
  // captures `this`, so the parser object must not move after construction.
  args_parser_.AddParsingOverrideForType(
      kDebugAnnotationTypeName,
      [this](const ArgKey& key, std::string_view bytes, ArgsParseDelegate& sink) -> std::optional<TraceStatus> {
        auto* writer = dynamic_cast<EventArgsWriter*>(&sink);
        if (!writer)
          return std::nullopt;
        // The annotation's own name takes the place of the field's.
        ArgKey parent = key;
        for (std::string* text : {&parent.flat_key, &parent.key}) {
          const size_t dot = text->rfind('.');
          // Drops the last part of the key: "a.b.annotation" becomes "a.b", and a key without a
          // dot becomes empty, which puts the annotation at the top level.
          text->resize(dot == std::string::npos ? 0 : dot);
        }
        ArgKey saved = args_parser_.SwapKey(std::move(parent));
        TraceStatus status = annotations_.ParseDebugAnnotation(bytes, *writer);
        // The reader's key has to be put back whatever the status, or the fields that follow would
        // be written under the annotation's parent. For that reason the status is returned only
        // after the swap.
        args_parser_.SwapKey(std::move(saved));
        return status;
      });
  args_parser_.AddParsingOverrideForField(
      "active_processes.pid", [this](const ProtoFieldView& field, ArgsParseDelegate& sink) {
        return RecordListedProcessOverride(this, field, sink);
      });

  // Event fields without an importer of their own: flattened as they stand.
  for (uint32_t field : {24u, 25u, 49u})
    reflected_fields_.push_back(field);
  // Field numbers that the schema does not know are collected so that events carrying them still
  // go through the reader, which counts them. Without a schema the list stays empty.
  if (const MessageSchema* schema = context->descriptor_pool.FindDescriptor(kTrackEventTypeName)) {
    for (uint32_t number = 1; number <= kEventHighestId; ++number) {
      if (!schema->FindFieldByNumber(number))
        undescribed_fields_.push_back(number);
    }
  }
  argument_reader_fields_ = reflected_fields_;
  argument_reader_fields_.insert(argument_reader_fields_.end(), undescribed_fields_.begin(), undescribed_fields_.end());
  // A field can be in both lists, for example 24 when the schema does not describe it. Sorting
  // first is required, as std::unique() removes only neighbouring duplicates.
  std::sort(argument_reader_fields_.begin(), argument_reader_fields_.end());
  argument_reader_fields_.erase(std::unique(argument_reader_fields_.begin(), argument_reader_fields_.end()),
                                argument_reader_fields_.end());
  // The fields AddEventArguments() reads itself, then those of the reader.
  for (uint32_t field : {4u, 5u, 21u, 34u, 49u})
    argument_fields_ |= uint64_t{1} << field;
  // A field number of 64 or more has no bit in the mask. Setting all bits then gives up the
  // shortcut instead of missing that field.
  for (uint32_t field : argument_reader_fields_)
    argument_fields_ |= field < 64 ? uint64_t{1} << field : ~uint64_t{0};
}

bool EventPacketParser::NeedsArgumentReader(const SlotFieldDecoder& event) const {
  // Fields the slot decoder skipped count as a reason too, since they may be ones that the schema
  // does not describe.
  return event.skipped_fields() != 0 || event.HasAnyOf(argument_reader_fields_);
}

StringId EventPacketParser::ProcessTypeName(int64_t type) {
  static constexpr const char* kNames[] = {nullptr, "Browser", "Renderer", "Utility", "GPU", "Network", "Storage",
                                           "Audio"};
  // Valid types are 1 to 7: 4 gives "GPU", while 0, negative values and 8 give the null id. The
  // check also keeps the null pointer at index 0 from being interned.
  if (type <= 0 || type >= static_cast<int64_t>(std::size(kNames)))
    return kNullStringId;
  return context_->strings.Intern(kNames[type]);
}

}  // namespace trace_processor
