/*
 * Serves the power-hold interfaces over IPC pipes and turns requested holds into platform wake
 * locks. A pipe arriving on the control channel gets a Provider, through which callers make holds,
 * bind contexts and register watchers. The service owns all of these objects, and each one calls
 * back into it to be dropped when its last pipe closes. Any change in which holds are requested,
 * or in a requested hold's type, ends in UpdateWatchers, which compares the holds with what each
 * watcher was last told.
 */
#include "runtime/api/system/power_hold_service.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "ipc/bindings/second_block/bindings.h"
#include "platform/desktop/wake_lock.h"

namespace runtime {
namespace {

using ipc::bindings::Endpoint;
using ipc::bindings::InterfaceInfo;
using ipc::bindings::MessageReceiver;
using ipc::bindings::UnboundReceiver;
using ipc::bindings::UnboundRemote;

// Every number except 1 means system sleep, so 0 and 7 take the same kind of lock. Hold still
// keeps the raw number, and watchers match on that.
platform::WakeLockType LockType(int32_t type) {
  return type == 1 ? platform::WakeLockType::kPreventDisplaySleep : platform::WakeLockType::kPreventSystemSleep;
}

// The pipes one object is served on; `closed` runs when the last of them has closed.
class ServedPipes {
 public:
  ServedPipes(const InterfaceInfo* info, MessageReceiver* stub, std::function<void()> closed)
      : info_(info), stub_(stub), closed_(std::move(closed)) {}
  ~ServedPipes() {
    for (const auto& endpoint : endpoints_) {
      // The handler is cleared before closing so that the close cannot call back into an object
      // that is being destroyed.
      endpoint->set_close_handler(nullptr);
      endpoint->Close();
    }
  }

  void Add(ipc::core::IpcHandle pipe) {
    std::shared_ptr<Endpoint> endpoint = Endpoint::Create(pipe, info_, base::GetCurrentSequencedTaskRunner());
    Endpoint* raw = endpoint.get();
    // The handler captures a raw pointer, used only for comparison; a shared_ptr here would make
    // the endpoint own itself through its own handler.
    endpoint->set_close_handler([this, raw] {
      endpoints_.erase(std::remove_if(endpoints_.begin(), endpoints_.end(),
                                      [raw](const std::shared_ptr<Endpoint>& e) { return e.get() == raw; }),
                       endpoints_.end());
      if (!endpoints_.empty()) return;
      // Deletes this object with its owner: nothing of it is touched afterwards.
      std::function<void()> closed = closed_;
      // The local copy is what runs, because closed_ is destroyed together with this object during
      // the call.
      closed();
    });
    // Stored before Start, so a close handled from then on finds the endpoint in the list.
    endpoints_.push_back(endpoint);
    endpoint->Start(stub_);
  }

 private:
  const InterfaceInfo* info_;
  MessageReceiver* stub_;
  std::function<void()> closed_;
  std::vector<std::shared_ptr<Endpoint>> endpoints_;
};

}  // namespace

class PowerHoldService::Hold : public ipc::bindings::PowerHold {
 public:
  Hold(PowerHoldService* service, int32_t type, std::string description)
      : service_(service), type_(type), lock_(LockType(type), std::move(description)) {}

  void Serve(ipc::core::IpcHandle pipe) { pipes_.Add(pipe); }
  bool requested() const { return requested_; }
  int32_t type() const { return type_; }

  void RequestHold() override {
    // Requests do not stack: two RequestHold calls followed by one CancelHold leave the hold
    // unrequested, whichever pipes they came from.
    if (requested_) return;
    requested_ = true;
    lock_.RequestWakeLock();
    service_->UpdateWatchers();
  }
  void CancelHold() override {
    if (!requested_) return;
    requested_ = false;
    lock_.CancelWakeLock();
    service_->UpdateWatchers();
  }
  void AddHoldReceiver(UnboundReceiver receiver) override {
    if (receiver.is_valid()) Serve(receiver.release());
  }
  void ChangeHoldType(int32_t type, ChangeHoldTypeCallback callback) override {
    // Raw numbers are compared, not lock kinds: going from 0 to 7 replies true and can move
    // watchers, although both map to system sleep.
    const bool changed = type != type_;
    type_ = type;
    // A requested lock takes the new kind's inhibitors before it lets the old ones go.
    lock_.ChangeType(LockType(type));
    // An unrequested hold counts for no watcher, so its type can change silently. For a requested
    // one, the old type's watchers may get CancelHold and the new type's RequestHold, before the
    // reply is run.
    if (changed && requested_) service_->UpdateWatchers();
    std::move(callback).Run(changed);
  }
  void GetHoldType(GetHoldTypeCallback callback) override { std::move(callback).Run(type_); }

