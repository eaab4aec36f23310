// The window layer's call machinery on a test-only class with one method per call shape, and the
// emitter prototype's one-time registration, in a real script engine.
#include "runtime/api/window_call.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "runtime/common/event_emitter_module.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/isolate_data.h"
#include "runtime/api/page_window_object.h"
#include "runtime/api/window_object.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/win/widget_window.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

std::string RectText(const WindowRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
         std::to_string(r.height);
}

// Every method writes what it was given into `last`, which last() answers and clears; a method
// that did not run leaves it empty.
template <int kKind>
class Probe : public WrappedObjectBase {
 public:
  static constexpr char kClassName[] = "Probe";

  static v8::Local<v8::FunctionTemplate> GetClassTemplate(v8::Isolate* isolate) {
    static const char key = 0;
    IsolateBindingData* data = IsolateBindingData::For(isolate);
    v8::Local<v8::FunctionTemplate> tmpl = data->GetFunctionTemplate(&key);
    if (!tmpl.IsEmpty()) return tmpl;
    tmpl = v8::FunctionTemplate::New(isolate, &WindowConstructorHandler<&Probe::Create>);
    tmpl->InstanceTemplate()->SetInternalFieldCount(1);
    AddDestroyMethods(isolate, tmpl);
    ObjectTemplateBuilder b(isolate, tmpl);
    SetWindowMethod<&Probe::Last>(b, "last");
    SetWindowMethod<&Probe::S1>(b, "s1");
    SetWindowMethod<&Probe::S2>(b, "s2");
    SetWindowMethod<&Probe::S3>(b, "s3");
    SetWindowMethod<&Probe::S4>(b, "s4");
    SetWindowMethod<&Probe::S5>(b, "s5");
    SetWindowMethod<&Probe::S6>(b, "s6");
    SetWindowMethod<&Probe::S7>(b, "s7");
    SetWindowMethod<&Probe::S8>(b, "s8");
    SetWindowMethod<&Probe::S9>(b, "s9");
    SetWindowMethod<&Probe::S12>(b, "s12");
    SetWindowMethod<&Probe::S15>(b, "s15");
    SetWindowMethod<&Probe::S16>(b, "s16");
    SetWindowMethod<&Probe::S17>(b, "s17");
    SetWindowMethod<&Probe::S18>(b, "s18");
    SetWindowMethod<&Probe::S20>(b, "s20");
    SetWindowMethod<&Probe::S22>(b, "s22");
    SetWindowMethod<&Probe::S23>(b, "s23");
    SetWindowMethod<&Probe::S24>(b, "s24");
    SetWindowMethod<&Probe::S25>(b, "s25");
    SetWindowMethod<&Probe::S27>(b, "s27");
    SetWindowMethod<&Probe::S29>(b, "s29");
    SetWindowMethod<&Probe::S30>(b, "s30");
    SetWindowMethod<&Probe::S32>(b, "s32");
    SetWindowGetter<&Probe::S33>(b, "s33");
    data->SetFunctionTemplate(&key, tmpl);
    return tmpl;
  }

  static WrappedObjectBase* Create(ScriptArguments* args) {
    bool fail = false;
    if (args->Length() > 0 && ConvertFromScript(args->isolate(), args->At(0), &fail) && fail) {
      args->ThrowError("construction refused");
      return nullptr;
    }
    if (args->Length() > 0 && args->At(0)->IsNull()) return nullptr;
    auto* probe = new Probe;
    probe->BindToCall(args);
    return probe;
  }

