#include "ipc/bindings/render/geometry_readers.h"

#include "ipc/bindings/render/bindings.h"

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
  uint32_t Struct(uint32_t size) {
    const uint32_t at = m_.Allocate(size);
    Put32(at, size);
    return at;
  }
  uint32_t Array(uint32_t count, uint32_t width) {
    const uint32_t at = m_.Allocate(8 + count * width);
    Put32(at, 8 + count * width);
    Put32(at + 4, count);
    return at;
  }
  void Link(uint32_t field, uint32_t target) {
    const uint64_t offset = target - field;
    std::memcpy(m_.data() + field, &offset, 8);
  }
  template <typename T>
  void Put(uint32_t at, T value) {
    std::memcpy(m_.data() + at, &value, sizeof(T));
  }
  void Put32(uint32_t at, uint32_t value) { Put(at, value); }
  // A holder struct's pointer field at 8, null until linked (pointers only point forward, so
  // the holder comes before what it points to).
  uint32_t Field() { return Struct(16) + 8; }
  PayloadReader reader() { return PayloadReader(&m_); }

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

TEST(RenderReadersTest, IntegerRectsNeverReachPastTheI32Range) {
  struct Case {
    int32_t x, y, width, height;
    bool ok;
    RectValue expected;
  };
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
    if (c.ok) EXPECT_EQ(rect, c.expected);
  }
}

TEST(RenderReadersTest, FloatSizesBelowTheThresholdAreZeroAndNegativesFail) {
  struct Case {
    float width, height;
    bool ok;
    float stored_width, stored_height;
  };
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
    w.Put(at + 8, 1.5f);
    w.Put(at + 16, c.width);
    w.Put(at + 20, c.height);
    FloatRect rect;
    EXPECT_EQ(ReadFloatRect(w.reader(), field, &rect), c.ok);
    if (c.ok) EXPECT_EQ(rect, (FloatRect{1.5f, 0.0f, c.stored_width, c.stored_height}));
  }
  Wire w;
  const uint32_t field = w.Field();
  const uint32_t size = w.Struct(16);
  w.Link(field, size);
  w.Put(size + 8, int32_t{-1});
  IntSize int_size;
  EXPECT_FALSE(ReadIntSize(w.reader(), field, &int_size));
}

TEST(RenderReadersTest, OnlyAnAllZeroIdFailsAndANullStructFails) {
  const uint64_t values[] = {0x0000000100000000ull, 1, 0};
  for (uint64_t value : values) {
    Wire w;
    const uint32_t field = w.Field();
    const uint32_t at = w.Struct(16);
    w.Link(field, at);
    w.Put(at + 8, value);
    uint64_t id = 7;
    EXPECT_EQ(ReadIdStruct(w.reader(), field, true, &id), value != 0);
    EXPECT_TRUE(ReadIdStruct(w.reader(), field, false, &id));
    EXPECT_EQ(id, value);
  }
  Wire w;
  uint64_t id = 0;
  EXPECT_FALSE(ReadIdStruct(w.reader(), w.Field(), false, &id));
}

TEST(RenderReadersTest, IntKeyedMapsKeepTheFirstOfARepeatedKey) {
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
    const uint32_t field = build(&w, {3, 1, 3}, {a, b, c});
    IntKeyedMap map{{9, 9}};
    ASSERT_TRUE(ReadIntKeyedMap(w.reader(), field, nullptr, &map));
    EXPECT_EQ(map, (IntKeyedMap{{1, b}, {3, a}}));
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
    w.Put32(array + 4, 50);
    std::vector<int32_t> kinds;
    EXPECT_FALSE(ReadKindArray(w.reader(), field, 36, &kinds));
  }
}

}  // namespace
}  // namespace ipc::bindings::render

namespace ipc::bindings {
namespace {

TEST(SyncQueryRepliesTest, EveryTokenIsRequiredAndAZeroTokenFailsTheRead) {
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
    EXPECT_FALSE(SyncQueryInterfaceReplyValidator(&m));
  }
  {
    Message m = reply(Token{0, 0});
    PayloadReader r(&m);
    SyncQueryInterface_GetValueAndTokens_ResponseParams out;
    EXPECT_FALSE(ReadSyncQueryInterface_GetValueAndTokens_ResponseParams(r, &out));
  }
}

}  // namespace
}  // namespace ipc::bindings
