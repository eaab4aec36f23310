/*
 * Checks the importers for several kinds of trace packet at three depths. Small helpers get bytes
 * built by hand or plain values, metadata packets go through the whole front end as a text trace,
 * and symbol, name-mapping and profile packets are handed to the module over tables filled
 * beforehand. In each case the result is read from the tables, counters or metadata of an
 * `ImporterContext`. Arguments are compared as maps of text, which keeps the expected values
 * independent of row order.
 */
#include "trace_processor/importers/record_packets.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "trace_processor/importers/packet_tokenizer.h"
#include "trace_processor/importers/trace_import_front_end.h"
#include "trace_processor/tests/proto_encode.h"

namespace trace_processor {
namespace {

using testing::EncodeProto;
using testing::Varint;

// Builds one protobuf field by hand: the tag is the field number shifted left by three with wire
// type 2, then come the byte count and the bytes. Field 1 with "b" gives 0x0a, 0x01, 'b'. Widening
// to 64 bits first keeps the shift from dropping bits of a large field number.
std::string LengthDelimited(uint32_t field, const std::string& bytes) {
  return Varint((uint64_t{field} << 3) | 2) + Varint(bytes.size()) + bytes;
}
// Wire type 0 adds nothing to the shifted field number, so field 3 with value 5 gives the bytes
// 0x18, 0x05.
std::string VarintField(uint32_t field, uint64_t value) { return Varint(uint64_t{field} << 3) + Varint(value); }

// Renders an argument set as key to "value (flat key)", so one comparison covers the key, the
// value and the flat key. Rows of the set that shared a key would collapse into the last one.
std::map<std::string, std::string> ArgsOf(const ImporterContext& context, uint32_t set) {
  std::map<std::string, std::string> args;
  const ArgumentTable& table = context.storage.argument_table;
  for (uint32_t row = 0; row < table.row_count(); ++row) {
    // Set 0 is treated as having no arguments, so it gives an empty map whatever the table holds.
    if (set == 0 || table.argument_set_store().Get(row) != set)
      continue;
    // String and JSON values hold an id that must be looked up; other kinds are printed from the
    // integer field.
    const ArgValue value = ArgValueAtRow(context.storage, row);
    const std::string text = value.kind == ArgValue::kString || value.kind == ArgValue::kJson
                                 ? std::string(context.strings.Get(value.string_value))
                                 : std::to_string(value.int_value);
    args[std::string(context.strings.Get(table.key_store().Get(row)))] =
        text + " (" + std::string(context.strings.Get(table.flat_key_store().Get(row))) + ")";
  }
  return args;
}

TEST(KeyValueArgumentsTest, Pairs) {
  struct Case {
    const char* what;
    std::string message;
    std::map<std::string, std::string> args;
  };
  // Puts the key in field 1 and the value in field 2 as text. The second case uses fields 3 and 4
  // instead, which hold ids for the string table.
  auto pair = [](const std::string& key, const std::string& value) {
    return LengthDelimited(7, LengthDelimited(1, key) + LengthDelimited(2, value));
  };
  // Key b occurs twice and becomes b[0] and b[1], both with flat key b, while a occurs once and
  // keeps its plain key. Id 99 is not in the table, so its pair is filed under the fallback
  // string.
  const Case cases[] = {
      {"repeated keys become an array", pair("b", "1") + pair("a", "2") + pair("b", "3"),
       {{"a", "2 (a)"}, {"b[0]", "1 (b)"}, {"b[1]", "3 (b)"}}},
      {"ids through the table, an unknown one as the fallback",
       LengthDelimited(7, VarintField(3, 5) + VarintField(4, 6)) + LengthDelimited(7, VarintField(3, 99) + VarintField(4, 6)),
       {{"key five", "six (key five)"}, {"unknown", "six (unknown)"}}},
      {"an empty list", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImporterContext context;
    KeyValueStringTable table;
    table.strings[5] = context.strings.Intern("key five");
    table.strings[6] = context.strings.Intern("six");
    table.fallback = context.strings.Intern("unknown");
    // The decoder gets the bytes by pointer; they belong to `cases`, which outlives it.
    const IndexedFieldDecoder message(reinterpret_cast<const uint8_t*>(c.message.data()), c.message.size(), 7);
    ArgumentSink sink(&context.storage);
    AddKeyValueArguments(table, message, &sink);
    EXPECT_EQ(ArgsOf(context, sink.Flush()), c.args);
  }
}

TEST(SymbolNameResolverTest, Arguments) {
  struct Case {
    const char* what;
    std::optional<uint32_t> identifier;
    std::optional<uint64_t> value;
    const char* name;  // of (1, 16), null for none
    std::map<std::string, std::string> args;
  };
  // Without a value nothing is added, even though names exist for the identifier. Without names
  // the raw identifier and value are added instead. With names, the full name loses its "()", and
  // the short name joins the last two of three parts with a dot: "a::b::c()" gives "b.c()". A name
  // of two parts is kept as it is.
  const Case cases[] = {
      {"no value", 1, std::nullopt, "a::b", {}},
      {"no names", 2, 16,  nullptr, {{"symbol.mapping_id", "2 (symbol.mapping_id)"}, {"symbol.relative_pc", "16 (symbol.relative_pc)"}}},
      {"three parts", 1, 16, "a::b::c()", {{"symbol.name", "a::b::c (symbol.name)"}, {"symbol.short_name", "b.c() (symbol.short_name)"}}},
      {"two parts", 1, 16, "a::b", {{"symbol.name", "a::b (symbol.name)"}, {"symbol.short_name", "a::b (symbol.short_name)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImporterContext context;
    SymbolNameResolver resolver(&context.storage);
    // The expected arguments come from the second string; "first" must not appear in them. The
    // case without names inserts nothing, so its lookup finds no entry.
    if (c.name)
      resolver.Insert(1, 16, {context.strings.Intern("first"), context.strings.Intern(c.name), 3});
    ArgumentSink sink(&context.storage);
    resolver.AddSymbolNameArgs(c.identifier, c.value, &sink);
    EXPECT_EQ(ArgsOf(context, sink.Flush()), c.args);
  }
}

TEST(TimestampPairingTest, UnpairedTimestamps) {
  struct Case {
    const char* what;
    std::set<int64_t> a, b, g;
    bool unpaired;
    std::optional<int64_t> value;
  };
  // At 150 ms the two timestamps count as a pair and at 300 ms they do not, in which case the one
  // from B is reported. With no B at all, the next entry of G after A is taken: 900000000 lies
  // before 1000000000 and is passed over for 1100000000. An entry in B without one in A is not
  // reported.
  const Case cases[] = {
      {"150 ms apart", {1000000000}, {1150000000}, {}, false, std::nullopt},
      {"300 ms apart", {1000000000}, {1300000000}, {}, true, 1300000000},
      {"no partner: the next of G", {1000000000}, {}, {900000000, 1100000000}, true, 1100000000},
      {"no partner and nothing after in G", {1000000000}, {}, {}, true, std::nullopt},
      {"no A", {}, {5}, {}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TimestampPairing pairing;
    pairing.g = c.g;
    pairing.AddTimestampSets(7, {c.a, c.b});
    const auto result = pairing.FindUnpairedTimestamps();
    // A pair that matched gives no result at all, so there is no entry to inspect further.
    if (!c.unpaired) {
      EXPECT_TRUE(result.empty());
      continue;
    }
    ASSERT_EQ(result.size(), 1u);
    // The key passed in with the sets comes back with the result, which tells the caller where it
    // belongs.
    EXPECT_EQ(result[0].first, 7u);
    EXPECT_EQ(result[0].second, c.value);
  }
}

// The steps move the sequence's clock for later packets: 500 plus 3 and 4 times 1000 is 7500. The
// packet itself is queued under 500, the value before its steps; using the new value would place
// it too late.
TEST(RunningTimestampTest, APacketSortsBeforeItsOwnSteps) {
  ImporterContext context;
  PacketReader reader(&context);
  SequenceState* state = reader.sequences().Get(1);
  state->running_timestamp = 500;
  const std::string message = VarintField(2, 3) + VarintField(2, 4);
  ASSERT_TRUE(TokenizeRunningTimestampPacket(&context, state, PacketBlob::CopyOf("p"), message).ok);
  EXPECT_EQ(state->running_timestamp, 7500);
  std::vector<int64_t> sorted;
  context.sorter.ExtractAll([&](int64_t ts, uint8_t, const SortablePacket&) { sorted.push_back(ts); });
  EXPECT_EQ(sorted, std::vector<int64_t>{500});
}

TEST(RowInsertsTest, OptionalColumns) {
  ImporterContext context;
  InsertTable63Row(&context.storage.table63, {3, std::nullopt});
  InsertTable63Row(&context.storage.table63, {4, 9});
  EXPECT_EQ(context.storage.table63.col_189_store().Get(0), std::nullopt);
  EXPECT_EQ(context.storage.table63.col_189_store().Get(1), 9);
  // Two optional fields are left empty here. In the string column this reads back as
  // `kNullStringId`, while the callsite column reads back as empty, so readers must test the two
  // differently.
  InsertTable42Row(&context.storage.table42, {5, 1, 2, context.strings.Intern("x"), std::nullopt, std::nullopt, 3});
  EXPECT_EQ(context.storage.table42.col_104_store().Get(0), kNullStringId);
  EXPECT_EQ(context.storage.table42.callsite_store().Get(0), std::nullopt);
}

// Runs a whole trace through the front end, including the end of the file, so the result can be
// read right away. The caller must keep the returned pointer while it uses the context, which
// belongs to the front end. Failures are recorded with EXPECT because the ASSERT macros can't be
// used in a function that returns a value.
std::unique_ptr<TraceImportFrontEnd> Import(const std::string& text) {
  bool ok = false;
  const std::string bytes = EncodeProto("Trace", text, &ok);
  EXPECT_TRUE(ok) << text;
  auto front_end = std::make_unique<TraceImportFrontEnd>();
  EXPECT_TRUE(front_end->Parse(PacketBlob::CopyOf(bytes)).ok);
  EXPECT_TRUE(front_end->NotifyEndOfFile().ok);
  return front_end;
}

TEST(MetadataPacketsTest, NamedValuesTextsAndTaggedStrings) {
  std::string trace;
  // Ten events with the same value name show that the number in the key tells them apart, with two
  // digits as well.
  for (int i = 1; i <= 10; ++i)
    trace += "packet { timestamp: " + std::to_string(i) + " metadata_event { named_values { name: 'n' int_value: " +
             std::to_string(i) + " } } }\n";
  // Event 11 mixes kinds of value: "s" has a string and an integer, "i" an integer and a boolean,
  // and "none" has nothing. The checks below show which one is taken.
  trace +=
      "packet { timestamp: 20 metadata_event { named_values { name: 's' string_value: 'text' int_value: 4 } "
      "named_values { name: 'i' int_value: 5 bool_value: true } named_values { name: 'b' bool_value: true } "
      "named_values { name: 'j' json_value: '{}' } named_values { name: 'none' } } }\n"
      "packet { timestamp: 30 metadata_event { text_pieces: 'ab' text_pieces: 'cd' } }\n"
      "packet { timestamp: 40 metadata_event { tagged_strings { tag: 0 text: 'x' } tagged_strings { tag: 1 text: 'y' } "
      "tagged_strings { text: 'z' } } }\n"
      "packet { trace_description { priority: -2 version: 'v1' configuration { instance_count: 3 buffer { size_kb: 64 } } } }\n";
  const std::unique_ptr<TraceImportFrontEnd> front_end = Import(trace);
  const ImporterContext& context = front_end->context();
  const auto& named = context.metadata.named_entries();
  // The first event has no number in its key; from the second on the number stands before the
  // name, as in "pv-2-n".
  EXPECT_EQ(std::get<int64_t>(named.at("pv-n")), 1);
  EXPECT_EQ(std::get<int64_t>(named.at("pv-2-n")), 2);
  EXPECT_EQ(std::get<int64_t>(named.at("pv-10-n")), 10);
  // The string is taken over the integer 4 given with it, and in the next check the integer 5 is
  // taken over the boolean.
  EXPECT_EQ(context.strings.Get(std::get<StringId>(named.at("pv-11-s"))), "text");
  EXPECT_EQ(std::get<int64_t>(named.at("pv-11-i")), 5);
  EXPECT_EQ(std::get<int64_t>(named.at("pv-11-b")), 1);
  // A value with nothing set makes no entry and is counted instead.
  EXPECT_EQ(named.count("pv-11-none"), 0u);
  EXPECT_EQ(context.stats.metadata_values_without_value, 1u);
  EXPECT_EQ(std::get<int64_t>(named.at(description_keys::kPriority)), -2);
  EXPECT_EQ(context.strings.Get(std::get<StringId>(named.at(description_keys::kVersion))), "v1");
  EXPECT_EQ(std::get<int64_t>(named.at(description_keys::kInstances)), 3);
  EXPECT_EQ(std::get<int64_t>(named.at(description_keys::kBufferSize)), 64);

  std::map<std::string, std::vector<std::string>> texts;  // raw-event name -> data arguments
  const RawEventTable& raw = context.storage.raw_event_table;
  for (uint32_t row = 0; row < raw.row_count(); ++row) {
    const std::map<std::string, std::string> args = ArgsOf(context, raw.argument_set_store().Get(row));
    // Raw events without a "data" argument are passed over, so the texts can be compared without
    // listing the other rows.
    if (args.count("data"))
      texts[std::string(context.strings.Get(raw.name_store().Get(row)))].push_back(args.at("data"));
  }
  // The two text pieces of one packet are joined into a single event, "abcd".
  EXPECT_EQ(texts[kRawSystemTraceName], std::vector<std::string>{"abcd (data)"});
  // Tagged strings give one event each. The string with tag 1 is left out; the one with tag 0 and
  // the one without a tag are kept.
  EXPECT_EQ(texts[kRawUserTraceName], (std::vector<std::string>{"x (data)", "z (data)"}));
}

// Fills the profile tables directly, without the interning code, and then hands encoded messages
// to the module.
class SymbolPacketsTest : public ::testing::Test {
 protected:
  // A mapping of (path, build id) with a frame at each of `values`.
  uint32_t Mapping(const char* path, const char* build_id, const std::vector<int64_t>& values) {
    ProfileMappingTable::Row mapping;
    mapping.build_id = S(build_id);
    mapping.name = S(path);
    const uint32_t row = context_.storage.profile_mapping_table.Insert(mapping).row;
    // Inserting into the table doesn't touch the indexes, so they are filled beside it. The row is
    // appended to a list, so two mappings with the same path and build id both stay reachable.
    context_.profile_indexes.mappings_by_name_and_build_id[{S(path), S(build_id)}].push_back(row);
    for (int64_t value : values) {
      ProfileFrameTable::Row frame;
      frame.name = S("frame");
      frame.mapping = row;
      frame.relative_pc = value;
      const uint32_t frame_row = context_.storage.profile_frame_table.Insert(frame).row;
      context_.profile_indexes.frames_by_mapping_and_value[{row, value}].push_back(frame_row);
    }
    return row;
  }
  StringId S(const char* text) { return context_.strings.Intern(text); }
  std::string Encode(const std::string& type, const std::string& text) {
    bool ok = false;
    std::string bytes = EncodeProto(type, text, &ok);
    EXPECT_TRUE(ok) << text;
    return bytes;
  }

  // The module is built from the address of the context, so the context must come first.
  ImporterContext context_;
  RecordPacketsModule module_{&context_};
};

// A symbol set groups the lines of one address, and its number is the symbol row count when that
// address begins. Address 16 has three lines in rows 0 to 2 and gets set 0; address 32 has none
// and adds nothing; address 48 gets row 3 and set 3.
TEST_F(SymbolPacketsTest, ModuleSymbols) {
  // Frame rows come out as 0 for value 16 and 1 for value 32 here, then 2 for value 16 of the
  // second mapping, which explains the row numbers read below.
  Mapping("/lib/a.so", "abcd", {16, 32});
  Mapping("/lib/a.so", "abcd", {16});
  module_.ImportModuleSymbols(Encode(
      "ModuleSymbols",
      "path: '/lib/a.so' build_id: 'abcd' "
      "address_symbols { address: 16 lines { function_name: 'f1' source_file_name: 'a.cc' line_number: 1 } "
      "lines { function_name: 'f2' source_file_name: 'a.cc' line_number: 2 } "
      "lines { function_name: 'ns::f3' source_file_name: 'b.cc' line_number: 3 } } "
      "address_symbols { address: 32 } "
      "address_symbols { address: 48 lines { function_name: 'g' line_number: 4 } }"));
  const SymbolTable& symbols = context_.storage.symbol_table;
  ASSERT_EQ(symbols.row_count(), 4u);
  for (uint32_t row = 0; row < 3; ++row)
    EXPECT_EQ(symbols.symbol_set_store().Get(row), 0u);
  EXPECT_EQ(symbols.symbol_set_store().Get(3), 3u) << "the next address starts at the row count";
  const ProfileFrameTable& frames = context_.storage.profile_frame_table;
  // Both mappings' frames at 16 point at set 0; the frame at 32 (no lines) stays as it was.
  EXPECT_EQ(frames.symbol_set_store().Get(0), 0u);
  EXPECT_EQ(frames.symbol_set_store().Get(2), 0u);
  EXPECT_EQ(frames.symbol_set_store().Get(1), std::nullopt);
  EXPECT_EQ(context_.stats.symbols_without_frames, 1u) << "address 48 has no frame";
  const SymbolNameResolver::Names* names =
      module_.symbol_names().Lookup(context_.storage.profile_mapping_table.IdOfRow(0), 16);
  ASSERT_NE(names, nullptr);
  // Of the three lines at address 16 the name comes from the last one, "ns::f3".
  EXPECT_EQ(context_.strings.Get(names->first), "ns::f3");

  // The build id is the same but the path differs. That is not enough to find the module, as both
  // must match.
  module_.ImportModuleSymbols(Encode("ModuleSymbols", "path: '/lib/other.so' build_id: 'abcd'"));
  EXPECT_EQ(context_.stats.symbols_for_unknown_modules, 1u);
}

TEST_F(SymbolPacketsTest, NameMapping) {
  Mapping("/app/base.apk", "b", {});
  // The mapping above has no frames, so this one is row 0. Its name joins a class and a member
  // with a dot, the form that the mapping below must split.
  ProfileFrameTable::Row frame;
  frame.name = S("a.b.C.x");
  context_.storage.profile_frame_table.Insert(frame);
  S("com.app");
  module_.ImportNameMapping(Encode(
      "NameMapping",
      "package: 'com.app' version: 7 classes { source: 'a.b.C' target: 'org.Widget' "
      "members { source: 'x' target: 'draw' } members { source: 'y' target: 'hide' } }"));
  const ProfileFrameTable& frames = context_.storage.profile_frame_table;
  // "a.b.C.x" is taken as class "a.b.C" and member "x", which become "org.Widget" and "draw".
  // Member "y" has no frame here, so its entry changes no row.
  EXPECT_EQ(context_.strings.Get(frames.col_190_store().Get(0)), "org.Widget.draw");
  const NameMappingState& state = module_.name_mapping();
  EXPECT_EQ(context_.strings.Get(state.package), "com.app");
  EXPECT_EQ(state.version, 7u);
  ASSERT_EQ(state.classes.size(), 1u);
  EXPECT_EQ(context_.strings.Get(state.classes.begin()->second), "org.Widget");

  module_.ImportNameMapping(Encode("NameMapping", "version: 8"));
  EXPECT_EQ(module_.name_mapping().version, 7u) << "a mapping without a package is ignored";
}

// The two packets form one series on sequence 1. The first is marked as continued, so its dump
// must wait until the second, unmarked packet completes the series.
TEST_F(SymbolPacketsTest, ProfilePacketsCommitAtTheEndOfTheirSeries) {
  context_.clock_tracker.SetTraceClock(4);
  // Just the first packet carries the interned strings, mapping, frame and callstack. The second
  // refers to callstack 1 again, so these must last for the whole series.
  const std::string interning =
      "strings { iid: 1 str: 'f' } mappings { iid: 1 } frames { iid: 1 function_name_id: 1 mapping_id: 1 rel_pc: 4 } "
      "callstacks { iid: 1 frame_ids: 1 } ";
  const Table40& allocations = context_.storage.table40;
  module_.ImportProfilePacket(
      11, 1,
      Encode("ProfilePacket",
             interning + "continued: true process_dumps { pid: 5 timestamp: 10 rejection_reason: 3 buffer_overran: true "
                         "totals { total_samples: 4 } samples { callstack_id: 1 self_allocated: 100 self_freed: 40 "
                         "alloc_count: 2 free_count: 1 } }"));
  // Checked between the two calls, because afterwards it could no longer be seen when the rows
  // were written.
  EXPECT_EQ(allocations.row_count(), 0u) << "a continued series commits nothing";
  module_.ImportProfilePacket(
      12, 1,
      Encode("ProfilePacket",
             "process_dumps { pid: 5 timestamp: 20 heap_name: 'h' buffer_overran: true totals { total_samples: 6 } "
             "samples { callstack_id: 1 self_max: 7 self_max_count: 3 } } "
             "process_dumps { pid: 5 timestamp: 30 } "));
  struct Row {
    int64_t timestamp;
    std::string heap;
    int64_t count, size;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> rows;
  for (uint32_t row = 0; row < allocations.row_count(); ++row)
    rows.push_back({allocations.timestamp_store().Get(row), std::string(context_.strings.Get(allocations.col_099_store().Get(row))),
                    allocations.col_100_store().Get(row), allocations.size_store().Get(row)});
  // The first sample gives two rows: 2 allocations of 100, then the freed part with both numbers
  // negated, -1 and -40. Its dump names no heap, so "malloc" is used. The second gives one row,
  // with size 7 from `self_max`, and no row for frees as it has none. The dump at 30 has no
  // samples and adds nothing.
  const std::vector<Row> expected = {{10, "malloc", 2, 100}, {10, "malloc", -1, -40}, {20, "h", 0, 7}};
  EXPECT_EQ(rows, expected);
  const ProcessProfileStats& stats = context_.stats.profile_by_pid.at(5);
  // This is the first argument of the latest call, 12 replacing 11.
  EXPECT_EQ(stats.last_value, 12);
  EXPECT_EQ(stats.last_rejection_reason, 3) << "a dump without a reason leaves the last one";
  // Two of the three dumps are marked as overrun, and each adds one.
  EXPECT_EQ(stats.buffer_overruns, 2u);
  // The totals of the dumps are added up over the series: 4 plus 6.
  EXPECT_EQ(stats.total_samples, 10u);
  // Both samples use the same callstack of one frame, so they share a single callsite row.
  EXPECT_EQ(context_.storage.profile_callsite_table.row_count(), 1u);
}

}  // namespace
}  // namespace trace_processor
