/*
 * Checks the conversions between script values and VariantValue trees in both directions, with
 * string maps and times beside them. Most tests start from a script run by the fixture, convert
 * its result, and judge the outcome either on the native tree or by handing a converted value back
 * to script and reading it as JSON. Failure is tested as closely as success, since a refused
 * conversion must leave the caller's output as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "runtime/common/tests/script_test.h"
#include "runtime/common/tree_conversion.h"

namespace runtime {
namespace {

using test::ScriptTest;
using Type = VariantValue::Type;

class TreeConversionTest : public ScriptTest {
 protected:
  // The script value converted to a tree and back, as JSON text.
  std::string RoundTrip(const std::string& script) {
    VariantValue tree;
    // The parentheses make a script such as {b: 1} parse as an object literal rather than as a
    // block.
    v8::Local<v8::Value> value = Run("(" + script + ")");
    EXPECT_FALSE(value.IsEmpty()) << last_error();
    // Neither marker is valid JSON, so a failed step cannot match an expected text, and the marker
    // tells which direction failed.
    if (!ScriptToVariantValue(isolate(), value, &tree)) return "(no tree)";
    v8::Local<v8::Value> back = VariantValueViewToScript(isolate(), tree);
    if (back.IsEmpty()) return "(no script value)";
    SetGlobal("back", back);
    return RunAs<std::string>("JSON.stringify(back)");
  }

  double DateValue(base::Time time) {
    v8::Local<v8::Value> date = TimeToScriptDate(isolate(), time);
    // A failure here is recorded but does not stop the helper, so the cast below still runs.
    EXPECT_TRUE(date->IsDate());
    return date.As<v8::Date>()->ValueOf();
  }
};

TEST_F(TreeConversionTest, RoundTrips) {
  struct Case {
    const char* script;
    const char* json;
  };
  // An object reached twice is not a cycle: the last row converts s once for each place it
  // appears. A Date comes back as its number of milliseconds, and only own, enumerable,
  // string-keyed properties are taken.
  const Case kCases[] = {
      {"null", "null"},
      {"true", "true"},
      {"-7", "-7"},
      {"2.5", "2.5"},
      {"'caf\\u00e9'", "\"caf\xC3\xA9\""},
      {"[1, 'a', null, [true]]", "[1,\"a\",null,[true]]"},
      // Keys come back in key order; undefined and functions are left out of dictionaries and
      // become null in lists.
      {"{b: 1, a: {c: [2]}, u: undefined, f() {}}", "{\"a\":{\"c\":[2]},\"b\":1}"},
      {"[undefined, () => 1, Symbol('s')]", "[null,null,null]"},
      {"{[Symbol('hidden')]: 1, 0: 'index'}", "{\"0\":\"index\"}"},
      {"Object.create({inherited: 1}, {own: {value: 2, enumerable: true}, "
       "quiet: {value: 3, enumerable: false}})",
       "{\"own\":2}"},
      {"new Date(1000)", "1000"},
      {"{shared: (() => { const s = {x: 1}; return [s, s]; })()}", "{\"shared\":[{\"x\":1},{\"x\":1}]}"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(RoundTrip(c.script), c.json);
  }
}

TEST_F(TreeConversionTest, UnrepresentableValuesFailAndLeaveTheOutput) {
  // These scripts reach Run without added parentheses, so function and object literals carry their
  // own. The two cycles differ: one object holds itself, while the list holds an object that holds
  // the list.
  for (const char* script :
       {"undefined", "(function () {})", "Symbol('s')", "10n",
        "(() => { const o = {}; o.self = o; return o; })()",
        "(() => { const a = []; a.push({a}); return a; })()",
        "({get x() { throw new Error('getter'); }})"}) {
    SCOPED_TRACE(script);
    // The getter in the last row throws during the conversion, outside the TryCatch within Run, so
    // its exception is caught here.
    v8::TryCatch try_catch(isolate());
    VariantValue tree("kept");
    v8::Local<v8::Value> value = Run(script);
    ASSERT_FALSE(value.IsEmpty()) << last_error();
    EXPECT_FALSE(ScriptToVariantValue(isolate(), value, &tree));
    // The tree held a string beforehand, so a partial result written before the failure would show
    // up.
    EXPECT_EQ(tree, VariantValue("kept"));
  }
}

TEST_F(TreeConversionTest, NestingBeyondTheLimitFails) {
  VariantValue tree;
  // With a limit of 3 this script would wrap the number in two lists, [[1]], and the one below in
  // four, [[[[1]]]]. Exactly three lists is a case this test does not pin down.
  std::string depth_ok = "let v = 1; for (let i = 0; i < " + std::to_string(kMaxTreeDepth - 1) +
                         "; ++i) v = [v]; v";
  EXPECT_TRUE(ScriptToVariantValue(isolate(), Run(depth_ok), &tree));
  // The variable is w because both scripts share one context, where a second top-level let v would
  // be a syntax error.
  std::string too_deep = "let w = 1; for (let i = 0; i < " + std::to_string(kMaxTreeDepth + 1) +
                         "; ++i) w = [w]; w";
  EXPECT_FALSE(ScriptToVariantValue(isolate(), Run(too_deep), &tree));
}

TEST_F(TreeConversionTest, BinaryValues) {
  VariantValue tree;
  // The view starts at offset 1 and covers three bytes of a five-byte buffer, so 9 and 4 must not
  // appear in the blob.
  ASSERT_TRUE(ScriptToVariantValue(
      isolate(), Run("new Uint8Array([9, 1, 2, 3, 4]).subarray(1, 4)"), &tree));
  ASSERT_TRUE(tree.is_blob());
  EXPECT_EQ(tree.GetBlob(), (VariantValue::Blob{1, 2, 3}));
  ASSERT_TRUE(ScriptToVariantValue(isolate(), Run("Buffer.from('hi')"), &tree));
  EXPECT_EQ(tree.GetBlob(), (VariantValue::Blob{'h', 'i'}));
  // A blob comes back as a plain ArrayBuffer whichever view it came from, which is why the script
  // wraps it in a Buffer before reading text.
  v8::Local<v8::Value> back = VariantValueViewToScript(isolate(), tree);
  ASSERT_TRUE(back->IsArrayBuffer());
  SetGlobal("back", back);
  EXPECT_EQ(RunAs<std::string>("Buffer.from(back).toString()"), "hi");
}

TEST_F(TreeConversionTest, DictionaryReaderTakesOnlyDictionaries) {
  VariantValue::Dict dict = {{"old", VariantValue(1)}};
  for (const char* script : {"[1, 2]", "'text'", "null", "undefined", "({x: () => 1, y: 10n})"}) {
    SCOPED_TRACE(script);
    bool converted = ScriptToVariantDict(isolate(), Run(std::string("(") + script + ")"), &dict);
    if (std::string(script).starts_with("({")) {
      // An object whose values are all left out is an empty dictionary.
      EXPECT_TRUE(converted);
      EXPECT_TRUE(dict.empty());
      // The successful row emptied the dictionary; the old entry is put back so that the last
      // check can see it disappear.
      dict = {{"old", VariantValue(1)}};
    } else {
      EXPECT_FALSE(converted);
      EXPECT_EQ(dict.size(), 1u);
    }
  }
  // A successful conversion replaces the contents rather than merging into them.
  ASSERT_TRUE(ScriptToVariantDict(isolate(), Run("({n: 1, s: 'x'})"), &dict));
  EXPECT_EQ(dict.at("s"), VariantValue("x"));
  EXPECT_FALSE(dict.contains("old"));
}

TEST_F(TreeConversionTest, ViewsOfDictionariesAndLists) {
  VariantValue::List list = {VariantValue(1), VariantValue(VariantValue::Dict{{"k", VariantValue(true)}})};
  // The list is passed as it is, without first being wrapped in a VariantValue; the dictionary
  // below is too.
  SetGlobal("back", VariantValueViewToScript(isolate(), list));
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(back)"), "[1,{\"k\":true}]");
  VariantValue::Dict dict = {{"z", VariantValue()}, {"a", VariantValue(0.5)}};
  EXPECT_EQ(VariantValueView(dict).type(), Type::kDictionary);
  SetGlobal("back", VariantValueViewToScript(isolate(), dict));
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(back)"), "{\"a\":0.5,\"z\":null}");
}

TEST_F(TreeConversionTest, StringMapsKeepEveryKeyIncludingTheEmptyOne) {
  std::map<std::string, std::string> map = {{"", "empty"}, {"b", "2"}, {"a", "1"}};
  SetGlobal("headers", ConvertStringMapToScript(isolate(), map));
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(headers)"), "{\"\":\"empty\",\"a\":\"1\",\"b\":\"2\"}");
  // Joining "", "a" and "b" gives a leading separator, which proves that the empty key is really
  // there.
  EXPECT_EQ(RunAs<std::string>("Object.keys(headers).join('|')"), "|a|b");
}

TEST_F(TreeConversionTest, TimesUseTheWindowsEpoch) {
  constexpr int64_t kEpoch1970 = 11644473600000000;
  struct Case {
    int64_t us_since_1601;
    double time_value;
  };
  const Case kCases[] = {
      {0, 0},                         // the null time is 1970, not null
      {kEpoch1970, 0},
      {kEpoch1970 + 1000, 1},
      {kEpoch1970 - 86400000000, -86400000},  // before 1970
      {kEpoch1970 + 1500, 1},         // the engine truncates the fraction
      {kEpoch1970 - 1500, -1.5},      // toward zero
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.us_since_1601);
    // Truncation gives the engine's whole milliseconds: 1500 microseconds before 1970 is -1.5,
    // expected as -1. Rows that are already whole are unchanged.
    EXPECT_EQ(DateValue(base::Time::FromInternalValue(c.us_since_1601)), std::trunc(c.time_value));
  }
  // The infinitely late and early times are the latest and earliest Dates.
  EXPECT_EQ(DateValue(base::Time::FromInternalValue(std::numeric_limits<int64_t>::max())), 8.64e15);
  EXPECT_EQ(DateValue(base::Time::FromInternalValue(std::numeric_limits<int64_t>::min())), -8.64e15);
  // This value is not the infinite marker, yet it lies so far back that subtracting the 1970
  // offset in 64 bits would overflow. It must end at the earliest Date instead of wrapping round
  // to a late one.
  EXPECT_EQ(DateValue(base::Time::FromInternalValue(std::numeric_limits<int64_t>::min() + 5)), -8.64e15);
}

}  // namespace
}  // namespace runtime
