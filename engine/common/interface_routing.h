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
// the pipe end as a handle. Renderer code reaches the interfaces a frame's browser side offers
// (engine::InterfaceRegistry) through these.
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
#include "engine/common/frame_channel.h"
#include "ipc/bindings/render/bindings.h"
#include "ipc/core/driver_object.h"

namespace engine {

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

  // The process-wide router, made on first use.
  static InterfaceRequestRouter& ForProcess();

  void BindPrimary(std::unique_ptr<InterfaceRequestSink> primary) { primary_ = std::move(primary); }
  RouterOverrideEndpoint* override_endpoint() { return override_.get(); }

  // A name the override endpoint holds, or any name while the primary remote is not bound, goes
  // to the override endpoint; others go to the primary remote. Takes `pipe` over. False when the
  // request reached nobody (the pipe is closed).
  bool ForwardToOwningRemote(std::string_view name, ipc::core::IpcHandle pipe);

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

  // This thread's broker, made on first use and destroyed with the thread.
  static ThreadInterfaceBroker& ForCurrentThread();

  void BindRemote(std::unique_ptr<InterfaceRequestSink> remote) { remote_ = std::move(remote); }
  // A second binder under one name replaces the first; a null binder removes the name.
  void SetBinder(std::string name, InterfacePipeBinder binder);
  // Runs the binder stored for `name`, or sends the request through the remote. The name must
  // not be empty. Takes `pipe` over; false when nobody got it.
  bool BindInterface(std::string_view name, ipc::core::IpcHandle pipe);

 private:
  std::unique_ptr<InterfaceRequestSink> remote_;
  std::map<std::string, InterfacePipeBinder, std::less<>> binders_;
};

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
