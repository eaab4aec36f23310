// Typed array views and script callbacks over the script engine itself.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/renderer/script_callback.h"
#include "engine/renderer/script_engine.h"
#include "engine/renderer/typed_array_view.h"

namespace engine {
namespace {

// Gives each test its own isolate with one context already entered, so test bodies can create
// handles and run script straight away. NotificationTest builds on the same set-up.
class ScriptValuesTest : public ::testing::Test {
 protected:
  // Each step needs the one before it: the handle scope needs the isolate, the context handle
  // needs an open handle scope, and the context scope needs the context. The optionals let
  // TearDown end the two scopes at a chosen moment.
  void SetUp() override {
    isolate_ = std::make_unique<RendererIsolate>(nullptr);
    scope_.emplace(isolate());
    context_ = v8::Context::New(isolate());
    entered_.emplace(context_);
  }
  // Undoes SetUp in reverse. The context is left while its handle is still valid, the handle is
  // cleared before the scope that backs it closes, and the isolate goes last because the scopes
  // belong to it.
  void TearDown() override {
    entered_.reset();
    context_.Clear();
    scope_.reset();
    isolate_.reset();
  }

  v8::Isolate* isolate() const { return isolate_->isolate(); }

  // Compiles and runs in context_ and returns the script's completion value. ToLocalChecked ends
  // the process on a syntax error or an uncaught exception, so sources passed here must finish
  // normally. Function and object literals are put in parentheses so that they parse as
  // expressions and become that value.
  v8::Local<v8::Value> Run(const std::string& source) {
    v8::Local<v8::String> text = v8::String::NewFromUtf8(isolate(), source.c_str()).ToLocalChecked();
    v8::Local<v8::Script> script = v8::Script::Compile(context_, text).ToLocalChecked();
    return script->Run(context_).ToLocalChecked();
  }
  void SetGlobal(const char* name, v8::Local<v8::Value> value) {
    context_->Global()->Set(context_, v8::String::NewFromUtf8(isolate(), name).ToLocalChecked(), value).Check();
  }
  // Converts as String(value) does in script. The conversion yields null when it throws, which
  // comes back here as an empty string.
  std::string Text(v8::Local<v8::Value> value) {
    v8::String::Utf8Value utf8(isolate(), value);
    return *utf8 ? *utf8 : "";
  }

