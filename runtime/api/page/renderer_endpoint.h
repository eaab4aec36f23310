// The browser's end of the framework's renderer interface of one frame: a record that holds the
// frame it binds on and, once bound, the proxy that writes the interface's calls onto the frame's
// channel. Page and frame objects keep one per frame they talk to; a completion that waits for
// the renderer may own one to keep the channel open. Browser UI thread only.
//
//   RendererEndpointRecord record;
//   record.Bind(frame->GetWeakReference());        // a gone frame leaves the record unbound
//   record.EnsureProxy();                          // binds once
//   if (FrameworkRendererProxy* proxy = record.proxy()) proxy->DeliverMessage(false, "ch", value);
#ifndef BRONTILE_RUNTIME_API_PAGE_RENDERER_ENDPOINT_H_
#define BRONTILE_RUNTIME_API_PAGE_RENDERER_ENDPOINT_H_

#include <memory>
#include <string>

#include "base/memory/weak_reference.h"
#include "engine/browser/page_contents.h"
#include "engine/common/frame_channel.h"
#include "engine/common/serialized_value_message.h"

namespace runtime {

// Writes the calls of the framework's renderer interface.
class FrameworkRendererProxy {
 public:
  explicit FrameworkRendererProxy(engine::ChannelRemote remote) : remote_(std::move(remote)) {}

  // One-way; false when the channel is closed.
  bool DeliverMessage(bool internal, const std::string& channel, engine::SerializedValueMessage arguments);
  // One-way; the message's ports go with it (closed when the channel is closed).
  bool DeliverPostMessage(const std::string& channel, engine::TransferableValueMessage message);
  bool is_connected() const { return remote_.is_connected(); }

 private:
  engine::ChannelRemote remote_;
};

class RendererEndpointRecord {
 public:
  // Takes the frame to bind on. A frame that has gone resets the record: unbound, no proxy.
  void Bind(base::WeakReference<engine::FrameHost> frame);
  // Binds the interface and makes the proxy when there is none; a failed bind leaves none.
  void EnsureProxy();

  bool is_bound() const { return static_cast<bool>(frame_); }
  FrameworkRendererProxy* proxy() const { return proxy_.get(); }

 private:
  base::WeakReference<engine::FrameHost> frame_;
  std::unique_ptr<FrameworkRendererProxy> proxy_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_RENDERER_ENDPOINT_H_