  std::string Last() { return std::exchange(last_, std::string()); }
  void S1() { last_ = "S1"; }
  bool S2() { last_ = "S2"; return true; }
  void S3(bool flag) { last_ = std::string("S3 ") + (flag ? "true" : "false"); }
  void S4(WindowRect rect, ScriptArguments* args) {
    last_ = "S4 " + RectText(rect) + " rest " + std::to_string(args->Length() - args->next());
  }
  WindowRect S5() { last_ = "S5"; return {1, 2, 3, 4}; }
  void S6(int32_t a, int32_t b, ScriptArguments*) { last_ = "S6 " + std::to_string(a) + " " + std::to_string(b); }
  std::vector<int32_t> S7() { last_ = "S7"; return {7, 8}; }
  void S8(int32_t a, int32_t b) { last_ = "S8 " + std::to_string(a + b); }
  void S9(double value, ScriptArguments*) { last_ = "S9 " + std::to_string(value); }
  void S12(std::string text) { last_ = "S12 " + text; }
  void S15(double value) { last_ = "S15 " + std::to_string(value); }
  double S16() { last_ = "S16"; return 1.5; }
  void S17(std::vector<WindowRect> rects) { last_ = "S17 " + std::to_string(rects.size()); }
  void S18(v8::Isolate*, v8::Local<v8::Value> value) { last_ = std::string("S18 ") + (value->IsUndefined() ? "undefined" : "value"); }
  v8::Local<v8::Value> S20() { last_ = "S20"; return GetWrapper(); }
  void S22(std::vector<PersistentObjectRef> objects) { last_ = "S22 " + std::to_string(objects.size()); }
  void S23(PersistentObjectRef) { last_ = "S23"; }
  std::vector<v8::Local<v8::Value>> S24() { last_ = "S24"; return {v8::True(isolate()), v8::Null(isolate())}; }
  v8::Local<v8::Value> S25(ScriptArguments* args) { last_ = "S25"; return args->At(1); }
  bool S27(uint32_t message, WindowMessageCallback callback) {
    last_ = "S27 " + std::to_string(message);
    hook_ = std::move(callback);
    return true;
  }
  void S29(uint32_t value) {
    last_ = "S29";
    if (hook_) hook_.Run(v8::Integer::NewFromUnsigned(isolate(), value), v8::True(isolate()));
  }
  bool S30(WindowRect rect) { last_ = "S30 " + RectText(rect); return rect.width > 0; }
  void S32(ScriptDictionary options) {
    std::string text;
    last_ = "S32 " + std::string(options.Get("key", &text) ? text : "-");
  }
  int32_t S33() { last_ = "S33"; return 33; }

 private:
  std::string last_;
  WindowMessageCallback hook_;
};

using ShapeProbe = Probe<0>;
using OtherProbe = Probe<1>;

class WindowCallTest : public test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    SetGlobal("Probe", ShapeProbe::GetClassTemplate(isolate())->GetFunction(context()).ToLocalChecked());
    SetGlobal("Other", OtherProbe::GetClassTemplate(isolate())->GetFunction(context()).ToLocalChecked());
    ASSERT_FALSE(Run("globalThis.p = new Probe(); globalThis.other = new Other();").IsEmpty()) << last_error();
  }

  // What the call gives back (its result as JSON, or what it threw) and what the method recorded.
  std::string Call(const std::string& call) {
    return RunAs<std::string>(
        "(() => { let outcome; try { const r = " + call +
        "; outcome = r === undefined ? 'undefined' : JSON.stringify(r); }"
        " catch (e) { outcome = e.name + ': ' + e.message; }"
        " return outcome + ' | ' + p.last(); })()");
  }
};

