// The versioned structs, the record-tree block (the 136-byte tree, the nested, handle-carrying and
// standalone records), block one (the 224-byte record, the string-map tree, the GPU configuration
// record), the last block's 192- and 88-byte trees, and the enum checks and texts beside them.
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/bindings/tests/corruptions.h"
#include "ipc/bindings/tests/payload_builder.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/validation/validation_context.h"
#include "ipc/bindings/validators.h"
#include "tracing/proto/heap_buffered.h"
#include "tracing/tests/protoc_text.h"

namespace ipc::bindings {
namespace {

using testing::Check;
using testing::Expect;
using testing::kHighOffset;
using testing::kNone;
using testing::Payload;
using testing::PayloadBuilder;
using testing::Ptr;
using testing::RunCorruptions;
using testing::U32;

// Feeds hand-built payloads to single validators and compares the error code and, where there is
// one, the field number they report. Short cases lay out bytes with PayloadBuilder, run them
// through Validate and judge them with ExpectResult. Longer tables name a validator, start from a
// payload it accepts and spoil chosen words, so a failure can be put down to those words. Tests
// that care about depth, handles or the claimed range build their own ValidationContext and look
// at it afterwards. The enum tests at the end work on plain values and on the texts written for
// them.
class TreeValidationTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The set-up sits behind a function-local static,
  // so other suites in the same process can ask for it too and it still happens once.
  static void SetUpTestSuite() { testing::EnsureTestSetUp(); }
};

// What is left of a ValidationContext once Validate returns: the context is local to that call, so
// its outcome is copied out here. A field of -1 means the error names no field.
struct Result {
  bool ok;
  int32_t error;
  int32_t field;
};

// Runs one validator over the whole payload with a fresh context that offers no handles. Any
// callable taking the data and a context fits, which lets a lambda bind further parameters.
// Starting at a nonzero depth tests the nesting limit without building a deep payload.
template <typename Validator>
Result Validate(Validator validator, const PayloadBuilder& p, int32_t depth = 0) {
  ValidationContext context(p.data(), p.size());
  context.depth = depth;
  const bool ok = validator(p.data(), &context);
  // A refusal is reported exactly once, however many levels it passes on the way out, and success
  // reports nothing.
  EXPECT_EQ(context.report_count(), ok ? 0 : 1);
  // The depth has to be back at its starting value on failure as well, so an early return may not
  // skip the decrement.
  EXPECT_EQ(context.depth, depth);
  return {ok, context.error(), context.error_field()};
}

// Success is derived from the code, so no caller can expect a code and a return value that
// disagree. Errors without a field number, such as a bad pointer, use the default of -1.
void ExpectResult(const Result& r, int32_t error, int32_t field = -1) {
  EXPECT_EQ(r.ok, error == kValidationOk);
  EXPECT_EQ(r.error, error);
  EXPECT_EQ(r.field, field);
}

// --- versioned structs ----------------------------------------------------------------------------

TEST_F(TreeValidationTest, VersionedFieldsAreReadOnlyFromTheirVersionOn) {
  {
    // Version 8 is not known: it is read as version 6, whose fields end at 32.
    PayloadBuilder p;
    // The header claims all 64 bytes, so the garbage written from 32 on lies inside the struct.
    // Only the version decides that it goes unread.
    const size_t s = p.Struct(64, 8);
    for (size_t at = s + 32; at < s + 64; at += 8) p.Put64(at, 0xDEADBEEFDEADBEEFull);
    ExpectResult(Validate(ValidateVersionedStruct64A, p), kValidationOk);
  }
  {
    PayloadBuilder p;
    // The one pointer set is the one at 32, the first offset past the 32 bytes read in the case
    // above.
    const size_t s = p.Struct(48, 10);
    p.Link(s + 32, p.String("camera"));
    ExpectResult(Validate(ValidateVersionedStruct64A, p), kValidationOk);
    // Version 10 is known with 48 bytes, and only with them.
    p.Put32(s, 56);
    ExpectResult(Validate(ValidateVersionedStruct64A, p), kErrorIllegalRange);
  }
  {
    PayloadBuilder p;
    // With this version the pointer at 56 is followed and its bad offset refused, while the first
    // case passed with garbage at the same place.
    const size_t s = p.Struct(64, 15);
    p.Put64(s + 56, kHighOffset);
    ExpectResult(Validate(ValidateVersionedStruct64A, p), kErrorIllegalPointer);
  }
  // ValidateVersionedStruct48A at version 2 checks the string at 24, not the pointers at 32 and 40,
  // which lie past its 32 bytes.
  for (const bool good_string : {true, false}) {
    SCOPED_TRACE(good_string);
    PayloadBuilder p;
    // 48 bytes are allocated but the header is written by hand with 32, so the bad pointers at 32
    // and 40 are inside the payload and outside the struct. Reading either would turn the good
    // case into kErrorIllegalPointer.
    const size_t s = p.Allocate(48);
    p.Put32(s, 32);
    p.Put32(s + 4, 2);
    p.Put64(s + 32, kHighOffset);
    p.Put64(s + 40, kHighOffset);
    p.Link(s + 8, p.Struct(16));
    if (good_string) {
      p.Link(s + 24, p.String("id"));
    } else {
      p.Put64(s + 24, kHighOffset);
    }
    ExpectResult(Validate(ValidateVersionedStruct48A, p),
                 good_string ? kValidationOk : kErrorIllegalPointer);
  }
  // A null first string is 8 with field 1 at every version, known or not.
  for (const auto& [size, version] : std::vector<std::pair<uint32_t, uint32_t>>{
           {24, 0}, {24, 5}, {40, 17}, {40, 18}, {48, 30}}) {
    SCOPED_TRACE(version);
    PayloadBuilder p;
    // The string at 8 stays null and the one at 16 is set, so field 1 is the only field that can
    // be reported.
    const size_t s = p.Struct(size, version);
    p.Link(s + 16, p.String("b"));
    ExpectResult(Validate(ValidateVersionedStruct40A, p), kErrorUnexpectedNull, 1);
  }
}

// A known version fixes the size, and a newer one needs at least the newest known size. With 32
// bytes at version 5 as the newest, 40 bytes are refused at version 5 but accepted at version 9,
// and 24 bytes are refused at version 6.
TEST_F(TreeValidationTest, VersionedHeadersFollowTheTablesOfKnownVersions) {
  const struct {
    const char* what;
    uint32_t size;
    uint32_t version;
    int32_t error;
  } cases[] = {
      {"current", 32, 5, kValidationOk},
      {"first", 24, 0, kValidationOk},
      {"between, at the older size", 24, 3, kValidationOk},
      {"newer, at the current size", 32, 6, kValidationOk},
      {"newer, larger", 40, 9, kValidationOk},
      {"newer, smaller than the current", 24, 6, kErrorIllegalRange},
      {"current, at the older size", 24, 5, kErrorIllegalRange},
      {"known, larger", 40, 5, kErrorIllegalRange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PayloadBuilder p;
    const size_t s = p.Struct(c.size, c.version);
    // The string at 16 lies inside even the 24-byte layout, so each row carries it and the header
    // alone decides the outcome. What follows at 24 stays zero, which the accepted larger rows
    // allow.
    p.Link(s + 16, p.String("frame"));
    ExpectResult(Validate(ValidateVersionedStruct32A, p), c.error);
  }
}

// Each initialiser writes the newest header of its table, and a struct so headed with every field
// set passes its validator.
TEST_F(TreeValidationTest, InitialisersWriteTheCurrentHeader) {
  const struct {
    const char* name;
    void* (*init)(void*);
    uint32_t size;
    uint32_t version;
  } cases[] = {
      {"ValidateVersionedStruct48A", InitStructHeader48V9, 48, 9},
      {"ValidateVersionedStruct64A", InitStructHeader64V16, 64, 16},
      {"ValidateVersionedStruct40A", InitStructHeader40V18, 40, 18},
      {"ValidateVersionedStruct48B", InitStructHeader48V13, 48, 13},
      {"ValidateVersionedStruct32A", InitStructHeader32V5, 32, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Payload w(c.name, true);
    // The initialiser below is given the start of the buffer, so the struct has to lie at offset
    // 0.
    ASSERT_EQ(w.at, 0);
    // Copy of everything behind the 8-byte header, compared after the call to show that the
    // initialiser leaves the fields alone.
    const std::vector<uint8_t> fields(w.p.bytes() + 8, w.p.bytes() + c.size);
    // The valid header is overwritten with ones first; otherwise an initialiser that wrote nothing
    // would pass.
    w.p.Put64(0, ~uint64_t{0});
    EXPECT_EQ(c.init(w.p.bytes()), w.p.bytes());
    uint32_t header[2];
    std::memcpy(header, w.p.bytes(), 8);
    EXPECT_EQ(header[0], c.size);
    EXPECT_EQ(header[1], c.version);
    EXPECT_EQ(std::vector<uint8_t>(w.p.bytes() + 8, w.p.bytes() + c.size), fields)
        << "wrote past the header";
    // The payload is whole again only if the header just written fits the fields, so this ties the
    // initialiser's size and version to the validator's table.
    Expect(Check(c.name, w), kValidationOk, -1);
  }
  PayloadBuilder p;
  // Two validators take the same 16-byte struct and differ on a null pointer at 8: one lets it
  // pass, the other reports field 1 until the pointer is set.
  const size_t s = p.Struct(16);
  ExpectResult(Validate(ValidateStruct16HE, p), kValidationOk);
  ExpectResult(Validate(ValidateStruct16HC, p), kErrorUnexpectedNull, 1);
  p.Link(s + 8, p.Struct(16));
  ExpectResult(Validate(ValidateStruct16HC, p), kValidationOk);
}

// --- check orders ---------------------------------------------------------------------------------

TEST_F(TreeValidationTest, OrderTablesDecideWhichErrorIsReported) {
  // Rows with two faults show which check comes first, since only the first failure is reported.
  // In ValidateStruct136HA a 7 at 100 alone is an enum error, but together with a bad pointer at
  // 104 the pointer is reported, so the enum is checked later although it lies earlier.
  // ValidateStruct96HA looks at field 7, then the enum at 28, then field 14. Reordering checks in
  // a validator changes these results even when it still refuses the same payloads.
  RunCorruptions({
      {"7 at 100", "ValidateStruct136HA", true, {U32("ValidateStruct136HA", 100, 7)},
       kErrorUnknownEnumValue, -1},
      {"7 at 100 and a bad pointer at 104", "ValidateStruct136HA", true,
       {U32("ValidateStruct136HA", 100, 7), Ptr("ValidateStruct136HA", 104, kHighOffset)},
       kErrorIllegalPointer, -1},
      {"3 at 32 and null field 10", "ValidateStruct136HA", false,
       {U32("ValidateStruct136HA", 32, 3), Ptr("ValidateStruct136HA", 40, 0)},
       kErrorUnknownEnumValue, -1},
      {"null field 10", "ValidateStruct136HA", false, {Ptr("ValidateStruct136HA", 40, 0)},
       kErrorUnexpectedNull, 10},
      {"unset handle and null strings", "ValidateStruct48HA", false,
       {U32("ValidateStruct48HA", 8, kNone), Ptr("ValidateStruct48HA", 16, 0)},
       kErrorUnexpectedNull, 1},
      {"5 at 28 and a bad array at 32", "ValidateGpuConfigRecord", false,
       {U32("ValidateGpuConfigRecord", 28, 5), Ptr("ValidateGpuConfigRecord", 32, kHighOffset)},
       kErrorIllegalPointer, -1},
      {"5 at 28 and null names", "ValidateGpuConfigRecord", false,
       {U32("ValidateGpuConfigRecord", 28, 5), Ptr("ValidateGpuConfigRecord", 72, 0)},
       kErrorUnknownEnumValue, -1},
      {"null names", "ValidateGpuConfigRecord", false, {Ptr("ValidateGpuConfigRecord", 72, 0)},
       kErrorUnexpectedNull, 51},
      {"3 at 80 and a bad pointer at 56", "ValidateStruct88HA", true,
       {U32("ValidateStruct88HA", 80, 3), Ptr("ValidateStruct88HA", 56, kHighOffset)},
       kErrorIllegalPointer, -1},
      {"3 at 80", "ValidateStruct88HA", true, {U32("ValidateStruct88HA", 80, 3)},
       kErrorUnknownEnumValue, -1},
      {"3 at 28 and null field 7", "ValidateStruct96HA", false,
       {U32("ValidateStruct96HA", 28, 3), Ptr("ValidateStruct96HA", 56, 0)},
       kErrorUnexpectedNull, 7},
      {"3 at 28 and null field 14", "ValidateStruct96HA", false,
       {U32("ValidateStruct96HA", 28, 3), Ptr("ValidateStruct96HA", 64, 0)},
       kErrorUnknownEnumValue, -1},
      {"3 at 12 and null field 7", "ValidateStruct88Q", false,
       {U32("ValidateStruct88Q", 12, 3), Ptr("ValidateStruct88Q", 64, 0)},
       kErrorUnexpectedNull, 7},
      {"3 at 12", "ValidateStruct88Q", true, {U32("ValidateStruct88Q", 12, 3)},
       kErrorUnknownEnumValue, -1},
      {"16 at 8 and null field 3", "ValidateStruct64HA", false,
       {U32("ValidateStruct64HA", 8, 16), Ptr("ValidateStruct64HA", 16, 0)},
       kErrorUnknownEnumValue, -1},
      {"4 at 52 and a bad float array", "ValidateStruct64HA", true,
       {U32("ValidateStruct64HA", 52, 4), Ptr("ValidateStruct64HA", 40, kHighOffset)},
       kErrorIllegalPointer, -1},
  });
}

TEST_F(TreeValidationTest, SingleCorruptionsGiveTheirCodeAndField) {
  // The flag after the validator's name chooses between a payload with every field set (true) and
  // one whose optional pointers stay null (false), so a row with no corruption shows that those
  // nulls are accepted. A name with a number behind a dot, such as ValidateStruct224.176, aims at
  // the record belonging to the field at that offset. An inline union is made null by zeroing its
  // first word, its size.
  RunCorruptions({
      {"null at 216", "ValidateStruct224", false, {}, kValidationOk, -1},
      {"null string in field 6", "ValidateStruct224", false, {Ptr("ValidateStruct224", 40, 0)},
       kErrorUnexpectedNull, 6},
      {"null string in field 18", "ValidateStruct224", false, {Ptr("ValidateStruct224", 136, 0)},
       kErrorUnexpectedNull, 18},
      {"null string in field 21", "ValidateStruct224", false, {Ptr("ValidateStruct224", 152, 0)},
       kErrorUnexpectedNull, 21},
      {"4 at 20 of field 29", "ValidateStruct224", false, {U32("ValidateStruct224.176", 20, 4)},
       kErrorUnknownEnumValue, -1},
      {"3 at 24 of field 29", "ValidateStruct224", false, {U32("ValidateStruct224.176", 24, 3)},
       kValidationOk, -1},
      {"4 at 8 of field 5", "ValidateStruct88P", false, {U32("ValidateStruct88P.24", 8, 4)},
       kErrorUnknownEnumValue, -1},
      {"field 11 of 16 bytes", "ValidateStruct88P", false, {U32("ValidateStruct88P.72", 0, 16)},
       kErrorIllegalRange, -1},
      {"every pointer null", "ValidateStruct192P", false, {}, kValidationOk, -1},
      {"4 at 8 at 88", "ValidateStruct192P", true, {U32("ValidateStruct192P.88", 8, 4)},
       kErrorUnknownEnumValue, -1},
      {"null at 24", "ValidateStruct40HD", false, {}, kValidationOk, -1},
      {"null at 16", "ValidateStruct40HD", false, {Ptr("ValidateStruct40HD", 16, 0)},
       kErrorUnexpectedNull, 2},
      {"null union at 16", "ValidateStruct32HH", false, {U32("ValidateStruct32HH", 16, 0)},
       kErrorUnexpectedNull, 2},
      {"header of 8 at 40", "ValidateStruct88HA", true, {U32("ValidateBoxedStruct16", 0, 8)},
       kErrorIllegalRange, -1},
      {"null at 8", "ValidateStruct16HA", false, {}, kValidationOk, -1},
      {"null at 8", "ValidateStruct24HG", false, {Ptr("ValidateStruct24HG", 8, 0)},
       kErrorUnexpectedNull, 1},
      {"null at 8", "ValidateOneRefStructT", false, {Ptr("ValidateOneRefStructT", 8, 0)},
       kErrorUnexpectedNull, 1},
      {"null field 4", "ValidateStruct72P", false, {Ptr("ValidateStruct72P", 32, 0)},
       kErrorUnexpectedNull, 4},
      {"null union", "ValidateStruct72P", false, {U32("ValidateStruct72P", 48, 0)},
       kErrorUnexpectedNull, 6},
      {"4 at 12", "ValidateStruct16HO", false, {U32("ValidateStruct16HO", 12, 4)},
       kErrorUnknownEnumValue, -1},
      {"3 at 12, garbage at 8", "ValidateStruct16HO", false,
       {U32("ValidateStruct16HO", 12, 3), U32("ValidateStruct16HO", 8, 0xFFFFFFFF)},
       kValidationOk, -1},
  });
}

// Where the pointer field at `field` of the payload points.
size_t TargetOf(Payload& w, size_t field) {
  // Pointers are stored as a distance from their own field: a field at 16 holding 32 points at 48.
  // A null field holds 0 and would give back its own position, so callers pass fields that are
  // set.
  uint64_t offset = 0;
  std::memcpy(&offset, w.p.bytes() + field, 8);
  return field + offset;
}

TEST_F(TreeValidationTest, ElementsOfTheBlocksArrays) {
  {
    // ValidateStruct48HA's one union element, tag 0 as written, then tag 3.
    Payload w("ValidateStruct48HA", true);
    // The elements start behind the array's 8-byte header. An inline union holds its size at 0 and
    // its tag at 4.
    const size_t element = TargetOf(w, 40) + 8;
    Expect(Check("ValidateStruct48HA", w), kValidationOk, -1);
    w.p.Put32(element + 4, 3);
    Expect(Check("ValidateStruct48HA", w), kErrorUnknownUnionTag, -1);
    // With size 0 the element counts as null and the tag, still 3, no longer matters: the error
    // changes from unknown tag to unexpected null.
    w.p.Put32(element, 0);
    const testing::Outcome o = Check("ValidateStruct48HA", w);
    Expect(o, kErrorUnexpectedNull, -1);
    EXPECT_EQ(o.text, "array of 1 elements holds an invalid element at 0");
  }
  {
    // ValidateStruct40HK's 32-bit values are checked by the 0 to 16 range.
    Payload w("ValidateStruct40HK", true);
    const size_t values = TargetOf(w, 16);
    // Low byte of the array's count. There is a single value, so the one at values + 8 is the only
    // one to change.
    ASSERT_EQ(w.p.bytes()[values + 4], 1);
    w.p.Put32(values + 8, 16);
    Expect(Check("ValidateStruct40HK", w), kValidationOk, -1);
    w.p.Put32(values + 8, 17);
    Expect(Check("ValidateStruct40HK", w), kErrorUnknownEnumValue, -1);
  }
}

TEST_F(TreeValidationTest, HandlesOfTheBlockAreClaimedOnce) {
  // ValidateStruct40HH claims its nullable handle at 12 before its pointers.
  Payload w("ValidateStruct40HH", true);
  ASSERT_EQ(w.writer.handles(), 1u);
  {
    ValidationContext context(w.p.data(), w.p.size(), 1);
    // Takes the payload's only handle beforehand, so the validator's own claim on index 0 is the
    // second one and is refused.
    ASSERT_TRUE(context.ClaimHandleIndex(0));
    EXPECT_FALSE(FindValidator("ValidateStruct40HH")(w.p.data(), &context));
    EXPECT_EQ(context.error(), kErrorIllegalRange);
  }
  // Nulling the pointer at 16 makes the validator fail at field 3. The new context starts with
  // handle 0 unclaimed, so a claim found afterwards was made by the validator.
  w.p.Put64(16, 0);
  ValidationContext context(w.p.data(), w.p.size(), 1);
  EXPECT_FALSE(FindValidator("ValidateStruct40HH")(w.p.data(), &context));
  EXPECT_EQ(context.error_field(), 3);
  EXPECT_FALSE(context.ClaimHandleIndex(0));  // claimed before field 3 was looked at
}

// --- shapes ---------------------------------------------------------------------------------------

TEST_F(TreeValidationTest, PackedBitArrays) {
  // Accepts exactly two elements: in the table below a count of 3 is a header error even though
  // three bits fit the same single byte.
  const ArrayValidateParams two = {2, 0, nullptr, nullptr, nullptr};
  // An array needs 8 header bytes plus its bits rounded up to whole bytes: 8 bits fit in 9 bytes,
  // 9 bits need 10. The count 0xFFFFFFF9 is the first for which adding 7 to round up no longer
  // fits 32 bits, and it must be refused as a bad header instead of wrapping to a small size. One
  // less passes the header check and fails because the payload has 16 bytes.
  const struct {
    uint32_t byte_size;
    uint32_t count;
    const ArrayValidateParams* params;
    int32_t error;
  } cases[] = {
      {8, 0, &DefaultArrayParams, kValidationOk},
      {10, 9, &DefaultArrayParams, kValidationOk},
      {9, 9, &DefaultArrayParams, kErrorArrayHeader},
      {9, 8, &DefaultArrayParams, kValidationOk},
      {0xFFFFFFFF, 0xFFFFFFF9, &DefaultArrayParams, kErrorArrayHeader},
      {0xFFFFFFFF, 0xFFFFFFF8, &DefaultArrayParams, kErrorIllegalRange},  // past the data
      {9, 3, &two, kErrorArrayHeader},
      {9, 2, &two, kValidationOk},
      {24, 9, &DefaultArrayParams, kErrorIllegalRange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.byte_size) + "/" + std::to_string(c.count));
    PayloadBuilder p;
    p.Allocate(16);
    p.Put32(0, c.byte_size);
    p.Put32(4, c.count);
    ValidationContext context(p.data(), p.size());
    EXPECT_EQ(ValidateBitArray(p.data(), &context, c.params), c.error == kValidationOk);
    EXPECT_EQ(context.error(), c.error);
    if (c.error == kValidationOk) {
      // The claim ends at the exact byte size, for instance at 10, and is not rounded up to a
      // multiple of 8.
      EXPECT_EQ(context.claimed_end, context.data_begin() + c.byte_size);
    }
  }
  PayloadBuilder misaligned;
  misaligned.Allocate(24);
  ValidationContext context(misaligned.data(), misaligned.size());
  // The header at 4 is all zero bytes, yet the alignment is what gets reported, so it is checked
  // before the header is judged.
  EXPECT_FALSE(ValidateBitArray(misaligned.at(4), &context, &DefaultArrayParams));
  EXPECT_EQ(context.error(), kErrorMisaligned);
}

// A map of `keys` keys and `values` values whose elements `write` fills (given the element's slot).
template <typename Write>
PayloadBuilder Map(uint32_t keys, uint32_t key_width, uint32_t values, Write&& write) {
  // The key array and what its keys point to are laid out before the value array, the order in
  // which a validator walks them. The tests can therefore expect claimed_end to reach the end of
  // the payload. The counts are independent, which allows maps that do not match up.
  PayloadBuilder p;
  const size_t map = p.Allocate(24);
  p.Put32(map, 24);
  const size_t k = p.Array(keys, key_width);
  p.Link(map + 8, k);
  for (uint32_t i = 0; i < keys; ++i) write(p, k + 8 + i * key_width, true);
  const size_t v = p.Array(values, 8);
  p.Link(map + 16, v);
  for (uint32_t i = 0; i < values; ++i) write(p, v + 8 + i * 8, false);
  return p;
}

TEST_F(TreeValidationTest, MapCountsAreComparedAfterBothArrays) {
  // Describes the key array, whose elements are strings.
  const ArrayValidateParams string_keys = {0, 0, &StringArrayParams, nullptr, nullptr};
  // The string-map tree node's second map: string keys, child nodes as values.
  for (const auto& [keys, values, error] : std::vector<std::tuple<uint32_t, uint32_t, int32_t>>{
           {2, 2, kValidationOk}, {3, 2, kErrorMapCountMismatch}}) {
    SCOPED_TRACE(keys);
    // A child node with neither map fails with 8 ...
    PayloadBuilder p = Map(keys, 8, values, [](PayloadBuilder& b, size_t slot, bool key) {
      b.Link(slot, key ? b.String("k") : b.Struct(24));
    });
    ValidationContext bad_node(p.data(), p.size());
    EXPECT_FALSE(ValidateStringToTreeNodeArrayMap(p.data(), &bad_node, &string_keys));
    // This holds for three keys and two values as well: the child's missing map is found while the
    // values are walked, before the counts are compared.
    EXPECT_EQ(bad_node.error(), kErrorUnexpectedNull) << bad_node.error_text();
    EXPECT_EQ(bad_node.error_field(), 1);
    // ... so each child gets two empty maps of its own.
    PayloadBuilder q = Map(keys, 8, values, [](PayloadBuilder& b, size_t slot, bool key) {
      if (key) {
        b.Link(slot, b.String("k"));
        return;
      }
      // An empty map is still a full 24-byte struct with two arrays of count 0. Neither the map
      // pointers of a node nor the array pointers of a map are left null.
      const size_t node = b.Struct(24);
      b.Link(slot, node);
      for (const size_t field : {node + 8, node + 16}) {
        const size_t inner = b.Allocate(24);
        b.Put32(inner, 24);
        b.Link(field, inner);
        b.Link(inner + 8, b.Array(0, 8));
        b.Link(inner + 16, b.Array(0, 8));
      }
    });
    ValidationContext context(q.data(), q.size());
    // Each key is the same string "k", and the case with two of each still passes, so equal keys
    // are not an error here.
    EXPECT_EQ(ValidateStringToTreeNodeArrayMap(q.data(), &context, &string_keys),
              error == kValidationOk);
    EXPECT_EQ(context.error(), error) << context.error_text();
    EXPECT_EQ(context.claimed_end, context.data_begin() + q.size()) << "both arrays were walked";
    // The same map as a node's second field.
    PayloadBuilder n;
    const size_t node = n.Struct(24);
    const size_t texts = n.Allocate(24);
    n.Put32(texts, 24);
    n.Link(node + 8, texts);
    n.Link(texts + 8, n.Array(0, 8));
    n.Link(texts + 16, n.Array(0, 8));
    // Everything so far adds up to 64 bytes (24 + 24 + 8 + 8), a multiple of 8, so the next
    // allocation starts exactly here and the link can be made before it.
    const size_t children = n.size();
    n.Link(node + 16, children);
    const size_t grown = n.Allocate(q.size());
    // Pointers are relative to their own field, so the bytes of q stay valid at their new position
    // without any adjustment.
    std::memcpy(n.bytes() + grown, q.bytes(), q.size());
    ExpectResult(Validate(ValidateStringMapTreeNode, n), error);
  }
  // 32-bit keys, arrays of arrays of ValidateStruct32HC pointers.
  for (const auto& [keys, values, error] : std::vector<std::tuple<uint32_t, uint32_t, int32_t>>{
           {2, 2, kValidationOk}, {3, 2, kErrorMapCountMismatch}}) {
    // Keys are left at 0 and each value is an empty array, so the counts are the only thing that
    // can be wrong.
    PayloadBuilder p = Map(keys, 4, values, [](PayloadBuilder& b, size_t slot, bool key) {
      if (!key) b.Link(slot, b.Array(0, 8));
    });
    ValidationContext context(p.data(), p.size());
    EXPECT_EQ(ValidateInt32ToArrayArrayMap(p.data(), &context, &DefaultArrayParams),
              error == kValidationOk);
    EXPECT_EQ(context.error(), error);
    EXPECT_EQ(context.claimed_end, context.data_begin() + p.size());
  }
}

// A chain of `links` ValidateStruct72P records, each pointing at the next through its field at 40.
// Record k is entered at depth k and follows its field 4 at k + 1, so 199 records fit.
PayloadBuilder Chain(int links, size_t* field) {
  // The payload opens with a lone 8-byte pointer to the first record, returned through field,
  // because the validator under test is handed a pointer field and not a record.
  PayloadBuilder p;
  *field = p.Allocate(8);
  size_t previous = *field;
  for (int i = 0; i < links; ++i) {
    const size_t s = p.Struct(72);
    p.Link(previous, s);
    p.Link(s + 8, p.String("a"));
    p.Link(s + 24, p.String("b"));
    p.Link(s + 32, p.Struct(16));
    p.Union(s + 48, 0);  // a plain dynamic value
    // The next round links its record here. The last record's field stays null, which ends the
    // chain.
    previous = s + 40;
  }
  return p;
}

TEST_F(TreeValidationTest, SelfChainingRecordsAreBoundedByTheDepthLimit) {
  for (const auto& [links, error] : std::vector<std::pair<int, int32_t>>{
           {1, kValidationOk}, {100, kValidationOk}, {199, kValidationOk},
           {200, kErrorMaxRecursion}, {240, kErrorMaxRecursion}}) {
    SCOPED_TRACE(links);
    size_t field = 0;
    const PayloadBuilder p = Chain(links, &field);
    ValidationContext context(p.data(), p.size());
    EXPECT_EQ(ValidateStruct72PRef(p.at(field), &context), error == kValidationOk);
    EXPECT_EQ(context.error(), error) << context.error_text();
    // Holds for refused chains too: each level has to undo its own increment while the error
    // passes back out.
    EXPECT_EQ(context.depth, 0);
  }
}

TEST_F(TreeValidationTest, UnionsOfTheBlocks) {
  // A known tag without data is reported as the field numbered one above the tag, so tag 3 gives
  // field 4. The lowest unknown tag equals the number of alternatives: 4 is refused by
  // ValidateFourRefUnion, 2 by the unions of two.
  testing::RunUnionTagCases({
      {"tag 4", ValidateFourRefUnion, 4, kErrorUnknownUnionTag, -1},
      {"tag 3, no data", ValidateFourRefUnion, 3, kErrorUnexpectedNull, 4},
      {"tag 0, no data", ValidateFourRefUnion, 0, kErrorUnexpectedNull, 1},
      {"tag 3", ValidateUnionHB, 3, kErrorUnknownUnionTag, -1},
      {"tag 2, no data", ValidateUnionHB, 2, kErrorUnexpectedNull, 3},
      {"tag 3", ValidateUnionHA, 3, kErrorUnknownUnionTag, -1},
      {"tag 0, no data", ValidateUnionHA, 0, kErrorUnexpectedNull, 1},
      {"tag 1, no data", ValidateUnionHA, 1, kErrorUnexpectedNull, 2},
      {"tag 2", ValidateTwoBoxedStructUnion, 2, kErrorUnknownUnionTag, -1},
      {"tag 1, no data", ValidateTwoBoxedStructUnion, 1, kErrorUnexpectedNull, 2},
      {"tag 2", ValidateHandleStructOrRefUnion, 2, kErrorUnknownUnionTag, -1},
  });
  // An array of inline ValidateUnionHA takes no null element with the default params.
  PayloadBuilder p;
  // Elements are 16 bytes each, at 8 and 24. The second is left zero and so is null, while the
  // first is made valid to let the walk get as far as index 1.
  const size_t array = p.Array(2, 16);
  p.Union(array + 8, 0);
  const size_t record = p.Struct(32);  // tag 0's record, its interface the message's handle 0
  p.Link(array + 16, record);
  // One handle is offered because the first element's record refers to index 0; without it the
  // walk would stop at element 0.
  ValidationContext null_element(p.data(), p.size(), 1);
  EXPECT_FALSE(ValidateUnionHAArray(p.data(), &null_element, &DefaultArrayParams));
  EXPECT_EQ(null_element.error(), kErrorUnexpectedNull);
  EXPECT_NE(null_element.error_text().find("at 1"), std::string::npos) << null_element.error_text();
}

TEST_F(TreeValidationTest, ArraysOfArraysDoNotRaiseTheDepth) {
  PayloadBuilder p;
  const size_t outer = p.Array(1, 8);
  const size_t inner = p.Array(1, 8);
  p.Link(outer + 8, inner);
  const size_t hc = p.Struct(32);
  p.Link(inner + 8, hc);
  const size_t e = p.Struct(16);
  p.Link(hc + 8, e);
  p.Link(e + 8, p.String("u"));
  p.Link(hc + 16, p.Struct(16));
  p.Link(hc + 24, p.Array(0, 8));
  // Fixes the array parameters, since Validate calls its validator with the data and the context
  // only.
  auto arrays = [](const void* d, ValidationContext* c) {
    return ValidateStruct32HCArrayArray(d, c, &DefaultArrayParams);
  };
  // The struct is entered one deeper and its pointers two: from 198 they reach 200.
  ExpectResult(Validate(arrays, p, 198), kValidationOk);
  // From 199 the struct is entered at 200 and its pointers would need 201, one past the limit. If
  // the two arrays counted as levels, the start at 198 would fail as well.
  ExpectResult(Validate(arrays, p, 199), kErrorMaxRecursion);
  p.Put64(inner + 8, 0);
  ExpectResult(Validate(arrays, p), kErrorUnexpectedNull);
}

// --- enums ----------------------------------------------------------------------------------------

TEST_F(TreeValidationTest, EnumFieldEdges) {
  // Each row gives a validator, the offset of an enum field, values it accepts and values it
  // refuses. The accepted one is the highest allowed and the first refused one lies just above it;
  // 0xFFFFFFFF stands for -1 and covers the lower bound.
  testing::RunEnumEdges({
      {"ValidateStruct136HA", 32, {2}, {3, 0xFFFFFFFF}},
      {"ValidateStruct136HA", 100, {6}, {7}},
      {"ValidateStruct64HA", 8, {15}, {16}},
      {"ValidateStruct16P", 12, {9}, {10}},
      {"ValidateStruct80P", 72, {3}, {4}},
      {"ValidateStruct24Z", 16, {3}, {4}},
      {"ValidateGpuConfigRecord", 60, {4}, {5, 0xFFFFFFFF}},
      {"ValidateGpuConfigRecord", 64, {2}, {3}},
      {"ValidateStruct56P", 8, {5}, {6}},
      {"ValidateStruct48P", 8, {4}, {5}},
  });
}

TEST_F(TreeValidationTest, EnumChecks) {
  const struct {
    const char* name;
    bool (*check)(int32_t, ValidationContext*);
    int32_t highest;
  } ranges[] = {
      {"CheckEnumRange0To29J", CheckEnumRange0To29J, 29},
      {"CheckEnumRange0To2MA", CheckEnumRange0To2MA, 2},
      {"CheckEnumRange0To16H", CheckEnumRange0To16H, 16},
      {"CheckEnumRange0To5P", CheckEnumRange0To5P, 5},
      {"CheckEnumRange0To3P", CheckEnumRange0To3P, 3},
      {"CheckEnumRange0To9P", CheckEnumRange0To9P, 9},
  };
  // The checks receive the value itself, so an empty payload is enough to make a context.
  PayloadBuilder p;
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.name);
    // Both ends of the range and the nearest value outside each: for a highest value of 2 these
    // are 0, 2, 3 and -1.
    for (const int32_t value : {0, r.highest, r.highest + 1, -1}) {
      ValidationContext context(p.data(), p.size());
      const bool accepted = value >= 0 && value <= r.highest;
      EXPECT_EQ(r.check(value, &context), accepted) << value;
      EXPECT_EQ(context.error(), accepted ? kValidationOk : kErrorUnknownEnumValue);
    }
  }
  // This enum has gaps, so a range check is not enough: 100 is unknown although 4738 is known.
  // Values below 0 and far above the last one must be refused as well.
  EXPECT_TRUE(IsKnownEnumValueMA(0));
  EXPECT_TRUE(IsKnownEnumValueMA(4738));
  EXPECT_FALSE(IsKnownEnumValueMA(100));
  EXPECT_FALSE(IsKnownEnumValueMA(4739));
  EXPECT_FALSE(IsKnownEnumValueMA(-1));
  EXPECT_FALSE(IsKnownEnumValueMA(INT32_MAX));
  int known = 0;
  // Goes through every value up to the highest known one and requires the plain lookup and the
  // reporting check to agree, with one report for each refusal.
  for (int32_t v = 0; v < 4739; ++v) {
    ValidationContext context(p.data(), p.size());
    const bool by_table = IsKnownEnumValueMA(v);
    EXPECT_EQ(CheckEnumKnownMA(v, &context), by_table) << v;
    EXPECT_EQ(context.report_count(), by_table ? 0 : 1);
    known += by_table;
  }
  // The sum is 3390, so 1349 of the 4739 values tried are unknown. Adding or removing a value in
  // the table changes this total.
  EXPECT_EQ(known, 100 + 411 + 424 + 1 + 848 + 1000 + 605 + 1);
}