  std::unique_ptr<RendererIsolate> isolate_;
  std::optional<v8::HandleScope> scope_;
  v8::Local<v8::Context> context_;
  std::optional<v8::Context::Scope> entered_;
};

TEST_F(ScriptValuesTest, ByteLengthFollowsTheBuffer) {
  // Large enough for each view below. The BigInt64 one fills it exactly: 8 elements of 8 bytes
  // make 64.
  auto buffer = EngineArrayBuffer::Create(64, false);
  struct Case {
    TypedArrayKind kind;
    size_t length;
    uint64_t bytes;
  } cases[] = {{TypedArrayKind::kUint16, 10, 20}, {TypedArrayKind::kInt8, 7, 7}, {TypedArrayKind::kFloat32, 3, 12},
               {TypedArrayKind::kBigInt64, 8, 64}, {TypedArrayKind::kUint8Clamped, 0, 0}};
  std::vector<std::unique_ptr<TypedArrayView>> views;
  for (const auto& c : cases) {
    views.push_back(std::make_unique<TypedArrayView>(c.kind, buffer, 0, c.length));
    EXPECT_EQ(TypedArrayByteLength(*views.back()), c.bytes);
  }
  // The views are not touched by this call. Their byte lengths still drop to 0, so the length has
  // to follow the buffer's present state and not a figure kept from construction.
  buffer->Detach(isolate());
  for (const auto& view : views) EXPECT_EQ(TypedArrayByteLength(*view), 0u);
}

TEST_F(ScriptValuesTest, ByteViewsStayInsideTheirBuffer) {
  auto buffer = EngineArrayBuffer::Create(16, false);
  // An offset equal to the buffer's size is legal as long as the length is 0: 16 + 0 = 16. The
  // data pointer then stands one past the last byte and must not be read.
  auto view = CreateByteView(buffer, 16, 0);
  EXPECT_EQ(view->length(), 0u);
  EXPECT_EQ(view->data(), buffer->Data() + 16);
  // The other end of the range: 4 + 12 = 16 just fits.
  auto middle = CreateByteView(buffer, 4, 12);
  EXPECT_EQ(TypedArrayByteLength(*middle), 12u);
}

TEST(ScriptValuesDeathTest, ByteViewsPastTheBufferEndTheProcess) {
  // The threadsafe style starts the test binary afresh for the child process instead of carrying
  // on from a fork, which matters when the engine may have threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    size_t offset, length;
  } cases[] = {{17, 0}, {8, 9}, {0, 17}};
  for (const auto& c : cases) {
    // The isolate is created inside the statement, so it exists in the dying child alone. The text
    // is matched against what the child writes to stderr.
    EXPECT_DEATH(
        {
          RendererIsolate isolate(nullptr);
          CreateByteView(EngineArrayBuffer::Create(16, false), c.offset, c.length);
        },
        "past the buffer") << c.offset << " " << c.length;
  }
  // No isolate exists here, so the null buffer has to be caught before anything that would need
  // one.
  EXPECT_DEATH(CreateByteView(nullptr, 0, 0), "needs a buffer");
}

TEST_F(ScriptValuesTest, WrapsMakeTypedArraysOverTheBuffer) {
  auto buffer = EngineArrayBuffer::Create(32, false);
  // On a little-endian host these two bytes read as the 16-bit value 0x1234. They sit at offset 4,
  // where the view starts, so script sees them as view[0].
  buffer->Data()[4] = 0x34;
  buffer->Data()[5] = 0x12;
  TypedArrayView view(TypedArrayKind::kUint16, buffer, 4, 6);
  v8::Local<v8::Object> array = WrapTypedArrayView(&view, context_).ToLocalChecked();
  // Comparing local handles compares the objects they refer to, so this demands the very same
  // typed array from the second wrap, not an equal copy.
  EXPECT_EQ(WrapTypedArrayView(&view, context_).ToLocalChecked(), array) << "wrapped once";
  SetGlobal("view", array);
  EXPECT_EQ(Text(Run("[view instanceof Uint16Array, view.byteOffset, view.length, view[0].toString(16),"
                     " view.buffer instanceof SharedArrayBuffer].join()")),
            "true,4,6,1234,false");
  // Script writes reach the native bytes.
  Run("view[5] = 0xabcd");
  // Element 5 starts at byte 4 + 5 * 2 = 14, and its low byte, 0xcd, comes first.
  EXPECT_EQ(buffer->Data()[14], 0xcd);

  // With true as second argument the buffer shows up in script as a SharedArrayBuffer. Its 8 bytes
  // hold exactly one Float64.
  auto shared = EngineArrayBuffer::Create(8, true);
  TypedArrayView shared_view(TypedArrayKind::kFloat64, shared, 0, 1);
  SetGlobal("shared", WrapTypedArrayView(&shared_view, context_).ToLocalChecked());
  EXPECT_EQ(Text(Run("[shared instanceof Float64Array, shared.buffer instanceof SharedArrayBuffer, shared.length].join()")),
            "true,true,1");
  shared->Detach(isolate());
  EXPECT_FALSE(shared->IsDetached()) << "shared buffers do not detach";

  // A buffer without contents cannot be wrapped. The result is an empty handle, so a caller must
  // test for it before using ToLocalChecked.
  auto none = EngineArrayBuffer::CreateWithoutContents();
  TypedArrayView none_view(TypedArrayKind::kInt32, none, 0, 0);
  EXPECT_TRUE(WrapTypedArrayView(&none_view, context_).IsEmpty());
}

TEST_F(ScriptValuesTest, DetachedBuffersWrapAsEmptyArrays) {
  // Detached before its first wrap, and detached after the buffer (not the view) had a script object.
  for (bool wrapped_first : {false, true}) {
    auto buffer = EngineArrayBuffer::Create(16, false);
    if (wrapped_first) {
      // Wrapping the buffer by itself gives it a script object while the view still has none. The
      // later detach then has to reach that existing object as well.
      SetGlobal("buffer", buffer->WrapInContext(context_).ToLocalChecked());
    }
    // Starts as bytes 2 to 10 of the buffer. After the detach neither the offset 2 nor the length
    // 4 may show in script; both read 0.
    TypedArrayView view(TypedArrayKind::kInt16, buffer, 2, 4);
    buffer->Detach(isolate());
    SetGlobal("view", WrapTypedArrayView(&view, context_).ToLocalChecked());
    EXPECT_EQ(Text(Run("[view instanceof Int16Array, view.byteOffset, view.length, view.byteLength].join()")),
              "true,0,0,0")
        << wrapped_first;
    // The global exists in this pass alone. In the first pass the name would throw a
    // ReferenceError, and Run would end the process.
    if (wrapped_first) {
      EXPECT_EQ(Text(Run("String(buffer.byteLength)")), "0");
    }
  }
}

TEST_F(ScriptValuesTest, CallbacksRunWithTheirReceiver) {
  v8::Local<v8::Object> function = Run("(function (a, b) { return [this.name, a + b].join(); })").As<v8::Object>();
  // The first context is the one the callback runs in, the second the one that registered it. Here
  // they are the same; TheIncumbentContextIsTheRegisteringOne tells them apart.
  ScriptCallback callback(context_, context_, function);
  v8::Local<v8::Value> receiver = Run("({name: 'r'})");
  CallbackInvocation invocation(callback, 7, 9);
  // The receiver is given to Prepare, not to Call, and becomes this in the function. Call is meant
  // to follow a Prepare that returned true.
  ASSERT_TRUE(invocation.Prepare(receiver));
  v8::Local<v8::Value> args[] = {v8::Number::New(isolate(), 2), v8::Number::New(isolate(), 3)};
  invocation.Call(2, args);
  EXPECT_FALSE(invocation.aborted());
  EXPECT_EQ(Text(invocation.result()), "r,5");
  // The two words from the constructor come back unchanged after the call.
  EXPECT_EQ(invocation.word1(), 7u);
  EXPECT_EQ(invocation.word2(), 9u);

  v8::Local<v8::Object> sloppy = Run("(function () { return typeof this; })").As<v8::Object>();
  ScriptCallback sloppy_callback(context_, context_, sloppy);
  CallbackInvocation undefined_receiver(sloppy_callback);
  ASSERT_TRUE(undefined_receiver.Prepare({}));
  // The receiver is read from the invocation because the script could not tell: a sloppy-mode
  // function called with an undefined receiver sees the global object, so typeof this would give
  // 'object'.
  EXPECT_TRUE(undefined_receiver.receiver()->IsUndefined());
}

TEST_F(ScriptValuesTest, ThrowingCallbacksAbort) {
  ScriptCallback callback(context_, context_, Run("(function () { throw new Error('boom'); })").As<v8::Object>());
  // Has to be open before the call. Call reports the throw through aborted() and leaves the
  // exception for the caller's TryCatch.
  v8::TryCatch try_catch(isolate());
  CallbackInvocation invocation(callback);
  ASSERT_TRUE(invocation.Prepare({}));
  invocation.Call(0, nullptr);
  EXPECT_TRUE(invocation.aborted());
  ASSERT_TRUE(try_catch.HasCaught());
  EXPECT_EQ(Text(try_catch.Exception()), "Error: boom");
}

TEST_F(ScriptValuesTest, ForbiddenScopesStopTheCall) {
  Run("var calls = 0");
  ScriptCallback callback(context_, context_, Run("(function () { ++calls; })").As<v8::Object>());
  // Both ways of preparing must refuse alike. The TryCatch is made anew in each pass, so an
  // exception from the first cannot satisfy the checks of the second.
  for (bool as_interface : {false, true}) {
    v8::TryCatch try_catch(isolate());
    {
      ScriptForbiddenScope outer(isolate());
      // Nested on purpose: scopes must stack, and the check after the block shows that script is
      // allowed again once both have closed.
      ScriptForbiddenScope inner(isolate());
      CallbackInvocation invocation(callback);
      EXPECT_FALSE(as_interface ? invocation.PrepareInterface({}) : invocation.Prepare({}));
      EXPECT_TRUE(invocation.aborted());
      // Calling after a refused Prepare must do nothing. If the function did run, calls would no
      // longer be 0 at the check after the loop.
      invocation.Call(0, nullptr);
      ASSERT_TRUE(try_catch.HasCaught());
      EXPECT_EQ(Text(try_catch.Exception()), std::string("Error: ") + kScriptForbiddenMessage);
    }
    EXPECT_FALSE(ScriptForbiddenScope::IsScriptForbidden(isolate()));
  }
  EXPECT_EQ(Text(Run("String(calls)")), "0");
  // The same callback works once the scopes are gone, so a refusal is a matter of the moment and
  // is not stored in the callback.
  CallbackInvocation allowed(callback);
  ASSERT_TRUE(allowed.Prepare({}));
  allowed.Call(0, nullptr);
  EXPECT_EQ(Text(Run("String(calls)")), "1");
}

TEST_F(ScriptValuesTest, InterfacesWithoutCallBehaviourGiveUndefined) {
  Run("var called = false");
  ScriptCallback plain(context_, context_, Run("({handleEvent() { called = true; }})").As<v8::Object>());
  CallbackInvocation invocation(plain);
  // A false result has two meanings, and aborted() tells them apart. Under a forbidden scope it is
  // true and an exception is waiting; here it is false, the result is undefined and the caller may
  // carry on. The handleEvent method is not looked up at this level.
  EXPECT_FALSE(invocation.PrepareInterface({}));
  EXPECT_FALSE(invocation.aborted());
  EXPECT_TRUE(invocation.result()->IsUndefined());
  EXPECT_EQ(Text(Run("String(called)")), "false");

  ScriptCallback function(context_, context_, Run("(function () { return 4; })").As<v8::Object>());
  CallbackInvocation call(function);
  ASSERT_TRUE(call.PrepareInterface({}));
  call.Call(0, nullptr);
  EXPECT_EQ(Text(call.result()), "4");
}

TEST_F(ScriptValuesTest, TheIncumbentContextIsTheRegisteringOne) {
  v8::Local<v8::Context> registering = v8::Context::New(isolate());
  v8::Local<v8::Value> function = Run("(function () { return 1; })");
  ScriptCallback callback(context_, registering, function.As<v8::Object>());
  // Constructing the invocation is enough to put the contexts in place; Prepare is not called. The
  // registering context becomes the incumbent one but is not entered, so the entered context is
  // still the callback's own.
  CallbackInvocation invocation(callback);
  EXPECT_EQ(isolate()->GetIncumbentContext(), registering);
  EXPECT_EQ(isolate()->GetEnteredOrMicrotaskContext(), context_);
}

}  // namespace
}  // namespace engine

