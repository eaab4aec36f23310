/*
 * Calls a named method on a script object on behalf of native code, and reports what the method
 * throws to the context's frame. MakeNotificationOwner builds a wrapper object and its
 * NotificationOwner, which point at each other: the owner through a V8 handle, the wrapper through
 * an internal field. A notification starts from a NotificationTarget, checks that it belongs to
 * its owner, enters the owner's context, builds the arguments and goes through CallMethod.
 * Five-argument notifications need Entangle first, because they read the peer's state and pass its
 * wrapper.
 */
#include "engine/renderer/script_notification.h"

#include "base/logging.h"
#include "engine/renderer/render_frame.h"
#include "tracing/client/trace_event.h"

namespace engine {

// The three strings are, in order, the method looked up on the wrapper, the trace category and the
// trace event name; the cached category flag starts null.
const NotificationOwnerClass kPortNotificationClass{"onportnotification", "engine.port_notifications",
                                                    "PortNotification"};
const NotificationOwnerClass kStreamNotificationClass{"onstreamnotification", "engine.stream_notifications",
                                                      "StreamNotification"};

namespace {

// Internal field 0 of a wrapper holds this tag, field 1 its owner (cleared when the owner goes).
constexpr int kWrapperTagField = 0;
constexpr int kWrapperOwnerField = 1;
// FromWrapper compares the address of this array, not its characters. The alignment is needed
// because V8 takes only aligned pointers in internal fields.
alignas(8) const char kWrapperTag[8] = "notify";

// Looks the category up on first use and keeps its flag pointer in the owner class. Threads that
// meet a null here at the same time each do the lookup and each return the pointer they found.
const uint8_t* CategoryFlag(const NotificationOwnerClass& owner_class) {
  const uint8_t* flag = owner_class.category_flag.load(std::memory_order_acquire);
  if (flag == nullptr) {
    flag = tracing::GetTraceCategory(owner_class.trace_category)->flag_pointer();
    owner_class.category_flag.exchange(flag, std::memory_order_acq_rel);
  }
  return flag;
}

// The method named by the owner's class on its wrapper, when it is a function.
v8::Local<v8::Function> LookUpMethod(v8::Isolate* isolate, v8::Local<v8::Context> context,
                                     v8::Local<v8::Object> object, const NotificationOwnerClass& owner_class) {
  // Internalized because it serves as a property key.
  v8::Local<v8::String> name =
      v8::String::NewFromUtf8(isolate, owner_class.method_name, v8::NewStringType::kInternalized).ToLocalChecked();
  v8::Local<v8::Value> value;
  // Get can run a getter of the script's, so it may throw. The result is then empty, as it is for
  // a missing property or one that is no function, and the caller's TryCatch holds the exception.
  if (!object->Get(context, name).ToLocal(&value) || !value->IsFunction()) return {};
  return value.As<v8::Function>();
}

void CallMethod(v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Object> object,
                const NotificationOwnerClass& owner_class, int argc, v8::Local<v8::Value>* argv) {
  // An exception the method throws goes to the console of the context's frame (when it has one),
  // never to the native code that notified.
  v8::TryCatch try_catch(isolate);
  // Looked up inside the TryCatch, so that a throwing getter is reported in the same way as a
  // throwing method.
  v8::Local<v8::Function> method = LookUpMethod(isolate, context, object, owner_class);
  if (!method.IsEmpty()) {
    v8::MaybeLocal<v8::Value> ignored = method->Call(context, object, argc, argv);
    (void)ignored;
  }
  if (!try_catch.HasCaught()) return;
  if (RenderFrame* frame = RenderFrame::ForContext(context)) frame->ReportUncaughtException(context, try_catch);
}

// Beyond the null tests, this requires the target to sit at the very address its owner reports. A
// copied NotificationTarget still points to the owner but fails the second check and ends the
// process.
NotificationOwner* CheckedOwner(NotificationTarget* target) {
  CHECK(target != nullptr && target->owner != nullptr) << "a notification target without its owner";
  CHECK(target->owner->notification_target() == target) << "a notification target not at its owner's place";
  return target->owner;
}

}  // namespace

NotificationOwnerBase::NotificationOwnerBase(v8::Local<v8::Context> context, v8::Local<v8::Object> script_object,
                                             NotificationTarget* target, const NotificationOwnerClass* owner_class)
    : isolate_(context->GetIsolate()),
      context_(isolate_, context),
      script_object_(isolate_, script_object),
      owner_class_(owner_class) {
  (void)target;
  // A Global starts strong. Made weak, it lets the wrapper be collected while the owner lives, and
  // the handle then reads as empty.
  script_object_.SetWeak();
}

NotificationOwnerBase::~NotificationOwnerBase() = default;

void NotificationOwnerBase::HoldScriptObject(bool strongly) {
  // A collected wrapper leaves an empty handle, whose strength must not be changed.
  if (script_object_.IsEmpty()) return;
  if (strongly) {
    script_object_.ClearWeak();
  } else {
    script_object_.SetWeak();
  }
}

// target_ is not constructed yet while the base constructor runs, so only its address is passed
// there; the back pointer is set in the body.
NotificationOwner::NotificationOwner(v8::Local<v8::Context> context, v8::Local<v8::Object> wrapper,
                                     const NotificationOwnerClass* owner_class)
    : NotificationOwnerBase(context, wrapper, &target_, owner_class) {
  target_.owner = this;
}

// Cuts both ways back to this owner: the peer's pointer, and the wrapper's owner field. Script may
// keep the wrapper longer than the owner lives, and FromWrapper then returns null for it.
NotificationOwner::~NotificationOwner() {
  if (peer_ != nullptr) peer_->peer_ = nullptr;
  if (!script_object_.IsEmpty()) {
    // script_object() creates a local handle, which needs a scope.
    v8::HandleScope scope(isolate_);
    script_object()->SetAlignedPointerInInternalField(kWrapperOwnerField, nullptr);
  }
}

// The wrapper's local handle ends with the scope here and the owner's is weak, so a caller that
// wants the wrapper kept takes script_object() or entangles the owner before a collection can run.
std::unique_ptr<NotificationOwner> MakeNotificationOwner(const NotificationOwnerClass* owner_class,
                                                         v8::Local<v8::Context> context) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::EscapableHandleScope scope(isolate);
  v8::Local<v8::ObjectTemplate> shape = v8::ObjectTemplate::New(isolate);
  // Two fields, the tag and the owner; FromWrapper tests for exactly this count.
  shape->SetInternalFieldCount(2);
  v8::Local<v8::Object> wrapper = shape->NewInstance(context).ToLocalChecked();
  wrapper->SetAlignedPointerInInternalField(kWrapperTagField, const_cast<char*>(kWrapperTag));
  std::unique_ptr<NotificationOwner> owner(new NotificationOwner(context, wrapper, owner_class));
  wrapper->SetAlignedPointerInInternalField(kWrapperOwnerField, owner.get());
  return owner;
}