 private:
  PowerHoldService* service_;
  int32_t type_;
  bool requested_ = false;
  platform::WakeLock lock_;
  ipc::bindings::PowerHoldStub stub_{this};
  // Declared last and so destroyed first: the endpoints close while the stub and lock they lead to
  // still exist.
  ServedPipes pipes_{ipc::bindings::PowerHoldInfo(), &stub_, [this] { service_->DropHold(this); }};
};

class PowerHoldService::Context : public ipc::bindings::PowerHoldContext {
 public:
  Context(PowerHoldService* service, int32_t id) : service_(service), id_(id) {}

  void Serve(ipc::core::IpcHandle pipe) { pipes_.Add(pipe); }

  void GetHold(int32_t type, int32_t, std::string description, UnboundReceiver receiver) override {
    // The hold belongs to the service, not to this context, so it outlives the context for as long
    // as its own pipes stay open.
    service_->MakeHold(type, std::move(description), receiver.release());
  }

 private:
  PowerHoldService* service_;
  int32_t id_;
  ipc::bindings::PowerHoldContextStub stub_{this};
  ServedPipes pipes_{ipc::bindings::PowerHoldContextInfo(), &stub_, [this] { service_->DropContext(id_); }};
};

class PowerHoldService::Provider : public ipc::bindings::PowerHoldProvider {
 public:
  explicit Provider(PowerHoldService* service) : service_(service) {}

  void Serve(ipc::core::IpcHandle pipe) { pipes_.Add(pipe); }

  void BindContextById(int32_t id, UnboundReceiver receiver) override {
    service_->BindContext(id, receiver.release());
  }
  void GetHold(int32_t type, int32_t, std::string description, UnboundReceiver receiver) override {
    service_->MakeHold(type, std::move(description), receiver.release());
  }
  void WatchHoldType(int32_t type, UnboundRemote watcher) override {
    service_->AddWatcher(type, watcher.release());
  }
  void HasHolds(HasHoldsCallback callback) override { std::move(callback).Run(service_->requested_holds() > 0); }