#include "engine/renderer/script_notification.h"
#include "tracing/testing/trace_session.h"

namespace engine {
namespace {

TEST_F(ScriptValuesTest, InvocationHookRecordsCoverNestedCallbacks) {
  ScriptCallback callback(context_, context_, Run("(function () {})").As<v8::Object>());
  {
    CallbackInvocation unhooked(callback);
    ASSERT_TRUE(unhooked.Prepare({}));
    // With no hook installed, preparing succeeds and leaves no record.
    EXPECT_EQ(unhooked.hook_record(), nullptr);
  }
  CallbackEntryCounter counter;
  ScriptThreadState::Current()->SetInvocationHook(&counter);
  v8::Local<v8::Context> other = v8::Context::New(isolate());
  // Run compiles in context_, so a function belonging to the other context is made through the API
  // instead.
  ScriptCallback other_callback(other, context_, v8::Local<v8::Object>::Cast(
                                                     v8::Function::New(other, [](const v8::FunctionCallbackInfo<v8::Value>&) {})
                                                         .ToLocalChecked()));
  {
    CallbackInvocation outer(callback);
    ASSERT_TRUE(outer.Prepare({}));
    EXPECT_NE(outer.hook_record(), nullptr);
    {
      // Same context as the outer invocation, whose record is still alive, so no second one is
      // opened.
      CallbackInvocation nested(callback);
      ASSERT_TRUE(nested.PrepareInterface({}));
      EXPECT_EQ(nested.hook_record(), nullptr) << "the outer record covers it";
      CallbackInvocation elsewhere(other_callback);
      ASSERT_TRUE(elsewhere.Prepare({}));
      EXPECT_NE(elsewhere.hook_record(), nullptr) << "another context gets its own";
      // One record from outer and one from elsewhere. The inner block's end destroys elsewhere and
      // closes its record, which brings the count back to 1.
      EXPECT_EQ(counter.live_records(), 2);
    }
    EXPECT_EQ(counter.live_records(), 1);
    // Preparing again finds the invocation's own record alive and keeps it.
    ASSERT_TRUE(outer.Prepare({}));
    EXPECT_NE(outer.hook_record(), nullptr);
    EXPECT_EQ(counter.live_records(), 1);
  }
  EXPECT_EQ(counter.live_records(), 0);
  {
    ScriptForbiddenScope forbidden(isolate());
    v8::TryCatch try_catch(isolate());
    CallbackInvocation refused(callback);
    EXPECT_FALSE(refused.Prepare({}));
    EXPECT_EQ(refused.hook_record(), nullptr) << "a refused callback is not recorded";
  }
  CallbackInvocation later(callback);
  ASSERT_TRUE(later.Prepare({}));
  // The two entries are outer and later. The unhooked, nested and refused invocations add nothing,
  // and neither does preparing outer a second time.
  EXPECT_EQ(counter.EntriesOf(context_), 2);
  EXPECT_EQ(counter.EntriesOf(other), 1);
  // The thread state holds a plain pointer to a local, so it must be cleared before counter goes
  // away. The invocation later was declared after counter and is destroyed first.
  ScriptThreadState::Current()->SetInvocationHook(nullptr);
}

TEST_F(ScriptValuesTest, UnexpectedCallbacksRunWhileDiagnosticsAreOff) {
  ScriptCallback callback(context_, context_, Run("(function () { return 3; })").As<v8::Object>());
  // Diagnostics are not switched on here, so the scope merely marks the thread and the callback
  // runs as usual.
  CallbackUnexpectedScope unexpected;
  EXPECT_TRUE(CallbackUnexpectedScope::IsOpenOnThisThread());
  CallbackInvocation invocation(callback);
  ASSERT_TRUE(invocation.Prepare({}));
  invocation.Call(0, nullptr);
  EXPECT_EQ(Text(invocation.result()), "3");
}

TEST(ScriptValuesDeathTest, UnexpectedCallbacksEndTheProcessWithDiagnosticsOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        RendererIsolate isolate(nullptr);
        v8::HandleScope scope(isolate.isolate());
        v8::Local<v8::Context> context = v8::Context::New(isolate.isolate());
        v8::Context::Scope entered(context);
        ScriptCallback callback(context, context, v8::Object::New(isolate.isolate()));
        SetScriptCallbackDiagnostics(true);
        CallbackUnexpectedScope unexpected;
        CallbackInvocation invocation(callback);
        invocation.PrepareInterface({});
      },
      "callback-unexpected scope");
}

