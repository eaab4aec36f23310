// Routing of requests for named interfaces: a name plus the pipe end to bind it on.
//
//   InterfaceRequestRouter   process-wide; sends a request through its primary remote, or, for
//                            names that code in this process registered on its override endpoint,
//                            to the binder registered there.
//   ThreadInterfaceBroker    one per thread; runs a binder registered on it for the name, or sends
//                            the request through its remote.
//   NamedReceiverRegistry    hands incoming {name, pipe} receivers to the handler registered
//                            under the name, or to the registry's fallback.
//
// Requests travel as method 0 of the interface-requests interface: the name as a string, then
// the pipe end as a handle. Renderer code reaches the interfaces the browser side offers (its
// engine::InterfaceRegistry and fallback) through these:
//
//   PipeRemote log = GetThreadInterfaceBroker().GetInterface("engine.Log");   // renderer
//   log.remote().Send(kWrite, std::move(payload));
//
// The browser's process channel serves kInterfaceRequestsInterface (ServeInterfaceRequests):
// each request's pipe becomes a frame channel of its own carrying the one interface named, bound
// from what the process channel would bind for that name.
#ifndef BRONTILE_ENGINE_COMMON_INTERFACE_ROUTING_H_
#define BRONTILE_ENGINE_COMMON_INTERFACE_ROUTING_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "engine/common/frame_channel.h"
#include "ipc/bindings/render/bindings.h"
#include "ipc/core/driver_object.h"

namespace engine {

// The interface-requests interface on a frame channel, and its one method.
inline constexpr char kInterfaceRequestsInterface[] = "engine.InterfaceRequests";
inline constexpr uint32_t kInterfaceRequestsBindMethod = 0;
inline constexpr ipc::core::IpcHandle kNoPipe = 0;

// Runs with the pipe end to bind; a binder that keeps the pipe sets the argument to kNoPipe, a
// pipe left there is closed after the call.
using InterfacePipeBinder = base::RepeatingCallback<void(ipc::core::IpcHandle*)>;

// Where requests are sent: the calling side of the interface-requests interface.
class InterfaceRequestSink {
 public:
  virtual ~InterfaceRequestSink() = default;
  virtual bool is_bound() const = 0;
  // Takes `pipe` over in every case.
  virtual bool SendBindRequest(std::string_view name, ipc::core::IpcHandle pipe) = 0;
};

// The interface-requests interface over a frame channel remote.
class ChannelInterfaceRequestSink : public InterfaceRequestSink {
 public:
  explicit ChannelInterfaceRequestSink(ChannelRemote remote) : remote_(std::move(remote)) {}
  bool is_bound() const override { return remote_.is_connected(); }
  bool SendBindRequest(std::string_view name, ipc::core::IpcHandle pipe) override;

 private:
  ChannelRemote remote_;
};

// Reads one interface-requests message: method 0 carrying a name and a pipe end. False for any
// other method or a malformed payload (the pipe, if read, is closed).
bool ReadBindRequest(uint32_t method, PayloadReader& payload, std::string* name, ipc::core::IpcHandle* pipe);

// The asking end of one interface bound on a pipe of its own: a frame channel over the pipe and
// the interface's remote on it. The asking end numbers its endpoints as a renderer, the serving
// end as a browser. Not connected when the request reached nobody, or once the serving end has
// no such interface or goes away. Lives on the sequence that asked.
class PipeRemote {
 public:
  PipeRemote() = default;
  PipeRemote(PipeRemote&&) noexcept = default;
  PipeRemote& operator=(PipeRemote&&) noexcept = default;
  ~PipeRemote();

  bool is_connected() const { return remote_.is_connected(); }
  ChannelRemote& remote() { return remote_; }
  FrameChannel* channel() const { return channel_.get(); }

 private:
  friend class InterfaceRequestRouter;
  friend class ThreadInterfaceBroker;
  // Makes the pipe, binds `name` on the near end and hands the far end to `send`, which takes
  // it over and answers whether it reached anybody.
  template <typename Send>
  static PipeRemote Request(std::string_view name, Send send);

  std::unique_ptr<FrameChannel> channel_;
  ChannelRemote remote_;
};

// Serves interfaces on pipes that requests brought, one frame channel a pipe, on the current
// sequence. A channel is dropped when its peer closes it, and all of them with the server.
class PipeInterfaceServer {
 public:
  // What to bind for a name; null when there is nothing.
  using Resolver = base::RepeatingCallback<std::unique_ptr<ChannelReceiver>(const std::string&)>;
  explicit PipeInterfaceServer(Resolver resolver) : resolver_(std::move(resolver)) {}
  PipeInterfaceServer(const PipeInterfaceServer&) = delete;
  PipeInterfaceServer& operator=(const PipeInterfaceServer&) = delete;
  ~PipeInterfaceServer();

