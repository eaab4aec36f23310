// Handing a read message's bytes over whole: the reader of a large message takes the buffer they
// arrived in instead of copying them out of it.
#ifndef BRONTILE_IPC_CORE_MESSAGE_BYTES_H_
#define BRONTILE_IPC_CORE_MESSAGE_BYTES_H_

#include <cstdint>
#include <memory>

#include "ipc/core/core.h"

namespace ipc::core {

// Moves the message's bytes out with their buffer, which the caller owns from then on (`*capacity`
// its size), and leaves the message without bytes. FailedPrecondition, nothing taken, when the
// message keeps its bytes inline (a small message) or has a context.
uint32_t TakeMessageBytes(MessageHandle message, std::unique_ptr<uint8_t[]>* bytes, uint32_t* num_bytes,
                          uint32_t* capacity);

}  // namespace ipc::core

#endif  // BRONTILE_IPC_CORE_MESSAGE_BYTES_H_
