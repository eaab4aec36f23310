// Traps: triggers watch handles for signals; events are delivered to the trap's handler, never
// re-entrantly for one trap.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "ipc/core/core.h"
#include "ipc/core/core_internal.h"

namespace ipc::core {

namespace {

// Turns portal status changes and data pipe signals into events for a caller's handler. The
// exported functions at the end check their arguments and forward to a Trap, whose handle is its
// own address. Arming asks the routing layer to watch a trigger's portal once; when that fires,
// the free OnRoutingEvent passes the trigger back to its trap, which builds an event and sends it
// through Dispatch. A fired trigger stays silent until it is armed again. Triggers and traps hold
// references on each other, so a trap goes away only after its triggers have been removed or
// cancelled.
constexpr uint32_t kEventMet = 0;
constexpr uint32_t kEventCancelled = 1;
constexpr uint32_t kEventNever = 9;

class Trap;

struct TrapTrigger : routing::RefCounted {
  Trap* trap = nullptr;  // kept alive by the trigger's reference on it
  Ref<routing::RefCounted> trap_ref;
  // For a data pipe this is the pipe's control portal, so both kinds of handle are watched through
  // the routing layer in the same way.
  uint64_t portal = 0;
  Ref<DataPipeEnd> data_pipe;
  uint32_t signals = 0;
  uint64_t context = 0;
  routing::TrapConditions conditions{};
  // Guarded by the trap's lock_, like `removed`. Set before the portal watch is installed, and
  // cleared when the watch fires or cannot be installed.
  bool armed = false;
  // Never cleared once set. From then on Dispatch lets only a cancellation through for this
  // trigger.
  bool removed = false;
};

void OnRoutingEvent(const routing::TrapEvent* event);

TrapEvent NewEvent(const TrapTrigger& trigger) {
  TrapEvent event{};
  event.struct_size = sizeof(TrapEvent);
  event.flags = 1;
  event.trigger_context = trigger.context;
  return event;
}

// Sets kEventNever only when no watched signal is satisfied or could still become so. A dead
// portal that still holds parcels is reported as readable in `satisfied`, so the remaining parcels
// can be drained.
void FillFromStatus(const routing::PortalStatus& status, uint32_t watched, TrapEvent* event) {
  const bool peer_closed = status.flags & routing::kPortalPeerClosed;
  const bool dead = status.flags & routing::kPortalDead;
  event->satisfiable = (peer_closed ? 36u : 54u) | (dead ? 0u : kSignalReadable);
  event->satisfied = (peer_closed ? kSignalPeerClosed : kSignalWritable) |
                     (status.num_local_parcels ? kSignalReadable : 0u);
  event->result =
      (watched & (event->satisfied | event->satisfiable)) ? kEventMet : kEventNever;
}

class Trap : public routing::RefCounted {
 public:
  explicit Trap(TrapHandler handler) : handler_(handler) {}

  // The context is the trigger's identity within the trap: RemoveTrigger finds it by this value
  // alone. Adding does not arm, so no event comes before the next Arm.
  uint32_t AddTrigger(IpcHandle handle, uint32_t signals, uint64_t context) {
    auto trigger = Ref<TrapTrigger>::Adopt(new TrapTrigger());
    trigger->trap = this;
    trigger->trap_ref = Ref<routing::RefCounted>(this);
    trigger->signals = signals;
    trigger->context = context;
    if (IsPortalHandle(handle)) {
      trigger->portal = handle;
    } else {
      DriverObject* object = UnboxDriverObject(handle);
      if (!object || object->kind() != DriverObject::kDataPipeEnd) return kInvalidArgument;
      trigger->data_pipe = Ref<DataPipeEnd>(static_cast<DataPipeEnd*>(object));
      trigger->portal = trigger->data_pipe->control_portal_handle();
      if (!trigger->portal) return kInvalidArgument;
    }
    routing::TrapConditions& c = trigger->conditions;
    c.size = sizeof(c);
    // The reference an armed trigger lends the routing layer comes back when the portal closes.
    c.flags = routing::kTrapRemoved;
    if (trigger->data_pipe) {
      // Any byte count or the peer's closing may change the data pipe's signals. A consumer's
      // data ends only once the counts sent before the closure are in: its portal is dead then,
      // while it may know of the closure earlier, and a trigger firing on that would fire again
      // at every arming until the counts arrive.
      c.flags |= routing::kTrapAboveParcels;
      c.flags |= trigger->data_pipe->mode() == DataPipeEnd::kConsumer ? routing::kTrapDead
                                                                     : routing::kTrapPeerClosed;
    } else {
      if (signals & kSignalReadable) c.flags |= routing::kTrapAboveParcels | routing::kTrapDead;
      if (signals & kSignalPeerClosed) c.flags |= routing::kTrapPeerClosed;
    }
    c.min_parcels = 0;
    // The duplicate check and the insertion share one lock hold, so two threads adding the same
    // context cannot both succeed.
    std::lock_guard guard(lock_);
    for (const Ref<TrapTrigger>& t : triggers_) {
      if (t->context == context && !t->removed) return kAlreadyExists;
    }
    triggers_.push_back(std::move(trigger));
    return kOk;
  }

