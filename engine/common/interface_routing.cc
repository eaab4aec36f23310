/*
 * Carries an interface name and one end of a message pipe from whoever asks for the interface to
 * whoever binds it. The asking side keeps the near end as a channel in a PipeRemote and gives the
 * far end to a router or to its thread's broker, which runs a local binder or sends a bind request
 * on. The serving side reads that request and passes the pipe to a PipeInterfaceServer or a
 * BinderMap. Pipes are raw handles with one owner at a time, so a path that refuses a request
 * closes the pipe it was given. Registries guarded by a lock copy a binder out and run it
 * unlocked.
 */
#include "engine/common/interface_routing.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

#include "base/feature_list.h"
#include "base/logging.h"
#include "ipc/core/core.h"

namespace engine {

namespace {

constexpr base::Feature kResponseBodyPipeFeature{"ResponseBodyPipe", base::FEATURE_ENABLED_BY_DEFAULT};
// These two apply when the feature's parameters do not set a value.
constexpr int kDefaultPipeCapacityLimit = 2 * 1024 * 1024;
constexpr int kDefaultPipeChunkSize = 64 * 1024;

void ClosePipe(ipc::core::IpcHandle* pipe) {
  if (*pipe != kNoPipe) ipc::core::Close(*pipe);
  *pipe = kNoPipe;
}

// Runs a binder on a copy, so that a binder dropping itself from its map during the call stays
// alive until it returns; closes the pipe when the binder left it.
void RunBinder(InterfacePipeBinder binder, ipc::core::IpcHandle pipe) {
  // A binder that keeps the pipe has to store kNoPipe through the pointer, or the handle it kept
  // is closed under it.
  binder.Run(&pipe);
  ClosePipe(&pipe);
}

}  // namespace

bool ChannelInterfaceRequestSink::SendBindRequest(std::string_view name, ipc::core::IpcHandle pipe) {
  if (!remote_.is_connected()) {
    ClosePipe(&pipe);
    return false;
  }
  PayloadWriter payload;
  // ReadBindRequest expects this order, the name and then the pipe, with nothing after it.
  payload.String(name).Handle(pipe);
  return remote_.Send(kInterfaceRequestsBindMethod, std::move(payload));
}

bool ReadBindRequest(uint32_t method, PayloadReader& payload, std::string* name, ipc::core::IpcHandle* pipe) {
  *pipe = kNoPipe;
  if (method != kInterfaceRequestsBindMethod) return false;
  // The pipe may already have been read when trailing bytes or an empty name refuse the request,
  // so it is closed here; when it was not read, it is still kNoPipe and closing does nothing.
  if (!payload.String(name) || !payload.Handle(pipe) || !payload.AtEnd() || name->empty()) {
    ClosePipe(pipe);
    return false;
  }
  return true;
}

// The asking side's end of the pipe numbers as a renderer, the serving side's as a browser.
template <typename Send>
PipeRemote PipeRemote::Request(std::string_view name, Send send) {
  ipc::core::IpcHandle near = kNoPipe, far = kNoPipe;
  if (ipc::core::CreateMessagePipe(nullptr, &near, &far) != ipc::core::kOk) return PipeRemote();
  PipeRemote remote;
  remote.channel_ = std::make_unique<FrameChannel>(near, FrameChannel::Side::kRenderer);
  remote.remote_ = remote.channel_->BindRemote(name);
  // The far end belongs to `send` from this call on, also when it refuses; the near end goes with
  // the local remote.
  if (!send(far)) return PipeRemote();
  return remote;
}

PipeRemote::~PipeRemote() {
  // The remote first: its endpoint's closing goes out on the channel before the channel goes.
  remote_.Reset();
  channel_.reset();
}

PipeInterfaceServer::~PipeInterfaceServer() = default;

bool PipeInterfaceServer::Serve(const std::string& name, ipc::core::IpcHandle pipe) {
  std::unique_ptr<ChannelReceiver> receiver = resolver_ ? resolver_.Run(name) : nullptr;
  if (!receiver) {
    LOG(ERROR) << "no interface \"" << name << "\" to bind on a requested pipe";
    ClosePipe(&pipe);
    return false;
  }
  auto channel = std::make_unique<FrameChannel>(pipe, FrameChannel::Side::kBrowser);
  // The one receiver goes to the peer's first binding of the name; any other binding is refused.
  auto held = std::make_shared<std::unique_ptr<ChannelReceiver>>(std::move(receiver));
  channel->registry().AddInterface(
      name, base::BindRepeating([](std::shared_ptr<std::unique_ptr<ChannelReceiver>> held) { return std::move(*held); },
                                held));
  // Taken before the move below empties `channel`; the pointer is the map's key and tells
  // OnChannelClosed which channel to drop.
  FrameChannel* key = channel.get();
  channel->SetClosedCallback(
      base::BindOnce(&PipeInterfaceServer::OnChannelClosed, weak_factory_.GetWeakReference(), key));
  channels_[key] = std::move(channel);
  return true;
}

InterfacePipeBinder PipeInterfaceServer::BinderFor(std::string name) {
  return base::BindRepeating(
      [](base::WeakReference<PipeInterfaceServer> server, std::string name, ipc::core::IpcHandle* pipe) {
        // The pipe stays in place for a server that is gone, and RunBinder then closes it.
        if (!server) return;
        // The exchange marks the pipe as taken, since Serve now owns it and closes it itself on
        // failure.
        server->Serve(name, std::exchange(*pipe, kNoPipe));
      },
      weak_factory_.GetWeakReference(), std::move(name));
}

// Erasing destroys the channel, so `channel` must not be used afterwards.
void PipeInterfaceServer::OnChannelClosed(FrameChannel* channel, std::string reason) { channels_.erase(channel); }

namespace {

// Owns its server, so the channels it has opened end together with the receiver.
class InterfaceRequestsReceiver : public ChannelReceiver {
 public:
  explicit InterfaceRequestsReceiver(PipeInterfaceServer::Resolver resolver) : server_(std::move(resolver)) {}
  bool OnChannelMessage(uint32_t method, PayloadReader& payload, ChannelResponder) override {
    std::string name;
    ipc::core::IpcHandle pipe = kNoPipe;
    if (!ReadBindRequest(method, payload, &name, &pipe)) return false;
    // An unknown name only loses its pipe; the message itself was well formed and still counts as
    // handled.
    server_.Serve(name, pipe);
    return true;
  }

