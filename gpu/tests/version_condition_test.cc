/*
 * Checks how a version string is tested against a condition made of an operator, one or two
 * reference values, a comparison style and a schema. The version is split at a separator, reshaped
 * by the schema and compared component by component with the reference. Tables of cases cover the
 * operators and schemas, while the digit style, date order and zero versions have tests of their
 * own.
 */
#include "gpu/config/version_condition.h"

#include "gtest/gtest.h"

namespace gpu {
namespace {

// The defaults give a numeric comparison with the plain schema, so a case names only what it is
// about.
GpuVersionCondition Condition(uint32_t op, std::string value, std::string value2 = {}, uint32_t style = 0,
                              uint32_t schema = kVersionSchemaPlain) {
  GpuVersionCondition c;
  c.op = op;
  c.value = std::move(value);
  c.value2 = std::move(value2);
  c.style = style;
  c.schema = schema;
  return c;
}

// Both ends of a between condition are included: 1.0 and 2.0 match the range, 0.9 and 2.1 do not.
TEST(VersionConditionTest, Operators) {
  struct Case {
    GpuVersionCondition condition;
    const char* version;
    bool expected;
  };
  const Case cases[] = {
      {Condition(kVersionBetween, "1.0", "2.0"), "1.0", true},
      {Condition(kVersionBetween, "1.0", "2.0"), "1.5.3", true},
      {Condition(kVersionBetween, "1.0", "2.0"), "2.0", true},
      {Condition(kVersionBetween, "1.0", "2.0"), "2.1", false},
      {Condition(kVersionBetween, "1.0", "2.0"), "0.9", false},
      {Condition(kVersionEqual, "1.2"), "1.2.5", true},  // only shared components count
      {Condition(kVersionEqual, "1.2"), "1.3", false},
      {Condition(kVersionLess, "10"), "9.9", true},
      {Condition(kVersionLessEqual, "10"), "10.0", true},
      {Condition(kVersionGreater, "8.9"), "8.17", true},  // numerically 17 > 9
      {Condition(kVersionGreaterEqual, "8.17"), "8.16", false},
      {Condition(kVersionAny, ""), "anything", true},
      {Condition(kVersionUnknown, "1"), "1", false},
      {Condition(kVersionEqual, "1.2"), " 1 . 2 ", true},  // pieces are trimmed
      // "2beta" and later pieces are dropped: 1 equals 1.2 on the one component both have.
      {Condition(kVersionEqual, "1.2"), "1.2beta", true},
      {Condition(kVersionGreater, "0.9"), "1.x.5", true},
      {Condition(kVersionEqual, ""), "3.4", true},  // an empty reference compares equal
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GpuVersionConditionMatches(c.condition, c.version, '.'), c.expected)
        << c.condition.op << " " << c.condition.value << " vs " << c.version;
  }
}

TEST(VersionConditionTest, DigitStyleComparesDigitByDigit) {
  // Components after the first are read as digit strings, so 17 against 9 is settled by 1 against
  // 9 and 8.17 ranks below 8.9.
  const GpuVersionCondition digits = Condition(kVersionLess, "8.9", {}, kVersionStyleDigits);
  EXPECT_TRUE(GpuVersionConditionMatches(digits, "8.17", '.'));  // 1 is below 9
  // The same values in the default style compare 17 with 9, so 8.17 is not less.
  EXPECT_FALSE(GpuVersionConditionMatches(Condition(kVersionLess, "8.9"), "8.17", '.'));
  // Digits beyond the reference's length are ignored; missing ones count as 0.
  EXPECT_EQ(CompareVersionComponents({"8", "95"}, {"8", "9"}, kVersionStyleDigits), 0);
  // The 9s are equal, then the missing digit counts as 0 against 5, which makes the left side
  // smaller.
  EXPECT_EQ(CompareVersionComponents({"8", "9"}, {"8", "95"}, kVersionStyleDigits), -1);
  // The first component is always numeric.
  EXPECT_EQ(CompareVersionComponents({"10", "1"}, {"9", "1"}, kVersionStyleDigits), 1);
  // With an empty reference there is no shared component to differ on, so the result is equal.
  EXPECT_EQ(CompareVersionComponents({"1"}, {}, 0), 0);
}

TEST(VersionConditionTest, SplitDatesAndZeroVersions) {
  std::vector<std::string> parts;
  // With '-' as separator the year moves to the front, so that dates compare by year, then month,
  // then day.
  ASSERT_TRUE(SplitVersionString("12-31-2019", '-', &parts));
  EXPECT_EQ(parts, (std::vector<std::string>{"2019", "12", "31"}));
  // The separator applies to the version alone; the reference is still written with dots.
  EXPECT_TRUE(GpuVersionConditionMatches(Condition(kVersionEqual, "2019.12.31"), "12-31-2019", '-'));
  EXPECT_TRUE(GpuVersionConditionMatches(Condition(kVersionLess, "2020.1"), "12-31-2019", '-'));

  // A version without a nonzero leading number to work with does not split, be it zeros, empty or
  // letters.
  EXPECT_FALSE(SplitVersionString("0.0", '.', &parts));
  EXPECT_FALSE(SplitVersionString("", '.', &parts));
  EXPECT_FALSE(SplitVersionString("abc", '.', &parts));
  for (uint32_t op : {kVersionBetween, kVersionEqual, kVersionLess, kVersionLessEqual, kVersionGreater,
                      kVersionGreaterEqual}) {
    // The reference equals the version, yet even the equal and less-or-equal operators must fail,
    // because a version that does not split matches no comparison.
    EXPECT_FALSE(GpuVersionConditionMatches(Condition(op, "0.0", "9"), "0.0", '.')) << op;
  }
  // The any operator does not look at the version, so an unusable one still matches.
  EXPECT_TRUE(GpuVersionConditionMatches(Condition(kVersionAny, ""), "0.0", '.'));
}

TEST(VersionConditionTest, DriverSchemas) {
  struct Case {
    GpuVersionCondition condition;
    const char* version;
    bool expected;
  };
  // Under the first schema 30.13.3740.4660 is compared as 13.3740.4660, so the leading 99 or 1 of
  // a reference has no effect. Under the second, the last part is padded to four digits and cut in
  // two: 346 becomes 0346 and then 3.46. A version with fewer than four parts matches in neither.
  const Case cases[] = {
      // Schema 1: four parts on both sides, the first dropped.
      {Condition(kVersionEqual, "99.13.3740.4660", {}, 0, kVersionSchemaDropFirst), "30.13.3740.4660", true},
      {Condition(kVersionLess, "1.13.3741.0", {}, 0, kVersionSchemaDropFirst), "30.13.3740.4660", true},
      {Condition(kVersionEqual, "13.3740.4660", {}, 0, kVersionSchemaDropFirst), "30.13.3740.4660", false},
      {Condition(kVersionEqual, "1.13.3740.4660", {}, 0, kVersionSchemaDropFirst), "13.3740.4660", false},
      {Condition(kVersionBetween, "0.1.0.0", "0.20", 0, kVersionSchemaDropFirst), "30.13.3740.4660", false},
      // Schema 2: a.b.C.DDDD becomes (first two of DDDD, the rest).
      {Condition(kVersionEqual, "46.60", {}, 0, kVersionSchemaSplitBuild), "31.0.101.4660", true},
      {Condition(kVersionEqual, "3.46", {}, 0, kVersionSchemaSplitBuild), "31.0.101.346", true},  // "0"+"3"
      {Condition(kVersionEqual, "0.46", {}, 0, kVersionSchemaSplitBuild), "31.0.101.46", true},   // "00"
      {Condition(kVersionGreater, "46.59", {}, 0, kVersionSchemaSplitBuild), "31.0.101.4660", true},
      {Condition(kVersionEqual, "46.60", {}, 0, kVersionSchemaSplitBuild), "101.4660", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GpuVersionConditionMatches(c.condition, c.version, '.'), c.expected)
        << c.condition.value << " schema " << c.condition.schema << " vs " << c.version;
  }
}

}  // namespace
}  // namespace gpu