TEST(EnumTextsTest, NamesFallbacksStreamsAndTraceArguments) {
  std::string text;
  // The text is replaced, not appended to: the same string is used again for the following calls
  // and holds only the latest result.
  EnumToTextJA(&text, 20);
  EXPECT_EQ(text, "phi");
  EnumToTextJA(&text, 21);
  EXPECT_EQ(text, "JA value 21");
  EnumToTextJA(&text, -1);
  EXPECT_EQ(text, "JA value -1");
  // The name lookup returns null for an unknown value, while the text function above falls back to
  // the number. Callers of the lookup have to test for null.
  EXPECT_EQ(EnumNameJA(21), nullptr);
  std::set<std::string> names;
  for (const int32_t v : {0, 1, 8}) {
    ASSERT_NE(EnumNameJB(v), nullptr);
    names.insert(EnumNameJB(v));
  }
  // A set drops duplicates, so three entries mean that the three values have different names.
  EXPECT_EQ(names.size(), 3u);
  EnumToTextJB(&text, 9);
  EXPECT_EQ(text, "JB value 9");
  EXPECT_STREQ(GetEnumNameMA(3), "stopped");
  EXPECT_EQ(GetEnumNameMA(4), nullptr);
  EnumToTextMA(&text, 4);
  EXPECT_EQ(text, "MA value 4");

  // Every stream writer returns its stream, so writes chain.
  std::ostringstream stream;
  std::ostream& same = StreamEnumTextJA(stream, 0);
  EXPECT_EQ(&same, &stream);
  // The innermost call writes first, so the output follows the nesting from the inside out: 2
  // gives "always", then 9 gives "JD value 9", and the outermost call ends with "KD value 7".
  StreamEnumTextKD(StreamEnumTextKC(StreamEnumTextKB(StreamEnumTextKA(
      StreamEnumTextMC(StreamEnumTextMB(StreamEnumTextMA(StreamEnumTextJD(StreamEnumTextJC(
          same << " ", 2) << " ", 9) << " ", 2) << " ", 1) << " ", 4) << " ", 0) << " ", 3)
          << " ", 1) << " ", 7);
  EXPECT_EQ(stream.str(), "alpha always JD value 9 high on five unset read-write open KD value 7");

  // The trace writers append the text as field 6 of the argument message.
  tracing::proto::HeapBufferedMessage message;
  // The four writers below share this message, so each call adds one more entry behind those
  // already there. Unknown values are written too, with their fallback text.
  tracing::TraceArgWriter writer{message.get(), nullptr};
  WriteEnumTraceArgJB(&writer, 4);
  WriteEnumTraceArgJB(&writer, 12);
  TraceEnumTextMB(&writer, 1);
  TraceEnumTextMA(&writer, 7);
  EXPECT_EQ(tracing::testing::DecodeRaw(message.SerializeAsArray()).value_or("refused"),
            "6: \"blue\"\n6: \"JB value 12\"\n6: \"starting\"\n6: \"MB value 7\"\n");
}

}  // namespace
}  // namespace ipc::bindings
