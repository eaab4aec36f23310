// Invitations: named pipe ends that connect this process's node to another process's node over
// a socket handed to it.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/logging.h"
#include "ipc/core/core.h"
#include "ipc/core/core_internal.h"
#include "ipc/core/port_backend.h"
#include "ipc/core/routing/connector.h"

namespace ipc::core {

namespace {

constexpr size_t kSlots = 7;
// Option bits of sending and accepting.
constexpr uint32_t kSendIsolated = 1;
constexpr uint32_t kSendTrustedPeer = 2;     // the transport trusts the peer
constexpr uint32_t kSendPeerProcessBit = 4;  // descriptors may be copied out of the peer process;
                                             // accepting, the parent is that process
constexpr uint32_t kSendShareBroker = 8;

class Invitation : public DriverObject {
 public:
  Invitation() : DriverObject(kInvitation) {}
  std::mutex lock;
  uint64_t slots[kSlots] = {};
  uint64_t attached = 0;
  uint64_t highest = 0;
  // Set when the port-based back end was selected: the calls go to it, by name.
  std::unique_ptr<ports::PortInvitation> ports;

 private:
  ~Invitation() override {
    for (uint64_t portal : slots) {
      if (portal) RoutingApi().Close(portal, 0, nullptr);
    }
  }
};

size_t SlotOf(const void* name, uint32_t length) {
  if (!name || (length != 4 && length != 8)) return 0;
  uint32_t value;
  std::memcpy(&value, name, 4);
  return value < kSlots ? value : 0;
}

Invitation* AsInvitation(IpcHandle handle) {
  DriverObject* object = UnboxDriverObject(handle);
  return object && object->kind() == DriverObject::kInvitation ? static_cast<Invitation*>(object)
                                                               : nullptr;
}

bool ShortOptions(const HandleOptions* options) {
  return options && options->struct_size < sizeof(HandleOptions);
}

std::string_view NameOf(const void* name, uint32_t length) {
  return {static_cast<const char*>(name), length};
}

}  // namespace

// The single descriptor of an endpoint record, or -1 when the record is not usable.
int EndpointFd(const TransportEndpointRecord* endpoint) {
  if (!endpoint || endpoint->struct_size < sizeof(TransportEndpointRecord) ||
      endpoint->num_platform_handles != 1 || !endpoint->platform_handles) {
    return -1;
  }
  const PlatformHandleRecord& record = endpoint->platform_handles[0];
  if (record.struct_size < sizeof(PlatformHandleRecord) || record.type != kPlatformHandleFd ||
      record.value > 0x7fffffff) {
    return -1;
  }
  const int fd = static_cast<int>(record.value);
  // The descriptor must be an open socket.
  int type = 0;
  socklen_t length = sizeof(type);
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) return -1;
  return fd;
}

namespace {

// The transport flags the option bits choose. Unix sockets always carry descriptors.
uint8_t TransportFlags(uint32_t options) {
  uint8_t flags = kTransportMaySendHandles | kTransportMayReceiveHandles;
  if (options & kSendTrustedPeer) flags |= kTransportTrustsPeer;
  if (options & kSendPeerProcessBit) flags |= kTransportMayDuplicateFromPeer;
  return flags;
}

}  // namespace

// The process handle of a process record: a pidfd, duplicated so the caller keeps its own.
// False when the record is short or its handle is not a process descriptor.
bool ProcessFromRecord(const ProcessRecord* record, ScopedFd* process) {
  if (!record) return true;
  if (record->struct_size < sizeof(ProcessRecord)) return false;
  if (record->process == 0) return true;
  if (record->process > 0x7fffffff) return false;
  ScopedFd copy(::fcntl(static_cast<int>(record->process), F_DUPFD_CLOEXEC, 0));
  if (!copy.is_valid()) return false;
  char target[64] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(copy.get());
  const ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
  if (n <= 0 || std::string_view(target, static_cast<size_t>(n)) != "anon_inode:[pidfd]") {
    return false;
  }
  *process = std::move(copy);
  return true;
}

InvitationPlan PlanSendInvitation(const IpcCoreConfiguration& config, uint32_t flags) {
  InvitationPlan plan;
  plan.local_type = config.is_broker ? kEndpointBroker : kEndpointNonBroker;
  plan.transport_flags = TransportFlags(flags);
  if (flags & kSendShareBroker) {
    // The peer is referred to this node's broker.
    if ((flags & kSendIsolated) || config.is_broker) plan.result = kInvalidArgument;
    plan.connect_flags = config.secondary ? routing::kConnectShareBroker
                                          : routing::kConnectShareBroker |
                                                routing::kConnectInheritBroker;
  } else if (config.is_broker) {
    plan.connect_flags = flags & kSendIsolated;  // an isolated peer is a broker of its own
    if (flags & kSendIsolated) plan.remote_type = kEndpointBroker;
  } else {
    plan.broken_invariant = (flags & kSendIsolated) != 0;
    plan.connect_flags = config.secondary
                             ? routing::kConnectToBroker
                             : routing::kConnectToBroker | routing::kConnectInheritBroker;
  }
  return plan;
}

