/*
 * Keeps the documents meant for the viewer in a map from view id to entry, one manager per browser
 * context, and offers the helpers that find frames and make view ids. AddStream does all the
 * upkeep: it clears out streams of vanished frames and makes room before it inserts. Nothing is
 * cleaned up between calls, so a stream can outlast its frame until the next AddStream, an
 * explicit removal or Shutdown.
 */
#include "runtime/browser/extensions/viewer_streams.h"

#include <openssl/rand.h>

#include <vector>

#include "base/logging.h"
#include "engine/browser/page_contents.h"

namespace runtime {
namespace {

ViewerStreamSender g_sender = nullptr;

}  // namespace

ViewerStreamManager* ViewerStreamManager::Get(engine::BrowserContext* context) {
  return static_cast<ViewerStreamManager*>(ViewerStreamManagerFactory::GetInstance()->GetServiceForContext(context, true));
}

void ViewerStreamManager::AddStream(const std::string& view_id, int32_t frame_tree_node_id,
                                    std::unique_ptr<ViewerStreamContainer> stream) {
  for (auto it = streams_.begin(); it != streams_.end();)
    it = FindFrameByTreeNodeId(it->second.frame_tree_node_id) ? std::next(it) : streams_.erase(it);
  // Erased before the limit is tested, so replacing an id in a full map evicts nobody: 32 entries
  // become 31 and the loop below does not run.
  streams_.erase(view_id);
  while (streams_.size() >= kMaxViewerStreams) {
    // The map is sorted by view id, which says nothing about age, so the entry with the lowest
    // `order` is searched for.
    auto oldest = streams_.begin();
    for (auto it = streams_.begin(); it != streams_.end(); ++it)
      if (it->second.order < oldest->second.order) oldest = it;
    streams_.erase(oldest);
  }
  // A replaced stream gets a new order number too and so counts as the newest.
  streams_.emplace(view_id, Entry{next_order_++, frame_tree_node_id, std::move(stream)});
}

// The manager keeps ownership: the pointer holds only until the entry is removed, replaced or
// evicted by a later AddStream.
const ViewerStreamContainer* ViewerStreamManager::GetStream(const std::string& view_id) const {
  auto found = streams_.find(view_id);
  return found == streams_.end() ? nullptr : found->second.stream.get();
}

void ViewerStreamManager::RemoveStream(const std::string& view_id) { streams_.erase(view_id); }

bool ViewerStreamManager::IsStreamHandlerPage(int32_t frame_tree_node_id, const std::string& url) const {
  for (const auto& [view_id, entry] : streams_) {
    // The whole URL has to match, so a further parameter or a fragment after the view id makes it
    // a different page.
    if (entry.frame_tree_node_id == frame_tree_node_id && entry.stream &&
        url == entry.stream->handler_url + "?" + kViewerViewQuery + view_id)
      return true;
  }
  return false;
}

ViewerStreamManagerFactory* ViewerStreamManagerFactory::GetInstance() {
  static ViewerStreamManagerFactory* instance = new ViewerStreamManagerFactory();  // process-wide, never deleted
  return instance;
}

ViewerStreamManagerFactory::ViewerStreamManagerFactory()
    : engine::ContextServiceFactory("ViewerStreamManager", engine::ContextServiceManager::GetInstance()) {}

std::unique_ptr<engine::ContextService> ViewerStreamManagerFactory::BuildServiceInstanceFor(
    engine::BrowserContext* context) const {
  return std::make_unique<ViewerStreamManager>();
}

engine::FrameHost* FindFrameByTreeNodeId(int32_t frame_tree_node_id) {
  engine::FrameHost* found = nullptr;
  engine::FrameHost::ForEachLiveFrame([&](engine::FrameHost* frame) {
    if (!found && frame->frame_tree_node_id() == frame_tree_node_id) found = frame;
  });
  return found;
}

void SetViewerStreamSender(ViewerStreamSender sender) { g_sender = sender; }
ViewerStreamSender GetViewerStreamSender() { return g_sender; }

std::string NewViewerViewId() {
  unsigned char bytes[16];
  // RAND_bytes returns 1 on success; anything else stops the process instead of giving out an id
  // from unfilled bytes.
  CHECK(RAND_bytes(bytes, sizeof(bytes)) == 1) << "no random bytes";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char byte : bytes) {
    // High half first: the byte 0x3f becomes "3f", and 16 bytes make 32 digits.
    id.push_back(kHex[byte >> 4]);
    id.push_back(kHex[byte & 15]);
  }
  return id;
}

}  // namespace runtime
