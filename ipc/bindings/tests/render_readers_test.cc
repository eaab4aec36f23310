/*
 * Checks the render readers by hand-building wire bytes, reading them back and comparing the
 * native values. The helper class appends structs and arrays to a message and joins them with
 * self-relative offsets, while free helper functions build the larger records on top of it. A
 * typical test allocates a holder or record first, then its targets, links them, and passes a
 * fresh reader and a byte position to the function under test. Outputs are often preloaded with
 * stale values, which shows whether a null on the wire resets a field or leaves it alone. The
 * closing tests cover a key-to-name table that runs callables and the replies of a sync interface.
 */
#include "ipc/bindings/render/geometry_readers.h"

#include "ipc/bindings/render/array_readers.h"
#include "ipc/bindings/render/bindings.h"
#include "ipc/bindings/render/key_name_registry.h"
#include "ipc/bindings/render/media_records.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ipc::bindings::render {
namespace {

// Writes wire structs into a message's payload space at byte offsets.
class Wire {
 public:
  Wire() : m_(0, 0) {}
  // Only the size is written into the 8-byte header, so fields start at +8. The tests count on the
  // remaining bytes being zero: a pointer that is not linked reads as null and a number that is
  // not put reads as 0.
  uint32_t Struct(uint32_t size) {
    const uint32_t at = m_.Allocate(size);
    Put32(at, size);
    return at;
  }
  // The header holds the total byte size and then the element count, with elements from +8.
  // Array(3, 4) therefore declares 20 bytes and puts its elements at +8, +12 and +16.
  uint32_t Array(uint32_t count, uint32_t width) {
    const uint32_t at = m_.Allocate(8 + count * width);
    Put32(at, 8 + count * width);
    Put32(at + 4, count);
    return at;
  }
  // The stored offset is relative to the field itself, not to the start of the payload: a field at
  // 24 linked to a target at 40 holds 16. The subtraction is unsigned, so the target has to be
  // allocated after the field; otherwise it wraps to a huge offset.
  void Link(uint32_t field, uint32_t target) {
    const uint64_t offset = target - field;
    std::memcpy(m_.data() + field, &offset, 8);
  }
  // The type of the value decides how many bytes are written, which is why callers spell out
  // int32_t{-1} or uint8_t{1}. Copying with memcpy also avoids any alignment demand on the
  // position.
  template <typename T>
  void Put(uint32_t at, T value) {
    std::memcpy(m_.data() + at, &value, sizeof(T));
  }
  void Put32(uint32_t at, uint32_t value) { Put(at, value); }
  // A holder struct's pointer field at 8, null until linked (pointers only point forward, so
  // the holder comes before what it points to).
  uint32_t Field() { return Struct(16) + 8; }
  PayloadReader reader() { return PayloadReader(&m_); }
  // Undoes Link to find what a field points to, so that a test can alter a struct whose position
  // it did not keep. A null field gives back its own position.
  uint32_t Target(uint32_t field) {
    uint64_t offset = 0;
    std::memcpy(&offset, m_.data() + field, 8);
    return static_cast<uint32_t>(field + offset);
  }

 private:
  Message m_;
};

uint32_t IntRect(Wire* w, int32_t x, int32_t y, int32_t width, int32_t height) {
  const uint32_t at = w->Struct(24);
  w->Put(at + 8, x);
  w->Put(at + 12, y);
  w->Put(at + 16, width);
  w->Put(at + 20, height);
  return at;
}

// A rect whose far edge would pass INT_MAX is shortened rather than refused; a negative width or
// height fails the read.
TEST(RenderReadersTest, IntegerRectsNeverReachPastTheI32Range) {
  struct Case {
    int32_t x, y, width, height;
    bool ok;
    RectValue expected;
  };
  // In the first case x + width would be INT_MAX + 353, so the width is cut from 1000 to the 647
  // that still fit. In the second no room is left below y = INT_MAX, and the height becomes 0. A
  // negative origin is accepted as it stands.
  const Case cases[] = {
      {INT_MAX - 647, 0, 1000, 10, true, {INT_MAX - 647, 0, 647, 10}},
      {0, INT_MAX, 5, 5, true, {0, INT_MAX, 5, 0}},
      {-5, -5, 10, 10, true, {-5, -5, 10, 10}},
      {0, 0, 0, 0, true, {0, 0, 0, 0}},
      {0, 0, -1, 4, false, {}},
      {0, 0, 4, -1, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.width));
    Wire w;
    const uint32_t field = w.Field();
    w.Link(field, IntRect(&w, c.x, c.y, c.width, c.height));
    RectValue rect;
    EXPECT_EQ(ReadIntRect(w.reader(), field, &rect), c.ok);
    if (c.ok) { EXPECT_EQ(rect, c.expected); }
  }
}

