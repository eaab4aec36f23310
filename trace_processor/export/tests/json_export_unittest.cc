/*
 * Checks the export of trace tables to JSON at four levels: the writer fed by hand, tables filled
 * row by row, traces read by the import front end, and the command-line tool run as a child
 * process. In the table tests TraceBuilder inserts rows into its own context, ExportTraceAsJson
 * writes that context into a string sink, and the text is parsed again so that single members can
 * be compared. Rows refer to each other by the numbers that insertion returns, so processes come
 * before threads, then tracks, then slices. CheckWithPython gives some of the same texts to a
 * second, independent parser.
 */
#include "trace_processor/export/json_exporter.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/corpus_files.h"
#include "trace_processor/importers/trace_import_front_end.h"
#include "trace_processor/tables/arg_value.h"
#include "trace_processor/export/arg_set_json.h"

namespace tracing::json_export {
namespace {

using namespace trace_processor;

// Hand-built tables of an imported trace.
class TraceBuilder {
 public:
  // The id belongs to this builder's string pool, so a row must take its ids from the builder
  // whose tables it goes into.
  StringId S(std::string_view text) { return context.strings.Intern(text); }

  // Inserts directly into the table, so two calls with the same pid make two rows, which the
  // substitute pid test relies on. The result is the row index, which Thread, ProcessTrack and the
  // memory tables take as their process. Row 0 is already taken by pid 0, so the first call does
  // not return 0.
  uint32_t Process(uint32_t pid, const char* name = nullptr, std::optional<int64_t> start = std::nullopt,
                   uint32_t args = 0) {
    ProcessTable::Row row;
    row.pid = pid;
    row.name = name ? S(name) : kNullStringId;
    row.start_timestamp = start;
    row.argument_set = args;
    return context.storage.process_table.Insert(row).row;
  }
  // A thread without a process is allowed and is exported under pid 0, as the orphan in
  // ProcessesThreadsAndUptimes shows.
  uint32_t Thread(uint32_t tid, std::optional<uint32_t> process, const char* name = nullptr) {
    ThreadTable::Row row;
    row.tid = tid;
    row.process = process;
    row.name = name ? S(name) : kNullStringId;
    return context.storage.thread_table.Insert(row).row;
  }
  // The source set decides how the track's slices come out. Without one they become plain thread
  // events (X, B or i); with a set like that of AsyncAndInstantSlices they become async events (b,
  // e or n).
  uint32_t ThreadTrack(uint32_t thread, std::optional<uint32_t> source_set = std::nullopt) {
    ThreadTrackTable::Row row;
    row.thread = thread;
    row.parent_row.source_argument_set = source_set;
    return context.storage.thread_track_table.Insert(row).id;
  }
  uint32_t ProcessTrack(uint32_t process, std::optional<uint32_t> source_set = std::nullopt) {
    ProcessTrackTable::Row row;
    row.process = process;
    row.parent_row.source_argument_set = source_set;
    return context.storage.process_track_table.Insert(row).id;
  }
  uint32_t GlobalTrack() { return context.storage.track_table.Insert(TrackTable::Row{}).id; }
  // Times are in nanoseconds. A duration of -1 marks a slice that has not ended and 0 an instant.
  // The category may be null, but the name goes straight to S and must not be.
  uint32_t Slice(uint32_t track, int64_t ts, int64_t dur, const char* category, const char* name,
                 uint32_t args = 0) {
    SliceTable::Row row;
    row.track = track;
    row.timestamp = ts;
    row.duration = dur;
    row.category = category ? S(category) : kNullStringId;
    row.name = S(name);
    row.argument_set = args;
    return context.storage.slice_table.Insert(row).id;
  }
  // Set numbers are chosen by the test, and calls with the same number add to one set. The text
  // serves as both key parameters of InsertArgument. Set 0, the default of the other helpers,
  // stands for no arguments.
  void Arg(uint32_t set, const std::string& key, const ArgValue& value) {
    InsertArgument(&context.storage, set, key, key, value);
  }

  // The export, with its status, as text.
  std::string Export(TraceStatus* status = nullptr, ArgumentFilter argument_filter = {},
                     MetadataKeyFilter metadata_filter = {}, SectionLabelFilter label_filter = {}) {
    StringTraceSink sink;
    TraceStatus result = ExportTraceAsJson(context, &sink, std::move(argument_filter), std::move(metadata_filter),
                                           std::move(label_filter));
    // A caller that passes no status expects success, so a failed export fails the test here. A
    // caller that passes one takes over the check.
    EXPECT_TRUE(status || result.ok) << result.message;
    if (status)
      *status = result;
    return sink.text();
  }
  // The export parsed; its events in order.
  Json::Value ExportDocument() {
    const std::string text = Export();
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value document;
    std::string errors;
    // A parse error is recorded but does not stop the test, so the caller goes on with whatever
    // value the reader left, often null.
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &document, &errors)) << errors << text;
    return document;
  }
  // Events of the export with phase `phase` ("" for all).
  std::vector<Json::Value> Events(const std::string& phase = "") {
    // Each call runs a complete new export. Values that change from one export to the next, such
    // as the run ids of CPU samples, can be compared only within the result of one call.
    std::vector<Json::Value> events;
    // The document needs a name: a reference into a temporary would dangle while the loop runs.
    // Being const, it also yields null for an absent member instead of adding one.
    const Json::Value document = ExportDocument();
    for (const Json::Value& event : document["traceEvents"]) {
      if (phase.empty() || event["ph"].asString() == phase)
        events.push_back(event);
    }
    return events;
  }

  // Public so that tests can fill the tables that have no helper above, such as flows, callsites
  // and memory snapshots.
  ImporterContext context;
};

