// Node ids as text.
#ifndef BRONTILE_IPC_CORE_ROUTING_NODE_TEXT_H_
#define BRONTILE_IPC_CORE_ROUTING_NODE_TEXT_H_

#include <string>

#include "ipc/core/routing/types.h"

namespace ipc::routing {

// Both words in hexadecimal, zero-padded to 16 digits each: 32 characters, no separator.
std::string NodeIdToText(const NodeId& id);

}  // namespace ipc::routing

#endif  // BRONTILE_IPC_CORE_ROUTING_NODE_TEXT_H_