 private:
  PipeInterfaceServer server_;
};

}  // namespace

// Each run of the binder copies the resolver into a new receiver, so two bindings share no
// channels.
InterfaceRegistry::Binder ServeInterfaceRequests(PipeInterfaceServer::Resolver resolver) {
  return base::BindRepeating(
      [](PipeInterfaceServer::Resolver resolver) -> std::unique_ptr<ChannelReceiver> {
        return std::make_unique<InterfaceRequestsReceiver>(resolver);
      },
      std::move(resolver));
}

// A later binder for the same name replaces the earlier one. Without a runner the binder runs
// directly in Bind, on the caller's sequence.
void BinderMap::Add(std::string name, InterfacePipeBinder binder, std::shared_ptr<base::SequencedTaskRunner> runner) {
  binders_.insert_or_assign(std::move(name), Entry{std::move(binder), std::move(runner)});
}

// True means that the binder ran or its task was posted, not that the binder kept the pipe.
bool BinderMap::Bind(std::string_view name, ipc::core::IpcHandle pipe) const {
  auto it = binders_.find(name);
  if (it == binders_.end() || !it->second.binder) {
    LOG(ERROR) << "no exposed interface \"" << name << "\" to bind";
    ClosePipe(&pipe);
    return false;
  }
  const Entry& entry = it->second;
  if (!entry.runner || entry.runner->RunsTasksInCurrentSequence()) {
    RunBinder(entry.binder, pipe);
    return true;
  }
  // A pipe whose task never runs (its sequence went first) is closed with the task.
  struct HeldPipe {
    ipc::core::IpcHandle pipe;
    explicit HeldPipe(ipc::core::IpcHandle p) : pipe(p) {}
    ~HeldPipe() { ClosePipe(&pipe); }
  };
  auto held = std::make_unique<HeldPipe>(pipe);
  return entry.runner->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                               [](InterfacePipeBinder binder, std::unique_ptr<HeldPipe> held) {
                                                 // Emptying the holder first keeps its destructor
                                                 // from closing a handle that RunBinder has already
                                                 // dealt with.
                                                 RunBinder(std::move(binder), std::exchange(held->pipe, kNoPipe));
                                               },
                                               entry.binder, std::move(held)));
}

namespace {

class ExposedInterfacesReceiver : public ChannelReceiver {
 public:
  explicit ExposedInterfacesReceiver(const BinderMap* binders) : binders_(binders) {}
  bool OnChannelMessage(uint32_t method, PayloadReader& payload, ChannelResponder) override {
    std::string name;
    ipc::core::IpcHandle pipe = kNoPipe;
    if (!ReadBindRequest(method, payload, &name, &pipe)) return false;
    binders_->Bind(name, pipe);
    return true;
  }

 private:
  const BinderMap* binders_;
};

}  // namespace

