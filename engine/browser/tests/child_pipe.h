// The pipe between a test and a child process it starts: the parent launches the child with a
// socket on descriptor 3 and an invitation whose slot 0 is the pipe; the child accepts it.
#ifndef BRONTILE_ENGINE_BROWSER_TESTS_CHILD_PIPE_H_
#define BRONTILE_ENGINE_BROWSER_TESTS_CHILD_PIPE_H_

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/process/process.h"
#include "ipc/core/core.h"

namespace engine::testing {

// Starts `argv` (the program first) with the endpoint switch added; the parent's end of the pipe,
// 0 when any step failed.
inline ipc::core::IpcHandle LaunchChildWithPipe(std::vector<std::string> argv, base::Process* child) {
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return 0;
  base::LaunchOptions options;
  options.fds_to_remap.emplace_back(sockets[1], 3);
  argv.push_back(std::string("--") + ipc::core::kEndpointSwitch + "=3");
  *child = base::LaunchProcess(argv, options);
  ::close(sockets[1]);
  ipc::core::IpcHandle invitation = 0;
  const uint32_t slot = 0;
  ipc::core::IpcHandle pipe = 0;
  ipc::core::PlatformHandleRecord handle{sizeof(handle), ipc::core::kPlatformHandleFd, static_cast<uint64_t>(sockets[0])};
  ipc::core::TransportEndpointRecord endpoint{sizeof(endpoint), 0, 1, 0, &handle};
  if (ipc::core::CreateInvitation(nullptr, &invitation) != ipc::core::kOk ||
      ipc::core::AttachMessagePipeToInvitation(invitation, &slot, 4, nullptr, &pipe) != ipc::core::kOk ||
      ipc::core::SendInvitation(invitation, nullptr, &endpoint, nullptr, 0, nullptr) != ipc::core::kOk) {
    return 0;
  }
  return pipe;
}

// In the child (the IPC core initialised): the pipe of the invitation on the descriptor the
// command line names; 0 when it cannot be had.
inline ipc::core::IpcHandle AcceptParentPipe() {
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  const int fd = std::atoi(command_line.GetSwitchValue(ipc::core::kEndpointSwitch).c_str());
  ipc::core::PlatformHandleRecord socket{sizeof(ipc::core::PlatformHandleRecord), ipc::core::kPlatformHandleFd,
                                         static_cast<uint64_t>(fd)};
  ipc::core::TransportEndpointRecord endpoint{sizeof(ipc::core::TransportEndpointRecord), 0, 1, 0, &socket};
  ipc::core::IpcHandle invitation = 0;
  if (ipc::core::AcceptInvitation(&endpoint, nullptr, &invitation) != ipc::core::kOk) return 0;
  ipc::core::IpcHandle pipe = 0;
  const uint32_t slot = 0;
  const bool extracted =
      ipc::core::ExtractMessagePipeFromInvitation(invitation, &slot, 4, nullptr, &pipe) == ipc::core::kOk;
  ipc::core::Close(invitation);
  return extracted ? pipe : 0;
}

}  // namespace engine::testing

#endif  // BRONTILE_ENGINE_BROWSER_TESTS_CHILD_PIPE_H_