  // The context is free for a new trigger as soon as the lock is dropped, which may be before the
  // cancellation has reached the handler. When called from inside the handler, this returns with
  // the cancellation still queued.
  uint32_t RemoveTrigger(uint64_t context) {
    Ref<TrapTrigger> trigger;
    {
      std::lock_guard guard(lock_);
      for (auto it = triggers_.begin(); it != triggers_.end(); ++it) {
        if ((*it)->context == context && !(*it)->removed) {
          trigger = *it;
          trigger->removed = true;
          triggers_.erase(it);
          break;
        }
      }
    }
    if (!trigger) return kNotFound;
    TrapEvent event = NewEvent(*trigger);
    event.result = kEventCancelled;
    // Must run outside the block above, because Dispatch takes lock_ itself and the mutex is not
    // recursive.
    Dispatch(trigger, event);
    return kOk;
  }

  // Tries every trigger, even after one fails, and returns the code of the last failure; those
  // that could be armed stay armed. A trigger that is already armed counts as success, and so does
  // a trap without triggers.
  uint32_t Arm(uint32_t* num_events, TrapEvent* events) {
    // Most traps hold a trigger or two: those are copied without an allocation.
    constexpr size_t kInline = 4;
    Ref<TrapTrigger> inline_triggers[kInline];
    std::vector<Ref<TrapTrigger>> many;
    const Ref<TrapTrigger>* triggers = inline_triggers;
    size_t count;
    {
      // Works on a copy because ArmTrigger takes lock_ again. The copied references also keep a
      // trigger alive if another thread removes it meanwhile.
      std::lock_guard guard(lock_);
      count = triggers_.size();
      if (count <= kInline) {
        std::copy(triggers_.begin(), triggers_.end(), inline_triggers);
      } else {
        many = triggers_;
        triggers = many.data();
      }
    }
    const uint32_t room = num_events ? *num_events : 0;
    uint32_t written = 0;
    uint32_t result = kOk;
    for (const Ref<TrapTrigger>& trigger : std::span(triggers, count)) {
      TrapEvent event{};
      const uint32_t r = ArmTrigger(trigger, &event);
      if (r == kOk) continue;
      result = r;
      // Events beyond the caller's room are dropped, but the failure still shows in the result.
      // With three failing triggers and *num_events of 2, two events are written, *num_events
      // stays 2 and the last failure is returned.
      if (events && written < room) events[written++] = event;
    }
    if (num_events) *num_events = written;
    return result;
  }

  // Delivers one event, queueing it when this thread is already inside the handler.
  void Dispatch(const Ref<TrapTrigger>& trigger, const TrapEvent& event) {
    std::unique_lock guard(lock_);
    if (dispatching_ && dispatching_thread_ == std::this_thread::get_id()) {
      pending_.push_back({trigger, event});
      return;
    }
    ++waiters_;
    // Other threads block here until the current dispatcher has finished, including everything it
    // queued, so a handler that waits for another thread's dispatch on the same trap would
    // deadlock.
    wake_.wait(guard, [this] { return !dispatching_; });
    --waiters_;
    dispatching_ = true;
    dispatching_thread_ = std::this_thread::get_id();
    if (!trigger->removed || event.result == kEventCancelled) {
      // The handler runs without the lock so that it may add, remove or arm triggers of this same
      // trap.
      guard.unlock();
      handler_(&event);
      guard.lock();
    }
    while (!pending_.empty()) {
      // Moved out before the call, since the handler may queue more events and so reallocate
      // pending_. The loop picks those up too.
      Pending next = std::move(pending_.front());
      pending_.erase(pending_.begin());
      if (!next.trigger->removed || next.event.result == kEventCancelled) {
        guard.unlock();
        handler_(&next.event);
        guard.lock();
      }
    }
    dispatching_ = false;
    if (waiters_) wake_.notify_all();
  }

