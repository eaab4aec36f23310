/*
 * Binds native functions to script names and checks how arguments are converted, which errors
 * scripts see, and when the bound callbacks are freed. The fixture puts the functions on the
 * global object, and those that have no result to check record their calls in g_calls, so a test
 * can tell whether native code ran at all. Later tests bind lambdas that hold a shared Counted
 * token, whose destructor raises a counter. That counter shows the moment the last copy of a
 * callback dies, whether after a single call, on garbage collection or when the isolate's binding
 * data is disposed of.
 */
#include "runtime/common/function_binding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/common/isolate_data.h"
#include "runtime/common/tests/script_test.h"

namespace runtime {
namespace {

using test::ScriptTest;

// What the bound functions saw.
std::vector<std::string> g_calls;

void Join(std::string a, int32_t b) { g_calls.push_back(a + ":" + std::to_string(b)); }
int32_t Twice(int32_t value) { return value * 2; }
// The isolate is supplied by the binding and takes no script argument, so name is read from index
// 0.
std::string Greet(v8::Isolate*, std::string name) { return "hi " + name; }
bool OptionalFlag(std::optional<bool> flag) { return flag.value_or(true); }
std::string PathText(base::FilePath path) { return "[" + path.value() + "]"; }
void Nothing() { g_calls.push_back("nothing"); }
// The thrower is supplied in the same way, which makes message the first script argument.
void WithThrower(ScriptErrorThrower thrower, std::string message) { thrower.ThrowError(message); }

class FunctionBindingTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    // The list is shared by the whole process, so calls left by an earlier test have to go first.
    g_calls.clear();
    ScriptDictionary global(isolate(), context()->Global());
    ASSERT_TRUE(SetDictionaryMethod(global, "join", &Join));
    // Join is bound a second time with the function as a template argument instead of a runtime
    // pointer, so the error cases below can run through both forms.
    ASSERT_TRUE(SetDictionaryMethod<&Join>(global, "joinDirect"));
    ASSERT_TRUE(SetDictionaryMethod<&Twice>(global, "twice"));
    ASSERT_TRUE(SetDictionaryMethod(global, "greet", &Greet));
    ASSERT_TRUE(SetDictionaryMethod(global, "optionalFlag", &OptionalFlag));
    ASSERT_TRUE(SetDictionaryMethod(global, "nothing", &Nothing));
    ASSERT_TRUE(SetDictionaryMethod(global, "pathText", &PathText));
    ASSERT_TRUE(SetDictionaryMethod(global, "withThrower", &WithThrower));
  }
};

TEST_F(FunctionBindingTest, ConvertsArgumentsAndResults) {
  EXPECT_EQ(RunAs<double>("twice(21)"), 42);
  EXPECT_EQ(RunAs<std::string>("greet('you')"), "hi you");
  EXPECT_TRUE(RunAs<bool>("join('a', 1) === undefined"));
  // Of the three functions called here, only Join records its calls.
  EXPECT_EQ(g_calls, std::vector<std::string>{"a:1"});
}

// Holders read their External inline once the first holder (made in SetUp) found this engine's
// layout to agree with the accessor; it must agree for any pointer.
TEST_F(FunctionBindingTest, ExternalsReadInlineGiveTheirPointers) {
  EXPECT_TRUE(internal::g_inline_external_read.load());
  static int object;
  // Besides two real addresses, the list has null, an odd value and one close to the top of the
  // address space. They are compared and not dereferenced, so they need not point at anything.
  std::vector<void*> pointers = {&object, nullptr, reinterpret_cast<void*>(uintptr_t{1}),
                                 reinterpret_cast<void*>(~uintptr_t{0} - 7), &g_calls};
  for (void* pointer : pointers) {
    v8::Local<v8::External> external = v8::External::New(isolate(), pointer);
    EXPECT_EQ(ReadExternalPointer(external), pointer);
    EXPECT_EQ(ReadExternalPointer(external), external->Value());
  }
}

