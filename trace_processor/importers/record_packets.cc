/*
 * Reads packet messages field by field and turns them into table rows, metadata entries and
 * per-process counters, all held by the shared importer context. A trace description is used up
 * while tokenizing; the other packet kinds wait for ParsePacket, which picks an import method by
 * field id. That order matters to module symbols, which attach only to mappings and frames already
 * indexed. Profile packets build up state for each sequence, and their samples become rows only
 * when a packet closes the series. The free functions and small types work on what their callers
 * pass in and do not depend on the module.
 */
#include "trace_processor/importers/record_packets.h"

#include <algorithm>

#include "base/strings/string_util.h"
#include "trace_processor/importers/memory_snapshots.h"
#include "trace_processor/importers/packet_tokenizer.h"
#include "trace_processor/importers/profile_interning.h"
#include "tracing/base/fatal.h"

namespace trace_processor {

namespace {

// Callers pass a `highest_id` at least as large as the largest field number they go on to read
// from the decoder.
IndexedFieldDecoder DecodeView(std::string_view bytes, uint32_t highest_id) {
  return IndexedFieldDecoder(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), highest_id);
}

// Every occurrence of field `id` as bytes.
std::vector<std::string_view> Repeated(const IndexedFieldDecoder& decoder, uint32_t id) {
  // These are views, not copies, so the bytes behind `decoder` have to outlive the returned
  // vector. An absent field gives an empty vector, so a loop over the result simply does nothing.
  std::vector<std::string_view> out;
  decoder.ForEach(id, [&](const ProtoFieldView& field) { out.push_back(field.as_string_view()); });
  return out;
}

// `text` without `suffix` at its end.
std::string_view StripSuffix(std::string_view text, std::string_view suffix) {
  // The size test has to come first: the subtraction is unsigned and would wrap for a text shorter
  // than the suffix. One occurrence at most is removed, so "f()()" without "()" is "f()".
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix
             ? text.substr(0, text.size() - suffix.size())
             : text;
}

}  // namespace

// ---- key-value string arguments ----

// The longest key whose array-element key ("key[i]") fits a 2048-character line.
constexpr size_t kMaxKeyValueKeySize = 2027;

// Works in two passes: collect every pair, then sort so that equal keys are neighbours. Whether a
// key is plain or an array is known only once all entries have been read, so nothing can be added
// to the sink during the first pass.
void AddKeyValueArguments(const KeyValueStringTable& table, const IndexedFieldDecoder& message, ArgumentSink* sink) {
  StringInterner* strings = sink->storage()->string_interner();
  std::vector<std::pair<StringId, StringId>> pairs;
  message.ForEach(7, [&](const ProtoFieldView& field) {
    const IndexedFieldDecoder entry(field.data(), field.size, 4);
    // Key and value each come either as an id into `table` or as inline text, independently of
    // each other. The id wins when both are there, and an id the table lacks yields its fallback
    // string.
    const StringId key = entry.Has(3) ? table.Lookup(entry.Get(3).as_uint64()) : strings->Intern(entry.GetString(1));
    const StringId value =
        entry.Has(4) ? table.Lookup(entry.Get(4).as_uint64()) : strings->Intern(entry.GetString(2));
    pairs.emplace_back(key, value);
  });
  // Equal keys side by side, in the order they came.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Position within the current run of equal keys, carried across iterations. Each run must begin
  // with it at 0.
  uint64_t index = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto [key, value] = pairs[i];
    // After the sort, looking at both neighbours is enough to tell a repeated key. Pairs a=1, b=2,
    // b=3 give "a" as a plain argument, then "b[0]" and "b[1]" under the key "b".
    const bool same_as_next = i + 1 < pairs.size() && pairs[i + 1].first == key;
    const bool same_as_previous = i > 0 && pairs[i - 1].first == key;
    if (!same_as_next && !same_as_previous) {
      sink->Add(key, key, ArgValue::String(value), ArgumentSink::Policy::kKeepExisting);
      continue;
    }
    const std::string_view text = strings->Get(key);
    // Every element of a run has the same key, so an overlong key drops its whole run. `index` is
    // then still 0 for the next run, although the reset below is skipped.
    if (text.size() > kMaxKeyValueKeySize)
      continue;
    const StringId element = strings->Intern(std::string(text) + "[" + std::to_string(index) + "]");
    sink->Add(key, element, ArgValue::String(value), ArgumentSink::Policy::kKeepExisting);
    // The last element of a run resets the index. Without that the next repeated key would start
    // at, say, "[2]" instead of "[0]".
    index = same_as_next ? index + 1 : 0;
  }
}