InvitationPlan PlanAcceptInvitation(const IpcCoreConfiguration& config, uint32_t flags) {
  InvitationPlan plan;
  const bool isolated = flags & kSendIsolated;
  plan.broken_invariant =
      isolated ? !config.is_broker || (flags & kSendShareBroker) : config.is_broker;
  plan.local_type = isolated ? kEndpointBroker : kEndpointNonBroker;
  plan.remote_type = kEndpointBroker;
  plan.transport_flags = TransportFlags(flags);
  // Accepted from a node that shares its broker, the connection goes by referral to that broker.
  plan.connect_flags =
      (flags & kSendShareBroker) ? routing::kConnectViaReferral : routing::kConnectToBroker;
  if (!config.secondary) plan.connect_flags |= routing::kConnectInheritBroker;
  return plan;
}

uint32_t CreateInvitation(const HandleOptions* options, IpcHandle* invitation) {
  if (!invitation || ShortOptions(options) || NodeHandle() == 0) return kInvalidArgument;
  auto inv = Ref<Invitation>::Adopt(new Invitation());
  if (ports::PortBackendSelected()) inv->ports = std::make_unique<ports::PortInvitation>();
  *invitation = BoxDriverObject(std::move(inv));
  return kOk;
}

uint32_t AttachMessagePipeToInvitation(IpcHandle invitation, const void* name,
                                       uint32_t name_length, const HandleOptions* options,
                                       IpcHandle* pipe) {
  Invitation* inv = AsInvitation(invitation);
  if (!inv || !pipe || ShortOptions(options)) return kInvalidArgument;
  if (inv->ports) {
    if (!name && name_length) return kInvalidArgument;
    return inv->ports->AttachMessagePipe(NameOf(name, name_length), pipe);
  }
  const size_t slot = SlotOf(name, name_length);
  std::lock_guard guard(inv->lock);
  if (inv->slots[slot]) return kAlreadyExists;
  uint64_t kept = 0;
  uint64_t returned = 0;
  CHECK_EQ(RoutingApi().OpenPortals(NodeHandle(), 0, nullptr, &kept, &returned), kOk);
  inv->slots[slot] = kept;
  inv->highest = std::max<uint64_t>(inv->highest, slot);
  ++inv->attached;
  *pipe = returned;
  return kOk;
}

uint32_t ExtractMessagePipeFromInvitation(IpcHandle invitation, const void* name,
                                          uint32_t name_length, const HandleOptions* options,
                                          IpcHandle* pipe) {
  Invitation* inv = AsInvitation(invitation);
  if (!inv || !pipe || ShortOptions(options)) return kInvalidArgument;
  if (inv->ports) {
    if (!name && name_length) return kInvalidArgument;
    return inv->ports->ExtractMessagePipe(NameOf(name, name_length), pipe);
  }
  const size_t slot = SlotOf(name, name_length);
  std::lock_guard guard(inv->lock);
  if (!inv->slots[slot]) return kNotFound;
  *pipe = std::exchange(inv->slots[slot], 0);
  // The count is of filled slots: an invitation with a slot taken back is not whole until it is
  // filled again.
  --inv->attached;
  return kOk;
}

