// One end of a message port's pipe, outside any script context: what a port becomes when it is
// detached from its context to travel, and what a context attaches to make a port again. The
// record is the rendering-engine common library's (render_common/messaging/message_port.h).
#ifndef BRONTILE_ENGINE_COMMON_MESSAGE_PORT_ENDPOINT_H_
#define BRONTILE_ENGINE_COMMON_MESSAGE_PORT_ENDPOINT_H_

#include "render_common/messaging/message_port.h"

namespace engine {

using render_common::MessagePortEndpoint;
using render_common::MessagePortHandle;

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_MESSAGE_PORT_ENDPOINT_H_
