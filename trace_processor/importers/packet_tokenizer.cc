/*
 * Takes a packet from its bytes to a module, a table or the sorter. TokenizeDecodedPacket first
 * brings the packet's sequence state up to date, then either reads a clock snapshot into the
 * clocks and their table, or converts the timestamp to trace time and offers the packet to the
 * modules registered for its fields. A packet that no module handles is queued together with its
 * sequence's generation. The order matters: state has to be current before a packet is judged by
 * it or its defaults are read, and a clock has to be known before timestamps in it can be
 * converted. AddImporterModules fills the dispatch lists beforehand.
 */
#include "trace_processor/importers/packet_tokenizer.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/logging.h"
#include "trace_processor/importers/memory_snapshots.h"
#include "trace_processor/importers/record_packets.h"
#include "trace_processor/importers/track_event_module.h"

namespace trace_processor {

using tracing::MakeErrorStatus;

ImporterContext::ImporterContext() = default;
ImporterContext::~ImporterContext() = default;

void RegisterModuleForField(ImporterModule* module, uint32_t field_id, ImporterContext* context) {
  // The table is indexed by field id, so it grows to reach the new one: registering field 60 in an
  // empty table makes 61 lists, 60 of them empty.
  if (context->modules_by_field.size() < field_id + 1u)
    context->modules_by_field.resize(field_id + 1u);
  context->modules_by_field[field_id].push_back(module);
  std::vector<uint32_t>& fields = context->fields_with_modules;
  // Kept sorted and free of duplicates, so dispatch goes through the fields in ascending order and
  // visits a field once however many modules share it.
  const auto at = std::lower_bound(fields.begin(), fields.end(), field_id);
  if (at == fields.end() || *at != field_id)
    fields.insert(at, field_id);
}

// Only modules whose importers exist are created: the track events first (packet fields 11 and
// 60 at tokenizing, sorter kind 7 at parsing), then the records (packet fields 62 to 67).
void AddImporterModules(ImporterContext* context) {
  // The field lists keep raw pointers. Moving the unique_ptr into `modules` afterwards leaves the
  // module itself in place, so the pointers hold for as long as the context owns it.
  auto track_events = std::make_unique<TrackEventModule>(context);
  RegisterModuleForField(track_events.get(), kPacketTrackEvent, context);
  RegisterModuleForField(track_events.get(), kPacketTrackDescriptor, context);
  context->modules.push_back(std::move(track_events));
  auto records = std::make_unique<RecordPacketsModule>(context);
  for (uint32_t field :
       {kPacketModuleSymbols, kPacketNameMapping, kPacketMetadataEvent, kPacketTraceDescription, kPacketProfile,
        kPacketMemorySnapshot})
    RegisterModuleForField(records.get(), field, context);
  context->modules.push_back(std::move(records));
  // Both are picked by position, so the order of the push_back calls above decides which module is
  // which.
  context->first_module = context->modules.empty() ? nullptr : context->modules[0].get();
  context->second_module = context->modules.size() < 2 ? nullptr : context->modules[1].get();
}

std::optional<StringId> PacketReader::ClockName(uint64_t clock_id) {
  static constexpr const char* kNames[] = {nullptr,          "REALTIME",        "REALTIME_COARSE",
                                           "MONOTONIC",      "MONOTONIC_COARSE", "MONOTONIC_RAW",
                                           "BOOTTIME"};
  // Ids 1 to 6 have names. 0 would reach the null entry, and an id with a sequence id in its upper
  // half lies far past the table.
  if (clock_id == 0 || clock_id >= std::size(kNames))
    return std::nullopt;
  return context_->strings.Intern(kNames[clock_id]);
}

void PushPacketToSorter(TimestampSorter* sorter, int64_t timestamp, SortablePacket packet) {
  const uint64_t token = sorter->AppendToTokenBuffer(std::move(packet));
  if (sorter->queues().empty())
    sorter->queues().resize(1);
  TimestampSorter::Queue& queue = sorter->queues()[0];
  // The queue entry carries the time, the kind and the token; the packet itself waits in the token
  // buffer.
  queue.Append(timestamp, kSortedWholePacket, token);
  // An older packet does not lower the maximum, which TokenizeDecodedPacket uses to place packets
  // that have no timestamp.
  sorter->set_max_timestamp(std::max(sorter->max_timestamp(), queue.max_timestamp));
}

namespace {

// Records that importers for these fields do not exist yet are accepted and left alone.
TraceStatus HandleTimedRecord(int64_t /*timestamp*/, const PacketBlob& /*bytes*/) { return TraceStatus::Ok(); }
TraceStatus HandleRecord72(const PacketBlob& /*bytes*/) { return TraceStatus::Ok(); }
void HandleConfiguration(const PacketBlob& /*bytes*/) {}

// `field` must come from a decoder over this packet's own bytes, because Slice checks that the
// range lies inside the blob.
PacketBlob FieldBlob(const PacketBlob& packet, const ProtoFieldView& field) {
  return packet.Slice(field.data(), field.size);
}

}  // namespace

TraceStatus TokenizePacket(PacketReader* reader, PacketBlob packet) {
  const IndexedFieldDecoder decoder(packet.data(), packet.size(), kPacketHighestId);
  return TokenizeDecodedPacket(reader, packet, decoder);
}

TraceStatus TokenizeDecodedPacket(PacketReader* reader, const PacketBlob& packet, const IndexedFieldDecoder& decoder) {
  ImporterContext* context = reader->context();
  if (!decoder.complete())
    return MakeErrorStatus("a packet of " + std::to_string(packet.size()) + " bytes ends inside a field");
  // The stream reader unpacks compressed batches before packets get here; one that still holds a
  // batch came from elsewhere and is refused.
  if (decoder.Has(kPacketCompressedBatch))
    return MakeErrorStatus("a compressed packet batch reached the tokenizer unpacked");

  const uint32_t sequence_id = decoder.Get(kPacketSequenceId).as_uint32();
  SequenceTable& sequences = reader->sequences();
  SequenceState* state = sequences.Get(sequence_id);

  if (decoder.Get(kPacketFirstOnSequence).as_uint64() != 0) {
    for (const std::unique_ptr<ImporterModule>& module : context->modules)
      module->OnFirstPacketOnSequence(sequence_id);
  }
  const uint64_t flags = decoder.Get(kPacketSequenceFlags).as_uint64();
  // A clear outranks a reported loss when a packet carries both. It also comes before the packet's
  // own defaults and interned data are applied, so that these belong to the state after the clear.
  if ((flags & kSequenceFlagStateCleared) || decoder.Get(kPacketIncrementalStateCleared).as_uint64() != 0)
    sequences.OnIncrementalStateCleared(state);
  else if (decoder.Get(kPacketPreviousPacketDropped).as_uint64() != 0)
    sequences.OnPacketLoss(state);
  if (const ProtoFieldView defaults = decoder.GetBytes(kPacketDefaults); defaults.valid())
    sequences.OnPacketDefaults(state, FieldBlob(packet, defaults));
  if (const ProtoFieldView interned = decoder.GetBytes(kPacketInternedData); interned.valid())
    sequences.OnInternedData(state, FieldBlob(packet, interned));

  // Snapshots and the two record kinds below end here: they reach neither the modules nor the
  // sorter and leave the latest timestamp alone. Their defaults and interned data have already
  // been applied.
  if (const ProtoFieldView snapshot = decoder.GetBytes(kPacketClockSnapshot); snapshot.valid())
    return ParseClockSnapshot(reader, FieldBlob(packet, snapshot), sequence_id);
  if (const ProtoFieldView record = decoder.GetBytes(kPacketTimedRecord); record.valid())
    return HandleTimedRecord(decoder.Get(kPacketTimestamp).as_int64(), FieldBlob(packet, record));
  if (const ProtoFieldView record = decoder.GetBytes(kPacketRecord72); record.valid())
    return HandleRecord72(FieldBlob(packet, record));

  if (flags & kSequenceFlagNeedsState) {
    if (sequence_id == 0)
      return MakeErrorStatus("a packet needs incremental state but has no sequence id");
    // Checked after the clear above, so a packet with flags 3 (clears and needs state) is judged
    // by the state its own clear leaves. A skipped packet is counted and reported with its
    // position, and the import goes on.
    if (!state->incremental_state_valid) {
      if (context->packet_observer)
        context->packet_observer(packet, {reader->position()});
      ++context->stats.packets_skipped_invalid_incremental_state;
      return TraceStatus::Ok();
    }
  }

  const IndexedFieldDecoder* defaults = nullptr;
  if (LazyDecodedMessage* message = state->generation->packet_defaults())
    defaults = &GetDecodedMessage(*message);

  int64_t ts;
  // The packet's own clock id wins over the one in the sequence defaults, even when it is an
  // explicit 0. Clock 0 means the value is used unconverted, unless a marker field applies the
  // rule for clock 3.
  if (const ProtoFieldView timestamp = decoder.Get(kPacketTimestamp); timestamp.valid()) {
    uint64_t clock = 0;
    if (const ProtoFieldView clock_id = decoder.Get(kPacketTimestampClockId); clock_id.valid())
      clock = clock_id.as_uint32();
    else if (defaults)
      clock = defaults->Get(kPacketTimestampClockId).as_uint32();
    ts = timestamp.as_int64();
    const bool clock_three_rule =
        decoder.Has(kPacketClockThreeMarker) || decoder.Has(kPacketClockThreeMarkerToo);
    if (clock_three_rule && (clock == 0 || clock == 3)) {
      // A failed conversion keeps the raw value here, whereas in the branch below it drops the
      // packet.
      const ClockResult converted = context->clock_tracker.ToTraceTime(3, ts);
      if (converted.ok())
        ts = converted.value;
    } else if (clock != 0) {
      if (clock >= kFirstSequenceClock && clock <= kLastSequenceClock) {
        if (sequence_id == 0)
          return MakeErrorStatus("clock " + std::to_string(clock) + " belongs to a sequence but the packet has none");
        // Sequence clocks are numbered per sequence, so the sequence id goes into the upper 32
        // bits to keep them apart: sequence 2 adds 8589934592. ParseClockSnapshot builds the same
        // key, and the two must agree for the lookup to succeed.
        clock |= uint64_t{sequence_id} << 32;
      }
      const ClockResult converted = context->clock_tracker.ToTraceTime(clock, ts);
      if (!converted.ok())
        return TraceStatus::Ok();  // dropped: its time cannot be placed
      ts = converted.value;
    }
  } else {
    // Without a timestamp the packet takes the latest time known: with 100 in the reader and 250
    // in the sorter it gets 250.
    ts = std::max(reader->latest_timestamp(), context->sorter.max_timestamp());
  }
  // A packet at 80 after one at 100 keeps its own time, but the latest time stays 100.
  reader->set_latest_timestamp(std::max(reader->latest_timestamp(), ts));

  if (context->packet_observer && !decoder.Has(kPacketUnobserved))
    context->packet_observer(packet, {});

  const std::vector<std::vector<ImporterModule*>>& by_field = context->modules_by_field;
  // Modules for all fields are called once for each registered field the packet has, not once per
  // packet, and before that field's own modules. The first module to report the packet handled
  // ends the dispatch, and its status becomes the result; the packet is then not queued below.
  for (const uint32_t field_id : context->fields_with_modules) {
    if (field_id == 0 || !decoder.Has(field_id))
      continue;
    const std::vector<ImporterModule*>* lists[] = {&context->modules_for_all_fields, &by_field[field_id]};
    for (const std::vector<ImporterModule*>* list : lists) {
      for (ImporterModule* module : *list) {
        ModuleResult result;
        module->TokenizePacket(&result, decoder, packet, ts, state, field_id);
        if (result.handled)
          return std::move(result.status);
      }
    }
  }

  if (const ProtoFieldView configuration = decoder.GetBytes(kPacketConfiguration); configuration.valid())
    HandleConfiguration(FieldBlob(packet, configuration));

  // Parsing happens later, when the sequence may have moved on, so the packet is queued with the
  // generation it was tokenized under.
  GenerationRef generation = state->generation;
  PushPacketToSorter(&context->sorter, ts, {packet, std::move(generation)});
  ++context->stats.sorted_packets;
  return TraceStatus::Ok();
}

TraceStatus ParseClockSnapshot(PacketReader* reader, const PacketBlob& bytes, uint32_t sequence_id) {
  ImporterContext* context = reader->context();
  ClockSyncTracker& clocks = context->clock_tracker;
  const IndexedFieldDecoder snapshot(bytes.data(), bytes.size(), 2);
  // Zero leaves the trace clock as it was. A negative value is sign-extended, so -1 becomes the
  // largest 64-bit id.
  if (const int32_t trace_clock = snapshot.Get(2).as_int32(); trace_clock != 0)
    clocks.SetTraceClock(static_cast<uint64_t>(static_cast<int64_t>(trace_clock)));

  std::vector<ClockReading> readings;
  std::string error;
  snapshot.ForEach(1, [&](const ProtoFieldView& field) {
    // The callback has no result to stop the loop with, so after an error the remaining clocks are
    // passed over.
    if (!error.empty() || field.type() != tracing::proto::WireType::kLengthDelimited)
      return;
    const IndexedFieldDecoder clock(field.data(), field.size, 4);
    ClockReading reading;
    reading.clock_id = clock.Get(1).as_uint32();
    if (reading.clock_id >= kFirstSequenceClock && reading.clock_id <= kLastSequenceClock) {
      if (sequence_id == 0) {
        error = "clock " + std::to_string(reading.clock_id) + " of a snapshot belongs to a sequence but the packet has none";
        return;
      }
      reading.clock_id |= uint64_t{sequence_id} << 32;
    }
    const uint64_t unit = clock.Get(4).as_uint64();
    // A unit of 0 is read as 1, which leaves values unscaled.
    reading.unit_multiplier = unit == 0 ? 1 : unit;
    reading.is_incremental = clock.Get(3).as_uint64() != 0;
    reading.timestamp = clock.Get(2).as_int64();
    readings.push_back(reading);
  });
  // Leaves before any reading is added, so one bad clock rejects the whole snapshot, though the
  // trace clock set above remains.
  if (!error.empty())
    return MakeErrorStatus(std::move(error));

  const ClockResult added = clocks.AddClockSnapshot(readings);
  // Readings the tracker refuses are logged and produce no rows, but do not stop the import.
  if (!added.ok()) {
    LOG(ERROR) << added.status.message;
    return TraceStatus::Ok();
  }
  const uint32_t snapshot_id = static_cast<uint32_t>(added.value);
  const std::optional<int64_t> snapshot_time = clocks.TraceTimeOfReadings(readings);
  for (const ClockReading& reading : readings) {
    // An incremental clock is converted from 0 rather than from its reading; the row's clock_value
    // still holds the reading. If conversion fails, the time found for the snapshot as a whole
    // stands in, and without that the clock gets no row.
    const ClockResult converted = clocks.ToTraceTime(reading.clock_id, reading.is_incremental ? 0 : reading.timestamp);
    int64_t ts;
    if (converted.ok())
      ts = converted.value;
    else if (snapshot_time)
      ts = *snapshot_time;
    else
      continue;
    ClockSnapshotTable::Row row;
    row.timestamp = ts;
    row.clock = static_cast<int64_t>(reading.clock_id);
    row.clock_name = reader->ClockName(reading.clock_id).value_or(kNullStringId);
    row.clock_value = reading.timestamp;
    row.snapshot = snapshot_id;
    context->storage.clock_snapshot_table.Insert(row);
  }
  return TraceStatus::Ok();
}

}  // namespace trace_processor
