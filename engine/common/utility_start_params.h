// The utility process's script service: its name on the utility process's control channel, its
// one method and the record that method carries from the browser to the child.
//
//   StartScript (UtilityStartParams) -> reply: i32 exit code, sent when the child's script has
//   ended the process; no reply (an empty one) when the child goes without it.
#ifndef BRONTILE_ENGINE_COMMON_UTILITY_START_PARAMS_H_
#define BRONTILE_ENGINE_COMMON_UTILITY_START_PARAMS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "engine/common/channel_message.h"
#include "engine/common/message_port_endpoint.h"

namespace engine {

inline constexpr char kUtilityScriptServiceName[] = "brontile.UtilityScriptService";
inline constexpr uint32_t kStartScriptMethod = 1;

// The browser's host resolver for a utility child, on a pipe of its own (a frame channel whose
// browser side offers this interface).
//   ResolveHost (string host, u32 query type, bool loopback only) -> reply: i32 net error, u32
//   count, then count × (string address, u32 port), u32 alias count, aliases.
inline constexpr char kUtilityHostResolverInterface[] = "brontile.UtilityHostResolver";
inline constexpr uint32_t kResolveHostMethod = 1;

struct UtilityStartParams {
  UtilityStartParams() = default;
  UtilityStartParams(UtilityStartParams&& other) noexcept;
  UtilityStartParams& operator=(UtilityStartParams&& other) noexcept;
  UtilityStartParams(const UtilityStartParams&) = delete;
  UtilityStartParams& operator=(const UtilityStartParams&) = delete;
  // Closes the pipes still held.
  ~UtilityStartParams();

  base::FilePath script_path;
  std::vector<std::string> script_args;
  // Arguments of the child's script runtime, apart from the script's own.
  std::vector<std::string> runtime_args;
  // The child's end of the port pair whose other end the browser keeps.
  MessagePortEndpoint port;
  // Owned pipes: a URL-loader factory pipe (url_loader_factory_pipe.h) and the host resolver's.
  ipc::core::IpcHandle url_loader_factory = 0;
  ipc::core::IpcHandle host_resolver = 0;
};

// Takes the record's pipes over (they travel as the payload's handles).
void WriteUtilityStartParams(UtilityStartParams* params, PayloadWriter* writer);
// False for a payload that is not one record (nothing left unread); the pipes read are the
// record's.
bool ReadUtilityStartParams(PayloadReader* reader, UtilityStartParams* params);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_UTILITY_START_PARAMS_H_
