// Track events and track descriptors before sorting.
#include <algorithm>
#include <initializer_list>
#include <string>

#include "base/logging.h"
#include "trace_processor/importers/packet_tokenizer.h"
#include "trace_processor/importers/track_event_module.h"

namespace trace_processor {

namespace {

// Fields are decoded up to these ids, so reading a higher field needs its constant raised first.
// The descriptor's flag in field 9 sits exactly on kDescriptorHighestId.
constexpr uint32_t kEventDefaultsHighestId = 45;
constexpr uint32_t kDescriptorHighestId = 9;
constexpr uint32_t kThreadDescriptionHighestId = 8;
constexpr uint32_t kProcessDescriptionHighestId = 8;
constexpr uint32_t kCounterDescriptionHighestId = 6;

const IndexedFieldDecoder Decode(const ProtoFieldView& field, uint32_t highest_id) {
  return IndexedFieldDecoder(field.data(), field.size, highest_id);
}

// The repeated varint field `id`, packed or not.
template <typename Decoder>
std::vector<uint64_t> RepeatedVarints(const Decoder& decoder, uint32_t id) {
  std::vector<uint64_t> values;
  // Every occurrence adds to the same list, so packed runs and single values may be mixed in one
  // message.
  decoder.ForEach(id, [&](const ProtoFieldView& field) { AppendVarints(field, &values); });
  return values;
}

// The repeated double field `id`, packed or not.
template <typename Decoder>
std::vector<double> RepeatedDoubles(const Decoder& decoder, uint32_t id) {
  std::vector<double> values;
  decoder.ForEach(id, [&](const ProtoFieldView& field) {
    // A packed run counts only when its size is a multiple of 8. Otherwise the whole occurrence is
    // ignored, and the caller sees fewer values, not an error.
    if (field.type() == tracing::proto::WireType::kFixed64) {
      values.push_back(field.as_double());
    } else if (field.type() == tracing::proto::WireType::kLengthDelimited && field.size % 8 == 0) {
      for (uint32_t offset = 0; offset < field.size; offset += 8) {
        double value;
        // Copied with memcpy because the packed bytes need not be aligned for a double.
        std::memcpy(&value, field.data() + offset, 8);
        values.push_back(value);
      }
    }
  });
  return values;
}

}  // namespace

void AppendVarints(const ProtoFieldView& field, std::vector<uint64_t>* values) {
  if (field.type() != tracing::proto::WireType::kLengthDelimited) {
    values->push_back(field.as_uint64());
    return;
  }
  const uint8_t* p = field.data();
  const uint8_t* end = p + field.size;
  // Each byte gives seven bits, lowest first, and a clear top bit ends the value. The bytes 0x96
  // 0x01 give 22 + (1 << 7) = 150. The test on p in both loops keeps a value cut off at the end
  // from reading past the field.
  while (p < end) {
    uint64_t value = 0;
    for (int shift = 0; p < end && shift < 64; shift += 7) {
      value |= static_cast<uint64_t>(*p & 0x7f) << shift;
      if (!(*p++ & 0x80))
        break;
    }
    values->push_back(value);
  }
}

// The event defaults of a generation's packet defaults (field 11), or null.
LazyDecodedMessage* EventDefaultsOf(SequenceStateGeneration* generation) {
  // Null stands for both a missing generation and missing packet defaults, so callers need a
  // single check.
  LazyDecodedMessage* defaults = generation ? generation->packet_defaults() : nullptr;
  return defaults ? GetSubMessage(*defaults, kPacketTrackEvent, kEventDefaultsHighestId) : nullptr;
}

TrackEventModule::~TrackEventModule() = default;

void QueueTrackEvent(TimestampSorter* sorter, int64_t timestamp, const PacketBlob& packet, const uint8_t* event_data,
                     uint32_t event_size, const GenerationRef& generation, QueuedEventPayload&& payload) {
  // Read before the payload is moved into the sorter on the next line.
  const uint32_t sequence_id = payload.sequence_id;
  // The sorter keeps the event itself, while the sequence's queue holds only its timestamp, kind
  // and id. The append comes first because it yields that id.
  const uint64_t id = sorter->AppendTrackEvent(packet, event_data, event_size, generation, std::move(payload));
  TimestampSorter::Queue& queue = sorter->QueueForSequence(sequence_id);
  queue.Append(timestamp, kSortedTrackEvent, id);
  sorter->set_max_timestamp(std::max(sorter->max_timestamp(), queue.max_timestamp));
}

void TrackEventModule::TokenizePacket(ModuleResult* result, const IndexedFieldDecoder& packet_decoder,
                                      const PacketBlob& packet, int64_t timestamp, SequenceState* state,
                                      uint32_t field_id) {
  if (field_id == kPacketTrackEvent) {
    ReadTrackEventPacket(state, packet_decoder, packet, timestamp);
    result->handled = true;  // its status stays the fresh result's Ok
  } else if (field_id == kPacketTrackDescriptor) {
    // A stored descriptor leaves the result untouched, since ParsePacket has its own work to do on
    // the same packet. Only a dropped one is marked as handled here.
    if (!ReadTrackDescriptorPacket(state, packet_decoder, timestamp))
      *result = ModuleResult::Handled(TraceStatus::Ok());
  }
}

namespace {

// The bits of field ids below 64, for SlotFieldDecoder::MayHaveAnyOf.
constexpr uint64_t FieldBits(std::initializer_list<uint32_t> ids) {
  // Ids must be below 64, or the shift is undefined. For example, {2, 8} gives 4 + 256 = 260.
  uint64_t bits = 0;
  for (uint32_t id : ids)
    bits |= uint64_t{1} << id;
  return bits;
}

// The event's thread time (delta field 2, else absolute 17) and instruction count (delta 8, else
// absolute 20) into its payload, the deltas against the sequence's references. False when a delta
// meets references that are not valid: the event is skipped (and counted).
bool ReadThreadCounts(SequenceState* state, const SlotFieldDecoder& event, QueuedEventPayload* payload,
                      TraceStats& stats) {
  // A delta takes precedence over an absolute value, and only a delta moves the reference. The
  // validity flag does not change in here, so an event with both deltas fails at the first test,
  // before either reference has moved.
  if (event.Has(2)) {
    if (!state->timestamps_valid) {
      ++stats.track_events_skipped_invalid_incremental_state;
      return false;
    }
    // With a reference of 5000000, a delta of 3 gives 5003000, and the next delta counts from
    // there.
    state->reference_thread_time += event.Get(2).as_int64() * 1000;
    payload->set_thread_timestamp(state->reference_thread_time);
  } else if (event.Has(17)) {
    payload->set_thread_timestamp(event.Get(17).as_int64() * 1000);
  }
  // Instruction counts follow the same pattern as thread time but are not scaled by 1000.
  if (event.Has(8)) {
    if (!state->timestamps_valid) {
      ++stats.track_events_skipped_invalid_incremental_state;
      return false;
    }
    state->reference_instruction_count += event.Get(8).as_int64();
    payload->set_thread_instruction_count(state->reference_instruction_count);
  } else if (event.Has(20)) {
    payload->set_thread_instruction_count(event.Get(20).as_int64());
  }
  return true;
}

}  // namespace

void TrackEventModule::ReadTrackEventPacket(SequenceState* state, const IndexedFieldDecoder& packet,
                                            const PacketBlob& bytes, int64_t packet_timestamp) {
  TraceStats& stats = context_->stats;
  if (!packet.Has(kPacketSequenceId)) {
    LOG(ERROR) << "a track event packet has no sequence id";
    ++stats.track_event_tokenizer_errors;
    return;
  }
  const uint32_t sequence_id = packet.Get(kPacketSequenceId).as_uint32();
  const ProtoFieldView event_field = packet.GetBytes(kPacketTrackEvent);
  QueuedEventPayload payload;
  // The decoder is given the payload's own field slots, so the decoded fields travel with the
  // event into the sorter. All reads through it come before the payload is moved at the end.
  const SlotFieldDecoder event(event_field.data(), event_field.size, kEventHighestId, &payload.event_fields);
  LazyDecodedMessage* defaults_message = EventDefaultsOf(state->generation.get());
  const IndexedFieldDecoder* defaults = defaults_message ? &GetDecodedMessage(*defaults_message) : nullptr;
  payload.sequence_id = sequence_id;

  int64_t timestamp;
  bool convert = true;
  // The timestamp comes from the delta in field 1, else a nonzero absolute field 16, else the
  // packet. A delta has no meaning until a thread description has set the sequence's references,
  // so it is skipped and counted until then.
  if (event.Has(1)) {
    if (!state->timestamps_valid) {
      ++stats.track_events_skipped_invalid_incremental_state;
      return;
    }
    timestamp = state->reference_timestamp + event.Get(1).as_int64() * 1000;
    // The reference stays in the event's own clock, as the conversion below touches only the local
    // value. It also moves when this event is rejected further down, so later deltas still add up:
    // from 1000000, deltas 5 and 2 give 1005000 and 1007000.
    state->reference_timestamp = timestamp;
  } else if (event.Get(16).as_int64() != 0) {
    timestamp = event.Get(16).as_int64() * 1000;
  } else if (packet.Has(kPacketTimestamp)) {
    timestamp = packet_timestamp;
    // The packet's timestamp is taken as passed in and must not go through the clock conversion
    // below.
    convert = false;
  } else {
    LOG(ERROR) << "a track event has no timestamp";
    ++stats.track_event_tokenizer_errors;
    return;
  }
  if (convert) {
    // If the conversion gives nothing, the event keeps its unconverted timestamp and is still
    // queued.
    if (const std::optional<int64_t> converted = context_->clock_tracker.TryToTraceTime(3, timestamp))
      timestamp = *converted;
  }

  // Thread time and instruction counts (fields 2, 8, 17 and 20) are rare: one look for all four.
  if (event.MayHaveAnyOf(FieldBits({2, 8, 17, 20}))) {
    if (!ReadThreadCounts(state, event, &payload, stats))
      return;
  }

  // Counter values are converted here and not after sorting, because incremental counters add to a
  // running total in the order they are read. The track's descriptor must therefore have been read
  // before its first value.
  if (event.Get(9).as_uint64() == kEventTypeCounter) {
    uint64_t uuid = 0;
    // A track named by the event wins over the defaults, even when it is 0. Uuid 0 then ends in
    // the error below, so a counter cannot fall back to the default track.
    if (event.Has(11))
      uuid = event.Get(11).as_uint64();
    else if (defaults && defaults->Has(11))
      uuid = defaults->Get(11).as_uint64();
    if (uuid == 0) {
      LOG(ERROR) << "a counter event names no track";
      ++stats.track_event_tokenizer_errors;
      return;
    }
    double value;
    // An integer value in field 30 wins over a real one in field 44. Integers beyond 2^53 may be
    // rounded by the cast to double.
    if (event.Has(30)) {
      value = static_cast<double>(event.Get(30).as_int64());
    } else if (event.Has(44)) {
      value = event.Get(44).as_double();
    } else {
      LOG(ERROR) << "a counter event has no value";
      ++stats.track_event_tokenizer_errors;
      return;
    }
    // Nothing comes back both for a uuid that no descriptor has reserved and for one reserved as
    // another kind of track.
    const std::optional<double> converted = resolver_.ConvertCounterValue(uuid, sequence_id, value);
    if (!converted) {
      LOG(ERROR) << "the counter event's track " << uuid << " is no counter track";
      ++stats.track_event_tokenizer_errors;
      return;
    }
    payload.counter_value = *converted;
  }

  // Extra counters: integer values on the tracks of field 31, then real values on those of field 45
  // (the event's own track lists, else the defaults').
  struct ExtraCounters {
    uint32_t tracks_field, values_field;
    bool real;
  };
  // Integers are stored before reals in one shared array, so whoever matches the values to their
  // tracks again must walk the two lists in this order.
  for (const ExtraCounters& extra : {ExtraCounters{31, 12, false}, ExtraCounters{45, 46, true}}) {
    // Without either value field there is nothing to convert in either pass, so the loop ends at
    // once.
    if (!event.MayHaveAnyOf(FieldBits({12, 46})))
      break;
    if (!event.Has(extra.values_field))
      continue;
    std::vector<uint64_t> uuids = RepeatedVarints(event, extra.tracks_field);
    // The defaults replace an empty list as a whole; the two lists are never merged.
    if (uuids.empty() && defaults)
      uuids = RepeatedVarints(*defaults, extra.tracks_field);
    std::vector<double> values;
    if (extra.real) {
      values = RepeatedDoubles(event, extra.values_field);
    } else {
      // The cast through int64_t keeps negative values: a varint of 2^64 - 1 becomes -1.0 and not
      // a huge positive number.
      for (uint64_t v : RepeatedVarints(event, extra.values_field))
        values.push_back(static_cast<double>(static_cast<int64_t>(v)));
    }
    if (values.empty())
      continue;
    // Values pair with tracks by position. Values 7 and 9 on tracks 100, 200 and 300 give 7 to 100
    // and 9 to 200, and track 300 goes unused. More values than tracks is an error, as is a total
    // over both passes above kMaxExtraCounters, which is the size of the array filled below.
    if (values.size() > uuids.size() ||
        payload.extra_counter_count + values.size() > QueuedEventPayload::kMaxExtraCounters) {
      LOG(ERROR) << "a track event has more extra counter values than tracks";
      ++stats.track_event_tokenizer_errors;
      return;
    }
    for (size_t i = 0; i < values.size(); ++i) {
      const std::optional<double> converted = resolver_.ConvertCounterValue(uuids[i], sequence_id, values[i]);
      if (!converted) {
        LOG(ERROR) << "the extra counter track " << uuids[i] << " is no counter track";
        ++stats.track_event_tokenizer_errors;
        return;
      }
      // Allocated at the first value, so events without extra counters carry no array.
      if (!payload.extra_counter_values)
        payload.extra_counter_values = std::make_unique<std::array<double, QueuedEventPayload::kMaxExtraCounters>>();
      (*payload.extra_counter_values)[payload.extra_counter_count++] = *converted;
    }
  }

  // A field of another wire type holds no message: an empty one at the packet's start.
  if (event_field.valid())
    QueueTrackEvent(&context_->sorter, timestamp, bytes, event_field.data(), event_field.size, state->generation,
                    std::move(payload));
  else
    QueueTrackEvent(&context_->sorter, timestamp, bytes, bytes.data(), 0, state->generation, std::move(payload));
}

// Only reserves the track; its row is made later, when the track is first asked for. The
// descriptions are tried in the order thread, process, counter, and the first one present decides
// the kind of track.
bool TrackEventModule::ReadTrackDescriptorPacket(SequenceState* state, const IndexedFieldDecoder& packet,
                                                 int64_t timestamp) {
  TraceStats& stats = context_->stats;
  StringInterner& strings = context_->strings;
  const IndexedFieldDecoder descriptor = Decode(packet.GetBytes(kPacketTrackDescriptor), kDescriptorHighestId);
  if (!descriptor.Has(1)) {
    LOG(ERROR) << "a track descriptor has no uuid";
    ++stats.track_event_tokenizer_errors;
    return false;
  }
  const uint64_t uuid = descriptor.Get(1).as_uint64();
  // A parent of 0 counts as no parent when the track is resolved.
  const uint64_t parent_uuid = descriptor.Get(5).as_uint64();
  // A null name lets the track take the name of the first event that needs it, in
  // GetDescriptorTrack.
  const StringId name = descriptor.Has(2) ? strings.Intern(descriptor.GetString(2)) : kNullStringId;
  // Field 79 names the machine's own id for the process; there is one machine per trace here.

  if (const ProtoFieldView thread_field = descriptor.GetBytes(4); thread_field.valid()) {
    const IndexedFieldDecoder thread = Decode(thread_field, kThreadDescriptionHighestId);
    if (!thread.Has(1) || !thread.Has(2)) {
      LOG(ERROR) << "the thread description of track " << uuid << " lacks its process or thread id";
      ++stats.track_event_tokenizer_errors;
      return false;
    }
    const int32_t pid = thread.Get(1).as_int32();
    const int32_t tid = thread.Get(2).as_int32();
    // This is where delta decoding starts for a sequence: the flags set here are what the event
    // reader checks, and the references are the bases its deltas add to. Without valid incremental
    // state the track is still reserved, but the references stay as they were.
    if (state->incremental_state_valid) {
      state->timestamps_valid = true;
      state->default_thread_valid = true;
      state->default_pid = pid;
      state->default_tid = tid;
      // Both times are scaled by 1000 to match the scaled deltas added to them; the instruction
      // count is taken as it is.
      state->reference_timestamp = thread.Get(6).as_int64() * 1000;
      state->reference_thread_time = thread.Get(7).as_int64() * 1000;
      state->reference_instruction_count = thread.Get(8).as_int64();
      state->generation->set_default_thread(SequenceStateGeneration::DefaultThread{pid, tid});
    }
    resolver_.ReserveThreadTrack(uuid, parent_uuid, name, static_cast<uint32_t>(pid), static_cast<uint32_t>(tid),
                                 timestamp, descriptor.Get(9).as_uint64() != 0);
    return true;
  }
  if (const ProtoFieldView process_field = descriptor.GetBytes(3); process_field.valid()) {
    const IndexedFieldDecoder process = Decode(process_field, kProcessDescriptionHighestId);
    if (!process.Has(1)) {
      LOG(ERROR) << "the process description of track " << uuid << " has no process id";
      ++stats.track_event_tokenizer_errors;
      return false;
    }
    resolver_.ReserveProcessTrack(uuid, name, process.Get(1).as_uint32(), timestamp);
    return true;
  }
  if (const ProtoFieldView counter_field = descriptor.GetBytes(8); counter_field.valid()) {
    const IndexedFieldDecoder counter = Decode(counter_field, kCounterDescriptionHighestId);
    std::string categories;
    // Several categories become one string, so "a" and "b" are interned as "a,b".
    counter.ForEach(2, [&](const ProtoFieldView& field) {
      if (!categories.empty())
        categories.push_back(kCategorySeparator);
      categories.append(field.as_string_view());
    });
    const StringId category = categories.empty() ? kNullStringId : strings.Intern(categories);
    StringId counter_name = name;
    // The type supplies a name only when the descriptor gives none; with another type the name
    // stays null.
    if (counter_name == kNullStringId) {
      const uint64_t type = counter.Get(1).as_uint64();
      if (type == 1)
        counter_name = strings.Intern(kThreadTimeCounterName);
      else if (type == 2)
        counter_name = strings.Intern(kInstructionCountCounterName);
    }
    resolver_.ReserveCounterTrack(uuid, parent_uuid, counter_name, category, counter.Get(4).as_int64(),
                                  counter.Get(5).as_uint64() != 0, packet.Get(kPacketSequenceId).as_uint32());
    return true;
  }
  // With no description of its own, the track takes its scope from its parent when it is resolved.
  resolver_.ReserveChildTrack(uuid, parent_uuid, name);
  return true;
}

// Process and thread details are written here because this runs after sorting. Unlike the
// tokenizer, which stops at the first description, this handles a process and a thread description
// in the same descriptor.
void TrackEventModule::ParsePacket(const IndexedFieldDecoder& packet_decoder, const SortablePacket& /*packet*/,
                                   int64_t timestamp, uint32_t field_id) {
  if (field_id != kPacketTrackDescriptor)
    return;
  const IndexedFieldDecoder descriptor =
      Decode(packet_decoder.GetBytes(kPacketTrackDescriptor), kDescriptorHighestId);
  if (const ProtoFieldView process = descriptor.GetBytes(3); process.valid())
    ImportProcessDescription(timestamp, process.as_string_view());
  if (const ProtoFieldView thread_field = descriptor.GetBytes(4); thread_field.valid()) {
    // A thread description may name its thread.
    const IndexedFieldDecoder thread = Decode(thread_field, kThreadDescriptionHighestId);
    if (thread.Has(5) && !thread.GetString(5).empty()) {
      // The thread id is field 2 and the process id field 1, so the arguments run in the opposite
      // order to the fields.
      const UniqueTid utid =
          UpdateThread(&context_->process_tracker, thread.Get(2).as_uint32(), thread.Get(1).as_uint32());
      context_->process_tracker.UpdateThreadName(utid, context_->strings.Intern(thread.GetString(5)), 2);
    }
  }
}

UniquePid TrackEventModule::ImportProcessDescription(int64_t timestamp, std::string_view bytes) {
  const IndexedFieldDecoder process(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                    kProcessDescriptionHighestId);
  ProcessThreadTracker& processes = context_->process_tracker;
  ProcessTable& table = context_->storage.process_table;
  const UniquePid upid = processes.GetOrCreateProcess(process.Get(1).as_uint32());
  parser_->RecordProcessSeen(timestamp, upid);
  // The process type below is applied after this name, so a type with a known name replaces it. An
  // unknown type leaves this name in place.
  if (!process.GetString(6).empty())
    table.mutable_name_store().Set(upid, context_->strings.Intern(process.GetString(6)));
  if (process.Get(7).as_int64() > 0)
    table.mutable_start_timestamp_store().Set(upid, process.Get(7).as_int64());
  if (process.Has(4)) {
    if (const StringId type_name = parser_->ProcessTypeName(process.Get(4).as_int64()); type_name != kNullStringId)
      table.mutable_name_store().Set(upid, type_name);
  }
  std::vector<std::string_view> labels;
  process.ForEach(8, [&](const ProtoFieldView& field) { labels.push_back(field.as_string_view()); });
  if (!labels.empty()) {
    // The process's set is written again with the labels added (sets are written once, in order).
    ArgumentSink sink(&context_->storage);
    // Set 0 means that the process has no arguments yet. Otherwise the whole argument table is
    // searched for the old set's rows, which makes labels costly in a trace with many arguments.
    if (const uint32_t old_set = table.argument_set_store().Get(upid); old_set != 0) {
      const ArgumentTable& args = context_->storage.argument_table;
      for (uint32_t row = 0; row < args.row_count(); ++row) {
        if (args.argument_set_store().Get(row) == old_set)
          sink.Add(args.flat_key_store().Get(row), args.key_store().Get(row), ArgValueAtRow(context_->storage, row));
      }
    }
    for (size_t i = 0; i < labels.size(); ++i) {
      // The flat key is the same for all labels, while the full key carries the index: the second
      // label gets "brontile.process_label[1]".
      const std::string key = "brontile.process_label[" + std::to_string(i) + "]";
      sink.Add(parser_->keys().process_label, sink.Intern(key), ArgValue::String(sink.Intern(labels[i])));
    }
    // The process now points at the new set; the old set's rows remain in the table.
    table.mutable_argument_set_store().Set(upid, sink.Flush());
  }
  return upid;
}

}  // namespace trace_processor
