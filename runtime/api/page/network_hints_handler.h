// The browser's receiver of a frame's network hints: the engine's treatment (a connection opened
// ahead of use) and, for each connection hint, the `connect-hint` event of the session of the
// frame's process's context. Browser main thread.
#ifndef BRONTILE_RUNTIME_API_PAGE_NETWORK_HINTS_HANDLER_H_
#define BRONTILE_RUNTIME_API_PAGE_NETWORK_HINTS_HANDLER_H_

#include <cstdint>
#include <memory>

#include "engine/browser/network_hints.h"
#include "engine/common/frame_channel.h"

namespace engine {
class FrameHost;
class InterfaceRegistry;
}  // namespace engine

namespace runtime {

class NetworkHintsHandler : public engine::NetworkHintsReceiver {
 public:
  using engine::NetworkHintsReceiver::NetworkHintsReceiver;

  // The handler of one frame, by the frame's global id; owned by the frame's channel (gone with it).
  static std::unique_ptr<engine::ChannelReceiver> CreateNetworkHintsHandler(engine::FrameHost* frame);
  // Adds the handler's binder to a frame host's registry.
  static void BindForFrame(engine::FrameHost* frame, engine::InterfaceRegistry* registry);

  // The engine's connection, then the event; a context without a session object emits nothing.
  void OnConnectionHint(const engine::PageUrl& target, bool allow_credentials) override;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_NETWORK_HINTS_HANDLER_H_
