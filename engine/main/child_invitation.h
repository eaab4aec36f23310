// A child process's side of the browser's invitation: the endpoint descriptor the command line
// names (the IPC endpoint switch), accepted onto the message-pipe core. The child never outlives
// its browser (it is killed with it), and one whose browser is gone already ends quietly.
#ifndef BRONTILE_ENGINE_MAIN_CHILD_INVITATION_H_
#define BRONTILE_ENGINE_MAIN_CHILD_INVITATION_H_

#include <optional>

#include "base/command_line.h"
#include "ipc/core/core.h"

namespace engine {

// -1 with `pipe` (the process's channel) when accepted, the core's support kept in `support`;
// otherwise the exit code the child ends with: 0 when the browser is gone, 1 (logged, naming
// `role`) when the endpoint is missing or cannot be accepted.
int AcceptBrowserInvitation(const base::CommandLine& command_line, const char* role,
                            std::optional<ipc::core::IpcSupport>* support, ipc::core::IpcHandle* pipe);

}  // namespace engine

#endif  // BRONTILE_ENGINE_MAIN_CHILD_INVITATION_H_
