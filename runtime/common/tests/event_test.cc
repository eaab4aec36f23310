/*
 * Emits events from native code to script listeners and checks both what the listeners see and
 * what the native caller gets back. The fixture registers the prototype of Node's events module,
 * and MakeEmitter builds an object on top of it and leaves it in the global emitter for scripts to
 * attach listeners to. Scripts record what happened in globals such as seen and order, which the
 * test reads back as one string. Other tests create events directly, call methods in a context
 * without a runtime environment, and raise errors through the throwers.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/common/event_emission.h"
#include "runtime/common/process_kind.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_error_thrower.h"
#include "runtime/common/tests/script_test.h"

namespace runtime {
namespace {

using test::ScriptTest;

class EventTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    v8::Local<v8::Value> prototype = Run("require('events').prototype");
    ASSERT_TRUE(!prototype.IsEmpty() && prototype->IsObject()) << last_error();
    // Registered before a test asks for the emitter template, so that instances made from it pass
    // instanceof against require('events').
    SetEventEmitterPrototype(isolate(), prototype.As<v8::Object>());
  }

  // A new instance of a class that inherits from the emitter template, stored as `emitter`.
  v8::Local<v8::Object> MakeEmitter() {
    v8::Local<v8::FunctionTemplate> tmpl = v8::FunctionTemplate::New(isolate());
    // Inherit must come before GetFunction, since a template can't be changed once it has been
    // instantiated.
    tmpl->Inherit(GetEventEmitterFunctionTemplate(isolate()));
    v8::Local<v8::Object> emitter =
        tmpl->GetFunction(context()).ToLocalChecked()->NewInstance(context()).ToLocalChecked();
    SetGlobal("emitter", emitter);
    return emitter;
  }

  // Both run before the emission returns. In the browser process the runtime's tick processing
  // runs them (ticks first) when the callback scope closes; elsewhere the microtasks run when the
  // microtasks scope closes, just before it.
  static std::string QueuedWorkOrder() {
    return IsBrowserProcess() ? "tick,microtask" : "microtask,tick";
  }
};

TEST_F(EventTest, EmitterTemplateInstancesAreEventEmitters) {
  MakeEmitter();
  EXPECT_TRUE(RunAs<bool>("emitter instanceof require('events')"));
  // The template is made once per isolate.
  EXPECT_EQ(GetEventEmitterFunctionTemplate(isolate()), GetEventEmitterFunctionTemplate(isolate()));
}

TEST_F(EventTest, PreventDefaultIsSeenByTheEmitterAndInsideListeners) {
  v8::Local<v8::Object> emitter = MakeEmitter();
  // The result says whether a listener prevented the default, so with nobody listening it is
  // false.
  EXPECT_FALSE(EmitWithEvent(isolate(), emitter, "close"));  // no listener

  // The event object comes first and the native arguments follow it, here as detail.
  Run("globalThis.seen = [];"
      "emitter.on('close', (event, detail) => {"
      "  seen.push(event.defaultPrevented, detail);"
      "  event.preventDefault();"
      "  seen.push(event.defaultPrevented);"
      "});"
      "emitter.on('close', (event) => seen.push(event.defaultPrevented));"
      "emitter.on('open', (event) => { globalThis.kept = event; });");
  EXPECT_TRUE(EmitWithEvent(isolate(), emitter, "close", {StringToScript(isolate(), "why")}));
  // The first listener pushes false and "why", prevents the default, then pushes true. The second
  // listener gets the same event and pushes the last true.
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(seen)"), "[false,\"why\",true,true]");

  // This listener keeps the event without preventing anything, so the answer is false.
  EXPECT_FALSE(EmitWithEvent(isolate(), emitter, "open"));
  // A listener may keep the event; the flag stays readable and the property is read-only.
  EXPECT_FALSE(RunAs<bool>("kept.defaultPrevented = true; kept.defaultPrevented"));
  // Calling preventDefault after the emission has returned still sets the flag on the kept event.
  EXPECT_TRUE(RunAs<bool>("kept.preventDefault(); kept.defaultPrevented"));
}

TEST_F(EventTest, EventMethodsRefuseOtherReceivers) {
  CreatedEvent event = CreateEmittedEvent(isolate());
  ASSERT_NE(event.event, nullptr);
  SetGlobal("event", event.wrapper);
  EXPECT_NE(RunExpectingError("event.preventDefault.call({})").find("TypeError"), std::string::npos);
  // The getter is taken from the event's own property descriptor and called on a plain object,
  // which it must refuse just as the method does.
  EXPECT_NE(RunExpectingError("Object.getOwnPropertyDescriptor(event, 'defaultPrevented')"
                              "    .get.call({})")
                .find("TypeError"),
            std::string::npos);
  // The refused calls must not have touched the real event.
  EXPECT_FALSE(event.event->default_prevented());
}

// Events made from a template with properties: the plain event's members first (the same
// functions), then the properties in their order as ordinary data properties, and preventDefault
// seen natively. A second event of the key starts afresh.
TEST_F(EventTest, EventsWithPropertiesAreEventsWithTheirPropertiesInOrder) {
  // What identifies the template is the address of this variable, not its value. Being static, it
  // keeps that address for the life of the process.
  static const char key = 0;
  CreatedEvent plain = CreateEmittedEvent(isolate());
  CreatedEvent first = CreateEmittedEventWithProperties(isolate(), &key, {"second", "first"});
  ASSERT_NE(plain.event, nullptr);
  ASSERT_NE(first.event, nullptr);
  SetGlobal("plain", plain.wrapper);
  SetGlobal("event", first.wrapper);
  // Only "first" gets a value. "second" stays undefined, which JSON.stringify writes as null
  // inside an array, while the 'in' check shows that the property exists.
  first.wrapper->Set(context(), StringToScript(isolate(), "first"), v8::Integer::New(isolate(), 1)).Check();
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(Reflect.ownKeys(event))"),
            R"(["preventDefault","defaultPrevented","second","first"])");
  EXPECT_EQ(RunAs<std::string>("JSON.stringify([event.second, event.first, 'second' in event])"),
            "[null,1,true]");
  // The descriptor's value is undefined, and JSON.stringify leaves such members out, so just the
  // three attributes remain.
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(Object.getOwnPropertyDescriptor(event, 'second'))"),
            R"({"writable":true,"enumerable":true,"configurable":true})");
  EXPECT_TRUE(RunAs<bool>("event.preventDefault === plain.preventDefault && "
                          "Object.getPrototypeOf(event) === Object.getPrototypeOf(plain) && "
                          "event.constructor.name === 'Event' && !event.defaultPrevented"));
  // The prototype object belongs to the event class but is not an event instance, so it is refused
  // as a receiver.
  EXPECT_NE(RunExpectingError("event.preventDefault.call(plain.constructor.prototype)").find("TypeError"),
            std::string::npos);
  // Changes the first event in three ways, so that the next event of the same key can show that
  // none of them reached the template.
  Run("event.preventDefault(); event.second = 'set'; delete event.first;");
  EXPECT_TRUE(first.event->default_prevented());
  EXPECT_FALSE(plain.event->default_prevented());

  CreatedEvent again = CreateEmittedEventWithProperties(isolate(), &key, {"second", "first"});
  ASSERT_NE(again.event, nullptr);
  SetGlobal("again", again.wrapper);
  // A leak from the first event would show as 'set' instead of null, a missing "first", or a flag
  // that is already true.
  EXPECT_EQ(RunAs<std::string>("JSON.stringify([Reflect.ownKeys(again), again.second, again.defaultPrevented])"),
            R"([["preventDefault","defaultPrevented","second","first"],null,false])");
}

TEST_F(EventTest, CallAnswersTheMethodsResult) {
  v8::Local<v8::Value> receiver = Run("({add(a, b) { return a + b; }})");
  v8::Local<v8::Value> result =
      CallScriptMethodWithArgs(isolate(), receiver.As<v8::Object>(), "add",
                               {v8::Integer::New(isolate(), 2), v8::Integer::New(isolate(), 3)});
  ASSERT_TRUE(result->IsNumber());
  EXPECT_EQ(result.As<v8::Number>()->Value(), 5);
}

TEST_F(EventTest, ThrowingListenerYieldsFalseAndPendingTicksStillRun) {
  v8::Local<v8::Object> emitter = MakeEmitter();
  // Without an uncaughtException handler, Node ends the process on an exception nobody catches, so
  // the handler is attached before the listener can throw. It also records when the exception was
  // reported relative to the queued work.
  Run("globalThis.order = [];"
      "process.on('uncaughtException', (error) => order.push('uncaught:' + error.message));"
      "emitter.on('fail', () => {"
      "  process.nextTick(() => order.push('tick'));"
      "  Promise.resolve().then(() => order.push('microtask'));"
      "  throw new Error('listener');"
      "});");
  v8::TryCatch try_catch(isolate());
  v8::Local<v8::Value> result =
      CallScriptMethodWithArgs(isolate(), emitter, "emit", {StringToScript(isolate(), "fail")});
  // The caller gets a real false value rather than an empty handle, so the result can be used
  // without a check.
  EXPECT_TRUE(result->IsFalse());
  EXPECT_FALSE(try_catch.HasCaught()) << "the exception is the runtime's, not the caller's";
  // In the browser process this is "uncaught:listener,tick,microtask", and elsewhere the last two
  // change places.
  EXPECT_EQ(RunAs<std::string>("order.join(',')"), "uncaught:listener," + QueuedWorkOrder());
}

TEST_F(EventTest, ListenerTicksRunWhenTheCallbackScopeCloses) {
  v8::Local<v8::Object> emitter = MakeEmitter();
  Run("globalThis.order = [];"
      "emitter.on('go', () => {"
      "  process.nextTick(() => order.push('tick'));"
      "  Promise.resolve().then(() => order.push('microtask'));"
      "  order.push('listener');"
      "});");
  EmitWithEvent(isolate(), emitter, "go");
  // The listener finishes first. Its tick and its microtask have both run by the time
  // EmitWithEvent returns, so no further turn of the loop is needed before reading order.
  EXPECT_EQ(RunAs<std::string>("order.join(',')"), "listener," + QueuedWorkOrder());
}

TEST_F(EventTest, CallsOutsideTheRuntimesContextsWork) {
  EXPECT_NE(GetRuntimeEnvironmentOfCurrentContext(isolate()), nullptr);
  // A context made directly from the engine has no runtime environment attached. Entering it makes
  // it the current one, so the lookup below gives null and the calls have to work without an
  // environment.
  v8::Local<v8::Context> plain = v8::Context::New(isolate());
  v8::Context::Scope scope(plain);
  EXPECT_EQ(GetRuntimeEnvironmentOfCurrentContext(isolate()), nullptr);
  v8::Local<v8::Object> receiver = v8::Script::Compile(plain, StringToScript(isolate(),
                                       "({ twice(x) { return 2 * x; }, fail() { throw 1; } })"))
                                       .ToLocalChecked()
                                       ->Run(plain)
                                       .ToLocalChecked()
                                       .As<v8::Object>();
  v8::Local<v8::Value> result =
      CallScriptMethodWithArgs(isolate(), receiver, "twice", {v8::Integer::New(isolate(), 21)});
  EXPECT_EQ(result.As<v8::Number>()->Value(), 42);
  v8::TryCatch try_catch(isolate());
  // A method that throws and a method that does not exist give the same answer, false, and neither
  // leaves an exception for the caller's TryCatch.
  EXPECT_TRUE(CallScriptMethodWithArgs(isolate(), receiver, "fail", {})->IsFalse());
  EXPECT_TRUE(CallScriptMethodWithArgs(isolate(), receiver, "missing", {})->IsFalse());
  EXPECT_FALSE(try_catch.HasCaught());
}

TEST_F(EventTest, ThrowersRaiseErrorsAndTypeErrors) {
  v8::TryCatch try_catch(isolate());
  ThrowScriptError(InitScriptErrorThrowerForCurrentIsolate(), "");
  ASSERT_TRUE(try_catch.HasCaught());
  SetGlobal("thrown", try_catch.Exception());
  // Comparing the constructor rules out subclasses such as TypeError, which instanceof Error would
  // let through.
  EXPECT_TRUE(RunAs<bool>("thrown.constructor === Error && thrown.message === ''"));
  // Cleared so that the next HasCaught can be true only because of the second throw.
  try_catch.Reset();
  // The bytes C3 A9 are the UTF-8 form of U+00E9, so the message must arrive as one character and
  // not as two.
  ThrowScriptTypeError(ScriptErrorThrower(isolate()), "bad \xC3\xA9");
  ASSERT_TRUE(try_catch.HasCaught());
  SetGlobal("thrown", try_catch.Exception());
  EXPECT_TRUE(RunAs<bool>("thrown instanceof TypeError && thrown.message === 'bad \\u00e9'"));
}

}  // namespace
}  // namespace runtime
