// The validation context and its checks, the generic validators, the row interpreter and its
// registry, and the payload struct initialisers, over payloads built in the tests.
#include <sys/mman.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/bindings/media/bindings.h"
#include "ipc/bindings/test_validators.h"
#include "ipc/bindings/tests/payload_builder.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/validation/generic_validators.h"
#include "ipc/bindings/validation/initializers.h"
#include "ipc/bindings/validation/rows.h"
#include "ipc/bindings/validation/validation_context.h"
#include "ipc/bindings/records.h"
#include "ipc/bindings/validators.h"
#include "media/ipc/stream_config_payload.h"

namespace ipc::bindings {
namespace {

using testing::PayloadBuilder;

// A row naming a validator no table defines; the generator refuses such a definition, so it is
// written here by hand to reach the registry's own check.
const FieldRow kUnknownFields[] = {
    {FieldKind::kStructPointer, 8, 1, false, 0, nullptr, {"NoSuchValidatorAnywhere"}},
};
// The one row is 16 bytes long: the 8-byte header and the pointer at offset 8 that kUnknownFields
// describes. The closing 1 is the number of field rows and has to grow with that array.
const StructRow kTestStructs[] = {
    {"TestUnknownTarget", 16, {}, kUnknownFields, 1},
};
// The registry hands out the addresses of the rows it was given, so a table and its rows need
// static storage. The first member is the table's name, which starts the message when a name is
// registered twice.
const RowTable kTestTable = {"validation_test.cc", {kTestStructs, 1}, {}, {}, {}, {}, {}, {}, {}};

// Shares one registration of the test rows among the tests below; the payloads and contexts
// themselves are built anew in each test.
class ValidationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A function-local static runs the registration once per process. gtest may call
    // SetUpTestSuite again when tests are repeated, and registering the same names a second time
    // would end the process.
    static bool registered = [] {
      testing::EnsureTestSetUp();
      RegisterRowTable(&kTestTable);
      return true;
    }();
    (void)registered;
  }
};

// Runs the registry's validator `name` over the whole payload from byte 0.
struct Outcome {
  // What the validator returned; kept apart from `error` so that a test notices when the two
  // disagree.
  bool ok;
  int32_t error;
  // The field number the report carries, or -1 when the report names none.
  int32_t field;
  // Number of reports made; a refusal must give exactly one, even when it passes up through
  // several nested structs.
  int reports;
  // Nesting depth left in the context after the call; the context starts at 0, so any other value
  // means a level was entered and not left.
  int32_t depth;
};
// `name` must be one the registry knows, and `handles` is the length of the message's handle list.
// Each call makes its own context, so claimed memory and claimed handles never carry over from one
// call to the next.
Outcome Validate(const char* name, const PayloadBuilder& p, uint32_t handles = 0) {
  ValidationContext context(p.data(), p.size(), handles);
  StructValidator validator = FindValidator(name);
  EXPECT_TRUE(validator) << name;
  const bool ok = validator(p.data(), &context);
  return {ok, context.error(), context.error_field(), context.report_count(), context.depth};
}

// Accepted with no report (error kValidationOk), or refused once with `error` and `field`; the
// depth is back at 0 either way.
void ExpectAnswer(const Outcome& o, int32_t error, int32_t field) {
  // The return value and the error code must tell the same story: true exactly when nothing was
  // reported.
  EXPECT_EQ(o.ok, error == kValidationOk);
  EXPECT_EQ(o.error, error);
  EXPECT_EQ(o.field, field);
  EXPECT_EQ(o.reports, error == kValidationOk ? 0 : 1);
  EXPECT_EQ(o.depth, 0);
}

// --- depth ---------------------------------------------------------------------------------------

PayloadBuilder Chain(int nested, uint64_t last_offset = 0) {
  // Builds nested + 1 structs of 24 bytes: header, then a union at 8 whose data word at 16 points
  // to the next struct. Each struct is allocated after the one that points to it, because a
  // validator accepts only targets beyond what is already claimed.
  PayloadBuilder p;
  size_t previous = p.Struct(24);
  for (int i = 0; i < nested; ++i) {
    const size_t next = p.Struct(24);
    p.Union(previous + 8, 1);
    // Offsets count from the pointer field itself. The first link sits at 16 and its target at 24,
    // so the stored value is 8.
    p.Link(previous + 16, next);
    previous = next;
  }
  // Gives the last struct a raw offset instead of a link. With nested = 3 that struct is at 72 and
  // its pointer field at 88, so an offset of 16 leads to 104 while the payload has 96 bytes.
  // Without an offset the last union stays all zero, which ends the chain.
  if (last_offset != 0) p.Union(previous + 8, 1, last_offset);
  return p;
}

// The top struct does not count towards the limit: nested = 200 makes 201 structs and passes, one
// more is refused. The two short chains refuse at the last pointer, so the depth must also be
// unwound on a refusal in the middle of the chain.
TEST_F(ValidationTest, StructChainIsLimitedTo200LevelsAndTheDepthIsRestored) {
  const struct {
    int nested;
    uint64_t last_offset;
    int32_t error;
  } cases[] = {
      {200, 0, kValidationOk},
      {201, 0, kErrorMaxRecursion},
      {3, uint64_t{1} << 32, kErrorIllegalPointer},
      {3, 16, kErrorIllegalRange},  // the target would start at the end of the data
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nested);
    const PayloadBuilder p = Chain(c.nested, c.last_offset);
    const Outcome o = Validate("TestChainStruct", p);
    EXPECT_EQ(o.ok, c.error == kValidationOk);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.reports, o.ok ? 0 : 1);
    EXPECT_EQ(o.depth, 0);
    // Entered deeper, the same payload gives back the depth it was given.
    ValidationContext context(p.data(), p.size());
    // Starting at 5 tells a validator that restores its caller's depth from one that merely sets
    // it to 0. The cases that are refused run through here too.
    context.depth = 5;
    FindValidator("TestChainStruct")(p.data(), &context);
    EXPECT_EQ(context.depth, 5);
  }
}

// One level here is a union, a list struct and an array, yet the limit is met at the same 200 as
// in the plain chain: the three objects together cost one level.
TEST_F(ValidationTest, ValuesNestedThroughLists200DeepPass) {
  // value (tag 7) -> list struct -> array of one value -> list struct ... -> empty array.
  for (int levels : {200, 201}) {
    // The holder's union lies at 8. In each round `value` is the union to fill: its pointer at
    // value + 8 leads to a 16-byte list struct, whose pointer at 8 leads to an array of 16-byte
    // unions. The first element, at array + 8, is the union of the next round.
    PayloadBuilder p;
    size_t holder = p.Struct(24);
    size_t value = holder + 8;
    for (int i = 0; i < levels; ++i) {
      p.Union(value, 7);
      const size_t list = p.Struct(16);
      p.Link(value + 8, list);
      const bool last = i + 1 == levels;
      // The innermost array has no elements, so the walk ends there; `value` then points past the
      // array and is not written again.
      const size_t array = p.Array(last ? 0 : 1, 16);
      p.Link(list + 8, array);
      value = array + 8;
    }
    const Outcome o = Validate("TestValueHolder", p);
    // The loop's two lengths lie on either side of the limit, so an error of one in either
    // direction shows.
    EXPECT_EQ(o.error, levels == 200 ? kValidationOk : kErrorMaxRecursion) << levels;
    EXPECT_EQ(o.depth, 0);
  }
}

// At the deepest list the pointer's faults keep their order around the depth test: a null pointer
// is reported before the depth, a high offset after it.
TEST_F(ValidationTest, DeepestListPointerFaultsAroundTheDepthTest) {
  // The 201-level rows decide the order: a null is still reported as a null although the limit is
  // exceeded, whereas a high offset gives way to the recursion error. The 200-level rows show that
  // both faults are reported as themselves when the depth is allowed.
  const struct {
    int levels;
    bool null;  // else the offset's upper half is set
    int32_t error;
  } cases[] = {
      {200, true, kErrorUnexpectedNull},
      {200, false, kErrorIllegalPointer},
      {201, true, kErrorUnexpectedNull},
      {201, false, kErrorMaxRecursion},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.levels) + (c.null ? " null" : " high"));
    PayloadBuilder p;
    size_t value = p.Struct(24) + 8;
    size_t deepest = 0;
    for (int i = 0; i < c.levels; ++i) {
      p.Union(value, 7);
      const size_t list = p.Struct(16);
      p.Link(value + 8, list);
      // Keeps the pointer field of the innermost list struct, the one place that is changed after
      // the payload is complete.
      deepest = value + 8;
      const size_t array = p.Array(i + 1 == c.levels ? 0 : 1, 16);
      p.Link(list + 8, array);
      value = array + 8;
    }
    if (c.null) {
      p.Put64(deepest, 0);
    } else {
      // Offsets are 64 bits wide with the low half first, so a 1 at +4 adds 2^32 and leaves the
      // low half as the builder wrote it.
      p.Put32(deepest + 4, 1);
    }
    const Outcome o = Validate("TestValueHolder", p);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.depth, 0);
  }
}

