// One WebSocket connection of a client (ws: over TCP, wss: over TLS): the opening handshake with
// the caller's headers, through the first of its proxies that connects (HTTP proxies by a CONNECT
// tunnel), with the HTTP client's TLS settings and trust and, when given, its certificate verifier
// and name lookups; then frames both ways (masking, fragments, ping and pong, the closing
// handshake; no extension). Every connection of the process runs on one network loop, never
// blocking it: names are looked up on the thread pool, and the socket is non-blocking from the
// connect on. What a connection hears is posted to the sequence that made it, where `events` hears
// it unless the client was dropped first. Dropping the client ends the connection at once (without
// a closing handshake, and without waiting on the peer or the loop).
//
// Reading stops while kWebSocketReceiveWindowBytes of delivered messages wait to be taken (see
// `consumer_acknowledges`), so that a fast server meets TCP back-pressure rather than memory.
#ifndef BRONTILE_NET_WEBSOCKET_WEBSOCKET_CLIENT_H_
#define BRONTILE_NET_WEBSOCKET_WEBSOCKET_CLIENT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "net/base/net_log.h"
#include "net/http/http_client.h"
#include "net/http/http_response_head.h"
#include "net/proxy/proxy_config.h"
#include "net/websocket/websocket_frames.h"

namespace net {

// How long the connection, the TLS handshake and the upgrade may take together (the time the owner
// takes to provide held headers is not counted); past it the connection closes with 1006 and
// kErrTimedOut.
inline constexpr int kWebSocketHandshakeTimeoutSeconds = 30;
// How long a closing handshake we started waits for the server's close before the connection is
// dropped (1006).
inline constexpr int kWebSocketClosingTimeoutSeconds = 10;
// The most bytes of delivered messages not yet taken by the consumer before reading pauses.
inline constexpr size_t kWebSocketReceiveWindowBytes = 4 * 1024 * 1024;

// The frames of a connection in its owner's network log, one entry a frame as it is queued to go
// or read whole: {fin, opcode, masked, payload_length}, and the payload as base64 under "bytes"
// (which a log keeps only at the level that keeps bytes).
inline constexpr int32_t kNetLogEventWebSocketFrameSent = 170;
inline constexpr int32_t kNetLogEventWebSocketFrameReceived = 171;

class WebSocketClient {
 public:
  struct Shared;
  using Headers = std::vector<std::pair<std::string, std::string>>;

  struct Event {
    enum Kind {
      // Only with `ask_headers`: the connection is made and the handshake's `headers` wait for
      // ProvideHeaders.
      kSendingHeaders,
      // Only with `report_request`: the handshake request as it goes to the server, its request line in
      // `data` and its header lines (the connection's own among them) in `headers`.
      kRequestSent,
      // The server answered the handshake with something else than an upgrade (`response`); the
      // closing event follows.
      kRefused,
      // The upgrade: `response` and the chosen subprotocol in `data`.
      kOpened,
      kMessage,
      // Only with `report_sent`: messages of `sent_bytes` payload bytes in all were written to the
      // connection (in the order they were sent).
      kSent,
      // The last event.
      kClosed,
    } kind;
    bool binary = false;      // kMessage
    std::string data;         // kMessage: the payload; kOpened: the chosen subprotocol; kRequestSent: its line
    bool clean = false;       // kClosed: a closing handshake took place
    int32_t code = 1006;      // kClosed
    std::string reason;       // kClosed
    // kSent; kMessage with `sent_report_delay`: what left for the server since the last report,
    // reported with this message (it comes off before the message is taken).
    uint64_t sent_bytes = 0;
    int32_t net_error = 0;    // kClosed before an upgrade: why
    Headers headers;          // kSendingHeaders, kRequestSent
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
    // Whether a kRequestSent event tells the owner what the handshake sent (for its network log).
    bool report_request = false;
    // Where the connection's frames are logged (nowhere by default).
    NetLogWithSource net_log;
    // Whether the owner reports what its consumer took of the messages (Consumed). Otherwise a
    // message counts as taken once its event has run.
    bool consumer_acknowledges = false;
    // Whether kSent events report what of the messages given to Send left for the server.
    bool report_sent = false;
    // With `report_sent`: how long a report may wait for the next message, which then carries it
    // (its `sent_bytes`), so that a consumer woken for each message is not woken for the report
    // too. A report waits no longer than this, and never past another event. Zero: at once.
    base::TimeDelta sent_report_delay;
    // How long the handshake may take (kWebSocketHandshakeTimeoutSeconds unless a test says less).
    base::TimeDelta handshake_timeout = base::TimeDelta::FromSeconds(kWebSocketHandshakeTimeoutSeconds);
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
  // With `consumer_acknowledges`: the consumer took `messages` more messages, of `bytes` (the sizes
  // of their kMessage events' `data`); reading goes on while less than the window waits.
  void Consumed(size_t messages, size_t bytes);