// The map is held by bare pointer, here and in each receiver made, so it must outlive them all.
InterfaceRegistry::Binder ServeExposedInterfaces(const BinderMap* binders) {
  return base::BindRepeating(
      [](const BinderMap* binders) -> std::unique_ptr<ChannelReceiver> {
        return std::make_unique<ExposedInterfacesReceiver>(binders);
      },
      binders);
}

// Unlike BinderMap::Add, a name already taken keeps its first binder and the result is false.
bool RouterOverrideEndpoint::RegisterOverrideName(std::string name, InterfacePipeBinder binder) {
  std::lock_guard<std::mutex> hold(lock_);
  return binders_.emplace(std::move(name), std::move(binder)).second;
}

bool RouterOverrideEndpoint::UnregisterOverrideName(std::string_view name) {
  // Declared before the lock so that it is destroyed after the unlock: whatever the binder holds
  // may then call back in here as it goes.
  InterfacePipeBinder dropped;
  std::lock_guard<std::mutex> hold(lock_);
  auto it = binders_.find(name);
  if (it == binders_.end()) return false;
  dropped = std::move(it->second);
  binders_.erase(it);
  return true;
}

bool RouterOverrideEndpoint::HasName(std::string_view name) const {
  std::lock_guard<std::mutex> hold(lock_);
  return binders_.find(name) != binders_.end();
}

bool RouterOverrideEndpoint::RunOverrideBinder(std::string_view name, ipc::core::IpcHandle pipe) {
  InterfacePipeBinder binder;
  {
    // Only the lookup is locked. The copy runs unlocked, so a binder can register or unregister
    // names without a deadlock.
    std::lock_guard<std::mutex> hold(lock_);
    auto it = binders_.find(name);
    if (it != binders_.end()) binder = it->second;
  }
  if (!binder) {
    ClosePipe(&pipe);
    return false;
  }
  RunBinder(std::move(binder), pipe);
  return true;
}

// This router has overrides and starts without a primary; the one below has a primary and no
// overrides.
InterfaceRequestRouter::InterfaceRequestRouter() : override_(std::make_unique<RouterOverrideEndpoint>()) {}

InterfaceRequestRouter::InterfaceRequestRouter(std::unique_ptr<InterfaceRequestSink> primary)
    : primary_(std::move(primary)) {}

InterfaceRequestRouter& ProcessInterfaceRequestRouter() {
  // Never deleted, so it can still be used while the process's other statics are being destroyed.
  static InterfaceRequestRouter* router = new InterfaceRequestRouter();
  return *router;
}

bool InterfaceRequestRouter::ForwardToOwningRemote(std::string_view name, ipc::core::IpcHandle pipe) {
  const bool primary_bound = primary_ && primary_->is_bound();
  // An override wins over the primary. With no bound primary the override endpoint gets
  // unregistered names too, finds no binder and closes the pipe.
  if (override_ && (override_->HasName(name) || !primary_bound)) return override_->RunOverrideBinder(name, pipe);
  if (!primary_bound) {
    ClosePipe(&pipe);
    return false;
  }
  return primary_->SendBindRequest(name, pipe);
}

PipeRemote InterfaceRequestRouter::GetInterface(std::string_view name) {
  // Capturing by reference is fine because Request calls the lambda before it returns.
  return PipeRemote::Request(name, [&](ipc::core::IpcHandle far) { return ForwardToOwningRemote(name, far); });
}

// Each thread gets its own broker on first use, so its map needs no lock, and a binder set on one
// thread is not seen on another.
ThreadInterfaceBroker& GetThreadInterfaceBroker() {
  thread_local std::unique_ptr<ThreadInterfaceBroker> broker;
  if (!broker) broker = std::make_unique<ThreadInterfaceBroker>();
  return *broker;
}

// An empty binder removes the name.
void ThreadInterfaceBroker::SetBinder(std::string name, InterfacePipeBinder binder) {
  if (!binder) {
    binders_.erase(name);
    return;
  }
  binders_.insert_or_assign(std::move(name), std::move(binder));
}

PipeRemote ThreadInterfaceBroker::GetInterface(std::string_view name) {
  return PipeRemote::Request(name, [&](ipc::core::IpcHandle far) { return BrokerBindInterface(name, far); });
}

bool ThreadInterfaceBroker::BrokerBindInterface(std::string_view name, ipc::core::IpcHandle pipe) {
  CHECK(!name.empty());
  auto it = binders_.find(name);
  // The thread's own binders come first; only names they lack go to the remote.
  if (it != binders_.end()) {
    RunBinder(it->second, pipe);
    return true;
  }
  if (!remote_ || !remote_->is_bound()) {
    ClosePipe(&pipe);
    return false;
  }
  return remote_->SendBindRequest(name, pipe);
}

