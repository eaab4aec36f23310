/*
 * Relays debugger protocol text between clients in the browser and the inspector agent in a page's
 * main frame renderer. A table keyed by page finds the host for a page or an id; its raw pointers
 * are put in and taken out by the hosts themselves. Outgoing text carries the client's session
 * number, and what comes back is matched to the client by that number. EnsureAgent binds the
 * connection lazily and again after the main frame changed, so attaching and dispatching go
 * through it.
 */
#include "engine/browser/agent_host.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "base/random_token.h"
#include "engine/common/channel_message.h"
#include "engine/common/inspector_messages.h"

namespace engine {
namespace {

std::map<PageContents*, AgentHost*>& HostsByPage() {
  // Allocated once and not freed, so the table is not destroyed at exit while a host may still
  // have to erase itself from it.
  static auto* map = new std::map<PageContents*, AgentHost*>();
  return *map;
}

std::string NewHostId() {
  const base::RandomToken token = base::RandomToken::Create();
  // Two halves of 16 digits and the closing NUL make 33. The zero padding keeps the length fixed:
  // a high half of 0x1F gives 000000000000001F.
  char text[33];
  std::snprintf(text, sizeof(text), "%016llX%016llX", static_cast<unsigned long long>(token.high),
                static_cast<unsigned long long>(token.low));
  return text;
}

int32_t NextSessionId() {
  static int32_t next = 0;
  return ++next;
}

// The renderer's messages for the host's sessions.
class HostReceiver : public ChannelReceiver {
 public:
  explicit HostReceiver(base::RepeatingCallback<void(int32_t, std::string)> deliver) : deliver_(std::move(deliver)) {}
  bool OnChannelMessage(uint32_t method, PayloadReader& payload, ChannelResponder) override {
    int32_t session = 0;
    std::string message;
    if (method != kInspectorMessageMethod || !payload.I32(&session) || !payload.String(&message) || !payload.AtEnd())
      return false;
    deliver_.Run(session, std::move(message));
    return true;
  }

