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

}  // namespace ipc::core

#endif  // BRONTILE_IPC_CORE_CORE_INTERNAL_H_
