// The engine's receiver of a frame's network hints: the connections a page expects to need
// (`<link rel="preconnect">`), which the engine opens ahead of use in the network context of the
// frame's process, one connection for each hint. An embedder derives from it to learn of the
// hints as well. UI thread only.
#ifndef BRONTILE_ENGINE_BROWSER_NETWORK_HINTS_H_
#define BRONTILE_ENGINE_BROWSER_NETWORK_HINTS_H_

#include <cstdint>

#include "engine/common/frame_channel.h"
#include "engine/common/page_url.h"

namespace engine {

class BrowserContext;
class FrameHost;

// ConnectionHint: string the target URL, bool whether the connection may carry credentials.
inline constexpr char kNetworkHintsInterface[] = "engine.NetworkHints";
inline constexpr uint32_t kConnectionHintMethod = 1;

class NetworkHintsReceiver : public ChannelReceiver {
 public:
  // The frame by its global id: the receiver outlives nothing it does not look up anew.
  NetworkHintsReceiver(int32_t render_process_id, uint32_t render_frame_id);
  ~NetworkHintsReceiver() override;

  // A malformed hint (not a URL, not http or https) closes the frame's channel.
  bool OnChannelMessage(uint32_t method, PayloadReader& payload, ChannelResponder responder) override;

  // One connection to the target's origin for the loads of the frame's top-level site; nothing
  // when the frame or its process's context is gone.
  virtual void OnConnectionHint(const PageUrl& target, bool allow_credentials);

 protected:
  int32_t render_process_id() const { return render_process_id_; }
  uint32_t render_frame_id() const { return render_frame_id_; }
  // The frame, while it lives.
  FrameHost* GetFrame() const;
  // The browser context of the frame's process, while both live.
  BrowserContext* GetBrowserContext() const;

 private:
  const int32_t render_process_id_;
  const uint32_t render_frame_id_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_NETWORK_HINTS_H_
