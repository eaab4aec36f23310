// The validators of the handle- and endpoint-carrying records, the nested and standalone record
// groups, the 240-byte block, block three and the first block's larger structs, over payloads
// written from their rows and then corrupted one field at a time.
#include <cstring>
#include <functional>
#include <tuple>
#include <utility>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/bindings/tests/corruptions.h"
#include "ipc/bindings/tests/payload_builder.h"
#include "ipc/bindings/tests/row_writer.h"
#include "ipc/bindings/tests/test_support.h"
#include "ipc/bindings/validation/rows.h"
#include "ipc/bindings/validation/validation_context.h"
#include "ipc/bindings/validators.h"

namespace ipc::bindings {
namespace {

using testing::Check;
using testing::Corruption;
using testing::Expect;
using testing::kHighOffset;
using testing::kNone;
using testing::Outcome;
using testing::Payload;
using testing::PayloadBuilder;
using testing::Ptr;
using testing::RowWriter;
using testing::RunCorruptions;
using testing::U32;

// Runs the record validators over payloads built in memory and checks which error they report, for
// which field, and what they had claimed by then. Payload writes a struct from its registered row,
// while PayloadBuilder lays out shapes by hand where the row is not enough. A ValidationContext
// holds the outcome, the nesting depth and the claims on memory, handles and endpoints, so the
// tests take a new one for a new run. Tables of corruptions cover single fields and also pairs of
// them, where the reported error reveals which check comes first.
class RecordValidationTest : public ::testing::Test {
 protected:
  // googletest calls this once before the first test of the suite, so the tests can rely on the
  // setup without repeating it.
  static void SetUpTestSuite() { testing::EnsureTestSetUp(); }
};

// Every registered struct, written from its row once with only what must be set and once with
// every field set, passes its validator. The structs that cannot be written are those whose
// non-nullable fields lead to outside unions, which refuse any value.
TEST_F(RecordValidationTest, EveryStructWrittenFromItsRowPasses) {
  // Gathers the structs that could not be written, with the validator that stood in the way, to be
  // compared as a whole at the end.
  std::set<std::string> unsatisfied;
  int checked = 0;
  for (const std::string& name : RegisteredStructNames()) {
    // rfind with start 0 can match at the beginning only, so this is a prefix test.
    if (name.rfind("Test", 0) == 0) continue;  // the test tables' own shapes
    for (bool fill : {false, true}) {
      SCOPED_TRACE(name + (fill ? " (every field set)" : " (only what must be set)"));
      Payload w(name, fill);
      // A negative position means that the row could not be written. The break then skips the
      // remaining form, so a struct adds at most one entry, and the entry's wording tells which
      // form failed.
      if (w.at < 0) {
        unsatisfied.insert(name + (fill ? " set whole needs " : " needs ") + w.writer.unsatisfied());
        break;
      }
      // The context is told how many handles and endpoints the writer used; with smaller counts,
      // valid indexes would be refused as out of range.
      ValidationContext context(w.p.data(), w.p.size(), w.writer.handles(), w.writer.endpoints());
      EXPECT_TRUE(FindValidator(name)(w.p.data(), &context))
          << context.error() << " field " << context.error_field() << ": " << context.error_text();
      // A validator has to undo its depth count on the way out, or later siblings would reach the
      // recursion limit too early.
      EXPECT_EQ(context.depth, 0);
      ++checked;
    }
  }
  // Guards against a registry that is empty or nearly so, with which the loop would pass without
  // testing much. The count is of payloads, so a struct written in both forms counts twice.
  EXPECT_GT(checked, 300);
  // The entry reads "needs" and not "set whole needs", because the struct fails in its smallest
  // form already. Another struct that cannot be written must be listed here.
  const std::set<std::string> expected = {
      "ValidateStruct32MB needs ValidateOutsideUnionMA",
  };
  EXPECT_EQ(unsatisfied, expected);
}


// --- single corruptions ---------------------------------------------------------------------------

TEST_F(RecordValidationTest, SingleCorruptionsGiveTheirCodeAndField) {
  // A row gives a label, the validator, whether all fields are set, the changes, the expected
  // error and its field, with -1 for an error that names none. Rows without changes are the valid
  // starting points. A change may name a nested struct, as ValidateStruct24Q within
  // ValidateStruct24S. Handle 0 at both 8 and 12 of ValidateStruct24V fails because an index can
  // be claimed once. Rows with two changes pin the order: in ValidateStruct152KA the bad string at
  // 104 wins over the enum at 100, while in ValidateStruct168MA the enum at 12 wins over the null
  // at 48.
  RunCorruptions({
      // Handles and endpoints.
      {"no handle at 12", "ValidateStruct24V", false, {}, kValidationOk, -1},
      {"a handle at 12", "ValidateStruct24V", true, {}, kValidationOk, -1},
      {"no handle at 8", "ValidateStruct24V", false, {U32("ValidateStruct24V", 8, kNone)},
       kErrorUnexpectedNull, 1},
      {"one handle at 8 and 12", "ValidateStruct24V", true, {U32("ValidateStruct24V", 12, 0)},
       kErrorIllegalRange, -1},
      {"no handle at 12", "ValidateStruct16V", false, {U32("ValidateStruct16V", 12, kNone)},
       kErrorUnexpectedNull, 2},
      {"no endpoint at 8", "ValidateStruct16W", false, {U32("ValidateStruct16W", 8, kNone)},
       kErrorUnexpectedNull, 1},
      {"no receiver at 16", "ValidateAssociatedPairStruct", false,
       {U32("ValidateAssociatedPairStruct", 16, kNone)}, kErrorUnexpectedNull, 2},
      {"no endpoint at 12", "ValidateStruct56Q", false, {}, kValidationOk, -1},
      {"null at 32", "ValidateStruct48U", false, {}, kValidationOk, -1},
      {"null at 40", "ValidateStruct48U", false, {Ptr("ValidateStruct48U", 40, 0)},
       kErrorUnexpectedNull, 6},
      {"no handle at 28", "ValidateStruct48U", false, {U32("ValidateStruct48U", 28, kNone)},
       kErrorUnexpectedNull, 4},
      {"no handle in the nested record", "ValidateStruct24S", false,
       {U32("ValidateStruct24Q", 16, kNone)}, kErrorUnexpectedNull, 2},
      {"no interface at 20", "ValidateStruct32MG", false, {U32("ValidateStruct32MG", 20, kNone)},
       kErrorUnexpectedNull, 3},
      {"no handle at 8", "ValidateStruct40MA", false, {}, kValidationOk, -1},
      {"null map in field 2", "ValidateStruct40MA", false, {Ptr("ValidateStruct40MA", 16, 0)},
       kErrorUnexpectedNull, 2},
      {"null map in field 3", "ValidateStruct40MA", false, {Ptr("ValidateStruct40MA", 24, 0)},
       kErrorUnexpectedNull, 3},
      {"unset handle", "ValidateStruct16KN", false, {}, kValidationOk, -1},
      {"unset handle", "ValidateStruct16KH", false, {U32("ValidateStruct16KH", 8, kNone)},
       kErrorUnexpectedNull, 1},
      // Nulls, strings and orders.
      {"null at 16 and 5 at 12", "ValidateStruct48KE", false,
       {Ptr("ValidateStruct48KE", 16, 0), U32("ValidateStruct48KE", 12, 8)},
       kErrorUnexpectedNull, 2},
      {"6 at 100 and a bad string at 104", "ValidateStruct152KA", true,
       {U32("ValidateStruct152KA", 100, 6), Ptr("ValidateStruct152KA", 104, kHighOffset)},
       kErrorIllegalPointer, -1},
      {"6 at 100", "ValidateStruct152KA", true, {U32("ValidateStruct152KA", 100, 6)},
       kErrorUnknownEnumValue, -1},
      {"4 at 164 and null field 26", "ValidateStruct240MA", false,
       {U32("ValidateStruct240MA", 164, 4), Ptr("ValidateStruct240MA", 176, 0)},
       kErrorUnexpectedNull, 26},
      {"8 at 48", "ValidateStruct240MA", false, {U32("ValidateStruct240MA", 48, 8)},
       kErrorUnknownEnumValue, -1},
      {"8 at 52", "ValidateStruct240MA", false, {U32("ValidateStruct240MA", 52, 8)},
       kValidationOk, -1},
      {"9 at 52 and a bad array at 56", "ValidateStruct240MA", false,
       {U32("ValidateStruct240MA", 52, 9), Ptr("ValidateStruct240MA", 56, kHighOffset)},
       kErrorIllegalPointer, -1},
      {"2 at 20", "ValidateStruct32MA", false, {U32("ValidateStruct32MA", 20, 2)},
       kErrorUnknownEnumValue, -1},
      {"null field 4", "ValidateStruct32MA", false, {Ptr("ValidateStruct32MA", 24, 0)},
       kErrorUnexpectedNull, 4},
      {"null field 1 and 3 at 16", "ValidateStruct32MG", false,
       {Ptr("ValidateStruct32MG", 8, 0), U32("ValidateStruct32MG", 16, 3)},
       kErrorUnexpectedNull, 1},
      {"3 at 16", "ValidateStruct32MG", false, {U32("ValidateStruct32MG", 16, 3)},
       kErrorUnknownEnumValue, -1},
      {"3 at 20 and null field 3", "ValidateStruct48MB", false,
       {U32("ValidateStruct48MB", 20, 3), Ptr("ValidateStruct48MB", 24, 0)},
       kErrorUnexpectedNull, 3},
      {"2 at 36 and null field 5", "ValidateStruct48T", false,
       {U32("ValidateStruct48T", 36, 2), Ptr("ValidateStruct48T", 40, 0)},
       kErrorUnexpectedNull, 5},
      {"3 at 12 and null field 8", "ValidateStruct48GF", false,
       {U32("ValidateStruct48GF", 12, 3), Ptr("ValidateStruct48GF", 40, 0)},
       kErrorUnexpectedNull, 8},
      {"null field 33", "ValidateStruct248GA", true, {Ptr("ValidateStruct248GA", 144, 0)},
       kErrorUnexpectedNull, 33},
      {"null union at 40", "ValidateStruct120GA", false, {U32("ValidateStruct120GA", 40, 0)},
       kErrorUnexpectedNull, 3},
      {"-2 at 76", "ValidateStruct104GA", false, {U32("ValidateStruct104GA", 76, 0xFFFFFFFE)},
       kErrorUnknownEnumValue, -1},
      {"null value map", "ValidateStruct72GA", false, {Ptr("ValidateStruct72GA", 64, 0)},
       kErrorUnexpectedNull, 7},
      {"11 in the nested enum", "ValidateStruct32GF", false, {U32("ValidateStruct24GQ", 16, 11)},
       kErrorUnknownEnumValue, -1},
      {"10 in the nested enum", "ValidateStruct32GF", false, {U32("ValidateStruct24GQ", 16, 10)},
       kValidationOk, -1},
      {"null at 40", "ValidateStruct104MA", false, {}, kValidationOk, -1},
      {"null string in field 18", "ValidateStruct104MA", false, {Ptr("ValidateStruct104MA", 96, 0)},
       kErrorUnexpectedNull, 18},
      {"4 at 12", "ValidateStruct168MA", false,
       {U32("ValidateStruct168MA", 12, 4), Ptr("ValidateStruct168MA", 48, 0)},
       kErrorUnknownEnumValue, -1},
      {"null map in field 4", "ValidateStringMapsStruct264", false,
       {Ptr("ValidateStringMapsStruct264", 32, 0)}, kErrorUnexpectedNull, 4},
      {"null string in field 110", "ValidateStringMapsStruct264", false,
       {Ptr("ValidateStringMapsStruct264", 176, 0)}, kErrorUnexpectedNull, 110},
      {"null pointer of a single-pointer record", "ValidateOneRefStructMD", false,
       {Ptr("ValidateOneRefStructMD", 8, 0)}, kErrorUnexpectedNull, 1},
      {"null first record", "ValidateTwoPlainRefsStruct", false,
       {Ptr("ValidateTwoPlainRefsStruct", 8, 0)}, kErrorUnexpectedNull, 1},
      {"null at 24", "ValidateStruct40KB", false, {}, kValidationOk, -1},
      {"null at 32", "ValidateStruct40KB", false, {Ptr("ValidateStruct40KB", 32, 0)},
       kErrorUnexpectedNull, 4},
      {"null array", "ValidateStruct16MF", false, {Ptr("ValidateStruct16MF", 8, 0)},
       kErrorUnexpectedNull, 1},
  });
}

// ValidateStruct32MB's union is checked for null before the outside union's validator runs; that
// validator refuses any union until its type is laid out.
TEST_F(RecordValidationTest, OutsideUnionOfTheMemberRecord) {
  PayloadBuilder p;
  // The builder zeroes the struct, so the inline union at 8 has size 0, which stands for a null
  // union.
  const size_t s = p.Struct(32);
  ValidationContext none(p.data(), p.size());
  EXPECT_FALSE(FindValidator("ValidateStruct32MB")(p.data(), &none));
  EXPECT_EQ(none.error(), kErrorUnexpectedNull);
  EXPECT_EQ(none.error_field(), 1);
  // Writing the size 16 makes the union non-null, whatever its tag, so the check moves on to the
  // outside validator.
  p.Union(s + 8, 0);
  // A second context is needed because the first one already carries an error.
  ValidationContext some(p.data(), p.size());
  EXPECT_FALSE(FindValidator("ValidateStruct32MB")(p.data(), &some));
  EXPECT_EQ(some.error(), kErrorIllegalRange);
  // The text is checked too, since an illegal range alone could come from other checks as well.
  EXPECT_NE(some.error_text().find("ValidateOutsideUnionMA"), std::string::npos);
}

// A failure leaves later handles and endpoints unclaimed.
TEST_F(RecordValidationTest, FailuresBeforeAClaimLeaveItUnclaimed) {
  {
    Payload w("ValidateStruct24T");
    // The struct starts at offset 0 of the payload, so 8 is directly its enum field.
    w.p.Put32(8, 3);
    ValidationContext context(w.p.data(), w.p.size(), w.writer.handles());
    EXPECT_FALSE(FindValidator("ValidateStruct24T")(w.p.data(), &context));
    EXPECT_EQ(context.error(), kErrorUnknownEnumValue);
    EXPECT_TRUE(context.ClaimHandleIndex(0));  // the handle at 16 was never claimed
  }
  {
    Payload w("ValidateStruct48KB");
    // The claims tested below use endpoint 1 and handle 0, so the row must really have produced
    // two endpoints and one handle.
    ASSERT_EQ(w.writer.endpoints(), 2u);
    ASSERT_EQ(w.writer.handles(), 1u);
    // Removes the first endpoint. Validation stops at field 1, before it gets to the other
    // endpoint or the handle.
    w.p.Put32(8, kNone);
    ValidationContext context(w.p.data(), w.p.size(), w.writer.handles(), w.writer.endpoints());
    EXPECT_FALSE(FindValidator("ValidateStruct48KB")(w.p.data(), &context));
    EXPECT_EQ(context.error(), kErrorUnexpectedNull);
    EXPECT_EQ(context.error_field(), 1);
    // A claim succeeds just once for an index, so success here proves that the validator did not
    // get this far.
    EXPECT_TRUE(context.ClaimEndpointIndex(1));
    EXPECT_TRUE(context.ClaimHandleIndex(0));
  }
  {
    // ValidateStruct16KH claims its handle before it tests its enum.
    Payload w("ValidateStruct16KH");
    w.p.Put32(12, 2);
    ValidationContext context(w.p.data(), w.p.size(), w.writer.handles());
    EXPECT_FALSE(FindValidator("ValidateStruct16KH")(w.p.data(), &context));
    EXPECT_EQ(context.error(), kErrorUnknownEnumValue);
    // Here the claim must fail: the validator had taken handle 0 by the time the enum at 12 was
    // refused.
    EXPECT_FALSE(context.ClaimHandleIndex(0));
  }
}

// --- enums ----------------------------------------------------------------------------------------

TEST_F(RecordValidationTest, EnumEdges) {
  // A row gives the struct, the field's offset, values that must pass and values that must fail.
  // Values are written as 32-bit patterns, so 0xFFFFFFFF is -1 and 0xFFFFFFFE is -2. Some sets
  // have holes: ValidateStruct16R takes 6 and 8 but not 7, and ValidateStruct40MC takes 8, 16 and
  // 112 but not the numbers right after them. ValidateStruct24PC is listed twice because its enums
  // at 12 and 16 have different limits: 7 is refused by both, 8 is taken at 16.
  testing::RunEnumEdges({
      {"ValidateStruct16R", 8, {0, 6, 8, 11}, {7, 12, 0xFFFFFFFF}},
      {"ValidateStruct24PC", 16, {0, 6, 8, 11}, {7, 12, 0xFFFFFFFF}},
      {"ValidateStruct24PC", 12, {0, 6}, {7}},
      {"ValidateStruct88KA", 40, {0xFFFFFFFF, 5}, {6, 0xFFFFFFFE}},
      {"ValidateStruct72KA", 8, {0xFFFFFFFF, 39}, {40, 0xFFFFFFFE}},
      {"ValidateStruct32U", 8, {0xFFFFFFFF, 53}, {0xFFFFFFFE, 54}},
      {"ValidateStringMapsStruct264", 104, {1, 2, 4}, {0, 3, 5}},
      {"ValidateStringMapsStruct264", 116, {1, 2}, {0, 3}},
      {"ValidateStruct168MA", 16, {4}, {5}},
      {"ValidateStruct16KD", 8, {9}, {10}},
      {"ValidateStruct16KJ", 8, {3}, {4}},
      {"ValidateStruct32ME", 8, {23}, {24}},
      {"ValidateStruct24X", 12, {13}, {14}},
      {"ValidateStruct136KA", 124, {0, 1}, {2}},
      {"ValidateStruct40MC", 8, {8, 16, 112}, {9, 17, 113}},
  });
}

TEST_F(RecordValidationTest, EnumCheckOfParamsRecords) {
  PayloadBuilder p;
  // The payload is empty, because this check looks at the value passed in and uses the context for
  // reporting alone.
  ValidationContext context(p.data(), p.size());
  EXPECT_TRUE(CheckEnumRange0To11P(11, &context));
  EXPECT_TRUE(CheckEnumRange0To11P(0, &context));
  // Passing values must leave no trace in the context, so this is read before the first refusal.
  EXPECT_EQ(context.report_count(), 0);
  EXPECT_FALSE(CheckEnumRange0To11P(12, &context));
  EXPECT_EQ(context.error(), kErrorUnknownEnumValue);
  // -1 gets a context of its own, apart from the error already reported for 12.
  ValidationContext negative(p.data(), p.size());
  EXPECT_FALSE(CheckEnumRange0To11P(-1, &negative));
}

// --- check order ----------------------------------------------------------------------------------

TEST_F(RecordValidationTest, OrderTablesDecideWhichErrorIsReported) {
  // Pairs of faults show which check runs first. In ValidateStruct48GD the enum at 12 is tested
  // before the array at 24, but the enums at 20 and 40 come after the array at 32. In
  // ValidateStruct248GA the handle at 64 is claimed before the pointer at 72 is followed, and the
  // one at 68 after it. Rows with a single fault confirm that the later check does fail on its
  // own. Moving a check in a validator changes the reported error and breaks a row here.
  RunCorruptions({
      {"2 at 12 and a bad array at 24", "ValidateStruct48GD", false,
       {U32("ValidateStruct48GD", 12, 2), Ptr("ValidateStruct48GD", 24, kHighOffset)},
       kErrorUnknownEnumValue, -1},
      {"3 at 20 and a bad array at 32", "ValidateStruct48GD", false,
       {U32("ValidateStruct48GD", 20, 3), Ptr("ValidateStruct48GD", 32, kHighOffset)},
       kErrorIllegalPointer, -1},
      {"3 at 40 and a bad array at 32", "ValidateStruct48GD", false,
       {U32("ValidateStruct48GD", 40, 3), Ptr("ValidateStruct48GD", 32, kHighOffset)},
       kErrorIllegalPointer, -1},
      {"3 at 40", "ValidateStruct48GD", false, {U32("ValidateStruct48GD", 40, 3)},
       kErrorUnknownEnumValue, -1},
      // No handle is in the message, so a claim of handle 0 at 68 would fail with 2.
      {"handle 0 at 68 and a bad pointer at 72", "ValidateStruct248GA", false,
       {U32("ValidateStruct248GA", 68, 0), Ptr("ValidateStruct248GA", 72, kHighOffset)},
       kErrorIllegalPointer, -1},
      {"handle 0 at 68", "ValidateStruct248GA", false, {U32("ValidateStruct248GA", 68, 0)},
       kErrorIllegalRange, -1},
      {"handle 0 at 64 and a bad pointer at 72", "ValidateStruct248GA", false,
       {U32("ValidateStruct248GA", 64, 0), Ptr("ValidateStruct248GA", 72, kHighOffset)},
       kErrorIllegalRange, -1},
      {"6 at 100 and 6 at 96", "ValidateStruct152KA", false,
       {U32("ValidateStruct152KA", 100, 6), U32("ValidateStruct152KA", 96, 3)},
       kErrorUnknownEnumValue, -1},
  });
  // ValidateStruct48GD's enum at 40 is tested only once both arrays passed: the arrays are
  // claimed by then.
  Payload w("ValidateStruct48GD", true);
  // The enum is the sole fault in an otherwise complete struct, so whatever is checked before it
  // has passed.
  w.p.Put32(40, 3);
  ValidationContext context(w.p.data(), w.p.size());
  EXPECT_FALSE(FindValidator("ValidateStruct48GD")(w.p.data(), &context));
  EXPECT_EQ(context.error(), kErrorUnknownEnumValue);
  // The struct takes the first 48 bytes. Had the enum been tested before the arrays, claims would
  // have ended there and not more than 16 bytes further on.
  EXPECT_GT(context.claimed_end, context.data_begin() + 48 + 16);
}

// --- depth ----------------------------------------------------------------------------------------

// A ValidateStruct32KD whose array holds one ValidateStruct48KA pointing to the next
// ValidateStruct32KD, `levels` pointers deep; the last ValidateStruct48KA has a null at 40.
PayloadBuilder Tree(int levels) {
  PayloadBuilder p;
  // `hops` is the number of struct pointers followed to reach the struct written in this pass. One
  // pass adds up to two: array element to ValidateStruct48KA, and from there to the next
  // ValidateStruct32KD. The pointer to the array itself does not count.
  for (int hops = 0;; hops += 2) {
    const size_t kd = p.Struct(32);
    // The parts are laid down in field order, so the pointers lead forward, past what was written
    // for the fields before.
    p.Link(kd + 8, p.String("k"));
    p.Link(kd + 16, p.Array(0, 8));
    // Uses the same condition as the break below: the array gets a slot only if a struct follows
    // to fill it. With `levels` 2, the second pass has hops 2, and 3 <= 2 is false, so the tree
    // ends in an empty array.
    const size_t array = p.Array(hops + 1 <= levels ? 1 : 0, 8);
    p.Link(kd + 24, array);
    if (hops + 1 > levels) break;
    const size_t ka = p.Struct(48);
    p.Link(array + 8, ka);
    // With `levels` 1 the tree ends here in the first pass, since 0 + 2 > 1, and the pointer at 40
    // stays null.
    if (hops + 2 > levels) break;
    // Allocate(0) returns the current end without growing the buffer. The break above guarantees
    // another pass, whose first action is to put a struct at just that offset.
    p.Link(ka + 40, p.Allocate(0));  // the next ValidateStruct32KD starts here
  }
  return p;
}

TEST_F(RecordValidationTest, SelfNestingTreesAreBoundedByTheDepthLimit) {
  // 200 followed pointers are the most that pass; 199 to 202 surround the limit, and 1 and 2 cover
  // both ways in which a tree can end.
  for (const auto& [levels, error] : std::vector<std::pair<int, int32_t>>{
           {1, kValidationOk}, {2, kValidationOk}, {199, kValidationOk}, {200, kValidationOk},
           {201, kErrorMaxRecursion}, {202, kErrorMaxRecursion}}) {
    SCOPED_TRACE(levels);
    // The context works on the builder's memory, so the builder is kept in a variable that
    // outlives the validation.
    const PayloadBuilder p = Tree(levels);
    ValidationContext context(p.data(), p.size());
    // The return value is dropped, since the error in the context tells success from failure as
    // well.
    FindValidator("ValidateStruct32KD")(p.data(), &context);
    EXPECT_EQ(context.error(), error) << context.error_text();
    // Holds for the refused trees too: the depth must be unwound on the error path as on the
    // normal one.
    EXPECT_EQ(context.depth, 0);
  }
}

TEST_F(RecordValidationTest, UnionRecordEnteredTooDeep) {
  Payload w("ValidateStruct136KA");
  // Confirms that the struct is valid as written, so the failures below come from the depth or
  // from the edits. The edits add up, as they are made to the same payload.
  Expect(Check("ValidateStruct136KA", w), kValidationOk, -1);
  // The third argument is the depth on entry. 200 is still allowed, and the last argument of
  // Expect requires that the same depth is left behind.
  Expect(Check("ValidateStruct136KA", w, 200), kValidationOk, -1, 200);
  // A union at 8 that its outside validator would refuse (with 2) is not looked at.
  w.p.Union(8, 0);
  // The depth is tested before any field; the next line shows the error that this union gives when
  // it is reached.
  Expect(Check("ValidateStruct136KA", w, 201), kErrorMaxRecursion, -1, 201);
  Expect(Check("ValidateStruct136KA", w), kErrorIllegalRange, -1);
  // Size 0 makes the union null again, which this struct permits. That lets validation go on to
  // the pointer at 128, cleared next, which is field 10 and must be set.
  w.p.Put32(8, 0);
  w.p.Put64(128, 0);
  Expect(Check("ValidateStruct136KA", w), kErrorUnexpectedNull, 10);
}

TEST_F(RecordValidationTest, PointerFieldValidatorsFollowOnlySoundOffsets) {
  PayloadBuilder p;
  const size_t field = p.Allocate(8);
  p.Struct(152);  // a target the null field does not reach
  // A null offset passes: this validator leaves it to its caller to decide whether the field may
  // be null.
  for (const auto& [offset, error] : std::vector<std::pair<uint64_t, int32_t>>{
           {0, kValidationOk}, {kHighOffset, kErrorIllegalPointer},
           {uint64_t{1} << 63, kErrorIllegalPointer}}) {
    SCOPED_TRACE(offset);
    p.Put64(field, offset);
    ValidationContext context(p.data(), p.size());
    // Any depth other than 0 would do; it makes a validator that resets the depth, and does not
    // restore it, visible.
    context.depth = 7;
    const uint64_t claimed = context.claimed_end;
    EXPECT_EQ(ValidateStruct152KARef(p.at(field), &context), error == kValidationOk);
    EXPECT_EQ(context.error(), error);
    // Neither the null nor the refused offsets may claim memory, or a later valid object could be
    // turned away.
    EXPECT_EQ(context.claimed_end, claimed);
    EXPECT_EQ(context.depth, 7);
  }
  // Following a pointer at depth 200 gives 18 and leaves the depth at 200.
  p.Put64(field, 8);
  ValidationContext deep(p.data(), p.size());
  deep.depth = 200;
  // The target is headed with 152 bytes, whatever this validator would expect, yet the depth is
  // the error reported: it ends the check before the target matters.
  EXPECT_FALSE(ValidateStruct120KARef(p.at(field), &deep));
  EXPECT_EQ(deep.error(), kErrorMaxRecursion);
  EXPECT_EQ(deep.depth, 200);
}

// --- arrays, unions and maps of the block ----------------------------------------------------------

TEST_F(RecordValidationTest, ArraysOfOutsideUnions) {
  // Elements are 16 bytes wide. 0x10000000 of them need 2^32 bytes, which would wrap to 0 in
  // 32-bit arithmetic, so the count must be bounded before it is multiplied. 0x0FFFFFFF elements
  // need 8 + 0xFFFFFFF0 = 0xFFFFFFF8 bytes, and the header states one byte less.
  const struct {
    uint32_t byte_size;
    uint32_t count;
    int32_t error;
  } headers[] = {
      {8, 0, kValidationOk},
      {0xFFFFFFFF, 0x10000000, kErrorArrayHeader},
      {0xFFFFFFF7, 0x0FFFFFFF, kErrorArrayHeader},
  };
  for (const auto& h : headers) {
    PayloadBuilder p;
    // The payload is nothing but the header, so the two large counts have to be refused from the
    // header alone.
    p.Allocate(8);
    p.Put32(0, h.byte_size);
    p.Put32(4, h.count);
    ValidationContext context(p.data(), p.size());
    EXPECT_EQ(ValidateOutsideUnionArrayMA(p.data(), &context, &DefaultArrayParams),
              h.error == kValidationOk);
    EXPECT_EQ(context.error(), h.error) << h.count;
  }
  PayloadBuilder p;
  const size_t array = p.Array(2, 16);
  // Elements are at 8 and 8 + 16 = 24. Only the second one is written, which leaves element 0 a
  // null union.
  p.Union(array + 24, 0);
  ValidationContext null_element(p.data(), p.size());
  EXPECT_FALSE(ValidateOutsideUnionArrayMA(p.data(), &null_element, &DefaultArrayParams));
  EXPECT_EQ(null_element.error(), kErrorUnexpectedNull);
  EXPECT_EQ(null_element.error_text(), "union array of 2 elements holds a null union at 0");
  // A permitted null element passes; the set one goes to the outside union, which refuses it.
  const ArrayValidateParams nullable = {0, 1, nullptr, nullptr, nullptr};
  ValidationContext set_element(p.data(), p.size());
  EXPECT_FALSE(ValidateOutsideUnionArrayMA(p.data(), &set_element, &nullable));
  EXPECT_EQ(set_element.error(), kErrorIllegalRange);
  ValidationContext deep(p.data(), p.size());
  // 201 is one above the greatest permitted depth, so the array is refused without a look at its
  // elements.
  deep.depth = 201;
  EXPECT_FALSE(ValidateOutsideUnionArrayMA(p.data(), &deep, &nullable));
  EXPECT_EQ(deep.error(), kErrorMaxRecursion);
}

TEST_F(RecordValidationTest, ArraysOfArrays) {
  // Two inner arrays of pointers to outside records, the second null.
  PayloadBuilder p;
  // The second of the two slots stays zero and serves as the null element in the runs below.
  const size_t outer = p.Array(2, 8);
  const size_t inner = p.Array(1, 8);
  p.Link(outer + 8, inner);
  p.Link(inner + 8, p.Struct(16));
  for (const char* name : {"ValidateRefArrayBArray", "ValidateRefArrayMOArray"}) {
    SCOPED_TRACE(name);
    // Validates the shared payload with a new context and returns error and text together, so that
    // one comparison covers both.
    auto run = [&](const ArrayValidateParams* params, int32_t depth) {
      ValidationContext context(p.data(), p.size());
      context.depth = depth;
      const bool ok = std::string(name) == "ValidateRefArrayBArray"
                          ? ValidateRefArrayBArray(p.data(), &context, params)
                          : ValidateRefArrayMOArray(p.data(), &context, params);
      // The returned bool and the recorded error must agree in all the runs.
      EXPECT_EQ(ok, context.error() == kValidationOk);
      return std::make_pair(context.error(), context.error_text());
    };
    const ArrayValidateParams nullable = {0, 1, nullptr, nullptr, nullptr};
    EXPECT_EQ(run(&nullable, 0).first, kValidationOk);
    EXPECT_EQ(run(&DefaultArrayParams, 0),
              std::make_pair(int32_t{kErrorUnexpectedNull},
                             std::string("array of 2 elements holds an invalid element at 1")));
    EXPECT_EQ(run(&nullable, 201).first, kErrorMaxRecursion);
    // Element 0 now leads outside the payload. Null elements are permitted in this run, so the
    // error can come only from the offset.
    p.Put64(outer + 8, kHighOffset);
    EXPECT_EQ(run(&nullable, 0).first, kErrorIllegalPointer);
    // Both validators share one payload, so the pointer is repaired before the loop starts its
    // second pass.
    p.Link(outer + 8, inner);
  }
}

TEST_F(RecordValidationTest, UnionsOfTheBlock) {
  // The field reported for a missing value is the tag plus one: tag 3 gives 4 and tag 0 gives 1.
  // The unknown tags 4, 10 and 2 are one past the last tag of their unions, and no field is named
  // for them.
  testing::RunUnionTagCases({
      {"tag 4", ValidateFourRefUnionMA, 4, kErrorUnknownUnionTag, -1},
      {"tag 3, no data", ValidateFourRefUnionMA, 3, kErrorUnexpectedNull, 4},
      {"tag 0, no data", ValidateFourRefUnionMA, 0, kErrorUnexpectedNull, 1},
      {"tag 10", ValidateTenRefUnion, 10, kErrorUnknownUnionTag, -1},
      {"tag 7, no data", ValidateTenRefUnion, 7, kErrorUnexpectedNull, 8},
      {"tag 1, no data", ValidateTenRefUnion, 1, kErrorUnexpectedNull, 2},
      {"tag 2, no data", ValidateTwoRefUnion, 2, kErrorUnknownUnionTag, -1},
      {"tag 1, no data", ValidateTwoRefUnion, 1, kErrorUnexpectedNull, 2},
  });
  // Tag 3 with an outside record behind it, and a null inline union.
  PayloadBuilder p;
  p.Allocate(16);
  // Union writes the data word as well, so it must come before the Link that puts the pointer
  // there. The union fills bytes 0 to 15, the record starts at 16, and the stored offset is 16 - 8
  // = 8.
  p.Union(0, 3);
  p.Link(8, p.Struct(16));
  ValidationContext context(p.data(), p.size());
  EXPECT_TRUE(ValidateFourRefUnionMA(p.data(), &context, true));
  // Size 0 makes the union null even though tag and pointer remain. The validator accepts that, so
  // a caller whose field must be set has to test for null itself.
  p.Put32(0, 0);
  ValidationContext null_union(p.data(), p.size());
  EXPECT_TRUE(ValidateFourRefUnionMA(p.data(), &null_union, true));
}

// A map of `keys` keys and `values` values, the elements written by `element` (given the array
// and the index).
template <typename Element>
PayloadBuilder Map(uint32_t keys, uint32_t key_width, uint32_t values, uint32_t value_width,
                   Element&& element) {
  PayloadBuilder p;
  // 24 bytes are the 8-byte header, the pointer to the keys at 8 and the pointer to the values at
  // 16.
  const size_t map = p.Allocate(24);
  p.Put32(map, 24);
  const size_t k = p.Array(keys, key_width);
  p.Link(map + 8, k);
  // The objects behind the keys are written before the value array is allocated. The payload thus
  // follows the order keys, key objects, values, value objects, and the pointers lead forward.
  for (uint32_t i = 0; i < keys; ++i) element(p, k, i, true);
  // The value count is independent of the key count, which is what allows a map whose two arrays
  // disagree.
  const size_t v = p.Array(values, value_width);
  p.Link(map + 16, v);
  for (uint32_t i = 0; i < values; ++i) element(p, v, i, false);
  return p;
}

TEST_F(RecordValidationTest, MapCountsMustAgree) {
  const struct {
    const char* what;
    bool (*validator)(const void*, ValidationContext*, const ArrayValidateParams*);
    uint32_t key_width;
    uint32_t value_width;
    // The last argument tells whether a key or a value is being written; Map calls the same
    // function for both arrays.
    std::function<void(PayloadBuilder&, size_t, uint32_t, bool)> element;
  } cases[] = {
      {"outside keys, interface values", ValidateRefToInterfaceMap, 8, 8,
       [](PayloadBuilder& p, size_t a, uint32_t i, bool key) {
         if (key) {
           // An origin-shaped key: its text at +8.
           const size_t origin = p.Struct(16);
           p.Link(origin + 8, p.String("k"));
           p.Link(a + 8 + i * 8, origin);
         } else {
           // Puts handle index i into the value, so that no two values share a handle and the
           // claims succeed in order.
           p.Put32(a + 8 + i * 8, i);
         }
       }},
      {"32-bit keys, record values", ValidateInt32ToStructMapP, 4, 8,
       [](PayloadBuilder& p, size_t a, uint32_t i, bool key) {
         // Keys keep their zeros, so the map of two holds the same key twice and still passes: the
         // validator does not look for duplicates.
         if (!key) p.Link(a + 8 + i * 8, p.Struct(16));
       }},
      {"outside keys, outside values", ValidateRefToRefMapMA, 8, 8,
       [](PayloadBuilder& p, size_t a, uint32_t i, bool) { p.Link(a + 8 + i * 8, p.Struct(16)); }},
      {"string keys, record values", ValidateStringToRefMap, 8, 8,
       [](PayloadBuilder& p, size_t a, uint32_t i, bool key) {
         p.Link(a + 8 + i * 8, key ? p.String("k") : p.Struct(16));
       }},
  };
  // The parameters for the key array: no null keys, and string checks for what the keys point to.
  // The four validators are given the same set.
  const ArrayValidateParams string_keys = {0, 0, &StringArrayParams, nullptr, nullptr};
  for (const auto& c : cases) {
    // Counts are wrong once with too many values and once with too few, as 2/3 and 1/0, so a check
    // in one direction only would be noticed.
    for (const auto& [keys, values, error] : std::vector<std::tuple<uint32_t, uint32_t, int32_t>>{
             {2, 2, kValidationOk}, {2, 3, kErrorMapCountMismatch}, {1, 0, kErrorMapCountMismatch}}) {
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(keys) + "/" + std::to_string(values));
      const PayloadBuilder p = Map(keys, c.key_width, values, c.value_width, c.element);
      // Three handles cover the largest value count used here, so a missing handle cannot be the
      // cause of a failure.
      ValidationContext context(p.data(), p.size(), 3);
      EXPECT_EQ(c.validator(p.data(), &context, &string_keys), error == kValidationOk);
      EXPECT_EQ(context.error(), error) << context.error_text();
    }
  }
}

// A null element of an array that takes none is reported with the element text, after the
// elements before it were validated.
TEST_F(RecordValidationTest, NullElementsOfTheBlocksPointerArrays) {
  Payload w("ValidateStruct16ME", true);
  // The struct is 16 bytes long and its array was written right behind it, which the next line
  // verifies.
  const size_t array = w.Of("ValidateStruct16ME") + 16;  // the array follows its struct
  // Reads the lowest byte of the little-endian count at +4. If the layout were different, the
  // following write would hit something else, so the test stops here.
  ASSERT_EQ(w.p.bytes()[array + 4], 1);
  w.p.Put64(array + 8, 0);
  const Outcome o = Check("ValidateStruct16ME", w);
  // The field is -1 because the fault lies within the array and not in a field of the struct; the
  // text carries the index.
  Expect(o, kErrorUnexpectedNull, -1);
  EXPECT_EQ(o.text, "array of 1 elements holds an invalid element at 0");
}

// --- enum texts -----------------------------------------------------------------------------------

TEST(EnumTextTest, NamesFallbacksAndStreams) {
  // 4 is the last named value; from 5 on, and below 0, the lookup gives nullptr and no fallback
  // text.
  EXPECT_STREQ(EnumNameS(4), "highest");
  EXPECT_EQ(EnumNameS(5), nullptr);
  EXPECT_EQ(EnumNameS(-1), nullptr);
  std::string text;
  // 8 is named and 9 is not. The fallback includes the number with its sign, as -1 shows.
  EnumToTextT(&text, 8);
  EXPECT_EQ(text, "ninth");
  EnumToTextT(&text, 9);
  EXPECT_EQ(text, "unknown T value 9");
  EnumToTextT(&text, -1);
  EXPECT_EQ(text, "unknown T value -1");
  std::ostringstream stream;
  std::ostream& same = StreamEnumTextP(stream, 1);
  // The writers must return the stream they were given, because the next statement builds one
  // chain out of their results.
  EXPECT_EQ(&same, &stream);
  // Works from the inside out: "[" is written, then R's text for 2, then "|", then Q's fallback
  // for 7, and last "]". P's "enabled" is already in the stream.
  StreamEnumTextQ(StreamEnumTextR(same << "[", 2) << "|", 7) << "]";
  EXPECT_EQ(stream.str(), "enabled[on|unknown Q value 7]");
  // The enums check their values as well.
  PayloadBuilder p;
  ValidationContext context(p.data(), p.size());
  // 2 is the largest value that passes. The first call must not leave an error behind, as the same
  // context is used for the refusal of 3.
  EXPECT_TRUE(EnumR(2, &context));
  EXPECT_FALSE(EnumR(3, &context));
  EXPECT_EQ(context.error(), kErrorUnknownEnumValue);
}

}  // namespace
}  // namespace ipc::bindings
