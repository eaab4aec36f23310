// Native objects that notify a script object by calling one of its methods, looked up by name at
// the moment of the notification. An owner keeps the context it notifies in, a weak handle to the
// script object (its wrapper, which script gives the method), and a `NotificationTarget` embedded
// at a fixed place whose first word points back to the owner. Two-argument notifications pass a
// number and a related owner's wrapper; five-argument ones pass a number, the wrappers of the
// owner and of its peer (an entangled owner of the same context) and two facts of the peer's state.
//
// Two owner classes exist, each with its own method name and trace category: port owners and
// stream owners. Everything runs on the thread of the owner's isolate, and owners go before it.
#ifndef BRONTILE_ENGINE_RENDERER_SCRIPT_NOTIFICATION_H_
#define BRONTILE_ENGINE_RENDERER_SCRIPT_NOTIFICATION_H_

#include <v8.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace engine {

class NotificationOwner;

struct NotificationTarget {
  NotificationOwner* owner = nullptr;
};

struct NotificationOwnerClass {
  const char* method_name;
  const char* trace_category;
  const char* trace_event_name;
  // The category's flag pointer, looked up once.
  mutable std::atomic<const uint8_t*> category_flag{nullptr};
};
extern const NotificationOwnerClass kPortNotificationClass;
extern const NotificationOwnerClass kStreamNotificationClass;

// What a peer has in flight: the two facts five-argument notifications report.
struct NotificationPeerState {
  uint32_t queued_messages = 0;
  uint32_t pending_transfers = 0;
};

// The owner's script-facing part: its wrapper and the context it lives in.
class NotificationOwnerBase {
 public:
  NotificationOwnerBase(const NotificationOwnerBase&) = delete;
  NotificationOwnerBase& operator=(const NotificationOwnerBase&) = delete;
  virtual ~NotificationOwnerBase();

  v8::Isolate* isolate() const { return isolate_; }
  v8::Local<v8::Context> context() const { return context_.Get(isolate_); }
  // Empty once the wrapper was collected.
  v8::Local<v8::Object> script_object() const { return script_object_.Get(isolate_); }
  bool script_object_gone() const { return script_object_.IsEmpty(); }

 protected:
  NotificationOwnerBase(v8::Local<v8::Context> context, v8::Local<v8::Object> script_object,
                        NotificationTarget* target, const NotificationOwnerClass* owner_class);

  // A wrapper held strongly is not collected while the owner is entangled.
  void HoldScriptObject(bool strongly);

  v8::Isolate* isolate_;
  v8::Global<v8::Context> context_;
  v8::Global<v8::Object> script_object_;
  const NotificationOwnerClass* owner_class_;
};

// The owner's embedded interface part: where its target is.
class NotificationReceiver {
 public:
  virtual ~NotificationReceiver() = default;
  virtual NotificationTarget* notification_target() = 0;
};

class NotificationOwner final : public NotificationOwnerBase, public NotificationReceiver {
 public:
  ~NotificationOwner() override;

  // The owner of a wrapper `MakeNotificationOwner` made; null for any other value.
  static NotificationOwner* FromWrapper(v8::Local<v8::Value> value);

  const NotificationOwnerClass* owner_class() const { return owner_class_; }
  NotificationTarget* notification_target() override { return &target_; }

  // Entangles two owners both ways (each a peer of the other); their wrappers are then held until
  // either closes. A closed owner is not alive.
  static void Entangle(NotificationOwner* a, NotificationOwner* b);
  void Close();
  bool IsAlive() const { return alive_; }
  NotificationOwner* peer() const { return peer_; }
  NotificationPeerState& state() { return state_; }
  bool busy() const { return busy_; }

  // The wrapper two-argument notifications pass (held weakly); empty for none.
  void set_related(v8::Local<v8::Object> related);
  // Empty when there is none or it was collected.
  v8::Local<v8::Object> RelatedWrapper() const;
  // An owner is never told of itself, nor of a closed owner.
  bool Excludes(const NotificationTarget* other) const;

 private:
  friend std::unique_ptr<NotificationOwner> MakeNotificationOwner(const NotificationOwnerClass* owner_class,
                                                                  v8::Local<v8::Context> context);
  friend void NotifyScriptTarget5(NotificationTarget* target, int32_t n);
  NotificationOwner(v8::Local<v8::Context> context, v8::Local<v8::Object> wrapper,
                    const NotificationOwnerClass* owner_class);

  NotificationTarget target_;
  NotificationOwner* peer_ = nullptr;
  v8::Global<v8::Object> related_;
  NotificationPeerState state_;
  bool alive_ = true;
  bool busy_ = false;
};

// An owner of the class with a fresh wrapper in `context` (the object script gives the class's
// method to).
std::unique_ptr<NotificationOwner> MakeNotificationOwner(const NotificationOwnerClass* owner_class,
                                                         v8::Local<v8::Context> context);

// Calls the owner's method with (n, the related wrapper when n is 0 and undefined otherwise).
// Nothing happens once the owner's wrapper is gone, and for n = 0 when the related owner has no
// wrapper or is excluded. A target that is not its owner's ends the process.
void NotifyScriptTarget2(NotificationTarget* target, int32_t n);
// Calls the owner's method with (n, the peer's wrapper, the owner's wrapper, whether the peer has
// queued messages, whether it has pending transfers); both facts are false when n is not 0. The
// owner and its peer must both be alive and of one context (else the process ends); while tracing
// the owner class's category, an asynchronous end event with the owner's id and n is recorded.
void NotifyScriptTarget5(NotificationTarget* target, int32_t n);

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_SCRIPT_NOTIFICATION_H_
