/*
 * Follows trace packets from encoded bytes through TokenizePacket into the sorter. On the way a
 * packet's time is converted between clocks, its sequence's state is checked or reset, and modules
 * may take it over. Clocks, sequences and the last timestamp live in the context and the reader,
 * so the order of packets within a trace is part of each test. The last tests compare a field
 * decoder that keeps its slots with the plain indexed one, and run a corpus of recorded traces if
 * one is configured.
 */
#include "trace_processor/importers/packet_tokenizer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "trace_processor/tests/proto_encode.h"

namespace trace_processor {
namespace {

using testing::EncodeProto;
using testing::SplitTrace;

// One import: its context, a reader, and the trace text it tokenizes.
struct Import {
  // Tokenizes every packet of the trace `text`; returns the number of error statuses.
  int Run(const std::string& text) {
    // The packets run in order through the one reader, and a second call continues with the clocks
    // and sequence states the first one left.
    bool ok = false;
    const std::string trace = EncodeProto("Trace", text, &ok);
    EXPECT_TRUE(ok) << text;
    int errors = 0;
    for (const std::string& packet : SplitTrace(trace))
      errors += TokenizePacket(&reader, PacketBlob::CopyOf(packet)).ok ? 0 : 1;
    return errors;
  }
  // The sorter's contents in order, "timestamp sequence" each, and empties it.
  std::vector<std::string> Sorted() {
    std::vector<std::string> lines;
    // A packet held back or split into records would show up as another kind. The sequence id is
    // read again from the packet's own bytes, and a packet without one is listed as sequence 0.
    context.sorter.ExtractAll([&](int64_t ts, uint8_t kind, const SortablePacket& packet) {
      EXPECT_EQ(kind, kSortedWholePacket);
      ProtoDecoder decoder(packet.packet.data(), packet.packet.size());
      const uint32_t sequence = FindProtoField(decoder, kPacketSequenceId).as_uint32();
      lines.push_back(std::to_string(ts) + " " + std::to_string(sequence));
    });
    return lines;
  }

  ImporterContext context;
  // Declared after the context because it takes its address, and so is destroyed before it.
  PacketReader reader{&context};
};

class TokenizerTest : public ::testing::Test {
 protected:
  int Run(const std::string& text) { return import_.Run(text); }
  std::vector<std::string> Sorted() { return import_.Sorted(); }