// Compact JSON text, so that values compare whatever integer type they hold.
std::string Compact(const Json::Value& value) {
  // Json::Value keeps object members sorted by key, so the order in which members were added does
  // not affect the text either.
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// Python's json module reads the file and it has the documented top-level shape.
void CheckWithPython(const std::string& text) {
  // mkstemp overwrites the X characters with the name it picked, so this has to be a writable
  // array and not a pointer to a literal.
  char path[] = "/tmp/brontile_json_export_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Only the unique name is needed from here on. The stream below opens the file again by its
  // path.
  close(fd);
  // The temporary stream is destroyed at the end of the statement, which flushes the text before
  // python opens the file.
  std::ofstream(path) << text;
  const std::string command = std::string(BRONTILE_PYTHON3) +
                              " -c \"import json,sys; d=json.load(open(sys.argv[1]));"
                              " assert isinstance(d['traceEvents'], list);"
                              " assert all(isinstance(e, dict) and 'ph' in e for e in d['traceEvents']);"
                              " assert set(d) <= {'traceEvents', 'systemTraceEvents', 'metadata'}\" " +
                              path;
  // A failed python assertion or a parse error ends the interpreter with a non-zero status, so one
  // comparison covers both.
  EXPECT_EQ(std::system(command.c_str()), 0) << text;
  std::remove(path);
}

TEST(JsonTraceWriterTest, EmptyDocument) {
  ImporterContext context;
  StringTraceSink sink;
  ASSERT_TRUE(ExportTraceAsJson(context, &sink).ok);
  // Compared as exact text: the line break after the opening bracket stays even without events,
  // and an empty context adds no metadata or system trace member.
  EXPECT_EQ(sink.text(), "{\"traceEvents\":[\n]}");
}

TEST(JsonTraceWriterTest, AsyncMergeOrder) {
  StringTraceSink sink;
  {
    // Nothing here calls a finishing method, so the document is completed when the writer is
    // destroyed. The inner scope must therefore end before the sink's text is read, and the sink
    // must outlive the writer.
    JsonTraceWriter writer(&sink, {}, {}, {});
    auto event = [](const char* name, int64_t ts) {
      Json::Value value;
      value["name"] = name;
      value["ts"] = Json::Int64(ts);
      value["ph"] = "x";
      return value;
    };
    // Four events share timestamp 5. Instants come out first, then ends, then begins, so that
    // nothing new opens inside a slice that is closing. Ends at one time are reversed: the
    // parent's is queued before the child's, yet the child's is written first, which keeps the
    // nesting intact.
    writer.QueueAsyncBegin(event("parent begin", 1));
    writer.QueueAsyncBegin(event("child begin", 2));
    writer.QueueAsyncInstant(event("instant", 5));
    writer.QueueAsyncEnd(event("parent end", 5));
    writer.QueueAsyncEnd(event("child end", 5));
    writer.QueueAsyncBegin(event("late begin", 5));
  }
  std::vector<std::string> names;
  Json::Value document;
  std::istringstream(sink.text()) >> document;
  for (const Json::Value& event : document["traceEvents"])
    names.push_back(event["name"].asString());
  EXPECT_EQ(names, (std::vector<std::string>{"parent begin", "child begin", "instant", "child end", "parent end",
                                             "late begin"}));
}

TEST(JsonTraceWriterTest, FiltersAndSections) {
  TraceBuilder trace;
  const uint32_t process = trace.Process(10, "browser");
  const uint32_t track = trace.ThreadTrack(trace.Thread(11, process, "main"));
  trace.Arg(1, "secret", ArgValue::String(trace.S("x")));
  trace.Arg(1, "open", ArgValue::Int(1));
  // The first two slices share argument set 1, so what differs in their output comes from the
  // filter's answer for the slice name alone.
  trace.Slice(track, 1000, 1000, "cat", "filtered", 1);
  trace.Slice(track, 3000, 1000, "cat", "stripped", 1);
  trace.Slice(track, 5000, 1000, "cat", "bare");
  trace.context.metadata.SetString(kMetadataTraceUuid, trace.S("uuid"));

  const std::string text = trace.Export(
      nullptr,
      [](const char*, const char* name, ArgumentNameFilter* filter) {
        // Returning false replaces the whole args value with the marker text. Returning true keeps
        // args and lets the inner filter decide name by name, so "secret" is replaced while "open"
        // keeps its 1.
        if (std::string(name) == "stripped")
          return false;
        *filter = [](const char* arg) { return std::string(arg) != "secret"; };
        return true;
      },
      [](const char* key) { return std::string(key) != "trace_uuid"; });
  Json::Value document;
  std::istringstream(text) >> document;
  // Keyed by event name, which works because the three slices have different names.
  std::map<std::string, Json::Value> by_name;
  for (const Json::Value& event : document["traceEvents"])
    by_name[event["name"].asString()] = event;
  EXPECT_EQ(by_name["filtered"]["args"]["secret"], "__stripped__");
  EXPECT_EQ(by_name["filtered"]["args"]["open"], 1);
  EXPECT_EQ(by_name["stripped"]["args"], "__stripped__");
  // This slice passes the filter and has no arguments, so no marker may appear in their place.
  EXPECT_FALSE(by_name["bare"]["args"].isString());
  EXPECT_EQ(document["metadata"]["trace_uuid"], "__stripped__");
  CheckWithPython(text);

  // A label filter that rejects the event array: no event at all, no document frame.
  const std::string sections =
      trace.Export(nullptr, {}, {}, [](const char* label) { return std::string(label) == "metadata"; });
  // The text starts with the separator that would follow the event array, so it is a fragment and
  // not a JSON document, hence the plain text comparison. The uuid is readable here because no
  // metadata filter is given.
  EXPECT_EQ(sections, ",\n\"metadata\":{\"trace_uuid\":\"uuid\"}");
}

TEST(JsonTraceWriterTest, LegacyTextsAndSinkFailures) {
  TraceBuilder trace;
  const uint32_t thread = trace.Thread(7, std::nullopt);
  // Each raw event needs a set number of its own, since its text is stored under the fixed key
  // "data" of that set.
  auto raw = [&](const char* name, uint32_t set, const std::string& data) {
    trace.Arg(set, "data", ArgValue::String(trace.S(data)));
    RawEventTable::Row row;
    row.name = trace.S(name);
    row.thread = thread;
    row.argument_set = set;
    trace.context.storage.raw_event_table.Insert(row);
  };
  raw(raw_names::kLegacySystemTrace, 1, "# tracer: nop\n");
  // User texts are pieces of one event list and are joined in row order before parsing. The second
  // piece starts with a comma and is not valid JSON by itself, but after the first it continues
  // the list and gives two events.
  raw(raw_names::kLegacyUserTrace, 2, "{\"ph\":\"i\",\"name\":\"user\",\"ts\":1}");
  raw(raw_names::kLegacyUserTrace, 3, ",{\"ph\":\"i\",\"name\":\"user2\",\"ts\":2}");
  const Json::Value document = trace.ExportDocument();
  EXPECT_EQ(document["systemTraceEvents"], "# tracer: nop\n");
  // Stops the test on a wrong count, because the next check reads index 1.
  ASSERT_EQ(document["traceEvents"].size(), 2u);
  EXPECT_EQ(document["traceEvents"][1]["name"], "user2");
  CheckWithPython(trace.Export());

  raw(raw_names::kLegacyUserTrace, 4, ",{broken");
  EXPECT_EQ(trace.ExportDocument()["traceEvents"].size(), 0u);  // the whole user text is dropped

  // User text nested past the reader's limit is dropped the same way, not thrown out of the export.
  TraceBuilder deep;
  const uint32_t deep_thread = deep.Thread(7, std::nullopt);
  // The brackets are balanced, so depth alone makes the reader refuse this text.
  deep.Arg(1, "data", ArgValue::String(deep.S(std::string(2000, '[') + std::string(2000, ']'))));
  RawEventTable::Row deep_row;
  deep_row.name = deep.S(raw_names::kLegacyUserTrace);
  deep_row.thread = deep_thread;
  deep_row.argument_set = 1;
  deep.context.storage.raw_event_table.Insert(deep_row);
  EXPECT_EQ(deep.ExportDocument()["traceEvents"].size(), 0u);

  // The first refused write is the result.
  class FailingSink : public TraceTextSink {
   public:
    // Only the second call fails and later ones succeed again, so the final status shows that the
    // first failure is remembered and not overwritten by a later success.
    TraceStatus Append(std::string_view) override {
      return ++writes == 2 ? MakeErrorStatus("disk full") : TraceStatus::Ok();
    }
    int writes = 0;
  } sink;
  // Adds an event, so that there is more to write after the refused call.
  trace.Slice(trace.ThreadTrack(thread), 1, 1, "c", "n");
  const TraceStatus status = ExportTraceAsJson(trace.context, &sink);
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.message, "disk full");
  EXPECT_GT(sink.writes, 2);  // the document is still finished
}