TEST(RenderReadersTest, FloatSizesBelowTheThresholdAreZeroAndNegativesFail) {
  struct Case {
    float width, height;
    bool ok;
    float stored_width, stored_height;
  };
  // Half the threshold is stored as 0 while 2.5 is kept. Negative zero is not less than zero, so
  // it must pass where -0.5 fails.
  const Case cases[] = {
      {0.0f, 2.5f, true, 0.0f, 2.5f},
      {kFloatSizeThreshold / 2, 1.0f, true, 0.0f, 1.0f},
      {-0.0f, 1.0f, true, 0.0f, 1.0f},
      {-0.5f, 1.0f, false, 0, 0},
      {1.0f, -3.0f, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Wire w;
    const uint32_t field = w.Field();
    const uint32_t at = w.Struct(24);
    w.Link(field, at);
    // The float at +12 is left unset, which is why the expected rect has 0 as its second member.
    w.Put(at + 8, 1.5f);
    w.Put(at + 16, c.width);
    w.Put(at + 20, c.height);
    FloatRect rect;
    EXPECT_EQ(ReadFloatRect(w.reader(), field, &rect), c.ok);
    if (c.ok) { EXPECT_EQ(rect, (FloatRect{1.5f, 0.0f, c.stored_width, c.stored_height})); }
  }
  Wire w;
  const uint32_t field = w.Field();
  const uint32_t size = w.Struct(16);
  w.Link(field, size);
  // Integer sizes follow the same rule: one negative side fails the read, even though the other
  // side is 0.
  w.Put(size + 8, int32_t{-1});
  IntSize int_size;
  EXPECT_FALSE(ReadIntSize(w.reader(), field, &int_size));
}

TEST(RenderReadersTest, OnlyAnAllZeroIdFailsAndANullStructFails) {
  // The first value has its low 32 bits all zero, so a zero test that looked at half of the id
  // would wrongly refuse it.
  const uint64_t values[] = {0x0000000100000000ull, 1, 0};
  for (uint64_t value : values) {
    Wire w;
    const uint32_t field = w.Field();
    const uint32_t at = w.Struct(16);
    w.Link(field, at);
    w.Put(at + 8, value);
    uint64_t id = 7;
    // The third argument decides whether a zero id is refused. With true the value 0 fails; with
    // false it is accepted, and since id starts at 7, the later comparison shows that the 0 was
    // really stored.
    EXPECT_EQ(ReadIdStruct(w.reader(), field, true, &id), value != 0);
    EXPECT_TRUE(ReadIdStruct(w.reader(), field, false, &id));
    EXPECT_EQ(id, value);
  }
  Wire w;
  uint64_t id = 0;
  // Accepting a zero id does not extend to a missing struct: a null pointer fails even with false.
  EXPECT_FALSE(ReadIdStruct(w.reader(), w.Field(), false, &id));
}

TEST(RenderReadersTest, IntKeyedMapsKeepTheFirstOfARepeatedKey) {
  // Lays out a map as a 24-byte struct with the key array linked at +8 and the value array at +16.
  // The two vectors may differ in length, which the unequal-count case uses. The result is the
  // position of the pointer field, not of the map.
  auto build = [](Wire* w, std::vector<int32_t> keys, std::vector<uint64_t> values) {
    const uint32_t field = w->Field();
    const uint32_t map = w->Struct(24);
    w->Link(field, map);
    const uint32_t k = w->Array(static_cast<uint32_t>(keys.size()), 4);
    for (size_t i = 0; i < keys.size(); ++i) w->Put(k + 8 + static_cast<uint32_t>(i) * 4, keys[i]);
    const uint32_t v = w->Array(static_cast<uint32_t>(values.size()), 8);
    for (size_t i = 0; i < values.size(); ++i) w->Put(v + 8 + static_cast<uint32_t>(i) * 8, values[i]);
    w->Link(map + 8, k);
    w->Link(map + 16, v);
    return field;
  };
  const uint64_t a = 0xA, b = 0xB, c = 0xC;
  {
    Wire w;
    // The pairs are (3, a), (1, b), (3, c). The second 3 is dropped, so 3 keeps a, and the entry
    // for 9 that was in the map beforehand must be gone.
    const uint32_t field = build(&w, {3, 1, 3}, {a, b, c});
    IntKeyedMap map{{9, 9}};
    ASSERT_TRUE(ReadIntKeyedMap(w.reader(), field, nullptr, &map));
    EXPECT_EQ(map, (IntKeyedMap{{1, b}, {3, a}}));
    // The optional predicate judges keys; refusing key 1 fails the whole read instead of skipping
    // that entry. Passing nullptr means that no such check is made.
    EXPECT_FALSE(ReadIntKeyedMap(w.reader(), field, [](int32_t key) { return key != 1; }, &map));
  }
  {
    Wire w;
    IntKeyedMap map;
    EXPECT_FALSE(ReadIntKeyedMap(w.reader(), build(&w, {1, 2}, {a}), nullptr, &map)) << "unequal counts";
  }
  {
    Wire w;
    IntKeyedMap map{{4, a}};
    EXPECT_TRUE(ReadIntKeyedMap(w.reader(), w.Field(), nullptr, &map));
    EXPECT_EQ(map, (IntKeyedMap{{4, a}})) << "a null map leaves the entries";
  }
}

TEST(RenderReadersTest, ArrayReadersResizeToTheWireCount) {
  {
    Wire w;
    const uint32_t field = w.Field();
    const uint32_t array = w.Array(3, 4);
    w.Link(field, array);
    w.Put32(array + 8, 35);
    w.Put32(array + 12, 36);
    w.Put32(array + 16, 0xFFFFFFFFu);
    std::vector<int32_t> kinds;
    // The limit is exclusive: 35 is kept, while 36 and 0xFFFFFFFF turn into 0 without failing the
    // read.
    ASSERT_TRUE(ReadKindArray(w.reader(), field, 36, &kinds));
    EXPECT_EQ(kinds, (std::vector<int32_t>{35, 0, 0}));
  }
  {
    Wire w;
    const uint32_t field = w.Field();
    w.Link(field, w.Array(0, 4));
    std::vector<float> floats{1, 2, 3};
    ASSERT_TRUE(ReadFloatArray(w.reader(), field, &floats));
    EXPECT_TRUE(floats.empty());
  }
  {
    Wire w;
    const uint32_t field = w.Field();
    const uint32_t array = w.Array(2, 8);
    w.Link(field, array);
    // Only element 0 gets a box, so element 1 stays null and must come back as a value of 0 marked
    // absent.
    const uint32_t box = w.Struct(16);
    w.Put(box + 8, int16_t{-5});
    w.Link(array + 8, box);
    std::vector<OptionalShort> shorts;
    ASSERT_TRUE(ReadOptionalShortArray(w.reader(), field, &shorts));
    EXPECT_EQ(shorts, (std::vector<OptionalShort>{{-5, true}, {0, false}}));
  }
  {
    // A count the array's bytes cannot hold is refused.
    Wire w;
    const uint32_t field = w.Field();
    const uint32_t array = w.Array(1, 4);
    w.Link(field, array);
    // Overwrites the count alone. Fifty elements of 4 bytes would need 8 + 200 = 208 bytes, but
    // the array's header still declares 12.
    w.Put32(array + 4, 50);
    std::vector<int32_t> kinds;
    EXPECT_FALSE(ReadKindArray(w.reader(), field, 36, &kinds));
  }
}

// A {16, 0; +8 value} struct linked from `field`.
template <typename T>
uint32_t Boxed(Wire* w, uint32_t field, T value) {
  const uint32_t at = w->Struct(16);
  w->Put(at + 8, value);
  w->Link(field, at);
  return at;
}

// The hook is a plain function without a context argument, so it finds its destination through
// this global. It is set only while a ReadErrorTexts is alive.
std::vector<std::string>* g_read_error_texts = nullptr;
void KeepReadErrorText(const char* text) { g_read_error_texts->push_back(text); }

// Collects the texts of failed reads for the length of a scope. Only one may be alive at a time,
// because the destructor clears the hook and the pointer instead of restoring earlier ones.
struct ReadErrorTexts {
  ReadErrorTexts() {
    g_read_error_texts = &texts;
    SetReadErrorTextHook(KeepReadErrorText);
  }
  ~ReadErrorTexts() {
    // The hook goes first, so that no text can arrive once the pointer is null.
    SetReadErrorTextHook(nullptr);
    g_read_error_texts = nullptr;
  }
  std::vector<std::string> texts;
};

TEST(RenderRecordReadersTest, NullTimesReadAsZeroOrLeaveTheirFields) {
  Wire w;
  // The pointer at +8 stays null. This record reads a null time as 0, so the 5 preset in two_out's
  // first member must disappear.
  const uint32_t two = w.Struct(32);
  w.Put(two + 16, int32_t{-9});
  w.Put(two + 20, uint8_t{1});
  Boxed(&w, two + 24, int64_t{1234});
  TwoTimeRecord two_out{5, 0, false, 5};
  ASSERT_TRUE(ReadTwoTimeRecord(w.reader(), two, &two_out));
  EXPECT_EQ(two_out, (TwoTimeRecord{0, -9, true, 1234}));

  // Only the middle of three times is linked. Here, unlike the record above, null times leave
  // their fields, so both outer 7s survive.
  const uint32_t three = w.Struct(32);
  Boxed(&w, three + 16, int64_t{-2});
  ThreeTimeRecord three_out{7, 7, 7};
  ASSERT_TRUE(ReadThreeTimeRecord(w.reader(), three, &three_out));
  EXPECT_EQ(three_out, (ThreeTimeRecord{7, -2, 7}));

  const uint32_t four = w.Struct(40);
  Boxed(&w, four + 8, int64_t{1});
  // The last two times sit one level deeper, in a struct linked at +24. Its first pointer is null,
  // so the third value keeps its 9 while the fourth becomes 4.
  const uint32_t pair = w.Struct(24);
  w.Link(four + 24, pair);
  Boxed(&w, pair + 16, int64_t{4});
  const uint32_t nested = w.Struct(24);
  w.Put(nested + 8, int64_t{40});
  w.Put(nested + 16, int32_t{41});
  w.Link(four + 32, nested);
  FourTimeRecord four_out{9, 9, 9, 9, {}};
  ASSERT_TRUE(ReadFourTimeRecord(w.reader(), four, &four_out));
  EXPECT_EQ(four_out, (FourTimeRecord{1, 9, 9, 4, {40, 41}}));
  // A time struct too short fails.
  w.Put32(w.Target(pair + 16), 8);
  EXPECT_FALSE(ReadFourTimeRecord(w.reader(), four, &four_out));
}

TEST(RenderRecordReadersTest, RectRecordsRefuseZeroIdsAndNegativeSizesWithAText) {
  ReadErrorTexts texts;
  // Case 0 has a zero id, case 1 a width of -1, and case 2 is valid with an id whose low half is
  // zero.
  for (int which = 0; which < 3; ++which) {
    Wire w;
    const uint32_t at = w.Struct(40);
    w.Put(at + 8, int32_t{3});
    Boxed(&w, at + 16, uint64_t{which == 0 ? 0 : 0x0000000100000000ull});
    w.Link(at + 24, IntRect(&w, 0, 0, which == 1 ? -1 : 10, 5));
    // The holder's own pointer at +8 stays null. The read still succeeds, with the block's first
    // value 0 and the rest set to the unset fill.
    const uint32_t holder = w.Struct(16);
    w.Link(at + 32, holder);
    RectWithIdRecord out;
    EXPECT_EQ(ReadRectWithIdRecord(w.reader(), at, &out), which == 2) << which;
    if (which == 2) {
      EXPECT_EQ(out.id, 0x0000000100000000ull);
      EXPECT_EQ(out.block.first, 0u);
      EXPECT_EQ(out.block.rest[15], kUnsetBlockFill);
    }
  }
  // Two refused records give one text each, and the accepted one adds none.
  EXPECT_EQ(texts.texts.size(), 2u);
}

// A rect-list record with `depth` levels of one child each below it.
uint32_t RectList(Wire* w, int depth) {
  // Builds depth + 1 records in a chain. Each array is allocated before the child it points to,
  // which keeps the offsets forward; the last record leaves its child pointer at +32 null.
  const uint32_t at = w->Struct(40);
  w->Link(at + 16, IntRect(w, 1, 1, 2, 2));
  w->Link(at + 24, w->Struct(16));
  if (depth > 0) {
    const uint32_t array = w->Array(1, 8);
    w->Link(at + 32, array);
    w->Link(array + 8, RectList(w, depth - 1));
  }
  return at;
}

TEST(RenderRecordReadersTest, RectListsNestUpToTheDepthLimit) {
  {
    Wire w;
    const uint32_t at = RectList(&w, 2);
    RectListRecord out;
    // Four stale children must shrink to the one on the wire.
    out.children.resize(4);
    ASSERT_TRUE(ReadRectListRecord(w.reader(), at, &out));
    ASSERT_EQ(out.children.size(), 1u);
    ASSERT_EQ(out.children[0].children.size(), 1u);
    EXPECT_TRUE(out.children[0].children[0].children.empty());
    EXPECT_EQ(out.children[0].rect, (RectValue{1, 1, 2, 2}));
  }
  // The top record does not count as a level: kMaxRecordDepth levels below it are accepted, and
  // one more fails the whole read.
  for (int depth : {kMaxRecordDepth, kMaxRecordDepth + 1}) {
    Wire w;
    const uint32_t at = RectList(&w, depth);
    RectListRecord out;
    EXPECT_EQ(ReadRectListRecord(w.reader(), at, &out), depth == kMaxRecordDepth) << depth;
  }
}

TEST(RenderRecordReadersTest, LayerGeometryNeedsANonZeroIdAndSizesThatAreNotNegative) {
  ReadErrorTexts texts;
  struct Case {
    uint64_t id;
    float width;
    int32_t int_width;
    bool ok;
  };
  // Each refused case breaks one thing: the id, the float width or the integer width. The last
  // case has a tiny float width and a zero integer width, neither of them negative, so it passes.
  for (const Case& c : {Case{5, 2.5f, 3, true}, Case{0, 2.5f, 3, false}, Case{5, -0.5f, 3, false},
                        Case{5, 2.5f, -3, false}, Case{5, 1e-9f, 0, true}}) {
    Wire w;
    const uint32_t at = w.Struct(72);
    Boxed(&w, at + 8, c.id);
    Boxed(&w, at + 16, uint32_t{7});
    const uint32_t a = w.Struct(24);
    w.Put(a + 16, c.width);
    w.Link(at + 24, a);
    const uint32_t size = w.Struct(16);
    w.Put(size + 8, c.int_width);
    w.Link(at + 32, size);
    w.Link(at + 40, w.Struct(16));
    w.Link(at + 56, w.Struct(24));
    // The byte 2 is binary 10: bit 0 is clear for flag_a and bit 1 is set for flag_b.
    w.Put(at + 64, uint8_t{2});
    w.Put(at + 68, 1.5f);
    LayerGeometryRecord out;
    EXPECT_EQ(ReadLayerGeometryRecord(w.reader(), at, &out), c.ok) << c.id << " " << c.width;
    if (c.ok) {
      EXPECT_TRUE(out.has_value);
      // The expectation is computed from the threshold, so it follows the constant: a width above
      // it is kept and any other becomes 0.
      EXPECT_EQ(out.rect_a.width, c.width > kFloatSizeThreshold ? c.width : 0.0f);
      EXPECT_FALSE(out.flag_a);
      EXPECT_TRUE(out.flag_b);
      EXPECT_EQ(out.scale, 1.5f);
    }
  }
  // Three cases are refused but only one text arrives, so a failed read of this record does not
  // imply a text.
  EXPECT_EQ(texts.texts.size(), 1u);
}

TEST(RenderRecordReadersTest, SequencedIdsNeedTheirIdSequencesAndAnyTokenSet) {
  struct Case {
    uint64_t id;
    int32_t first, second;
    int token;  // 0 none, 1 a token, 2 a zero token
    bool ok;
  };
  // Zero is refused for the id and for either sequence number. A missing token is fine, but one
  // that is present must not be zero.
  for (const Case& c : {Case{1, 1, 1, 0, true}, Case{1, 1, 1, 1, true}, Case{0, 1, 1, 0, false},
                        Case{1, 0, 1, 0, false}, Case{1, 1, 0, 0, false}, Case{1, 1, 1, 2, false}}) {
    Wire w;
    const uint32_t at = w.Struct(32);
    const uint32_t owner = w.Struct(16);
    w.Link(at + 8, owner);
    const uint32_t floats = w.Struct(24);
    // The floats start at +8, so +20 is index 3. The flag byte 5 below is binary 101, which sets
    // flags 0 and 2.
    w.Put(floats + 20, 4.0f);
    w.Link(at + 16, floats);
    w.Put(at + 24, uint8_t{5});
    const uint32_t sequenced = w.Struct(24);
    // The id sits three links down from the owner's parent: record to owner, owner to this struct,
    // then to the boxed id at +8. The numbers hang beside it at +16.
    w.Link(owner + 8, sequenced);
    Boxed(&w, sequenced + 8, c.id);
    const uint32_t numbers = w.Struct(24);
    w.Link(sequenced + 16, numbers);
    w.Put(numbers + 8, c.first);
    w.Put(numbers + 12, c.second);
    if (c.token) {
      const uint32_t token = w.Struct(24);
      // Only the first word is written. {8, 0} is accepted as a token, so one nonzero word is
      // enough; {0, 0} is not.
      w.Put(token + 8, uint64_t{c.token == 1 ? 8u : 0u});
      w.Link(numbers + 16, token);
    }
    SequencedIdRecord out;
    EXPECT_EQ(ReadSequencedIdRecord(w.reader(), at, &out), c.ok) << c.id << c.first << c.second << c.token;
    if (c.ok) {
      EXPECT_EQ(out.values[3], 4.0f);
      EXPECT_TRUE(out.flags[0] && !out.flags[1] && out.flags[2]);
      EXPECT_EQ(out.sequenced.token.has_value(), c.token == 1);
    }
  }
}

// The defaults describe a state that reads successfully, so a test can change one member and
// attribute the result to it.
struct SurfaceCase {
  uint32_t mode_a = 1, mode_b = 2;
  uint32_t mode_b_bytes = 2;
  uint32_t extra_floats = 4;
  uint8_t flag_byte = 0;
  bool clip = true;
};

// Builds a whole surface state from a case. Allocation order matters: each struct or array comes
// after the field that links to it. The block lies behind two pointers, the holder at +64 and then
// the holder's field at +8.
uint32_t SurfaceState(Wire* w, const SurfaceCase& c) {
  const uint32_t at = w->Struct(96);
  Boxed(w, at + 8, uint32_t{3});
  const uint32_t size = w->Struct(16);
  w->Link(at + 16, size);
  w->Put(at + 24, c.flag_byte);
  w->Put(at + 28, c.mode_a);
  Boxed(w, at + 32, uint64_t{11});
  // This 0 is present in the accepted cases too, so a boxed zero at +40 does not fail the read.
  Boxed(w, at + 40, uint64_t{0});
  w->Link(at + 48, w->Struct(24));
  const uint32_t extra = w->Array(c.extra_floats, 4);
  w->Link(at + 56, extra);
  const uint32_t holder = w->Struct(16);
  w->Link(at + 64, holder);
  const uint32_t block = w->Struct(32);
  w->Put(block + 8, uint64_t{77});
  w->Link(holder + 8, block);
  // Without a clip the pointer at +72 stays null.
  if (c.clip) w->Link(at + 72, IntRect(w, 0, 0, 4, 4));
  w->Put(at + 80, c.mode_b);
  const uint32_t mode_b = w->Struct(24);
  w->Put(mode_b + 8, uint8_t{1});
  const uint32_t bytes = w->Array(c.mode_b_bytes, 1);
  w->Put(bytes + 8, uint8_t{0xAB});
  w->Link(mode_b + 16, bytes);
  w->Link(at + 88, mode_b);
  return at;
}

TEST(RenderRecordReadersTest, SurfaceStatesBoundTheirArraysAndModes) {
  struct Case {
    SurfaceCase surface;
    bool ok;
  };
  // The defaults of 2 bytes and 4 floats are accepted, and one more of either is refused. A mode_a
  // of 3 is refused as well, while leaving out the clip is not an error.
  SurfaceCase three_bytes, five_floats, mode_three, no_clip;
  three_bytes.mode_b_bytes = 3;
  five_floats.extra_floats = 5;
  mode_three.mode_a = 3;
  no_clip.clip = false;
  for (const Case& c : {Case{SurfaceCase{}, true}, Case{three_bytes, false}, Case{five_floats, false},
                        Case{mode_three, false}, Case{no_clip, true}}) {
    Wire w;
    const uint32_t at = SurfaceState(&w, c.surface);
    SurfaceStateRecord out;
    // Preset so that the case without a clip shows a null pointer clearing the optional rather
    // than leaving it.
    out.clip = RectValue{1, 1, 1, 1};
    EXPECT_EQ(ReadSurfaceStateRecord(w.reader(), at, &out), c.ok);
    if (!c.ok) continue;
    // Both modes share one number, with mode_a in the low two bits and mode_b above it: 1 | (2 <<
    // 2) = 9.
    EXPECT_EQ(out.modes, c.surface.mode_a | (c.surface.mode_b << 2));
    EXPECT_EQ(out.mode_b_byte_count, 2u);
    EXPECT_EQ(out.mode_b_bytes[0], 0xAB);
    EXPECT_TRUE(out.mode_b_flag);
    EXPECT_EQ(out.extra_count, 4u);
    EXPECT_EQ(out.block.first, 77u);
    EXPECT_EQ(out.id_a, 11u);
    EXPECT_EQ(out.clip.has_value(), c.surface.clip);
  }
}

TEST(RenderRecordReadersTest, SurfaceFlagBitsMoveToTheirNativePlaces) {
  struct Case {
    uint8_t wire;
    uint8_t native;
  };
  // Wire bits 0, 1 and 2 move to bits 2, 0 and 1, bit 3 stays, and bits 4 and 5 trade places. One
  // case per bit pins down each move; 0x3F shows that all six survive together.
  for (const Case& c : {Case{0x01, 0x04}, Case{0x02, 0x01}, Case{0x04, 0x02}, Case{0x08, 0x08}, Case{0x10, 0x20},
                        Case{0x20, 0x10}, Case{0x3F, 0x3F}}) {
    Wire w;
    SurfaceCase surface;
    surface.flag_byte = c.wire;
    const uint32_t at = SurfaceState(&w, surface);
    SurfaceStateRecord out;
    ASSERT_TRUE(ReadSurfaceStateRecord(w.reader(), at, &out));
    EXPECT_EQ(out.flags, c.native) << int(c.wire);
    EXPECT_TRUE(out.has_state);
  }
}

TEST(RenderRecordReadersTest, NullableValueArrays) {
  Wire w;
  const uint32_t field = w.Field();
  std::vector<uint64_t> values = {1, 2};
  // A null array succeeds and empties the vector, unlike the int-keyed map above, where null
  // leaves the entries.
  ASSERT_TRUE(ReadNullableValueArray(w.reader(), field, &values));
  EXPECT_TRUE(values.empty());
  const uint32_t array = w.Array(1, 8);
  w.Put(array + 8, uint64_t{99});
  w.Link(field, array);
  ASSERT_TRUE(ReadNullableValueArray(w.reader(), field, &values));
  EXPECT_EQ(values, std::vector<uint64_t>{99});
}

TEST(RenderArrayReadersTest, NamedEnumerationInstancesKeepValuesBelowTheirLimit) {
  struct Case {
    // The named readers share this signature, with their limit built in. They take the position of
    // the array itself, not of a pointer field.
    bool (*read)(const PayloadReader&, uint64_t, std::vector<int32_t>*);
    uint32_t limit;
  };
  for (const Case& c : {Case{ReadKindArray36, 36}, Case{ReadKindArray64, 64}, Case{ReadKindArray9, 9},
                        Case{ReadKindArray23, 23}, Case{ReadKindArray27, 27}}) {
    SCOPED_TRACE(c.limit);
    Wire w;
    const uint32_t array = w.Array(4, 4);
    w.Put32(array + 8, c.limit - 1);
    w.Put32(array + 12, c.limit);
    w.Put32(array + 16, 0xFFFFFFFFu);
    w.Put32(array + 20, 0);
    // Nine stale 5s must become exactly four elements, so neither the old length nor an old value
    // may show through.
    std::vector<int32_t> kinds(9, 5);
    ASSERT_TRUE(c.read(w.reader(), array, &kinds));
    EXPECT_EQ(kinds, (std::vector<int32_t>{static_cast<int32_t>(c.limit) - 1, 0, 0, 0}));
  }
}

TEST(RenderArrayReadersTest, RecordElementsNestedArraysAndPairs) {
  Wire w;
  // Records: {16, 0; +8 i32} with element 1 null; owned ones leave a null entry there.
  const uint32_t records = w.Array(3, 8);
  for (uint32_t i : {0u, 2u}) {
    const uint32_t e = w.Struct(16);
    w.Put(e + 8, int32_t(10 + i));
    w.Link(records + 8 + i * 8, e);
  }
  // Stores the value before refusing 12, which makes the last element fail after its output has
  // been written.
  const auto read_value = [](const PayloadReader& r, uint64_t at, int32_t* out) {
    if (!r.Struct(at, 16)) return false;
    *out = r.Get<int32_t>(at + 8);
    return *out != 12;
  };
  std::vector<int32_t> values = {7, 7, 7};
  EXPECT_FALSE(ReadRecordArray(w.reader(), records, &values, read_value));
  // A failed read does not roll back: 10 and 12 remain, and the null element has replaced its 7
  // with 0.
  EXPECT_EQ(values, (std::vector<int32_t>{10, 0, 12}));
  std::vector<std::unique_ptr<int32_t>> owned;
  const auto read_any = [](const PayloadReader& r, uint64_t at, int32_t* out) {
    *out = r.Get<int32_t>(at + 8);
    return true;
  };
  // The same records succeed with a reader that accepts everything. The null element becomes a
  // null pointer, so owned entries need a check before use.
  ASSERT_TRUE(ReadOwnedRecordArray(w.reader(), records, &owned, read_any));
  ASSERT_EQ(owned.size(), 3u);
  EXPECT_EQ(*owned[0], 10);
  EXPECT_EQ(owned[1], nullptr);
  EXPECT_EQ(*owned[2], 12);

  // Nested arrays: {1, 2}, null (empty).
  const uint32_t nested = w.Array(2, 8);
  const uint32_t inner = w.Array(2, 4);
  w.Put(inner + 8, int32_t{1});
  w.Put(inner + 12, int32_t{2});
  w.Link(nested + 8, inner);
  // The third entry must vanish, and the null second array must become empty instead of keeping
  // its 9.
  std::vector<std::vector<int32_t>> arrays = {{9}, {9}, {9}};
  ASSERT_TRUE(ReadNestedIntArrays(w.reader(), nested, &arrays));
  EXPECT_EQ(arrays, (std::vector<std::vector<int32_t>>{{1, 2}, {}}));

  // Number pairs: a null element keeps its pair when the size already matches.
  const uint32_t pairs = w.Array(2, 8);
  const uint32_t pair = w.Struct(16);
  w.Put(pair + 8, int32_t{-3});
  w.Put(pair + 12, int32_t{4});
  // Links element 1 (8 + 1 * 8 = 16) and leaves element 0 null, so {5, 6} survives while {7, 8} is
  // replaced.
  w.Link(pairs + 16, pair);
  std::vector<std::pair<int32_t, int32_t>> numbers = {{5, 6}, {7, 8}};
  ASSERT_TRUE(ReadNumberPairArray(w.reader(), pairs, &numbers));
  EXPECT_EQ(numbers, (std::vector<std::pair<int32_t, int32_t>>{{5, 6}, {-3, 4}}));
}

TEST(RenderArrayReadersTest, IntToStringMapsKeepTheFirstOfARepeatedKey) {
  Wire w;
  const uint32_t map = w.Struct(24);
  const uint32_t keys = w.Array(3, 4);
  w.Link(map + 8, keys);
  // The keys come out as 3, 1, 3 against the texts a, b, c, so c is dropped and 3 keeps a.
  for (uint32_t i = 0; i < 3; ++i) w.Put(keys + 8 + i * 4, int32_t(i == 1 ? 1 : 3));
  const uint32_t texts = w.Array(3, 8);
  w.Link(map + 16, texts);
  const char* words[] = {"a", "b", "c"};
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t text = w.Array(1, 1);
    w.Put(text + 8, words[i][0]);
    w.Link(texts + 8 + i * 8, text);
  }
  IntToStringMap out = {{9, "old"}};
  ASSERT_TRUE(ReadIntToStringMap(w.reader(), map, &out));
  EXPECT_EQ(out, (IntToStringMap{{1, "b"}, {3, "a"}}));
  w.Put32(texts + 8 + 8, 0);  // a text pointer leading nowhere sensible
  // With the low half 0 and 0x10 in the high half, the offset is 16 * 2^32 bytes, far past the end
  // of the message. One bad text fails the whole map.
  w.Put32(texts + 8 + 8 + 4, 0x10);
  EXPECT_FALSE(ReadIntToStringMap(w.reader(), map, &out));
}

