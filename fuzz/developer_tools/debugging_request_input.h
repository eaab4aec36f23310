// A debugging client's bytes as the remote-debugging server reads them: the request's head up to
// its blank line, then WebSocket frames as a client sends them. A head taken has a method, a
// target and lower-case header names, and is taken again from its own re-written form; every frame
// taken was masked, takes exactly its bytes and, masked again with its own mask, gives them back.
// A Host the loopback check takes holds no user part, path or blank; a page's Origin is never
// served without the application's leave. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_DEVELOPER_TOOLS_DEBUGGING_REQUEST_INPUT_H_
#define BRONTILE_FUZZ_DEVELOPER_TOOLS_DEBUGGING_REQUEST_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/browser/developer_tools/debugging_server.h"
#include "fuzz/fuzz_assert.h"
#include "net/websocket/websocket_frames.h"

namespace fuzz {

inline void FeedDebuggingRequest(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t end = bytes.find("\r\n\r\n");
  const std::string_view head = bytes.substr(0, end);
  engine::DebuggingRequest request;
  if (engine::ParseDebuggingRequestHead(head, &request)) {
    FUZZ_ASSERT(!request.method.empty());
    std::string again = request.method + " " + request.target + " HTTP/1.1";
    for (const auto& [name, value] : request.headers) {
      for (char c : name) FUZZ_ASSERT(!(c >= 'A' && c <= 'Z'));
      again += "\r\n" + name + ": " + value;
    }
    // Re-written (without line-break characters inside), the head reads back the same.
    bool breaks = request.target.find_first_of("\r\n") != std::string::npos;
    for (const auto& [name, value] : request.headers)
      breaks |= (name + value).find_first_of("\r\n") != std::string::npos;
    engine::DebuggingRequest reread;
    if (!breaks) {
      FUZZ_ASSERT(engine::ParseDebuggingRequestHead(again, &reread));
      FUZZ_ASSERT(reread.method == request.method && reread.target == request.target);
      FUZZ_ASSERT(reread.headers == request.headers);
    }
    // A Host taken names a host only: no user part, path or spaces around a loopback name.
    if (auto host = request.headers.find("host");
        host != request.headers.end() && engine::IsLoopbackHostHeader(host->second))
      FUZZ_ASSERT(host->second.find_first_of("@/ \\\t") == std::string::npos);
    // A head with an Origin is served only for an allowed origin; one without any page's header
    // always.
    const bool from_page = request.headers.contains("origin") || request.headers.contains("sec-fetch-site");
    if (!from_page) FUZZ_ASSERT(engine::IsDebuggingClientAllowed(request, {}));
    if (request.headers.contains("origin")) FUZZ_ASSERT(!engine::IsDebuggingClientAllowed(request, {}));
  }
  if (end == std::string_view::npos) return;
  bytes.remove_prefix(end + 4);
  net::WebSocketFrame frame;
  for (;;) {
    size_t consumed = 0;
    if (net::ReadWebSocketFrame(bytes, &frame, &consumed, net::kMaxWebSocketMessageBytes, true) !=
        net::WebSocketFrameResult::kFrame)
      return;
    FUZZ_ASSERT(consumed >= frame.payload.size() + 6 && consumed <= bytes.size());
    if (frame.opcode >= net::kWebSocketClose) FUZZ_ASSERT(frame.fin && frame.payload.size() <= 125);
    uint8_t mask[4];
    const size_t at = consumed - frame.payload.size() - 4;
    for (size_t i = 0; i < 4; ++i) mask[i] = static_cast<uint8_t>(bytes[at + i]);
    FUZZ_ASSERT(net::EncodeWebSocketFrame(frame.opcode, frame.payload, mask, frame.fin) == bytes.substr(0, consumed));
    bytes.remove_prefix(consumed);
  }
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_DEVELOPER_TOOLS_DEBUGGING_REQUEST_INPUT_H_