// ---- symbol-name arguments ----

SymbolNameResolver::SymbolNameResolver(TableStore* storage)
    : storage_(storage),
      raw_identifier_key_(storage->string_interner()->Intern("symbol.mapping_id")),
      raw_value_key_(storage->string_interner()->Intern("symbol.relative_pc")),
      cleaned_name_key_(storage->string_interner()->Intern("symbol.name")),
      short_name_key_(storage->string_interner()->Intern("symbol.short_name")) {}

void SymbolNameResolver::Insert(uint32_t identifier, uint64_t value, Names names) {
  names_.Insert(std::make_pair(identifier, value), names);
}

const SymbolNameResolver::Names* SymbolNameResolver::Lookup(uint32_t identifier, uint64_t value) const {
  return names_.Find(std::make_pair(identifier, value));
}

void SymbolNameResolver::AddSymbolNameArgs(std::optional<uint32_t> identifier, std::optional<uint64_t> value,
                                           ArgumentSink* sink) const {
  if (!identifier || !value)
    return;
  const Names* names = Lookup(*identifier, *value);
  if (!names) {
    sink->Add(raw_identifier_key_, ArgValue::Uint(*identifier));
    sink->Add(raw_value_key_, ArgValue::Uint(*value));
    return;
  }
  StringInterner* strings = storage_->string_interner();
  // The "()" has to go first because it stands outermost: "f_CallbackTraitsHash()" becomes "f",
  // while the reverse order would leave "f_CallbackTraitsHash".
  const std::string_view name = strings->Get(names->second);
  // Generated names end in "()" and in the hash of the signature; neither helps a reader.
  const std::string_view cleaned = StripSuffix(StripSuffix(name, "()"), "_CallbackTraitsHash");
  sink->Add(cleaned_name_key_, ArgValue::String(strings->Intern(cleaned)));
  std::vector<std::string_view> parts;
  // Splits at each "::" and drops empty parts, so a leading "::" adds none. `start` may equal the
  // size when the name ends in "::"; the search then finds nothing and the break below ends the
  // loop.
  for (size_t start = 0; start <= name.size();) {
    const size_t end = name.find("::", start);
    const std::string_view part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!part.empty())
      parts.push_back(part);
    if (end == std::string_view::npos)
      break;
    start = end + 2;
  }
  // Only names of three or more parts are shortened, to the last two joined by a dot: "a::b::c"
  // becomes "b.c", while "a::b" stays as it is. The split runs on the full name, not on the
  // cleaned one.
  const std::string short_name = parts.size() > 2
                                     ? std::string(parts[parts.size() - 2]) + "." + std::string(parts.back())
                                     : std::string(name);
  sink->Add(short_name_key_, ArgValue::String(strings->Intern(short_name)));
}

// ---- small helpers ----

std::vector<std::pair<uint32_t, std::optional<int64_t>>> TimestampPairing::FindUnpairedTimestamps() const {
  // Gives at most one entry per key, however many of its A timestamps are unpaired. Keys without A
  // timestamps are passed over, even if they have B ones.
  std::vector<std::pair<uint32_t, std::optional<int64_t>>> out;
  sets_by_key.ForEach([&](const uint64_t& key, const Sets& sets) {
    if (sets.a.empty())
      return;
    bool unpaired = false;
    // Overwritten by each unpaired timestamp. As the set is walked in ascending order, the value
    // reported belongs to the latest unpaired one, even when that value is empty.
    std::optional<int64_t> value;
    for (int64_t t : sets.a) {
      // The first B not earlier than the window decides: if it lies past the window's end, no
      // other B can be inside. Both ends count, so for t = 1000000000 a B at 1200000000 pairs and
      // one at 1200000001 does not.
      auto b = sets.b.lower_bound(t - kWindow);
      if (b != sets.b.end() && *b <= t + kWindow)
        continue;
      unpaired = true;
      if (b != sets.b.end()) {
        value = *b;
      } else {
        // Reached when every B is earlier than the window. The search is strict, so a G equal to
        // `t` is not taken.
        auto next = g.upper_bound(t);
        value = next == g.end() ? std::nullopt : std::optional<int64_t>(*next);
      }
    }
    if (unpaired)
      out.emplace_back(static_cast<uint32_t>(key), value);
  });
  return out;
}