  // Serves `name` on `pipe` (taken over). False, with the pipe closed, when the resolver has
  // nothing for the name.
  bool Serve(const std::string& name, ipc::core::IpcHandle pipe);
  // A binder for an override endpoint or a broker: serves `name` on each pipe it is given, while
  // this server lives.
  InterfacePipeBinder BinderFor(std::string name);
  size_t channel_count() const { return channels_.size(); }

 private:
  void OnChannelClosed(FrameChannel* channel, std::string reason);

  Resolver resolver_;
  std::map<FrameChannel*, std::unique_ptr<FrameChannel>> channels_;
  base::WeakReferenceFactory<PipeInterfaceServer> weak_factory_{this};
};

// The binder of kInterfaceRequestsInterface: each request it reads is served on its pipe from
// `resolver` (for a process channel, FrameChannel::BindLocalInterface). A malformed request
// closes the channel it came on; a name with nothing to bind closes the request's pipe.
InterfaceRegistry::Binder ServeInterfaceRequests(PipeInterfaceServer::Resolver resolver);

// The binders of the interfaces a process exposes to its peer, by name, each with the sequence
// it runs on. The peer asks for them as interface requests on the process channel
// (ServeExposedInterfaces): each request's pipe is handed to the binder of its name, on its
// sequence; a name without a binder, or a binder that leaves the pipe, closes it.
class BinderMap {
 public:
  BinderMap() = default;
  BinderMap(const BinderMap&) = delete;
  BinderMap& operator=(const BinderMap&) = delete;

  // A second binder under one name replaces the first. A null runner runs the binder at once, on
  // the sequence the request arrives on.
  void Add(std::string name, InterfacePipeBinder binder, std::shared_ptr<base::SequencedTaskRunner> runner);
  bool Has(std::string_view name) const { return binders_.find(name) != binders_.end(); }
  size_t size() const { return binders_.size(); }
  // Takes `pipe` over: hands it to the binder of `name` on its sequence. False, with the pipe
  // closed, when there is none (or its sequence is gone).
  bool Bind(std::string_view name, ipc::core::IpcHandle pipe) const;

 private:
  struct Entry {
    InterfacePipeBinder binder;
    std::shared_ptr<base::SequencedTaskRunner> runner;
  };
  std::map<std::string, Entry, std::less<>> binders_;
};

// The binder of kInterfaceRequestsInterface over `binders` (not owned; it must outlive the
// channel): each request read goes to BinderMap::Bind. A malformed request closes the channel.
InterfaceRegistry::Binder ServeExposedInterfaces(const BinderMap* binders);

// The override endpoint of the process router: names claimed by code in this process.
class RouterOverrideEndpoint {
 public:
  RouterOverrideEndpoint() = default;
  RouterOverrideEndpoint(const RouterOverrideEndpoint&) = delete;
  RouterOverrideEndpoint& operator=(const RouterOverrideEndpoint&) = delete;

  // False when the name already has a binder (the first stays).
  bool RegisterOverrideName(std::string name, InterfacePipeBinder binder);
  // False when the name has no binder.
  bool UnregisterOverrideName(std::string_view name);
  bool HasName(std::string_view name) const;
  // Runs the binder stored under `name` with the pipe; false when there is none. The pipe is
  // closed unless the binder took it.
  bool RunOverrideBinder(std::string_view name, ipc::core::IpcHandle pipe);

 private:
  mutable std::mutex lock_;
  std::map<std::string, InterfacePipeBinder, std::less<>> binders_;
};

class InterfaceRequestRouter {
 public:
  // With an override endpoint and no primary remote yet: every request goes to the endpoint.
  InterfaceRequestRouter();
  // Bound to `primary` at once, without an override endpoint.
  explicit InterfaceRequestRouter(std::unique_ptr<InterfaceRequestSink> primary);
  InterfaceRequestRouter(const InterfaceRequestRouter&) = delete;
  InterfaceRequestRouter& operator=(const InterfaceRequestRouter&) = delete;

  void BindPrimary(std::unique_ptr<InterfaceRequestSink> primary) { primary_ = std::move(primary); }
  RouterOverrideEndpoint* override_endpoint() { return override_.get(); }

  // A name the override endpoint holds, or any name while the primary remote is not bound, goes
  // to the override endpoint; others go to the primary remote. Takes `pipe` over. False when the
  // request reached nobody (the pipe is closed).
  bool ForwardToOwningRemote(std::string_view name, ipc::core::IpcHandle pipe);
  // A remote of `name` on a new pipe whose far end goes as ForwardToOwningRemote sends it.
  PipeRemote GetInterface(std::string_view name);