  void OnRoutingEvent(Ref<TrapTrigger> trigger, const routing::TrapEvent& routing_event) {
    {
      std::lock_guard guard(lock_);
      // The routing layer's watch is used up by this event, so the trigger counts as unarmed
      // whichever way this returns.
      trigger->armed = false;
      if (trigger->removed) return;
      // The watched portal was closed: the trigger stays until its trap removes it.
      if (routing_event.condition_flags & routing::kTrapRemoved) return;
    }
    TrapEvent event = NewEvent(*trigger);
    if (trigger->data_pipe) {
      // The routing status describes only the control portal, so the pipe itself is asked which
      // signals hold now.
      HandleSignalsState state{};
      if (trigger->data_pipe->QuerySignals(&state) != kOk) return;
      event.satisfied = state.satisfied;
      event.satisfiable = state.satisfiable;
      if (trigger->signals & state.satisfied) {
        event.result = kEventMet;
      } else if (!(trigger->signals & state.satisfiable)) {
        event.result = kEventNever;
      } else {
        // A count arrived that did not change what the trigger waits for: keep watching.
        TrapEvent ignored{};
        ArmTrigger(trigger, &ignored);
        return;
      }
    } else {
      FillFromStatus(routing_event.status, trigger->signals, &event);
    }
    Dispatch(trigger, event);
  }

  void CancelAll() {
    std::vector<Ref<TrapTrigger>> triggers;
    {
      std::lock_guard guard(lock_);
      triggers.swap(triggers_);
      // All triggers are marked before the first cancellation goes out, so no ordinary event for a
      // later trigger can slip in between.
      for (const Ref<TrapTrigger>& t : triggers) t->removed = true;
    }
    for (const Ref<TrapTrigger>& t : triggers) {
      TrapEvent event = NewEvent(*t);
      event.result = kEventCancelled;
      Dispatch(t, event);
    }
  }

 private:
  struct Pending {
    Ref<TrapTrigger> trigger;
    TrapEvent event;
  };

  // Returns kOk when the trigger is being watched, is already armed or has been removed. Otherwise
  // `event` is filled for the caller to report.
  uint32_t ArmTrigger(const Ref<TrapTrigger>& trigger, TrapEvent* event) {
    // A trigger on a message pipe's readability (the common one) has nothing to ask first, so it
    // is marked armed at once.
    const bool plain =
        !trigger->data_pipe && trigger->signals != 0 && !(trigger->signals & kSignalWritable);
    {
      std::lock_guard guard(lock_);
      if (trigger->armed || trigger->removed) return kOk;
      // None of the early returns below applies to a plain trigger, so none of them has to undo
      // this.
      if (plain) trigger->armed = true;
    }
    *event = NewEvent(*trigger);
    if (trigger->signals == 0) {
      event->result = kEventNever;
      return kFailedPrecondition;
    }
    if (trigger->data_pipe) {
      HandleSignalsState state{};
      if (trigger->data_pipe->QuerySignals(&state) == kOk) {
        event->result = kEventMet;
        event->satisfied = state.satisfied;
        event->satisfiable = state.satisfiable;
        if (trigger->signals & state.satisfied) return kFailedPrecondition;
        if (!(trigger->signals & state.satisfiable)) {
          event->result = kEventNever;
          return kFailedPrecondition;
        }
      }
    } else if (trigger->signals & kSignalWritable) {
      routing::PortalStatus status{};
      status.size = sizeof(status);
      if (RoutingApi().QueryPortalStatus(trigger->portal, 0, nullptr, &status) == kOk) {
        FillFromStatus(status, trigger->signals, event);
      }
      return kFailedPrecondition;
    }
    // Has to happen before the Trap call: the event may arrive on another thread before that call
    // returns, and setting the flag afterwards would overwrite the cleared value and block later
    // arming.
    if (!plain) {
      std::lock_guard guard(lock_);
      trigger->armed = true;
    }
    trigger->AddRef();  // held by the routing layer's trap
    uint32_t satisfied = 0;
    routing::PortalStatus status{};
    status.size = sizeof(status);
    // The `core::` qualifier is needed because the member function of the same name hides the free
    // one here. On failure, `status` supplies the portal's state for the event.
    const uint32_t result =
        RoutingApi().Trap(trigger->portal, &trigger->conditions, core::OnRoutingEvent,
                          reinterpret_cast<uintptr_t>(trigger.get()), 0, nullptr, &satisfied,
                          &status);
    if (result == kOk) return kOk;
    {
      std::lock_guard guard(lock_);
      trigger->armed = false;
    }
    // No watch was installed, so no callback will adopt the reference taken above.
    trigger->Release();
    if (trigger->data_pipe) {
      HandleSignalsState state{};
      if (trigger->data_pipe->QuerySignals(&state) == kOk) {
        event->satisfied = state.satisfied;
        event->satisfiable = state.satisfiable;
        event->result = (trigger->signals & (state.satisfied | state.satisfiable)) ? kEventMet
                                                                                  : kEventNever;
      }
    } else {
      FillFromStatus(status, trigger->signals, event);
    }
    return result;
  }

