/*
 * Checks that a settings record survives being written to a message and read back, and how the
 * reader treats bad or null fields. Most tests write a filled record, change bytes of the message
 * at fixed offsets, read it into a record that may already hold values, and compare. There are two
 * ways of reading, a fast one for the whole run of objects and one that goes object by object, and
 * they have to agree. The offsets are those of the wire layout, so a change to the layout means
 * changing them as well.
 */
#include "render_common/renderer_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/logging.h"
#include "render_common/tests/wire_test_util.h"

namespace render_common {
namespace {

using namespace render_common::testing;

// Each flag is the opposite of its default, and both modes hold the highest value the reader
// accepts. A field that the writer or the reader leaves out therefore shows up as a difference.
RendererSettingsRecord Full() {
  RendererSettingsRecord r;
  r.flag_1 = false;
  r.flag_2 = false;
  r.mode_a = 3;
  r.flag_3 = true;
  r.flag_4 = true;
  r.mode_b = 4;
  r.flag_5 = true;
  // Each slot gets its own value, so colours that were swapped or shifted would be noticed.
  for (int i = 0; i < 5; ++i) r.colours[i] = 0x01020300u + i;
  r.flag_6 = true;
  r.optional_value = -7;
  r.flag_7 = false;
  r.flag_8 = false;
  r.flag_9 = true;
  r.flag_10 = true;
  r.flag_11 = false;
  r.text_1 = "text one";
  r.number_1 = 0xfffe;
  r.number_2 = 9;
  // The empty string in the middle has to keep its place: a reader that skipped it would return
  // two entries.
  r.text_list = {"a", "", "c"};
  r.flag_12 = true;
  r.user_agent_override.user_agent = "Agent/2";
  r.user_agent_override.metadata = UserAgentMetadata{
      {{"Brand", "1"}}, {{"Brand", "1.2"}, {"X", ""}}, "t1", "t2", "t3", "t4", "t5", true, "t6",
      true, "t7"};
  r.text_2 = "text two";
  r.flag_13 = true;
  r.pair_1 = {u"p\u00e91", 1};
  r.pair_2 = {u"p2", -2};
  r.pair_3 = {u"p3", 3};
  r.pair_4 = {u"p4", 4};
  r.pair_5 = {u"p5", 5};
  r.number_3 = 30;
  r.number_4 = 40;
  r.number_5 = 50;
  r.number_6 = 60;
  r.flag_14 = false;
  r.flag_15 = true;
  r.number_list = {1, 65535, 3};
  return r;
}

Message Write(const RendererSettingsRecord& r) {
  return Written([&](PayloadFragment* f) { SerializeRendererSettingsStruct(r, f); });
}

// The record is the first object of the payload, so reading starts right after the header. What
// the target record held before matters, since some null fields leave it alone.
bool Read(Message* m, RendererSettingsRecord* out) {
  return ReadRendererSettingsRecord(PayloadReader(m), kMessageHeaderSize, out);
}

// Counts the non-fatal reports written while it lives.
class ReportCounter {
 public:
  // The handler is global to the process and holds a pointer to this object, so only one counter
  // may live at a time, and it must not be copied or moved while installed. Returning true marks
  // the message as handled.
  ReportCounter() {
    base::SetLogMessageHandler([this](base::LogSeverity, const char*, int, std::string_view text) {
      if (text.find("NOTREACHED") != std::string_view::npos) ++count_;
      return true;
    });
  }
  // Without this the handler would go on using a destroyed object. It installs an empty handler
  // and does not bring back one that was set earlier.
  ~ReportCounter() { base::SetLogMessageHandler({}); }
  int count() const { return count_; }