 private:
  base::RepeatingCallback<void(int32_t, std::string)> deliver_;
};

}  // namespace

base::RefPtr<AgentHost> AgentHost::GetOrCreateForPage(PageContents* page) {
  if (!page) return nullptr;
  auto found = HostsByPage().find(page);
  if (found != HostsByPage().end()) return base::RefPtr<AgentHost>(found->second);
  return base::RefPtr<AgentHost>(new AgentHost(page));
}

bool AgentHost::IsSupportedProtocolVersion(std::string_view version) {
  return version == "1.0" || version == "1.1" || version == "1.2" || version == "1.3";
}

base::RefPtr<AgentHost> AgentHost::GetForId(std::string_view id) {
  for (const auto& [page, host] : HostsByPage()) {
    if (host->id() == id) return base::RefPtr<AgentHost>(host);
  }
  return nullptr;
}

AgentHost::AgentHost(PageContents* page) : page_(page), id_(NewHostId()) {
  HostsByPage()[page_] = this;
  page_->AddObserver(this);
}

AgentHost::~AgentHost() {
  weak_factory_.InvalidateWeakReferences();
  // page_ is null when OnPageDestroyed ran before; the host is then already out of the table and
  // no longer observing.
  if (page_) {
    page_->RemoveObserver(this);
    HostsByPage().erase(page_);
  }
}

bool AgentHost::EnsureAgent() {
  if (!page_ || !page_->main_frame()) return false;
  FrameHost* frame = page_->main_frame();
  if (frame == frame_ && agent_.is_connected()) return true;
  frame_ = frame;
  // The renderer keeps one remote to the host interface for the frame's life: its messages go to
  // whichever host the page has when they arrive.
  frame_->interface_registry()->AddInterface(
      kInspectorHostInterface,
      base::BindRepeating(
          [](PageContents* page) {
            return std::unique_ptr<ChannelReceiver>(new HostReceiver(base::BindRepeating(
                [](PageContents* page, int32_t session, std::string message) {
                  // Bound to the page and looked up for each message, because the registered
                  // receiver may outlast this host. With no host in the table the message is
                  // dropped.
                  auto found = HostsByPage().find(page);
                  if (found != HostsByPage().end()) found->second->OnAgentMessage(session, std::move(message));
                },
                page)));
          },
          page_));
  agent_ = frame_->BindRendererInterface(kInspectorAgentInterface);
  // Sessions open before the swap open again in the new renderer.
  for (const auto& [client, session] : sessions_) {
    PayloadWriter payload;
    payload.I32(session);
    agent_.Send(kInspectorConnectMethod, std::move(payload));
  }
  return agent_.is_connected();
}

void AgentHost::AttachClient(AgentHostClient* client) {
  if (sessions_.count(client)) return;
  const int32_t session = NextSessionId();
  sessions_[client] = session;
  if (!EnsureAgent()) return;
  PayloadWriter payload;
  payload.I32(session);
  agent_.Send(kInspectorConnectMethod, std::move(payload));
}

bool AgentHost::DetachClient(AgentHostClient* client) {
  auto found = sessions_.find(client);
  if (found == sessions_.end()) return false;
  const int32_t session = found->second;
  sessions_.erase(found);
  if (agent_.is_connected()) {
    PayloadWriter payload;
    payload.I32(session);
    agent_.Send(kInspectorDisconnectMethod, std::move(payload));
  }
  return true;
}

void AgentHost::DispatchProtocolMessage(AgentHostClient* client, std::string_view message) {
  auto found = sessions_.find(client);
  // EnsureAgent may reopen the sessions in a new main frame here, so their connects go out ahead
  // of this message. Text from an unattached client is dropped.
  if (found == sessions_.end() || !EnsureAgent()) return;
  PayloadWriter payload;
  payload.I32(found->second).String(message);
  agent_.Send(kInspectorDispatchMethod, std::move(payload));
}

void AgentHost::DisconnectFromPage() {
  if (agent_.is_connected()) {
    for (const auto& [client, session] : sessions_) {
      PayloadWriter payload;
      payload.I32(session);
      agent_.Send(kInspectorDisconnectMethod, std::move(payload));
    }
  }
  agent_.Reset();
  // Clearing the frame makes the next EnsureAgent bind again, even to the same frame. sessions_
  // stays filled, so the sessions reopen with their old numbers.
  frame_ = nullptr;
}

void AgentHost::ConnectToPage(PageContents* page) {
  if (page != page_) {
    if (page_) {
      page_->RemoveObserver(this);
      HostsByPage().erase(page_);
    }
    page_ = page;
    if (page_) {
      HostsByPage()[page_] = this;
      page_->AddObserver(this);
    }
  }
  EnsureAgent();
}

void AgentHost::OnAgentMessage(int32_t session_id, std::string message) {
  for (const auto& [client, session] : sessions_) {
    // Returns straight after the call, since the client may detach in it and change the map being
    // walked. A number with no client, such as a late reply after a detach, is dropped.
    if (session == session_id) return client->OnProtocolMessage(this, message);
  }
}

void AgentHost::OnPageDestroyed(PageContents* page) {
  if (page != page_) return;
  // A client may drop the last reference from its callback; this one keeps the host alive until
  // the loop is done.
  base::RefPtr<AgentHost> keep(this);
  page_->RemoveObserver(this);
  HostsByPage().erase(page_);
  page_ = nullptr;
  agent_.Reset();
  frame_ = nullptr;
  // Moved out before the calls, so a client that detaches in its callback gets false and does not
  // disturb the loop.
  std::map<AgentHostClient*, int32_t> clients = std::move(sessions_);
  sessions_.clear();
  for (const auto& [client, session] : clients) client->OnAgentHostClosed(this);
}

}  // namespace engine