TEST(ArgSetJsonTest, NestingPresetsAndNormalisation) {
  TraceBuilder trace;
  trace.Arg(1, "a.b", ArgValue::Int(1));
  trace.Arg(1, "a.c", ArgValue::Uint(2));
  // Index 0 is never set, so the array is padded: list[1] = 5 becomes [null,5]. The grid key below
  // does the same on its outer level.
  trace.Arg(1, "list[1]", ArgValue::Int(5));
  trace.Arg(1, "grid[1][0]", ArgValue::Bool(true));
  // An index that is not a number drops the argument, and so does the index 65536 on the next
  // line. Neither key appears in the expected object, not even as an empty array.
  trace.Arg(1, "bad[x]", ArgValue::Int(1));
  trace.Arg(1, "huge[65536]", ArgValue::Int(1));
  // Pointers become hex text with a 0x prefix, and the null argument below becomes "0x0" rather
  // than a JSON null.
  trace.Arg(1, "ptr", ArgValue::Pointer(0xbeef));
  trace.Arg(1, "nothing", ArgValue::Null());
  // JSON has no literals for infinity or NaN, so both are written as strings.
  trace.Arg(1, "neg", ArgValue::Real(-std::numeric_limits<double>::infinity()));
  trace.Arg(1, "nan", ArgValue::Real(std::nan("")));
  // JSON arguments are embedded as parsed values, not as quoted text. One that cannot be parsed,
  // like the next, keeps its key with the value null.
  trace.Arg(1, "json", ArgValue::Json(trace.S("{\"k\":[1,2]}")));
  trace.Arg(1, "deep", ArgValue::Json(trace.S(std::string(2000, '[') + std::string(2000, ']'))));  // past the limit
  trace.Arg(2, "a", ArgValue::Int(3));
  // "a" already holds the number 3 and cannot also be an object, so the earlier value stays and
  // this one is dropped.
  trace.Arg(2, "a.b", ArgValue::Int(4));
  // The "debug." prefix is removed and the rest of the key moves to the top level.
  trace.Arg(2, "debug.moved", ArgValue::Int(6));
  // A posting location with just a file name becomes "src". With a function name as well, as in
  // set 3, it becomes "src_func" and "src_file". The task object disappears once nothing else is
  // left in it, while set 3 keeps it for "other".
  trace.Arg(2, "task.posted_from.file_name", ArgValue::String(trace.S("f.cc")));
  trace.Arg(3, "task.posted_from.function_name", ArgValue::String(trace.S("Run")));
  trace.Arg(3, "task.posted_from.file_name", ArgValue::String(trace.S("g.cc")));
  trace.Arg(3, "task.other", ArgValue::Int(1));
  trace.Arg(3, "source_location.function_name", ArgValue::String(trace.S("Go")));
  trace.Arg(3, "source_location.file_name", ArgValue::String(trace.S("h.cc")));
  ArgSetJsonTable table(trace.context.storage);
  Json::Value expected1;
  std::istringstream(R"({"a":{"b":1,"c":2},"list":[null,5],"grid":[null,[true]],"ptr":"0xbeef","nothing":"0x0",
      "neg":"-Infinity","nan":"NaN","json":{"k":[1,2]},"deep":null})") >> expected1;
  EXPECT_EQ(Compact(table.ArgsForSet(1)), Compact(expected1));
  Json::Value expected2;
  std::istringstream(R"({"a":3,"moved":6,"src":"f.cc"})") >> expected2;
  EXPECT_EQ(Compact(table.ArgsForSet(2)), Compact(expected2));
  Json::Value expected3;
  std::istringstream(R"({"task":{"other":1},"src_func":"Run","src_file":"g.cc","function_name":"Go",
      "file_name":"h.cc"})") >> expected3;
  EXPECT_EQ(Compact(table.ArgsForSet(3)), Compact(expected3));
  // A set number that was never filled and the number 0 both give an empty object, not null, so a
  // caller can add members to the result directly.
  EXPECT_EQ(table.ArgsForSet(4), Json::Value(Json::objectValue));
  EXPECT_EQ(table.ArgsForSet(0), Json::Value(Json::objectValue));
}

