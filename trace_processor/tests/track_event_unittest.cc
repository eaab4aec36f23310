/*
 * Imports small track-event traces and checks the slices, counters, tracks, arguments, log rows
 * and error counts they leave in storage. Helpers assemble packet text, which is encoded and run
 * through a front end; other helpers read the tables back with string ids turned into text. Two
 * tests import the same bytes with merged sequences and again with one full sort, and require
 * equal tables. The track resolver, the debug-annotation parser and the JSON flattening are also
 * driven directly, without a trace around them.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trace_processor/importers/debug_annotation_parser.h"
#include "trace_processor/importers/json_args.h"
#include "trace_processor/importers/trace_import_front_end.h"
#include "trace_processor/importers/track_event_module.h"
#include "trace_processor/tests/proto_encode.h"

namespace trace_processor {
namespace {

using testing::EncodeProto;

// A protobuf-text trace, encoded by protoc and imported whole.
std::unique_ptr<TraceImportFrontEnd> Import(const std::string& text) {
  // Only input the front end accepts as a whole belongs here; events that are rejected one by one
  // show up in the statistics while Parse still succeeds. The checks are EXPECTs because ASSERT
  // needs a function returning void.
  bool ok = false;
  const std::string bytes = EncodeProto("Trace", text, &ok);
  EXPECT_TRUE(ok) << text;
  auto front_end = std::make_unique<TraceImportFrontEnd>();
  EXPECT_TRUE(front_end->Parse(PacketBlob::CopyOf(bytes)).ok);
  EXPECT_TRUE(front_end->NotifyEndOfFile().ok);
  return front_end;
}

// The first packet of sequence 1: state cleared, thread 2 of process 1 with reference time
// `reference_us`.
std::string SequenceStart(const std::string& reference_us = "0", const std::string& interned = "") {
  // The thread's track has uuid 100, which some cases name directly. `interned` is the inside of
  // an interned_data message; when it is empty, that message is left out entirely.
  return "packet { trusted_packet_sequence_id: 1 incremental_state_cleared: true timestamp: 1 "
         "track_descriptor { uuid: 100 thread { pid: 1 tid: 2 reference_timestamp_us: " + reference_us +
         " } } " + (interned.empty() ? "" : "interned_data { " + interned + " }") + " }\n";
}
// In `fields`, type 1 begins a slice, 2 ends one, 3 is an instant and 4 a counter value. Passing
// empty `packet_fields` removes the packet's own timestamp, so the time has to come from the
// event.
std::string Event(const std::string& fields, const std::string& packet_fields = "timestamp: 1000") {
  return "packet { trusted_packet_sequence_id: 1 " + packet_fields + " track_event { " + fields + " } }\n";
}

// "key=value" for every argument of set `set`, and "flat:key" pairs.
std::map<std::string, std::string> ArgsOfSet(const ImporterContext& context, uint32_t set) {
  std::map<std::string, std::string> args;
  const ArgumentTable& table = context.storage.argument_table;
  const StringInterner& strings = context.strings;
  // Scans the whole argument table and keeps the rows of one set. Set 0 stands for no arguments
  // and gives an empty map.
  for (uint32_t row = 0; row < table.row_count(); ++row) {
    if (set == 0 || table.argument_set_store().Get(row) != set)
      continue;
    // Kinds other than string and real are printed as integers, so a boolean true reads "1".
    const ArgValue value = ArgValueAtRow(context.storage, row);
    std::string text;
    if (value.kind == ArgValue::kString)
      text = std::string(strings.Get(value.string_value));
    else if (value.kind == ArgValue::kReal)
      text = std::to_string(value.real_value);
    else
      text = std::to_string(value.int_value);
    // The map is indexed by the full key and shows the flat key behind the value: the element
    // debug.a[0] with value 1 becomes "1 (debug.a)". If a key occurs twice in a set, the later row
    // wins.
    args[std::string(strings.Get(table.key_store().Get(row)))] =
        text + " (" + std::string(strings.Get(table.flat_key_store().Get(row))) + ")";
  }
  return args;
}

// A slice row with its ids resolved, so that tests can compare plain text.
struct SliceView {
  int64_t timestamp;
  std::string category, name;
  std::map<std::string, std::string> args;
};
// Slices come in row order, which the tests rely on when they expect lists or pick a slice by
// index.
std::vector<SliceView> Slices(const ImporterContext& context) {
  std::vector<SliceView> out;
  const SliceTable& slices = context.storage.slice_table;
  for (uint32_t row = 0; row < slices.row_count(); ++row)
    out.push_back({slices.timestamp_store().Get(row), std::string(context.strings.Get(slices.category_store().Get(row))),
                   std::string(context.strings.Get(slices.name_store().Get(row))),
                   ArgsOfSet(context, slices.argument_set_store().Get(row))});
  return out;
}

TEST(TrackEventTokenizingTest, Timestamps) {
  struct Case {
    const char* what;
    std::string trace;
    std::vector<int64_t> slice_timestamps;
    uint64_t tokenizer_errors;
    // These two default to 0, so a case that omits them still demands that nothing was counted
    // there.
    uint64_t invalid_state = 0;
    size_t counters = 0;
  };
  const std::string counter_track =
      "packet { trusted_packet_sequence_id: 1 track_descriptor { uuid: 7 counter { } } }\n";
  // Deltas add up: a reference of 1 us plus 5 gives 6000 ns, and 7 more gives 13000 ns. A nonzero
  // absolute time of 3 us overrides the packet's 777 and becomes 3000. A delta without a reference
  // is counted as invalid incremental state and not as a tokenizer error. In the last case the
  // event names no track, so uuid 7 has to come from the sequence's defaults.
  const Case cases[] = {
      {"deltas of 5 and 7 us on a reference of 1000 ns",
       SequenceStart("1") + Event("timestamp_delta_us: 5 type: 3 name: 'a'", "") +
           Event("timestamp_delta_us: 7 type: 3 name: 'b'", ""),
       {6000, 13000}, 0},
      {"an absolute timestamp of 0 is absent: the packet's counts",
       SequenceStart() + Event("timestamp_absolute_us: 0 type: 3 name: 'a'", "timestamp: 777") +
           Event("timestamp_absolute_us: 3 type: 3 name: 'b'", "timestamp: 777"),
       {777, 3000}, 0},
      {"no timestamp at all", SequenceStart() + Event("timestamp_absolute_us: 0 type: 3 name: 'a'", ""), {}, 1},
      {"a packet without a sequence id",
       SequenceStart() + "packet { timestamp: 5 track_event { type: 3 name: 'a' } }\n", {}, 1},
      {"a delta before the sequence has a reference",
       "packet { trusted_packet_sequence_id: 1 incremental_state_cleared: true }\n" +
           Event("timestamp_delta_us: 5 type: 3 name: 'a'", ""),
       {}, 0, 1},
      {"a counter without a value", SequenceStart() + counter_track + Event("type: 4 track_uuid: 7"), {}, 1},
      {"a counter on a track that is no counter",
       SequenceStart() + Event("type: 4 track_uuid: 100 counter_value: 3"), {}, 1},
      {"a counter whose track comes from the defaults",
       SequenceStart() + counter_track +
           "packet { trusted_packet_sequence_id: 1 trace_packet_defaults { track_event_defaults { track_uuid: 7 } } }\n" +
           Event("type: 4 counter_value: 3"),
       {}, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The front end must stay alive while its context is read, hence the named pointer.
    const std::unique_ptr<TraceImportFrontEnd> trace = Import(c.trace);
    const ImporterContext& context = trace->context();
    std::vector<int64_t> timestamps;
    for (const SliceView& slice : Slices(context))
      timestamps.push_back(slice.timestamp);
    EXPECT_EQ(timestamps, c.slice_timestamps);
    EXPECT_EQ(context.stats.track_event_tokenizer_errors, c.tokenizer_errors);
    EXPECT_EQ(context.stats.track_events_skipped_invalid_incremental_state, c.invalid_state);
    EXPECT_EQ(context.storage.counter_table.row_count(), c.counters);
  }
}

// Extra counter values ride on any event, in the order of their tracks (integer ones, then doubles),
// each a counter row at the event's time.
TEST(TrackEventImportTest, ExtraCounterValues) {
  const std::string tracks = "packet { trusted_packet_sequence_id: 1 track_descriptor { uuid: 7 counter { } } }\n"
                             "packet { trusted_packet_sequence_id: 1 track_descriptor { uuid: 8 counter { } } }\n";
  // Values pair with track uuids by position: with tracks 7, 8 and values 5, 6, track 7 gets 5 and
  // track 8 gets 6. In the last case the middle event has no extras and must not repeat those of
  // the event before it, so only 1 and 3 appear.
  const struct {
    const char* what;
    std::string events;
    std::vector<double> values;
  } cases[] = {
      {"none", Event("type: 3 name: 'a'"), {}},
      {"two integers",
       Event("type: 3 name: 'a' extra_counter_track_uuids: 7 extra_counter_track_uuids: 8 "
             "extra_counter_values: 5 extra_counter_values: 6"),
       {5, 6}},
      {"an integer and a double",
       Event("type: 3 name: 'a' extra_counter_track_uuids: 7 extra_counter_values: 4 "
             "extra_double_counter_track_uuids: 8 extra_double_counter_values: 2.5"),
       {4, 2.5}},
      {"events with and without, in turn",
       Event("type: 3 name: 'a' extra_counter_track_uuids: 7 extra_counter_values: 1") + Event("type: 3 name: 'b'") +
           Event("type: 3 name: 'c' extra_counter_track_uuids: 8 extra_counter_values: 3", "timestamp: 2000"),
       {1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<TraceImportFrontEnd> trace = Import(SequenceStart() + tracks + c.events);
    const CounterTable& counters = trace->context().storage.counter_table;
    std::vector<double> values;
    // Row order is part of the check: for one event, the integer values come before the double
    // ones.
    for (uint32_t row = 0; row < counters.row_count(); ++row)
      values.push_back(counters.value_store().Get(row));
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(trace->context().stats.track_event_tokenizer_errors, 0u);
  }
}

// Every row of every table, one text line a row.
std::vector<std::string> TableRows(const ImporterContext& context) {
  std::vector<std::string> rows;
  // A line is the table's name followed by its cells. String ids are replaced by their text, so
  // two imports can be compared even if they interned strings in a different order.
  context.storage.ForEachTable([&](const ColumnTable& table, const char* name, const char*) {
    for (uint32_t row = 0; row < table.row_count(); ++row) {
      std::string line = name;
      for (uint32_t column = 0; column < table.columns().size(); ++column) {
        line += " ";
        const ColumnKind kind = table.columns()[column].kind;
        if (kind == kColumnString) {
          line += std::string(context.strings.Get(table.GetString(column, row)));
        } else if (kind == kColumnDouble) {
          // An absent number is written as "null", which keeps it apart from a stored 0.
          const std::optional<double> value = table.GetDouble(column, row);
          line += value ? std::to_string(*value) : "null";
        } else {
          const std::optional<int64_t> value = table.GetInteger(column, row);
          line += value ? std::to_string(*value) : "null";
        }
      }
      rows.push_back(line);
    }
  });
  return rows;
}

// Sequences whose events arrive in order are merged, the others sorted: the tables come out as
// they do when every event is sorted at once.
TEST(TrackEventImportTest, MergedSequencesImportAsOneSortDoes) {
  // Each sequence uses name id 1 for a different name, 'n1' to 'n3'. If the interned data of one
  // sequence were applied to another, the rows would show the wrong name.
  auto sequence = [](int id, int tid, const std::string& body) {
    return "packet { trusted_packet_sequence_id: " + std::to_string(id) +
           " incremental_state_cleared: true timestamp: 1 track_descriptor { uuid: " + std::to_string(100 + id) +
           " thread { pid: 1 tid: " + std::to_string(tid) + " } } interned_data { event_names { iid: 1 name: 'n" +
           std::to_string(id) + "' } } }\n" + body;
  };
  // Yields exactly one line ending in a line break; the splitting further down depends on that.
  auto event = [](int id, int ts, const std::string& fields) {
    return "packet { trusted_packet_sequence_id: " + std::to_string(id) + " timestamp: " + std::to_string(ts) +
           " track_event { " + fields + " } }\n";
  };
  std::string in_order_a, in_order_b, out_of_order;
  for (int i = 0; i < 6; ++i) {
    // Sequence 1 runs strictly forward: begin at 1000, end at 1005, begin at 1010, up to an end at
    // 1055.
    in_order_a += event(1, 1000 + 10 * i, "type: 1 name_iid: 1 debug_annotations { name: 'i' int_value: " +
                                              std::to_string(i) + " }");
    in_order_a += event(1, 1005 + 10 * i, "type: 2");
    // The same timestamps as sequence 1: ties across sequences.
    in_order_b += event(2, 1000 + 10 * i, "type: 3 name: 'tie'");
    // Sequence 3 jumps back and forth. Its instants fall from 2000 to 1500, and each is followed
    // by a slice from an earlier time, except that the fixed times of the slice overtake the last
    // ones.
    out_of_order += event(3, 2000 - 100 * i, "type: 3 name_iid: 1");
    // Even rounds begin at 1460 and end at 1480, odd ones at 1540 and 1560. Once sorted, three
    // begins with equal timestamps stand together before their three ends, so the order kept among
    // ties decides how they nest.
    out_of_order += event(3, 1500 + (i % 2 ? 40 : -40), "type: 1 name: 'nested'");
    out_of_order += event(3, 1520 + (i % 2 ? 40 : -40), "type: 2");
  }
  // The three interleaved, packet by packet, with a process description between them.
  const std::string heads = sequence(1, 11, "") + sequence(2, 12, "") + sequence(3, 13, "") +
                            "packet { timestamp: 1200 track_descriptor { uuid: 900 process { pid: 1 process_name: 'p' } } }\n";
  std::vector<std::string> lines[3];
  for (int s = 0; s < 3; ++s) {
    const std::string& body = s == 0 ? in_order_a : s == 1 ? in_order_b : out_of_order;
    // Cuts the text into one packet per line. Each line has to end in a line break: otherwise find
    // returns npos, end + 1 wraps to 0 and the loop starts over.
    for (size_t start = 0, end; start < body.size(); start = end + 1) {
      end = body.find('\n', start);
      lines[s].push_back(body.substr(start, end - start + 1));
    }
  }
  std::string trace = heads;
  // 18 is the length of the longest list, sequence 3 with three packets in each of six rounds. A
  // smaller bound would drop packets.
  for (size_t i = 0; i < 18; ++i) {
    for (int s = 0; s < 3; ++s) {
      if (i < lines[s].size())
        trace += lines[s][i];
    }
  }
  bool ok = false;
  const std::string bytes = EncodeProto("Trace", trace, &ok);
  ASSERT_TRUE(ok);
  std::vector<std::string> rows[2];
  // The same bytes are imported twice: rows[0] holds the merged result, rows[1] that of the full
  // sort.
  for (const bool sort_all : {false, true}) {
    TraceImportFrontEnd front_end;
    // Set before the first chunk, so that it applies to the import from its first packet.
    front_end.context().sorter.set_sort_all(sort_all);
    ASSERT_TRUE(front_end.Parse(PacketBlob::CopyOf(bytes)).ok);
    ASSERT_TRUE(front_end.NotifyEndOfFile().ok);
    // Six slices each from the begins of sequence 1, the ties of sequence 2, and the instants and
    // nested slices of sequence 3. This keeps two equally incomplete imports from passing as
    // equal.
    EXPECT_EQ(front_end.context().storage.slice_table.row_count(), 6u + 6u + 6u + 6u);
    rows[sort_all] = TableRows(front_end.context());
  }
  EXPECT_EQ(rows[0], rows[1]);
}

// A trace of two thread sequences and a process-scoped one (nested, unterminated, instant,
// complete and legacy slices, arguments, thread times, an event before its sequence's latest)
// imports to the rows recorded in data/track_event_import_rows.txt, every table's every row.
// Set BRONTILE_RECORD_IMPORT_ROWS=1 to write the file anew from the current import.
TEST(TrackEventImportTest, MixedTraceImportsToItsRecordedRows) {
  // Sequence 1 names its track in its defaults; sequence 2's events fall back to its thread.
  auto head = [](int id, int tid) {
    // Track uuids are 100 + id, so the default track 101 is the thread track of sequence 1 itself.
    // Both threads belong to process 7, which sequence 3 describes as well.
    return "packet { trusted_packet_sequence_id: " + std::to_string(id) +
           " incremental_state_cleared: true timestamp: 1 track_descriptor { uuid: " + std::to_string(100 + id) +
           " thread { pid: 7 tid: " + std::to_string(tid) + " thread_name: 't" + std::to_string(tid) +
           "' } } interned_data { event_categories { iid: 1 name: 'cat' } event_names { iid: 1 name: 'outer' } "
           "event_names { iid: 2 name: 'inner' } } " +
           (id == 1 ? "trace_packet_defaults { track_event_defaults { track_uuid: 101 } } " : "") + "}\n";
  };
  auto event = [](int id, int ts, const std::string& fields) {
    return "packet { trusted_packet_sequence_id: " + std::to_string(id) + " timestamp: " + std::to_string(ts) +
           " track_event { " + fields + " } }\n";
  };
  std::string trace = head(1, 11) + head(2, 12) +
                      "packet { trusted_packet_sequence_id: 3 timestamp: 2 track_descriptor { uuid: 300 "
                      "process { pid: 7 process_name: 'proc' } } }\n";
  // In each round sequence 1 opens 'outer' at base and 'inner' at base + 10, then closes them at
  // base + 20 and base + 40. The packets of the three sequences alternate in the text, with rising
  // timestamps.
  for (int i = 0; i < 4; ++i) {
    const int base = 1000 + 100 * i;
    // The begin carries thread time 10 + i and the matching end 20 + i, so each outer slice spans
    // 10 us of thread time.
    trace += event(1, base, "type: 1 category_iids: 1 name_iid: 1 thread_time_absolute_us: " +
                                std::to_string(10 + i) + " debug_annotations { name: 'i' int_value: " +
                                std::to_string(i) + " }");
    trace += event(2, base + 5, "type: 3 categories: 'other' name: 'tick' debug_annotations { name: 's' "
                                "string_value: 'v" + std::to_string(i) + "' }");
    trace += event(1, base + 10, "type: 1 category_iids: 1 name_iid: 2");
    // An end event with an argument of its own.
    trace += event(1, base + 20, "type: 2 debug_annotations { name: 'end' bool_value: true }");
    // Phase 88 is the character 'X', a complete event that brings its duration along and needs no
    // end.
    trace += event(2, base + 30, "name: 'legacy' categories: 'c' legacy_event { phase: 88 duration_us: 7 }");
    trace += event(1, base + 40, "type: 2 thread_time_absolute_us: " + std::to_string(20 + i));
    trace += event(3, base + 50, "type: 3 track_uuid: 300 name: 'proc_instant'");
    // Nothing in the loop closes these, so sequence 2 collects four open slices; only two end
    // events follow after the loop.
    trace += event(2, base + 60, "type: 1 name: 'open'");
  }
  // Out of order on sequence 1: before everything it has sent.
  trace += event(1, 900, "type: 3 name: 'early' debug_annotations { name: 'late' double_value: 1.5 }");
  trace += event(1, 2000, "type: 1 category_iids: 1 name_iid: 1");  // never ends
  trace += event(2, 2000, "type: 2");
  trace += event(2, 2100, "type: 2 name: 'unmatched'");

  bool ok = false;
  const std::string bytes = EncodeProto("Trace", trace, &ok);
  ASSERT_TRUE(ok);
  std::string rows;
  // The merged import comes first and its rows are kept; the second must match them. The recorded
  // file is therefore compared with the merged rows.
  for (const bool sort_all : {false, true}) {
    TraceImportFrontEnd front_end;
    front_end.context().sorter.set_sort_all(sort_all);
    ASSERT_TRUE(front_end.Parse(PacketBlob::CopyOf(bytes)).ok);
    ASSERT_TRUE(front_end.NotifyEndOfFile().ok);
    std::string these;
    for (const std::string& row : TableRows(front_end.context()))
      these += row + "\n";
    if (!sort_all)
      rows = these;
    else
      EXPECT_EQ(these, rows) << "the merged and the sorted import differ";
  }
  const std::string path = std::string(BRONTILE_TEST_DATA_DIR) + "/track_event_import_rows.txt";
  // Only the exact value "1" records. Writing happens after both imports, and the test then
  // reports itself as skipped, because a run that has just written the file has compared nothing
  // with it.
  if (const char* record = std::getenv("BRONTILE_RECORD_IMPORT_ROWS"); record && std::string(record) == "1") {
    std::ofstream(path, std::ios::binary) << rows;
    GTEST_SKIP() << "wrote " << path;
  }
  // Read in binary, as it is written, so that the comparison is byte for byte on every platform.
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << path;
  const std::string recorded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rows, recorded);
}

// Resolves tracks through their chain of parents, without a trace, and checks where the chain
// becomes too long or never ends.
TEST(DescriptorTrackResolverTest, ChainsAndLoops) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint64_t, uint64_t>> tracks;  // uuid, parent (0: none)
    uint64_t resolve;
    bool resolves;
  };
  // Track 1 is the root and each further uuid has the one before it as parent. In `ten`, uuid 11
  // is ten steps away from the root; in `eleven`, uuid 12 is eleven steps away, one more than is
  // allowed.
  std::vector<std::pair<uint64_t, uint64_t>> ten = {{1, 0}}, eleven = {{1, 0}};
  for (uint64_t uuid = 2; uuid <= 11; ++uuid)
    ten.emplace_back(uuid, uuid - 1);
  for (uint64_t uuid = 2; uuid <= 12; ++uuid)
    eleven.emplace_back(uuid, uuid - 1);
  // A loop has to end without a result, whether a track names itself or comes back to itself
  // through 6 and 7. A parent that was never reserved counts as none, so track 5 with parent 9
  // resolves like a root.
  const Case cases[] = {
      {"10 nested tracks resolve", ten, 11, true},
      {"11 nested tracks leave the innermost unresolved", eleven, 12, false},
      {"a track that is its own parent", {{5, 5}}, 5, false},
      {"a loop through an ancestor", {{5, 6}, {6, 7}, {7, 5}}, 5, false},
      {"a parent never described is ignored", {{5, 9}}, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImporterContext context;
    TrackTracker tracks(&context.storage, &context.process_tracker);
    DescriptorTrackResolver resolver(&context.storage, &context.process_tracker, &tracks);
    // Reserving only notes the parent; in the loop case 5 names 6 before 6 is known. The chain is
    // judged in ResolveUuid.
    for (const auto& [uuid, parent] : c.tracks)
      resolver.ReserveChildTrack(uuid, parent, kNullStringId);
    const std::optional<ResolvedTrackScope> scope = resolver.ResolveUuid(c.resolve);
    EXPECT_EQ(scope.has_value(), c.resolves);
    // No track in these cases belongs to a process or thread, so one that resolves is global.
    if (scope) {
      EXPECT_EQ(scope->scope, ResolvedTrackScope::kGlobal);
    }
  }
}

TEST(DescriptorTrackResolverTest, ASecondTrackOfOneThreadGetsANewThreadRow) {
  // Uuids 10 and 11 describe the same pid and tid. Uuid 12 has neither thread nor process and is
  // accepted; uuid 13 names a thread without a tid and causes the one expected error.
  const std::unique_ptr<TraceImportFrontEnd> trace = Import(
      "packet { trusted_packet_sequence_id: 1 incremental_state_cleared: true track_descriptor { uuid: 10 thread { pid: 1 tid: 2 } } }\n"
      "packet { trusted_packet_sequence_id: 1 track_descriptor { uuid: 11 thread { pid: 1 tid: 2 } } }\n"
      "packet { trusted_packet_sequence_id: 1 timestamp: 5 track_event { type: 3 name: 'a' track_uuid: 10 } }\n"
      "packet { trusted_packet_sequence_id: 1 timestamp: 6 track_event { type: 3 name: 'b' track_uuid: 11 } }\n"
      "packet { trusted_packet_sequence_id: 1 track_descriptor { uuid: 12 } }\n"
      "packet { trusted_packet_sequence_id: 1 track_descriptor { uuid: 13 thread { pid: 1 } } }\n");
  const ImporterContext& context = trace->context();
  const std::vector<UniqueTid>* threads = context.process_tracker.ThreadsOfTid(2);
  // ThreadsOfTid returns a pointer, which has to be checked before its size is read.
  ASSERT_NE(threads, nullptr);
  EXPECT_EQ(threads->size(), 2u);
  // One thread track for each of the two uuids, and none for the description without a tid.
  EXPECT_EQ(context.storage.thread_track_table.row_count(), 2u);
  EXPECT_EQ(context.stats.track_event_tokenizer_errors, 1u) << "the thread description without a tid";
}

TEST(TrackEventImportTest, EventsAndTheirArguments) {
  struct Case {
    const char* what;
    std::string events;
    // An empty list means that no slice was made; a list holding one empty string means one slice
    // without a category.
    std::vector<std::string> categories;  // of the slices, in order
    std::map<std::string, std::string> args;  // of the first slice
    uint64_t parser_errors = 0;
  };
  // The cases refer to these ids: 3 is the source location, 4 the log text. The location's path
  // starts with '../../', which the arguments are expected to drop, leaving 'a.cc'.
  const std::string interned =
      "event_categories { iid: 1 name: 'one' } event_categories { iid: 2 name: 'two' } "
      "event_names { iid: 1 name: 'Named' } source_locations { iid: 3 file_name: '../../a.cc' "
      "function_name: 'F' line_number: 9 } log_message_body { iid: 4 body: 'hello' }";
  // One value wrapped in 70 dictionaries, which is past the limit of 64 levels.
  std::string deep = "name: 'd' int_value: 1";
  for (int i = 0; i < 70; ++i)
    deep = "name: 'd' dict_entries { " + deep + " }";
  // A lone category id that does not resolve becomes "unknown(42)", but next to others it is
  // dropped: ids 9 and 2 with the name 'three' give "two,three". Phase 98 is 'b'; its local id
  // needs a process, which sequence 3 lacks, while a global id does not. An empty array element
  // takes no index, so 1, empty, 2 become a[0] and a[1]. With nesting that is too deep the slice
  // remains, and only its arguments are missing.
  const Case cases[] = {
      {"an interned category", Event("type: 3 category_iids: 1 name_iid: 1"), {"one"}, {}},
      {"a category id that is not interned", Event("type: 3 category_iids: 42 name: 'x'"), {"unknown(42)"}, {}},
      {"ids and names joined, ids that do not resolve left out",
       Event("type: 3 category_iids: 9 category_iids: 2 categories: 'three' name: 'x'"), {"two,three"}, {}},
      {"an event without a type or a legacy phase", Event("name: 'x'"), {}, {}, 1},
      {"legacy 'b' with a process-scoped id on a sequence without a process",
       "packet { trusted_packet_sequence_id: 3 timestamp: 5 track_event { name: 'x' legacy_event { phase: 98 local_id: 5 } } }\n",
       {}, {}, 1},
      {"legacy 'b' with a global id",
       "packet { trusted_packet_sequence_id: 3 timestamp: 5 track_event { name: 'x' categories: 'c' legacy_event { phase: 98 global_id: 5 } } }\n",
       {"c"}, {}},
      {"a source location",
       Event("type: 3 name: 'x' source_location_iid: 3"),
       {""},
       {{"source_location.file_name", "a.cc (source_location.file_name)"},
        {"source_location.function_name", "F (source_location.function_name)"},
        {"source_location.line_number", "9 (source_location.line_number)"}}},
      {"a source location that is not interned still gets the annotations",
       Event("type: 3 name: 'x' source_location_iid: 8 debug_annotations { name: 'a' bool_value: true }"),
       {""}, {{"debug.a", "1 (debug.a)"}}, 1},
      {"a log message without a priority", Event("type: 3 name: 'x' log_message { body_iid: 4 }"), {""},
       {{"track_event.log_message", "hello (track_event.log_message)"}}},
      {"annotations: scalars, a dictionary, an array, JSON",
       Event("type: 3 name: 'x' debug_annotations { name: 'u' uint_value: 3 } "
             "debug_annotations { name: 'd' dict_entries { name: 'e' string_value: 's' } } "
             "debug_annotations { name: 'a' array_values { int_value: 1 } array_values { } array_values { int_value: 2 } } "
             "debug_annotations { name: 'k' legacy_json_value: '[[1,2],[3]]' }"),
       {""},
       {{"debug.u", "3 (debug.u)"},
        {"debug.d.e", "s (debug.d.e)"},
        {"debug.a[0]", "1 (debug.a)"},
        {"debug.a[1]", "2 (debug.a)"},
        {"debug.k[0][0]", "1 (debug.k)"},
        {"debug.k[0][1]", "2 (debug.k)"},
        {"debug.k[1][0]", "3 (debug.k)"}}},
      {"an annotation field of a flattened message",
       Event("type: 3 name: 'x' scheduled_task { label: 'l' detail { name: 'n' int_value: 4 } }"),
       {""},
       {{"scheduled_task.label", "l (scheduled_task.label)"}, {"scheduled_task.n", "4 (scheduled_task.n)"}}},
      {"an override field without its interned entry keeps the raw id",
       Event("type: 3 name: 'x' task_execution { posted_from_iid: 77 }"), {""},
       {{"task_execution.posted_from_iid", "77 (task_execution.posted_from_iid)"}}},
      {"an override field with its interned entry",
       Event("type: 3 name: 'x' task_execution { posted_from_iid: 3 }"), {""},
       {{"task.posted_from.file_name", "a.cc (task.posted_from.file_name)"},
        {"task.posted_from.function_name", "F (task.posted_from.function_name)"},
        {"task.posted_from.line_number", "9 (task.posted_from.line_number)"}}},
      {"annotations nested past 64 levels are an error", Event("type: 3 name: 'x' debug_annotations { " + deep + " }"),
       {""}, {}, 1},
      {"JSON nested past 64 levels is an error",
       Event("type: 3 name: 'x' debug_annotations { name: 'j' legacy_json_value: '" + std::string(100, '[') +
             std::string(100, ']') + "' }"),
       {""}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with the opening packet of sequence 1, which carries the interned entries;
    // the cases on sequence 3 get nothing from it.
    const std::unique_ptr<TraceImportFrontEnd> trace = Import(SequenceStart("0", interned) + c.events);
    const ImporterContext& context = trace->context();
    const std::vector<SliceView> slices = Slices(context);
    std::vector<std::string> categories;
    for (const SliceView& slice : slices)
      categories.push_back(slice.category);
    EXPECT_EQ(categories, c.categories);
    // The cases without a slice have no arguments to compare, and indexing the empty list would be
    // undefined.
    if (!slices.empty()) {
      EXPECT_EQ(slices[0].args, c.args);
    }
    EXPECT_EQ(context.stats.track_event_parser_errors, c.parser_errors);
  }
}

TEST(TrackEventImportTest, LogMessages) {
  struct Case {
    const char* what;
    std::string message;
    uint32_t priority;
    std::string tag;
    bool priority_arg;
  };
  // A missing priority is stored as 4 and writes no argument. A priority of 9 is stored as 0, yet
  // the argument is still written. The tag is file and line, "../../a.cc:9", with the path kept in
  // full, unlike in the slice's own arguments.
  const Case cases[] = {
      {"no priority", "body_iid: 4", 4, "", false},
      {"a priority outside 1..7", "body_iid: 4 prio: 9", 0, "", true},
      {"a source location", "body_iid: 4 prio: 6 source_location_iid: 3", 6, "../../a.cc:9", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<TraceImportFrontEnd> trace = Import(
        SequenceStart("0", "source_locations { iid: 3 file_name: '../../a.cc' line_number: 9 } "
                           "log_message_body { iid: 4 body: 'hello' }") +
        Event("type: 3 name: 'x' log_message { " + c.message + " }"));
    const ImporterContext& context = trace->context();
    const Table34& log = context.storage.table34;
    // An ASSERT, because the lines below read row 0.
    ASSERT_EQ(log.row_count(), 1u);
    EXPECT_EQ(log.col_082_store().Get(0), c.priority);
    EXPECT_EQ(context.strings.Get(log.col_083_store().Get(0)), c.tag);
    EXPECT_EQ(context.strings.Get(log.col_084_store().Get(0)), "hello");
    const std::map<std::string, std::string> args =
        ArgsOfSet(context, context.storage.slice_table.argument_set_store().Get(0));
    // Tells a priority that was sent from the default, which the stored number alone cannot do.
    EXPECT_EQ(args.count("track_event.priority"), c.priority_arg ? 1u : 0u);
  }
}

TEST(TrackEventImportTest, LegacyEventsFindTheirTracks) {
  // Phases are character codes: 83 is 'S', 98 is 'b', 73 is 'I' and 79 is 'O'. The first three
  // events share id 1, so their tracks can differ only through phase, name or scope.
  const std::unique_ptr<TraceImportFrontEnd> trace = Import(
      SequenceStart() +
      Event("name: 'S1' categories: 'c' legacy_event { phase: 83 unscoped_id: 1 }") +
      Event("name: 'S2' categories: 'c' legacy_event { phase: 83 unscoped_id: 1 }") +
      Event("name: 'b1' categories: 'c' legacy_event { phase: 98 unscoped_id: 1 id_scope: 'scope' }") +
      Event("name: 'g' categories: 'c' legacy_event { phase: 73 instant_event_scope: 1 }") +
      Event("name: 'raw' categories: 'c' legacy_event { phase: 79 unscoped_id: 3 }"));
  const ImporterContext& context = trace->context();
  const SliceTable& slices = context.storage.slice_table;
  // S1, S2, b1 and g make slices; the 'O' event does not.
  ASSERT_EQ(slices.row_count(), 4u);
  // The two 'S' events of one id but different names land on different tracks.
  EXPECT_NE(slices.track_store().Get(0), slices.track_store().Get(1));
  // Goes from the slice to its track id, from there to the track's row, and then to the arguments
  // that describe the track's source. A track without such arguments gives set 0 and so an empty
  // map.
  const auto source = [&](uint32_t slice_row) {
    const TrackTable& tracks = context.storage.track_table;
    const uint32_t track_row = *tracks.FindRowOfId(slices.track_store().Get(slice_row));
    return ArgsOfSet(context, tracks.source_argument_set_store().Get(track_row).value_or(0));
  };
  // For 'S' the event's name is the scope, which is why S1 and S2 are kept apart. For 'b' with an
  // explicit scope it is category and scope joined by a colon. A missing key would read as an
  // empty string and fail the comparison.
  EXPECT_EQ(source(0)["source_scope"], "S1 (source_scope)");
  EXPECT_EQ(source(2)["source_scope"], "c:scope (source_scope)");
  // The global instant has no thread of its own: its former thread passes through.
  const std::map<std::string, std::string> instant = Slices(context)[3].args;
  EXPECT_EQ(instant.count("legacy_event.passthrough_utid"), 1u);
  // The instant's track must not be among the thread tracks.
  EXPECT_EQ(context.storage.thread_track_table.FindRowOfId(slices.track_store().Get(3)), std::nullopt);
  // 'O' has no better form than a raw row.
  ASSERT_EQ(context.storage.raw_event_table.row_count(), 1u);
  const std::map<std::string, std::string> raw =
      ArgsOfSet(context, context.storage.raw_event_table.argument_set_store().Get(0));
  // The phase is stored as its character and not as the number 79.
  EXPECT_EQ(raw.at("legacy_event.phase"), "O (legacy_event.phase)");
  EXPECT_EQ(raw.at("legacy_event.unscoped_id"), "3 (legacy_event.unscoped_id)");
}

TEST(TrackEventImportTest, ProcessDescriptionsAndNamingEvents) {
  // The thread comes from the first packet and the process details from the second; both name pid
  // 1 and must meet in one process row. Phase 77 is 'M': such an event called 'thread_name' makes
  // no new name of its own but gives its 'name' annotation to the thread.
  const std::unique_ptr<TraceImportFrontEnd> trace = Import(
      SequenceStart() +
      "packet { trusted_packet_sequence_id: 1 timestamp: 3 track_descriptor { uuid: 50 process { pid: 1 "
      "process_name: 'app' start_timestamp_ns: 7 process_labels: 'x' process_labels: 'y' } } }\n" +
      Event("name: 'thread_name' legacy_event { phase: 77 } debug_annotations { name: 'name' string_value: 'worker' }"));
  const ImporterContext& context = trace->context();
  // back() takes the newest thread known by tid 2. The unique process and thread ids serve
  // directly as row numbers in their tables.
  const UniquePid upid = *context.process_tracker.ProcessOfThread(context.process_tracker.ThreadsOfTid(2)->back());
  const ProcessTable& processes = context.storage.process_table;
  EXPECT_EQ(context.strings.Get(processes.name_store().Get(upid)), "app");
  EXPECT_EQ(processes.start_timestamp_store().Get(upid), 7);
  const std::map<std::string, std::string> labels = ArgsOfSet(context, processes.argument_set_store().Get(upid));
  // Repeated labels become array elements that are counted from 0 and share one flat key.
  EXPECT_EQ(labels.at("brontile.process_label[0]"), "x (brontile.process_label)");
  EXPECT_EQ(labels.at("brontile.process_label[1]"), "y (brontile.process_label)");
  const UniqueTid utid = context.process_tracker.ThreadsOfTid(2)->back();
  EXPECT_EQ(context.strings.Get(context.storage.thread_table.name_store().Get(utid)), "worker");
}

// A debug-annotation array gets the keys the protobuf flattening gives the same values.
class KeySink final : public DebugArgsDelegate {
 public:
  void AddInteger(const ArgKey& key, int64_t v) override { Record(key, std::to_string(v)); }
  void AddUnsignedInteger(const ArgKey& key, uint64_t v) override { Record(key, std::to_string(v)); }
  void AddDouble(const ArgKey& key, double v) override { Record(key, std::to_string(v)); }
  // Written as words, so a boolean cannot be mistaken for an integer 1 in the expected keys.
  void AddBoolean(const ArgKey& key, bool v) override { Record(key, v ? "true" : "false"); }
  void AddString(const ArgKey& key, std::string_view v) override { Record(key, std::string(v)); }
  void AddPointer(const ArgKey& key, uint64_t v) override { Record(key, std::to_string(v)); }
  // JSON is refused and nothing is recorded for it.
  bool AddJson(const ArgKey&, std::string_view) override { return false; }
  // A key asked for the first time starts at 0, because the map creates the entry.
  uint64_t GetArrayEntryIndex(const std::string& key) override { return indexes[key]; }
  // Returns the index after the step, not the one before it.
  uint64_t IncrementArrayEntryIndex(const std::string& key) override { return ++indexes[key]; }
  // No interned entry is ever found, so an annotation that has only a name id cannot get its name.
  LazyDecodedMessage* LookupInternedMessage(uint32_t, uint64_t) override { return nullptr; }

  std::vector<std::string> keys;
  // Element counters by array key. They last as long as the sink, so an independent parse needs a
  // new one.
  std::map<std::string, uint64_t> indexes;

 private:
  // One entry reads "flat_key key=value", for example "debug.pid debug.pid[0]=4", so a single
  // comparison covers both keys and the value.
  void Record(const ArgKey& key, const std::string& value) { keys.push_back(key.flat_key + " " + key.key + "=" + value); }
};

TEST(DebugAnnotationTest, ArrayKeysMatchTheProtobufFlattening) {
  TraceImportFrontEnd front_end;  // its pool holds the built-in schemas
  ProtoArgsParser parser(&front_end.context().descriptor_pool);
  bool ok = false;
  KeySink from_proto;
  {
    // A repeated field of plain integers, flattened through the schema; the expected keys number
    // its elements from 0.
    const std::string message = EncodeProto("TrackEvent.ActiveProcesses", "pid: 4 pid: 5", &ok);
    ASSERT_TRUE(ok);
    // `level` holds the "debug" prefix until the enclosing block ends. As an unnamed temporary it
    // would be gone before the parse, and the keys would lack the prefix.
    ProtoArgsParser::KeyLevel level = parser.EnterDictionaryKey("debug");
    ASSERT_TRUE(parser.ParseMessage(".brontile.trace.TrackEvent.ActiveProcesses", message, nullptr, from_proto).ok);
  }
  KeySink from_annotation;
  DebugAnnotationParser annotations(&parser);
  {
    // The same two values under the same name, now as an annotation array, parsed with the same
    // parser but into a sink with fresh counters.
    const std::string annotation =
        EncodeProto("DebugAnnotation", "name: 'pid' array_values { int_value: 4 } array_values { int_value: 5 }", &ok);
    ASSERT_TRUE(ok);
    ProtoArgsParser::KeyLevel level = parser.EnterDictionaryKey("debug");
    ASSERT_TRUE(annotations.ParseDebugAnnotation(annotation, from_annotation).ok);
  }
  // The keys are also compared with a literal list, because two empty results would be equal as
  // well.
  EXPECT_EQ(from_proto.keys, (std::vector<std::string>{"debug.pid debug.pid[0]=4", "debug.pid debug.pid[1]=5"}));
  EXPECT_EQ(from_annotation.keys, from_proto.keys);
  EXPECT_TRUE(parser.key().key.empty()) << "the key is the same after a parse";
}

TEST(DebugAnnotationTest, ValuesAndNames) {
  struct Case {
    const char* what;
    std::string annotation;
    std::vector<std::string> keys;
    bool ok;
  };
  // If two values are set, the boolean is taken and the string ignored. Name id 0 counts as no id,
  // so the written name applies. With three keys and two values the pairs end at the shorter list:
  // x and y are kept, z is dropped. The failing cases must not have recorded anything before the
  // error.
  const Case cases[] = {
      {"a boolean wins over a string", "name: 'a' bool_value: true string_value: 's'", {"a a=true"}, true},
      {"no name at all", "int_value: 1", {}, false},
      {"an interned name that is missing", "name_iid: 3 int_value: 1", {}, false},
      {"a name of field 10 with name id 0", "name_iid: 0 name: 'n' int_value: 1", {"n n=1"}, true},
      {"empty array elements use no index",
       "name: 'a' array_values { int_value: 1 } array_values { } array_values { int_value: 2 }", {"a a[0]=1", "a a[1]=2"},
       true},
      {"a legacy dictionary of three keys and two values",
       "name: 'd' nested_value { nested_type: 1 dict_keys: 'x' dict_keys: 'y' dict_keys: 'z' "
       "dict_values { int_value: 1 } dict_values { string_value: 's' } }",
       {"d.x d.x=1", "d.y d.y=s"}, true},
      {"a message without a type name", "name: 'm' proto_value: ''", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The parser works on the descriptor pool inside this front end, which therefore has to
    // outlive it.
    TraceImportFrontEnd front_end;
    ProtoArgsParser parser(&front_end.context().descriptor_pool);
    DebugAnnotationParser annotations(&parser);
    bool ok = false;
    const std::string bytes = EncodeProto("DebugAnnotation", c.annotation, &ok);
    ASSERT_TRUE(ok);
    KeySink sink;
    EXPECT_EQ(annotations.ParseDebugAnnotation(bytes, sink).ok, c.ok);
    // Compared after failures too, where the expected list is empty.
    EXPECT_EQ(sink.keys, c.keys);
  }
}

TEST(JsonArgsTest, Flattening) {
  struct Case {
    const char* what;
    std::string json;
    std::map<std::string, std::string> args;
    // What the flattening returns: whether it wrote at least one argument. Empty objects and empty
    // arrays write none.
    bool written;
  };
  // Array elements get an index only when they have a value: [1, null, 2] gives args[0] = 1 and
  // args[1] = 2. Nested arrays extend the key, as in args[1][0], while the flat key stays "args"
  // throughout.
  const Case cases[] = {
      {"nested objects", R"({"a": {"b": 1}})", {{"args.a.b", "1 (args.a.b)"}}, true},
      {"a null uses no index", "[1, null, 2]", {{"args[0]", "1 (args)"}, {"args[1]", "2 (args)"}}, true},
      {"arrays of arrays", "[[1, 2], [3]]",
       {{"args[0][0]", "1 (args)"}, {"args[0][1]", "2 (args)"}, {"args[1][0]", "3 (args)"}}, true},
      {"an empty object", "{}", {}, false},
      {"an empty array", "[]", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImporterContext context;
    std::string error;
    const std::optional<Json::Value> value = ParseJsonArgText(c.json, &error);
    // Parsing has to succeed before the value is dereferenced in the flattening.
    ASSERT_TRUE(value) << error;
    ArgumentSink sink(&context.storage);
    EXPECT_EQ(FlattenJsonIntoArgs(*value, "args", "args", &context.storage, &sink), c.written);
    // Flush ends the row's arguments and gives the set to look up; where nothing was written, the
    // map must be empty.
    EXPECT_EQ(ArgsOfSet(context, sink.Flush()), c.args);
  }
  // The same array key written twice for one row goes on counting.
  ImporterContext context;
  ArgumentSink sink(&context.storage);
  // Both calls fall before one Flush and so belong to one row. The second array has to go on at
  // k[1]; starting again at k[0] would give the same key twice.
  FlattenJsonIntoArgs(*ParseJsonArgText("[1]", nullptr), "k", "k", &context.storage, &sink);
  FlattenJsonIntoArgs(*ParseJsonArgText("[2]", nullptr), "k", "k", &context.storage, &sink);
  EXPECT_EQ(ArgsOfSet(context, sink.Flush()), (std::map<std::string, std::string>{{"k[0]", "1 (k)"}, {"k[1]", "2 (k)"}}));
  // A hundred nested arrays are refused while the text is parsed, before any flattening; the error
  // text is optional, so null is passed for it.
  EXPECT_FALSE(ParseJsonArgText(std::string(100, '[') + std::string(100, ']'), nullptr));
}

}  // namespace
}  // namespace trace_processor
