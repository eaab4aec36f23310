// Invitations: named pipe ends that connect this process's node to another process's node over
// a socket handed to it.
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/logging.h"
#include "ipc/core/core.h"
#include "ipc/core/core_internal.h"
#include "ipc/core/routing/connector.h"

namespace ipc::core {

namespace {

constexpr size_t kSlots = 7;
constexpr uint32_t kSendIsolated = 1;
constexpr uint32_t kSendTransportBits = 6;
constexpr uint32_t kSendShareBroker = 8;

class Invitation : public DriverObject {
 public:
  Invitation() : DriverObject(kInvitation) {}
  std::mutex lock;
  uint64_t slots[kSlots] = {};
  uint64_t attached = 0;
  uint64_t highest = 0;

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

}  // namespace

uint32_t CreateInvitation(const HandleOptions* options, IpcHandle* invitation) {
  if (!invitation || ShortOptions(options) || NodeHandle() == 0) return kInvalidArgument;
  *invitation = BoxDriverObject(Ref<DriverObject>::Adopt(new Invitation()));
  return kOk;
}

uint32_t AttachMessagePipeToInvitation(IpcHandle invitation, const void* name,
                                       uint32_t name_length, const HandleOptions* options,
                                       IpcHandle* pipe) {
  Invitation* inv = AsInvitation(invitation);
  if (!inv || !pipe || ShortOptions(options)) return kInvalidArgument;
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
  const size_t slot = SlotOf(name, name_length);
  std::lock_guard guard(inv->lock);
  if (!inv->slots[slot]) return kNotFound;
  *pipe = std::exchange(inv->slots[slot], 0);
  return kOk;
}

uint32_t SendInvitation(IpcHandle invitation, const ProcessRecord* process,
                        const TransportEndpointRecord* endpoint, ProcessErrorHandler handler,
                        uint64_t error_context, const SendInvitationOptions* options) {
  Invitation* inv = AsInvitation(invitation);
  if (!inv || !endpoint || endpoint->struct_size < sizeof(TransportEndpointRecord) ||
      endpoint->num_platform_handles == 0 || !endpoint->platform_handles ||
      (options && options->struct_size < sizeof(SendInvitationOptions)) ||
      (process && process->struct_size < sizeof(ProcessRecord))) {
    return kInvalidArgument;
  }
  const IpcCoreConfiguration& config = GetIpcCoreConfiguration();
  const uint32_t flags = options ? options->flags : 0;
  uint32_t connect_flags;
  uint32_t remote_type = kEndpointNonBroker;
  if (flags & kSendShareBroker) {
    if ((flags & kSendIsolated) || config.is_broker) return kInvalidArgument;
    connect_flags = config.secondary ? 4 : 12;
  } else if (config.is_broker) {
    connect_flags = flags & kSendIsolated;
    if (flags & kSendIsolated) remote_type = kEndpointBroker;
  } else {
    CHECK(!(flags & kSendIsolated)) << "an isolated invitation needs a broker";
    connect_flags = config.secondary ? 1 : 9;
  }
  const int fd = EndpointFd(endpoint);
  if (fd < 0) return kInvalidArgument;
  uint64_t n;
  {
    std::lock_guard guard(inv->lock);
    n = inv->attached;
    // Checked before the descriptor is taken, so a refused call leaves it with the caller.
    if (n < 1 || n != inv->highest + 1) return kFailedPrecondition;
  }
  const uint8_t transport_flags =
      static_cast<uint8_t>((flags & kSendTransportBits) | kTransportMaySendHandles |
                           kTransportMayReceiveHandles);
  auto transport = Ref<DriverTransport>::Adopt(
      new DriverTransport(ScopedFd(fd),
                          config.is_broker ? kEndpointBroker : kEndpointNonBroker, remote_type,
                          transport_flags));
  transport->SetErrorHandler(handler, error_context);
  uint64_t portals[kSlots + 1] = {};
  const uint64_t transport_handle = DriverObject::ToHandle(transport);
  const uint32_t result = RoutingApi().ConnectNode(NodeHandle(), transport_handle, connect_flags,
                                                   nullptr, portals, n + 1);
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
  const IpcCoreConfiguration& config = GetIpcCoreConfiguration();
  const uint32_t flags = options ? options->flags : 0;
  const bool isolated = flags & kSendIsolated;
  CHECK(isolated ? config.is_broker && !(flags & kSendShareBroker) : !config.is_broker)
      << "an ordinary invitation is accepted by a node that is not a broker";
  auto transport = Ref<DriverTransport>::Adopt(new DriverTransport(
      ScopedFd(fd), isolated ? kEndpointBroker : kEndpointNonBroker, kEndpointBroker,
      static_cast<uint8_t>((flags & kSendTransportBits) | kTransportMaySendHandles |
                           kTransportMayReceiveHandles)));
  uint32_t connect_flags = routing::kConnectToBroker;
  if (!config.secondary) connect_flags |= routing::kConnectInheritBroker;
  uint64_t portals[kSlots + 1] = {};
  const uint64_t transport_handle = DriverObject::ToHandle(transport);
  CHECK_EQ(RoutingApi().ConnectNode(NodeHandle(), transport_handle, connect_flags, nullptr,
                                    portals, kSlots + 1),
           kOk)
      << "cannot connect to the inviting process";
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
