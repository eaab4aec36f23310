// One WebSocket connection of a page (ws: over TCP, wss: over TLS with the system's trust
// store): the opening handshake with the document's origin, the session's cookies and the
// requested subprotocols, then frames both ways. The connection runs on a thread of its own; what
// the server says is posted to the sequence that made it, where `events` hears it unless the
// connection was dropped first. Dropping it ends the thread (without a closing handshake).
#ifndef BRONTILE_ENGINE_BROWSER_PAGE_WEBSOCKET_H_
#define BRONTILE_ENGINE_BROWSER_PAGE_WEBSOCKET_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/task/task_runner.h"
#include "engine/common/page_url.h"

namespace engine {

// The largest message a page may send or receive; a larger one from the server closes with 1009.
inline constexpr size_t kMaxWebSocketMessageBytes = 16 * 1024 * 1024;

class WebSocketConnection {
 public:
  struct Event {
    enum Kind { kOpened, kMessage, kClosed } kind;
    bool binary = false;      // kMessage
    std::string data;         // kMessage: the payload; kOpened: the chosen subprotocol
    bool clean = false;       // kClosed: a closing handshake took place
    int32_t code = 1006;      // kClosed
    std::string reason;       // kClosed
  };
  using Events = std::function<void(Event)>;

  struct Params {
    PageUrl url;  // ws: or wss:
    std::string origin;
    std::string cookie_line;
    std::string protocols;  // comma-separated, possibly empty
    std::string user_agent;
    // When set, the handshake's headers in place of those made of the fields above (the
    // connection's own, Host, Upgrade, Connection and the key and version, are never taken from
    // here); a Sec-WebSocket-Protocol among them is the list the server may choose from.
    std::optional<std::vector<std::pair<std::string, std::string>>> headers;
  };
  // The headers the fields of `params` make, in the order they are sent.
  static std::vector<std::pair<std::string, std::string>> HandshakeHeaders(const Params& params);
  WebSocketConnection(Params params, Events events);
  ~WebSocketConnection();
  WebSocketConnection(const WebSocketConnection&) = delete;
  WebSocketConnection& operator=(const WebSocketConnection&) = delete;

  void Send(bool binary, std::string data);
  // Starts the closing handshake (code 0: none given).
  void Close(int32_t code, std::string reason);

  // The frame a client sends (masked with `mask`), and the reader of a server's frames; public for
  // the tests and the fuzzer.
  static std::string EncodeFrame(uint8_t opcode, std::string_view payload, const uint8_t mask[4]);
  struct Frame {
    bool fin = false;
    uint8_t opcode = 0;
    std::string payload;
  };
  // 1 when `bytes` starts with a whole frame (taken off `bytes`), 0 when more bytes are needed, -1
  // for a frame a server may not send (masked, reserved bits, a bad control frame, too long).
  static int DecodeFrame(std::string* bytes, Frame* frame);
  // The accept key a server must answer for `key`.
  static std::string AcceptKey(const std::string& key);

 private:
  struct Shared;
  void Run();

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_PAGE_WEBSOCKET_H_
