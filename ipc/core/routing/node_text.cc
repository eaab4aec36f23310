/*
 * Renders the high word first; the 33-byte buffer holds 32 digits plus the terminator.
 */
#include "ipc/core/routing/node_text.h"

#include <cstdio>

namespace ipc::routing {

std::string NodeIdToText(const NodeId& id) {
  char text[33];
  std::snprintf(text, sizeof(text), "%016llx%016llx", static_cast<unsigned long long>(id.high),
                static_cast<unsigned long long>(id.low));
  return text;
}

}  // namespace ipc::routing