  // Messages and kSent reports handed on by the network loop itself, on its own thread, in place
  // of events posted to this sequence: `direct` gets each such event once every event posted
  // before it has run here, so the order of all the events stays; when it answers false the event
  // is posted after all. For an owner whose consumer is elsewhere (a page over its frame channel),
  // with `consumer_acknowledges`; the other events still come here. Dropped with the client (or by
  // a null `direct`): a call running meanwhile ends first.
  using DirectEvents = std::function<bool(Event& event)>;
  void SetDirectEvents(DirectEvents direct);

  // The connection's sending side for an owner that reads what its consumer sends itself, on the
  // network loop or on the thread that finds it (a page's socket pipe): Send, Close and Consumed
  // as above, only queued, from any thread; Flush writes what was queued, at once, with no task
  // between, on the loop; FlushFromAnyThread does the same on the calling thread (under the
  // connection's lock, which the loop holds whenever it is in the connection), unless the
  // connection is busy there, not open, closing or waiting for room, which it leaves to the loop
  // (true when it wrote everything here);
  // Drop ends the connection at once and unannounced, as dropping the client does, on the loop.
  // Once the client is dropped (or Drop ran) nothing is queued any more and Send and Close answer
  // false. Whoever calls keeps the order of what it queues. Copyable.
  class LoopWriter {
   public:
    LoopWriter() = default;
    bool Send(bool binary, std::string_view data);
    bool Close(int32_t code, const std::string& reason);
    void Consumed(size_t messages, size_t bytes);
    void Flush();
    bool FlushFromAnyThread();
    // Right after FlushFromAnyThread, whose write the server may answer at once: while such
    // answers have been coming within a short wait and the machine has processors to spare,
    // looks for the answer on the socket for that long without sleeping, and reads it on the
    // calling thread, its messages going to the direct events as the loop's would (the loop then
    // has no wake of its own on the round trip). Whatever asks for more than that is left to
    // the loop. True when a message came since that write (read here or by the loop).
    bool ReadAnswerHere();
    void Drop();

   private:
    friend class WebSocketClient;
    std::shared_ptr<Shared> shared_;
  };
  LoopWriter MakeLoopWriter();
  // The network loop every connection runs on.
  static std::shared_ptr<base::SequencedTaskRunner> NetworkLoop();
  // LoopWriter::ReadAnswerHere waits however busy the machine is, and until the answer comes (up to
  // ten seconds): for tests, whose machine may be busy.
  static void WaitForAnswersOnAnyMachineForTesting(bool on);

  // The request's head as the connection writes it (for tests): request line, Host, the upgrade
  // headers with `key`, then `params.headers` as filtered above.
  static std::string HandshakeRequest(const Params& params, const std::string& key);


 private:
  friend class LoopWriter;
  std::shared_ptr<Shared> shared_;
};

}  // namespace net

#endif  // BRONTILE_NET_WEBSOCKET_WEBSOCKET_CLIENT_H_
