#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "runtime/common/dictionary_access.h"
#include "runtime/common/script_function_callback.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

using test::ScriptTest;

class ConvertersTest : public ScriptTest {
 protected:
  std::string Text(v8::Local<v8::Value> value) {
    v8::String::Utf8Value text(isolate(), value);
    return *text ? *text : "";
  }
};

TEST_F(ConvertersTest, FilePathTable) {
  struct Case {
    const char* script;
    bool ok;
    const char* path;  // the path afterwards; it starts as "/keep"
  };
  const Case kCases[] = {
      {"null", true, "/keep"},
      {"''", true, ""},
      {"[]", true, ""},
      {"({toString() { return ''; }})", true, ""},
      {"'/apps/app.vult/main.js'", true, "/apps/app.vult/main.js"},
      {"'caf\\u00e9 \\u{1F600}'", true, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"'a//b/../c'", true, "a//b/../c"},  // taken as given
      {"0", false, "/keep"},
      {"true", false, "/keep"},
      {"undefined", false, "/keep"},
      {"['/a']", false, "/keep"},  // stringifies to "/a" but is no string
      {"({})", false, "/keep"},
      {"new String('/a')", false, "/keep"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.script);
    v8::Local<v8::Value> value = Run(c.script);
    ASSERT_FALSE(value.IsEmpty()) << last_error();
    base::FilePath path("/keep");
    EXPECT_EQ(ConvertValueToFilePath(isolate(), value, &path), c.ok);
    EXPECT_EQ(path.value(), c.path);
  }
}

TEST_F(ConvertersTest, FilePathWhoseStringFormThrowsIsEmptyAndTheErrorStaysPending) {
  v8::Local<v8::Value> value = Run("({toString() { throw new Error('no form'); }})");
  ASSERT_FALSE(value.IsEmpty());
  v8::TryCatch try_catch(isolate());
  base::FilePath path("/keep");
  EXPECT_TRUE(ConvertValueToFilePath(isolate(), value, &path));
  EXPECT_TRUE(path.empty());
  ASSERT_TRUE(try_catch.HasCaught());
  EXPECT_EQ(Text(try_catch.Exception()), "Error: no form");
}

TEST_F(ConvertersTest, WideStringTakesOnlyStrings) {
  std::u16string out = u"old";
  EXPECT_FALSE(ConvertValueToWideString(isolate(), Run("42"), &out));
  EXPECT_FALSE(ConvertValueToWideString(isolate(), Run("new String('boxed')"), &out));
  EXPECT_EQ(out, u"old");
  EXPECT_TRUE(ConvertValueToWideString(isolate(), Run("'\\u03bb\\ud800x'"), &out));
  EXPECT_EQ(out, std::u16string(u"\u03bb") + char16_t(0xD800) + u"x");  // lone surrogates kept
}

TEST_F(ConvertersTest, StringListsAreAllOrNothing) {
  std::vector<std::string> list = {"old"};
  EXPECT_FALSE(ConvertArrayToStringVector(isolate(), Run("['a', 1, 'c']"), &list));
  EXPECT_FALSE(ConvertArrayToStringVector(isolate(), Run("'a'"), &list));
  EXPECT_FALSE(ConvertArrayToStringVector(isolate(), Run("({length: 1, 0: 'a'})"), &list));
  EXPECT_EQ(list, std::vector<std::string>{"old"});
  EXPECT_TRUE(ConvertArrayToStringVector(isolate(), Run("['a', '\\u00e9', '']"), &list));
  EXPECT_EQ(list, (std::vector<std::string>{"a", "\xC3\xA9", ""}));
  EXPECT_TRUE(ConvertArrayToStringVector(isolate(), Run("[]"), &list));
  EXPECT_TRUE(list.empty());

  std::vector<std::u16string> wide = {u"old"};
  EXPECT_FALSE(ConvertArrayToWideStringVector(isolate(), Run("['a', null]"), &wide));
  EXPECT_EQ(wide, std::vector<std::u16string>{u"old"});
  EXPECT_TRUE(ConvertArrayToWideStringVector(isolate(), Run("['x', 'y']"), &wide));
  EXPECT_EQ(wide, (std::vector<std::u16string>{u"x", u"y"}));
}

TEST_F(ConvertersTest, ListReaderStopsAtAThrowingElement) {
  std::vector<std::string> list = {"old"};
  v8::Local<v8::Value> value =
      Run("const a = ['a', 'b']; Object.defineProperty(a, 1, {get() { throw 1; }}); a");
  v8::TryCatch try_catch(isolate());
  EXPECT_FALSE(ConvertArrayToStringVector(isolate(), value, &list));
  EXPECT_TRUE(try_catch.HasCaught());
  EXPECT_EQ(list, std::vector<std::string>{"old"});
}

