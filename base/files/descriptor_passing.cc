/*
 * Passes an open descriptor between processes beside a message's bytes, as SCM_RIGHTS ancillary
 * data. Sending packs one descriptor into a control buffer; receiving unpacks what arrived, keeps
 * the first and closes the rest, so the caller owns at most one. Both repeat a call that a signal
 * interrupted.
 */
#include "base/files/descriptor_passing.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace base {

ssize_t SendWithDescriptor(int socket, const void* data, size_t size, int fd, int flags) {
  iovec io{const_cast<void*>(data), size};
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  // A negative fd leaves the control fields zero, so only the bytes go out.
  if (fd >= 0) {
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    cmsghdr* entry = CMSG_FIRSTHDR(&header);
    entry->cmsg_level = SOL_SOCKET;
    entry->cmsg_type = SCM_RIGHTS;
    entry->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(entry), &fd, sizeof(int));
  }
  ssize_t sent;
  do {
    sent = ::sendmsg(socket, &header, flags | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

ReceivedMessage ReceiveWithDescriptor(int socket, void* data, size_t size, int flags) {
  iovec io{data, size};
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  // Room for a few, so that a sender of more than one leaves none open here: the first is kept.
  constexpr size_t kRoom = 4;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kRoom)] = {};
  header.msg_control = control;
  header.msg_controllen = sizeof(control);
  ReceivedMessage received;
  do {
    received.size = ::recvmsg(socket, &header, flags | MSG_CMSG_CLOEXEC);
  } while (received.size < 0 && errno == EINTR);
  if (received.size < 0) return received;
  size_t count = 0;
  for (cmsghdr* entry = CMSG_FIRSTHDR(&header); entry; entry = CMSG_NXTHDR(&header, entry)) {
    if (entry->cmsg_level != SOL_SOCKET || entry->cmsg_type != SCM_RIGHTS || entry->cmsg_len < CMSG_LEN(0)) continue;
    // The payload length gives the count: two 4-byte descriptors leave 8 bytes after the header,
    // so 8 / 4 = 2.
    const size_t fds = (entry->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < fds; ++i, ++count) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(entry) + i * sizeof(int), sizeof(int));
      // The kernel has already opened these in this process, so an extra one left open here would
      // leak.
      if (received.fd < 0) received.fd = fd;
      else ::close(fd);
    }
  }
  received.truncated = (header.msg_flags & MSG_TRUNC) != 0;
  // MSG_CTRUNC covers descriptors that did not fit the control buffer, which the loop cannot
  // count.
  received.descriptors_truncated = count > 1 || (header.msg_flags & MSG_CTRUNC) != 0;
  return received;
}

}  // namespace base