TraceStatus TokenizeRunningTimestampPacket(ImporterContext* context, SequenceState* state, PacketBlob packet,
                                           std::string_view message) {
  const IndexedFieldDecoder decoder = DecodeView(message, 3);
  // Taken before the message's own steps are added, so those steps move the packets that follow
  // and not this one. From 5000, a message with steps 2 and 3 is sorted by 5000 and leaves 10000
  // for the next.
  int64_t ts = state->running_timestamp;
  // Only the local copy is converted. The running value stays in clock 3, otherwise later steps
  // would be added to an already converted time. If the conversion fails, the packet is sorted at
  // the unconverted value and the status is still Ok.
  if (const ClockResult converted = context->clock_tracker.ToTraceTime(3, ts); converted.ok())
    ts = converted.value;
  decoder.ForEach(2, [&](const ProtoFieldView& field) {
    // Field-2 occurrences of another wire type are passed over and do not move the time.
    if (field.type() == tracing::proto::WireType::kVarInt)
      state->running_timestamp += field.as_int64() * 1000;
  });
  // The sequence's current generation travels with the packet, since parsing happens later, when
  // the sequence state may have moved on.
  PushPacketToSorter(&context->sorter, ts, {std::move(packet), state->generation});
  return TraceStatus::Ok();
}

InsertResult InsertTable63Row(Table63* table, const Table63Row& row) {
  Table63::Row values;
  values.process = row.process;
  values.col_189 = row.value;
  return table->Insert(values);
}

// An absent `callsite` is handed on as absent, whereas an absent `col_104` is replaced by the null
// string.
InsertResult InsertTable42Row(Table42* table, const Table42Row& row) {
  Table42::Row values;
  values.timestamp = row.timestamp;
  values.thread = row.thread;
  values.col_013 = row.col_013;
  values.col_103 = row.col_103;
  values.callsite = row.callsite;
  values.col_104 = row.col_104.value_or(kNullStringId);
  values.col_034 = row.col_034;
  return table->Insert(values);
}

// ---- the packets ----

RecordPacketsModule::RecordPacketsModule(ImporterContext* context)
    : context_(context),
      symbol_names_(&context->storage),
      trace_metadata_name_(context->strings.Intern(kRawTraceMetadataName)),
      system_trace_name_(context->strings.Intern(kRawSystemTraceName)),
      user_trace_name_(context->strings.Intern(kRawUserTraceName)),
      text_key_(context->strings.Intern(kRawTextArgument)) {}

// Leaves `*result` untouched for every field but the trace description. For that one the status is
// Ok whatever the message holds, because RecordPacketMetadata reports nothing back.
void RecordPacketsModule::TokenizePacket(ModuleResult* result, const IndexedFieldDecoder& packet_decoder,
                                         const PacketBlob& /*packet*/, int64_t /*timestamp*/, SequenceState* /*state*/,
                                         uint32_t field_id) {
  if (field_id == kPacketTraceDescription) {
    RecordPacketMetadata(packet_decoder.GetString(kPacketTraceDescription));
    *result = ModuleResult::Handled(TraceStatus::Ok());
  }
  // The others are imported in timestamp order, after the packets they refer to.
}