NotificationOwner* NotificationOwner::FromWrapper(v8::Local<v8::Value> value) {
  if (value.IsEmpty() || !value->IsObject()) return nullptr;
  v8::Local<v8::Object> object = value.As<v8::Object>();
  // The count is tested first because reading an internal field that the object lacks is an error
  // in V8.
  if (object->InternalFieldCount() != 2 ||
      object->GetAlignedPointerFromInternalField(kWrapperTagField) != static_cast<const void*>(kWrapperTag)) {
    return nullptr;
  }
  return static_cast<NotificationOwner*>(object->GetAlignedPointerFromInternalField(kWrapperOwnerField));
}

void NotificationOwner::Entangle(NotificationOwner* a, NotificationOwner* b) {
  CHECK(a != b) << "an owner entangled with itself";
  a->peer_ = b;
  b->peer_ = a;
  // With both wrappers strong, NotifyScriptTarget5 can require that neither was collected.
  a->HoldScriptObject(true);
  b->HoldScriptObject(true);
}

// Leaves peer_ set, so peer() still answers after a close; NotifyScriptTarget5 tests IsAlive() on
// both sides for that reason.
void NotificationOwner::Close() {
  alive_ = false;
  HoldScriptObject(false);
}

void NotificationOwner::set_related(v8::Local<v8::Object> related) {
  if (related.IsEmpty()) {
    related_.Reset();
    return;
  }
  // Reset makes a strong handle again, so SetWeak has to follow each time.
  related_.Reset(isolate_, related);
  related_.SetWeak();
}