TEST(JsonExportTest, ThreadSlices) {
  TraceBuilder trace;
  const uint32_t process = trace.Process(10);
  const uint32_t track = trace.ThreadTrack(trace.Thread(11, process));
  // Times are divided down to whole microseconds, so the duration 1999 becomes 1 and not 2.
  trace.Slice(track, 1000, 1999, "cat", "complete");
  trace.Slice(track, 5000, -1, "cat", "unfinished");
  trace.Slice(track, -1500, 0, "cat", "instant");
  // Six slices give four events: the exact category "binder" and a slice without a category are
  // left out. The comparison is case-sensitive, so "Binder" below is exported.
  trace.Slice(track, 7000, 10, "binder", "skipped");
  trace.Slice(track, 7000, 10, nullptr, "no category");
  trace.Slice(track, 7000, 10, "Binder", "kept");
  std::vector<Json::Value> events = trace.Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0]["ph"], "X");
  EXPECT_EQ(events[0]["dur"], 1);
  EXPECT_EQ(events[0]["ts"], 1);
  EXPECT_EQ(events[0]["pid"], 10);
  EXPECT_EQ(events[0]["tid"], 11);
  EXPECT_EQ(events[1]["ph"], "B");
  EXPECT_FALSE(events[1].isMember("dur"));
  EXPECT_EQ(events[2]["ph"], "i");
  EXPECT_EQ(events[2]["s"], "t");
  EXPECT_EQ(events[2]["ts"], -1);  // truncated toward zero
  EXPECT_EQ(events[3]["name"], "kept");
}

TEST(JsonExportTest, AsyncAndInstantSlices) {
  TraceBuilder trace;
  const uint32_t process = trace.Process(20);
  const uint32_t thread = trace.Thread(21, process);
  // This source set turns the track into an async one although it belongs to a thread, so its
  // slices come out as b and e pairs.
  trace.Arg(1, "is_root_in_scope", ArgValue::Bool(false));
  trace.Arg(2, "source", ArgValue::String(trace.S("legacy")));
  trace.Arg(2, "source_id", ArgValue::Int(0x42));
  trace.Arg(2, "source_scope", ArgValue::String(trace.S("scope")));
  trace.Arg(3, "x", ArgValue::Int(1));
  const uint32_t child = trace.ThreadTrack(thread, 1);
  const uint32_t legacy = trace.ProcessTrack(process, 2);
  const uint32_t global = trace.GlobalTrack();
  const uint32_t process_track = trace.ProcessTrack(process);
  trace.Slice(child, 1000, 9000, "c", "parent", 3);
  // Ends at 2000 + 8000 = 10000, the same moment as its parent at 1000 + 9000. The expected order
  // therefore has to close the child first.
  trace.Slice(child, 2000, 8000, "c", "child");
  trace.Slice(legacy, 3000, 0, "c", "legacy instant");
  trace.Slice(global, 4000, 0, "c", "global instant");
  // A slice with a duration on the global track yields no event, which is why its name is absent
  // from the expected order.
  trace.Slice(global, 4000, 5, "c", "global slice");
  trace.Slice(process_track, 4500, 0, "c", "process instant");
  const std::vector<Json::Value> events = trace.Events();
  std::vector<std::string> order;
  for (const Json::Value& event : events)
    order.push_back(event["name"].asString() + " " + event["ph"].asString());
  // The plain instants at 4000 and 4500 stand before the async parent that begins at 1000: async
  // events are queued, ordered by time among themselves and written after the others.
  EXPECT_EQ(order, (std::vector<std::string>{"global instant i", "process instant i", "parent b", "child b",
                                             "legacy instant n", "child e", "parent e"}));
  const Json::Value& parent_end = events.back();
  EXPECT_EQ(parent_end["ts"], 10);
  // Arguments travel with the begin event and are not repeated on the end event.
  EXPECT_TRUE(parent_end["args"].empty());
  EXPECT_EQ(events[2]["args"]["x"], 1);
  // Slices of a track without a legacy source are tied together by the track's id in hex.
  EXPECT_EQ(events[2]["id2"]["local"], FormatHex64(child));
  EXPECT_EQ(events[4]["id"], "0x42");  // not process-scoped: the plain id
  EXPECT_EQ(events[4]["scope"], "scope");
  // The scope letter follows the track: g for a global one, p for a process track, and t for a
  // thread track in ThreadSlices.
  EXPECT_EQ(events[0]["s"], "g");
  EXPECT_EQ(events[1]["s"], "p");
  EXPECT_EQ(events[1]["pid"], 20);
}