uint32_t SendInvitation(IpcHandle invitation, const ProcessRecord* process,
                        const TransportEndpointRecord* endpoint, ProcessErrorHandler handler,
                        uint64_t error_context, const SendInvitationOptions* options) {
  Invitation* inv = AsInvitation(invitation);
  if (inv && inv->ports) {
    // The port-based back end: an isolated connection's name is given by unused0 (pointer) and
    // unused1 (length).
    if (options && options->struct_size < sizeof(SendInvitationOptions)) return kInvalidArgument;
    const ports::PortSendOptions port_options{
        sizeof(ports::PortSendOptions), options ? options->flags : 0u,
        options ? reinterpret_cast<const char*>(static_cast<uintptr_t>(options->unused0))
                : nullptr,
        options ? static_cast<uint32_t>(options->unused1) : 0u};
    if (options && options->unused1 > UINT32_MAX) return kInvalidArgument;
    const uint32_t result =
        inv->ports->SendFromCore(process, endpoint, handler, error_context, &port_options);
    if (result == kOk) RoutingApi().Close(invitation, 0, nullptr);
    return result;
  }
  ScopedFd remote_process;
  if (!inv || !endpoint || endpoint->struct_size < sizeof(TransportEndpointRecord) ||
      endpoint->num_platform_handles == 0 || !endpoint->platform_handles ||
      (options && options->struct_size < sizeof(SendInvitationOptions)) ||
      !ProcessFromRecord(process, &remote_process)) {
    return kInvalidArgument;
  }
  const uint32_t flags = options ? options->flags : 0;
  const InvitationPlan plan = PlanSendInvitation(GetIpcCoreConfiguration(), flags);
  CHECK(!plan.broken_invariant) << "an isolated invitation needs a broker";
  if (plan.result != kOk) return plan.result;
  const int fd = EndpointFd(endpoint);
  if (fd < 0) return kInvalidArgument;
  uint64_t n;
  {
    std::lock_guard guard(inv->lock);
    n = inv->attached;
    // Checked before the descriptor is taken, so a refused call leaves it with the caller. A
    // slot emptied by extraction counts as a gap.
    if (n < 1 || n != inv->highest + 1) return kFailedPrecondition;
    for (uint64_t k = 0; k < n; ++k) {
      if (!inv->slots[k]) return kFailedPrecondition;
    }
  }
  auto transport = Ref<DriverTransport>::Adopt(
      new DriverTransport(ScopedFd(fd), plan.local_type, plan.remote_type, plan.transport_flags,
                          std::move(remote_process)));
  transport->SetErrorHandler(handler, error_context);
  uint64_t portals[kSlots + 1] = {};
  const uint64_t transport_handle = DriverObject::ToHandle(transport);
  const uint32_t result = RoutingApi().ConnectNode(NodeHandle(), transport_handle,
                                                   plan.connect_flags, nullptr, portals, n + 1);
  if (result != kOk) {
    // The routing layer left the transport with us; the descriptor goes back to the caller.
    auto* t = static_cast<DriverTransport*>(DriverObject::FromHandle(transport_handle));
    t->TakeEndpoint().release();
    t->Release();
    return result;
  }
  RoutingApi().Close(portals[0], 0, nullptr);
  {
    std::lock_guard guard(inv->lock);
    for (uint64_t k = 0; k < n; ++k) {
      if (!inv->slots[k]) {
        // Extracted while the connection was being made: nothing to join that portal to.
        RoutingApi().Close(portals[k + 1], 0, nullptr);
        continue;
      }
      CHECK_EQ(RoutingApi().MergePortals(inv->slots[k], portals[k + 1], 0, nullptr), kOk);
      inv->slots[k] = 0;
    }
  }
  RoutingApi().Close(invitation, 0, nullptr);
  return kOk;
}

uint32_t AcceptInvitation(const TransportEndpointRecord* endpoint, const HandleOptions* options,
                          IpcHandle* invitation) {
  if (!endpoint || !invitation || ShortOptions(options) || NodeHandle() == 0) {
    return kInvalidArgument;
  }
  // An endpoint that cannot carry a connection is refused: reporting success with no
  // invitation would leave the caller waiting on nothing.
  const int fd = EndpointFd(endpoint);
  if (fd < 0) {
    *invitation = 0;
    return kInvalidArgument;
  }
  const uint32_t flags = options ? options->flags : 0;
  if (ports::PortBackendSelected()) {
    std::unique_ptr<ports::PortInvitation> accepted;
    const uint32_t result = ports::PortInvitation::Accept(endpoint, flags, &accepted);
    *invitation = 0;
    if (result != kOk) return result;
    auto inv = Ref<Invitation>::Adopt(new Invitation());
    inv->ports = std::move(accepted);
    *invitation = BoxDriverObject(std::move(inv));
    return kOk;
  }
  const InvitationPlan plan = PlanAcceptInvitation(GetIpcCoreConfiguration(), flags);
  CHECK(!plan.broken_invariant)
      << "an ordinary invitation is accepted by a node that is not a broker, an isolated one by "
         "a broker";
  // The parent, when the options say it is the peer's process (a parent already gone leaves
  // none).
  ScopedFd parent;
  if (flags & kSendPeerProcessBit) {
    parent = ScopedFd(static_cast<int>(::syscall(SYS_pidfd_open, ::getppid(), 0)));
  }
  auto transport = Ref<DriverTransport>::Adopt(
      new DriverTransport(ScopedFd(fd), plan.local_type, plan.remote_type, plan.transport_flags,
                          std::move(parent)));
  uint64_t portals[kSlots + 1] = {};
  const uint64_t transport_handle = DriverObject::ToHandle(transport);
  const uint32_t result =
      RoutingApi().ConnectNode(NodeHandle(), transport_handle, plan.connect_flags, nullptr, portals, kSlots + 1);
  if (result != kOk) {
    // Typically an inviter that is gone already. The descriptor goes back to the caller, which
    // decides how to end.
    auto* t = static_cast<DriverTransport*>(DriverObject::FromHandle(transport_handle));
    t->TakeEndpoint().release();
    t->Release();
    *invitation = 0;
    return result;
  }
  RoutingApi().Close(portals[0], 0, nullptr);
  auto inv = Ref<Invitation>::Adopt(new Invitation());
  // Initial portal k + 1 is the far end of the inviter's slot k.
  for (size_t k = 0; k < kSlots; ++k) inv->slots[k] = portals[k + 1];
  inv->attached = kSlots;
  inv->highest = kSlots - 1;
  *invitation = BoxDriverObject(std::move(inv));
  return kOk;
}

}  // namespace ipc::core