 private:
  int count_ = 0;
};

TEST(RendererSettingsTest, Defaults) {
  RendererSettingsRecord r;
  // The default of this flag is false, so setting it first shows that the initialiser writes the
  // field and does not rely on a fresh record.
  r.flag_3 = true;
  InitRendererSettingsRecord(&r);
  const bool flags[] = {r.flag_1, r.flag_2, r.flag_3, r.flag_4, r.flag_5, r.flag_6, r.flag_7,
                        r.flag_8, r.flag_9, r.flag_10, r.flag_11, r.flag_12, r.flag_13,
                        r.flag_14, r.flag_15};
  for (int i = 0; i < 15; ++i) {
    const int n = i + 1;
    EXPECT_EQ(flags[i], n == 1 || n == 2 || n == 7 || n == 8 || n == 11 || n == 14) << n;
  }
  EXPECT_EQ(r.mode_a, 2);
  EXPECT_EQ(r.mode_b, 0);
  EXPECT_EQ(r.colours[4], 0xff323232u);
  EXPECT_FALSE(r.optional_value);
  EXPECT_TRUE(r.user_agent_override.user_agent.empty());
  EXPECT_FALSE(r.user_agent_override.metadata);
}

TEST(RendererSettingsTest, EveryFieldSurvivesTheWireAndCopies) {
  const RendererSettingsRecord full = Full();
  Message m = Write(full);
  RendererSettingsRecord read;
  ASSERT_TRUE(Read(&m, &read));
  EXPECT_TRUE(RendererSettingsRecordsEqual(read, full));

  RendererSettingsRecord copy;
  CopyRendererSettingsRecord(&copy, full);
  EXPECT_TRUE(RendererSettingsRecordsEqual(copy, full));
  RendererSettingsRecord assigned = Full();
  // The target starts without metadata and the source has it, so the assignment must create it.
  // The next assignment, from a default record, must remove it again.
  assigned.user_agent_override.metadata.reset();
  AssignRendererSettingsRecord(&assigned, full);
  EXPECT_TRUE(RendererSettingsRecordsEqual(assigned, full));
  AssignRendererSettingsRecord(&assigned, RendererSettingsRecord());
  EXPECT_FALSE(assigned.user_agent_override.metadata);

  RendererSettingsRecord source = Full(), moved;
  MoveAssignRendererSettingsRecord(&moved, &source);
  EXPECT_TRUE(RendererSettingsRecordsEqual(moved, full));
  // The standard leaves a moved-from string valid but with unspecified content. The emptiness
  // checked here is thus a promise of the record's own move function.
  EXPECT_TRUE(source.text_1.empty());
  EXPECT_TRUE(source.text_list.empty());
  EXPECT_FALSE(source.user_agent_override.metadata);
  EXPECT_TRUE(source.pair_3.text.empty());
  EXPECT_TRUE(source.number_list.empty());
  // The record is a local variable whose destructor still runs at the end of the test, so this
  // call must leave it in a state that can be destroyed again.
  DestroyRendererSettingsRecord(&moved);
  EXPECT_TRUE(moved.text_1.empty());
}

TEST(RendererSettingsTest, OutOfRangeModes) {
  // Offset 12 holds mode_a and offset 16 mode_b. Both refuse a value one above their highest, 4
  // and 5 here, but only mode_a also writes a report. A refused mode_b leaves 0 in the output
  // record.
  const struct {
    uint64_t offset;
    uint32_t value;
    bool reads;
    int reports;
    int mode_b_after;
  } cases[] = {
      {12, 3, true, 0, 4},  {12, 4, false, 1, 0},        {12, 0xffffffff, false, 1, 0},
      {16, 4, true, 0, 4},  {16, 5, false, 0, 0},
  };
  // With metadata and without it (read in one run of objects, which leaves a bad mode to the
  // reader checking each object).
  for (const bool metadata : {true, false}) {
    RendererSettingsRecord sent = Full();
    if (!metadata) sent.user_agent_override.metadata.reset();
    for (const auto& c : cases) {
      Message m = Write(sent);
      Put<uint32_t>(&m, Field(c.offset), c.value);
      RendererSettingsRecord read;
      // The preset 3 is neither the 4 nor the 0 expected later, so either result shows that the
      // reader wrote the field.
      read.mode_b = 3;
      ReportCounter reports;
      EXPECT_EQ(Read(&m, &read), c.reads) << c.offset << " " << c.value;
      EXPECT_EQ(reports.count(), c.reports) << c.offset << " " << c.value;
      if (c.offset == 16) {
        EXPECT_EQ(read.mode_b, c.mode_b_after) << c.value;
      }
    }
  }
}

TEST(RendererSettingsTest, NullPointersKeepOrEmpty) {
  Message m = Write(Full());
  // Each of these offsets holds a pointer. Nulling it makes the object behind it absent, while the
  // rest of the message stays as written.
  for (uint64_t field : {40, 64, 72, 88, 136, 160}) Null(&m, Field(field));
  RendererSettingsRecord read;
  read.optional_value = 5;
  read.text_list = {"old"};
  read.user_agent_override = {"Old/1", UserAgentMetadata{}};
  read.pair_1.text = u"kept";
  read.pair_5.text = u"kept too";
  read.number_list = {9};
  ASSERT_TRUE(Read(&m, &read));
  // Null has two meanings here. The optional value and the lists become empty, whereas the user
  // agent override and the pair texts keep what the record held before.
  EXPECT_FALSE(read.optional_value);
  EXPECT_TRUE(read.text_list.empty());
  EXPECT_EQ(read.user_agent_override.user_agent, "Old/1");
  EXPECT_TRUE(read.user_agent_override.metadata);
  // The number of a pair does not depend on its text pointer, so the old text ends up beside the
  // new number 1.
  EXPECT_EQ(read.pair_1, (TextWithNumber{u"kept", 1}));
  EXPECT_EQ(read.pair_5, (TextWithNumber{u"kept too", 5}));
  EXPECT_EQ(read.pair_2, Full().pair_2);
  EXPECT_TRUE(read.number_list.empty());

  // An override without metadata after one with it: the metadata goes.
  RendererSettingsRecord bare = Full();
  bare.user_agent_override.metadata.reset();
  Message without = Write(bare);
  // The record starts with metadata, so its absence after the read is the reader's doing.
  RendererSettingsRecord again = Full();
  ASSERT_TRUE(Read(&without, &again));
  EXPECT_FALSE(again.user_agent_override.metadata);
}

// Settings laid out as the writer lays them out are read as one run of objects, and otherwise
// object by object: each edit of the layout at each object reads as the reader that checks each
// object on its own reads it, whether or not the reader claims. An override with metadata is
// always read object by object.
TEST(RendererSettingsTest, ReadInOneRunAsObjectByObjectInAnyLayout) {
  for (const bool metadata : {false, true}) {
    SCOPED_TRACE(metadata ? "with metadata" : "without metadata");
    RendererSettingsRecord sent = Full();
    if (!metadata) sent.user_agent_override.metadata.reset();
    sent.pair_3.text.clear();
    const Message written = Write(sent);
    const InOrderObjects objects = FindInOrderObjects(written);
    int refused = 0;
    ForEachLayoutEdit(objects, [&](LayoutEdit edit, size_t k, bool claims) {
      // Each reader gets its own copy of the edited message, so nothing that one read does to the
      // message can influence the other.
      Message m = EditedLayout(written, objects, edit, k), oracle = EditedLayout(written, objects, edit, k);
      RendererSettingsRecord read, expected;
      // Both targets start with the same text, because an edit that nulls this pointer keeps the
      // old one. With different starting texts the comparison would fail for no reason.
      read.pair_2.text = expected.pair_2.text = u"kept where null";
      const PayloadReader reader(&m, claims), oracle_reader(&oracle, claims);
      const bool reads = ReadRendererSettingsRecord(reader, kMessageHeaderSize, &read);
      ASSERT_EQ(reads, ReadRendererSettingsRecordByObject(oracle_reader, kMessageHeaderSize, &expected));
      if (reads) {
        EXPECT_TRUE(RendererSettingsRecordsEqual(read, expected));
        ExpectClaimsEndAlike(m, reader, oracle_reader);
      }
      refused += !reads;
      Message run = EditedLayout(written, objects, edit, k);
      // The fast reader must accept exactly one kind of layout, the unedited one without metadata.
      // For everything else it has to return false, so that the general reader can go object by
      // object.
      RendererSettingsRecord by_run;
      EXPECT_EQ(ReadRendererSettingsRecordRun(PayloadReader(&run, claims), kMessageHeaderSize, &by_run),
                edit == LayoutEdit::kAsWritten && !metadata);
    });
    // Makes sure that some edits really led to a refusal; otherwise the loop would have compared
    // successful reads only.
    EXPECT_GT(refused, 0);
    Message m = Write(sent);
    RendererSettingsRecord read;
    ASSERT_TRUE(ReadRendererSettingsRecord(PayloadReader(&m, true), kMessageHeaderSize, &read));
    EXPECT_TRUE(RendererSettingsRecordsEqual(read, sent));
  }
}

// Written straight from the native record, a table of records gives the bytes the wire-record
// writer wrote before; each reads back whole.
TEST(RendererSettingsTest, TheDirectWriterKeepsTheWireBytes) {
  // Entry 0 stays at its defaults. The others cover a full record, missing optional parts, empty
  // and one-element lists, a long text, and metadata that is present but empty.
  std::vector<RendererSettingsRecord> table(5);
  table[1] = Full();
  table[2] = Full();
  table[2].user_agent_override.metadata.reset();
  table[2].optional_value.reset();
  table[3] = Full();
  table[3].text_list.clear();
  table[3].number_list = {7};
  table[3].pair_2.text.clear();
  table[3].text_2 = std::string(300, 'x');
  table[4].user_agent_override.metadata = UserAgentMetadata{};
  uint64_t digest = 0xcbf29ce484222325ull;
  for (const RendererSettingsRecord& r : table) {
    Message m = Write(r);
    // Each digest is the seed of the next, so the final number depends on every byte of all five
    // messages and on their order. Adding, removing or reordering entries changes it just as a
    // change to the wire format does.
    digest = Fnv1a(m, digest);
    RendererSettingsRecord read;
    ASSERT_TRUE(Read(&m, &read));
    EXPECT_TRUE(RendererSettingsRecordsEqual(read, r));
  }
  EXPECT_EQ(digest, 0x2d879835e31d8d26ull) << std::hex << digest;
}

TEST(RendererSettingsTest, ABadNestedTextFailsTheRead) {
  // The pointer to the text stays valid and only the size at its target is changed, so the refusal
  // has to come from checking the array's size against the message.
  Message m = Write(Full());
  // text 1's byte array claims more bytes than the message holds.
  Put<uint32_t>(&m, Target(m, Field(48)), 0x7fffffff);
  RendererSettingsRecord read;
  EXPECT_FALSE(Read(&m, &read));
}

}  // namespace
}  // namespace render_common
