// The debugging agent of a page: one per page, shared by the clients attached to it (a counted
// reference each). Each client gets an inspector session of its own in the page's main frame
// renderer; its protocol messages go there over the frame's channel and the agent's replies and
// notifications come back to that client only. The host closes (its clients hear
// OnAgentHostClosed) when its page goes. Browser main thread only.
#ifndef BRONTILE_ENGINE_BROWSER_AGENT_HOST_H_
#define BRONTILE_ENGINE_BROWSER_AGENT_HOST_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/page_contents.h"
#include "engine/common/frame_channel.h"

namespace engine {

class AgentHost;

class AgentHostClient {
 public:
  virtual ~AgentHostClient() = default;
  // A reply or a notification of this client's session.
  virtual void OnProtocolMessage(AgentHost* host, std::string_view message) = 0;
  // The host is going (or this client was detached by the host); the client is no longer attached.
  virtual void OnAgentHostClosed(AgentHost* host) = 0;
};

class AgentHost : public base::RefCountedThreadSafe<AgentHost>, public PageContentsObserver {
 public:
  // The page's host, made on first use; null for a null page.
  static base::RefPtr<AgentHost> GetOrCreateForPage(PageContents* page);
  // Versions 1.0 to 1.3.
  static bool IsSupportedProtocolVersion(std::string_view version);
  // The live host with that id; null for none.
  static base::RefPtr<AgentHost> GetForId(std::string_view id);

  // A random text of 32 hex digits, fixed for the host's life.
  const std::string& id() const { return id_; }
  // Null once the page went.
  PageContents* page() const { return page_; }
  // The element at (x, y) of the main frame is to be shown to the clients. Our renderer has no
  // layout to find an element at a point: the point is kept for them.
  void InspectElement(int32_t x, int32_t y) { inspected_point_ = {x, y}; }
  std::pair<int32_t, int32_t> inspected_point() const { return inspected_point_; }

  void AttachClient(AgentHostClient* client);
  // False when the client was not attached.
  bool DetachClient(AgentHostClient* client);
  bool IsAttached() const { return !sessions_.empty(); }
  void DispatchProtocolMessage(AgentHostClient* client, std::string_view message);

  // Moves the host from its page's renderer to another: the sessions end in the old main frame
  // and open again in the page's current one.
  void DisconnectFromPage();
  void ConnectToPage(PageContents* page);

  // PageContentsObserver:
  void OnPageDestroyed(PageContents* page) override;

 private:
  friend class base::RefCountedThreadSafe<AgentHost>;
  explicit AgentHost(PageContents* page);
  ~AgentHost() override;

  void OnAgentMessage(int32_t session_id, std::string message);
  bool EnsureAgent();

  PageContents* page_;
  const std::string id_;
  std::pair<int32_t, int32_t> inspected_point_{-1, -1};
  FrameHost* frame_ = nullptr;
  ChannelRemote agent_;
  std::map<AgentHostClient*, int32_t> sessions_;
  base::WeakReferenceFactory<AgentHost> weak_factory_{this};
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_AGENT_HOST_H_
