// The script inspector's interfaces on a frame's channel. Payloads are written and read field by
// field, in the order listed; messages are the debugger protocol's JSON texts (UTF-8).
#ifndef BRONTILE_ENGINE_COMMON_INSPECTOR_MESSAGES_H_
#define BRONTILE_ENGINE_COMMON_INSPECTOR_MESSAGES_H_

#include <cstdint>

namespace engine {

// Bound by the browser on a frame's renderer side: the frame's inspector agent.
inline constexpr char kInspectorAgentInterface[] = "engine.InspectorAgent";
// Connect: i32 session id (a new inspector session of the frame's context group).
inline constexpr uint32_t kInspectorConnectMethod = 1;
// Disconnect: i32 session id.
inline constexpr uint32_t kInspectorDisconnectMethod = 2;
// Dispatch: i32 session id, string message.
inline constexpr uint32_t kInspectorDispatchMethod = 3;

// Bound by the renderer on the frame's browser side: where the agent's messages go.
inline constexpr char kInspectorHostInterface[] = "engine.InspectorHost";
// Message: i32 session id, string message (a reply or a notification).
inline constexpr uint32_t kInspectorMessageMethod = 1;

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_INSPECTOR_MESSAGES_H_