void RecordPacketsModule::ParsePacket(const IndexedFieldDecoder& packet_decoder, const SortablePacket& /*packet*/,
                                      int64_t timestamp, uint32_t field_id) {
  switch (field_id) {
    case kPacketModuleSymbols:
      ImportModuleSymbols(packet_decoder.GetString(field_id));
      break;
    case kPacketNameMapping:
      ImportNameMapping(packet_decoder.GetString(field_id));
      break;
    case kPacketMetadataEvent:
      ImportMetadataEventPacket(timestamp, packet_decoder.GetString(field_id));
      break;
    case kPacketMemorySnapshot:
      ImportMemorySnapshot(context_, timestamp, packet_decoder.GetString(field_id));
      break;
    // The packet's timestamp goes in only as the caller value. Sample rows get their time from the
    // dumps inside the packet.
    case kPacketProfile:
      ImportProfilePacket(timestamp, packet_decoder.Get(kPacketSequenceId).as_uint32(),
                          packet_decoder.GetString(field_id));
      break;
    default:
      break;
  }
}

// Each key is set only when its field is present, so a missing entry in the metadata means "not
// given" rather than zero.
void RecordPacketsModule::RecordPacketMetadata(std::string_view bytes) {
  using namespace description_keys;
  MetadataTracker& metadata = context_->metadata;
  StringInterner& strings = context_->strings;
  const IndexedFieldDecoder top = DecodeView(bytes, 4);
  if (top.Has(2))
    metadata.SetNamed(kPriority, int64_t{top.Get(2).as_int32()});
  if (top.Has(3))
    metadata.SetNamed(kVersion, strings.Intern(top.GetString(3)));
  if (const ProtoFieldView configuration = top.GetBytes(1); configuration.valid()) {
    // The configuration as the hex of its bytes: readable, and it cannot break the document.
    metadata.SetNamed(kConfiguration, strings.Intern(base::HexEncode(configuration.as_string_view())));
    // The same bytes are also decoded as a message, so that the instance count and buffer size get
    // keys of their own beside the hex text.
    const IndexedFieldDecoder inner(configuration.data(), configuration.size, 4);
    if (inner.Has(3))
      metadata.SetNamed(kInstances, int64_t{inner.Get(3).as_uint32()});
    if (const ProtoFieldView buffer = inner.GetBytes(1); buffer.valid()) {
      const IndexedFieldDecoder buffer_fields(buffer.data(), buffer.size, 5);
      if (buffer_fields.Has(4))
        metadata.SetNamed(kBufferSize, int64_t{buffer_fields.Get(4).as_uint32()});
    }
  }
}

// Fields 2, 4 and 5 are handled independently, so one packet can produce raw events of all three
// kinds, all at the packet's timestamp.
void RecordPacketsModule::ImportMetadataEventPacket(int64_t timestamp, std::string_view bytes) {
  TableStore& storage = context_->storage;
  StringInterner& strings = context_->strings;
  const IndexedFieldDecoder top = DecodeView(bytes, 6);
  // Returns the new row's index. The argument set is attached to that row afterwards, once the
  // sink has been flushed.
  auto raw_row = [&](StringId name) {
    RawEventTable::Row row;
    row.timestamp = timestamp;
    row.name = name;
    return storage.raw_event_table.Insert(row).row;
  };
  if (top.Has(2)) {
    const uint32_t row = raw_row(trace_metadata_name_);
    // Counts only packets that carry field 2, over the module's whole life. The number becomes
    // part of the metadata keys below.
    const uint32_t packet_number = ++named_value_packets_;
    ArgumentSink sink(&storage);
    for (std::string_view named : Repeated(top, 2)) {
      const IndexedFieldDecoder value = DecodeView(named, 6);
      ArgValue arg;
      MetadataTracker::Value metadata_value;
      // The first form present wins, in the order 2, 4, 3, 5. Field 3 is reduced to 0 or 1. An
      // entry with none of them is counted and skipped, but the raw event made above stays.
      if (value.Has(2)) {
        arg = ArgValue::String(strings.Intern(value.GetString(2)));
        metadata_value = arg.string_value;
      } else if (value.Has(4)) {
        arg = ArgValue::Int(value.Get(4).as_int64());
        metadata_value = arg.int_value;
      } else if (value.Has(3)) {
        arg = ArgValue::Int(value.Get(3).as_uint64() != 0 ? 1 : 0);
        metadata_value = arg.int_value;
      } else if (value.Has(5)) {
        arg = ArgValue::Json(strings.Intern(value.GetString(5)));
        metadata_value = MetadataTracker::Json{arg.string_value};
      } else {
        ++context_->stats.metadata_values_without_value;
        continue;
      }
      const std::string_view name = value.GetString(1);
      const StringId key = strings.Intern(name);
      sink.Add(key, key, arg);
      // The number keeps equal names from different packets apart: "os" becomes "pv-os" in the
      // first packet and "pv-2-os" in the second. The argument key stays the bare name.
      std::string metadata_key = "pv-";
      if (packet_number > 1)
        metadata_key += std::to_string(packet_number) + "-";
      metadata_key += name;
      context_->metadata.SetNamed(metadata_key, metadata_value);
    }
    storage.raw_event_table.mutable_argument_set_store().Set(row, sink.Flush());
  }
  if (top.Has(4)) {
    // All pieces of field 4 are joined in message order, without separators, into the text of a
    // single event. Field 5 below differs: each string there makes its own event.
    std::string text;
    for (std::string_view piece : Repeated(top, 4))
      text += piece;
    const uint32_t row = raw_row(system_trace_name_);
    ArgumentSink sink(&storage);
    sink.Add(text_key_, ArgValue::String(strings.Intern(text)));
    storage.raw_event_table.mutable_argument_set_store().Set(row, sink.Flush());
  }
  for (std::string_view tagged : Repeated(top, 5)) {
    const IndexedFieldDecoder tagged_string = DecodeView(tagged, 3);
    // Strings whose field 1 is not zero produce no event.
    if (tagged_string.Get(1).as_uint32() != 0)
      continue;
    const uint32_t row = raw_row(user_trace_name_);
    ArgumentSink sink(&storage);
    sink.Add(text_key_, ArgValue::String(strings.Intern(tagged_string.GetString(2))));
    storage.raw_event_table.mutable_argument_set_store().Set(row, sink.Flush());
  }
}

