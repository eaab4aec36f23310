// The validators of the URL-loader messages, the response head and the records they reach, over
// payloads laid out in the order the validators visit them.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/bindings/tests/payload_builder.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/validation/rows.h"
#include "ipc/bindings/validation/validation_context.h"
#include "ipc/bindings/validators.h"

namespace ipc::bindings {
namespace {

using testing::PayloadBuilder;

// Writes records into a builder in visit order. Each returns the record's offset.
class Records {
 public:
  explicit Records(PayloadBuilder& p) : p_(p) {}

  size_t Time() { return p_.Struct(16); }
  size_t Plain16() { return p_.Struct(16); }
  size_t Url() {
    const size_t s = p_.Struct(16);
    p_.Link(s + 8, p_.String("https://example.test/"));
    return s;
  }
  void String(size_t field, const char* text = "x") { p_.Link(field, p_.String(text)); }
  void Struct(size_t field, size_t target) { p_.Link(field, target); }
  void EmptyArray(size_t field, uint32_t width) { p_.Link(field, p_.Array(0, width)); }
  // An array of `n` pointers; `element` writes each target after the array and returns it.
  void PointerArray(size_t field, uint32_t n, const std::function<size_t()>& element) {
    const size_t array = p_.Array(n, 8);
    p_.Link(field, array);
    for (uint32_t i = 0; i < n; ++i) p_.Link(array + 8 + i * 8, element());
  }
  void StringArray(size_t field, uint32_t n) {
    PointerArray(field, n, [&] { return p_.String("s"); });
  }

  // 24 bytes: two strings.
  size_t Struct24JL() {
    const size_t s = p_.Struct(24);
    String(s + 8);
    String(s + 16);
    return s;
  }
  // 152 bytes: 17 time pointers, the one at 48 to a struct of six.
  size_t Timing152() {
    const size_t s = p_.Struct(152);
    for (size_t at = 16; at <= 144; at += 8) {
      if (at == 48) {
        const size_t six = p_.Struct(56);
        p_.Link(s + 48, six);
        for (size_t t = 8; t <= 48; t += 8) p_.Link(six + t, Time());
      } else {
        p_.Link(s + at, Time());
      }
    }
    return s;
  }
  size_t Struct24JG() {
    const size_t s = p_.Struct(24);
    const size_t boxed = p_.Struct(16);
    p_.Link(s + 8, boxed);
    p_.Link(boxed + 8, p_.String("b"));
    return s;
  }
  size_t Struct24JH() {
    const size_t s = p_.Struct(24);
    p_.Put32(s + 8, 6);
    const size_t inner = p_.Struct(24);
    p_.Link(s + 16, inner);
    String(inner + 8);
    return s;
  }
  size_t Struct56JB() {
    const size_t s = p_.Struct(56);
    const size_t pair = p_.Struct(32);
    p_.Link(s + 16, pair);
    String(pair + 8);
    String(pair + 16);
    for (size_t at = 24; at <= 48; at += 8) String(s + at);
    return s;
  }
  // 152 bytes with every non-nullable field and the nullable ones left null.
  size_t Struct152JA() {
    const size_t s = p_.Struct(152);
    EmptyArray(s + 8, 8);
    const size_t ji = p_.Struct(32);
    p_.Link(s + 32, ji);
    const size_t jf = p_.Struct(40);
    p_.Link(s + 40, jf);
    EmptyArray(s + 80, 8);
    EmptyArray(s + 104, 4);
    return s;
  }