// --- array headers -------------------------------------------------------------------------------

TEST_F(ValidationTest, ArrayHeaderChecks) {
  // Each refused row breaks one rule and keeps those tested before it. With claimed_end at 8, the
  // array at 12 fails only by its alignment and the one at 0 only by lying before the claimed end.
  const struct {
    const char* what;
    uint64_t where;  // offset of the array in the buffer
    uint32_t byte_size;
    // The counts in the limit rows are the smallest whose size no longer fits in 32 bits. For
    // 4-byte elements 0x3FFFFFFE * 4 + 8 is exactly 2^32; worked out in 32 bits it would wrap to 0
    // and seem to fit. They must give the header error although 0xFFFFFFFF bytes also run past the
    // data, so the count is tested before the range.
    uint32_t count;
    uint32_t width;
    // The number of elements the field demands; 0 demands none in particular.
    uint32_t expected;
    int32_t error;
  } cases[] = {
      {"exact", 8, 8 + 3 * 4, 3, 4, 0, kValidationOk},
      {"padded", 8, 64, 3, 4, 0, kValidationOk},
      {"misaligned", 12, 8, 0, 1, 0, kErrorMisaligned},
      {"before claimed end", 0, 8, 0, 1, 0, kErrorIllegalRange},
      {"header past data end", 128, 8, 0, 1, 0, kErrorIllegalRange},
      {"too small for count", 8, 8 + 3 * 4 - 1, 3, 4, 0, kErrorArrayHeader},
      {"count mismatch", 8, 8 + 3 * 4, 3, 4, 2, kErrorArrayHeader},
      {"end past data end", 8, 200, 3, 4, 0, kErrorIllegalRange},
      {"2-byte limit", 8, 0xFFFFFFFF, 0x7FFFFFFC, 2, 0, kErrorArrayHeader},
      {"4-byte limit", 8, 0xFFFFFFFF, 0x3FFFFFFE, 4, 0, kErrorArrayHeader},
      {"8-byte limit", 8, 0xFFFFFFFF, 0x1FFFFFFF, 8, 0, kErrorArrayHeader},
      {"16-byte limit", 8, 0xFFFFFFFF, 0x10000000, 16, 0, kErrorArrayHeader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PayloadBuilder p;
    // Eight bytes more than the context below is told of, so that the row with its header at 128
    // can be written to real memory while it lies wholly outside the message data.
    p.Allocate(136);
    p.Put32(c.where, c.byte_size);
    p.Put32(c.where + 4, c.count);
    ValidationContext context(p.data(), 128);
    context.claimed_end = context.data_begin() + 8;
    // The members go by position: the demanded count, whether null elements are allowed, one not
    // needed in these tests, the params of the elements, and the check called for each number.
    const ArrayValidateParams params = {c.expected, 0, nullptr, nullptr, nullptr};
    uint32_t count = 0;
    EXPECT_EQ(ValidateArrayHeader(p.at(c.where), c.width, &params, &context, &count),
              c.error == kValidationOk);
    EXPECT_EQ(context.error(), c.error);
    if (c.error == kValidationOk) {
      EXPECT_EQ(count, c.count);
      // The claim follows the byte size in the header and not the element count: the padded row
      // claims up to 8 + 64 = 72 although its three elements end at 28.
      EXPECT_EQ(context.claimed_end, context.data_begin() + c.where + c.byte_size);
    }
    // The text has to name both numbers, the 3 found and the 2 demanded.
    if (std::string(c.what) == "count mismatch") {
      EXPECT_NE(context.error_text().find("3"), std::string::npos) << context.error_text();
      EXPECT_NE(context.error_text().find("2"), std::string::npos) << context.error_text();
    }
  }
}

// Arrays at the edge of 32 bits need a little over 4 GiB of address space; only touched pages are
// ever backed.
class HugeMapping {
 public:
  // The 1 MiB above 2^32 leaves room for an object that a pointer of 2^32 leads to, so the refusal
  // in the test below cannot come from the end of the data.
  static constexpr uint64_t kSize = (uint64_t{1} << 32) + (1 << 20);
  HugeMapping() {
    // Anonymous memory reads as zero, so only the few words a test cares about are written.
    // MAP_NORESERVE asks the kernel not to set aside swap space for the whole range.
    void* p = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not null. It is turned into null here, and
    // both the destructor and the test rely on that to see that there is no mapping.
    base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  }
  ~HugeMapping() {
    if (base_) ::munmap(base_, kSize);
  }
  uint8_t* base() const { return base_; }
  // `at` is 64 bits wide because the test writes beyond 4 GiB; a 32-bit offset would wrap round to
  // the start of the mapping.
  void Put32(uint64_t at, uint32_t v) { std::memcpy(base_ + at, &v, 4); }
  void Put64(uint64_t at, uint64_t v) { std::memcpy(base_ + at, &v, 8); }

 private:
  uint8_t* base_;
};

// A 32-bit byte size can be at most 0xFFFFFFFF, 8 of which are the header. 0xFFFFFFF7 one-byte
// elements fill that exactly; 0xFFFFFFF8 would need 2^32 bytes. The mapping is larger than either,
// so the size alone decides.
TEST_F(ValidationTest, ArrayCountLimitsAtFourGigabytes) {
  HugeMapping mapping;
  if (!mapping.base()) GTEST_SKIP() << "no 4 GiB of address space";
  for (uint32_t count : {0xFFFFFFF7u, 0xFFFFFFF8u}) {
    mapping.Put32(0, 0xFFFFFFFF);
    mapping.Put32(4, count);
    ValidationContext context(mapping.base(), HugeMapping::kSize);
    const bool ok = ValidateUint8Array(mapping.base(), &context, &DefaultArrayParams);
    EXPECT_EQ(ok, count == 0xFFFFFFF7u);
    EXPECT_EQ(context.error(), count == 0xFFFFFFF7u ? kValidationOk : kErrorArrayHeader);
    if (ok) {
      // The sum is made in 64 bits and the claim reaches the very last byte that the header names.
      EXPECT_EQ(context.claimed_end, AddressOf(mapping.base()) + 0xFFFFFFFFu);
    }
  }
  // A pointer of 2^32 from a struct at 0 lands inside the mapping and is still refused.
  mapping.Put32(0, 16);
  mapping.Put32(4, 0);
  // The pointer field is at 8, so it leads to 2^32 + 8, where the next two lines put a sound empty
  // array of 8 bytes. With target and range in order, the size of the offset is the only ground
  // left for a refusal.
  mapping.Put64(8, uint64_t{1} << 32);
  mapping.Put32(8 + (uint64_t{1} << 32), 8);
  mapping.Put32(12 + (uint64_t{1} << 32), 0);
  // A new context, since the one in the loop has already claimed memory from the start of the
  // mapping on.
  ValidationContext context(mapping.base(), HugeMapping::kSize);
  EXPECT_FALSE(ValidateBoxedString(mapping.base(), &context));
  EXPECT_EQ(context.error(), kErrorIllegalPointer);
}

// The first element claims the text, which moves the claimed end past it. The second element leads
// to the same text, now before the claimed end, and is refused as a range error: no separate
// record of visited objects is needed to find sharing.
TEST_F(ValidationTest, SecondPointerToAClaimedArrayIsRefused) {
  PayloadBuilder p;
  const size_t list = p.Struct(16);
  const size_t array = p.Array(2, 8);
  const size_t text = p.String("abc");
  p.Link(list + 8, array);
  p.Link(array + 8, text);
  p.Link(array + 16, text);
  ValidationContext context(p.data(), p.size());
  EXPECT_FALSE(ValidateStringArray(p.at(array), &context, &StringArrayParams));
  EXPECT_EQ(context.error(), kErrorIllegalRange);
}

TEST_F(ValidationTest, NullElementsOfStringArrays) {
  PayloadBuilder p;
  // Element 3 is skipped in the loop and keeps the zero of the fresh payload, which reads as a
  // null pointer.
  const size_t array = p.Array(5, 8);
  for (uint32_t i = 0; i < 5; ++i) {
    if (i == 3) continue;
    p.Link(array + 8 + i * 8, p.String("x"));
  }
  // The 1 allows null elements; DefaultArrayParams applies to the strings that are there.
  const ArrayValidateParams nullable = {0, 1, nullptr, &DefaultArrayParams, nullptr};
  for (const ArrayValidateParams* params : {&StringArrayParams, &nullable}) {
    ValidationContext context(p.data(), p.size());
    const bool ok = ValidateStringArray(p.at(array), &context, params);
    EXPECT_EQ(ok, params == &nullable);
    if (!ok) {
      EXPECT_EQ(context.error(), kErrorUnexpectedNull);
      // The message must give the length of the array, 5, and the index of the null element, 3.
      EXPECT_NE(context.error_text().find("5"), std::string::npos) << context.error_text();
      EXPECT_NE(context.error_text().find("3"), std::string::npos) << context.error_text();
    }
  }
}

// Each fault of an element of a string array, with the error it gives; a sound array leaves the
// claimed end at the end of its last string's bytes.
TEST_F(ValidationTest, StringArrayElementFaults) {
  // Demands strings of exactly three characters once it is used as the element params of
  // `of_three`: "abc" passes and "de", with two, is refused by its header.
  const ArrayValidateParams three = {3, 0, nullptr, nullptr, nullptr};
  const ArrayValidateParams of_three = {0, 0, nullptr, &three, nullptr};
  const ArrayValidateParams nullable = {0, 1, nullptr, &DefaultArrayParams, nullptr};
  const struct {
    const char* what;
    // Changes the finished payload: `array` is the string array at 0, `second` the string "de" at
    // 40. The element that points to `second` is at array + 16, so array + 20 is the upper half of
    // its offset.
    std::function<void(PayloadBuilder&, size_t array, size_t second)> corrupt;
    const ArrayValidateParams* params;
    // The depth the context is given before the call. At 201 the refusal comes even though the
    // first element may be null, so an allowed null does not get round the depth test.
    int32_t depth;
    int32_t error;
  } cases[] = {
      {"sound", [](PayloadBuilder&, size_t, size_t) {}, &StringArrayParams, 0, kValidationOk},
      {"misaligned", [](PayloadBuilder& p, size_t a, size_t s) { p.Link(a + 16, s + 4); },
       &StringArrayParams, 0, kErrorMisaligned},
      {"offset high", [](PayloadBuilder& p, size_t a, size_t) { p.Put32(a + 20, 1); },
       &StringArrayParams, 0, kErrorIllegalPointer},
      {"count over its size", [](PayloadBuilder& p, size_t, size_t s) { p.Put32(s + 4, 9); },
       &StringArrayParams, 0, kErrorArrayHeader},
      {"size past the end", [](PayloadBuilder& p, size_t, size_t s) { p.Put32(s, 64); },
       &StringArrayParams, 0, kErrorIllegalRange},
      {"size one byte past the end", [](PayloadBuilder& p, size_t, size_t s) { p.Put32(s, 17); },
       &StringArrayParams, 0, kErrorIllegalRange},
      {"header past the end", [](PayloadBuilder& p, size_t a, size_t s) { p.Link(a + 16, s + 16); },
       &StringArrayParams, 0, kErrorIllegalRange},
      {"count not the expected one", [](PayloadBuilder&, size_t, size_t) {}, &of_three, 0,
       kErrorArrayHeader},
      {"too deep", [](PayloadBuilder&, size_t, size_t) {}, &StringArrayParams, 201,
       kErrorMaxRecursion},
      {"too deep, null element allowed",
       [](PayloadBuilder& p, size_t a, size_t) { p.Put64(a + 8, 0); }, &nullable, 201,
       kErrorMaxRecursion},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PayloadBuilder p;
    // The array takes 8 + 2 * 8 = 24 bytes, "abc" lies at 24 and, padded to 16 bytes, puts "de" at
    // 40; the payload ends at 56. That is why a size of 17 for "de" is one byte too many (40 + 17
    // = 57) and why second + 16 is the first place outside.
    const size_t array = p.Array(2, 8);
    p.Link(array + 8, p.String("abc"));
    const size_t second = p.String("de");
    p.Link(array + 16, second);
    c.corrupt(p, array, second);
    ValidationContext context(p.data(), p.size());
    // The claim ends with the characters and not with the padding: 40 + 8 + 2 = 50, although the
    // payload goes on to 56.
    const uint64_t end_of_second = context.data_begin() + second + 8 + 2;
    context.depth = c.depth;
    EXPECT_EQ(ValidateStringArray(p.at(array), &context, c.params), c.error == kValidationOk);
    EXPECT_EQ(context.error(), c.error);
    EXPECT_EQ(context.report_count(), c.error == kValidationOk ? 0 : 1);
    if (c.error == kValidationOk) {
      EXPECT_EQ(context.claimed_end, end_of_second);
    }
  }
}

// --- enum checks of number arrays ----------------------------------------------------------------

std::vector<int32_t>* g_seen = nullptr;
// Collects the converted values for the test. It is a plain function without captures, so it
// reaches the vector through g_seen, which has to be set before a validator runs. It accepts
// everything, so the walk goes on to the last element.
bool Record(int32_t value, ValidationContext*) {
  g_seen->push_back(value);
  return true;
}
// A check makes its own report before it returns false; the array validator then passes the
// refusal on and adds none.
bool RefuseNegative(int32_t value, ValidationContext* context) {
  if (value >= 0) return true;
  ReportValidationError(context, kErrorUnknownEnumValue, nullptr);
  return false;
}

// The check takes an int32_t whatever the width of the elements, so the conversion is part of the
// contract: floating values are cut towards zero and clamped, 64-bit values lose their upper half,
// and 8- and 16-bit values are widened by the signedness of the validator.
TEST_F(ValidationTest, EnumChecksSeeEachElementConverted) {
  const ArrayValidateParams params = {0, 0, nullptr, nullptr, Record};
  std::vector<int32_t> seen;
  g_seen = &seen;
  // Fills an array of three elements, starting after its 8-byte header, and returns a copy of what
  // Record saw, so that the next run can reuse `seen`.
  const auto run = [&](auto validator, uint32_t width, auto fill) {
    PayloadBuilder p;
    const size_t array = p.Array(3, width);
    fill(p, array + 8);
    seen.clear();
    ValidationContext context(p.data(), p.size());
    EXPECT_TRUE(validator(p.at(array), &context, &params));
    return seen;
  };
  // -1.5 becomes -1 and not -2, NaN becomes 0, and 1e20 stops at the largest int32_t.
  EXPECT_EQ(run(ValidateFloatArray, 4,
                [](PayloadBuilder& p, size_t at) {
                  p.PutFloat(at, -1.5f);
                  p.PutFloat(at + 4, std::nanf(""));
                  p.PutFloat(at + 8, 1e20f);
                }),
            (std::vector<int32_t>{-1, 0, std::numeric_limits<int32_t>::max()}));
  // -0.5 becomes 0, and -3e10, below the smallest int32_t of about -2.1e9, stops at that smallest
  // value.
  EXPECT_EQ(run(ValidateDoubleArray, 8,
                [](PayloadBuilder& p, size_t at) {
                  const double values[] = {2.9, -0.5, -3e10};
                  std::memcpy(p.bytes() + at, values, sizeof(values));
                }),
            (std::vector<int32_t>{2, 0, std::numeric_limits<int32_t>::min()}));
  // Only the low 32 bits are kept, with no clamping as for the floating types: 0x1234567800000005
  // is seen as 5 and 2^32 as 0.
  EXPECT_EQ(run(Validate64BitArray, 8,
                [](PayloadBuilder& p, size_t at) {
                  p.Put64(at, 0x1234567800000005ull);
                  p.Put64(at + 8, 0xFFFFFFFFFFFFFFFFull);
                  p.Put64(at + 16, 0x100000000ull);
                }),
            (std::vector<int32_t>{5, -1, 0}));
  // Sign-extended: the byte 0x80 is seen as -128. The same bytes through the unsigned validator
  // below give 128.
  EXPECT_EQ(run(ValidateInt8Array, 1,
                [](PayloadBuilder& p, size_t at) {
                  p.bytes()[at] = 0xFF;
                  p.bytes()[at + 1] = 0x7F;
                  p.bytes()[at + 2] = 0x80;
                }),
            (std::vector<int32_t>{-1, 127, -128}));
  EXPECT_EQ(run(ValidateUint8Array, 1,
                [](PayloadBuilder& p, size_t at) {
                  p.bytes()[at] = 0xFF;
                  p.bytes()[at + 1] = 0x7F;
                  p.bytes()[at + 2] = 0x80;
                }),
            (std::vector<int32_t>{255, 127, 128}));
  // Zero-extended, so 0xFFFF is seen as 65535 and not as -1. The other two elements stay zero as
  // the builder left them.
  EXPECT_EQ(run(Validate16BitArray, 2,
                [](PayloadBuilder& p, size_t at) {
                  p.bytes()[at] = 0xFF;
                  p.bytes()[at + 1] = 0xFF;
                }),
            (std::vector<int32_t>{0xFFFF, 0, 0}));
  // `seen` is about to go out of scope with the test; the global must not keep its address.
  g_seen = nullptr;

  // The check's refusal ends the array with its one report.
  PayloadBuilder p;
  // Element 0 stays zero and is accepted; element 1, at +12, reads as -1 and is refused. The
  // single report therefore comes from the middle of the walk.
  const size_t array = p.Array(2, 4);
  p.Put32(array + 12, 0xFFFFFFFF);
  const ArrayValidateParams refuse = {0, 0, nullptr, nullptr, RefuseNegative};
  ValidationContext context(p.data(), p.size());
  EXPECT_FALSE(Validate32BitArray(p.at(array), &context, &refuse));
  EXPECT_EQ(context.error(), kErrorUnknownEnumValue);
  EXPECT_EQ(context.report_count(), 1);
}

// Converting a NaN or an out-of-range floating value to an integer is undefined in C++, so the
// function has to settle those cases before it casts.
TEST(SaturatingTruncateTest, Values) {
  EXPECT_EQ(SaturatingTruncate(-1.5f), -1);
  EXPECT_EQ(SaturatingTruncate(2.9f), 2);
  EXPECT_EQ(SaturatingTruncate(std::nanf("")), 0);
  EXPECT_EQ(SaturatingTruncate(-1e30f), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(SaturatingTruncate(std::numeric_limits<float>::infinity()),
            std::numeric_limits<int32_t>::max());
}

// --- maps ----------------------------------------------------------------------------------------

// A string-to-string map with `keys` keys and `values` values; `null_value` leaves one value null.
PayloadBuilder StringMap(uint32_t keys, uint32_t values, bool null_value = false,
                         uint32_t version = 0) {
  // The struct holds the key pointer at 8 and the value pointer at 16. Keys, their strings, values
  // and their strings are allocated in that order because the map check visits them so; another
  // order would put a later target before the claimed end.
  PayloadBuilder p;
  const size_t map = p.Struct(24, version);
  const size_t key_array = p.Array(keys, 8);
  p.Link(map + 8, key_array);
  for (uint32_t i = 0; i < keys; ++i) p.Link(key_array + 8 + i * 8, p.String("k"));
  const size_t value_array = p.Array(values, 8);
  p.Link(map + 16, value_array);
  for (uint32_t i = 0; i < values; ++i) {
    // The null goes to index 1, so `null_value` shows only with at least two values.
    if (null_value && i == 1) continue;
    p.Link(value_array + 8 + i * 8, p.String("v"));
  }
  return p;
}

// The third payload has two faults, 3 keys against 2 values and a null value. The null is what
// gets reported, so the elements of both arrays are walked before the counts are compared.
TEST_F(ValidationTest, MapChecks) {
  const struct {
    const char* what;
    PayloadBuilder payload;
    int32_t error;
    int32_t field;
  } cases[] = {
      {"2 and 2", StringMap(2, 2), kValidationOk, -1},
      {"3 keys, 2 values", StringMap(3, 2), kErrorMapCountMismatch, -1},
      {"bad value element first", StringMap(3, 2, true), kErrorUnexpectedNull, -1},
      {"header {24, 1}", StringMap(1, 1, false, 1), kErrorMapHeader, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ValidationContext context(c.payload.data(), c.payload.size());
    EXPECT_EQ(ValidateStringToStringMap(c.payload.data(), &context, &DefaultArrayParams),
              c.error == kValidationOk);
    EXPECT_EQ(context.error(), c.error);
    EXPECT_EQ(context.error_field(), c.field);
    if (c.error == kErrorMapCountMismatch) {
      // Both arrays and their strings were claimed before the counts were compared.
      EXPECT_GE(context.claimed_end, context.data_end - 7);
    }
  }
  for (int which : {0, 1}) {
    PayloadBuilder p = StringMap(1, 1);
    // Clears the key pointer at 8 or the value pointer at 16; the report must name field 0 or
    // field 1 accordingly.
    p.Put64(8 + 8 * which, 0);
    ValidationContext context(p.data(), p.size());
    EXPECT_FALSE(ValidateStringToStringMap(p.data(), &context, &DefaultArrayParams));
    EXPECT_EQ(context.error(), kErrorUnexpectedNull);
    EXPECT_EQ(context.error_field(), which);
  }
}

// The header is overwritten with junk first, so the check can pass only if InitStructHeader24
// writes both words, the size 24 and the version 0.
TEST_F(ValidationTest, InitialisedMapStructPassesTheMapCheck) {
  PayloadBuilder p = StringMap(1, 1);
  p.Put64(0, 0xDEADBEEFDEADBEEFull);
  InitStructHeader24(p.bytes());
  ValidationContext context(p.data(), p.size());
  EXPECT_TRUE(ValidateStringToStringMap(p.data(), &context, &DefaultArrayParams));
}

// --- unions --------------------------------------------------------------------------------------

TEST_F(ValidationTest, ValueUnionTagsAndNulls) {
  const struct {
    const char* what;
    // True for a union that lies inside its parent, false for one reached through a pointer. A
    // size of 0 means null only for the first kind; then the unknown tag 99 is not looked at.
    bool inlined;
    uint32_t size;
    uint32_t tag;
    // Used as a pointer offset by the tags 4 to 7 and ignored by a plain tag such as 2, where all
    // bits set is a legal value.
    uint64_t data;
    int32_t error;
    // For missing data the report names the tag plus one: tag 4 gives 5, tag 7 gives 8. Other
    // faults, such as a bad tag or a bad offset, name no field.
    int32_t field;
  } cases[] = {
      {"tag 8", true, 16, 8, 0, kErrorUnknownUnionTag, -1},
      {"plain tag 2 ignores its data", true, 16, 2, 0xFFFFFFFFFFFFFFFFull, kValidationOk, -1},
      {"null inline union", true, 0, 99, 0, kValidationOk, -1},
      {"null pointed-to union has its tag checked", false, 0, 99, 0, kErrorUnknownUnionTag, -1},
      {"text without data", true, 16, 4, 0, kErrorUnexpectedNull, 5},
      {"bytes without data", true, 16, 5, 0, kErrorUnexpectedNull, 6},
      {"dictionary without data", true, 16, 6, 0, kErrorUnexpectedNull, 7},
      {"list without data", true, 16, 7, 0, kErrorUnexpectedNull, 8},
      {"text with a bad offset", true, 16, 4, uint64_t{1} << 40, kErrorIllegalPointer, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PayloadBuilder p;
    // The 16 bytes are the whole union: size at 0, tag at 4 and data at 8. With zero data the
    // pointer tags find a null.
    p.Allocate(16);
    p.Put32(0, c.size);
    p.Put32(4, c.tag);
    p.Put64(8, c.data);
    ValidationContext context(p.data(), p.size());
    EXPECT_EQ(ValidateValueUnion(p.data(), &context, c.inlined), c.error == kValidationOk);
    EXPECT_EQ(context.error(), c.error);
    EXPECT_EQ(context.error_field(), c.field);
  }
}

// Covers the longest route through the value types: a union, a dictionary struct, a map struct,
// and then an array of string pointers beside an array of inline 16-byte unions.
TEST_F(ValidationTest, DictionaryValueWithItsMap) {
  // holder { value: dictionary -> {map -> keys ["a"], values [bytes "xy"]} }
  PayloadBuilder p;
  const size_t holder = p.Struct(24);
  p.Union(holder + 8, 6);
  const size_t dict = p.Struct(16);
  p.Link(holder + 16, dict);
  const size_t map = p.Struct(24);
  p.Link(dict + 8, map);
  const size_t keys = p.Array(1, 8);
  p.Link(map + 8, keys);
  p.Link(keys + 8, p.String("a"));
  const size_t values = p.Array(1, 16);
  p.Link(map + 16, values);
  p.Union(values + 8, 5);
  // The bytes value uses the string builder, since both are arrays of one-byte elements behind the
  // same 8-byte header.
  p.Link(values + 16, p.String("xy"));
  EXPECT_EQ(Validate("TestValueHolder", p).error, kValidationOk);

  // A null key is refused by the dictionary's own params.
  PayloadBuilder q = p;
  // Offsets are relative, so the copied payload is complete in itself and the positions found for
  // `p` hold for `q` as well.
  q.Put64(keys + 8, 0);
  EXPECT_EQ(Validate("TestValueHolder", q).error, kErrorUnexpectedNull);
}

// --- handles -------------------------------------------------------------------------------------

TEST_F(ValidationTest, HandleClaims) {
  // Indexes may come in any order, 1 before 0, unlike memory, which must be claimed forwards. What
  // is refused is an index used twice or one outside the list: with two handles the index 2 is the
  // first too large.
  const struct {
    const char* what;
    uint32_t first;
    uint32_t second;
    uint32_t handles;
    int32_t error;
    int32_t field;
  } cases[] = {
      {"two handles in either order", 1, 0, 2, kValidationOk, -1},
      {"second empty", 0, kInvalidHandleIndex, 1, kValidationOk, -1},
      {"first empty", kInvalidHandleIndex, 0, 1, kErrorUnexpectedNull, 1},
      {"named twice", 0, 0, 2, kErrorIllegalRange, -1},
      {"beyond the list", 0, 2, 2, kErrorIllegalRange, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PayloadBuilder p;
    p.Struct(16);
    p.Put32(8, c.first);
    p.Put32(12, c.second);
    const Outcome o = Validate("TestHandlePair", p, c.handles);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.field, c.field);
  }
  // A second message with its own context may claim the same indexes again.
  PayloadBuilder p;
  // The pair of calls below uses index 0 each time; claims kept anywhere but in the context would
  // refuse the second call.
  p.Struct(16);
  p.Put32(8, 0);
  p.Put32(12, kInvalidHandleIndex);
  EXPECT_TRUE(Validate("ValidateHandleStruct16C", p, 1).ok);
  EXPECT_TRUE(Validate("ValidateHandleStruct16C", p, 1).ok);
}

// Elements are 8 bytes wide with the handle index in the first 4, hence the steps of 8 from +8 to
// +24. The middle one is empty; where that is allowed, the walk must go on and claim index 1 from
// the list of two.
TEST_F(ValidationTest, InterfaceArrayElements) {
  for (bool nullable : {false, true}) {
    PayloadBuilder p;
    const size_t array = p.Array(3, 8);
    p.Put32(array + 8, 0);
    p.Put32(array + 16, kInvalidHandleIndex);
    p.Put32(array + 24, 1);
    const ArrayValidateParams params = {0, nullable, nullptr, nullptr, nullptr};
    ValidationContext context(p.data(), p.size(), 2);
    EXPECT_EQ(ValidateInterfaceArray(p.at(array), &context, &params), nullable);
    EXPECT_EQ(context.error(), nullable ? kValidationOk : kErrorInterfaceElement);
  }
}

// --- struct headers ------------------------------------------------------------------------------

TEST_F(ValidationTest, StructHeaders) {
  // The size in the header may exceed the 16 bytes of the layout but not fall below them, and it
  // must end within the message data.
  const struct {
    const char* what;
    uint32_t size;
    uint32_t version;
    // Told to the context in place of the buffer's real 32 bytes. The rows that run past the data
    // therefore still lie in real memory.
    uint32_t payload;  // bytes of message data
    int32_t error;
  } cases[] = {
      {"exact", 16, 0, 16, kValidationOk},
      {"larger than the layout", 24, 0, 24, kValidationOk},
      {"smaller than the layout", 8, 0, 16, kErrorIllegalRange},
      {"past the data", 24, 0, 16, kErrorIllegalRange},
      {"header only inside", 16, 0, 8, kErrorIllegalRange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PayloadBuilder p;
    p.Allocate(32);
    p.Put32(0, c.size);
    p.Put32(4, c.version);
    p.Put64(8, 0);
    ValidationContext context(p.data(), c.payload);
    EXPECT_EQ(ValidateBoxedStruct16(p.data(), &context), c.error == kValidationOk);
    EXPECT_EQ(context.error(), c.error);
    if (c.error == kValidationOk) {
      // A larger struct claims its stated 24 bytes and not the 16 of the layout, so nothing else
      // may lie in the part this validator does not know.
      EXPECT_EQ(context.claimed_end, context.data_begin() + c.size);
    }
  }
  // A null struct pointer is accepted before the context is consulted, here one with no data at
  // all. Whether null is allowed is for the field that holds the pointer to say.
  ValidationContext context(nullptr, 0);
  EXPECT_TRUE(ValidateBoxedString(nullptr, &context));
  EXPECT_EQ(context.report_count(), 0);

  PayloadBuilder p;
  p.Allocate(32);
  ValidationContext misaligned(p.data(), p.size());
  // Offset 4 is inside the data and has room for 16 bytes, so the 8-byte alignment is the only
  // rule broken.
  EXPECT_FALSE(ValidateStructHeader(p.at(4), 16, &misaligned));
  EXPECT_EQ(misaligned.error(), kErrorMisaligned);
}

// A version up to the newest known must have exactly its own size: 16, 24 or 32. A version above
// that needs at least the newest size, so version 3 passes with 40 bytes and fails with 24. Only
// the fields that the stated version contains are checked.
TEST_F(ValidationTest, VersionedStructs) {
  // v0 {str}; v1 adds a second str; v2 adds an enum of {0..3, 7}.
  const struct {
    const char* what;
    uint32_t size;
    uint32_t version;
    bool second_string;
    int32_t enum_value;
    int32_t error;
  } cases[] = {
      {"v0 ignores later fields", 16, 0, false, 99, kValidationOk},
      {"v1 checks its string", 24, 1, false, 99, kErrorUnexpectedNull},
      {"v1 with its string", 24, 1, true, 99, kValidationOk},
      {"v2 checks its enum", 32, 2, true, 5, kErrorUnknownEnumValue},
      {"v2 enum in the set", 32, 2, true, 7, kValidationOk},
      {"newer version, at least the newest size", 40, 3, true, 3, kValidationOk},
      {"newer version, too small", 24, 3, true, 3, kErrorIllegalRange},
      {"known version, wrong size", 24, 0, true, 3, kErrorIllegalRange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PayloadBuilder p;
    // Always reserves 40 bytes, the largest size in the table, so the fields at 16 and 24 can be
    // written even when the stated version does not reach them.
    const size_t s = p.Allocate(40);
    p.Put32(s, c.size);
    p.Put32(s + 4, c.version);
    p.Put32(s + 24, static_cast<uint32_t>(c.enum_value));
    const size_t a = p.String("a");
    p.Link(s + 8, a);
    // Otherwise the pointer at 16 stays null: a fault from version 1 on and of no interest in
    // version 0.
    if (c.second_string) p.Link(s + 16, p.String("b"));
    // Strings lie after the largest struct, so a smaller struct leaves a gap (which is allowed).
    EXPECT_EQ(Validate("TestVersioned", p).error, c.error);
  }
}

// --- validators of the first binding block ---------------------------------------------------

TEST_F(ValidationTest, StringReceiverStructAndInterfaceBox) {
  const struct {
    const char* what;
    bool null_text;
    uint32_t receiver;
    int32_t error;
    int32_t field;
  } receiver_cases[] = {
      {"text and receiver", false, 0, kValidationOk, -1},
      {"no text", true, 0, kErrorUnexpectedNull, 1},
      {"no receiver", false, kInvalidHandleIndex, kErrorUnexpectedNull, 2},
      {"receiver beyond the list", false, 1, kErrorIllegalRange, -1},
  };
  for (const auto& c : receiver_cases) {
    SCOPED_TRACE(c.what);
    PayloadBuilder p;
    const size_t s = p.Struct(24);
    if (!c.null_text) p.Link(s + 8, p.String("name"));
    p.Put32(s + 16, c.receiver);
    // The fourth argument is the length of the receiver list, which is counted apart from the
    // handles in the third. With one receiver and no handles, index 0 is good and index 1 is
    // beyond the list.
    ValidationContext context(p.data(), p.size(), 0, 1);
    EXPECT_EQ(ValidateStringReceiverStruct(p.data(), &context), c.error == kValidationOk);
    EXPECT_EQ(context.error(), c.error);
    EXPECT_EQ(context.error_field(), c.field);
  }
  // The box is reached through its pointer field; null passes, an empty interface does not.
  for (uint32_t handle : {0u, kInvalidHandleIndex}) {
    // This validator is given the address of the pointer field and follows it itself, unlike the
    // struct validators, which get the struct. The field therefore needs its own 8 bytes in front
    // of the box.
    PayloadBuilder p;
    const size_t field = p.Allocate(8);
    const size_t box = p.Struct(16);
    p.Link(field, box);
    p.Put32(box + 8, handle);
    ValidationContext context(p.data(), p.size(), 1);
    EXPECT_EQ(ValidateInterfaceBox(p.at(field), &context), handle == 0);
    EXPECT_EQ(context.depth, 0);
  }
  // The fresh field is zero, so there is no box to enter and the call succeeds.
  PayloadBuilder null_field;
  null_field.Allocate(8);
  ValidationContext context(null_field.data(), null_field.size());
  EXPECT_TRUE(ValidateInterfaceBox(null_field.data(), &context));
}

// --- the registry --------------------------------------------------------------------------------

// The interpreter picks a shortcut for each field the first time the field passes, and takes it
// from then on: every corruption gives the same report before and after (no other test uses these
// rows).
TEST_F(ValidationTest, FieldShortcutsAnswerAsTheFirstPass) {
  // The struct and everything it reaches, laid out in visit order; `corrupt` changes one thing.
  auto build = [](const std::function<void(PayloadBuilder&, size_t)>& corrupt) {
    PayloadBuilder p;
    // One field of each kind that can take a shortcut: a string at 8, a 16-byte struct at 16, an
    // enum at 24, a nullable struct at 32, arrays of structs, strings and numbers at 40, 48 and
    // 56, and a nullable string and string array at 64 and 72.
    const size_t s = p.Struct(80);
    p.Link(s + 8, p.String("text"));
    p.Link(s + 16, p.Struct(16));
    p.Put32(s + 24, 5);
    const size_t inner = p.Struct(16);
    p.Link(s + 32, inner);
    p.Link(inner + 8, p.String("inner"));
    const size_t inners = p.Array(2, 8);
    p.Link(s + 40, inners);
    for (size_t i = 0; i < 2; ++i) {
      // Each element is followed at once by its own string, since the walk finishes one element
      // before it goes to the next. Allocating both structs first would put the first string past
      // the second struct and get the whole payload refused.
      const size_t element = p.Struct(16);
      p.Link(inners + 8 + i * 8, element);
      p.Link(element + 8, p.String("element"));
    }
    const size_t strings = p.Array(1, 8);
    p.Link(s + 48, strings);
    p.Link(strings + 8, p.String("one"));
    p.Link(s + 56, p.Array(3, 4));
    p.Link(s + 64, p.String("optional"));
    const size_t optional = p.Array(1, 8);
    p.Link(s + 72, optional);
    p.Link(optional + 8, p.String("two"));
    // Runs last, when the links are in place, so a corruption can find its target through them.
    corrupt(p, s);
    return p;
  };
  // Follows a pointer field the way a validator does, field position plus stored offset.
  // link_of(p, s + 8) + 4, for example, is the element count of the first string.
  auto link_of = [](PayloadBuilder& p, size_t field) {
    uint64_t offset;
    std::memcpy(&offset, p.bytes() + field, 8);
    return field + offset;
  };
  const struct {
    const char* what;
    std::function<void(PayloadBuilder&, size_t)> corrupt;
    int32_t error;
    // The number given by the field's row, not one worked out from its offset: the string array at
    // 48 is reported as 4. A fault in the header of a target names no field.
    int32_t field;
  } cases[] = {
      {"null string", [](PayloadBuilder& p, size_t s) { p.Put64(s + 8, 0); }, kErrorUnexpectedNull, 1},
      {"string count", [&](PayloadBuilder& p, size_t s) { p.Put32(link_of(p, s + 8) + 4, 9); },
       kErrorArrayHeader, -1},
      {"null stamp", [](PayloadBuilder& p, size_t s) { p.Put64(s + 16, 0); }, kErrorUnexpectedNull, 2},
      {"short stamp", [&](PayloadBuilder& p, size_t s) { p.Put32(link_of(p, s + 16), 8); },
       kErrorIllegalRange, -1},
      {"enum 6", [](PayloadBuilder& p, size_t s) { p.Put32(s + 24, 6); }, kErrorUnknownEnumValue, -1},
      {"null inner (nullable)", [](PayloadBuilder& p, size_t s) { p.Put64(s + 32, 0); },
       kValidationOk, -1},
      {"inner without text",
       [&](PayloadBuilder& p, size_t s) { p.Put64(link_of(p, s + 32) + 8, 0); },
       kErrorUnexpectedNull, 1},
      {"null element",
       [&](PayloadBuilder& p, size_t s) { p.Put64(link_of(p, s + 40) + 16, 0); },
       kErrorUnexpectedNull, -1},
      {"null array of strings", [](PayloadBuilder& p, size_t s) { p.Put64(s + 48, 0); },
       kErrorUnexpectedNull, 4},
      {"numbers count", [&](PayloadBuilder& p, size_t s) { p.Put32(link_of(p, s + 56) + 4, 4); },
       kErrorArrayHeader, -1},
      {"numbers offset high", [](PayloadBuilder& p, size_t s) { p.Put32(s + 60, 1); },
       kErrorIllegalPointer, -1},
      {"null optional string", [](PayloadBuilder& p, size_t s) { p.Put64(s + 64, 0); },
       kValidationOk, -1},
      {"optional string count",
       [&](PayloadBuilder& p, size_t s) { p.Put32(link_of(p, s + 64) + 4, 9); },
       kErrorArrayHeader, -1},
      {"null optional strings", [](PayloadBuilder& p, size_t s) { p.Put64(s + 72, 0); },
       kValidationOk, -1},
      {"optional strings, null element",
       [&](PayloadBuilder& p, size_t s) { p.Put64(link_of(p, s + 72) + 8, 0); },
       kErrorUnexpectedNull, -1},
      {"whole", [](PayloadBuilder&, size_t) {}, kValidationOk, -1},
  };
  // The cases go field by field, so on the first pass each failing field is checked before it
  // ever passed (no shortcut yet); on the second every field has its shortcut.
  for (int pass = 0; pass < 2; ++pass) {
    // The chosen shortcuts live in the registry and so outlast each Validate call, while payload
    // and context are new for each case. The order of the cases matters: moving a passing case to
    // the front would give every field its shortcut before the failures were seen without one.
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (pass ? ", later pass" : ", first pass"));
      ExpectAnswer(Validate("TestShortcutStruct", build(c.corrupt)), c.error, c.field);
    }
  }
}

// The same for a union's list alternative in a struct of its own layout (the value's list takes a
// shortcut that knows its rows): a list of [plain, list of [list of [], plain]], laid out in visit
// order, each corruption reported alike before the shortcut is chosen and after.
TEST_F(ValidationTest, ListShortcutAnswersAsTheFirstPass) {
  // Positions the corruptions need. The pointer to `outer_list` is the last word before it, so
  // outer_list - 8 is that pointer and outer_list - 4 its upper half.
  struct Offsets {
    size_t outer_list, inner_array, nested_list;
  };
  auto build = [](const std::function<void(PayloadBuilder&, const Offsets&)>& corrupt) {
    PayloadBuilder p;
    // Holder at 0, its array at 16 with unions at 24 and 40. The second union's pointer at 48
    // leads to the 24-byte list at 56, whose own array pointer is at 72 and leads to the inner
    // array at 80.
    const size_t holder = p.Struct(16);
    const size_t outer = p.Array(2, 16);
    p.Link(holder + 8, outer);
    p.Union(outer + 8, 0, 42);
    p.Union(outer + 24, 1);
    const size_t outer_list = p.Struct(24);
    p.Link(outer + 32, outer_list);
    const size_t inner = p.Array(2, 16);
    p.Link(outer_list + 16, inner);
    // Tag 1 is the list alternative and tag 0 a plain value. The nested list and its empty array
    // are allocated before the plain second element is written; that one holds no pointer, so it
    // does not disturb the visiting order.
    p.Union(inner + 8, 1);
    const size_t nested_list = p.Struct(24);
    p.Link(inner + 16, nested_list);
    p.Link(nested_list + 16, p.Array(0, 16));
    p.Union(inner + 24, 0, 7);
    corrupt(p, {outer_list, inner, nested_list});
    return p;
  };
  const struct {
    const char* what;
    // The two kinds of bad offset differ in the low half. Setting the upper half of a good offset
    // leaves the low half non-zero; an offset of exactly 2^32 has a zero low half, and a shortcut
    // that tested just 32 bits would call it null instead of illegal.
    std::function<void(PayloadBuilder&, const Offsets&)> corrupt;
    int32_t error;
    int32_t field;
  } cases[] = {
      {"null list", [](PayloadBuilder& p, const Offsets& o) { p.Put64(o.outer_list - 8, 0); },
       kErrorUnexpectedNull, 2},
      {"list offset high",
       [](PayloadBuilder& p, const Offsets& o) { p.Put32(o.outer_list - 4, 1); },
       kErrorIllegalPointer, -1},
      {"list struct a byte short",
       [](PayloadBuilder& p, const Offsets& o) { p.Put32(o.outer_list, 23); },
       kErrorIllegalRange, -1},
      {"list without its array",
       [](PayloadBuilder& p, const Offsets& o) { p.Put64(o.outer_list + 16, 0); },
       kErrorUnexpectedNull, 2},
      {"array offset high",
       [](PayloadBuilder& p, const Offsets& o) { p.Put32(o.outer_list + 20, 1); },
       kErrorIllegalPointer, -1},
      {"list offset of 4 GiB",
       [](PayloadBuilder& p, const Offsets& o) { p.Put64(o.outer_list - 8, 1ull << 32); },
       kErrorIllegalPointer, -1},
      {"array offset of 4 GiB",
       [](PayloadBuilder& p, const Offsets& o) { p.Put64(o.outer_list + 16, 1ull << 32); },
       kErrorIllegalPointer, -1},
      {"array past the end",
       [](PayloadBuilder& p, const Offsets& o) { p.Put32(o.inner_array, 0x1000); },
       kErrorIllegalRange, -1},
      {"null element", [](PayloadBuilder& p, const Offsets& o) { p.Put32(o.inner_array + 24, 0); },
       kErrorUnexpectedNull, -1},
      {"unknown tag", [](PayloadBuilder& p, const Offsets& o) { p.Put32(o.inner_array + 28, 2); },
       kErrorUnknownUnionTag, -1},
      {"nested list short", [](PayloadBuilder& p, const Offsets& o) { p.Put32(o.nested_list, 16); },
       kErrorIllegalRange, -1},
      {"nested list without its array",
       [](PayloadBuilder& p, const Offsets& o) { p.Put64(o.nested_list + 16, 0); },
       kErrorUnexpectedNull, 2},
      {"whole", [](PayloadBuilder&, const Offsets&) {}, kValidationOk, -1},
  };
  // As in the test before, the second round meets the same corruptions with the shortcuts already
  // chosen, the nested list being checked by the same rows as the outer one.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (pass ? ", later pass" : ", first pass"));
      ExpectAnswer(Validate("TestTaggedListHolder", build(c.corrupt)), c.error, c.field);
    }
  }
}

// RegisteredStructNames promises sorted names, aliases and generated names alike; the lookup of a
// union's name fails because unions take a different call.
TEST_F(ValidationTest, RegistryNamesAndAliases) {
  EXPECT_TRUE(FindValidator("ValidateBoxedString"));
  EXPECT_TRUE(FindValidator("ValidateString16StructB"));
  EXPECT_FALSE(FindValidator("ValidateValueUnion"));  // a union, not a struct validator
  EXPECT_FALSE(FindValidator("NoSuchValidator"));
  const std::vector<std::string> names = RegisteredStructNames();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_NE(std::find(names.begin(), names.end(), "ValidateHandleStruct16B"), names.end());
}

// Tables added after the registry has answered: the rows it gave keep their place, the new names
// (sorting among the old ones) are found, an alias takes its target's row (of its own table or an
// earlier one), and a name a second time, in the table itself, against an earlier table or as an
// alias, ends the process naming it.
TEST_F(ValidationTest, LaterTablesKeepEarlierRowsAndNamesOnce) {
  const std::vector<std::string> names = RegisteredStructNames();
  ASSERT_GE(names.size(), 3u);
  std::vector<const RowEntry*> before;
  // Keeps the addresses of the entries and not copies, so that the test sees an entry that moves
  // when tables are added.
  for (const std::string& name : names) before.push_back(FindRow(name));
  // Deliberately out of order, and one name is the beginning of the other two, which a lookup by
  // prefix would confuse.
  static const StructRow kLate[] = {{"TestRegistryLateB", 8, {}, nullptr, 0},
                                    {"TestRegistryLateA", 8, {}, nullptr, 0},
                                    {"TestRegistryLate", 8, {}, nullptr, 0}};
  // The first alias points into its own table, so a table's rows must be known before its aliases
  // are resolved; the second points to a row registered earlier.
  static const RowAlias kLateAliases[] = {{"TestRegistryLateAlias", "TestRegistryLateA"},
                                          {"TestRegistryBoxedString", "ValidateBoxedString"}};
  static const RowTable kLateTable = {"late", {kLate, 3}, {}, {}, {}, {}, {}, {}, {kLateAliases, 2}};
  // The static keeps a repeated run of the test in one process from registering the table again,
  // which would end it as a duplicate.
  static bool registered = (RegisterRowTable(&kLateTable), true);
  (void)registered;
  // Compares addresses: code that holds a RowEntry from before must still be able to use it.
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(FindRow(names[i]), before[i]) << names[i];
  for (const StructRow& row : kLate) {
    ASSERT_NE(FindRow(row.name), nullptr) << row.name;
    EXPECT_EQ(FindRow(row.name)->row, &row);
  }
  EXPECT_EQ(FindRow("TestRegistryLateAlias")->row, &kLate[1]);
  EXPECT_EQ(FindRow("TestRegistryBoxedString")->row, FindRow("ValidateBoxedString")->row);
  // An alias has an entry with its own name while the row behind it is shared with the target.
  EXPECT_STREQ(FindRow("TestRegistryBoxedString")->name, "TestRegistryBoxedString");
  const std::vector<std::string> after = RegisteredStructNames();
  EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
  for (const char* name : {"TestRegistryLate", "TestRegistryLateA", "TestRegistryLateAlias", "TestRegistryBoxedString"})
    EXPECT_TRUE(std::binary_search(after.begin(), after.end(), name)) << name;

  static const StructRow kTwiceInItself[] = {{"TestRegistryTwice", 8, {}, nullptr, 0},
                                             {"TestRegistryTwice", 8, {}, nullptr, 0}};
  static const RowTable kTwiceTable = {"twice", {kTwiceInItself, 2}, {}, {}, {}, {}, {}, {}, {}};
  // EXPECT_DEATH runs the statement in a child process, so the refused table leaves no trace in
  // the registry of this one and the next checks start from the same state.
  EXPECT_DEATH(RegisterRowTable(&kTwiceTable), "twice: validator TestRegistryTwice is defined twice");
  // A pending row claims its name like a full one does and collides with the earlier
  // ValidateBoxedString.
  static const PendingRow kAgain[] = {{"ValidateBoxedString", "again"}};
  static const RowTable kAgainTable = {"again", {}, {}, {}, {}, {}, {}, {kAgain, 1}, {}};
  EXPECT_DEATH(RegisterRowTable(&kAgainTable), "again: validator ValidateBoxedString is defined twice");
  // Here the new name of the alias is the one already taken; its target is sound.
  static const RowAlias kAliasAgain[] = {{"TestRegistryLateB", "ValidateBoxedString"}};
  static const RowTable kAliasTable = {"alias", {}, {}, {}, {}, {}, {}, {}, {kAliasAgain, 1}};
  EXPECT_DEATH(RegisterRowTable(&kAliasTable), "alias: validator TestRegistryLateB is defined twice");
}

TEST_F(ValidationTest, UnknownNameEndsTheProcessNamingIt) {
  PayloadBuilder p;
  // The field must point to a real struct, so that the interpreter comes to look up the named
  // validator. Registration itself accepted the row in SetUpTestSuite; the unknown name is found
  // out when the field is validated.
  const size_t s = p.Struct(16);
  p.Link(s + 8, p.Struct(16));
  EXPECT_DEATH(Validate("TestUnknownTarget", p), "NoSuchValidatorAnywhere");
}

// The initialisers leave the other fields alone, so a writer must fill them itself. The 0xAB
// pattern makes both a missing write and one too many visible.
TEST(InitialiserTest, WritesOnlyTheHeaderAndUnionDataWords) {
  uint8_t block[24];
  std::memset(block, 0xAB, sizeof(block));
  EXPECT_EQ(InitStructHeader24Zero16(block), block);
  uint32_t size, version;
  uint64_t data;
  std::memcpy(&size, block, 4);
  std::memcpy(&version, block + 4, 4);
  std::memcpy(&data, block + 16, 8);
  EXPECT_EQ(size, 24u);
  EXPECT_EQ(version, 0u);
  EXPECT_EQ(data, 0u);
  // The bytes between the header and the cleared word at 16 must still hold the pattern.
  for (int i = 8; i < 16; ++i) EXPECT_EQ(block[i], 0xAB) << i;

  uint8_t large[152];
  std::memset(large, 0xAB, sizeof(large));
  InitStructHeader152Zero24_96_144(large);
  for (int i = 8; i < 152; ++i) {
    // The three cleared words named by the function, each 8 bytes long: 24 to 31, 96 to 103 and
    // 144 to 151. The loop starts after the header.
    const bool cleared = (i >= 24 && i < 32) || (i >= 96 && i < 104) || i >= 144;
    EXPECT_EQ(large[i], cleared ? 0 : 0xAB) << i;
  }
}

// --- outside corpora -----------------------------------------------------------------------------

// Round trips of the structs whose readers and writers are hand-written (the definitions' `hand`
// fields), by their validators' names: the generated finders know only the generated records.
RecordRoundTrip FindHandWrittenRoundTrip(std::string_view validator) {
  // Returns null for a name it does not know; callers ask it last, after the generated finders.
  if (validator == "ValidateVideoStreamConfigPayload") {
    return [](Message* in, Message* out) {
      PayloadReader r(in);
      media::VideoStreamConfig config;
      // Reads at the position right behind the message header, so the payload must be the first
      // thing allocated in `in`. False means that the reader refused the bytes, and `out` is then
      // left unwritten.
      if (!media::ReadVideoStreamConfig(r, kMessageHeaderSize, &config)) return false;
      PayloadFragment f{out};
      media::SerializeVideoStreamConfig(config, &f);
      return true;
    };
  }
  return nullptr;
}

// Every file `<any>.<validator>.e<N>` of the directory named by BRONTILE_IPC_CORPUS is one payload
// (top struct at byte 0, no handles) that the validator of that name must answer with error N. A
// file named `canonical-<any>...e0` is laid out exactly as the wire format fixes it (objects in
// visiting order, no gaps, padding and unused bits zero): our writer must give back its very bytes.
TEST_F(ValidationTest, OutsideCorpus) {
  const char* dir = std::getenv("BRONTILE_IPC_CORPUS");
  // Unset and empty are treated alike: the test is skipped and not failed, as the directory is not
  // part of an ordinary run.
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "BRONTILE_IPC_CORPUS is not set";
  int files = 0;
  int round_trips = 0;
  int canonical = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    // Splits from the right, so the first part may contain dots itself: "a.b.ValidateX.e0" gives
    // the validator ValidateX and the error 0.
    const size_t last = name.rfind('.');
    const size_t middle =
        last == std::string::npos || last == 0 ? std::string::npos : name.rfind('.', last - 1);
    ASSERT_NE(middle, std::string::npos) << "not <any>.<validator>.e<N>";
    ASSERT_EQ(name[last + 1], 'e') << "not <any>.<validator>.e<N>";
    const std::string validator_name = name.substr(middle + 1, last - middle - 1);
    const int expected = std::atoi(name.c_str() + last + 2);
    StructValidator validator = FindValidator(validator_name);
    ASSERT_TRUE(validator) << "unknown validator " << validator_name;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    // Copied into 64-bit words because the validators refuse data that is not 8-byte aligned,
    // which a char vector does not promise. The length is rounded up and one word added: 13 bytes
    // take 3 words, and an empty file still has a valid address.
    std::vector<uint64_t> aligned((bytes.size() + 7) / 8 + 1, 0);
    std::memcpy(aligned.data(), bytes.data(), bytes.size());
    // The context gets the file's true length, so the zero bytes added behind it count as outside
    // the data.
    ValidationContext context(aligned.data(), bytes.size());
    validator(aligned.data(), &context);
    // e17: valid bytes that the struct's reader refuses, as a stub reports them.
    EXPECT_EQ(context.error(), expected == kErrorDeserialization ? 0 : expected)
        << context.error_text();
    // One report at most, also for files with several faults.
    EXPECT_LE(context.report_count(), 1);
    if (expected == kErrorDeserialization) {
      // The four finders cover different sets of structs and are asked in turn. A file that
      // expects a refusal by the reader is worthless without one, hence the ASSERT further down.
      RecordRoundTrip round_trip = FindRecordRoundTrip(validator_name);
      if (!round_trip) round_trip = FindParamsRoundTrip(validator_name);
      if (!round_trip) round_trip = FindMediaBindingsRecordRoundTrip(validator_name);
      if (!round_trip) round_trip = FindHandWrittenRoundTrip(validator_name);
      ASSERT_TRUE(round_trip) << validator_name << " has no reader";
      Message in(0, 0);
      const uint32_t at = in.Allocate(static_cast<uint32_t>(bytes.size()));
      std::memcpy(in.data() + at, bytes.data(), bytes.size());
      Message out(0, 0);
      // The validator found nothing wrong, so the reader must be the one that says no.
      EXPECT_FALSE(round_trip(&in, &out));
    }
    // An accepted payload of a struct with a record reads back to the values it holds. The wire
    // form leaves a sender room (gaps between objects, padding and unused bits, a fence token's
    // namespace beyond its low byte), so the payload need not be what our writer makes of those
    // values; what the writer makes of them reads back to the same values, which write the same
    // bytes again.
    if (expected == 0) {
      RecordRoundTrip round_trip = FindRecordRoundTrip(validator_name);
      if (!round_trip) round_trip = FindParamsRoundTrip(validator_name);
      if (!round_trip) round_trip = FindMediaBindingsRecordRoundTrip(validator_name);
      if (!round_trip) round_trip = FindHandWrittenRoundTrip(validator_name);
      // A struct without a reader is not an error here; its file then counts for the validator
      // alone.
      if (round_trip) {
        // The bytes from the start of the payload to the end of the message; the message header is
        // left out so that the result compares directly with a file.
        const auto written = [](const Message& m) {
          return std::vector<char>(reinterpret_cast<const char*>(m.payload()),
                                   reinterpret_cast<const char*>(m.data() + m.size()));
        };
        Message in(0, 0);
        const uint32_t at = in.Allocate(static_cast<uint32_t>(bytes.size()));
        std::memcpy(in.data() + at, bytes.data(), bytes.size());
        Message out(0, 0);
        ASSERT_TRUE(round_trip(&in, &out));
        const std::vector<char> first = written(out);
        std::vector<uint64_t> again_words((first.size() + 7) / 8 + 1, 0);
        std::memcpy(again_words.data(), first.data(), first.size());
        ValidationContext again_context(again_words.data(), first.size());
        // Our own output goes through the same validator, so a writer that lays out something the
        // other side would refuse is caught even if our reader takes it.
        validator(again_words.data(), &again_context);
        EXPECT_EQ(again_context.error(), 0) << "our own writing: " << again_context.error_text();
        Message again_in(0, 0);
        const uint32_t again_at = again_in.Allocate(static_cast<uint32_t>(first.size()));
        std::memcpy(again_in.data() + again_at, first.data(), first.size());
        Message again_out(0, 0);
        ASSERT_TRUE(round_trip(&again_in, &again_out));
        // The second writing must equal the first: the values came through unchanged, whatever
        // freedom the original sender had used.
        EXPECT_EQ(written(again_out), first);
        // rfind with position 0 looks only at the start of the name, a plain prefix test.
        if (name.rfind("canonical-", 0) == 0) {
          EXPECT_EQ(first, bytes) << "our writer lays these values out otherwise";
          ++canonical;
        }
        ++round_trips;
      }
    }
    ++files;
  }
  // A directory without files, perhaps a wrong path, must not pass as a success.
  EXPECT_GT(files, 0);
  RecordProperty("round_trips", round_trips);
  RecordProperty("canonical", canonical);
}

// A canonical payload (kept in tests/corpus, written by the outside writer) is written again byte
// for byte. With one byte of padding changed it is still accepted and reads to the same values,
// which our writer lays out as the canonical bytes again: the payloads differ, their values do not.
TEST_F(ValidationTest, ACanonicalPayloadIsWrittenAgainByteForByteAndItsPaddingIsNot) {
  const std::string validator_name = "ValidateCompletionStatus";
  std::ifstream in(std::string(IPC_KEPT_CORPUS_DIR) + "/canonical-completion-status." + validator_name + ".e0",
                   std::ios::binary);
  const std::vector<char> canonical{std::istreambuf_iterator<char>(in), {}};
  // A file that cannot be opened also gives an empty vector, so this catches a missing file before
  // its bytes are used.
  ASSERT_FALSE(canonical.empty());
  StructValidator validator = FindValidator(validator_name);
  RecordRoundTrip round_trip = FindRecordRoundTrip(validator_name);
  ASSERT_TRUE(validator && round_trip);
  const auto accepted = [&](const std::vector<char>& payload) {
    std::vector<uint64_t> words((payload.size() + 7) / 8 + 1, 0);
    std::memcpy(words.data(), payload.data(), payload.size());
    ValidationContext context(words.data(), payload.size());
    validator(words.data(), &context);
    return context.error() == 0;
  };
  // What our writer makes of the values `payload` reads to.
  const auto written_again = [&](const std::vector<char>& payload) {
    // The payload is the first allocation in a new message, the place from which the round trip
    // reads.
    Message from(0, 0);
    const uint32_t at = from.Allocate(static_cast<uint32_t>(payload.size()));
    std::memcpy(from.data() + at, payload.data(), payload.size());
    Message to(0, 0);
    EXPECT_TRUE(round_trip(&from, &to));
    return std::vector<char>(reinterpret_cast<const char*>(to.payload()),
                             reinterpret_cast<const char*>(to.data() + to.size()));
  };
  ASSERT_TRUE(accepted(canonical));
  EXPECT_EQ(written_again(canonical), canonical);

  // Reads `bytes` low bytes of a number into a zeroed 64-bit value; at most 8 may be asked for.
  const auto word = [&](size_t at, int bytes) {
    uint64_t value = 0;
    std::memcpy(&value, canonical.data() + at, bytes);
    return value;
  };
  // The error record behind the pointer at 56, its text behind the pointer at its 16.
  const size_t record = 56 + word(56, 8);
  const size_t text = record + 16 + word(record + 16, 8);
  const struct {
    const char* where;
    // For the text, the header's byte size covers the 8-byte header and the characters, so text +
    // size is the first byte after the last character.
    size_t at;
  } paddings[] = {
      {"between the flags byte and the field at 20", 17},
      {"after the field at 64", 68},
      {"after the error text's last character", text + word(text, 4)},
  };
  for (const auto& padding : paddings) {
    SCOPED_TRACE(padding.where);
    ASSERT_LT(padding.at, canonical.size());
    // Guards the table above: if the payload had a different layout, the byte might belong to a
    // value, or lie outside, and the test would prove nothing about padding.
    ASSERT_EQ(canonical[padding.at], 0);
    std::vector<char> changed = canonical;
    changed[padding.at] = 0x5A;
    EXPECT_TRUE(accepted(changed));
    const std::vector<char> again = written_again(changed);
    EXPECT_EQ(again, canonical);  // the same values
    // Without this the check above could be satisfied by a change that never reached the payload.
    EXPECT_NE(again, changed);    // other bytes
  }
}

}  // namespace
}  // namespace ipc::bindings