class NotificationTest : public ScriptValuesTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because Run needs the entered context. The handlers in the tests
    // push their entries onto the global log.
    ScriptValuesTest::SetUp();
    Run("var log = []");
  }
  // Making the wrapper a global lets script set methods on it and also keeps it from being
  // collected. Tests that want it collected avoid this helper or clear the global first.
  std::unique_ptr<NotificationOwner> MakeOwner(const NotificationOwnerClass& owner_class, const char* global) {
    auto owner = MakeNotificationOwner(&owner_class, context_);
    SetGlobal(global, owner->script_object());
    return owner;
  }
  std::string Log() { return Text(Run("log.join(' ')")); }
};

TEST_F(NotificationTest, TwoArgumentNotificationsPassTheRelatedWrapper) {
  auto port = MakeOwner(kPortNotificationClass, "port");
  auto related = MakeOwner(kPortNotificationClass, "related");
  Run("port.onportnotification = function (n, other) {"
      "  log.push(n + ':' + (other === related ? 'related' : String(other)));"
      "}");
  NotifyScriptTarget2(port->notification_target(), 0);  // no related wrapper yet: nothing
  port->set_related(related->script_object());
  NotifyScriptTarget2(port->notification_target(), 0);
  // For a number other than 0 the related wrapper is neither needed nor passed, so the handler
  // sees undefined although one is set.
  NotifyScriptTarget2(port->notification_target(), 5);
  // A related object that is no owner's wrapper, the owner itself, or a closed owner: nothing for 0.
  port->set_related(Run("({})").As<v8::Object>());
  NotifyScriptTarget2(port->notification_target(), 0);
  port->set_related(port->script_object());
  NotifyScriptTarget2(port->notification_target(), 0);
  port->set_related(related->script_object());
  related->Close();
  NotifyScriptTarget2(port->notification_target(), 0);
  // The closed related owner blocks the 0 notification above but not this one, which gives the
  // last entry, 6:undefined.
  NotifyScriptTarget2(port->notification_target(), 6);
  EXPECT_EQ(Log(), "0:related 5:undefined 6:undefined");

  // A stream owner answers to its own method name only; a method that is not a function, or one
  // that throws, changes nothing for the notifier.
  auto stream = MakeOwner(kStreamNotificationClass, "stream");
  Run("stream.onportnotification = function () { log.push('wrong'); }");
  NotifyScriptTarget2(stream->notification_target(), 1);
  Run("stream.onstreamnotification = 12");
  NotifyScriptTarget2(stream->notification_target(), 1);
  // The entry is pushed before the throw, so s2 in the log proves that the method ran. The
  // exception stays inside the notifier, and the TryCatch below sees nothing.
  Run("stream.onstreamnotification = function (n) { log.push('s' + n); throw new Error('no'); }");
  v8::TryCatch try_catch(isolate());
  NotifyScriptTarget2(stream->notification_target(), 2);
  EXPECT_FALSE(try_catch.HasCaught());
  EXPECT_EQ(Log(), "0:related 5:undefined 6:undefined s2");
  // Maps a wrapper back to its native owner. An ordinary object and a value that is no object at
  // all both give null.
  EXPECT_EQ(NotificationOwner::FromWrapper(stream->script_object()), stream.get());
  EXPECT_EQ(NotificationOwner::FromWrapper(Run("({})")), nullptr);
  EXPECT_EQ(NotificationOwner::FromWrapper(v8::Number::New(isolate(), 1)), nullptr);
}

