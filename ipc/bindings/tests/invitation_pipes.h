// The two ends of a cross-process binding test: the parent launches its child with message pipes in
// an invitation sent over a socket pair (slots 0 to n-1), and the child accepts the invitation on
// the socket its command line names and takes the pipes out.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_INVITATION_PIPES_H_
#define BRONTILE_IPC_BINDINGS_TESTS_INVITATION_PIPES_H_

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/process/process.h"
#include "ipc/core/core.h"

namespace ipc::bindings::testing {

// Launches `path` with `count` pipes in its invitation, `extra` after the endpoint switch; false
// when any step failed.
inline bool LaunchChildWithPipes(const char* path, const std::vector<std::string>& extra, uint32_t count,
                                 core::IpcHandle* pipes, base::Process* child) {
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return false;
  base::LaunchOptions options;
  options.fds_to_remap.emplace_back(sockets[1], 3);
  std::vector<std::string> argv = {path, std::string("--") + core::kEndpointSwitch + "=3"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  *child = base::LaunchProcess(argv, options);
  ::close(sockets[1]);
  core::IpcHandle invitation = 0;
  if (core::CreateInvitation(nullptr, &invitation) != core::kOk) return false;
  for (uint32_t slot = 0; slot < count; ++slot) {
    if (core::AttachMessagePipeToInvitation(invitation, &slot, 4, nullptr, &pipes[slot]) != core::kOk) return false;
  }
  core::PlatformHandleRecord handle{sizeof(handle), core::kPlatformHandleFd, static_cast<uint64_t>(sockets[0])};
  core::TransportEndpointRecord endpoint{sizeof(endpoint), 0, 1, 0, &handle};
  return core::SendInvitation(invitation, nullptr, &endpoint, nullptr, 0, nullptr) == core::kOk;
}

inline bool LaunchChildWithPipes(const char* path, uint32_t count, core::IpcHandle* pipes, base::Process* child) {
  return LaunchChildWithPipes(path, {}, count, pipes, child);
}

// In the child, once the core runs: the `count` pipes of the invitation on the command line's
// socket. 0, or the exit code that says which step failed (3: the invitation, 4: a pipe).
inline int AcceptInvitationPipes(uint32_t count, core::IpcHandle* pipes) {
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  const int fd = std::atoi(command_line.GetSwitchValue(core::kEndpointSwitch).c_str());
  core::PlatformHandleRecord socket{sizeof(core::PlatformHandleRecord), core::kPlatformHandleFd,
                                    static_cast<uint64_t>(fd)};
  core::TransportEndpointRecord endpoint{sizeof(core::TransportEndpointRecord), 0, 1, 0, &socket};
  core::IpcHandle invitation = 0;
  if (core::AcceptInvitation(&endpoint, nullptr, &invitation) != core::kOk) return 3;
  for (uint32_t slot = 0; slot < count; ++slot) {
    if (core::ExtractMessagePipeFromInvitation(invitation, &slot, 4, nullptr, &pipes[slot]) != core::kOk) return 4;
  }
  core::Close(invitation);
  return 0;
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_INVITATION_PIPES_H_