TEST(JsonExportTest, ProcessesThreadsAndUptimes) {
  TraceBuilder trace;
  const uint32_t first = trace.Process(5, "first", 0);
  const uint32_t second = trace.Process(5, "second", 2000000000);
  // Occupies the highest pid. Substitutes count down from the top and must skip it, so the second
  // process with pid 5 gets 0xfffffffe. The second thread with tid 6 then gets 0xfffffffd, so the
  // number already handed out as a pid is not used again as a tid.
  trace.Process(0xffffffff, "real max pid");
  trace.Thread(6, second, "worker");
  trace.Thread(6, second, "worker twin");
  trace.Thread(9, std::nullopt, "orphan");
  // Sets the end of the trace to 5.5 seconds. Uptimes are cut to whole seconds: 5.5 - 0 gives 5
  // and 5.5 - 2 gives 3. The process without a start time gets none, which leaves two uptime
  // events.
  trace.Slice(trace.ThreadTrack(trace.Thread(1, first)), 0, 5500000000, "c", "long");
  std::map<std::string, Json::Value> names;
  std::vector<Json::Value> uptimes;
  for (const Json::Value& event : trace.Events("M")) {
    // Uptime events carry no name argument, so they are kept apart from the map that is keyed by
    // it.
    if (event["name"] == "process_uptime_seconds")
      uptimes.push_back(event);
    else
      names[event["args"]["name"].asString()] = event;
  }
  EXPECT_EQ(names["first"]["pid"].asUInt(), 5u);
  EXPECT_EQ(names["second"]["pid"].asUInt(), 0xfffffffeu);  // substitute, skipping a real pid
  EXPECT_EQ(names["worker"]["pid"].asUInt(), 0xfffffffeu);
  EXPECT_EQ(names["worker"]["tid"].asUInt(), 6u);
  EXPECT_EQ(names["worker twin"]["tid"].asUInt(), 0xfffffffdu);
  EXPECT_EQ(names["orphan"]["pid"].asUInt(), 0u);
  ASSERT_EQ(uptimes.size(), 2u);
  EXPECT_EQ(uptimes[0]["args"]["uptime"], "5");
  EXPECT_EQ(uptimes[1]["args"]["uptime"], "3");

  TraceBuilder at_zero;
  at_zero.Process(1, "p", 0);
  // The only slice starts and ends at 0, so no time has passed since the process start and no
  // uptime event is expected. Process 0 is the row of pid 0 that the table begins with.
  at_zero.Slice(at_zero.ThreadTrack(at_zero.Thread(1, 0)), 0, 0, "c", "n");
  for (const Json::Value& event : at_zero.Events("M"))
    EXPECT_NE(event["name"], "process_uptime_seconds");
}

TEST(JsonExportTest, Flows) {
  TraceBuilder trace;
  const uint32_t process = trace.Process(1);
  const uint32_t thread_track = trace.ThreadTrack(trace.Thread(2, process));
  const uint32_t a = trace.Slice(thread_track, 1000, 10, "cat", "a");
  const uint32_t b = trace.Slice(thread_track, 3000, 10, "cat", "b");
  // Lies on a process track. A flow that touches it is left out, so the three flows below give two
  // pairs of start and finish.
  const uint32_t off_thread = trace.Slice(trace.ProcessTrack(process), 5000, 0, "cat", "p");
  trace.Arg(1, "category", ArgValue::String(trace.S("flowcat")));
  trace.Arg(1, "name", ArgValue::String(trace.S("flowname")));
  trace.Arg(1, "extra", ArgValue::Int(1));
  auto flow = [&](uint32_t from, uint32_t to, uint32_t set) {
    FlowTable::Row row;
    row.from_slice = from;
    row.to_slice = to;
    row.argument_set = set;
    trace.context.storage.flow_table.Insert(row);
  };
  // With no argument set the flow takes its name from the slice it starts at, here "a".
  flow(a, b, 0);
  flow(a, off_thread, 0);
  // Set 1 supplies its own category and name. Both move to the event's members and leave args,
  // where only "extra" remains.
  flow(b, a, 1);
  // Starts and finishes come from two separate exports. Both list flows in the same order, so
  // equal indexes belong to one flow.
  const std::vector<Json::Value> starts = trace.Events("s");
  const std::vector<Json::Value> finishes = trace.Events("f");
  ASSERT_EQ(starts.size(), 2u);
  ASSERT_EQ(finishes.size(), 2u);
  EXPECT_EQ(starts[0]["name"], "a");
  // The finish event stands at the start of the target slice: 3000 ns gives 3.
  EXPECT_EQ(finishes[0]["ts"], 3);
  EXPECT_EQ(finishes[0]["bp"], "e");
  EXPECT_EQ(starts[1]["cat"], "flowcat");
  EXPECT_EQ(starts[1]["name"], "flowname");
  EXPECT_FALSE(starts[1]["args"].isMember("name"));
  EXPECT_EQ(starts[1]["args"]["extra"], 1);
}

TEST(JsonExportTest, CpuSampleRuns) {
  // Both rounds build the same frames and samples. The only difference is whether symbol set 7 has
  // a row.
  for (bool symbols : {true, false}) {
    SCOPED_TRACE(symbols);
    TraceBuilder trace;
    const uint32_t thread = trace.Thread(3, trace.Process(2));
    ProfileMappingTable::Row mapping;
    mapping.name = trace.S("libx.so");
    mapping.build_id = trace.S("b1");
    const uint32_t mapping_id = trace.context.storage.profile_mapping_table.Insert(mapping).id;
    ProfileFrameTable::Row frame;
    frame.mapping = mapping_id;
    frame.relative_pc = 0x10;
    frame.symbol_set = 7;
    const uint32_t root_frame = trace.context.storage.profile_frame_table.Insert(frame).id;
    frame.relative_pc = 0x20;
    // The row object is reused for the leaf, so the set must be cleared or the leaf would also
    // resolve to "Main".
    frame.symbol_set = std::nullopt;
    const uint32_t leaf_frame = trace.context.storage.profile_frame_table.Insert(frame).id;
    if (symbols) {
      SymbolTable::Row symbol;
      symbol.symbol_set = 7;
      symbol.name = trace.S("Main");
      trace.context.storage.symbol_table.Insert(symbol);
    }
    ProfileCallsiteTable::Row callsite;
    callsite.frame = root_frame;
    const uint32_t root = trace.context.storage.profile_callsite_table.Insert(callsite).id;
    callsite.frame = leaf_frame;
    callsite.parent = root;
    callsite.depth = 1;
    const uint32_t leaf = trace.context.storage.profile_callsite_table.Insert(callsite).id;
    for (int64_t ts : {10000, 20000, 30000}) {
      CpuStackSampleTable::Row sample;
      sample.parent_row.timestamp = ts;
      sample.parent_row.callsite = leaf;
      sample.thread = thread;
      trace.context.storage.cpu_stack_sample_table.Insert(sample);
    }
    // A fourth sample with another callsite, which ends the run of the three above. It does not
    // form a run itself, as one begin and one end are expected in all.
    CpuStackSampleTable::Row lone;
    lone.parent_row.timestamp = 40000;
    lone.parent_row.callsite = root;
    lone.thread = thread;
    trace.context.storage.cpu_stack_sample_table.Insert(lone);

    // One export: run ids come from a counter that moves on with every export.
    std::vector<Json::Value> samples, begins, ends;
    for (const Json::Value& event : trace.Events()) {
      // Whatever is neither n nor b lands in the last list, so the size checks on it also show
      // that no other phase was exported.
      const std::string phase = event["ph"].asString();
      (phase == "n" ? samples : phase == "b" ? begins : ends).push_back(event);
    }
    ASSERT_EQ(samples.size(), 4u);
    // Without a row for its symbol set the root frame falls back to its relative address in hex,
    // as the leaf does in both rounds.
    const std::string root_line = symbols ? "Main - libx.so [b1]\n" : "0x10 - libx.so [b1]\n";
    EXPECT_EQ(samples[0]["args"]["frames"], root_line + "0x20 - libx.so [b1]\n");
    if (symbols) {
      // Neighbouring samples with the same callsite share one run id, even though the leaf frame
      // has no symbol.
      EXPECT_EQ(samples[0]["id"], samples[2]["id"]);
      EXPECT_NE(samples[2]["id"], samples[3]["id"]);
      ASSERT_EQ(begins.size(), 1u);
      ASSERT_EQ(ends.size(), 1u);
      // The run opens before its first sample, which lies at 10, and closes exactly at its last
      // one, at 30.
      EXPECT_EQ(begins[0]["ts"], 9);
      EXPECT_EQ(ends[0]["ts"], 30);
      EXPECT_EQ(begins[0]["id"], samples[0]["id"]);
    } else {
      // With no symbol in the stack, equal callsites are not joined: samples get ids of their own
      // and no begin or end is written.
      EXPECT_NE(samples[0]["id"], samples[1]["id"]);
      EXPECT_TRUE(begins.empty());
      EXPECT_TRUE(ends.empty());
    }
  }
}

