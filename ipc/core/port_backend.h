// The port-based back end of invitations: a process keeps named message ports (pipe ends of the
// routing node) per invitation, by any name, rather than the seven numbered slots; the names
// travel to the invited process in the connection's first message. It is chosen at start-up by
// the back-end switch (kPortBackendSwitch, off by default) and runs over the same node and
// transports.
#ifndef BRONTILE_IPC_CORE_PORT_BACKEND_H_
#define BRONTILE_IPC_CORE_PORT_BACKEND_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/core/core.h"

namespace ipc::core::ports {

inline constexpr char kPortBackendSwitch[] = "ipc-port-backend";
// The most ports one invitation carries: the routing layer's twelve initial portals of a
// connection, less the one that carries the names.
inline constexpr size_t kMaxInvitationPorts = 11;

// Transport types: 0 a channel endpoint, 2 the same used asynchronously; others are refused.
inline constexpr uint32_t kTransportChannel = 0;
inline constexpr uint32_t kTransportChannelAsync = 2;

// Told a connection's bad-message reports (flags 0) and, once, that the connection is gone
// (empty text, flags kConnectionGone).
using ConnectionErrorHandler = void (*)(uint64_t context, const char* text, size_t length,
                                        uint32_t flags);
inline constexpr uint32_t kConnectionGone = 1;

// What the connection's error handler is told of a peer that sent what it cannot accept.
inline constexpr char kBadClientMessage[] = "Invited process sent a wrong message";
inline constexpr char kBadIsolatedMessage[] = "Isolated connection sent a bad message";
inline constexpr char kBadAsyncMessage[] = "Asynchronous connection sent bad message";
static_assert(sizeof(kBadClientMessage) - 1 == 36 && sizeof(kBadIsolatedMessage) - 1 == 38 &&
              sizeof(kBadAsyncMessage) - 1 == 40);
// What it is told when the connection to the invited process cannot be made.
inline constexpr char kInvitationUndelivered[] = "Invitation could not be sent out";
static_assert(sizeof(kInvitationUndelivered) - 1 == 32);

struct PortSendOptions {
  uint32_t struct_size;
  uint32_t flags;  // bit 0: an isolated connection
  const char* isolated_name;
  uint32_t isolated_name_length;
};

class PortInvitation {
 public:
  PortInvitation() = default;
  ~PortInvitation();
  PortInvitation(const PortInvitation&) = delete;
  PortInvitation& operator=(const PortInvitation&) = delete;

  // A new pipe whose other end the invitation keeps under `name`. AlreadyExists when the name is
  // taken.
  uint32_t AttachMessagePipe(std::string_view name, IpcHandle* pipe);
  // Keeps `port` under `name`; a taken name closes `port` and gives AlreadyExists.
  uint32_t AttachPort(std::string_view name, IpcHandle port);
  // Takes the port of `name` out as a pipe handle: NotFound when there is none (an accepted
  // invitation first waits for the inviter's names), ResourceExhausted when no handle is left.
  uint32_t ExtractMessagePipe(std::string_view name, IpcHandle* pipe);

  // Connects to the process at `endpoint` and hands it the ports. The endpoint record must have
  // struct_size 24 or more, a handle count and a handle pointer (InvalidArgument), a transport
  // type 0 or 2 (Unimplemented); an isolated connection with a name length needs the name. On
  // success the endpoint's descriptor and every port are taken.
  uint32_t Send(const ProcessRecord* process, const TransportEndpointRecord* endpoint,
                ConnectionErrorHandler handler, uint64_t context, const PortSendOptions* options);
  // The same for the core's SendInvitation: the handler hears bad-message reports and the
  // undelivered invitation, not the connection's end.
  uint32_t SendFromCore(const ProcessRecord* process, const TransportEndpointRecord* endpoint,
                        ProcessErrorHandler handler, uint64_t context,
                        const PortSendOptions* options);
  // The invitation sent over `endpoint`.
  static uint32_t Accept(const TransportEndpointRecord* endpoint, uint32_t flags,
                         std::unique_ptr<PortInvitation>* invitation);

  size_t size() const;
  bool asynchronous() const { return asynchronous_; }
  const std::string& isolated_name() const { return isolated_name_; }

 private:
  uint32_t SendBound(const ProcessRecord* process, const TransportEndpointRecord* endpoint,
                     ConnectionErrorHandler handler, ProcessErrorHandler process_handler,
                     uint64_t context, const PortSendOptions* options);
  void WaitForNames();

  mutable std::mutex lock_;
  std::map<std::string, IpcHandle> ports_;
  // Accepted: the inviter's portals in order, and the portal its names come on.
  std::vector<IpcHandle> unnamed_;
  IpcHandle names_portal_ = 0;
  bool asynchronous_ = false;
  std::string isolated_name_;
};

// The node controller's pending list of isolated connections: the {name, port} pairs handed to
// it (on the I/O thread) wait there until their connection is made. Once shut down it closes a
// port handed to it at once.
class IsolatedConnections {
 public:
  IsolatedConnections() = default;
  IsolatedConnections(const IsolatedConnections&) = delete;
  IsolatedConnections& operator=(const IsolatedConnections&) = delete;
  static IsolatedConnections& Get();

  uint64_t NewConnection();
  // Keeps `port` under `name` for `connection`; false, with the port closed, after ShutDown.
  bool Hold(uint64_t connection, std::string_view name, IpcHandle port);
  // The ports waiting for `connection`, in the order they came, out of the list.
  std::vector<IpcHandle> Release(uint64_t connection);
  size_t PendingCount(std::string_view name) const;
  // Closes every waiting port.
  void ShutDown();

 private:
  struct Pending {
    uint64_t connection;
    std::string name;
    IpcHandle port;
  };
  mutable std::mutex lock_;
  std::vector<Pending> pending_;
  uint64_t next_connection_ = 1;
  bool shut_down_ = false;
};

// Whether the back-end switch chose this back end.
bool PortBackendSelected();

// The names' message: {u32 count, then per name u32 length and bytes}. False when malformed.
std::string EncodePortNames(const std::vector<std::string>& names);
bool DecodePortNames(const void* bytes, size_t size, std::vector<std::string>* names);

}  // namespace ipc::core::ports

#endif  // BRONTILE_IPC_CORE_PORT_BACKEND_H_
