// The validators of the URL-loader messages, the response head and the records they reach, over
// payloads laid out in the order the validators visit them.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/bindings/tests/loader_records.h"
#include "ipc/bindings/tests/payload_builder.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/validation/rows.h"
#include "ipc/bindings/validation/validation_context.h"
#include "ipc/bindings/validators.h"

namespace ipc::bindings {
namespace {

using testing::PayloadBuilder;
using testing::Records;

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
  p.Link(one_ref + 8, r.Url());  // the site's origin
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
        const size_t origin = p.Struct(16);
        p.Link(element + 8, origin);
        p.Link(origin + 8, p.String("https://ab.test/"));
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
  // An array of outside arrays: the outside array's name is pending.
  PayloadBuilder p;
  const size_t outer = p.Array(1, 8);
  p.Link(outer + 8, p.Array(0, 8));
  ValidationContext context(p.data(), p.size());
  EXPECT_FALSE(ValidateOutsideArrayArray(p.data(), &context, &DefaultArrayParams));
  EXPECT_EQ(context.error(), kErrorIllegalRange);
  EXPECT_NE(context.error_text().find("ValidateOutsideArray"), std::string::npos);
}

}  // namespace
}  // namespace ipc::bindings