TEST(JsonExportTest, MemorySnapshots) {
  TraceBuilder trace;
  // The process tracker starts with the row of pid 0.
  ASSERT_EQ(trace.context.storage.process_table.row_count(), 1u);
  ASSERT_EQ(trace.context.storage.process_table.pid_store().Get(0), 0u);
  // A row index of the process table, not a pid. The two happen to be equal for this row.
  const uint32_t zero = 0;
  trace.Arg(1, "is_peak_rss_resettable", ArgValue::Bool(true));
  const uint32_t process = trace.Process(30, nullptr, std::nullopt, 1);
  // Has no counter, region or process snapshot, so it must not produce a dump of its own.
  const uint32_t quiet = trace.Process(31);
  MemorySnapshotTable::Row snapshot;
  // Ties the data together: the counter and the memory region below belong to this snapshot
  // because they carry the same timestamp.
  snapshot.time = 5000;
  snapshot.detail_level = trace.S("detailed");
  const uint32_t snapshot_id = trace.context.storage.memory_snapshot_table.Insert(snapshot).id;
  ProcessCounterTrackTable::Row counter_track;
  counter_track.process = process;
  counter_track.parent_row.parent_row.name = trace.S(memory_names::kFootprintTrack);
  const uint32_t track = trace.context.storage.process_counter_track_table.Insert(counter_track).id;
  trace.context.storage.counter_table.Insert({5000, track, 4096.0, std::nullopt});
  MemoryRegionTable::Row region;
  region.process = process;
  region.timestamp = 5000;
  // Sizes in KiB are exported as bytes in hex without a prefix: 4 * 1024 = 4096 gives "1000", and
  // the swapped 1 KiB gives "400".
  region.size_kib = 4;
  region.start_address = 0x7000;
  region.swap_kib = 1;
  trace.context.storage.memory_region_table.Insert(region);
  region.timestamp = 6000;  // another snapshot's
  trace.context.storage.memory_region_table.Insert(region);
  ProcessMemorySnapshotTable::Row process_snapshot;
  process_snapshot.snapshot = snapshot_id;
  process_snapshot.process = zero;
  const uint32_t zero_snapshot = trace.context.storage.process_memory_snapshot_table.Insert(process_snapshot).id;
  // The row object is reused for a second process. All nodes below hang on the first snapshot, so
  // this one gives an allocator dump without allocators.
  process_snapshot.process = process;
  trace.context.storage.process_memory_snapshot_table.Insert(process_snapshot);
  // Keys come in pairs, the attribute name followed by .value or .unit. Integers are written in
  // hex, so 12 becomes "c", and a value without a unit is marked "unknown". Strings become string
  // attributes, while the real number is not exported.
  trace.Arg(2, "objects.value", ArgValue::Int(12));
  trace.Arg(2, "objects.unit", ArgValue::String(trace.S("objects")));
  trace.Arg(2, "ratio.value", ArgValue::Real(0.5));
  trace.Arg(2, "label.value", ArgValue::String(trace.S("heap")));
  trace.Arg(2, "plain.value", ArgValue::Int(3));
  MemoryNodeTable::Row node;
  node.process_snapshot = zero_snapshot;
  node.path = trace.S("malloc");
  node.size = 4096;
  node.argument_set = 2;
  const uint32_t malloc_node = trace.context.storage.memory_node_table.Insert(node).id;
  // Size 0 and no arguments leave nothing to describe, so this node is exported with its guid
  // alone. It must still appear, because the edge below refers to it.
  node.path = trace.S("malloc/empty");
  node.size = 0;
  node.argument_set = std::nullopt;
  const uint32_t empty_node = trace.context.storage.memory_node_table.Insert(node).id;
  trace.context.storage.memory_edge_table.Insert({empty_node, malloc_node, 2});

  const std::vector<Json::Value> dumps = trace.Events("v");
  ASSERT_EQ(dumps.size(), 3u);  // the process with counters; two allocator dumps
  const Json::Value& os = dumps[0]["args"]["dumps"];
  EXPECT_EQ(dumps[0]["pid"], 30);
  EXPECT_EQ(os["process_totals"]["private_footprint_bytes"], "1000");
  EXPECT_EQ(os["process_totals"]["is_peak_rss_resettable"], true);
  ASSERT_EQ(os["process_mmaps"]["vm_regions"].size(), 1u);
  EXPECT_EQ(os["process_mmaps"]["vm_regions"][0]["sz"], "1000");
  EXPECT_EQ(os["process_mmaps"]["vm_regions"][0]["sa"], "7000");
  EXPECT_EQ(os["process_mmaps"]["vm_regions"][0]["bs"]["sw"], "400");
  EXPECT_EQ(os["level_of_detail"], "detailed");
  EXPECT_EQ(dumps[0]["id"], FormatHex64(snapshot_id));

  const Json::Value& allocators = dumps[1]["args"]["dumps"]["allocators"];
  EXPECT_EQ(dumps[1]["pid"], 30);  // the zero pid takes the first non-zero one
  EXPECT_EQ(allocators["malloc"]["attrs"]["size"]["value"], "1000");
  EXPECT_EQ(allocators["malloc"]["attrs"]["size"]["units"], "bytes");
  EXPECT_EQ(allocators["malloc"]["attrs"]["objects"]["value"], "c");
  EXPECT_EQ(allocators["malloc"]["attrs"]["objects"]["units"], "objects");
  EXPECT_EQ(allocators["malloc"]["attrs"]["plain"]["units"], "unknown");
  EXPECT_EQ(allocators["malloc"]["attrs"]["label"]["type"], "string");
  EXPECT_FALSE(allocators["malloc"]["attrs"].isMember("ratio"));
  EXPECT_EQ(allocators["malloc/empty"].getMemberNames(), (std::vector<std::string>{"guid"}));
  const Json::Value& graph = dumps[1]["args"]["dumps"]["allocators_graph"];
  ASSERT_EQ(graph.size(), 1u);
  EXPECT_EQ(graph[0]["type"], "ownership");
  EXPECT_EQ(graph[0]["importance"], 2);
  EXPECT_TRUE(dumps[2]["args"]["dumps"]["allocators"].isNull());
  (void)quiet;
  CheckWithPython(trace.Export());
}