TEST_F(NotificationTest, CollectedWrappersAreNotNotified) {
  Run("var calls = 0");
  // Declared outside the block so that the owner outlives its wrapper.
  std::unique_ptr<NotificationOwner> owner;
  {
    // Holds the local handles made in this block. They would keep the wrapper alive through the
    // collection below, and for the same reason the wrapper is never made a global.
    v8::HandleScope inner(isolate());
    owner = MakeNotificationOwner(&kPortNotificationClass, context_);
    v8::Local<v8::Function> method = Run("(function () { ++calls; })").As<v8::Function>();
    owner->script_object()
        ->Set(context_, v8::String::NewFromUtf8Literal(isolate(), "onportnotification"), method)
        .Check();
    NotifyScriptTarget2(owner->notification_target(), 1);
  }
  EXPECT_EQ(Text(Run("String(calls)")), "1");
  // Asks for a full collection. The assertion after it stops the test if the wrapper survived,
  // since the second notification would then prove nothing.
  isolate()->LowMemoryNotification();
  ASSERT_TRUE(owner->script_object_gone());
  NotifyScriptTarget2(owner->notification_target(), 1);
  EXPECT_EQ(Text(Run("String(calls)")), "1");
}

TEST_F(NotificationTest, FiveArgumentNotificationsDescribeThePeer) {
  std::unique_ptr<NotificationOwner> a, b;
  // Local handles of this scope would keep the wrappers alive past the collections below.
  std::optional<v8::HandleScope> inner(isolate());
  a = MakeOwner(kPortNotificationClass, "a");
  b = MakeOwner(kPortNotificationClass, "b");
  NotificationOwner::Entangle(a.get(), b.get());
  NotificationOwner* seen_busy = a.get();
  // A V8 callback takes a lambda without captures, so the owner travels as an External in the
  // function's data. Script can then read a's busy state in the middle of a notification.
  v8::Local<v8::Function> busy = v8::Function::New(context_, [](const v8::FunctionCallbackInfo<v8::Value>& info) {
                                   auto* owner = static_cast<NotificationOwner*>(info.Data().As<v8::External>()->Value());
                                   info.GetReturnValue().Set(owner->busy());
                                 }, v8::External::New(isolate(), seen_busy)).ToLocalChecked();
  SetGlobal("busy", busy);
  Run("a.onportnotification = function (n, peer, self, queued, transferring) {"
      "  log.push([n, peer === b, self === a, queued, transferring, busy()].join());"
      "}");
  // The queue and transfer flags come from the peer's state, so b is changed while a is notified.
  // Two queued messages give true,false; the next step, with one pending transfer, gives
  // false,true.
  b->state().queued_messages = 2;
  NotifyScriptTarget5(a->notification_target(), 0);
  b->state().queued_messages = 0;
  b->state().pending_transfers = 1;
  NotifyScriptTarget5(a->notification_target(), 0);
  // The transfer is still pending on b, yet both flags arrive as false: the peer's state is
  // reported for 0 and not for 4.
  NotifyScriptTarget5(a->notification_target(), 4);
  EXPECT_EQ(Log(), "0,true,true,true,false,true 0,true,true,false,true,true 4,true,true,false,false,true");
  // Each log entry ends in true because a was busy while its method ran. Afterwards the mark has
  // to be gone.
  EXPECT_FALSE(a->busy());

  // Entangled wrappers are kept whoever refers to them; closing lets them go.
  Run("a = b = undefined");
  // Closing this scope drops the last local handles, so what still holds the wrappers at the next
  // check is the entanglement itself.
  inner.reset();
  isolate()->LowMemoryNotification();
  EXPECT_FALSE(a->script_object_gone());
  EXPECT_FALSE(b->script_object_gone());
  a->Close();
  b->Close();
  isolate()->LowMemoryNotification();
  EXPECT_TRUE(a->script_object_gone());
  EXPECT_TRUE(b->script_object_gone());
}

