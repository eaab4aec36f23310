/*
 * Tests how native objects are tied to script objects, and who deletes them and when. Window and
 * View are constructed from script, Counter and Other are created natively and wrapped on request,
 * and static live counts show when a destructor has run. The remaining tests cover the list of
 * objects deleted at exit, tracked objects with their ids and destroy callbacks, and copies of
 * persistent references. The exit tests need no engine, so they use plain TEST rather than the
 * script fixture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/common/engine_wrappable.h"
#include "runtime/common/exit_cleanup.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/persistent_object_ref.h"
#include "runtime/common/tests/script_test.h"
#include "runtime/common/wrapped_object.h"

namespace runtime {
namespace {

using test::ScriptTest;

// Script-constructible classes, made with `new Window()` / `new View()`.
class Window : public WrappedObjectBase {
 public:
  static int live;
  static int calls;
  Window() { ++live; }
  ~Window() override { --live; }

  std::string Title() {
    // Counting here lets a test tell a call refused at the binding from one that reached the
    // native method.
    ++calls;
    return "window";
  }
  void SetTitle(std::string title) { title_ = title; }
  std::string title_;

  static void Construct(const v8::FunctionCallbackInfo<v8::Value>& info) {
    // No pointer is kept: the new object is bound to the script object under construction, and
    // from then on goes away through destroy(), collection of the wrapper or a native delete.
    ScriptArguments args(info);
    (new Window)->BindToCall(&args);
  }
};
int Window::live = 0;
int Window::calls = 0;

class View : public WrappedObjectBase {
 public:
  static int live;
  View() { ++live; }
  ~View() override { --live; }
  static void Construct(const v8::FunctionCallbackInfo<v8::Value>& info) {
    ScriptArguments args(info);
    (new View)->BindToCall(&args);
  }
};
int View::live = 0;

v8::Local<v8::FunctionTemplate> MakeClass(v8::Isolate* isolate, v8::FunctionCallback construct) {
  v8::Local<v8::FunctionTemplate> constructor = v8::FunctionTemplate::New(isolate, construct);
  // The template has to be complete before GetFunction makes a class from it, so the internal
  // field and the destroy methods are added here.
  constructor->InstanceTemplate()->SetInternalFieldCount(1);
  AddDestroyMethods(isolate, constructor);
  return constructor;
}

class WrappedObjectTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    // The counts are static and outlive a test, so each test starts them again from zero.
    Window::live = View::live = Window::calls = 0;
    v8::Local<v8::FunctionTemplate> window = MakeClass(isolate(), &Window::Construct);
    ObjectTemplateBuilder builder(isolate(), window);
    // The two methods are bound in different ways, one as a template argument and one as a runtime
    // pointer, so that both forms are covered.
    SetTemplateMethod<&Window::Title>(builder, "title");
    SetTemplateMethod(builder, "setTitle", &Window::SetTitle);
    SetGlobal("Window", window->GetFunction(context()).ToLocalChecked());
    SetGlobal("View", MakeClass(isolate(), &View::Construct)->GetFunction(context()).ToLocalChecked());
  }
};

TEST_F(WrappedObjectTest, DestroyDetachesTheNativeObject) {
  // Declaring w with var makes it a global, so the scripts that follow can still reach it.
  EXPECT_TRUE(RunAs<bool>("var w = new Window(); w.isDestroyed() === false && w.title() === 'window'"));
  EXPECT_EQ(Window::live, 1);
  EXPECT_TRUE(RunAs<bool>("w.destroy(); w.isDestroyed()"));
  EXPECT_EQ(Window::live, 0);
  int calls = Window::calls;
  EXPECT_EQ(RunExpectingError("w.title()"), "TypeError: Object has been destroyed");
  EXPECT_EQ(RunExpectingError("w.setTitle('x')"), "TypeError: Object has been destroyed");
  // Title ran once, in the first script, so the count must still be 1: the refused w.title() never
  // entered native code.
  EXPECT_EQ(Window::calls, calls);
  EXPECT_TRUE(RunAs<bool>("w.destroy(); w.isDestroyed()"));  // a second destroy is harmless
}

TEST_F(WrappedObjectTest, MethodsRefuseReceiversOfAnotherClass) {
  Run("var w = new Window(); var v = new View();");
  ASSERT_EQ(Window::live, 1);
  ASSERT_EQ(View::live, 1);
  // The receivers fail for different reasons: v wraps a native object of another class, {} wraps
  // nothing, and Object.create(Window.prototype) has the right prototype but was never
  // constructed.
  struct Case {
    const char* script;
  } cases[] = {
      {"w.destroy.call(v)"},
      {"w.destroy.call({})"},
      {"w.destroy.call(Object.create(Window.prototype))"},
      {"w.title.call(v)"},
      {"w.title.call(new (require('events'))())"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_TRUE(RunExpectingError(c.script).starts_with("TypeError"));
  }
  // Both counts are unchanged, so no refused destroy deleted either the receiver's object or the
  // one the method was taken from.
  EXPECT_EQ(View::live, 1);
  EXPECT_EQ(Window::live, 1);
  EXPECT_TRUE(RunAs<bool>("!v.isDestroyed() && !w.isDestroyed()"));
  // The query itself reads any receiver.
  EXPECT_TRUE(RunAs<bool>("w.isDestroyed.call({})"));
}

TEST_F(WrappedObjectTest, SetupMethodRunsOnceWithTheNativeObjectInPlace) {
  // Calling this.title() inside _setup works only if the native object is bound before the hook
  // runs. A second run would give "window,window".
  EXPECT_EQ(RunAs<std::string>(R"(
      var seen = [];
      Window.prototype._setup = function() { seen.push(this.title()); };
      new Window(); seen.join(','))"),
            "window");
  // A _setup that is not a function, is missing, or throws must not stop the construction.
  EXPECT_TRUE(RunAs<bool>("Window.prototype._setup = 5; new Window() instanceof Window"));
  EXPECT_TRUE(RunAs<bool>("delete Window.prototype._setup; new Window() instanceof Window"));
  EXPECT_TRUE(RunAs<bool>(
      "Window.prototype._setup = () => { throw new Error('x'); }; new Window() instanceof Window"));
}

TEST_F(WrappedObjectTest, CollectedWrapperDeletesItsNativeObject) {
  // Nothing keeps the three objects: they are not stored, and the function returns undefined, so
  // Run hands back no handle to them.
  Run("(function() { for (let i = 0; i < 3; ++i) new Window(); })()");
  EXPECT_EQ(Window::live, 3);
  CollectGarbage();
  EXPECT_EQ(Window::live, 0);
}

// An ordinary collection leaves the second weak pass to a later task. Disposing the isolate's
// binding data in between must leave the object to that pass rather than free it twice.
TEST_F(WrappedObjectTest, SecondWeakPassAfterDisposalFreesOnce) {
  // The struct is declared outside the inner scope because the weak callback writes to it through
  // a raw pointer.
  struct Watch {
    v8::Global<v8::Value> handle;
    bool collected = false;
  } watch;
  {
    // The handle returned by Run dies with this scope; otherwise it would keep the wrapper alive
    // until TearDown.
    v8::HandleScope scope(isolate());
    watch.handle.Reset(isolate(), Run("new Window()"));
    watch.handle.SetWeak(
        &watch,
        [](const v8::WeakCallbackInfo<Watch>& info) {
          // V8 requires a first-pass weak callback to reset its handle.
          info.GetParameter()->handle.Reset();
          info.GetParameter()->collected = true;
        },
        v8::WeakCallbackType::kParameter);
  }
  // Small steps, so that the collection that runs the first pass is not followed by another.
  for (int i = 0; i < 100000 && !watch.collected; ++i) Run("new Array(64)");
  ASSERT_TRUE(watch.collected);
  ASSERT_EQ(Window::live, 1);  // the second pass is still to come
  // TearDown disposes the same isolate's data again, so the call has to bear being repeated.
  DisposeIsolateBindingData(isolate());
  // The postponed second pass runs here and must still find a live native object to delete.
  DrainPlatformTasks();
  CollectGarbage();
  EXPECT_EQ(Window::live, 0);
}

TEST_F(WrappedObjectTest, NativeDeletionLeavesAStaleWrapper) {
  Run("var w = new Window()");
  v8::Local<v8::Value> wrapper = Run("w");
  // The cast is unchecked and is right only because w was made by the Window constructor.
  auto* window = static_cast<Window*>(GetWrappedNativePointer(wrapper));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->GetWrapper(), wrapper);
  // Deletion from the native side must clear the wrapper's link, as script still holds w and may
  // call it at any time.
  delete window;
  EXPECT_EQ(GetWrappedNativePointer(wrapper), nullptr);
  EXPECT_EQ(RunExpectingError("w.title()"), "TypeError: Object has been destroyed");
  EXPECT_TRUE(RunAs<bool>("w.isDestroyed()"));
}

TEST_F(WrappedObjectTest, NativePointerOfOtherValues) {
  for (const char* script : {"1", "'text'", "({})", "new (require('events'))()"}) {
    SCOPED_TRACE(script);
    EXPECT_EQ(GetWrappedNativePointer(Run(script)), nullptr);
  }
  EXPECT_EQ(GetWrappedNativePointer(Run("Reflect.construct(function() {}, [])")), nullptr);
}

// An engine-wrappable class with a method and a read-only property.
class Counter : public EngineWrappable<Counter> {
 public:
  static const WrapperTypeInfo kWrapperInfo;
  static int live;
  Counter() { ++live; }
  ~Counter() override { --live; }

  void Add(int32_t amount) { value_ += amount; }
  int32_t Value() { return value_; }

  WrappableTemplateBuilder GetObjectTemplateBuilder(v8::Isolate* isolate,
                                                    v8::Local<v8::ObjectTemplate> tmpl) override {
    // The true means that the script receiver supplies the native object; the name is what appears
    // in "Receiver is not a Counter object".
    InvokerOptions options{true, "Counter"};
    // Building on the base class's builder keeps whatever it sets up. The property "value" is
    // given a getter alone, which makes it read-only.
    return EngineWrappable<Counter>::GetObjectTemplateBuilder(isolate, tmpl)
        .SetMethod("add", CreateMethodTemplate(isolate, &Counter::Add, options))
        .SetProperty("value", CreateMethodTemplate(isolate, &Counter::Value, options));
  }
  const char* GetTypeName() override { return "Counter"; }

 private:
  int32_t value_ = 0;
};
const WrapperTypeInfo Counter::kWrapperInfo = {"Counter"};
int Counter::live = 0;

// A second wrappable class, so that a properly wrapped object of the wrong type can be offered to
// Counter's methods.
class Other : public EngineWrappable<Other> {
 public:
  static const WrapperTypeInfo kWrapperInfo;
  const char* GetTypeName() override { return "Other"; }
};
const WrapperTypeInfo Other::kWrapperInfo = {"Other"};

class EngineWrappableTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    Counter::live = 0;
  }
};

TEST_F(EngineWrappableTest, OneWrapperPerObjectWithItsMethods) {
  auto* counter = new Counter;
  // The test never deletes the counter, because once wrapped it lives as long as its wrapper.
  v8::Local<v8::Object> wrapper = counter->GetWrapper(isolate()).ToLocalChecked();
  EXPECT_EQ(counter->GetWrapper(isolate()).ToLocalChecked(), wrapper);
  EXPECT_EQ(UnwrapScriptObjectAs<Counter>(isolate(), wrapper), counter);
  SetGlobal("counter", wrapper);
  EXPECT_EQ(RunAs<double>("counter.add(2); counter.add(3); counter.value"), 5);
  EXPECT_EQ(RunAs<std::string>("counter.constructor.name"), "Counter");
  // Only strict code throws on assignment to a property without a setter; sloppy code would ignore
  // the write and give the test no error to see.
  EXPECT_TRUE(RunExpectingError("(() => { 'use strict'; counter.value = 1; })()")
                  .starts_with("TypeError"));
  EXPECT_EQ(counter->Value(), 5);
}

TEST_F(EngineWrappableTest, MethodReceiverAndArgumentErrors) {
  auto* other = new Other;
  SetGlobal("counter", (new Counter)->GetWrapper(isolate()).ToLocalChecked());
  SetGlobal("other", other->GetWrapper(isolate()).ToLocalChecked());
  // Unwrapping checks the class and yields null on a mismatch, rather than a pointer of the wrong
  // type.
  EXPECT_EQ(UnwrapScriptObjectAs<Counter>(isolate(), Run("other")), nullptr);
  EXPECT_EQ(RunExpectingError("counter.add.call(other, 1)"), "TypeError: Receiver is not a Counter object");
  EXPECT_EQ(RunExpectingError("counter.add.call({}, 1)"), "TypeError: Receiver is not a Counter object");
  // The receiver is not counted here, so the amount is index 0. In the addTo form below, the
  // receiver takes index 0 and the amount index 1.
  EXPECT_EQ(RunExpectingError("counter.add()"), "TypeError: Missing argument at index 0");
  EXPECT_EQ(RunExpectingError("counter.add('x')"), "TypeError: Argument at index 0 has the wrong type");
  EXPECT_TRUE(RunExpectingError("new counter.add(1)").starts_with("TypeError"));
  // The value is still 0, so none of the refused calls reached Add.
  EXPECT_EQ(RunAs<double>("counter.value"), 0);

  // Without receiver-first, the receiver is the first argument.
  SetGlobal("addTo", CreateMethodTemplate(isolate(), &Counter::Add, InvokerOptions{false, "Counter"})
                         ->GetFunction(context())
                         .ToLocalChecked());
  EXPECT_EQ(RunAs<double>("addTo(counter, 4); counter.value"), 4);
  // Every parameter is extracted; the error raised last is the one script sees.
  EXPECT_EQ(RunExpectingError("addTo()"), "TypeError: Missing argument at index 1");
  // The amount converts this time, so the receiver's error is the only one raised. In the next
  // call the receiver is good and only the amount is missing.
  EXPECT_EQ(RunExpectingError("addTo(other, 1)"), "TypeError: Receiver is not a Counter object");
  EXPECT_EQ(RunExpectingError("addTo(counter)"), "TypeError: Missing argument at index 1");
}

TEST_F(EngineWrappableTest, CollectedWrapperDeletesItsObject) {
  {
    // The fixture's own handle scope stays open for the whole test, so without this inner one the
    // three wrappers could not be collected.
    v8::HandleScope scope(isolate());
    for (int i = 0; i < 3; ++i) (new Counter)->GetWrapper(isolate()).ToLocalChecked();
  }
  EXPECT_EQ(Counter::live, 3);
  CollectGarbage();
  EXPECT_EQ(Counter::live, 0);
}

// Exit cleanup members that own further members.
class Member : public ExitCleanupMember {
 public:
  explicit Member(std::vector<std::string>* log, std::string name, Member* owned = nullptr)
      : log_(log), name_(std::move(name)), owned_(owned) {}
  ~Member() override {
    // The name is logged before the owned member is deleted, which puts an owner ahead of what it
    // owns.
    log_->push_back(name_);
    // The owned member is registered for exit cleanup in its own right, so deleting it must also
    // take it off the list, or the walk would delete it twice.
    delete owned_;
  }

 private:
  std::vector<std::string>* log_;
  std::string name_;
  Member* owned_;
};

TEST(ExitCleanupTest, DeletesNewestFirstIncludingOwnedMembers) {
  std::vector<std::string> log;
  new Member(&log, "first");
  Member* owned = new Member(&log, "owned");
  new Member(&log, "owner", owned);
  new Member(&log, "last");
  // Construction alone registers a member. The list outlives single tests, so the count of 4 also
  // needs earlier tests to have emptied it.
  ASSERT_EQ(GetExitCleanupMembersForTesting().size(), 4u);
  DestroyExitCleanupMembers();
  // The walk starts at the newest: "last", then "owner", whose destructor deletes "owned", and
  // finally "first", with "owned" not visited again.
  EXPECT_EQ(log, (std::vector<std::string>{"last", "owner", "owned", "first"}));
  EXPECT_TRUE(GetExitCleanupMembersForTesting().empty());
}

class Tracked : public TrackedObjectBase {
 public:
  explicit Tracked(int* destroyed) : destroyed_(destroyed) {}
  ~Tracked() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

TEST(ExitCleanupTest, TrackedDestroyCallbackDoesNothingAfterDeletion) {
  int destroyed = 0;
  auto* first = new Tracked(&destroyed);
  base::OnceClosure destroy_first = MakeTrackedObjectDestroyCallback(first);
  // Running the callback deletes the object, and a once-closure is used up by its single run.
  std::move(destroy_first).Run();
  EXPECT_EQ(destroyed, 1);

  auto* second = new Tracked(&destroyed);
  base::OnceClosure destroy_second = MakeTrackedObjectDestroyCallback(second);
  // Tracked objects are exit cleanup members too, so this deletes the second one while its
  // callback is still pending.
  DestroyExitCleanupMembers();
  EXPECT_EQ(destroyed, 2);
  // The object is already gone, so the callback must notice that without touching it, and the
  // count stays at 2.
  std::move(destroy_second).Run();
  EXPECT_EQ(destroyed, 2);
}

class TrackedWithId : public TrackedObjectBase {
 public:
  explicit TrackedWithId(int32_t id) { set_id(id); }
};

TEST(ExitCleanupTest, TrackedObjectIdOnEngineObjects) {
  struct EngineObject : base::SupportsUserData {};
  EngineObject engine_object;
  // Zero stands for no id, both for a null object and for one that was never given an id.
  EXPECT_EQ(GetTrackedObjectId(nullptr), 0);
  EXPECT_EQ(GetTrackedObjectId(&engine_object), 0);
  // These two live on the stack, so DestroyExitCleanupMembers must not run during this test: it
  // would delete objects that were not made with new.
  TrackedWithId first(7);
  TrackedWithId second(9);
  AttachTrackedObjectId(&first, &engine_object);
  EXPECT_EQ(GetTrackedObjectId(&engine_object), 7);
  // Attaching again replaces the earlier id, from 7 to 9.
  AttachTrackedObjectId(&second, &engine_object);
  EXPECT_EQ(GetTrackedObjectId(&engine_object), 9);
}

TEST_F(EngineWrappableTest, PersistentObjectRefCopies) {
  PersistentObjectRef empty;
  PersistentObjectRef copy(empty);
  EXPECT_TRUE(copy.IsEmpty());

  v8::Local<v8::Object> object = Run("({tag: 1})").As<v8::Object>();
  PersistentObjectRef ref(isolate(), object);
  PersistentObjectRef other(ref);
  EXPECT_EQ(other.Get(), object);
  copy = other;
  EXPECT_EQ(copy.Get(), object);
  // Each copy holds its own reference, so emptying this one leaves copy still pointing at the
  // object.
  other = empty;
  EXPECT_TRUE(other.IsEmpty());
  EXPECT_EQ(copy.Get(), object);
}

}  // namespace
}  // namespace runtime