// Finds the mappings of the module by path and build id together, then stores the symbols of each
// address and links them to frames. If no mapping is known, the whole packet is counted once and
// dropped before any symbol row is written.
void RecordPacketsModule::ImportModuleSymbols(std::string_view bytes) {
  TableStore& storage = context_->storage;
  StringInterner& strings = context_->strings;
  const IndexedFieldDecoder module = DecodeView(bytes, 4);
  const std::string_view build_id_text = module.GetString(2);
  // The build id may arrive as text or as raw bytes. Both are brought to one textual form, because
  // the index is searched by interned string and a differing form would never match.
  const StringId build_id =
      strings.Intern(IsBuildIdText(build_id_text) ? std::string(build_id_text) : BuildIdToHex(build_id_text));
  const StringId path = strings.Intern(module.GetString(1));
  ProfileIndexes& indexes = context_->profile_indexes;
  auto mappings = indexes.mappings_by_name_and_build_id.find({path, build_id});
  if (mappings == indexes.mappings_by_name_and_build_id.end() || mappings->second.empty()) {
    ++context_->stats.symbols_for_unknown_modules;
    return;
  }
  ProfileFrameTable& frames = storage.profile_frame_table;
  for (std::string_view address_bytes : Repeated(module, 3)) {
    const IndexedFieldDecoder address = DecodeView(address_bytes, 3);
    // The set id is the index of the first row about to be added. With 10 rows in the table, an
    // address with 3 lines fills rows 10 to 12, all in set 10, and the next gets 13. An address
    // without lines adds no row, and its id is never handed out because it is skipped below.
    const uint32_t symbol_set = storage.symbol_table.row_count();
    std::optional<SymbolNameResolver::Names> last;
    for (std::string_view line_bytes : Repeated(address, 2)) {
      const IndexedFieldDecoder line = DecodeView(line_bytes, 4);
      SymbolTable::Row row;
      row.symbol_set = symbol_set;
      row.name = strings.Intern(line.GetString(1));
      row.col_136 = strings.Intern(line.GetString(2));
      row.col_137 = line.Get(3).as_uint32();
      storage.symbol_table.Insert(row);
      // Overwritten per line, so the address is named after its last line, while the symbol table
      // keeps them all.
      last = SymbolNameResolver::Names{row.name, row.col_136, row.col_137};
    }
    if (!last)
      continue;
    const uint64_t value = address.Get(1).as_uint64();
    bool any_frame = false;
    for (uint32_t mapping : mappings->second) {
      // Two keys are in play: names are kept under the mapping's table id, while the frame index
      // uses its row number. Mixing them up would attach symbols to the wrong module.
      const uint32_t mapping_id = storage.profile_mapping_table.IdOfRow(mapping);
      // The first names for an address stay, also when later packets repeat it. The symbol set of
      // a frame, in contrast, is replaced by the latest import.
      if (!symbol_names_.Lookup(mapping_id, value))
        symbol_names_.Insert(mapping_id, value, *last);
      auto found = indexes.frames_by_mapping_and_value.find({mapping, static_cast<int64_t>(value)});
      if (found == indexes.frames_by_mapping_and_value.end())
        continue;
      for (uint32_t frame : found->second) {
        frames.mutable_symbol_set_store().Set(frame, symbol_set);
        any_frame = true;
      }
    }
    // Counted once per address, after all mappings were tried. The names were registered all the
    // same, so AddSymbolNameArgs can resolve an address that no frame uses.
    if (!any_frame)
      ++context_->stats.symbols_without_frames;
  }
}