TEST(JsonExportTest, ImportedTraceCarriesIdentifierAndStatistics) {
  TraceImportFrontEnd front_end;
  const std::string packet = std::string("\x0a\x02\x40\x05", 4);
  ASSERT_TRUE(front_end.Parse(PacketBlob::CopyOf(packet + packet)).ok);
  // The import is closed before the export reads its tables.
  ASSERT_TRUE(front_end.NotifyEndOfFile().ok);
  StringTraceSink sink;
  ASSERT_TRUE(ExportTraceAsJson(front_end.context(), &sink).ok);
  Json::Value document;
  std::istringstream(sink.text()) >> document;
  // The usual text form of a UUID: 32 hex digits and 4 hyphens.
  EXPECT_EQ(document["metadata"]["trace_uuid"].asString().size(), 36u);
  EXPECT_EQ(document["metadata"]["trace_stats"]["sorted_packets"], 2);
  EXPECT_FALSE(document["metadata"]["trace_stats"].isMember("clock_sync_failures"));
}

// Runs trace_to_json with `arguments`; its exit status, and its output file's text in `*out`.
int RunTraceToJson(const std::string& arguments, std::string* stderr_text = nullptr) {
  // The process id in the name keeps test processes that run side by side from overwriting each
  // other's file.
  const std::string errors = "/tmp/brontile_trace_to_json_errors_" + std::to_string(getpid());
  // The arguments go to the shell unquoted. Spaces separate them, and a caller can add a
  // redirection of its own, as the standard output check does.
  const int status = std::system((std::string(BRONTILE_TRACE_TO_JSON) + " " + arguments + " 2>" + errors).c_str());
  if (stderr_text) {
    std::stringstream text;
    text << std::ifstream(errors).rdbuf();
    *stderr_text = text.str();
  }
  std::remove(errors.c_str());
  // A run that did not exit normally gives -1, which no real exit status from 0 to 255 can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened gives an empty string and no error, so callers notice it through
// their checks on the text.
std::string ReadFile(const std::string& path) {
  std::stringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

TEST(TraceToJsonTest, ChunkSizesAndFailures) {
  const std::string dir = "/tmp/brontile_trace_to_json_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
  std::string trace;
  // Gives 50 packets of 4 bytes. Neither 1 nor 7 is a multiple of 4, so those chunk sizes split
  // packets and the reader has to join them again.
  for (int ts = 1; ts <= 50; ++ts)
    trace += std::string("\x0a\x02\x40", 3) + static_cast<char>(ts);
  std::ofstream(dir + "/in.pb", std::ios::binary) << trace;
  std::ofstream(dir + "/in.json") << "{\"traceEvents\": []}";

  // Holds the trace uuid of the first run. The same bytes must give the same uuid however they are
  // cut into chunks.
  std::string first_events;
  for (const char* chunk : {"", "--chunk-size 1 ", "--chunk-size 7 "}) {
    SCOPED_TRACE(chunk);
    ASSERT_EQ(RunTraceToJson(std::string(chunk) + dir + "/in.pb " + dir + "/out.json"), 0);
    const std::string text = ReadFile(dir + "/out.json");
    CheckWithPython(text);
    Json::Value document;
    std::istringstream(text) >> document;
    EXPECT_EQ(document["metadata"]["trace_stats"]["sorted_packets"], 50);
    const std::string uuid = document["metadata"]["trace_uuid"].asString();
    if (first_events.empty())
      first_events = uuid;
    EXPECT_EQ(uuid, first_events);
  }
  // Without an output path the document goes to standard output, which the shell redirects here.
  EXPECT_EQ(RunTraceToJson(dir + "/in.pb > " + dir + "/stdout.json"), 0);
  CheckWithPython(ReadFile(dir + "/stdout.json"));

  std::string errors;
  // Opening /dev/full succeeds and writing to it fails with a full disk, so that entry covers the
  // write and the directory that does not exist covers the open. The last three are wrong command
  // lines.
  const std::string failures[] = {
      dir + "/missing.pb",                // cannot open
      dir + "/in.json " + dir + "/x",     // not a protobuf trace
      dir + "/in.pb /dev/full",           // the write fails
      dir + "/in.pb " + dir + "/no/such/dir/out.json",
      "--chunk-size 0 " + dir + "/in.pb",
      "--chunk-size",
      "",
  };
  for (const std::string& arguments : failures) {
    SCOPED_TRACE(arguments);
    // Exactly 1 is required, so a crash does not pass for a reported failure.
    EXPECT_EQ(RunTraceToJson(arguments, &errors), 1);
    EXPECT_FALSE(errors.empty());
  }
  std::system(("rm -rf " + dir).c_str());
}

// A memory snapshot encoded by protoc from a schema of its own (the packet's snapshot field and
// nothing else) exports allocator dumps with their sizes in hex.
TEST(TraceToJsonTest, MemorySnapshotFromAnOwnSchema) {
  const std::string dir = "/tmp/brontile_memory_snapshot_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
  // The encoded bytes hold field numbers and wire types but no message or field names. The schema
  // can therefore use short names of its own, as long as the numbers and types match what the
  // importer reads.
  std::ofstream(dir + "/snapshot.proto") << R"(syntax = "proto2";
message Entry { optional string name = 1; optional int32 unit = 2; optional uint64 scalar = 3; optional string text = 4; }
message Node { optional uint64 id = 1; optional string name = 2; optional bool weak = 3; optional uint64 size = 4; repeated Entry entries = 5; }
message Edge { optional uint64 source = 1; optional uint64 target = 2; optional uint32 importance = 3; optional bool overridable = 4; }
message Process { optional int32 pid = 1; repeated Node nodes = 2; repeated Edge edges = 3; }
message Snapshot { optional int32 detail = 2; repeated Process processes = 3; }
message Packet { optional uint64 timestamp = 8; optional Snapshot memory_snapshot = 67; }
message Trace { repeated Packet packet = 1; }
)";
  std::ofstream(dir + "/snapshot.txt") << R"(packet { timestamp: 2000000 memory_snapshot { detail: 2 processes { pid: 42
  nodes { id: 1 name: "a" size: 4096 entries { name: "objects" unit: 2 scalar: 5 } }
  nodes { id: 2 name: "a/c" size: 1024 }
  nodes { id: 3 name: "b" size: 255 }
  edges { source: 3 target: 2 importance: 2 } } } })";
  // With --encode, protoc reads the text form from standard input and writes the binary message to
  // standard output.
  const std::string encode = std::string(BRONTILE_PROTOC) + " --encode=Trace --proto_path=" + dir + " " + dir +
                             "/snapshot.proto < " + dir + "/snapshot.txt > " + dir + "/in.pb";
  ASSERT_EQ(std::system(encode.c_str()), 0);
  ASSERT_EQ(RunTraceToJson(dir + "/in.pb " + dir + "/out.json"), 0);
  Json::Value document;
  std::istringstream(ReadFile(dir + "/out.json")) >> document;
  // Removed before the checks, so a failed ASSERT below does not leave the directory behind.
  std::system(("rm -rf " + dir).c_str());
  const Json::Value* dumps = nullptr;
  for (const Json::Value& event : document["traceEvents"]) {
    // Phase v alone is not enough, since dumps of process totals use it too. The pointer leads
    // into the document, which must stay unchanged while it is used.
    if (event["ph"].asString() == "v" && event["args"]["dumps"].isMember("allocators"))
      dumps = &event["args"]["dumps"];
  }
  ASSERT_NE(dumps, nullptr) << document;
  const Json::Value& allocators = (*dumps)["allocators"];
  // The sizes 4096, 1024 and 255 appear as bare lower-case hex: 1000, 400 and ff.
  EXPECT_EQ(allocators["a"]["attrs"]["size"]["value"].asString(), "1000");
  EXPECT_EQ(allocators["a/c"]["attrs"]["size"]["value"].asString(), "400");
  EXPECT_EQ(allocators["b"]["attrs"]["size"]["value"].asString(), "ff");
  // The packet holds only the number 2 for this unit, and 2 again for the level of detail below.
  // The texts are supplied on the way through import and export.
  EXPECT_EQ(allocators["a"]["attrs"]["objects"]["units"].asString(), "objects");
  EXPECT_EQ((*dumps)["level_of_detail"].asString(), "background");
  ASSERT_EQ((*dumps)["allocators_graph"].size(), 1u);
  EXPECT_EQ((*dumps)["allocators_graph"][0]["importance"].asInt(), 2);
}