// The pipe held so far is closed first. A moved-from optional still has a value, so the other's
// name is reset explicitly, and its pipe is cleared to leave one owner.
GenericPendingReceiver& GenericPendingReceiver::operator=(GenericPendingReceiver&& other) noexcept {
  if (this != &other) {
    Reset();
    name = std::move(other.name);
    pipe = other.pipe;
    other.name.reset();
    other.pipe = kNoPipe;
  }
  return *this;
}

// The caller owns the returned handle; the name stays.
ipc::core::IpcHandle GenericPendingReceiver::TakePipe() {
  ipc::core::IpcHandle taken = pipe;
  pipe = kNoPipe;
  return taken;
}

void GenericPendingReceiver::Reset() {
  ClosePipe(&pipe);
  name.reset();
}

// Setting a name that has a handler keeps the old one and gives false. An empty handler removes
// the name and gives true even when there was none.
bool NamedReceiverRegistry::SetNamedHandler(std::string name, InterfacePipeBinder handler) {
  InterfacePipeBinder dropped;
  std::lock_guard<std::mutex> hold(lock_);
  if (handler) return handlers_.emplace(std::move(name), std::move(handler)).second;
  auto it = handlers_.find(name);
  if (it != handlers_.end()) {
    dropped = std::move(it->second);
    handlers_.erase(it);
  }
  return true;
}

void NamedReceiverRegistry::DispatchNamedRequest(GenericPendingReceiver receiver) {
  std::unique_lock<std::mutex> hold(lock_);
  CHECK(!receiver.is_empty());
  auto it = handlers_.find(*receiver.name);
  if (it != handlers_.end()) {
    InterfacePipeBinder handler = it->second;
    // Unlocked before the call so that the handler can change the registry, even remove itself;
    // the copy keeps it alive.
    hold.unlock();
    RunBinder(std::move(handler), receiver.TakePipe());
    return;
  }
  // The lock is still held here, so this call must not come back into the registry.
  HandleUnknownRequest(std::move(receiver));
}

void GenericBinderRegistryAdapter::Ping(PingCallback callback) { std::move(callback).Run(); }

void GenericBinderRegistryAdapter::BindGenericReceiver(std::optional<ipc::bindings::GenericReceiverWire> receiver) {
  // Refused here, before DispatchNamedRequest, whose CHECK would end the process on an empty
  // receiver.
  if (!receiver || receiver->name.empty()) {
    ipc::bindings::ReportBadRequest(ipc::bindings::kGenericBinderInterfaceName, 1, "a generic receiver without a name");
    return;
  }
  registry_->DispatchNamedRequest(GenericPendingReceiver(std::move(receiver->name), receiver->pipe.release()));
}

uint64_t NextProcessScopedId() {
  static const uint32_t process_part = static_cast<uint32_t>(getpid());
  static std::atomic<uint32_t> counter{0};
  // The process id fills the upper 32 bits and the counter the lower: the third id of process 5 is
  // 0x0000000500000002. Relaxed order is enough, as only the count's uniqueness matters.
  return (uint64_t{process_part} << 32) | counter.fetch_add(1, std::memory_order_relaxed);
}

uint32_t LimitWithFloor1024(uint64_t requested, int64_t limit_param) {
  const uint64_t param = static_cast<uint64_t>(std::max<int64_t>(limit_param, 0));
  // Saturating before narrowing matters: 2^32 + 5 cut to 32 bits would be 5, not a large request.
  const uint32_t saturated = static_cast<uint32_t>(std::min<uint64_t>(requested, std::numeric_limits<uint32_t>::max()));
  const uint32_t r = static_cast<uint32_t>(std::min<uint64_t>(param, saturated));
  // With a limit of 2097152, a request of 100 gives 1024, 5000 stays 5000 and 5000000 gives
  // 2097152. A negative limit counts as 0 and gives 1024.
  return r < 1025 ? 1024 : r;
}

uint32_t LimitWithFloor1024(uint64_t requested) {
  return LimitWithFloor1024(
      requested, base::GetFieldTrialParamByFeatureAsInt(kResponseBodyPipeFeature, "DataPipeCapacityLimit",
                                                        kDefaultPipeCapacityLimit));
}

int32_t ParamWithFloor1024() {
  const int32_t param = base::GetFieldTrialParamByFeatureAsInt(kResponseBodyPipeFeature, "DataPipeChunkSize",
                                                               kDefaultPipeChunkSize);
  // Zero and negative settings give 1024 as well; there is no upper bound.
  return param < 1025 ? 1024 : param;
}

bool CompareOptionalKeys(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // Both keys must be set: a missing one ends the process instead of sorting first, as
  // std::optional's own comparison would have it.
  CHECK(a.has_value() && b.has_value());
  return *a < *b;
}

}  // namespace engine