void RecordPacketsModule::ImportNameMapping(std::string_view bytes) {
  StringInterner& strings = context_->strings;
  const IndexedFieldDecoder mapping = DecodeView(bytes, 4);
  // A mapping without a package is ignored, and the one imported before stays in place.
  if (mapping.GetString(1).empty())
    return;
  NameMappingState state;
  state.package = strings.Intern(mapping.GetString(1));
  state.version = mapping.Get(2).as_uint64();
  // Frames are renamed only in traces that named the package or hold the generated-code marker.
  const bool rename = strings.Find(mapping.GetString(1)).has_value() || strings.Find(kGeneratedCodeMarker).has_value();
  ProfileFrameTable& frames = context_->storage.profile_frame_table;
  for (std::string_view class_bytes : Repeated(mapping, 3)) {
    const IndexedFieldDecoder class_names = DecodeView(class_bytes, 5);
    if (rename) {
      for (std::string_view member_bytes : Repeated(class_names, 4)) {
        const IndexedFieldDecoder member = DecodeView(member_bytes, 3);
        const std::string source =
            std::string(class_names.GetString(1)) + "." + std::string(member.GetString(1));
        // Looked up rather than interned: a name the trace never used cannot be a frame's name, so
        // the scan of the frame table is spared and the string pool does not grow.
        const std::optional<StringId> source_id = strings.Find(source);
        if (!source_id || *source_id == kNullStringId)
          continue;
        const StringId target = strings.Intern(QualifyName(class_names, member));
        // Several frames can share a name, so the scan runs to the end. The clear name goes into a
        // column of its own and `name` stays, which lets a later mapping match again. Rows added
        // after this loop are not reached.
        for (uint32_t row = 0; row < frames.row_count(); ++row) {
          if (frames.name_store().Get(row) == *source_id)
            frames.mutable_col_190_store().Set(row, target);
        }
      }
    }
    state.classes[strings.Intern(class_names.GetString(1))] = strings.Intern(class_names.GetString(2));
  }
  // Replaces the former mapping as a whole; classes of different packets are not merged.
  name_mapping_ = std::move(state);
}