  const TrapHandler handler_;
  // Guards the trigger list, the triggers' flags and the dispatch state. It is never held while
  // calling the handler, the routing layer or a data pipe.
  std::mutex lock_;
  std::condition_variable wake_;
  int waiters_ = 0;
  bool dispatching_ = false;
  // Meaningful only while dispatching_ is true.
  std::thread::id dispatching_thread_;
  std::vector<Ref<TrapTrigger>> triggers_;
  // Filled only by the dispatching thread, from inside the handler, and emptied before
  // dispatching_ is cleared.
  std::vector<Pending> pending_;
};

// The local reference keeps the trigger, and through its trap_ref the trap, alive until delivery
// is over, even if the handler destroys the trap.
void OnRoutingEvent(const routing::TrapEvent* event) {
  // Adopts the reference the routing layer's trap held.
  auto trigger = Ref<TrapTrigger>::Adopt(reinterpret_cast<TrapTrigger*>(event->context));
  trigger->trap->OnRoutingEvent(trigger, *event);
}

Trap* AsTrap(TrapHandle handle) { return reinterpret_cast<Trap*>(handle); }

}  // namespace

// The handle carries the new trap's first reference, which DestroyTrap gives back.
uint32_t CreateTrap(TrapHandler handler, const HandleOptions* options, TrapHandle* trap) {
  if (!handler || !trap || (options && options->struct_size < sizeof(HandleOptions))) {
    return kInvalidArgument;
  }
  *trap = reinterpret_cast<uintptr_t>(new Trap(handler));
  return kOk;
}

// Cancelling comes first because it empties the trigger list and so breaks the reference cycle;
// releasing alone would leave a trap with triggers alive.
uint32_t DestroyTrap(TrapHandle trap) {
  if (!trap) return kInvalidArgument;
  AsTrap(trap)->CancelAll();
  AsTrap(trap)->Release();
  return kOk;
}

uint32_t AddTrigger(TrapHandle trap, IpcHandle handle, uint32_t signals, uint64_t context,
                    const HandleOptions* options) {
  if (!trap || !handle || (options && options->struct_size < sizeof(HandleOptions))) {
    return kInvalidArgument;
  }
  return AsTrap(trap)->AddTrigger(handle, signals, context);
}

uint32_t RemoveTrigger(TrapHandle trap, uint64_t context, const HandleOptions* options) {
  if (!trap || (options && options->struct_size < sizeof(HandleOptions))) {
    return kInvalidArgument;
  }
  return AsTrap(trap)->RemoveTrigger(context);
}

uint32_t ArmTrap(TrapHandle trap, const HandleOptions* options, uint32_t* num_events,
                 TrapEvent* events) {
  if (!trap || (options && options->struct_size < sizeof(HandleOptions))) {
    return kInvalidArgument;
  }
  return AsTrap(trap)->Arm(num_events, events);
}

}  // namespace ipc::core
