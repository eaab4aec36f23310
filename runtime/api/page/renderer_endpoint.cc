#include "runtime/api/page/renderer_endpoint.h"

#include <utility>

#include "runtime/common/framework_interfaces.h"

namespace runtime {

bool FrameworkRendererProxy::DeliverMessage(bool internal, const std::string& channel,
                                            engine::SerializedValueMessage arguments) {
  FrameworkChannelMessage message;
  message.internal = internal;
  message.channel = channel;
  message.arguments = std::move(arguments);
  engine::PayloadWriter payload;
  WriteDeliverMessage(message, &payload);
  return remote_.Send(kDeliverMessageMethod, std::move(payload));
}

bool FrameworkRendererProxy::DeliverPostMessage(const std::string& channel, engine::TransferableValueMessage message) {
  engine::PayloadWriter payload;
  WriteFrameworkPostMessage(channel, &message, &payload);
  return remote_.Send(kDeliverPostMessageMethod, std::move(payload));
}

void RendererEndpointRecord::Bind(base::WeakReference<engine::FrameHost> frame) {
  if (!frame) {
    // The old proxy goes with the binding it belonged to.
    frame_.reset();
    std::unique_ptr<FrameworkRendererProxy> old = std::move(proxy_);
    return;
  }
  frame_ = std::move(frame);
  proxy_.reset();
  EnsureProxy();
}

void RendererEndpointRecord::EnsureProxy() {
  if (proxy_) return;
  engine::FrameHost* frame = frame_.get();
  if (!frame) return;
  engine::ChannelRemote remote = frame->BindRendererInterface(kFrameworkRendererInterface);
  if (!remote.is_connected()) return;
  proxy_ = std::make_unique<FrameworkRendererProxy>(std::move(remote));
}

}  // namespace runtime