// Every file of $BRONTILE_TRACE_CORPUS imports and exports a document python reads; the seeds
// with track events reach their importer.
TEST(JsonExportCorpusTest, ImportsAndExports) {
  const char* directory = std::getenv("BRONTILE_TRACE_CORPUS");
  if (!directory)
    GTEST_SKIP() << "BRONTILE_TRACE_CORPUS is not set";
  size_t slices = 0, raw_events = 0;
  // The lambda runs once per file with a front end of its own, so no state passes from one trace
  // to the next. Only the two row counts add up over the whole corpus.
  const size_t files = fuzz::ForEachCorpusFile(directory, [&](const uint8_t* data, size_t size) {
    TraceImportFrontEnd front_end;
    const TraceStatus parsed =
        front_end.Parse(PacketBlob::CopyOf(std::string_view(reinterpret_cast<const char*>(data), size)));
    EXPECT_TRUE(parsed.ok) << parsed.message;
    const TraceStatus ended = front_end.NotifyEndOfFile();
    EXPECT_TRUE(ended.ok) << ended.message;
    StringTraceSink sink;
    EXPECT_TRUE(ExportTraceAsJson(front_end.context(), &sink).ok);
    CheckWithPython(sink.text());
    slices += front_end.context().storage.slice_table.row_count();
    raw_events += front_end.context().storage.raw_event_table.row_count();
  });
  // Without this check an empty directory would pass, as the lambda would not run at all.
  EXPECT_GT(files, 0u);
  // The row counts are checked just for the seed corpus, recognised by its path. Another corpus
  // may hold no track events or legacy events.
  if (std::string_view(directory).find("fuzz/trace_processor/traces_corpus") != std::string_view::npos) {
    EXPECT_GT(slices, 0u) << "the seeds' track events became slices";
    EXPECT_GT(raw_events, 0u) << "the seeds' legacy events became raw rows";
  }
}

}  // namespace
}  // namespace tracing::json_export
