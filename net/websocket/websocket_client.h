// One WebSocket connection of a client (ws: over TCP, wss: over TLS): the opening handshake with
// the caller's headers, through the first of its proxies that connects (HTTP proxies by a CONNECT
// tunnel), with the HTTP client's TLS settings and trust and, when given, its certificate verifier
// and name lookups; then frames both ways (masking, fragments, ping and pong, the closing
// handshake; no extension). The connection runs on a thread of its own; what it hears is posted to
// the sequence that made it, where `events` hears it unless the client was dropped first. Dropping
// the client ends the thread (without a closing handshake).
#ifndef BRONTILE_NET_WEBSOCKET_WEBSOCKET_CLIENT_H_
#define BRONTILE_NET_WEBSOCKET_WEBSOCKET_CLIENT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/http/http_client.h"
#include "net/http/http_response_head.h"
#include "net/proxy/proxy_config.h"
#include "net/websocket/websocket_frames.h"

namespace net {

class WebSocketClient {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  struct Event {
    enum Kind {
      // Only with `ask_headers`: the connection is made and the handshake's `headers` wait for
      // ProvideHeaders.
      kSendingHeaders,
      // The server answered the handshake with something else than an upgrade (`response`); the
      // closing event follows.
      kRefused,
      // The upgrade: `response` and the chosen subprotocol in `data`.
      kOpened,
      kMessage,
      // The last event.
      kClosed,
    } kind;
    bool binary = false;      // kMessage
    std::string data;         // kMessage: the payload; kOpened: the chosen subprotocol
    bool clean = false;       // kClosed: a closing handshake took place
    int32_t code = 1006;      // kClosed
    std::string reason;       // kClosed
    int32_t net_error = 0;    // kClosed before an upgrade: why
    Headers headers;          // kSendingHeaders
    HttpResponseHead response;     // kRefused, kOpened
    std::string remote_endpoint;   // kRefused, kOpened: "address:port" (brackets around IPv6)
  };
  using Events = std::function<void(Event)>;

  struct Params {
    std::string url;  // ws: or wss:
    // The handshake's headers; the connection's own (Host, Upgrade, Connection, the key, version and
    // extensions, body headers) are never taken from here, nor names and values that would not make
    // one header line. A Sec-WebSocket-Protocol among them is the list the server may choose from.
    Headers headers;
    // Tried in order (direct and HTTP proxies); empty means direct.
    std::vector<ProxyServer> proxies;
    HttpTlsSettings tls;
    // System lookups when empty.
    HostLookupHook host_lookup;
    // Asked about every wss: server certificate after the client's own verification; without one,
    // that verification alone decides.
    CertificateVerifyHook verifier;
    // Whether the headers wait for the owner (kSendingHeaders, then ProvideHeaders).
    bool ask_headers = false;
    // The largest message taken (at most kMaxWebSocketMessageBytes); a larger one closes with 1009.
    size_t max_message_bytes = kMaxWebSocketMessageBytes;
  };

  WebSocketClient(Params params, Events events);
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // The answer to kSendingHeaders: the headers to send, or an error that ends the connection.
  void ProvideHeaders(int32_t net_error, Headers headers);
  // Queues a message (nothing once a close was queued).
  void Send(bool binary, std::string data);
  // Starts the closing handshake (code 0: none given).
  void Close(int32_t code, std::string reason);

  // The request's head as the connection writes it (for tests): request line, Host, the upgrade
  // headers with `key`, then `params.headers` as filtered above.
  static std::string HandshakeRequest(const Params& params, const std::string& key);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace net

#endif  // BRONTILE_NET_WEBSOCKET_WEBSOCKET_CLIENT_H_