// Takes each kind of field in its own pass: strings, mappings, frames, callstacks, then dumps.
// Frames refer to strings and mappings by iid, so these are registered first, wherever they stand
// in the message.
void RecordPacketsModule::ImportProfilePacket(int64_t caller_value, uint32_t sequence_id, std::string_view bytes) {
  // One state per sequence, created at its first profile packet and kept afterwards, so iids
  // interned by one packet still resolve in the next and sequences cannot mix up their iids.
  std::unique_ptr<SequenceProfileState>& slot = profiles_[sequence_id];
  if (!slot)
    slot = std::make_unique<SequenceProfileState>(context_);
  SequenceProfileState* state = slot.get();
  StringInterner& strings = context_->strings;
  const IndexedFieldDecoder packet = DecodeView(bytes, 8);
  state->series_index = packet.Get(7).as_uint64();

  for (std::string_view entry : Repeated(packet, 1)) {
    const IndexedFieldDecoder string = DecodeView(entry, 2);
    state->tracker.AddProfileString(string.Get(1).as_uint64(), string.GetString(2));
  }
  for (std::string_view entry : Repeated(packet, 4)) {
    const IndexedFieldDecoder mapping = DecodeView(entry, 8);
    state->tracker.InternProfileMapping(mapping.Get(1).as_uint64(), DecodeProfileMapping(mapping), nullptr);
  }
  for (std::string_view entry : Repeated(packet, 2)) {
    const IndexedFieldDecoder frame = DecodeView(entry, 4);
    ProfileFrameRecord record;
    record.function_name_iid = frame.Get(2).as_uint64();
    record.mapping_iid = frame.Get(3).as_uint64();
    record.field4 = frame.Get(4).as_int64();
    // A frame that could not be interned gets no entry. InternCallsite then gives up on every
    // callstack that contains it.
    if (const std::optional<uint32_t> id = state->tracker.InternProfileFrame(frame.Get(1).as_uint64(), record, nullptr))
      state->frames_by_iid[frame.Get(1).as_uint64()] = *id;
  }
  for (std::string_view entry : Repeated(packet, 3)) {
    const IndexedFieldDecoder callstack = DecodeView(entry, 2);
    state->callstacks[callstack.Get(1).as_uint64()] = CollectRepeatedField2(callstack);
  }

  for (std::string_view dump_bytes : Repeated(packet, 5)) {
    const IndexedFieldDecoder dump = DecodeView(dump_bytes, 15);
    const ClockResult converted = context_->clock_tracker.ToTraceTime(4, dump.Get(9).as_int64());
    // A dump whose time cannot be converted from clock 4 is left out entirely: neither its samples
    // nor its counters are recorded.
    if (!converted.ok())
      continue;
    const int64_t timestamp = converted.value;
    const uint32_t pid = dump.Get(1).as_uint32();
    ProcessProfileStats& stats = context_->stats.profile_by_pid[pid];
    stats.last_value = caller_value;
    if (dump.Get(6).as_uint64() != 0)
      ++stats.buffer_overruns;
    if (dump.Get(8).as_uint64() != 0)
      ++stats.buffer_corruptions;
    // Both signs together count as one disconnect for the dump.
    if (dump.Get(7).as_uint64() != 0 || dump.Get(14).as_uint32() == 1)
      ++stats.client_disconnects;
    // Keeps the latest non-zero reason; a dump with zero does not clear it.
    if (dump.Get(14).as_uint32() != 0)
      stats.last_rejection_reason = dump.Get(14).as_uint32();
    if (dump.Get(4).as_uint64() != 0)
      ++stats.unwinding_errors;
    if (dump.Get(10).as_uint64() != 0)
      ++stats.hit_guardrails;
    // A difference, not a running count: each dump with a non-zero field 13 replaces it. The
    // unsigned subtraction may wrap, and the cast turns that into a negative number: 4096 and
    // 16384 give -12288.
    if (dump.Get(13).as_uint64() != 0)
      stats.missed_samples = static_cast<int64_t>(dump.Get(12).as_uint64() - dump.Get(13).as_uint64());
    if (const ProtoFieldView totals_field = dump.GetBytes(5); totals_field.valid()) {
      const IndexedFieldDecoder totals(totals_field.data(), totals_field.size, 6);
      // These three add up over all dumps of the process.
      stats.unwinding_samples += totals.Get(5).as_uint64();
      stats.total_samples += totals.Get(2).as_uint64();
      stats.unwinding_time_us += totals.Get(6).as_uint64();
    }
    const StringId heap = strings.Intern(dump.GetString(11).empty() ? std::string_view(kDefaultHeapName)
                                                                    : dump.GetString(11));
    const bool counted_form = dump.Get(13).as_uint64() != 0;
    for (std::string_view sample_bytes : Repeated(dump, 2)) {
      const IndexedFieldDecoder sample = DecodeView(sample_bytes, 10);
      ProfileSampleRecord record;
      record.pid = pid;
      record.timestamp = timestamp;
      record.heap = heap;
      record.callstack = sample.Get(1).as_uint64();
      if (!sample.Has(8)) {
        // CommitProfileRecords relies on this order: values 0 and 2 go into the row of what was
        // allocated, 1 and 3 into the row of what was freed.
        record.values[0] = sample.Get(2).as_uint64();
        record.values[1] = sample.Get(3).as_uint64();
        record.values[2] = sample.Get(5).as_uint64();
        record.values[3] = sample.Get(6).as_uint64();
      } else {
        record.values[0] = sample.Get(8).as_uint64();
        record.values[1] = counted_form ? sample.Get(9).as_uint64() : 0;
      }
      AppendProfileRecord(state->pending, static_cast<int32_t>(pid), record);
    }
  }
  // A non-zero field 6 means the series goes on, and the samples stay pending. Callstacks are
  // resolved only at the commit, so a sample may refer to frames that arrive in a later packet of
  // the series.
  if (packet.Get(6).as_uint64() == 0)
    CommitProfileRecords(sequence_id, state);
}