TEST_F(WindowCallTest, EachShapeConvertsItsArgumentsAndResult) {
  const struct {
    const char* call;
    const char* expected;
  } kCases[] = {
      {"p.s1()", "undefined | S1"},
      {"p.s2()", "true | S2"},
      {"p.s3(false)", "undefined | S3 false"},
      {"p.s4({x: 1, y: 2, width: -3, height: 4}, 'more', 'and more')", "undefined | S4 1,2,0,4 rest 2"},
      {"p.s5()", "{\"x\":1,\"y\":2,\"width\":3,\"height\":4} | S5"},
      {"p.s6(10, 20)", "undefined | S6 10 20"},
      {"p.s7()", "[7,8] | S7"},
      {"p.s8(1, 2)", "undefined | S8 3"},
      {"p.s9(0.5)", "undefined | S9 0.500000"},
      {"p.s12('hi')", "undefined | S12 hi"},
      {"p.s15(2)", "undefined | S15 2.000000"},
      {"p.s16()", "1.5 | S16"},
      {"p.s17([{x: 0, y: 0, width: 1, height: 1}, {x: 1, y: 1, width: 1, height: 1}])", "undefined | S17 2"},
      {"p.s18()", "undefined | S18 undefined"},
      {"p.s20() === p", "true | S20"},
      {"p.s22([{}, []])", "undefined | S22 2"},
      {"p.s23({})", "undefined | S23"},
      {"p.s24()", "[true,null] | S24"},
      {"p.s25('a', 'b')", "\"b\" | S25"},
      {"p.s27(15, () => {})", "true | S27 15"},
      {"p.s30({x: 0, y: 0, width: 5, height: 5})", "true | S30 0,0,5,5"},
      {"p.s32({key: 'value'})", "undefined | S32 value"},
      {"p.s33", "33 | S33"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Call(c.call), c.expected) << c.call;
}

TEST_F(WindowCallTest, BadArgumentsRaiseTheArgumentErrorAndTheMethodDoesNotRun) {
  const struct {
    const char* call;
    const char* expected;
  } kCases[] = {
      {"p.s3()", "TypeError: Missing argument at index 0 | "},
      {"p.s3(1)", "TypeError: Argument at index 0 has the wrong type | "},
      // The first number converts; the second does not, and the method stays unrun.
      {"p.s6(10, 'x')", "TypeError: Argument at index 1 has the wrong type | "},
      {"p.s6('10', 'x')", "TypeError: Argument at index 1 has the wrong type | "},
      {"p.s6(10)", "TypeError: Missing argument at index 1 | "},
      {"p.s8(1.5, 2)", "TypeError: Argument at index 0 has the wrong type | "},
      {"p.s4({x: 1, y: 2, width: 3})", "TypeError: Argument at index 0 has the wrong type | "},
      {"p.s17([{x: 0, y: 0, width: 1, height: 1}, 5])", "TypeError: Argument at index 0 has the wrong type | "},
      {"p.s17({})", "TypeError: Argument at index 0 has the wrong type | "},
      {"p.s22([{}, 1])", "TypeError: Argument at index 0 has the wrong type | "},
      {"p.s23('text')", "TypeError: Argument at index 0 has the wrong type | "},
      {"p.s27(15, {})", "TypeError: Argument at index 1 has the wrong type | "},
      {"p.s27(-1, () => {})", "TypeError: Argument at index 0 has the wrong type | "},
      {"p.s32(7)", "TypeError: Argument at index 0 has the wrong type | "},
      {"p.s12()", "TypeError: Missing argument at index 0 | "},
  };
  for (const auto& c : kCases) EXPECT_EQ(Call(c.call), c.expected) << c.call;
}

TEST_F(WindowCallTest, OnlyLiveInstancesOfTheClassAreReceivers) {
  const struct {
    const char* call;
    const char* expected;
  } kCases[] = {
      // Another class with the same layout: refused before its field is read.
      {"Probe.prototype.s1.call(other)", "TypeError: Receiver is not a Probe object | "},
      // A plain object has no native object at all.
      {"Probe.prototype.s1.call({})", "TypeError: Object has been destroyed | "},
      // A number receiver arrives boxed: an object without a native one.
      {"Probe.prototype.s1.call(7)", "TypeError: Object has been destroyed | "},
      {"Reflect.get(Probe.prototype, 's33', other)", "TypeError: Receiver is not a Probe object | "},
      // A new object whose prototype is the class's is not an instance either.
      {"Probe.prototype.s1.call(Object.create(Probe.prototype))", "TypeError: Object has been destroyed | "},
  };
  for (const auto& c : kCases) EXPECT_EQ(Call(c.call), c.expected) << c.call;
  EXPECT_EQ(RunAs<std::string>("other.last()"), "");

  ASSERT_FALSE(Run("globalThis.gone = new Probe(); gone.destroy();").IsEmpty()) << last_error();
  EXPECT_EQ(Call("gone.s1()"), "TypeError: Object has been destroyed | ");
  EXPECT_EQ(Call("gone.s33"), "TypeError: Object has been destroyed | ");
  EXPECT_TRUE(RunAs<bool>("gone.isDestroyed()"));
}

TEST_F(WindowCallTest, AMessageHookGetsItsTwoValues) {
  EXPECT_EQ(Call("(globalThis.seen = [], p.s27(1, (a, b) => seen.push(a, b)))"), "true | S27 1");
  EXPECT_EQ(Call("(p.s29(9), seen)"), "[9,true] | S29");
}

TEST_F(WindowCallTest, TheConstructorNeedsNewAndPassesOnItsOwnErrors) {
  EXPECT_EQ(RunExpectingError("Probe()"), "Error: Must be called with 'new'");
  EXPECT_THAT(RunExpectingError("new Probe(true)"), HasSubstr("Error: construction refused"));
  EXPECT_THAT(RunExpectingError("new Probe(null)"), HasSubstr("TypeError: Argument at index 0 has the wrong type"));
  EXPECT_TRUE(RunAs<bool>("new Probe() instanceof Probe"));
}

TEST_F(WindowCallTest, ValueHelpers) {
  v8::Local<v8::Value> empty = ValueVectorToScriptArray(isolate(), {});
  ASSERT_TRUE(empty->IsArray());
  EXPECT_EQ(empty.As<v8::Array>()->Length(), 0u);

  v8::Local<v8::Value> record = Run("({ number: 5, text: 'five' })");
  ScriptDictionary dictionary(isolate(), record.As<v8::Object>());
  std::string text = "unchanged";
  EXPECT_FALSE(ReadPropertyAsString(dictionary, "number", &text));
  EXPECT_FALSE(ReadPropertyAsString(dictionary, "missing", &text));
  EXPECT_EQ(text, "unchanged");
  EXPECT_TRUE(ReadPropertyAsString(dictionary, "text", &text));
  EXPECT_EQ(text, "five");

  base::RepeatingClosure callback;
  EXPECT_FALSE(ScriptFunctionToCallback(isolate(), Run("({})"), &callback));
  EXPECT_TRUE(callback.is_null());
  // The function is its own receiver.
  ASSERT_TRUE(ScriptFunctionToCallback(
      isolate(), Run("globalThis.calls = []; globalThis.fn = function() { calls.push(this === fn); }; fn"),
      &callback));
  callback.Run();
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(calls)"), "[true]");
}

TEST_F(WindowCallTest, ANativeWindowWithoutAnIdHasNoScriptObject) {
  platform::WindowModel model;
  WidgetWindow window(ScriptDictionary::CreateEmpty(isolate()), nullptr, &model);
  EXPECT_TRUE(NativeWindowToScript(isolate(), &window)->IsNull());
  EXPECT_TRUE(NativeWindowToScript(isolate(), nullptr)->IsNull());
}

class EventEmitterModuleTest : public test::ScriptTest {
 protected:
  void LoadModule() {
    v8::Local<v8::Object> exports = v8::Object::New(isolate());
    InitEventEmitterModule(exports, v8::Undefined(isolate()), context(), nullptr);
    SetGlobal("binding", exports);
  }
};

TEST_F(EventEmitterModuleTest, AFirstCallWithANumberUsesTheFunctionUp) {
  LoadModule();
  EXPECT_THAT(RunExpectingError("binding.registerEmitterPrototype(42)"),
              HasSubstr("TypeError: Argument at index 0 has the wrong type"));
  EXPECT_THAT(RunExpectingError("binding.registerEmitterPrototype(require('events').prototype)"),
              HasSubstr("TypeError: One-time callback must not be called twice."));
}

TEST_F(EventEmitterModuleTest, TheFirstObjectStaysThePrototypeOfEveryEmitterClass) {
  LoadModule();
  ASSERT_FALSE(Run("globalThis.first = {}; binding.registerEmitterPrototype(first)").IsEmpty()) << last_error();
  EXPECT_THAT(RunExpectingError("binding.registerEmitterPrototype({})"), HasSubstr("TypeError"));
  v8::Local<v8::FunctionTemplate> emitter_class = v8::FunctionTemplate::New(isolate());
  emitter_class->Inherit(GetEventEmitterFunctionTemplate(isolate()));
  SetGlobal("Emitter", emitter_class->GetFunction(context()).ToLocalChecked());
  // instance -> Emitter.prototype -> the emitter base's prototype -> the registered object.
  EXPECT_TRUE(RunAs<bool>("Object.getPrototypeOf(Object.getPrototypeOf(Object.getPrototypeOf(new Emitter()))) === first"));
}

// Each run of the page window module's initialiser makes a class of its own over the one
// window class; its construct step refuses calls without new and passes the creator's error on.
TEST_F(EventEmitterModuleTest, EachPageWindowModuleRunMakesItsOwnClass) {
  LoadModule();
  ASSERT_FALSE(Run("binding.registerEmitterPrototype(require('events').prototype)").IsEmpty()) << last_error();
  for (const char* name : {"first", "second"}) {
    v8::Local<v8::Object> exports = v8::Object::New(isolate());
    InitPageWindowModule(exports, v8::Undefined(isolate()), context(), nullptr);
    SetGlobal(name, exports);
  }
  EXPECT_TRUE(RunAs<bool>("first.PageWindow !== second.PageWindow && "
                          "first.PageWindow.prototype !== second.PageWindow.prototype"));
  EXPECT_TRUE(RunAs<bool>("second.PageWindow.length === 0"));
  EXPECT_EQ(RunAs<std::string>("first.PageWindow.name"), "PageWindow");
  EXPECT_TRUE(RunAs<bool>("typeof first.PageWindow.prototype.focusPage === 'function' && "
                          "'page' in first.PageWindow.prototype"));
  EXPECT_THAT(RunExpectingError("first.PageWindow()"), HasSubstr("Error: Must be called with 'new'"));
  // The application is not ready here: the creator's own error, the same object as thrown.
  EXPECT_THAT(RunExpectingError("new second.PageWindow({})"),
              HasSubstr("Error: Cannot create a PageWindow before app is ready."));
}

}  // namespace
}  // namespace runtime