TEST(RenderArrayReadersTest, PickledEnumsAreJudgedByTheirReader) {
  uint32_t codec = 99;
  EXPECT_TRUE(ReadPickledEnum(10, &codec, ReadPickledVideoCodec));
  EXPECT_EQ(codec, 10u);
  // 10 is the last value the codec reader accepts. A refused value, whether too high or negative,
  // leaves the output as it was.
  EXPECT_FALSE(ReadPickledEnum(11, &codec, ReadPickledVideoCodec));
  EXPECT_FALSE(ReadPickledEnum(-1, &codec, ReadPickledVideoCodec));
  EXPECT_EQ(codec, 10u);
}

TEST(KeyNameRegistryTest, AFoundNameTakesTheTextPathAndTheRestTheDefaultPath) {
  std::vector<std::string> paths;
  // Both paths record which one was taken and then run the callable, the text path with the name
  // and the default path with an empty string.
  KeyNameRegistry registry(
      [&](const std::string& name, KeyNameRegistry::Callable callable) {
        paths.push_back("text " + name);
        callable(name);
      },
      [&](KeyNameRegistry::Callable callable) {
        paths.push_back("default");
        callable("");
      });
  registry.SetName(7, "renderer");
  std::vector<std::string> seen;
  const auto run = [&](uint64_t key) {
    LookupStringUnderLockThenRun(registry, key, [&](const std::string& name) {
      // No lock is held here: the callable may use the table itself.
      registry.SetName(99, "from the callable");
      seen.push_back(name);
    });
  };
  run(7);
  run(8);
  // An empty name behaves like a key with no entry, so the next run takes the default path.
  registry.SetName(7, "");
  run(7);
  // Key 99 was named only from inside the earlier callables, so finding it shows that their writes
  // reached the table.
  run(99);
  EXPECT_EQ(paths, (std::vector<std::string>{"text renderer", "default", "default", "text from the callable"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"renderer", "", "", "from the callable"}));
}

}  // namespace
}  // namespace ipc::bindings::render

