// A frame's receiver of the network glue: what a frame's renderer asks about the network of its
// session. Made per binding from the frame's process id, routing id and browser context.
#ifndef BRONTILE_RUNTIME_BROWSER_NET_FRAME_NETWORK_RECEIVER_H_
#define BRONTILE_RUNTIME_BROWSER_NET_FRAME_NETWORK_RECEIVER_H_

#include <cstdint>
#include <memory>

#include "engine/common/frame_channel.h"

namespace engine {
class FrameHost;
}

namespace runtime {

// GetUserAgent -> reply: string the user agent the frame's session sends (the session's own,
// else the application's).
inline constexpr char kFrameNetworkInterface[] = "brontile.FrameNetwork";
inline constexpr uint32_t kGetUserAgentMethod = 1;

std::unique_ptr<engine::ChannelReceiver> CreateFrameNetworkReceiver(engine::FrameHost* frame);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NET_FRAME_NETWORK_RECEIVER_H_
