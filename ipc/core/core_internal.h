// What the pieces of the system-call layer share: the routing layer's entry points and the
// process's node.
#ifndef BRONTILE_IPC_CORE_CORE_INTERNAL_H_
#define BRONTILE_IPC_CORE_CORE_INTERNAL_H_

#include <cstdint>

#include "ipc/core/routing/routing_api.h"

namespace ipc::core {

const routing::RoutingApiTable& RoutingApi();
// The node made by InitializeIpcCore; 0 before.
uint64_t NodeHandle();
// The core's driver table (Unix sockets, memfd).
const routing::DriverTable* CoreDriver();

struct IpcCoreConfiguration;

// What the option bits of sending or accepting an invitation choose for its connection.
struct InvitationPlan {
  uint32_t result = 0;             // InvalidArgument for a refused combination
  bool broken_invariant = false;   // a combination the calls treat as fatal
  uint32_t connect_flags = 0;      // routing::kConnect*
  uint32_t local_type = 1;         // endpoint types: 0 broker, 1 non-broker
  uint32_t remote_type = 1;
  uint8_t transport_flags = 0;     // kTransport*
};
InvitationPlan PlanSendInvitation(const IpcCoreConfiguration& config, uint32_t flags);

struct TransportEndpointRecord;
struct ProcessRecord;
class ScopedFd;
// The single descriptor of an endpoint record (an open socket), or -1.
int EndpointFd(const TransportEndpointRecord* endpoint);
// The process of a process record (a duplicated pidfd; none for no record or a null handle).
// False for a short record or a handle that is not a process descriptor.
bool ProcessFromRecord(const ProcessRecord* record, ScopedFd* process);
InvitationPlan PlanAcceptInvitation(const IpcCoreConfiguration& config, uint32_t flags);

}  // namespace ipc::core

#endif  // BRONTILE_IPC_CORE_CORE_INTERNAL_H_
