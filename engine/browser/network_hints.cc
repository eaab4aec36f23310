#include "engine/browser/network_hints.h"

#include <optional>
#include <string>

#include "engine/browser/network_context.h"
#include "engine/browser/page_contents.h"
#include "engine/browser/renderer_host.h"
#include "engine/browser/storage_partition.h"
#include "net/base/network_partition_key.h"

namespace engine {

NetworkHintsReceiver::NetworkHintsReceiver(int32_t render_process_id, uint32_t render_frame_id)
    : render_process_id_(render_process_id), render_frame_id_(render_frame_id) {}

NetworkHintsReceiver::~NetworkHintsReceiver() = default;

bool NetworkHintsReceiver::OnChannelMessage(uint32_t method, PayloadReader& payload, ChannelResponder) {
  if (method != kConnectionHintMethod) return false;
  std::string text;
  bool allow_credentials = false;
  if (!payload.String(&text) || !payload.Bool(&allow_credentials) || !payload.AtEnd()) return false;
  std::optional<PageUrl> target = PageUrl::Parse(text);
  if (!target || (target->scheme() != "http" && target->scheme() != "https") || target->host().empty()) return false;
  OnConnectionHint(*target, allow_credentials);
  return true;
}

FrameHost* NetworkHintsReceiver::GetFrame() const { return FrameHost::FromId(render_process_id_, render_frame_id_); }

BrowserContext* NetworkHintsReceiver::GetBrowserContext() const {
  FrameHost* frame = GetFrame();
  return frame && frame->renderer() ? frame->renderer()->browser_context() : nullptr;
}

void NetworkHintsReceiver::OnConnectionHint(const PageUrl& target, bool) {
  FrameHost* frame = GetFrame();
  StoragePartition* partition = StoragePartition::ForContext(GetBrowserContext());
  if (!frame || !partition) return;
  // The partition of the page's top-level site, which its loads carry.
  FrameHost* top = frame;
  while (top->parent()) top = top->parent();
  std::optional<PageUrl> top_url = PageUrl::Parse(top->last_committed_url());
  const std::string site = top_url ? top_url->scheme() + "://" + top_url->host() : std::string();
  if (NetworkContext* network = partition->GetNetworkContext())
    network->PreconnectSockets(target.Origin(), 1, net::NetworkPartitionKey(site, site));
}

}  // namespace engine
