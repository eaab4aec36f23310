// The streams handed to the built-in viewer: a document a navigation answered with, kept per
// session context under its view id until the frame that showed it goes, and read by the viewer's
// plugin as brontile-add-ons://<viewer id>/stream/<view id> (only by the extension it was handed
// to). UI thread.
#ifndef BRONTILE_RUNTIME_BROWSER_EXTENSIONS_VIEWER_STREAMS_H_
#define BRONTILE_RUNTIME_BROWSER_EXTENSIONS_VIEWER_STREAMS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/browser/extensions/context_services.h"

namespace engine {
class BrowserContext;
class FrameHost;
}

namespace runtime {

// The body of the navigation's answer, moved along whole.
struct TransferableLoader {
  std::string mime_type;
  std::string body;
};

struct ViewerStreamContainer {
  int32_t tab_id = -1;
  bool embedded = false;
  std::string handler_url;
  std::string extension_id;
  std::unique_ptr<TransferableLoader> loader;
  std::string original_url;
};

// The query of the handler page's URL that names the stream.
inline constexpr char kViewerViewQuery[] = "view=";
// The path under the viewer's base URL its plugin reads a stream from.
inline constexpr char kViewerStreamPath[] = "stream/";
// At most this many streams per context; the oldest goes first.
inline constexpr size_t kMaxViewerStreams = 32;

class ViewerStreamManager : public engine::ContextService {
 public:
  // The context's manager, made when missing; null for a context that is not live.
  static ViewerStreamManager* Get(engine::BrowserContext* context);

  // Keeps the stream under `view_id` for the frame (replacing one under the same id); streams of
  // frames that have gone are dropped first.
  void AddStream(const std::string& view_id, int32_t frame_tree_node_id,
                 std::unique_ptr<ViewerStreamContainer> stream);
  // Null for an unknown id.
  const ViewerStreamContainer* GetStream(const std::string& view_id) const;
  void RemoveStream(const std::string& view_id);
  // Whether `url` is the handler page of a stream kept for the frame (the page that shows it:
  // handler URL, "?", kViewerViewQuery and the view id).
  bool IsStreamHandlerPage(int32_t frame_tree_node_id, const std::string& url) const;
  size_t size() const { return streams_.size(); }

  void Shutdown() override { streams_.clear(); }

 private:
  struct Entry {
    uint64_t order;
    int32_t frame_tree_node_id;
    std::unique_ptr<ViewerStreamContainer> stream;
  };
  std::map<std::string, Entry> streams_;
  uint64_t next_order_ = 0;
};

class ViewerStreamManagerFactory : public engine::ContextServiceFactory {
 public:
  static ViewerStreamManagerFactory* GetInstance();

 private:
  ViewerStreamManagerFactory();
  std::unique_ptr<engine::ContextService> BuildServiceInstanceFor(engine::BrowserContext* context) const override;
};

// The frame of a page with that frame-tree node id; null when none lives.
engine::FrameHost* FindFrameByTreeNodeId(int32_t frame_tree_node_id);

// What hands an intercepted stream to the viewer (the page layer's SendViewerStream); set once.
using ViewerStreamSender = void (*)(const std::string& extension_id, const std::string& view_id, bool embedded,
                                    int32_t frame_tree_node_id, std::unique_ptr<TransferableLoader> loader,
                                    const std::string& original_url);
void SetViewerStreamSender(ViewerStreamSender sender);
ViewerStreamSender GetViewerStreamSender();

// A new view id: 32 random hexadecimal digits.
std::string NewViewerViewId();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_EXTENSIONS_VIEWER_STREAMS_H_