// Entries with common prefixes: the shorter text sorts first.
constexpr EnumTableEntry kFruitTable[] = {
    {"apple", 1}, {"apples", 2}, {"banana", 3}, {"cherry", 4}};
static_assert(IsSortedEnumTable(kFruitTable));
constexpr EnumTableEntry kUnsorted[] = {{"b", 1}, {"a", 2}, {"c", 3}};
static_assert(!IsSortedEnumTable(kUnsorted));
constexpr EnumTableEntry kModes[] = {{"dark", 1}, {"light", 2}, {"system", 3}};
static_assert(IsSortedEnumTable(kModes));

TEST_F(ConvertersTest, EnumerationTableLookups) {
  struct Case {
    const char* script;
    bool ok;
    int32_t value;
  };
  const Case kCases[] = {
      {"'apple'", true, 1},  {"'apples'", true, 2}, {"'banana'", true, 3}, {"'cherry'", true, 4},
      {"'appl'", false, 0},  {"'bananas'", false, 0}, {"'Apple'", false, 0}, {"' apple'", false, 0},
      {"''", false, 0},      {"'zzz'", false, 0},      {"1", false, 0},       {"null", false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.script);
    int32_t out = -7;
    EXPECT_EQ(ConvertValueToEnumTable4(isolate(), Run(c.script), kFruitTable, &out), c.ok);
    EXPECT_EQ(out, c.ok ? c.value : -7);
  }
}