  // The whole head, every field set; `skip` leaves the field at that offset null.
  size_t Head(size_t skip = 0) {
    const size_t h = p_.Struct(264);
    auto set = [&](size_t at, const std::function<void()>& write) {
      if (at != skip) write();
    };
    set(8, [&] { Struct(h + 8, Time()); });
    set(16, [&] { Struct(h + 16, Time()); });
    set(24, [&] { Struct(h + 24, Plain16()); });
    set(32, [&] { PointerArray(h + 32, 2, [&] { return Struct24JL(); }); });
    set(40, [&] { String(h + 40); });
    set(48, [&] { String(h + 48); });
    set(80, [&] { Struct(h + 80, Plain16()); });
    set(88, [&] { Struct(h + 88, Timing152()); });
    p_.Put32(h + 100, 7);
    set(104, [&] { String(h + 104); });
    set(112, [&] { Struct(h + 112, Struct24JG()); });
    p_.Put32(h + 120, 3);
    p_.Put32(h + 124, 3);
    p_.Put32(h + 128, 1);
    set(136, [&] { Struct(h + 136, Struct24JH()); });
    p_.Put32(h + 132, 3);
    set(144, [&] { PointerArray(h + 144, 2, [&] { return Url(); }); });
    p_.Put32(h + 152, 5);
    set(168, [&] { String(h + 168); });
    set(176, [&] { Struct(h + 176, Plain16()); });
    set(184, [&] { StringArray(h + 184, 2); });
    set(192, [&] { Struct(h + 192, Struct56JB()); });
    set(200, [&] { Struct(h + 200, Time()); });
    set(208, [&] { Struct(h + 208, Time()); });
    set(216, [&] { Struct(h + 216, Struct152JA()); });
    set(224, [&] { Struct(h + 224, p_.Struct(24)); });
    set(232, [&] { StringArray(h + 232, 1); });
    set(240, [&] { Struct(h + 240, Url()); });
    set(248, [&] { PointerArray(h + 248, 2, [&] { return Plain16(); }); });
    p_.Put32(h + 256, 3);
    return h;
  }