namespace ipc::bindings {
namespace {

TEST(SyncQueryRepliesTest, EveryTokenIsRequiredAndAZeroTokenFailsTheRead) {
  // Only the second token varies; the first and third stay nonzero, so a failure can be traced to
  // the second.
  auto reply = [](Token second) {
    Message m(kSyncQueryInterface_GetValueAndTokensId, kMessageIsResponse | kMessageIsSync);
    SerializeSyncQueryInterface_GetValueAndTokens_ResponseParams(&m, 7, Token{1, 2}, second, Token{5, 6});
    return m;
  };
  {
    Message m = reply(Token{3, 4});
    EXPECT_TRUE(SyncQueryInterfaceReplyValidator(&m));
    PayloadReader r(&m);
    SyncQueryInterface_GetValueAndTokens_ResponseParams out;
    ASSERT_TRUE(ReadSyncQueryInterface_GetValueAndTokens_ResponseParams(r, &out));
    EXPECT_EQ(out.value, 7);
    EXPECT_EQ(out.second, (Token{3, 4}));
  }
  {
    Message m = reply(Token{3, 4});
    std::memset(m.payload() + 24, 0, 8);  // the second token's pointer
    // A null required token is already refused by the validator, before any read takes place.
    EXPECT_FALSE(SyncQueryInterfaceReplyValidator(&m));
  }
  {
    // Here the token's pointer is present and its content is zero, and it is the read that refuses
    // it.
    Message m = reply(Token{0, 0});
    PayloadReader r(&m);
    SyncQueryInterface_GetValueAndTokens_ResponseParams out;
    EXPECT_FALSE(ReadSyncQueryInterface_GetValueAndTokens_ResponseParams(r, &out));
  }
}

}  // namespace
}  // namespace ipc::bindings
