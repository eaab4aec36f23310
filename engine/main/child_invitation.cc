/*
 * Turns the descriptor number on the command line into the child's message pipe. The number is
 * parsed, the child's life is tied to its parent's, the IPC core is started, and the pipe is
 * extracted from the accepted invitation.
 */
#include "engine/main/child_invitation.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>

#include <cstdlib>
#include <string>

#include "base/logging.h"

namespace engine {
namespace {

// Whether the browser's end of the endpoint socket has hung up: only the browser holds it, so it
// is gone.
bool InviterIsGone(int fd) {
  // The zero timeout makes this a check that never waits.
  pollfd entry{fd, POLLRDHUP, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP)) != 0;
}

}  // namespace

int AcceptBrowserInvitation(const base::CommandLine& command_line, const char* role,
                            std::optional<ipc::core::IpcSupport>* support, ipc::core::IpcHandle* pipe) {
  const std::string fd_text = command_line.GetSwitchValue(ipc::core::kEndpointSwitch);
  char* end = nullptr;
  const long fd = std::strtol(fd_text.c_str(), &end, 10);
  // The whole text must be a number: "12x" stops the parse at "x" and is refused.
  if (fd_text.empty() || !end || *end != '\0' || fd < 0) {
    LOG(ERROR) << "the " << role << " was started without its IPC endpoint";
    return 1;
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The death signal covers only a parent that dies after it is set, so an earlier death is looked
  // for afterwards.
  if (InviterIsGone(static_cast<int>(fd))) return 0;
  ipc::core::InitializeIpcCore();
  support->emplace();
  ipc::core::PlatformHandleRecord handle{sizeof(ipc::core::PlatformHandleRecord), ipc::core::kPlatformHandleFd,
                                         static_cast<uint64_t>(fd)};
  ipc::core::TransportEndpointRecord endpoint{sizeof(ipc::core::TransportEndpointRecord), 0, 1, 0, &handle};
  ipc::core::IpcHandle invitation = 0;
  const uint32_t slot = 0;
  if (ipc::core::AcceptInvitation(&endpoint, nullptr, &invitation) != ipc::core::kOk ||
      ipc::core::ExtractMessagePipeFromInvitation(invitation, &slot, sizeof(slot), nullptr, pipe) != ipc::core::kOk) {
    // The browser may have gone since the first check; that is a quiet end, not an error.
    if (InviterIsGone(static_cast<int>(fd))) return 0;
    LOG(ERROR) << "the " << role << " cannot accept the browser's invitation";
    return 1;
  }
  ipc::core::Close(invitation);
  return -1;
}

}  // namespace engine
