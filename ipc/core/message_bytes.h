// Handing a message's bytes over whole: the writer of a large message gives the core the buffer it
// built them in, and the reader takes the buffer they arrived in, instead of copying them.
#ifndef BRONTILE_IPC_CORE_MESSAGE_BYTES_H_
#define BRONTILE_IPC_CORE_MESSAGE_BYTES_H_

#include <cstdint>
#include <memory>

#include "ipc/core/core.h"

namespace ipc::core {

// A message of up to this many bytes keeps them in itself, not in a buffer of their own.
inline constexpr uint32_t kInlineMessageBytes = 128;

// Makes the first `num_bytes` of `*bytes` the message's bytes, the buffer (`capacity` bytes) moving
// into the message: it is written, sent within the process and read without a copy. InvalidArgument
// for a null buffer or `num_bytes` past `capacity`, FailedPrecondition when the message has bytes or
// a context already; either leaves `*bytes` with the caller. Bytes that fit in the message itself
// (kInlineMessageBytes) are copied there and the buffer freed.
uint32_t AdoptMessageBytes(MessageHandle message, std::unique_ptr<uint8_t[]>* bytes, uint32_t num_bytes,
                           uint32_t capacity);

// Moves the message's bytes out with their buffer, which the caller owns from then on (`*capacity`
// its size), and leaves the message without bytes. FailedPrecondition, nothing taken, when the
// message keeps its bytes inline (a small message) or has a context.
uint32_t TakeMessageBytes(MessageHandle message, std::unique_ptr<uint8_t[]>* bytes, uint32_t* num_bytes,
                          uint32_t* capacity);

}  // namespace ipc::core

#endif  // BRONTILE_IPC_CORE_MESSAGE_BYTES_H_