TEST_F(NotificationTest, FiveArgumentNotificationsAreTraced) {
  auto a = MakeOwner(kStreamNotificationClass, "a");
  auto b = MakeOwner(kStreamNotificationClass, "b");
  NotificationOwner::Entangle(a.get(), b.get());
  NotifyScriptTarget5(a->notification_target(), 1);  // not traced: nothing records the category
  tracing::testing::StartInProcessTracing();
  // Records the stream class's own category, taken from the class so that test and code cannot
  // drift apart.
  tracing::testing::RecordingTraceSession session({kStreamNotificationClass.trace_category});
  NotifyScriptTarget5(a->notification_target(), 2);
  NotifyScriptTarget5(b->notification_target(), 3);
  std::vector<std::string> seen;
  for (const auto& event : session.StopAndRead()) {
    std::string line = event.name;
    // Flattens an event to its name followed by its argument names. The values are left out, so a
    // notification of 2 and one of 3 give the same line.
    for (const auto& arg : event.arg_names) line += " " + arg;
    seen.push_back(line);
  }
  // Two events for the two notifications sent during the session. Neither wrapper has a method
  // set, so tracing does not depend on one running.
  EXPECT_EQ(seen, (std::vector<std::string>{"StreamNotification id n", "StreamNotification id n"}));
}