  // Must stay ahead of the two references, which bind to its members.
  Import import_;
  ImporterContext& context_ = import_.context;
  PacketReader& reader_ = import_.reader;
};

// The errors are the packets whose status was not ok. A packet can also be dropped without an
// error, so a missing line in sorted does not imply one here.
struct TokenizerCase {
  const char* name;
  const char* trace;
  std::vector<std::string> sorted;
  int errors;
};

// Clock cases add the distance from a snapshot. Clock 70 at 100 matches clock 6 at 5000, so 150
// becomes 5050. In the defaults case trace clock 1 at 10000 matches clock 6 at 100: 150 and 160 on
// sequence 2 become 10050 and 10060, an explicit clock 1 overrides the defaults and keeps 170, and
// sequence 3 has no defaults and keeps 150.
TEST(TokenizerTableTest, Packets) {
  // For sequence state, flag value 1 resets it and value 2 requires it. A reset together with a
  // dropped packet leaves the state valid, so the packet at 20 stays; a drop alone invalidates it,
  // and the packet at 30 goes without an error. Requiring state with no sequence id at all is an
  // error.
  const TokenizerCase cases[] = {
      {"no timestamp after 1000",
       "packet { timestamp: 1000 trusted_packet_sequence_id: 1 } packet { trusted_packet_sequence_id: 2 }",
       {"1000 1", "1000 2"}, 0},
      {"sequence clock 70 on sequence 5",
       "packet { trusted_packet_sequence_id: 5 clock_snapshot { clocks { clock_id: 70 timestamp: 100 }"
       " clocks { clock_id: 6 timestamp: 5000 } } }"
       "packet { trusted_packet_sequence_id: 5 timestamp: 150 timestamp_clock_id: 70 }",
       {"5050 5"}, 0},
      {"sequence clock 70 without a sequence", "packet { timestamp: 150 timestamp_clock_id: 70 }", {}, 1},
      {"defaults name the clock",
       "packet { clock_snapshot { trace_clock: 1 clocks { clock_id: 1 timestamp: 10000 }"
       " clocks { clock_id: 6 timestamp: 100 } } }"
       "packet { trusted_packet_sequence_id: 2 trace_packet_defaults { timestamp_clock_id: 6 } timestamp: 150 }"
       "packet { trusted_packet_sequence_id: 2 timestamp: 160 }"
       "packet { trusted_packet_sequence_id: 2 timestamp: 170 timestamp_clock_id: 1 }"
       "packet { trusted_packet_sequence_id: 3 timestamp: 150 }",
       {"150 3", "170 2", "10050 2", "10060 2"}, 0},  // clock 1 is the trace clock now
      {"clock three conversion fails: time kept",
       "packet { clock_three_marker: '' timestamp: 77 trusted_packet_sequence_id: 1 }", {"77 1"}, 0},
      {"clock three conversion",
       "packet { clock_snapshot { clocks { clock_id: 3 timestamp: 100 } clocks { clock_id: 6 timestamp: 1000 } } }"
       "packet { clock_three_marker_too: '' timestamp: 150 trusted_packet_sequence_id: 1 }",
       {"1050 1"}, 0},
      {"unconvertible clock drops the packet", "packet { timestamp: 5 timestamp_clock_id: 1 }", {}, 0},
      {"reset wins over dropped",
       "packet { trusted_packet_sequence_id: 4 sequence_flags: 1 previous_packet_dropped: true timestamp: 10 }"
       "packet { trusted_packet_sequence_id: 4 sequence_flags: 2 timestamp: 20 }",
       {"10 4", "20 4"}, 0},
      {"dropped packet invalidates the state",
       "packet { trusted_packet_sequence_id: 4 incremental_state_cleared: true timestamp: 10 }"
       "packet { trusted_packet_sequence_id: 4 previous_packet_dropped: true timestamp: 20 }"
       "packet { trusted_packet_sequence_id: 4 sequence_flags: 2 timestamp: 30 }",
       {"10 4", "20 4"}, 0},
      {"needs state without a sequence", "packet { sequence_flags: 2 timestamp: 5 }", {}, 1},
      {"compressed batch refused", "packet { compressed_packets: 'abc' timestamp: 5 }", {}, 1},
      {"ties keep arrival order",
       "packet { timestamp: 7 trusted_packet_sequence_id: 3 } packet { timestamp: 5 trusted_packet_sequence_id: 1 }"
       "packet { timestamp: 7 trusted_packet_sequence_id: 2 }",
       {"5 1", "7 3", "7 2"}, 0},
  };
  for (const TokenizerCase& test : cases) {
    SCOPED_TRACE(test.name);
    // A new context for each case keeps clocks, the last timestamp and sequence states from
    // leaking into the next.
    Import import;
    EXPECT_EQ(import.Run(test.trace), test.errors);
    EXPECT_EQ(import.Sorted(), test.sorted);
  }
}

TEST_F(TokenizerTest, MalformedPackets) {
  // The literal is split because "abc" are hex digits and would otherwise belong to the \x09
  // escape. Field 12 announces 9 bytes and only 3 follow.
  const std::string truncated = "\x40\x05\x62\x09" "abc";  // field 8 = 5, then field 12 cut short
  EXPECT_FALSE(TokenizePacket(&reader_, PacketBlob::CopyOf(truncated)).ok);
  // The timestamp in front of the damage was readable, yet nothing may be queued.
  EXPECT_EQ(context_.sorter.size(), 0u);
  // Fields 6, 12 and 59 holding numbers in place of messages are not messages.
  const std::string numbers = std::string("\x30\x05\x60\x01\xd8\x03\x02\x40\x07", 9);
  EXPECT_TRUE(TokenizePacket(&reader_, PacketBlob::CopyOf(numbers)).ok);
  EXPECT_EQ(Sorted(), (std::vector<std::string>{"7 0"}));
}

TEST_F(TokenizerTest, SnapshotWithRecordReachesOnlyTheSnapshot) {
  EXPECT_EQ(Run("packet { timed_record: 'x' timestamp: 3 clock_snapshot { clocks { clock_id: 3 timestamp: 100 }"
                " clocks { clock_id: 6 timestamp: 1000 } } }"
                "packet { timed_record: 'x' timestamp: 3 } packet { record72: 'y' timestamp: 4 }"),
            0);
  // The single snapshot gives one row for each of its two clocks.
  EXPECT_EQ(context_.storage.clock_snapshot_table.row_count(), 2u);
  EXPECT_TRUE(Sorted().empty());
}

TEST_F(TokenizerTest, InvalidStateDropsCountsAndObserves) {
  std::vector<size_t> observed;
  context_.packet_observer = [&](const PacketBlob&, const std::vector<std::pair<uint32_t, uint32_t>>& positions) {
    observed.push_back(positions.size());
  };
  // The position is set once, so the first observed packet reports one position and the next one
  // none.
  reader_.set_position(3, 4);
  EXPECT_EQ(Run("packet { trusted_packet_sequence_id: 9 sequence_flags: 2 timestamp: 5 }"
                "packet { trusted_packet_sequence_id: 9 timestamp: 6 }"
                "packet { trusted_packet_sequence_id: 9 timestamp: 7 track_event {} }"),
            0);
  // Sequence 9 was never reset, so the packet that requires state is dropped and counted, but Run
  // still sees no error. The two others do not ask for state and are sorted.
  EXPECT_EQ(context_.stats.packets_skipped_invalid_incremental_state, 1u);
  EXPECT_EQ(observed, (std::vector<size_t>{1, 0}));
  EXPECT_EQ(Sorted(), (std::vector<std::string>{"6 9", "7 9"}));
}

TEST_F(TokenizerTest, SortedPacketsKeepTheirGeneration) {
  EXPECT_EQ(Run("packet { trusted_packet_sequence_id: 5 incremental_state_cleared: true clock_snapshot {"
                " clocks { clock_id: 64 timestamp: 1000 unit_multiplier_ns: 10 } clocks { clock_id: 6 timestamp: 50 } } }"
                "packet { trusted_packet_sequence_id: 5 timestamp: 1001 timestamp_clock_id: 64 }"
                "packet { trusted_packet_sequence_id: 5 trace_packet_defaults { timestamp_clock_id: 64 } timestamp: 1002 }"),
            0);
  // Clock 64 advances 10 ns a unit from 1000 at time 50, so 1001 becomes 60 and 1002 becomes 70.
  SequenceState* state = reader_.sequences().Get(5);
  std::vector<std::pair<int64_t, const SequenceStateGeneration*>> sorted;
  context_.sorter.ExtractAll([&](int64_t ts, uint8_t, const SortablePacket& packet) {
    // The addresses are kept for comparison and not followed, since the packets that hold the
    // generations are gone after the extraction.
    sorted.emplace_back(ts, packet.generation.get());
  });
  ASSERT_EQ(sorted.size(), 2u);
  EXPECT_EQ(sorted[0].first, 60);
  EXPECT_EQ(sorted[1].first, 70);
  EXPECT_NE(sorted[0].second, sorted[1].second) << "the defaults started a new generation";
  EXPECT_EQ(sorted[1].second, state->generation.get());
  // A sequence clock is keyed with the sequence in the upper 32 bits and the clock id in the
  // lower, so clock 64 of another sequence is a different domain.
  EXPECT_EQ(context_.clock_tracker.domain((uint64_t{5} << 32) | 64)->unit_multiplier, 10u);
}

// Writes each call to a shared log, which makes the order between modules visible. The log is
// borrowed and has to outlive the calls.
class RecordingModule : public ImporterModule {
 public:
  RecordingModule(std::vector<std::string>* log, std::string name, bool handles)
      : log_(log), name_(std::move(name)), handles_(handles) {}
  void TokenizePacket(ModuleResult* result, const IndexedFieldDecoder&, const PacketBlob&, int64_t ts,
                      SequenceState*, uint32_t field_id) override {
    log_->push_back(name_ + " " + std::to_string(field_id) + " " + std::to_string(ts));
    // An untouched result lets the next module be asked. The error status is there so that the
    // test can recognise it as the return value of the whole call.
    if (handles_)
      *result = ModuleResult::Handled(tracing::MakeErrorStatus("handled by " + name_));
  }
  void OnFirstPacketOnSequence(uint32_t sequence_id) override {
    log_->push_back(name_ + " first " + std::to_string(sequence_id));
  }