// Walks the callstack from the root and reuses a row for each (parent, frame) pair seen before, on
// any sequence. Stacks A-B-C and A-B-D thus need four rows, not six. The result is the id of the
// innermost frame's callsite, or nothing for an unknown or empty callstack.
std::optional<uint32_t> RecordPacketsModule::InternCallsite(SequenceProfileState* state, uint64_t callstack_iid) {
  auto callstack = state->callstacks.find(callstack_iid);
  if (callstack == state->callstacks.end() || callstack->second.empty())
    return std::nullopt;
  std::optional<uint32_t> parent;
  uint32_t depth = 0;
  for (uint64_t frame_iid : callstack->second) {
    // A frame missing midway discards the result, but rows made for the outer frames stay and
    // serve later callstacks with the same beginning.
    auto frame = state->frames_by_iid.find(frame_iid);
    if (frame == state->frames_by_iid.end())
      return std::nullopt;
    // The first frame has an empty parent, which marks a root. The 0 is only a placeholder,
    // replaced at once by the id of the inserted row.
    auto [it, inserted] = callsites_.try_emplace({parent, frame->second}, 0);
    if (inserted)
      it->second = InsertCallsiteRow(&context_->storage.profile_callsite_table, {depth, parent, frame->second}).id;
    parent = it->second;
    ++depth;
  }
  return parent;
}

// Resolves the samples with the interning state gathered over the whole series, so it must run
// after the closing packet's frames and callstacks were read.
void RecordPacketsModule::CommitProfileRecords(uint32_t /*sequence_id*/, SequenceProfileState* state) {
  TRACING_CHECK(state) << "a profile series ends on a sequence without profile state";
  for (const auto& [pid, records] : state->pending) {
    const UniquePid upid = context_->process_tracker.GetOrCreateProcess(static_cast<uint32_t>(pid));
    for (const ProfileSampleRecord& record : records) {
      const std::optional<uint32_t> callsite = InternCallsite(state, record.callstack);
      // A sample without a complete callstack is counted and left out; the remaining ones of the
      // process are still written.
      if (!callsite) {
        ++context_->stats.frames_without_mapping;
        continue;
      }
      // Allocated and freed bytes and counts: one row of what was allocated, one of what was freed.
      Table40::Row row;
      row.timestamp = record.timestamp;
      row.process = upid;
      row.col_099 = record.heap;
      row.callsite = *callsite;
      row.col_100 = static_cast<int64_t>(record.values[2]);
      row.size = static_cast<int64_t>(record.values[0]);
      context_->storage.table40.Insert(row);
      // The row is reused, so time, process, heap and callsite match the first. Negative values
      // make a plain sum give what is still held: values 4096, 1024, 4, 1 become rows of 4096 with
      // 4 and -1024 with -1, together 3072 with 3.
      if (record.values[1] != 0 || record.values[3] != 0) {
        row.col_100 = -static_cast<int64_t>(record.values[3]);
        row.size = -static_cast<int64_t>(record.values[1]);
        context_->storage.table40.Insert(row);
      }
    }
  }
  // Only the samples go, so that the next series does not write them again. Frames and callstacks
  // stay for packets that still refer to them.
  state->pending.clear();
}

}  // namespace trace_processor