 private:
  PowerHoldService* service_;
  ipc::bindings::PowerHoldProviderStub stub_{this};
  ServedPipes pipes_{ipc::bindings::PowerHoldProviderInfo(), &stub_, [this] { service_->DropProvider(this); }};
};

struct PowerHoldService::Watcher {
  int32_t type = 0;
  // The state last sent to this watcher. It starts false, so a new watcher hears nothing until a
  // hold of its type is requested, or at once if one already is.
  bool told_requested = false;
  std::unique_ptr<ipc::bindings::PowerHoldProxy> proxy;
};

PowerHoldService::PowerHoldService() = default;

PowerHoldService::~PowerHoldService() {
  for (const auto& watcher : watchers_) {
    // Without this, a close could reach DropWatcher and erase from the vector being walked.
    watcher->proxy->endpoint()->set_close_handler(nullptr);
    watcher->proxy->endpoint()->Close();
  }
  // Holds first: each lets its lock go.
  holds_.clear();
  contexts_.clear();
  providers_.clear();
  watchers_.clear();
}

bool PowerHoldService::OnChannelMessage(uint32_t method, engine::PayloadReader& payload, engine::ChannelResponder) {
  if (method != kBindPowerHoldProviderMethod) return false;
  ipc::core::IpcHandle pipe = 0;
  if (!payload.Handle(&pipe)) return false;
  if (!payload.AtEnd()) {
    // The handle has already been taken out of the payload, so refusing the message for trailing
    // data must close it here or it would leak.
    ipc::core::Close(pipe);
    return false;
  }
  BindProvider(pipe);
  return true;
}

void PowerHoldService::BindProvider(ipc::core::IpcHandle pipe) {
  providers_.push_back(std::make_unique<Provider>(this));
  providers_.back()->Serve(pipe);
}

size_t PowerHoldService::requested_holds() const {
  return std::count_if(holds_.begin(), holds_.end(), [](const auto& hold) { return hold->requested(); });
}

void PowerHoldService::MakeHold(int32_t type, std::string description, ipc::core::IpcHandle pipe) {
  // A hold without a pipe would have no close to end it and would stay until the service goes.
  if (!pipe) return;
  holds_.push_back(std::make_unique<Hold>(this, type, std::move(description)));
  holds_.back()->Serve(pipe);
}

void PowerHoldService::BindContext(int32_t id, ipc::core::IpcHandle pipe) {
  if (!pipe) return;
  // A reference into the map, so a new context lands in its slot. Binding id 7 twice gives one
  // Context with two pipes, dropped only after both have closed.
  std::unique_ptr<Context>& context = contexts_[id];
  if (!context) context = std::make_unique<Context>(this, id);
  context->Serve(pipe);
}

void PowerHoldService::AddWatcher(int32_t type, ipc::core::IpcHandle pipe) {
  if (!pipe) return;
  auto watcher = std::make_unique<Watcher>();
  watcher->type = type;
  UnboundRemote remote(pipe);
  std::shared_ptr<Endpoint> endpoint =
      ipc::bindings::BindRemoteEndpoint(&remote, ipc::bindings::PowerHoldInfo(), base::GetCurrentSequencedTaskRunner());
  Watcher* raw = watcher.get();
  endpoint->set_close_handler([this, raw] { DropWatcher(raw); });
  // Started without a receiver: the watcher's end only hears of the pipe closing.
  endpoint->Start(nullptr);
  watcher->proxy = std::make_unique<ipc::bindings::PowerHoldProxy>(std::move(endpoint));
  watchers_.push_back(std::move(watcher));
  // Tells the new watcher if its type is already requested; the others are skipped, as their told
  // state still matches.
  UpdateWatchers();
}

void PowerHoldService::DropHold(Hold* hold) {
  auto it = std::find_if(holds_.begin(), holds_.end(), [hold](const auto& h) { return h.get() == hold; });
  if (it == holds_.end()) return;
  // Read now, because the hold is destroyed before the watchers are updated.
  const bool was_requested = hold->requested();
  // The hold's lock goes with it.
  std::unique_ptr<Hold> gone = std::move(*it);
  // The hold leaves the list before it is destroyed, so neither its destructor nor the update
  // below sees it among holds_.
  holds_.erase(it);
  gone.reset();
  if (was_requested) UpdateWatchers();
}

// Watchers need no update here, since holds made through the context remain in holds_.
void PowerHoldService::DropContext(int32_t id) { contexts_.erase(id); }

void PowerHoldService::DropProvider(Provider* provider) {
  providers_.erase(std::remove_if(providers_.begin(), providers_.end(),
                                  [provider](const auto& p) { return p.get() == provider; }),
                   providers_.end());
}

void PowerHoldService::DropWatcher(Watcher* watcher) {
  watchers_.erase(std::remove_if(watchers_.begin(), watchers_.end(),
                                 [watcher](const auto& w) { return w.get() == watcher; }),
                  watchers_.end());
}

void PowerHoldService::UpdateWatchers() {
  for (const auto& watcher : watchers_) {
    const bool requested = std::any_of(holds_.begin(), holds_.end(), [&](const auto& hold) {
      return hold->requested() && hold->type() == watcher->type;
    });
    // Only transitions are sent. With two requested holds of type 1, cancelling one leaves the
    // answer true and sends nothing; cancelling the second flips it and sends a single CancelHold.
    if (requested == watcher->told_requested) continue;
    watcher->told_requested = requested;
    if (requested) {
      watcher->proxy->RequestHold();
    } else {
      watcher->proxy->CancelHold();
    }
  }
}

}  // namespace runtime