 private:
  std::vector<std::string>* log_;
  std::string name_;
  bool handles_;
};

TEST_F(TokenizerTest, ModulesAreAskedOnlyForTheirFields) {
  std::vector<std::string> log;
  context_.modules.push_back(std::make_unique<RecordingModule>(&log, "all", false));
  // The context owns the modules; the lists by field hold plain pointers, which stay valid when
  // the vector of owners grows.
  context_.modules_for_all_fields.push_back(context_.modules.back().get());
  context_.modules.push_back(std::make_unique<RecordingModule>(&log, "thirty", true));
  RegisterModuleForField(context_.modules.back().get(), 30, &context_);
  AddImporterModules(&context_);
  EXPECT_EQ(context_.first_module, context_.modules[0].get());
  // The table is indexed by field id, so highest field 67 needs 68 entries.
  ASSERT_EQ(context_.modules_by_field.size(), 68u);  // up to the records' field 67

  EXPECT_EQ(Run("packet { timestamp: 5 first_packet_on_sequence: true trusted_packet_sequence_id: 2 }"), 0);
  // Both modules hear of the new sequence, but a packet with no module field is not offered for
  // tokenizing, not even to the module registered for all fields. It goes to the sorter whole.
  EXPECT_EQ(log, (std::vector<std::string>{"all first 2", "thirty first 2"}));
  EXPECT_EQ(Sorted().size(), 1u);
  log.clear();
  EXPECT_EQ(Run("packet { timestamp: 6 field30: 'x' }"), 1) << "the module's status is returned";
  // The module for all fields is asked first and declines; the one for field 30 then takes the
  // packet, which therefore never reaches the sorter.
  EXPECT_EQ(log, (std::vector<std::string>{"all 30 6", "thirty 30 6"}));
  EXPECT_TRUE(Sorted().empty());
}

// Every <name>.trace of $BRONTILE_TRACE_PACKETS_CORPUS is tokenized; the sorter's contents must
// equal <name>.sorted, one "timestamp sequence" line a packet.
// A reader made again from the places another one kept reads every field as decoding the bytes
// does, and so does the one that kept them; messages the places cannot hold are decoded again.
TEST(IndexedFieldDecoderTest, KeptSlotsReadAsTheBytes) {
  // Writes 7 bits a byte, lowest first, with the top bit set while more follow: 300 becomes ac 02.
  // The loop body runs once even for 0, which needs a byte.
  auto varint = [](uint64_t value) {
    std::string out;
    do {
      out.push_back(static_cast<char>((value & 0x7f) | (value > 0x7f ? 0x80 : 0)));
      value >>= 7;
    } while (value != 0);
    return out;
  };
  // The low three bits of a tag are the wire type: 0 for a varint here, 2 for length-delimited
  // bytes, and 1 or 5 for fixed 8 or 4 bytes below.
  auto number = [&](uint32_t id, uint64_t value) { return varint(uint64_t{id} << 3) + varint(value); };
  auto bytes = [&](uint32_t id, const std::string& text) {
    return varint((uint64_t{id} << 3) | 2) + varint(text.size()) + text;
  };
  auto fixed = [&](uint32_t id, uint64_t value, int width) {
    std::string out = varint((uint64_t{id} << 3) | (width == 8 ? 1 : 5));
    for (int i = 0; i < width; ++i)
      out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
  };
  // kept says whether the slots could hold the message; reading must give the same answers either
  // way.
  struct Case {
    const char* name;
    std::string message;
    uint32_t highest_id;
    bool kept;
  };
  // The limits show in pairs. Six distinct fields fit and a seventh does not, while a repeat of
  // one of the six takes no further place. Field 60 past the highest id 50 is skipped and does no
  // harm, but field 70 within a highest id of 100 cannot be kept. The long tag 88 80 00 is still
  // field 1, and needs an explicit length because of its zero byte.
  const Case cases[] = {
      {"empty", "", 50, true},
      {"numbers and text", number(1, 5) + number(9, 1) + bytes(3, "ab") + number(10, 300), 50, true},
      {"large numbers", number(2, uint64_t{1} << 40) + number(40, ~uint64_t{0}) + bytes(20, std::string(200, 'x')),
       50, true},
      {"numbers each side of 16 bits", number(11, 65535) + number(12, 65536) + number(13, 0), 50, true},
      {"a repeated field, a number then text", number(4, 7) + bytes(4, "text") + number(5, 70000) + number(5, 1),
       50, true},
      {"fixed fields", fixed(1, 0x0102030405060708ull, 8) + fixed(2, 0xfffffff0u, 4) + number(3, 3), 50, true},
      {"a tag of more bytes than it needs", std::string("\x88\x80\x00\x07", 4) + number(2, 2), 50, true},
      {"a repeated field", number(4, 1) + number(2, 2) + bytes(4, "x"), 50, true},
      {"six fields", number(1, 1) + number(2, 2) + number(3, 3) + number(5, 5) + number(7, 7) + number(8, 8), 50, true},
      {"seven fields", number(1, 1) + number(2, 2) + number(3, 3) + number(5, 5) + number(7, 7) + number(8, 8) +
                           number(11, 11), 50, false},
      {"six fields, one repeated", number(1, 1) + number(2, 2) + number(3, 3) + number(5, 5) + number(7, 7) +
                                       number(8, 8) + number(1, 9), 50, true},
      {"a field past the highest id", number(1, 1) + number(60, 6) + bytes(6, ""), 50, true},
      {"a one-byte number past a low highest id", number(1, 1) + number(12, 3) + number(2, 2), 8, true},
      {"an id past the tracked repeats", number(1, 1) + number(70, 7), 100, false},
      {"more than 64 KiB", number(1, 1) + bytes(2, std::string(70000, 'y')), 50, false},
      {"truncated", number(1, 1) + std::string("\x10"), 50, true},
      {"truncated text", number(1, 1) + varint((3 << 3) | 2) + varint(10) + "abc", 50, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The decoders read from the case's string, which outlives them.
    const auto* data = reinterpret_cast<const uint8_t*>(c.message.data());
    const IndexedFieldDecoder decoded(data, c.message.size(), c.highest_id);
    IndexedFieldSlots slots;
    // The first reader decodes the bytes and fills the slots; the second is made from those slots.
    const SlotFieldDecoder first(data, c.message.size(), c.highest_id, &slots);
    EXPECT_EQ(slots.kept(), c.kept);
    const SlotFieldDecoder again(data, c.message.size(), c.highest_id, slots);
    for (const SlotFieldDecoder* reader : {&first, &again}) {
      // Goes one past the highest id, so that ids out of range must read alike too.
      for (uint32_t id = 0; id <= c.highest_id + 1; ++id) {
        const ProtoFieldView a = decoded.Get(id), b = reader->Get(id);
        EXPECT_EQ(a.value, b.value) << id;
        EXPECT_EQ(a.size, b.size) << id;
        EXPECT_EQ(a.id_and_type, b.id_and_type) << id;
        EXPECT_EQ(decoded.IsRepeated(id), reader->IsRepeated(id)) << id;
        // The list has to be ascending, so 49 and 50 are appended only to smaller ids. With a
        // highest id of 8 they also test ids out of range.
        const std::vector<uint32_t> ascending = id < 49 ? std::vector<uint32_t>{id, 49, 50} : std::vector<uint32_t>{id};
        EXPECT_EQ(decoded.HasAnyOf(ascending), reader->HasAnyOf(ascending)) << id;
      }
      // The truncated cases matter here: a reader made from slots must still report that the
      // message was cut short.
      EXPECT_EQ(decoded.skipped_fields(), reader->skipped_fields());
      EXPECT_EQ(decoded.complete(), reader->complete());
    }
  }
}

TEST(TokenizerCorpusTest, MatchesSortedFiles) {
  const char* directory = std::getenv("BRONTILE_TRACE_PACKETS_CORPUS");
  // Without the variable the test is skipped, so a plain run needs no corpus.
  if (!directory)
    GTEST_SKIP() << "BRONTILE_TRACE_PACKETS_CORPUS is not set";
  DIR* dir = opendir(directory);
  ASSERT_NE(dir, nullptr) << directory;
  int traces = 0;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // The length test comes first because size() - 6 is unsigned and would wrap for names such as
    // ".", making substr throw.
    if (name.size() < 6 || name.substr(name.size() - 6) != ".trace")
      continue;
    SCOPED_TRACE(name);
    ++traces;
    const std::string base = std::string(directory) + "/" + name.substr(0, name.size() - 6);
    std::stringstream trace, expected;
    trace << std::ifstream(base + ".trace", std::ios::binary).rdbuf();
    expected << std::ifstream(base + ".sorted").rdbuf();
    // Directory order is unspecified, so every trace starts from a fresh context and reader.
    ImporterContext context;
    PacketReader reader(&context);
    // Statuses are ignored on purpose of the comparison: a packet that fails shows only through
    // what the sorter lacks.
    for (const std::string& packet : SplitTrace(trace.str()))
      TokenizePacket(&reader, PacketBlob::CopyOf(packet));
    std::string sorted;
    context.sorter.ExtractAll([&](int64_t ts, uint8_t, const SortablePacket& packet) {
      ProtoDecoder decoder(packet.packet.data(), packet.packet.size());
      sorted += std::to_string(ts) + " " + std::to_string(FindProtoField(decoder, kPacketSequenceId).as_uint32()) + "\n";
    });
    EXPECT_EQ(sorted, expected.str());
  }
  closedir(dir);
  // Fails on a directory without traces, which would otherwise pass with nothing compared.
  EXPECT_GT(traces, 0) << "no .trace files in " << directory;
}

}  // namespace
}  // namespace trace_processor