v8::Local<v8::Object> NotificationOwner::RelatedWrapper() const { return related_.Get(isolate_); }

// Reads other->owner, so `other` has to point to a live target.
bool NotificationOwner::Excludes(const NotificationTarget* other) const {
  return other == &target_ || other->owner == nullptr || !other->owner->IsAlive();
}

void NotifyScriptTarget2(NotificationTarget* target, int32_t n) {
  NotificationOwner* owner = CheckedOwner(target);
  v8::Isolate* isolate = owner->isolate();
  v8::HandleScope scope(isolate);
  v8::Local<v8::Context> context = owner->context();
  v8::Context::Scope entered(context);
  if (owner->script_object_gone()) return;
  v8::Local<v8::Value> second = v8::Undefined(isolate);
  // Only n = 0 carries a related wrapper. With n = 3 the method gets (3, undefined), even when a
  // related wrapper is set.
  if (n == 0) {
    v8::Local<v8::Object> wrapper = owner->RelatedWrapper();
    if (wrapper.IsEmpty()) return;
    NotificationOwner* related = NotificationOwner::FromWrapper(wrapper);
    if (related == nullptr || owner->Excludes(related->notification_target())) return;
    second = wrapper;
  }
  v8::Local<v8::Value> argv[] = {v8::Number::New(isolate, n), second};
  CallMethod(isolate, context, owner->script_object(), *owner->owner_class(), 2, argv);
}

// The owner has to outlive the script call, since busy_ is cleared on it afterwards.
void NotifyScriptTarget5(NotificationTarget* target, int32_t n) {
  NotificationOwner* owner = CheckedOwner(target);
  NotificationOwner* peer = owner->peer();
  CHECK(peer != nullptr) << "a five-argument notification without a peer";
  CHECK(owner->IsAlive() && peer->IsAlive()) << "a five-argument notification of a closed owner";
  v8::Isolate* isolate = owner->isolate();
  v8::HandleScope scope(isolate);
  v8::Local<v8::Context> context = owner->context();
  CHECK(peer->isolate() == isolate && peer->context() == context) << "a notification across script states";
  owner->busy_ = true;
  {
    v8::Context::Scope entered(context);
    CHECK(!owner->script_object_gone() && !peer->script_object_gone()) << "an entangled owner lost its wrapper";
    // With n = 0, three queued messages and no pending transfers, the last two arguments are true
    // and false. With n = 2 both are false whatever the peer holds.
    const bool queued = n == 0 && peer->state().queued_messages != 0;
    const bool transferring = n == 0 && peer->state().pending_transfers != 0;
    const NotificationOwnerClass& owner_class = *owner->owner_class();
    const uint8_t* flag = CategoryFlag(owner_class);
    if (tracing::TraceCategory::FromFlagPointer(flag)->enabled()) {
      tracing::TraceLogArgs args;
      args.count = 2;
      args.names[0] = "id";
      args.types[0] = tracing::kTraceValuePointer;
      args.values[0] = reinterpret_cast<uintptr_t>(owner);
      args.names[1] = "n";
      args.types[1] = tracing::kTraceValueInt;
      // Widened through int64_t to keep the sign: -1 is stored with all 64 bits set, not as
      // 4294967295.
      args.values[1] = static_cast<uint64_t>(static_cast<int64_t>(n));
      tracing::AddTraceLogEvent('e', flag, owner_class.trace_event_name, args);
    }
    v8::Local<v8::Value> argv[] = {v8::Number::New(isolate, n), peer->script_object(), owner->script_object(),
                                   v8::Boolean::New(isolate, queued), v8::Boolean::New(isolate, transferring)};
    CallMethod(isolate, context, owner->script_object(), owner_class, 5, argv);
  }
  owner->busy_ = false;
}

}  // namespace engine