// Builds two entangled owners in a fresh isolate and breaks one of the notification invariants.
void BreakNotificationInvariant(int which) {
  RendererIsolate isolate(nullptr);
  v8::HandleScope scope(isolate.isolate());
  v8::Local<v8::Context> context = v8::Context::New(isolate.isolate());
  v8::Context::Scope entered(context);
  auto a = MakeNotificationOwner(&kPortNotificationClass, context);
  auto b = MakeNotificationOwner(&kPortNotificationClass, context);
  // Names a as its owner but is a separate object from a's own target. The notifier goes by the
  // target's place in the owner, so the right owner pointer is not enough.
  NotificationTarget stray{a.get()};
  switch (which) {
    case 0:
      NotifyScriptTarget2(&stray, 0);
      break;
    case 1:
      NotifyScriptTarget5(a->notification_target(), 0);  // no peer
      break;
    case 2:
      NotificationOwner::Entangle(a.get(), b.get());
      // The peer link is made first and b closed afterwards, so this reaches the closed-owner
      // check and not the missing-peer one.
      b->Close();
      NotifyScriptTarget5(a->notification_target(), 0);
      break;
    default: {
      // The third owner belongs to a new context of the same isolate, which gives the pair two
      // different script states.
      auto c = MakeNotificationOwner(&kPortNotificationClass, v8::Context::New(isolate.isolate()));
      NotificationOwner::Entangle(a.get(), c.get());
      NotifyScriptTarget5(a->notification_target(), 0);
    }
  }
}

TEST(ScriptValuesDeathTest, NotificationInvariantsEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each number picks a case in the switch, with 3 falling to the default. The differing messages
  // make sure that the intended check ended the process and not another one.
  EXPECT_DEATH(BreakNotificationInvariant(0), "not at its owner's place");
  EXPECT_DEATH(BreakNotificationInvariant(1), "without a peer");
  EXPECT_DEATH(BreakNotificationInvariant(2), "of a closed owner");
  EXPECT_DEATH(BreakNotificationInvariant(3), "across script states");
}

}  // namespace
}  // namespace engine
