/*
 * Runs a client WebSocket connection on a thread of its own: it connects over TCP or TLS, sends
 * the HTTP upgrade, checks the answer, then loops over incoming frames and queued outgoing ones.
 * Send and Close only encode a frame, queue it under a lock and wake the thread through a pipe;
 * the thread does the socket's reads and writes. Results go back as events posted to the task
 * runner the connection was made on. An opened event follows a good handshake, a closed event is
 * the last, and events still queued when the connection is destroyed are dropped.
 */
#include "engine/browser/page_websocket.h"

#include <fcntl.h>
#include <netdb.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "base/logging.h"

namespace engine {
namespace {

// The server appends this same fixed string to the key, so any change to it makes every handshake
// fail the accept check.
constexpr char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr size_t kMaxHandshakeBytes = 64 * 1024;

std::string Base64(const unsigned char* bytes, size_t size) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock writes:
  // 16 bytes need 24 + 1, and the resize below cuts the NUL off.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
  out.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return out;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Strict check, used for text messages and close reasons; an empty text passes.
bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    uint32_t point;
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      point = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      point = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      point = c & 0x07;
    } else {
      return false;
    }
    // `i + extra` is the index of the sequence's last byte, so a character cut off by the end of
    // the text is refused.
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    // Refuses values written longer than needed, surrogates and anything past U+10FFFF. For
    // example, C0 80 decodes to 0, which is below 0x80 and so had no right to two bytes.
    if ((extra == 1 && point < 0x80) || (extra == 2 && point < 0x800) ||
        (extra == 3 && (point < 0x10000 || point > 0x10FFFF)) || (point >= 0xD800 && point <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

// The headers the connection writes itself.
bool IsConnectionHeader(const std::string& lower) {
  return lower == "host" || lower == "upgrade" || lower == "connection" || lower == "sec-websocket-key" ||
         lower == "sec-websocket-version" || lower == "sec-websocket-extensions" || lower == "content-length" ||
         lower == "transfer-encoding";
}

// A name and value that make one header line and nothing more.
bool IsHeaderLine(const std::string& name, const std::string& value) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && !std::strchr("!#$%&'*+-.^_`|~", c)) return false;
  // The length 3 is given so that the NUL counts as one of the characters searched for instead of
  // ending the literal.
  return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

// The headers sent when Params carries no list of its own. Origin is put in even when empty, the
// others only when set.
std::vector<std::pair<std::string, std::string>> WebSocketConnection::HandshakeHeaders(const Params& params) {
  std::vector<std::pair<std::string, std::string>> headers = {{"Origin", params.origin}};
  if (!params.protocols.empty()) headers.emplace_back("Sec-WebSocket-Protocol", params.protocols);
  if (!params.cookie_line.empty()) headers.emplace_back("Cookie", params.cookie_line);
  if (!params.user_agent.empty()) headers.emplace_back("User-Agent", params.user_agent);
  return headers;
}

// Held by the connection, its thread and each posted event, so an event that runs after the
// connection's end still finds valid memory. `lock` guards `outgoing` and `close_queued`.
struct WebSocketConnection::Shared {
  Params params;
  Events events;
  std::shared_ptr<base::SequencedTaskRunner> runner;
  bool alive = true;  // the runner's sequence only
  std::mutex lock;
  std::deque<std::string> outgoing;
  bool close_queued = false;
  // Read end, then write end; both are -1 when the pipe could not be made.
  int wake[2] = {-1, -1};
  std::atomic<bool> stop{false};
};

WebSocketConnection::WebSocketConnection(Params params, Events events) : shared_(std::make_shared<Shared>()) {
  shared_->params = std::move(params);
  shared_->events = std::move(events);
  shared_->runner = base::GetCurrentSequencedTaskRunner();
  // Non-blocking at both ends: a full pipe cannot stall the owner, and the thread's drain loop
  // ends once the pipe is empty.
  if (::pipe2(shared_->wake, O_CLOEXEC | O_NONBLOCK) != 0) shared_->wake[0] = shared_->wake[1] = -1;
  // Started last, because Run reads the shared state at once.
  thread_ = std::thread(&WebSocketConnection::Run, this);
}

// Must run on the runner's sequence, where `alive` is read without a lock. `stop` is set before
// the wake byte so that the woken thread sees it, and the pipe is closed only after the join
// because the thread polls it until then.
WebSocketConnection::~WebSocketConnection() {
  shared_->alive = false;
  shared_->stop = true;
  if (shared_->wake[1] >= 0) (void)!::write(shared_->wake[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  for (int fd : shared_->wake)
    if (fd >= 0) ::close(fd);
}

// SHA-1 of the key and the fixed string, in base64: 20 bytes of digest give 28 characters.
std::string WebSocketConnection::AcceptKey(const std::string& key) {
  const std::string text = key + kAcceptGuid;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr);
  return Base64(digest, size);
}

std::string WebSocketConnection::EncodeFrame(uint8_t opcode, std::string_view payload, const uint8_t mask[4]) {
  std::string frame;
  // 0x80 is the final-fragment bit: every message goes out as a single frame.
  frame.push_back(static_cast<char>(0x80 | opcode));
  const uint64_t size = payload.size();
  // The length takes the shortest form, and 0x80 beside it marks the payload as masked. 125 fits
  // in the one byte; 300 is written as 126, then 0x01 0x2C; from 65536 on it is 127, then eight
  // bytes, high byte first.
  if (size < 126) {
    frame.push_back(static_cast<char>(0x80 | size));
  } else if (size <= 0xFFFF) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(size >> 8));
    frame.push_back(static_cast<char>(size & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((size >> shift) & 0xFF));
  }
  frame.append(reinterpret_cast<const char*>(mask), 4);
  const size_t at = frame.size();
  frame.append(payload);
  // The receiver undoes this by XOR with the same four bytes, sent just before the payload.
  for (size_t i = 0; i < payload.size(); ++i) frame[at + i] = static_cast<char>(frame[at + i] ^ mask[i % 4]);
  return frame;
}

// Takes one frame off the front of `bytes`. Returns 1 with `frame` filled, 0 when more bytes are
// needed, or -1 when the server broke the protocol; `bytes` changes only on 1, so the caller can
// append and try again.
int WebSocketConnection::DecodeFrame(std::string* bytes, Frame* frame) {
  if (bytes->size() < 2) return 0;
  const auto first = static_cast<unsigned char>((*bytes)[0]);
  const auto second = static_cast<unsigned char>((*bytes)[1]);
  if (first & 0x70) return -1;  // no extension was agreed
  if (second & 0x80) return -1;  // a server's frames are never masked
  const uint8_t opcode = first & 0x0F;
  const bool fin = first & 0x80;
  const bool control = opcode >= 0x8;
  // Leaves 0 to 2 (continuation, text, binary) and 8 to 10 (close, ping, pong).
  if ((opcode > 0x2 && opcode < 0x8) || opcode > 0xA) return -1;
  uint64_t size = second & 0x7F;
  size_t at = 2;
  if (size == 126) {
    if (bytes->size() < 4) return 0;
    size = (static_cast<uint64_t>(static_cast<unsigned char>((*bytes)[2])) << 8) | static_cast<unsigned char>((*bytes)[3]);
    at = 4;
  } else if (size == 127) {
    if (bytes->size() < 10) return 0;
    size = 0;
    for (size_t i = 2; i < 10; ++i) size = (size << 8) | static_cast<unsigned char>((*bytes)[i]);
    at = 10;
  }
  // Control frames may come between the fragments of a message, so they must be whole and short
  // themselves.
  if (control && (!fin || size > 125)) return -1;
  // Tested before waiting for the payload, so a huge announced length ends the connection instead
  // of growing the buffer.
  if (size > kMaxWebSocketMessageBytes) return -1;
  if (bytes->size() - at < size) return 0;
  frame->fin = fin;
  frame->opcode = opcode;
  frame->payload = bytes->substr(at, size);
  bytes->erase(0, at + size);
  return 1;
}

void WebSocketConnection::Send(bool binary, std::string data) {
  uint8_t mask[4];
  RAND_bytes(mask, 4);
  {
    std::lock_guard guard(shared_->lock);
    // Nothing may follow a close frame, so a message sent after Close is dropped without a report.
    if (shared_->close_queued) return;
    shared_->outgoing.push_back(EncodeFrame(binary ? 0x2 : 0x1, data, mask));
  }
  // The byte's value is unused; it only ends the thread's poll. A write that fails because the
  // pipe is full does no harm, as the pipe is then readable already.
  if (shared_->wake[1] >= 0) (void)!::write(shared_->wake[1], "x", 1);
}

// Code 0 sends an empty close frame and ignores `reason`. Otherwise the code leads, high byte
// first: 1000 becomes 0x03 0xE8. Only the first call counts, and the closed event comes later,
// from the thread.
void WebSocketConnection::Close(int32_t code, std::string reason) {
  std::string payload;
  if (code) {
    payload.push_back(static_cast<char>((code >> 8) & 0xFF));
    payload.push_back(static_cast<char>(code & 0xFF));
    payload += reason;
  }
  uint8_t mask[4];
  RAND_bytes(mask, 4);
  {
    std::lock_guard guard(shared_->lock);
    if (shared_->close_queued) return;
    shared_->close_queued = true;
    shared_->outgoing.push_back(EncodeFrame(0x8, payload, mask));
  }
  if (shared_->wake[1] >= 0) (void)!::write(shared_->wake[1], "x", 1);
}

namespace {

// The socket, plain or under TLS.
class Transport {
 public:
  // SSL_set_fd does not hand over the descriptor, so it is closed here separately, after the TLS
  // objects that use it.
  ~Transport() {
    if (ssl_) SSL_free(ssl_);
    if (context_) SSL_CTX_free(context_);
    if (fd_ >= 0) ::close(fd_);
  }
  bool Connect(const PageUrl& url, std::string* error) {
    const bool secure = url.scheme() == "wss";
    std::string host = url.host(), port = secure ? "443" : "80";
    // "host:port", "[v6]:port".
    if (!host.empty() && host[0] == '[') {
      // "[::1]:8080" gives host "::1" and port "8080"; without a port the scheme's default stays.
      const size_t end = host.find(']');
      if (end == std::string::npos) return Fail("bad host", error);
      if (end + 1 < host.size() && host[end + 1] == ':') port = host.substr(end + 2);
      host = host.substr(1, end - 1);
    } else if (const size_t colon = host.rfind(':'); colon != std::string::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
      return Fail("the host's name could not be resolved", error);
    // The resolved addresses are tried in order, and the first that accepts is kept.
    for (addrinfo* at = found; at; at = at->ai_next) {
      fd_ = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
      if (fd_ < 0) continue;
      if (::connect(fd_, at->ai_addr, at->ai_addrlen) == 0) break;
      ::close(fd_);
      fd_ = -1;
    }
    freeaddrinfo(found);
    if (fd_ < 0) return Fail("the connection was refused", error);
    if (!secure) return true;
    context_ = SSL_CTX_new(TLS_client_method());
    if (!context_) return Fail("TLS is unavailable", error);
    SSL_CTX_set_default_verify_paths(context_);
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(context_);
    // The name is set twice for two uses: here it tells the server which certificate to present,
    // and SSL_set1_host makes verification compare that certificate with it. Both must precede
    // SSL_connect.
    SSL_set_tlsext_host_name(ssl_, host.c_str());
    SSL_set1_host(ssl_, host.c_str());
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) return Fail("the TLS handshake failed", error);
    return true;
  }
  int fd() const { return fd_; }
  // Bytes already decrypted inside the TLS layer, which a poll of the socket does not report.
  bool Pending() const { return ssl_ && SSL_pending(ssl_) > 0; }
  bool WriteAll(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t wrote = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                                 : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (wrote <= 0) {
        if (!ssl_ && errno == EINTR) continue;
        return false;
      }
      bytes.remove_prefix(static_cast<size_t>(wrote));
    }
    return true;
  }
  // Bytes read (0 at the end, negative on failure).
  ssize_t Read(char* buffer, size_t size) {
    for (;;) {
      const ssize_t read = ssl_ ? SSL_read(ssl_, buffer, static_cast<int>(size)) : ::recv(fd_, buffer, size, 0);
      if (read < 0 && !ssl_ && errno == EINTR) continue;
      return read;
    }
  }

 private:
  bool Fail(const char* why, std::string* error) {
    *error = why;
    return false;
  }
  int fd_ = -1;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
};

}  // namespace

void WebSocketConnection::Run() {
  std::shared_ptr<Shared> shared = shared_;
  // `alive` is tested when the task runs, not when it is posted, so events already on their way
  // are dropped too.
  auto post = [shared](Event event) {
    shared->runner->PostTask(base::SourceLocation::Current(),
                             base::BindOnce(
                                 [](std::shared_ptr<Shared> shared, Event event) {
                                   if (shared->alive) shared->events(std::move(event));
                                 },
                                 shared, std::move(event)));
  };
  // `clean` is true only when the server's close frame arrived; other ends pass false.
  auto closed = [&](bool clean, int32_t code, std::string reason) {
    Event event{Event::kClosed};
    event.clean = clean;
    event.code = code;
    event.reason = std::move(reason);
    post(std::move(event));
  };
  const Params& params = shared->params;
  Transport transport;
  std::string error;
  if (!transport.Connect(params.url, &error)) {
    LOG(INFO) << "WebSocket to " << params.url.spec() << " failed: " << error;
    return closed(false, 1006, std::string());
  }
  unsigned char raw_key[16];
  RAND_bytes(raw_key, sizeof raw_key);
  const std::string key = Base64(raw_key, sizeof raw_key);
  std::string path = params.url.path().empty() ? "/" : params.url.path();
  if (!params.url.query().empty()) path += "?" + params.url.query();
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + params.url.host() +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                        "\r\nSec-WebSocket-Version: 13\r\n";
  // A given header list replaces the default one, so the protocols offered are then read from the
  // header really sent. The server's choice is checked against this below.
  std::string protocols = params.headers ? std::string() : params.protocols;
  for (const auto& [name, value] : params.headers ? *params.headers : HandshakeHeaders(params)) {
    const std::string lower = Lower(name);
    // Headers written above are skipped so that they do not appear twice, and a pair that would
    // not make one line is left out.
    if (IsConnectionHeader(lower) || !IsHeaderLine(name, value)) continue;
    if (lower == "sec-websocket-protocol") protocols = value;
    request += name + ": " + value + "\r\n";
  }
  request += "\r\n";
  if (!transport.WriteAll(request)) return closed(false, 1006, std::string());
  // The server's answer: 101 with the upgrade and the key's accept value.
  std::string buffer;
  char chunk[16384];
  size_t head_end = std::string::npos;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    // Bounds an answer whose head never ends, and looks at `stop` between reads.
    if (buffer.size() > kMaxHandshakeBytes || shared->stop) return closed(false, 1006, std::string());
    const ssize_t read = transport.Read(chunk, sizeof chunk);
    if (read <= 0) return closed(false, 1006, std::string());
    buffer.append(chunk, static_cast<size_t>(read));
  }
  const std::string head = buffer.substr(0, head_end);
  // What came after the head is already the start of the first frames, so it stays in the buffer.
  buffer.erase(0, head_end + 4);
  std::string protocol, accept, upgrade, connection, extensions;
  size_t line_end = head.find("\r\n");
  const std::string status = head.substr(0, line_end);
  // `at` points at the CRLF before each line, hence the steps of 2. A header given twice keeps its
  // last value.
  for (size_t at = line_end; at != std::string::npos && at < head.size();) {
    const size_t next = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    at = next;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = Lower(Trim(line.substr(0, colon)));
    const std::string value = Trim(line.substr(colon + 1));
    if (name == "sec-websocket-accept") accept = value;
    if (name == "sec-websocket-protocol") protocol = value;
    if (name == "sec-websocket-extensions") extensions = value;
    if (name == "upgrade") upgrade = Lower(value);
    if (name == "connection") connection = Lower(value);
  }
  // Choosing no protocol is allowed. Otherwise the choice must equal one offered: for "chat, v2"
  // and an answer of "v2", the second pass trims the space and matches.
  bool offered = protocol.empty();
  for (size_t at = 0; !offered && at <= protocols.size();) {
    size_t comma = protocols.find(',', at);
    if (comma == std::string::npos) comma = protocols.size();
    offered = Trim(protocols.substr(at, comma - at)) == protocol;
    at = comma + 1;
  }
  // The accept value shows that the server answered this very key. Any extension is refused
  // because none was offered and DecodeFrame could not read its frames.
  if (status.find(" 101") == std::string::npos || upgrade != "websocket" ||
      connection.find("upgrade") == std::string::npos || accept != AcceptKey(key) || !extensions.empty() || !offered) {
    LOG(INFO) << "WebSocket to " << params.url.spec() << " refused: " << status;
    return closed(false, 1006, std::string());
  }
  {
    Event opened{Event::kOpened};
    opened.data = protocol;
    post(std::move(opened));
  }
  std::string message;
  // 0 while no message is under way; otherwise the opcode of its first fragment, as continuations
  // carry 0.
  uint8_t message_opcode = 0;
  bool close_sent = false;
  // Writes at once from the thread, past the queue that Close uses.
  auto send_close = [&](int32_t code, std::string_view reason) {
    std::string payload;
    payload.push_back(static_cast<char>((code >> 8) & 0xFF));
    payload.push_back(static_cast<char>(code & 0xFF));
    payload += reason;
    uint8_t mask[4];
    RAND_bytes(mask, 4);
    close_sent = true;
    transport.WriteAll(EncodeFrame(0x8, payload, mask));
  };
  for (;;) {
    // Whole frames already read.
    Frame frame;
    int decoded;
    while ((decoded = DecodeFrame(&buffer, &frame)) == 1) {
      if (frame.opcode == 0x9) {
        uint8_t mask[4];
        RAND_bytes(mask, 4);
        // A ping is answered with its own payload. `message` is untouched, so a ping between
        // fragments is harmless.
        transport.WriteAll(EncodeFrame(0xA, frame.payload, mask));
        continue;
      }
      if (frame.opcode == 0xA) continue;
      if (frame.opcode == 0x8) {
        // 1005 reports a close frame without a code. A payload of one byte cannot hold a code and
        // is an error.
        int32_t code = 1005;
        std::string reason;
        if (frame.payload.size() == 1) return closed(false, 1002, std::string());
        if (frame.payload.size() >= 2) {
          code = (static_cast<unsigned char>(frame.payload[0]) << 8) | static_cast<unsigned char>(frame.payload[1]);
          reason = frame.payload.substr(2);
          if (!IsUtf8(reason)) return closed(false, 1007, std::string());
        }
        // Answers the server's close unless ours went first. 1005 may not be sent in a frame, so
        // 1000 goes instead.
        if (!close_sent) send_close(code == 1005 ? 1000 : code, std::string_view());
        return closed(true, code, std::move(reason));
      }
      // Data: a message whole, or its first fragment, or a continuation of one.
      if ((frame.opcode == 0x0) == (message_opcode == 0)) {
        send_close(1002, "");
        return closed(false, 1002, std::string());
      }
      if (frame.opcode != 0x0) message_opcode = frame.opcode;
      // DecodeFrame bounds one frame; this bounds the sum of a message's fragments.
      if (message.size() + frame.payload.size() > kMaxWebSocketMessageBytes) {
        send_close(1009, "");
        return closed(false, 1009, std::string());
      }
      message += frame.payload;
      if (!frame.fin) continue;
      // Checked on the whole message because a character may be split between two fragments.
      if (message_opcode == 0x1 && !IsUtf8(message)) {
        send_close(1007, "");
        return closed(false, 1007, std::string());
      }
      Event event{Event::kMessage};
      event.binary = message_opcode == 0x2;
      event.data = std::move(message);
      post(std::move(event));
      message.clear();
      message_opcode = 0;
    }
    if (decoded < 0) {
      send_close(1002, "");
      return closed(false, 1002, std::string());
    }
    // With decrypted bytes waiting, poll could sleep although there is data to read, so the loop
    // goes straight to Read.
    if (!transport.Pending()) {
      pollfd fds[2] = {{transport.fd(), POLLIN, 0}, {shared->wake[0], POLLIN, 0}};
      if (::poll(fds, shared->wake[0] >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return closed(false, 1006, std::string());
      if (fds[1].revents & POLLIN) {
        char drain[64];
        // Drained before the queue is taken: a frame queued after the swap writes a new byte, so
        // the next poll returns for it.
        while (::read(shared->wake[0], drain, sizeof drain) > 0) {
        }
      }
      // The owner is being destroyed, so no closed event is posted.
      if (shared->stop) return;
      std::deque<std::string> frames;
      {
        std::lock_guard guard(shared->lock);
        // Swapped out under the lock and written outside it, so a slow server does not hold up
        // Send.
        frames.swap(shared->outgoing);
      }
      for (const std::string& bytes : frames) {
        // 0x88 opens a frame queued by Close; noting it keeps the server's reply from being
        // answered with a second close.
        if (static_cast<unsigned char>(bytes[0]) == (0x80 | 0x8)) close_sent = true;
        if (!transport.WriteAll(bytes)) return closed(false, 1006, std::string());
      }
      // Only the wake pipe fired; reading now would block until the server sends something.
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    }
    const ssize_t read = transport.Read(chunk, sizeof chunk);
    // The stream ended or failed without a close frame, which is reported as 1006.
    if (read <= 0) return closed(false, 1006, std::string());
    buffer.append(chunk, static_cast<size_t>(read));
  }
}

}  // namespace engine