 private:
  std::unique_ptr<InterfaceRequestSink> primary_;
  std::unique_ptr<RouterOverrideEndpoint> override_;
};

// Per-thread binders over one remote.
class ThreadInterfaceBroker {
 public:
  ThreadInterfaceBroker() = default;
  ThreadInterfaceBroker(const ThreadInterfaceBroker&) = delete;
  ThreadInterfaceBroker& operator=(const ThreadInterfaceBroker&) = delete;

  void BindRemote(std::unique_ptr<InterfaceRequestSink> remote) { remote_ = std::move(remote); }
  // A second binder under one name replaces the first; a null binder removes the name.
  void SetBinder(std::string name, InterfacePipeBinder binder);
  // Runs the binder stored for `name`, or sends the request through the remote. The name must
  // not be empty. Takes `pipe` over; false when nobody got it.
  bool BrokerBindInterface(std::string_view name, ipc::core::IpcHandle pipe);
  // A remote of `name` on a new pipe whose far end goes as BrokerBindInterface sends it.
  PipeRemote GetInterface(std::string_view name);

 private:
  std::unique_ptr<InterfaceRequestSink> remote_;
  std::map<std::string, InterfacePipeBinder, std::less<>> binders_;
};

// The process-wide router, made on first use with an override endpoint and no primary remote
// (the render thread binds it to the browser).
InterfaceRequestRouter& ProcessInterfaceRequestRouter();
// This thread's broker, made on first use and destroyed with the thread.
ThreadInterfaceBroker& GetThreadInterfaceBroker();

// {interface name, pipe}; empty when it has no name.
struct GenericPendingReceiver {
  std::optional<std::string> name;
  ipc::core::IpcHandle pipe = kNoPipe;

  GenericPendingReceiver() = default;
  GenericPendingReceiver(std::string n, ipc::core::IpcHandle p) : name(std::move(n)), pipe(p) {}
  GenericPendingReceiver(GenericPendingReceiver&& other) noexcept { *this = std::move(other); }
  GenericPendingReceiver& operator=(GenericPendingReceiver&& other) noexcept;
  ~GenericPendingReceiver() { Reset(); }

  bool is_empty() const { return !name.has_value(); }
  ipc::core::IpcHandle TakePipe();
  // Closes the pipe held and forgets the name.
  void Reset();
};

class NamedReceiverRegistry {
 public:
  NamedReceiverRegistry() = default;
  virtual ~NamedReceiverRegistry() = default;
  NamedReceiverRegistry(const NamedReceiverRegistry&) = delete;
  NamedReceiverRegistry& operator=(const NamedReceiverRegistry&) = delete;

  // With a handler: stores it only when the name has none (answers whether it was stored).
  // Without one: removes the name and answers true. Callable from any thread.
  bool SetNamedHandler(std::string name, InterfacePipeBinder handler);
  // Hands the receiver to the handler of its name, run outside the lock; a receiver whose name
  // has no handler goes to HandleUnknownRequest, run with the lock held (it must not call back
  // into this registry). An empty receiver is a broken invariant.
  void DispatchNamedRequest(GenericPendingReceiver receiver);

 protected:
  virtual void HandleUnknownRequest(GenericPendingReceiver receiver) = 0;

 private:
  uint64_t reserved_ = 0;
  std::mutex lock_;
  std::map<std::string, InterfacePipeBinder, std::less<>> handlers_;
};

// Serves the generic binder interface into a registry: a receiver that names an interface goes to
// the registry with its pipe; an absent or unnamed one, which a peer may send, is dropped with a
// bad-message report instead of reaching the registry's invariant. Pings are answered.
class GenericBinderRegistryAdapter : public ipc::bindings::GenericBinderInterface {
 public:
  explicit GenericBinderRegistryAdapter(NamedReceiverRegistry* registry) : registry_(registry) {}
  void Ping(PingCallback callback) override;
  void BindGenericReceiver(std::optional<ipc::bindings::GenericReceiverWire> receiver) override;

 private:
  NamedReceiverRegistry* registry_;
};

// (a 32-bit value of this process) << 32 | a process-wide counter, incremented atomically.
uint64_t NextProcessScopedId();
// The smaller of `requested` (saturated to 32 bits) and the "DataPipeCapacityLimit" parameter
// of kResponseBodyPipeFeature, at least 1024.
uint32_t LimitWithFloor1024(uint64_t requested);
// The same with the parameter given (negative taken as 0).
uint32_t LimitWithFloor1024(uint64_t requested, int64_t limit_param);
// The "DataPipeChunkSize" parameter of kResponseBodyPipeFeature, at least 1024.
int32_t ParamWithFloor1024();
// a < b; both keys must be present.
bool CompareOptionalKeys(const std::optional<std::string>& a, const std::optional<std::string>& b);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_INTERFACE_ROUTING_H_
