// A frame's own loads and stores, asked for by its page script: fetches (through the frame's
// subresource factories, so the session's request hooks, cookies, protocol handlers and security
// policy apply; cross-origin checks for documents of web origins; bodies streamed to the renderer
// through a data pipe that holds the load while it is full), its document's cookies and its
// origin's local storage
// with the storage notifications of the origin's other documents, and its WebSocket connections.
#ifndef BRONTILE_ENGINE_BROWSER_PAGE_LOADS_H_
#define BRONTILE_ENGINE_BROWSER_PAGE_LOADS_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "engine/common/channel_message.h"
#include "engine/common/frame_channel.h"
#include "base/memory/weak_reference.h"
#include "ipc/core/core.h"
#include "net/base/net_log.h"
#include "net/websocket/websocket_client.h"
#include "engine/main/engine_client.h"
#include "engine/browser/loads_frame.h"

namespace engine {


class PageLoads {
 public:
  // The most WebSockets one session keeps at once (open or opening, across its pages); the next
  // fails at once with 1006 and an error on its frame's console.
  static constexpr size_t kMaxSessionWebSockets = 255;
  // The most of them one page holds (its frames together), so that one page cannot take all of its
  // session's and leave none for the others; past it the next fails the same way.
  static constexpr size_t kMaxPageWebSockets = 200;
  // The most bytes of a socket's messages the browser holds for a server that does not take them
  // (one larger message is held alone); a send past it closes the socket with 1009 and an error on
  // its frame's console. The page keeps the same count (bufferedAmount) and closes the socket
  // itself (a close with 1009, which only it sends) as the bound is passed.
  static constexpr size_t kMaxWebSocketBufferedBytes = size_t{16} << 20;
  // How long a socket's report of what left for the server may wait for the socket's next message
  // (which then carries it, so that the renderer is not woken twice an echo).
  static constexpr int kWebSocketSentReportDelayMs = 2;

  explicit PageLoads(LoadsFrame* frame);
  ~PageLoads();

  // Whether `method` of the frame host's interface is one of these.
  static bool Handles(uint32_t method);
  // False for a malformed message.
  bool OnMessage(uint32_t method, PayloadReader& payload, ChannelResponder responder);
  // A new document committed: the old one's fetches end unanswered.
  void DocumentChanged();
  size_t fetch_count() const { return fetches_.size(); }
  // The beacons under way of the current document, and of every document that went (the
  // process's, on the browser's main thread).
  size_t beacon_count() const { return beacons_.size(); }
  static size_t kept_beacon_count();
  size_t socket_count() const { return sockets_.size(); }

 private:
  class Fetch;
  friend class Fetch;
  class SocketPipe;

  bool StartFetch(PayloadReader& payload);
  // A page's beacon (SendBeacon): false for a malformed message; answers whether it was taken.
  bool SendBeacon(PayloadReader& payload, ChannelResponder responder);
  // The request of a page's load of `url` as every load of the document makes it.
  void FillPageRequest(ResourceRequest* request, const PageUrl& url, int32_t referrer_policy, int32_t credentials,
                       int32_t mode);
  // The document's beacons go on without it.
  void KeepBeaconsGoing();
  // Beacon `fetch` ended: it leaves `owner`'s beacons, or the kept ones for a null owner.
  static void DropBeacon(PageLoads* owner, Fetch* fetch);
  static std::map<Fetch*, std::unique_ptr<Fetch>>& KeptBeacons();
  void Finish(int32_t id);
  void Send(uint32_t method, PayloadWriter payload);
  std::string DocumentOrigin() const;
  void RunLocalStorage(int32_t operation, const std::string& key, const std::string& value, uint32_t index,
                       ChannelResponder responder);

  LoadsFrame* const frame_;
  bool ConnectWebSocket(PayloadReader& payload);
  // The embedder's hooks let the handshake of socket `id` (made as `serial`) go, or refused it.
  void OnWebSocketHandshakeReady(int32_t id, uint64_t serial, int32_t error, HttpRequestHeaders headers,
                                 bool header_client);
  void StartWebSocketConnection(int32_t id, HttpRequestHeaders headers, bool header_client);
  void OnWebSocketEvent(int32_t id, net::WebSocketClient::Event event);
  // What the socket's events do once nothing holds them.
  void DeliverWebSocketEvent(int32_t id, net::WebSocketClient::Event event);
  // Once socket `id` is open and nothing of it waits here: its messages and sent reports go onto
  // the frame channel from the network loop.
  void SendWebSocketEventsDirectly(int32_t id);
  // The watcher's answer about the upgrade, about a challenge.
  void OnWebSocketProceed(int32_t id, uint64_t serial, int32_t error);
  void OnWebSocketAuthAnswered(int32_t id, uint64_t serial, int32_t unused);
  // Keeps the cookies a handshake's response sets.
  void StoreWebSocketCookies(const std::string& url, const net::HttpResponseHead& response);
  // Ends socket `id` for the page: error then close 1006.
  void FailWebSocket(int32_t id);
  // Socket `id` was sent more than it may hold: it ends at once with 1009.
  void OverflowWebSocket(int32_t id);
  // The renderer's pipe for socket `id` (WebSocketPipe): false for a malformed one.
  bool TakeWebSocketPipe(int32_t id, ipc::core::IpcHandle pipe);
  // The pipe of socket `id` (made as `serial`) ended on the network loop.
  void OnWebSocketPipeEnded(int32_t id, uint64_t serial, int32_t end, std::string why);

  // A session's count of sockets, held by each of its sockets.
  class SessionSocketSlot;
  // A page's socket: its handshake waiting for the embedder's hooks, then its connection.
  struct Socket {
    Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    // The handshake's entry of the network log ends with the socket.
    ~Socket();
    // The socket in the network log as a URL load: its handshake's start (URL and method), the
    // headers sent and received, and its end with why it failed before the upgrade (none after).
    net::NetLogWithSource net_log;
    int32_t net_error = 0;
    std::shared_ptr<SessionSocketSlot> slot;
    uint64_t serial = 0;
    net::WebSocketClient::Params params;
    std::unique_ptr<net::WebSocketClient> connection;
    std::unique_ptr<WebSocketHandshakeWatcher> watcher;
    bool opened = false;
    // The payload bytes of the messages sent that have not left for the server yet (shared with
    // the network loop once its reports go to the page from there).
    std::shared_ptr<std::atomic<uint64_t>> buffered = std::make_shared<std::atomic<uint64_t>>(0);
    // The events that came while the watcher held the upgrade or a challenge.
    bool held = false;
    std::deque<net::WebSocketClient::Event> waiting;
    // What the renderer sends once the socket is open, read on the network loop; it stops there
    // as the socket goes (declared last: it goes before the connection).
    std::unique_ptr<SocketPipe> pipe;
  };

  std::map<int32_t, std::unique_ptr<Fetch>> fetches_;
  // The document's beacons under way, and the bytes of their bodies.
  std::map<Fetch*, std::unique_ptr<Fetch>> beacons_;
  size_t beacon_bytes_ = 0;
  std::map<int32_t, Socket> sockets_;
  uint64_t last_socket_serial_ = 0;
  base::WeakReferenceFactory<PageLoads> weak_factory_{this};
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_PAGE_LOADS_H_
