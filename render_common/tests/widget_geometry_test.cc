/*
 * Checks reading and writing of WidgetGeometryRecord through a real message. Write() lays out the
 * record Full() builds and Read() parses it; in between, a test may overwrite single members by
 * offset or set pointers to null. One test goes through the whole range: an exact round trip,
 * rectangles clamped to 32 bits, refused values, absent parts, and a default record.
 */
#include "render_common/widget_geometry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>

#include "render_common/tests/wire_test_util.h"

namespace render_common {
namespace {

using namespace render_common::testing;

// Includes values at the edge of what is accepted: an empty size, a rectangle of height 0 and
// scale_3 at 1.0. Zero extents must pass where negative ones are refused.
WidgetGeometryRecord Full() {
  WidgetGeometryRecord r;
  r.display = {5, true};
  r.flag_2 = true;
  r.value = -3;
  r.real = 0.25;
  r.scale_1 = 1.5f;
  r.scale_2 = 2.0f;
  r.scale_3 = 1.0f;
  r.size_1 = {1, 2};
  r.size_2 = {0, 0};
  r.size_3 = {5, 6};
  r.rect_list = {{1, 2, 3, 4}};
  r.rect_1 = {10, 10, 20, 0};
  r.rect_2 = {-5, 6, 7, 8};
  r.size_4 = {9, 10};
  r.surface = {1, 2, 3, 4};
  return r;
}

Message Write(const WidgetGeometryRecord& r) {
  return Written([&](PayloadFragment* f) { SerializeWidgetGeometryStruct(r, f); });
}

// The payload struct begins right after the message header, which Written() also checks.
bool Read(Message* m, WidgetGeometryRecord* out) {
  return ReadWidgetGeometryRecord(PayloadReader(m), kMessageHeaderSize, out);
}

TEST(WidgetGeometryTest, RoundTripClampsAndRefusals) {
  Message m = Write(Full());
  WidgetGeometryRecord read;
  ASSERT_TRUE(Read(&m, &read));
  EXPECT_EQ(read, Full());

  // Far edges stay within 32 bits; an origin at the lowest value keeps its width.
  WidgetGeometryRecord wide = Full();
  // INT_MAX - 47 + 100 would overflow, so the width is cut to the 47 that remain. INT_MIN + 5
  // fits, so rect_2 comes back unchanged.
  wide.rect_1 = {INT_MAX - 47, 0, 100, 5};
  wide.rect_2 = {INT_MIN, 0, 5, 5};
  Message w = Write(wide);
  ASSERT_TRUE(Read(&w, &read));
  EXPECT_EQ(read.rect_1, (RectI{INT_MAX - 47, 0, 47, 5}));
  EXPECT_EQ(read.rect_2, (RectI{INT_MIN, 0, 5, 5}));

  // Offsets are those of the payload struct: 32, 36 and 40 hold the scales, 48 a size, 80 a
  // rectangle and 104 the surface id. Within a pointed-to object, members start after its 8-byte
  // header.
  const struct {
    const char* what;
    std::function<void(Message*)> edit;
  } refused[] = {
      {"size (-1, 5)", [](Message* m) { Put<int32_t>(m, Target(*m, Field(48)) + 8, -1); }},
      {"a negative rect height", [](Message* m) { Put<int32_t>(m, Target(*m, Field(80)) + 20, -1); }},
      {"a surface id whose first number is 0", [](Message* m) { Put<uint32_t>(m, Target(*m, Field(104)) + 8, 0); }},
      {"a surface id without its token", [](Message* m) { Null(m, Target(*m, Field(104)) + 16); }},
      {"scale 1 of 0", [](Message* m) { Put<float>(m, Field(32), 0.0f); }},
      {"a negative scale 2", [](Message* m) { Put<float>(m, Field(36), -1.0f); }},
      {"scale 3 below its minimum", [](Message* m) { Put<float>(m, Field(40), 0.5f); }},
      {"a NaN scale 1", [](Message* m) { Put<float>(m, Field(32), std::nanf("")); }},
      {"a NaN scale 2", [](Message* m) { Put<float>(m, Field(36), std::nanf("")); }},
      {"a NaN scale 3", [](Message* m) { Put<float>(m, Field(40), std::nanf("")); }},
  };
  for (const auto& c : refused) {
    // A new message for each case, so a refusal comes from that one edit.
    Message bad = Write(Full());
    c.edit(&bad);
    WidgetGeometryRecord out;
    EXPECT_FALSE(Read(&bad, &out)) << c.what;
  }

  // Absent parts keep the record's defaults; a null rect list empties it.
  Message nulls = Write(Full());
  for (uint64_t field : {8, 48, 72, 104}) Null(&nulls, Field(field));
  WidgetGeometryRecord kept;
  // Filled beforehand because a new record's list might be empty anyway; the rectangle has to
  // disappear for the check to mean something.
  kept.rect_list = {{7, 7, 7, 7}};
  ASSERT_TRUE(Read(&nulls, &kept));
  EXPECT_EQ(kept.size_1, SizeI{});
  EXPECT_TRUE(kept.rect_list.empty());
  EXPECT_EQ(kept.surface, SurfaceId{});

  // A record without a surface yet writes none, and so reads back.
  WidgetGeometryRecord fresh;
  Message written = Write(fresh);
  // Target() gives 0 for a null pointer. A surface id whose first number is 0 would be refused on
  // reading, whereas an absent one is accepted and leaves the default.
  EXPECT_EQ(Target(written, Field(104)), 0u);
  WidgetGeometryRecord again;
  ASSERT_TRUE(Read(&written, &again));
  EXPECT_EQ(again, fresh);
}

}  // namespace
}  // namespace render_common