TEST_F(ConvertersTest, EnumerationNormaliserRunsBeforeTheLookup) {
  auto lower = [](std::string* text) {
    for (char& c : *text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  int32_t out = 0;
  EXPECT_FALSE(ConvertValueToEnumTable3(isolate(), Run("'LIGHT'"), kModes, &out));
  EXPECT_TRUE(ConvertValueToEnumTable3(isolate(), Run("'LIGHT'"), kModes, &out, lower));
  EXPECT_EQ(out, 2);
}

TEST_F(ConvertersTest, PathListBecomesAnArrayInOrder) {
  std::vector<base::FilePath> paths = {base::FilePath("/a"), base::FilePath("b/c"),
                                       base::FilePath("caf\xC3\xA9")};
  v8::Local<v8::Value> array = ConvertFilePathVectorToArray(isolate(), paths);
  ASSERT_FALSE(array.IsEmpty());
  SetGlobal("paths", array);
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(paths)"), "[\"/a\",\"b/c\",\"caf\xC3\xA9\"]");
}

TEST_F(ConvertersTest, FixedTexts) {
  EXPECT_EQ(TerminationStatusText(TerminationStatus::kNormalTermination).size(), 10u);
  EXPECT_EQ(TerminationStatusText(TerminationStatus::kIntegrityFailure).size(), 17u);
  EXPECT_EQ(TerminationStatusText(TerminationStatus::kStillRunning), "");
  EXPECT_EQ(TerminationStatusText(static_cast<TerminationStatus>(9)), "");
  EXPECT_EQ(Text(TerminationStatusToText(isolate(), TerminationStatus::kProcessCrashed)), "crashed");
  for (int32_t level : {0, -1, 5}) EXPECT_EQ(IntegrityLevelText(level), "unknown");
  EXPECT_EQ(Text(IntegrityLevelToText(isolate(), 4)), "high");
}

class DictionaryAccessTest : public ConvertersTest {
 protected:
  ScriptDictionary Dictionary(const std::string& script) {
    v8::Local<v8::Value> value = Run("(" + script + ")");
    EXPECT_TRUE(!value.IsEmpty() && value->IsObject()) << last_error();
    return ScriptDictionary(isolate(), value.As<v8::Object>());
  }
};

TEST_F(DictionaryAccessTest, ReadsOwnAndInheritedKeysAndLeavesDefaultsWhenAbsent) {
  ScriptDictionary options = Dictionary("Object.assign(Object.create({title: 'inherited'}), {width: 640})");
  std::string title;
  int32_t width = 0;
  int32_t height = 480;
  EXPECT_TRUE(ScriptDictionaryGet(options, "title", &title));
  EXPECT_EQ(title, "inherited");
  EXPECT_TRUE(ScriptDictionaryGet(options, "width", &width));
  EXPECT_EQ(width, 640);
  EXPECT_FALSE(ScriptDictionaryGet(options, "height", &height));
  EXPECT_EQ(height, 480);
  // A value of the wrong type fails the read and keeps the default.
  EXPECT_FALSE(ScriptDictionaryGet(options, "title", &height));
  EXPECT_EQ(height, 480);
  // Run-time and zero-terminated keys behave the same.
  std::string key = "width";
  width = 0;
  EXPECT_TRUE(ScriptDictionaryGet(options, DictionaryKey::FromString(key), &width));
  EXPECT_EQ(width, 640);
  width = 0;
  EXPECT_TRUE(ScriptDictionaryGet(options, DictionaryKey::Terminated(key.c_str()), &width));
  EXPECT_EQ(width, 640);
}

TEST_F(DictionaryAccessTest, NullAndUndefinedGoToTheConversion) {
  ScriptDictionary options = Dictionary("{path: null, other: undefined, name: undefined}");
  base::FilePath path("/default");
  EXPECT_TRUE(ScriptDictionaryGet(options, "path", &path));
  EXPECT_EQ(path.value(), "/default");
  EXPECT_FALSE(ScriptDictionaryGet(options, "other", &path));
  EXPECT_EQ(path.value(), "/default");
  std::u16string name = u"default";
  EXPECT_FALSE(ScriptDictionaryGet(options, "name", &name));
  EXPECT_EQ(name, u"default");
}

TEST_F(DictionaryAccessTest, ThrowingGetterFailsTheReadAndItsErrorReachesTheScript) {
  ScriptDictionary options = Dictionary("{get title() { throw new Error('getter'); }}");
  v8::TryCatch try_catch(isolate());
  std::string title = "default";
  EXPECT_FALSE(ScriptDictionaryGet(options, "title", &title));
  EXPECT_EQ(title, "default");
  ASSERT_TRUE(try_catch.HasCaught());
  EXPECT_EQ(Text(try_catch.Exception()), "Error: getter");
}

TEST_F(DictionaryAccessTest, WritesAssignThroughSettersAndReplace) {
  ScriptDictionary result = Dictionary("{set locked(v) { throw new Error('setter'); }}");
  {
    v8::TryCatch try_catch(isolate());
    EXPECT_FALSE(ScriptDictionarySet(result, "locked", true));
    EXPECT_TRUE(try_catch.HasCaught());
  }
  EXPECT_TRUE(ScriptDictionarySet(result, "size", 1u));
  EXPECT_TRUE(ScriptDictionarySet(result, "size", 2u));
  EXPECT_TRUE(ScriptDictionarySet(result, "name", "text"));
  EXPECT_TRUE(ScriptDictionarySet(result, "path", base::FilePath("/a/b")));
  EXPECT_TRUE(ScriptDictionarySet(result, "offset", static_cast<uint64_t>(1) << 40));
  ScriptDictionary nested = ScriptDictionary::CreateEmpty(isolate());
  EXPECT_TRUE(ScriptDictionarySet(nested, "ok", true));
  EXPECT_TRUE(ScriptDictionarySet(result, "nested", nested));
  SetGlobal("result", result.object());
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(result)"),
            "{\"size\":2,\"name\":\"text\",\"path\":\"/a/b\",\"offset\":1099511627776,"
            "\"nested\":{\"ok\":true}}");
}

TEST_F(DictionaryAccessTest, ListsEnumerationsAndNestedDictionaries) {
  ScriptDictionary options =
      Dictionary("{args: ['-v', '--x'], bad: ['ok', 2], mode: 'system', inner: {n: 3}, text: 't'}");
  std::vector<std::string> args;
  EXPECT_TRUE(ScriptDictionaryGet(options, "args", &args));
  EXPECT_EQ(args, (std::vector<std::string>{"-v", "--x"}));
  EXPECT_FALSE(ScriptDictionaryGet(options, "bad", &args));
  EXPECT_EQ(args.size(), 2u);
  int32_t mode = 0;
  EXPECT_TRUE(ScriptDictionaryGetEnum(options, "mode", kModes, &mode));
  EXPECT_EQ(mode, 3);
  ScriptDictionary inner = ScriptDictionary::CreateEmpty(isolate());
  EXPECT_FALSE(ScriptDictionaryGet(options, "text", &inner));
  ASSERT_TRUE(ScriptDictionaryGet(options, "inner", &inner));
  int32_t n = 0;
  EXPECT_TRUE(ScriptDictionaryGet(inner, "n", &n));
  EXPECT_EQ(n, 3);
}

TEST_F(DictionaryAccessTest, DefinedValuesByRunTimeKey) {
  ScriptDictionary result = Dictionary("Object.freeze({})");
  EXPECT_FALSE(SetDictionaryValueByString(result, "x", v8::True(isolate())));
  ScriptDictionary open = Dictionary("{flag: true}");
  std::string key = "blobUUID";
  EXPECT_TRUE(SetDictionaryValueByString(open, key, v8::Integer::New(isolate(), 5)));
  bool flag = false;
  EXPECT_TRUE(GetDictionaryBoolStringKey(open, "flag", &flag));
  EXPECT_TRUE(flag);
  EXPECT_FALSE(GetDictionaryBoolStringKey(open, "missing", &flag));
}

TEST_F(DictionaryAccessTest, TreeValuesAndUnconvertedValues) {
  ScriptDictionary options = Dictionary("{print: {copies: 2, pages: [1, 3]}, handler: () => 1}");
  VariantValue print;
  ASSERT_TRUE(ScriptDictionaryGet(options, "print", &print));
  ASSERT_NE(print.Find("pages"), nullptr);
  EXPECT_EQ(print.Find("copies")->GetInt(), 2);
  VariantValue handler("kept");
  EXPECT_FALSE(ScriptDictionaryGet(options, "handler", &handler));
  EXPECT_EQ(handler, VariantValue("kept"));
  v8::Local<v8::Value> raw;
  ASSERT_TRUE(ScriptDictionaryGet(options, "handler", &raw));
  EXPECT_TRUE(raw->IsFunction());

  ScriptDictionary result = ScriptDictionary::CreateEmpty(isolate());
  EXPECT_TRUE(ScriptDictionarySet(result, "tree", print));
  SetGlobal("result", result.object());
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(result)"), "{\"tree\":{\"copies\":2,\"pages\":[1,3]}}");
}

TEST_F(DictionaryAccessTest, PromiseResolvesWithTheDictionary) {
  ScriptPromise promise(isolate());
  SetGlobal("promise", promise.GetHandle());
  Run("promise.then((value) => { globalThis.resolved = value.answer; });");
  ScriptDictionary answer = ScriptDictionary::CreateEmpty(isolate());
  ScriptDictionarySet(answer, "answer", 42);
  bool success = false;
  ResolveScriptPromiseWithDictionary(promise, &success, answer);
  EXPECT_TRUE(success);
  isolate()->PerformMicrotaskCheckpoint();
  EXPECT_EQ(RunAs<double>("resolved"), 42);
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

class SharedHelpersTest : public ScriptTest {};

TEST_F(SharedHelpersTest, WideStringMapsStopAtTheFirstValueThatIsNotAString) {
  std::map<std::string, std::u16string> map = {{"kept", u"unchanged"}};
  EXPECT_FALSE(ConvertValueToWideStringMap(isolate(), Run("'text'"), &map));
  EXPECT_EQ(map.size(), 1u);
  EXPECT_TRUE(ConvertValueToWideStringMap(isolate(), Run("({serif: 'Ä', 1: 'one'})"), &map));
  EXPECT_EQ(map, (std::map<std::string, std::u16string>{{"1", u"one"}, {"serif", u"Ä"}}));
  EXPECT_FALSE(ConvertValueToWideStringMap(isolate(), Run("({a: 'x', b: 2, c: 'y'})"), &map));
  EXPECT_EQ(map, (std::map<std::string, std::u16string>{{"a", u"x"}}));

  ScriptDictionary out = ScriptDictionary::CreateEmpty(isolate());
  ASSERT_TRUE(ScriptDictionarySet(out, "strings", std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}}));
  SetGlobal("out", out.object());
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(out.strings)"), "{\"a\":\"1\",\"b\":\"2\"}");
}