TEST_F(FunctionBindingTest, ArgumentErrorsKeepTheNativeCodeFromRunning) {
  // The second parameter of join is an int32_t. 1.5 is not whole, and 2 ** 31 is 2147483648, one
  // above the largest int32_t, so both are refused rather than rounded or wrapped. Arguments
  // beyond the declared ones are ignored.
  struct Case {
    const char* script;
    const char* error;  // empty: the call succeeds
  } cases[] = {
      {"join('a')", "TypeError: Missing argument at index 1"},
      {"join()", "TypeError: Missing argument at index 0"},
      {"join(1, 1)", "TypeError: Argument at index 0 has the wrong type"},
      {"join('a', 'b')", "TypeError: Argument at index 1 has the wrong type"},
      {"join('a', 1.5)", "TypeError: Argument at index 1 has the wrong type"},
      {"join('a', 2 ** 31)", "TypeError: Argument at index 1 has the wrong type"},
      {"twice(null)", "TypeError: Argument at index 0 has the wrong type"},
      {"join('extra', 2, 'ignored', {})", ""},
      {"joinDirect('a')", "TypeError: Missing argument at index 1"},
      {"joinDirect(1, 'b')", "TypeError: Argument at index 1 has the wrong type"},
      {"joinDirect('direct', 3, 4)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    g_calls.clear();
    EXPECT_EQ(RunExpectingError(c.script), c.error);
    // A conversion error must stop the call before native code runs, which leaves the list empty.
    // A successful call adds one entry.
    EXPECT_EQ(g_calls.size(), *c.error ? 0u : 1u);
  }
  // The list is cleared before each case, so what remains comes from the last one:
  // joinDirect('direct', 3, 4) with the 4 dropped.
  EXPECT_EQ(g_calls, std::vector<std::string>{"direct:3"});
}

TEST_F(FunctionBindingTest, OptionalParametersAndSuppliedParameters) {
  // A missing argument and an explicit undefined both give an empty optional, which OptionalFlag
  // turns into true.
  EXPECT_TRUE(RunAs<bool>("optionalFlag()"));
  EXPECT_TRUE(RunAs<bool>("optionalFlag(undefined)"));
  EXPECT_FALSE(RunAs<bool>("optionalFlag(false)"));
  // An argument that is present but of the wrong type is an error and is not treated as absent.
  EXPECT_EQ(RunExpectingError("optionalFlag(1)"), "TypeError: Argument at index 0 has the wrong type");
  EXPECT_EQ(RunExpectingError("withThrower('boom')"), "Error: boom");
  // An Error without a message prints as its bare name, with no colon.
  EXPECT_EQ(RunExpectingError("withThrower('')"), "Error");
  // null converts to an empty path, while undefined is refused.
  EXPECT_EQ(RunAs<std::string>("pathText('/a/b') + pathText(null)"), "[/a/b][]");
  EXPECT_EQ(RunExpectingError("pathText(undefined)"), "TypeError: Argument at index 0 has the wrong type");
}

TEST_F(FunctionBindingTest, ModuleFunctionsMayBeConstructed) {
  // A constructor call gives the new object when the function returns nothing, and the native
  // function still runs once.
  EXPECT_TRUE(RunAs<bool>("typeof new nothing() === 'object'"));
  EXPECT_EQ(g_calls, std::vector<std::string>{"nothing"});
}

TEST_F(FunctionBindingTest, PropertyAccessHasNoPositionalArguments) {
  ObjectTemplateBuilder builder(isolate(), v8::ObjectTemplate::New(isolate()));
  builder.SetTemplateNativeGetter(
      "value", [](v8::Local<v8::Name>, const v8::PropertyCallbackInfo<v8::Value>& info) {
        // The same argument reader is built here from a property access, which has no argument
        // list. Reading must then fail cleanly: GetNext returns false, marks the arguments as
        // insufficient and leaves next() at 0.
        ScriptArguments args(info);
        std::string first;
        EXPECT_TRUE(args.is_property_call());
        EXPECT_EQ(args.Length(), 0);
        EXPECT_TRUE(args.At(0)->IsUndefined());
        EXPECT_FALSE(args.GetNext(&first));
        EXPECT_TRUE(args.insufficient_arguments());
        EXPECT_EQ(args.next(), 0);
        args.ThrowArgumentsConversionError();
      });
  SetGlobal("withGetter", builder.TakeBuiltTemplate()->NewInstance(context()).ToLocalChecked());
  EXPECT_EQ(RunExpectingError("withGetter.value"), "TypeError: A property access passes no arguments");
}

TEST_F(FunctionBindingTest, ReturnOverloads) {
  ScriptDictionary global(isolate(), context()->Global());
  SetDictionaryFunction<void(ScriptArguments*)>(global, "returns", [](ScriptArguments* args) {
    int32_t which = 0;
    // map passes the element, its index and the array, and only the element is read.
    args->GetNext(&which);
    switch (which) {
      case 0: args->Return("literal"); break;
      case 1: args->Return(std::string("string")); break;
      case 2: args->Return(true); break;
      case 3: args->Return(int32_t{-7}); break;
      case 4: args->Return(v8::Local<v8::Value>()); break;  // keeps the default
    }
  });
  // The empty handle leaves the return value undefined, which join writes as an empty string. That
  // is why the expected text ends in a comma.
  EXPECT_EQ(RunAs<std::string>("[0, 1, 2, 3, 4].map(returns).join()"), "literal,string,true,-7,");
}

TEST_F(FunctionBindingTest, SkipArgumentAndThrowErrorNamesTheSkippedArgument) {
  ScriptDictionary global(isolate(), context()->Global());
  SetDictionaryFunction<void(ScriptArguments*)>(global, "handWritten", [](ScriptArguments* args) {
    // Nothing has been read yet, so the skipped argument is index 0. The error says wrong type if
    // the script passed one there and missing if it did not.
    SkipArgumentAndThrowError(*args);
  });
  EXPECT_EQ(RunExpectingError("handWritten(1, 2)"),
            "TypeError: Argument at index 0 has the wrong type");
  EXPECT_EQ(RunExpectingError("handWritten()"), "TypeError: Missing argument at index 0");
}

// Counts its destruction: captured by a callback, it dies with the callback's last copy.
struct Counted {
  // The counter belongs to the test and must outlive the callback that holds this object.
  explicit Counted(int* destroyed) : destroyed(destroyed) {}
  ~Counted() { ++*destroyed; }
  int* destroyed;
};

TEST_F(FunctionBindingTest, OneTimeFunctionRunsOnceThenThrows) {
  int runs = 0;
  int destroyed = 0;
  std::vector<std::string> seen;
  {
    // The token is shared, so copies of the callback do not raise the counter. It goes up once,
    // when the last holder lets go.
    auto token = std::make_shared<Counted>(&destroyed);
    v8::Local<v8::Function> function = WrapNativeCallbackAsFunction(
        isolate(), base::BindRepeating([token, &runs, &seen](ScriptArguments* args) {
          ++runs;
          std::string first;
          EXPECT_EQ(args->next(), 0);  // the reader starts at the first script argument
          if (args->GetNext(&first)) seen.push_back(first);
        }),
        /*one_time=*/true);
    // Drops the test's own reference, so that from here the callback alone keeps the token alive.
    token.reset();
    SetGlobal("once", function);
  }
  EXPECT_TRUE(RunAs<bool>("once('a', 'b') === undefined"));
  EXPECT_EQ(destroyed, 1);  // released as soon as the call ended
  EXPECT_EQ(RunExpectingError("once('c')"),
            "TypeError: One-time callback must not be called twice.");
  EXPECT_EQ(runs, 1);
  // The refused second call must not reach the callback, so 'c' is not recorded.
  EXPECT_EQ(seen, std::vector<std::string>{"a"});
}

TEST_F(FunctionBindingTest, RepeatingFunctionIsReleasedWhenCollected) {
  int runs = 0;
  int destroyed = 0;
  {
    // The scope closes before the collections below. A local handle to the function that was still
    // open would keep it alive after the global is deleted.
    v8::HandleScope scope(isolate());
    auto token = std::make_shared<Counted>(&destroyed);
    SetGlobal("repeat", WrapNativeCallbackAsFunction(
                            isolate(), base::BindRepeating([token, &runs](ScriptArguments*) { ++runs; }),
                            false));
  }
  EXPECT_TRUE(RunAs<bool>("repeat(); repeat(); repeat(); true"));
  EXPECT_EQ(runs, 3);
  CollectGarbage();
  EXPECT_EQ(destroyed, 0);  // still reachable from the global
  Run("delete globalThis.repeat");
  CollectGarbage();
  // With the global property gone nothing reaches the function, so collecting it frees the
  // callback and its token.
  EXPECT_EQ(destroyed, 1);
}

TEST_F(FunctionBindingTest, WrapOnceCallbackRunsTheCallbackOnce) {
  int runs = 0;
  SetGlobal("onceCallback",
            WrapOnceCallbackAsFunction(isolate(), base::BindOnce([&runs](ScriptArguments* args) {
                                         ++runs;
                                         args->Return(std::string("done"));
                                       })));
  // The value given to Return reaches the script even though the callback is used up by this call.
  EXPECT_EQ(RunAs<std::string>("onceCallback()"), "done");
  EXPECT_NE(RunExpectingError("onceCallback()"), "");
  EXPECT_EQ(runs, 1);
}

TEST_F(FunctionBindingTest, CollectedModuleFunctionReleasesItsCallback) {
  int destroyed = 0;
  {
    // A context of its own, so that nothing but the function keeps the template alive.
    v8::HandleScope scope(isolate());
    v8::Local<v8::Context> other = v8::Context::New(isolate());
    v8::Context::Scope enter(other);
    auto token = std::make_shared<Counted>(&destroyed);
    ScriptDictionary exports = ScriptDictionary::CreateEmpty(isolate());
    SetDictionaryFunction<void()>(exports, "f", [token] {});
    token.reset();
  }
  // Tells the engine that a context has been dropped, so that the collection that follows can
  // reclaim it along with the function and its template.
  isolate()->ContextDisposedNotification();
  CollectGarbage();
  EXPECT_EQ(destroyed, 1);
}

TEST_F(FunctionBindingTest, DisposingTheIsolateDataFreesWhatIsStillBound) {
  int destroyed = 0;
  {
    v8::HandleScope scope(isolate());
    auto token = std::make_shared<Counted>(&destroyed);
    ScriptDictionary global(isolate(), context()->Global());
    // This module function and the callback below share one token, so the counter moves only after
    // both have been released.
    SetDictionaryFunction<void()>(global, "kept", [token] {});
    SetGlobal("keptCallback", WrapNativeCallbackAsFunction(
                                  isolate(), base::BindRepeating([token](ScriptArguments*) {}), false));
  }
  // Both are still reachable from the global object, so a collection must not free them.
  CollectGarbage();
  EXPECT_EQ(destroyed, 0);
  // What an isolate's owner does before disposing it: no weak callback would run after that.
  DisposeIsolateBindingData(isolate());
  // One destruction means that both callbacks were freed by the disposal itself, although script
  // could still reach the functions.
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace runtime
