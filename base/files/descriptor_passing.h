// One message with at most one descriptor riding along, over a local (AF_UNIX) socket: what a
// process hands another of its memory, a socket end or a file, with the bytes that say what it is.
#ifndef BRONTILE_BASE_FILES_DESCRIPTOR_PASSING_H_
#define BRONTILE_BASE_FILES_DESCRIPTOR_PASSING_H_

#include <sys/types.h>

#include <cstddef>

namespace base {

// Sends `size` bytes in one message, with `fd` when it is not -1 (the receiver gets a descriptor of
// the same file; `fd` stays the caller's). `flags` are sendmsg's; MSG_NOSIGNAL is always added, so
// that a peer gone is an error and not a signal, and an interrupted call goes again. The bytes
// sent, or -1 with errno set.
ssize_t SendWithDescriptor(int socket, const void* data, size_t size, int fd, int flags = 0);

struct ReceivedMessage {
  ssize_t size = -1;  // the bytes received: -1 with errno set, 0 when the peer has closed
  int fd = -1;        // the descriptor that came with them (close-on-exec), the caller's; -1: none
  bool truncated = false;              // the message was longer than the room given
  bool descriptors_truncated = false;  // more descriptors came than one: the others were closed
};

// Receives one message into `data` (`size` bytes of room) and the descriptor it carried. `flags`
// are recvmsg's; MSG_CMSG_CLOEXEC is always added, and an interrupted call goes again.
ReceivedMessage ReceiveWithDescriptor(int socket, void* data, size_t size, int flags = 0);

}  // namespace base

#endif  // BRONTILE_BASE_FILES_DESCRIPTOR_PASSING_H_