TEST_F(SharedHelpersTest, SmallHelpers) {
  const char* const names[] = {"alpha", "beta", nullptr, "gamma"};
  EXPECT_EQ(FindCStringInRange(std::begin(names), std::end(names), "beta"), names + 1);
  EXPECT_EQ(FindCStringInRange(std::begin(names), std::end(names), "gam"), std::end(names));
  EXPECT_EQ(FindCStringInRange(std::begin(names), std::end(names), "gamma"), names + 3);

  CompletionCallback completion;
  EXPECT_FALSE(ConvertToCompletionFunction(isolate(), v8::Number::New(isolate(), 3), &completion));
  EXPECT_TRUE(completion.is_null());
  ASSERT_TRUE(ConvertToCompletionFunction(isolate(), Run("globalThis.got = []; (v) => got.push(v)"), &completion));
  completion.Run(v8::Integer::New(isolate(), 7));
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(got)"), "[7]");

  // A bool read of a string fails and keeps the old value.
  ScriptDictionary record(isolate(), Run("({flag: 'yes'})").As<v8::Object>());
  bool flag = true;
  EXPECT_FALSE(GetDictionaryBoolStringKey(record, "flag", &flag));
  EXPECT_TRUE(flag);
}

}  // namespace
}  // namespace runtime