 private:
  PayloadBuilder& p_;
};

struct Result {
  int32_t error;
  int32_t field;
  int32_t depth;
};

Result Check(StructValidator validator, const PayloadBuilder& p, size_t at = 0, int32_t depth = 0,
             uint32_t handles = 0) {
  ValidationContext context(p.data(), p.size(), handles);
  context.depth = depth;
  validator(p.at(at), &context);
  return {context.error(), context.error_field(), context.depth};
}

TEST(LoaderValidationTest, ResponseHeadAndBodyWithAFullHeadAndWithEachNullableFieldNull) {
  testing::EnsureTestSetUp();
  for (size_t skip : {0, 80, 176, 192, 216, 224}) {
    SCOPED_TRACE(skip);
    // The message: its 32-byte header, then the parameters and everything they reach.
    PayloadBuilder p;
    const size_t header = p.Allocate(32);
    p.Put32(header, 32);
    p.Put32(header + 12, 0x0090dd87);
    Records r(p);
    const size_t params = p.Struct(40);
    p.Put32(params + 16, kInvalidHandleIndex);  // no body handle
    p.Link(params + 8, r.Head(skip));
    ValidationContext context(p.data(), p.size());
    context.claimed_end = context.data_begin() + 32;
    EXPECT_TRUE(ValidateResponseHeadAndBodyParams(p.at(params), &context)) << context.error();
    EXPECT_EQ(context.claimed_end, context.data_end);
  }
  EXPECT_TRUE(FindValidator("ValidateResponseHeadDetails"));
}

TEST(LoaderValidationTest, SingleCorruptionsOfTheHead) {
  testing::EnsureTestSetUp();
  const StructValidator head = FindValidator("ValidateUrlResponseHead");
  const struct {
    const char* what;
    size_t null_at;  // a field left null, or 0
    std::vector<std::pair<size_t, uint32_t>> words;
    int32_t error;
    int32_t field;
  } cases[] = {
      {"null at 8", 8, {}, kErrorUnexpectedNull, 1},
      {"null at 248", 248, {}, kErrorUnexpectedNull, 55},
      {"8 at 100", 0, {{100, 8}}, kErrorUnknownEnumValue, -1},
      {"4 at 120", 0, {{120, 4}}, kErrorUnknownEnumValue, -1},
      {"2 at 128", 0, {{128, 2}}, kErrorUnknownEnumValue, -1},
      {"6 at 152", 0, {{152, 6}}, kErrorUnknownEnumValue, -1},
      {"4 at 256", 0, {{256, 4}}, kErrorUnknownEnumValue, -1},
      {"7 at 100", 0, {{100, 7}}, kValidationOk, -1},
      {"3 at 120", 0, {{120, 3}}, kValidationOk, -1},
      {"1 at 128", 0, {{128, 1}}, kValidationOk, -1},
      {"5 at 152", 0, {{152, 5}}, kValidationOk, -1},
      {"3 at 256", 0, {{256, 3}}, kValidationOk, -1},
      {"bad enum at 100 and null at 104", 104, {{100, 8}}, kErrorUnexpectedNull, 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PayloadBuilder p;
    Records r(p);
    const size_t h = r.Head(c.null_at);
    for (const auto& [at, value] : c.words) p.Put32(h + at, value);
    const Result result = Check(head, p, h);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.field, c.field);
    EXPECT_EQ(result.depth, 0);
  }
  // A bad enum at 152 behind a bad array at 144: the array's error.
  PayloadBuilder p;
  Records r(p);
  const size_t h = r.Head();
  p.Put32(h + 152, 6);
  uint64_t array_offset;
  std::memcpy(&array_offset, p.bytes() + h + 144, 8);
  p.Put32(h + 144 + array_offset + 4, 0x20000000);  // count above the limit
  EXPECT_EQ(Check(head, p, h).error, kErrorArrayHeader);
}

TEST(LoaderValidationTest, TheHeadEnteredDeep) {
  testing::EnsureTestSetUp();
  // Field 2 is left null, so what follows the first nested struct's depth step is a null report.
  PayloadBuilder p;
  Records r(p);
  const size_t h = r.Head(16);
  const StructValidator head = FindValidator("ValidateUrlResponseHead");
  const Result at200 = Check(head, p, h, 200);
  EXPECT_EQ(at200.error, kErrorMaxRecursion);
  EXPECT_EQ(at200.depth, 200);
  const Result at199 = Check(head, p, h, 199);
  EXPECT_EQ(at199.error, kErrorUnexpectedNull);
  EXPECT_EQ(at199.field, 2);
  EXPECT_EQ(at199.depth, 199);
}

// The loader request with its non-nullable fields, in the check order of its table.
size_t LoaderRequest(PayloadBuilder& p, Records& r, bool null_at_256) {
  const size_t s = p.Struct(272);
  r.String(s + 8);
  p.Link(s + 16, r.Url());
  const size_t nested = p.Struct(24);
  p.Link(s + 24, nested);
  const size_t one_ref = p.Struct(16);
  p.Link(nested + 8, one_ref);
  p.Link(one_ref + 8, p.Struct(16));
  r.PointerArray(s + 48, 1, [&] { return r.Url(); });
  p.Link(s + 64, r.Url());
  for (size_t at : {72, 80}) {
    const size_t list = p.Struct(16);
    p.Link(s + at, list);
    r.PointerArray(list + 8, 1, [&] {
      const size_t pair = p.Struct(24);
      r.String(pair + 8, "name");
      r.String(pair + 16, "value");
      return pair;
    });
  }
  r.String(s + 120);
  if (!null_at_256) p.Link(s + 256, p.Struct(16));
  return s;
}

TEST(LoaderValidationTest, LoaderRequestEnumsAndItsLastNonNullablePointer) {
  testing::EnsureTestSetUp();
  const StructValidator request = FindValidator("ValidateLoaderRequest");
  const struct {
    size_t at;
    uint32_t value;
    bool null_at_256;
    int32_t error;
    int32_t field;
  } cases[] = {
      {116, 24, false, kValidationOk, -1},  {116, 25, false, kErrorUnknownEnumValue, -1},
      {176, 24, false, kValidationOk, -1},  {176, 25, false, kErrorUnknownEnumValue, -1},
      {116, 0, true, kErrorUnexpectedNull, 59},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    PayloadBuilder p;
    Records r(p);
    const size_t s = LoaderRequest(p, r, c.null_at_256);
    p.Put32(s + c.at, c.value);
    const Result result = Check(request, p, s);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.field, c.field);
  }
}

TEST(LoaderValidationTest, OrderTablesDecideWhichErrorIsReported) {
  testing::EnsureTestSetUp();
  {
    // A bad enum at 12 and a null string at 16: the string is checked first.
    PayloadBuilder p;
    const size_t s = p.Struct(40);
    p.Put32(s + 12, 9);
    p.Link(s + 32, p.Struct(24));
    EXPECT_EQ(Check(FindValidator("ValidateStruct40JE"), p).field, 2);
  }
  {
    // 1 at 8 fails before anything else is read, whatever follows.
    PayloadBuilder p;
    const size_t s = p.Struct(72);
    p.Put32(s + 8, 1);
    p.Put64(s + 48, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(Check(FindValidator("ValidateStruct72JA"), p).error, kErrorUnknownEnumValue);
  }
  {
    // A bad enum at 20 and a null time at 24: the time pointer comes first.
    PayloadBuilder p;
    const size_t s = p.Struct(104);
    p.Put32(s + 20, 9);
    const Result result = Check(FindValidator("ValidateCompletionStatus"), p);
    EXPECT_EQ(result.error, kErrorUnexpectedNull);
    EXPECT_EQ(result.field, 5);
  }
}

TEST(LoaderValidationTest, UnionsMapsAndArraysOfTheGroup) {
  testing::EnsureTestSetUp();
  {
    PayloadBuilder p;
    const size_t s = p.Struct(24);
    p.Union(s + 8, 4);
    Result result = Check(FindValidator("ValidateStruct24GC"), p);
    EXPECT_EQ(result.error, kErrorUnknownUnionTag);
    p.Union(s + 8, 3, 0);
    result = Check(FindValidator("ValidateStruct24GC"), p);
    EXPECT_EQ(result.error, kErrorUnexpectedNull);
    EXPECT_EQ(result.field, 4);
  }
  {
    // Two keys and three values: 14, after both arrays were validated.
    PayloadBuilder p;
    const size_t map = p.Struct(24);
    for (uint32_t count : {2u, 3u}) {
      const size_t array = p.Array(count, 8);
      p.Link(map + (count == 2 ? 8 : 16), array);
      for (uint32_t i = 0; i < count; ++i) {
        const size_t element = p.Struct(16);
        p.Link(array + 8 + i * 8, element);
        p.Link(element + 8, p.Struct(16));
      }
    }
    ValidationContext context(p.data(), p.size());
    EXPECT_FALSE(ValidateStructKeyMapJC(p.data(), &context, &DefaultArrayParams));
    EXPECT_EQ(context.error(), kErrorMapCountMismatch);
    EXPECT_EQ(context.claimed_end, context.data_end);
  }
  {
    // Entered at depth 201, the first element fails with 18 and the depth is not raised.
    PayloadBuilder p;
    const size_t outer = p.Array(1, 8);
    p.Link(outer + 8, p.Array(0, 8));
    ValidationContext context(p.data(), p.size());
    context.depth = 201;
    EXPECT_FALSE(ValidateArrayOfStruct64JAArrays(p.data(), &context, &DefaultArrayParams));
    EXPECT_EQ(context.error(), kErrorMaxRecursion);
    EXPECT_EQ(context.depth, 201);
    ValidationContext at200(p.data(), p.size());
    at200.depth = 200;
    EXPECT_TRUE(ValidateArrayOfStruct64JAArrays(p.data(), &at200, &DefaultArrayParams));
  }
}

TEST(LoaderValidationTest, PendingNamesRefuseTheirTargetsNamingThem) {
  testing::EnsureTestSetUp();
  PayloadBuilder p;
  const size_t s = p.Struct(16);
  p.Link(s + 8, p.Struct(64));
  ValidationContext context(p.data(), p.size());
  EXPECT_FALSE(FindValidator("ValidateStruct16GO")(p.data(), &context));
  EXPECT_EQ(context.error(), kErrorIllegalRange);
  EXPECT_NE(context.error_text().find("ValidateStruct64GA"), std::string::npos);
}

}  // namespace
}  // namespace ipc::bindings
