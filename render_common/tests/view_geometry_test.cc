/*
 * Checks that a ViewGeometryRecord survives being written into a message and read back, and that
 * altered messages are refused, clamped or filled in from the record already there. Most tests
 * start from the record Full() builds, turn it into a message with Write() and parse that with
 * Read(). To reach bad input, they patch bytes in the finished message: Field() finds a member of
 * the payload struct, Target() follows its pointer, and Put() or Null() overwrites what is there.
 * Each message is built anew, so edits don't carry over between cases.
 */
#include "render_common/view_geometry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "render_common/tests/wire_test_util.h"

namespace render_common {
namespace {

using namespace render_common::testing;

// Gives nearly every member a distinct value, so that two members swapped by the writer or reader
// show up in a comparison. The values also have to be ones the reader accepts, since BadWireValues
// relies on its single edit being the cause of a refusal. Changing anything here also changes the
// digest in TheDirectWriterKeepsTheWireBytes.
ViewGeometryRecord Full() {
  ViewGeometryRecord r;
  r.base_part = {77, true};
  r.flag_01 = true;
  r.size_01 = {1, 2};
  r.size_02 = {3, 4};
  r.size_03 = {5, 6};
  r.size_04 = {7, 8};
  r.rect_01 = {-5, 6, 70, 80};
  r.carried_record.values[0] = 11;
  r.carried_record.values[4] = -12;
  r.number_01 = 13;
  r.flag_02 = true;
  r.token_record = ViewTokenRecord{14, 15, {16, 17}};
  r.flag_03 = true;
  r.flag_04 = false;
  r.number_02 = 18;
  r.mode = 5;
  r.number_03 = 19;
  r.level = 2.5;
  r.scale_01 = 1.25f;
  r.scale_02 = 2.0f;
  r.scale_03 = 1.5f;
  r.rect_list = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  r.flag_05 = true;
  r.rect_02 = {9, 10, 11, 12};
  return r;
}

Message Write(const ViewGeometryRecord& r) {
  return Written([&](PayloadFragment* f) { SerializeViewGeometryStruct(r, f); });
}

// Parsing starts at kMessageHeaderSize because Written() expects the payload struct to lie
// directly behind the message header.
bool Read(Message* m, ViewGeometryRecord* out) {
  return ReadViewGeometryRecord(PayloadReader(m), kMessageHeaderSize, out);
}

TEST(ViewGeometryTest, DefaultsAndARoundTripOfEveryField) {
  ViewGeometryRecord fresh;
  InitViewGeometryRecord(&fresh);
  EXPECT_TRUE(fresh.flag_04);
  EXPECT_FALSE(fresh.token_record);
  EXPECT_EQ(fresh.scale_01, 1.0f);
  EXPECT_EQ(fresh.scale_03, 1.0f);

  const ViewGeometryRecord full = Full();
  Message m = Write(full);
  ViewGeometryRecord read;
  ASSERT_TRUE(Read(&m, &read));
  EXPECT_TRUE(ViewGeometryRecordsEqual(read, full));
  // Needs its own check, because ViewGeometryRecordsEqual ignores number_01 and would not notice
  // it missing.
  EXPECT_EQ(read.number_01, 13);

  ViewGeometryRecord copy;
  CopyViewGeometryRecord(&copy, full);
  EXPECT_TRUE(ViewGeometryRecordsEqual(copy, full));
  // Assigning a record to itself must not empty the list before copying from it; both rectangles
  // have to be there afterwards.
  AssignViewGeometryRecord(&copy, copy);
  EXPECT_EQ(copy.rect_list.size(), 2u);
  DestroyViewGeometryRecord(&copy);
  EXPECT_TRUE(copy.rect_list.empty());
}

// Written straight from the native record, a table of records gives the bytes the wire-record
// writer wrote before.
TEST(ViewGeometryTest, TheDirectWriterKeepsTheWireBytes) {
  // Four shapes go into one digest: a default record, a full one, one with neither token record
  // nor rectangles, and one with a longer list.
  std::vector<ViewGeometryRecord> table(4);
  table[1] = Full();
  table[2] = Full();
  table[2].token_record.reset();
  table[2].rect_list.clear();
  table[3] = Full();
  // Adds nine rectangles to the two from Full(), eleven in all; the last, for i = 8, is {8, -8,
  // 24, 40}.
  for (int i = 0; i < 9; ++i) table[3].rect_list.push_back({i, -i, i * 3, i * 5});
  uint64_t digest = 0xcbf29ce484222325ull;
  // The hash of one message seeds the next, so the order of the table counts as much as the bytes.
  for (const ViewGeometryRecord& r : table) digest = Fnv1a(Write(r), digest);
  EXPECT_EQ(digest, 0x2ca4863443755176ull) << std::hex << digest;
}

TEST(ViewGeometryTest, EqualityLeavesOutNumber01Only) {
  ViewGeometryRecord a = Full(), b = Full();
  b.number_01 = 999;
  EXPECT_TRUE(ViewGeometryRecordsEqual(a, b));
  // Each edit changes one member away from its value in Full(), nested ones and the list's length
  // included. An edit that happened to write the value already there would make the loop below
  // fail.
  const std::function<void(ViewGeometryRecord*)> edits[] = {
      [](auto* r) { r->base_part.display_id = 1; }, [](auto* r) { r->flag_04 = true; },
      [](auto* r) { r->mode = 0; }, [](auto* r) { r->token_record.reset(); },
      [](auto* r) { r->token_record->token.low = 1; }, [](auto* r) { r->rect_list.pop_back(); },
      [](auto* r) { r->carried_record.values[2] = 1; }, [](auto* r) { r->level = 0; },
      [](auto* r) { r->rect_02.height = 0; },
  };
  for (size_t i = 0; i < std::size(edits); ++i) {
    ViewGeometryRecord c = Full();
    edits[i](&c);
    EXPECT_FALSE(ViewGeometryRecordsEqual(a, c)) << i;
  }
  // Comparing a record with itself must still look at the floats: NaN is unequal to itself, so a
  // shortcut for identical addresses would break this.
  ViewGeometryRecord nan = Full();
  nan.scale_02 = std::nanf("");
  EXPECT_FALSE(ViewGeometryRecordsEqual(nan, nan));
}

// Offsets inside the wire struct.
constexpr uint64_t kSize01 = 24, kRect01 = 56, kToken = 72, kMode = 80, kScale01 = 96,
                   kScale02 = 100, kScale03 = 104, kRectList = 112, kRect02 = 120;

TEST(ViewGeometryTest, BadWireValues) {
  // Objects behind a pointer begin with an 8-byte header, so the first member is at Target() + 8.
  // In a rectangle, width is at + 16 and height at + 20.
  const struct {
    const char* what;
    std::function<void(Message*)> edit;
  } cases[] = {
      {"negative size width", [](Message* m) { Put<int32_t>(m, Target(*m, Field(kSize01)) + 8, -1); }},
      {"negative rect height", [](Message* m) { Put<int32_t>(m, Target(*m, Field(kRect01)) + 20, -1); }},
      {"negative width in rect_02", [](Message* m) { Put<int32_t>(m, Target(*m, Field(kRect02)) + 16, -3); }},
      {"scale_03 0.5", [](Message* m) { Put<float>(m, Field(kScale03), 0.5f); }},
      {"scale_01 0", [](Message* m) { Put<float>(m, Field(kScale01), 0.0f); }},
      {"scale_02 negative", [](Message* m) { Put<float>(m, Field(kScale02), -1.0f); }},
      {"scale_01 NaN", [](Message* m) { Put<float>(m, Field(kScale01), std::nanf("")); }},
      {"scale_03 NaN", [](Message* m) { Put<float>(m, Field(kScale03), std::nanf("")); }},
      {"token part 1 is 0", [](Message* m) { Put<int32_t>(m, Target(*m, Field(kToken)) + 8, 0); }},
      {"token part 2 is 0", [](Message* m) { Put<int32_t>(m, Target(*m, Field(kToken)) + 12, 0); }},
      {"all-zero identifier", [](Message* m) {
         // Two pointers are followed here, from the payload to the token record and from there to
         // the identifier, whose two 64-bit halves sit at 8 and 16.
         const uint64_t id = Target(*m, Target(*m, Field(kToken)) + 16);
         Put<uint64_t>(m, id + 8, 0);
         Put<uint64_t>(m, id + 16, 0);
       }},
      {"absent identifier", [](Message* m) { Null(m, Target(*m, Field(kToken)) + 16); }},
      {"identifier struct of 16 bytes",
       [](Message* m) { Put<uint32_t>(m, Target(*m, Target(*m, Field(kToken)) + 16), 16); }},
      {"identifier past the message's end",
       [](Message* m) { Put<uint64_t>(m, Target(*m, Field(kToken)) + 16, uint64_t{m->size()}); }},
      {"absent carried record", [](Message* m) { Null(m, Field(64)); }},
      {"null rect in the list", [](Message* m) { Null(m, Target(*m, Field(kRectList)) + 8); }},
  };
  for (const auto& c : cases) {
    Message m = Write(Full());
    c.edit(&m);
    ViewGeometryRecord read;
    EXPECT_FALSE(Read(&m, &read)) << c.what;
  }
  // 1.0 is the least scale_03 read.
  Message m = Write(Full());
  Put<float>(&m, Field(kScale03), 1.0f);
  ViewGeometryRecord read;
  EXPECT_TRUE(Read(&m, &read));
}

TEST(ViewGeometryTest, ClampsModesAndNulls) {
  ViewGeometryRecord sent = Full();
  // x + width would exceed INT_MAX by 53, so 100 is cut to 47. INT_MIN + INT_MAX is -1, which
  // fits, so the height stays as it is.
  sent.rect_01 = {INT_MAX - 47, INT_MIN, 100, INT_MAX};
  Message m = Write(sent);
  // An unknown mode does not refuse the message, it reads as 0. Full() has mode 5, so the 0 can't
  // be left over from the sent record.
  Put<uint32_t>(&m, Field(kMode), 7);
  ViewGeometryRecord read;
  ASSERT_TRUE(Read(&m, &read));
  EXPECT_EQ(read.rect_01, (RectI{INT_MAX - 47, INT_MIN, 47, INT_MAX}));
  EXPECT_EQ(read.mode, 0u);

  // Null pointers: sizes and rects are kept, the token record is cleared, the list emptied.
  Message nulls = Write(Full());
  for (uint64_t field : {uint64_t{8}, kSize01, kRect01, kToken, kRectList, kRect02}) {
    Null(&nulls, Field(field));
  }
  ViewGeometryRecord kept = Full();
  // Differs from the {1, 2} that was written, so finding {40, 41} afterwards proves the reader
  // left the member alone.
  kept.size_01 = {40, 41};
  ASSERT_TRUE(Read(&nulls, &kept));
  EXPECT_EQ(kept.size_01, (SizeI{40, 41}));
  EXPECT_EQ(kept.rect_01, Full().rect_01);
  EXPECT_EQ(kept.base_part, Full().base_part);
  EXPECT_FALSE(kept.token_record);
  EXPECT_TRUE(kept.rect_list.empty());
}

}  // namespace
}  // namespace render_common
