#include "net/websocket/websocket_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "net/base/net_errors.h"
#include "net/websocket/websocket_frames.h"

namespace net {
namespace {

constexpr size_t kMaxHandshakeBytes = 64 * 1024;
constexpr size_t kReadChunk = 64 * 1024;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::string();
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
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
  return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

struct WsUrl {
  bool secure = false;
  std::string host;       // IPv6 without brackets
  uint16_t port = 0;
  std::string authority;  // as the Host header names it
  std::string target;     // path and query
};

std::optional<WsUrl> ParseWsUrl(std::string_view url) {
  WsUrl out;
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string scheme = Lower(std::string(url.substr(0, colon)));
  if (scheme != "ws" && scheme != "wss") return std::nullopt;
  out.secure = scheme == "wss";
  std::string_view rest = url.substr(colon + 3);
  const size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (const size_t hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  out.target = tail.empty() || tail[0] != '/' ? "/" + std::string(tail) : std::string(tail);
  std::string_view port_text;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      port_text = authority.substr(close + 2);
    }
  } else {
    const size_t port_at = authority.rfind(':');
    out.host = std::string(authority.substr(0, port_at));
    if (port_at != std::string_view::npos) port_text = authority.substr(port_at + 1);
  }
  if (out.host.empty()) return std::nullopt;
  out.port = out.secure ? 443 : 80;
  if (!port_text.empty()) {
    unsigned long port = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + static_cast<unsigned long>(c - '0');
      if (port > 65535) return std::nullopt;
    }
    if (port == 0) return std::nullopt;
    out.port = static_cast<uint16_t>(port);
  }
  out.authority = std::string(authority);
  return out;
}

std::string EndpointText(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return std::string();
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
  }
  if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
  }
  return std::string();
}

std::string CertificateDer(X509* certificate) {
  unsigned char* bytes = nullptr;
  const int size = i2d_X509(certificate, &bytes);
  if (size <= 0) return std::string();
  std::string der(reinterpret_cast<char*>(bytes), static_cast<size_t>(size));
  OPENSSL_free(bytes);
  return der;
}

}  // namespace

struct WebSocketClient::Shared {
  Params params;
  Events events;
  std::shared_ptr<base::SequencedTaskRunner> runner;
  bool alive = true;  // the runner's sequence only
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::string> outgoing;
  bool close_queued = false;
  std::optional<std::pair<int32_t, Headers>> provided;  // ProvideHeaders' answer
  // Writes to the connection: the thread's, and (for an open ws: connection, whose socket is then
  // `direct_fd`) Send's own when nothing waits in `outgoing`.
  std::mutex write_lock;
  int direct_fd = -1;
  int wake[2] = {-1, -1};
  std::atomic<bool> stop{false};

  void Wake() {
    if (wake[1] >= 0) (void)!::write(wake[1], "x", 1);
  }
  void Post(Event event) {
    runner->PostTask(base::SourceLocation::Current(),
                     base::BindOnce(
                         [](std::shared_ptr<Shared> shared, Event event) {
                           if (shared->alive) shared->events(std::move(event));
                         },
                         SharedFromThis(), std::move(event)));
  }
  std::shared_ptr<Shared> SharedFromThis() { return self.lock(); }
  std::weak_ptr<Shared> self;
};

namespace {

// The socket, plain or under TLS; blocking, on the connection's thread.
class Transport {
 public:
  explicit Transport(WebSocketClient::Shared* shared) : shared_(shared) {}
  ~Transport() {
    if (ssl_) SSL_free(ssl_);
    if (context_) SSL_CTX_free(context_);
    if (fd_ >= 0) ::close(fd_);
  }

  // The server of `url`, directly or through the first proxy that connects.
  int32_t Connect(const WsUrl& url) {
    const std::vector<ProxyServer>& proxies = shared_->params.proxies;
    int32_t error = kErrProxyConnectionFailed;
    if (proxies.empty()) return ConnectDirect(url);
    for (const ProxyServer& proxy : proxies) {
      if (shared_->stop) return kErrAborted;
      if (proxy.scheme == ProxyServer::Scheme::kDirect) {
        error = ConnectDirect(url);
      } else if (proxy.scheme == ProxyServer::Scheme::kHttp) {
        error = ConnectThroughHttpProxy(url, proxy);
      } else {
        LOG(INFO) << "WebSocket connections do not go through " << proxy.ToPacString();
        continue;
      }
      if (error == kOk || error == kErrTunnelConnectionFailed) break;
    }
    return error;
  }

  int fd() const { return fd_; }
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
  int32_t Resolve(const std::string& host, std::vector<std::string>* addresses) {
    in6_addr address6;
    in_addr address4;
    if (inet_pton(AF_INET, host.c_str(), &address4) == 1 || inet_pton(AF_INET6, host.c_str(), &address6) == 1) {
      addresses->push_back(host);
      return kOk;
    }
    const HostLookupHook& hook = shared_->params.host_lookup;
    const int32_t result = hook ? hook.Run(host, addresses) : SystemHostLookup(host, addresses);
    return result == kOk && addresses->empty() ? kErrNameNotResolved : result;
  }

  int32_t ConnectTcp(const std::string& host, uint16_t port) {
    std::vector<std::string> addresses;
    if (int32_t result = Resolve(host, &addresses); result != kOk) return result;
    for (const std::string& address : addresses) {
      if (shared_->stop) return kErrAborted;
      addrinfo hints{};
      hints.ai_socktype = SOCK_STREAM;
      hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
      addrinfo* found = nullptr;
      if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) continue;
      fd_ = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
      const bool connected = fd_ >= 0 && ::connect(fd_, found->ai_addr, found->ai_addrlen) == 0;
      freeaddrinfo(found);
      if (connected) {
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return kOk;
      }
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
    }
    return kErrConnectionRefused;
  }

  int32_t ConnectDirect(const WsUrl& url) {
    if (int32_t result = ConnectTcp(url.host, url.port); result != kOk) return result;
    return url.secure ? StartTls(url.host) : kOk;
  }

  int32_t ConnectThroughHttpProxy(const WsUrl& url, const ProxyServer& proxy) {
    if (ConnectTcp(proxy.host, proxy.port) != kOk) return kErrProxyConnectionFailed;
    const std::string target =
        (url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host) + ":" + std::to_string(url.port);
    if (!WriteAll("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n")) return kErrProxyConnectionFailed;
    // The proxy's answer, read a byte at a time so that nothing of the tunnel is taken.
    std::string head;
    char c;
    while (head.size() < kMaxHandshakeBytes && head.find("\r\n\r\n") == std::string::npos) {
      if (::recv(fd_, &c, 1, 0) != 1) return kErrTunnelConnectionFailed;
      head.push_back(c);
    }
    HttpResponseHead parsed;
    if (!ParseStatusLine(head.substr(0, head.find("\r\n")), &parsed) || parsed.status_code != 200)
      return kErrTunnelConnectionFailed;
    return url.secure ? StartTls(url.host) : kOk;
  }

  struct Check {
    Transport* transport;
    std::string host;
    int32_t verdict = kErrFailed;
  };

  // The handshake's verification: OpenSSL's (trust, dates, the name), then the verifier's.
  static int Verify(X509_STORE_CTX* store, void* data) {
    auto* check = static_cast<Check*>(data);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(store);
    in6_addr address6;
    in_addr address4;
    if (inet_pton(AF_INET, check->host.c_str(), &address4) == 1 || inet_pton(AF_INET6, check->host.c_str(), &address6) == 1)
      X509_VERIFY_PARAM_set1_ip_asc(param, check->host.c_str());
    else
      X509_VERIFY_PARAM_set1_host(param, check->host.c_str(), 0);
    const bool verified = X509_verify_cert(store) == 1;
    CertificateVerifyFacts facts;
    facts.host = check->host;
    facts.net_error =
        verified ? kOk : NetErrorFromCurlCode(CURLE_PEER_FAILED_VERIFICATION, X509_STORE_CTX_get_error(store));
    if (X509* leaf = X509_STORE_CTX_get0_cert(store)) facts.chain.push_back(CertificateDer(leaf));
    if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store))
      for (int i = 0; i < sk_X509_num(sent); ++i) {
        std::string der = CertificateDer(sk_X509_value(sent, i));
        if (facts.chain.empty() || der != facts.chain.front()) facts.chain.push_back(std::move(der));
      }
    if (verified) {
      if (STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(store))
        for (int i = 0; i < sk_X509_num(built); ++i) facts.verified_chain.push_back(CertificateDer(sk_X509_value(built, i)));
      facts.is_issued_by_known_root = true;
    }
    const CertificateVerifyHook& verifier = check->transport->shared_->params.verifier;
    if (!verifier) {
      check->verdict = facts.net_error;
      return verified ? 1 : 0;
    }
    // The verifier answers on some other thread; this one waits, unless the client goes first.
    struct Answer {
      std::mutex lock;
      std::condition_variable done;
      std::optional<int32_t> verdict;
    };
    auto answer = std::make_shared<Answer>();
    verifier.Run(facts, base::BindOnce(
                            [](std::shared_ptr<Answer> answer, int32_t verdict) {
                              std::lock_guard hold(answer->lock);
                              answer->verdict = verdict;
                              answer->done.notify_all();
                            },
                            answer));
    std::unique_lock hold(answer->lock);
    while (!answer->verdict && !check->transport->shared_->stop)
      answer->done.wait_for(hold, std::chrono::milliseconds(50));
    check->verdict = answer->verdict.value_or(kErrAborted);
    return check->verdict == kOk ? 1 : 0;
  }

  int32_t StartTls(const std::string& host) {
    context_ = SSL_CTX_new(TLS_client_method());
    if (!context_) return kErrSslProtocolError;
    if (!PrepareTlsClientContext(context_, shared_->params.tls)) return kErrSslVersionOrCipherMismatch;
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    Check check{this, host};
    SSL_CTX_set_cert_verify_callback(context_, &Transport::Verify, &check);
    ssl_ = SSL_new(context_);
    in6_addr address6;
    in_addr address4;
    if (inet_pton(AF_INET, host.c_str(), &address4) != 1 && inet_pton(AF_INET6, host.c_str(), &address6) != 1)
      SSL_set_tlsext_host_name(ssl_, host.c_str());
    SSL_set_fd(ssl_, fd_);
    const int connected = SSL_connect(ssl_);
    SSL_CTX_set_cert_verify_callback(context_, nullptr, nullptr);
    if (connected == 1) return kOk;
    return check.verdict != kOk ? check.verdict : kErrSslProtocolError;
  }

  WebSocketClient::Shared* shared_;
  int fd_ = -1;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
};

void Run(std::shared_ptr<WebSocketClient::Shared> shared);

}  // namespace

std::string WebSocketClient::HandshakeRequest(const Params& params, const std::string& key) {
  std::optional<WsUrl> url = ParseWsUrl(params.url);
  if (!url) return std::string();
  std::string request = "GET " + url->target + " HTTP/1.1\r\nHost: " + url->authority +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                        "\r\nSec-WebSocket-Version: 13\r\n";
  for (const auto& [name, value] : params.headers) {
    if (IsConnectionHeader(Lower(name)) || !IsHeaderLine(name, value)) continue;
    request += name + ": " + value + "\r\n";
  }
  return request + "\r\n";
}

WebSocketClient::WebSocketClient(Params params, Events events) : shared_(std::make_shared<Shared>()) {
  shared_->self = shared_;
  shared_->params = std::move(params);
  shared_->events = std::move(events);
  shared_->runner = base::GetCurrentSequencedTaskRunner();
  if (::pipe2(shared_->wake, O_CLOEXEC | O_NONBLOCK) != 0) shared_->wake[0] = shared_->wake[1] = -1;
  thread_ = std::thread(&Run, shared_);
}

WebSocketClient::~WebSocketClient() {
  shared_->alive = false;
  shared_->stop = true;
  shared_->changed.notify_all();
  shared_->Wake();
  if (thread_.joinable()) thread_.join();
  for (int fd : shared_->wake)
    if (fd >= 0) ::close(fd);
}

void WebSocketClient::ProvideHeaders(int32_t net_error, Headers headers) {
  {
    std::lock_guard guard(shared_->lock);
    if (shared_->provided) return;
    shared_->provided.emplace(net_error, std::move(headers));
  }
  shared_->changed.notify_all();
}

void WebSocketClient::Send(bool binary, std::string data) {
  uint8_t mask[4];
  RAND_bytes(mask, 4);
  std::string frame = EncodeWebSocketFrame(binary ? kWebSocketBinary : kWebSocketText, data, mask);
  {
    std::lock_guard guard(shared_->lock);
    if (shared_->close_queued) return;
    // A plain connection with nothing queued takes the frame at once, as far as its socket does
    // without waiting; the thread writes the rest.
    if (shared_->direct_fd >= 0 && shared_->outgoing.empty()) {
      std::unique_lock writing(shared_->write_lock, std::try_to_lock);
      if (writing.owns_lock()) {
        const ssize_t wrote = ::send(shared_->direct_fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (wrote == static_cast<ssize_t>(frame.size())) return;
        if (wrote > 0) frame.erase(0, static_cast<size_t>(wrote));
      }
    }
    shared_->outgoing.push_back(std::move(frame));
  }
  shared_->Wake();
}

void WebSocketClient::Close(int32_t code, std::string reason) {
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
    shared_->outgoing.push_back(EncodeWebSocketFrame(kWebSocketClose, payload, mask));
  }
  shared_->Wake();
}

namespace {

void Run(std::shared_ptr<WebSocketClient::Shared> shared) {
  using Event = WebSocketClient::Event;
  auto closed = [&](bool clean, int32_t code, std::string reason, int32_t net_error = kOk) {
    Event event{Event::kClosed};
    event.clean = clean;
    event.code = code;
    event.reason = std::move(reason);
    event.net_error = net_error;
    shared->Post(std::move(event));
  };
  const WebSocketClient::Params& params = shared->params;
  std::optional<WsUrl> url = ParseWsUrl(params.url);
  if (!url) return closed(false, kWebSocketCloseAbnormal, std::string(), kErrInvalidUrl);
  Transport transport(shared.get());
  if (int32_t error = transport.Connect(*url); error != kOk) {
    LOG(INFO) << "WebSocket to " << params.url << " failed: " << ErrorToString(error);
    return closed(false, kWebSocketCloseAbnormal, std::string(), error);
  }
  WebSocketClient::Headers headers = params.headers;
  if (params.ask_headers) {
    Event asking{Event::kSendingHeaders};
    asking.headers = headers;
    shared->Post(std::move(asking));
    std::unique_lock hold(shared->lock);
    shared->changed.wait(hold, [&] { return shared->provided.has_value() || shared->stop.load(); });
    if (shared->stop) return;
    if (shared->provided->first != kOk) {
      const int32_t error = shared->provided->first;
      hold.unlock();
      return closed(false, kWebSocketCloseAbnormal, std::string(), error);
    }
    headers = std::move(shared->provided->second);
  }
  std::string protocols;
  for (const auto& [name, value] : headers)
    if (Lower(name) == "sec-websocket-protocol") protocols = value;
  const std::string key = NewWebSocketKey();
  WebSocketClient::Params sent;
  sent.url = params.url;
  sent.headers = std::move(headers);
  if (!transport.WriteAll(WebSocketClient::HandshakeRequest(sent, key)))
    return closed(false, kWebSocketCloseAbnormal, std::string(), kErrConnectionReset);
  // The server's answer: 101 with the upgrade and the key's accept value.
  std::string buffer;
  std::string chunk(kReadChunk, '\0');
  size_t head_end = std::string::npos;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > kMaxHandshakeBytes || shared->stop)
      return closed(false, kWebSocketCloseAbnormal, std::string(), kErrInvalidHttpResponse);
    const ssize_t read = transport.Read(chunk.data(), chunk.size());
    if (read <= 0) return closed(false, kWebSocketCloseAbnormal, std::string(), kErrEmptyResponse);
    buffer.append(chunk.data(), static_cast<size_t>(read));
  }
  HttpResponseHeadBuilder builder;
  for (size_t at = 0; at <= head_end + 2;) {
    const size_t next = buffer.find("\r\n", at);
    builder.AddLine(std::string_view(buffer).substr(at, next - at));
    at = next + 2;
  }
  buffer.erase(0, head_end + 4);
  if (builder.state() != HttpResponseHeadBuilder::State::kComplete)
    return closed(false, kWebSocketCloseAbnormal, std::string(), kErrInvalidHttpResponse);
  HttpResponseHead head = builder.TakeHead();
  std::string protocol, accept, upgrade, connection, extensions;
  for (const auto& [name, value] : head.headers) {
    const std::string lower = Lower(name);
    if (lower == "sec-websocket-accept") accept = value;
    if (lower == "sec-websocket-protocol") protocol = value;
    if (lower == "sec-websocket-extensions") extensions = value;
    if (lower == "upgrade") upgrade = Lower(value);
    if (lower == "connection") connection = Lower(value);
  }
  const std::string endpoint = EndpointText(transport.fd());
  if (head.status_code != 101) {
    LOG(INFO) << "WebSocket to " << params.url << " refused: " << head.status_line;
    Event refused{Event::kRefused};
    refused.response = std::move(head);
    refused.remote_endpoint = endpoint;
    shared->Post(std::move(refused));
    return closed(false, kWebSocketCloseAbnormal, std::string(), kErrInvalidHttpResponse);
  }
  bool offered = protocol.empty();
  for (size_t at = 0; !offered && at <= protocols.size();) {
    size_t comma = protocols.find(',', at);
    if (comma == std::string::npos) comma = protocols.size();
    offered = Trim(std::string_view(protocols).substr(at, comma - at)) == protocol;
    at = comma + 1;
  }
  if (upgrade != "websocket" || connection.find("upgrade") == std::string::npos || accept != WebSocketAcceptKey(key) ||
      !extensions.empty() || !offered) {
    LOG(INFO) << "WebSocket to " << params.url << ": the server's upgrade is not valid";
    return closed(false, kWebSocketCloseAbnormal, std::string(), kErrInvalidHttpResponse);
  }
  {
    Event opened{Event::kOpened};
    opened.data = protocol;
    opened.response = std::move(head);
    opened.remote_endpoint = endpoint;
    shared->Post(std::move(opened));
  }
  std::string message;
  uint8_t message_opcode = 0;
  bool close_sent = false;
  // Writes what Send and Close queued, then `bytes`; false when the connection broke.
  auto write = [&](std::string_view bytes) {
    std::lock_guard writing(shared->write_lock);
    std::deque<std::string> frames;
    bool closing;
    {
      std::lock_guard guard(shared->lock);
      frames.swap(shared->outgoing);
      closing = shared->close_queued;
    }
    for (const std::string& frame : frames)
      if (!transport.WriteAll(frame)) return false;
    if (closing) close_sent = true;
    return bytes.empty() || transport.WriteAll(bytes);
  };
  // A plain connection lets Send write itself from now on, until the thread ends.
  struct DirectWrites {
    WebSocketClient::Shared* shared;
    ~DirectWrites() {
      std::lock_guard writing(shared->write_lock);
      std::lock_guard guard(shared->lock);
      shared->direct_fd = -1;
    }
  } direct{shared.get()};
  if (!url->secure) {
    std::lock_guard writing(shared->write_lock);
    std::lock_guard guard(shared->lock);
    shared->direct_fd = transport.fd();
  }
  auto send_close = [&](int32_t code) {
    std::string payload;
    payload.push_back(static_cast<char>((code >> 8) & 0xFF));
    payload.push_back(static_cast<char>(code & 0xFF));
    uint8_t mask[4];
    RAND_bytes(mask, 4);
    write(std::string_view());
    close_sent = true;
    write(EncodeWebSocketFrame(kWebSocketClose, payload, mask));
  };
  // Ends with a close of our own, `code`, and no closing handshake awaited.
  auto fail = [&](int32_t code) {
    send_close(code);
    closed(false, code, std::string());
  };
  const size_t max_message = std::min(params.max_message_bytes, kMaxWebSocketMessageBytes);
  size_t read_at = 0;  // the first byte of `buffer` not read yet
  for (;;) {
    // Whole frames already read.
    WebSocketFrame frame;
    WebSocketFrameResult result;
    size_t consumed = 0;
    while ((result = ReadWebSocketFrame(std::string_view(buffer).substr(read_at), &frame, &consumed, max_message)) ==
           WebSocketFrameResult::kFrame) {
      read_at += consumed;
      if (frame.opcode == kWebSocketPing) {
        uint8_t mask[4];
        RAND_bytes(mask, 4);
        write(EncodeWebSocketFrame(kWebSocketPong, frame.payload, mask));
        continue;
      }
      if (frame.opcode == kWebSocketPong) continue;
      if (frame.opcode == kWebSocketClose) {
        int32_t code = kWebSocketCloseNoStatus;
        std::string reason;
        if (frame.payload.size() == 1) return fail(kWebSocketCloseProtocolError);
        if (frame.payload.size() >= 2) {
          code = (static_cast<unsigned char>(frame.payload[0]) << 8) | static_cast<unsigned char>(frame.payload[1]);
          reason = frame.payload.substr(2);
          if (!IsValidReceivedCloseCode(code)) return fail(kWebSocketCloseProtocolError);
          if (!IsValidUtf8(reason)) return fail(kWebSocketCloseInvalidData);
        }
        if (!close_sent) send_close(code == kWebSocketCloseNoStatus ? kWebSocketCloseNormal : code);
        return closed(true, code, std::move(reason));
      }
      // Data: a message whole, or its first fragment, or a continuation of one.
      if ((frame.opcode == kWebSocketContinuation) == (message_opcode == 0)) return fail(kWebSocketCloseProtocolError);
      if (frame.opcode != kWebSocketContinuation) message_opcode = frame.opcode;
      if (message.size() + frame.payload.size() > max_message) return fail(kWebSocketCloseTooBig);
      if (message.empty() && frame.fin)
        message = std::move(frame.payload);
      else
        message += frame.payload;
      if (!frame.fin) continue;
      if (message_opcode == kWebSocketText && !IsValidUtf8(message)) return fail(kWebSocketCloseInvalidData);
      Event event{Event::kMessage};
      event.binary = message_opcode == kWebSocketBinary;
      event.data = std::move(message);
      shared->Post(std::move(event));
      message.clear();
      message_opcode = 0;
    }
    if (result == WebSocketFrameResult::kInvalid) return fail(kWebSocketCloseProtocolError);
    if (result == WebSocketFrameResult::kTooBig) return fail(kWebSocketCloseTooBig);
    if (read_at > 0 && (read_at == buffer.size() || read_at > kReadChunk)) {
      buffer.erase(0, read_at);
      read_at = 0;
    }
    if (!transport.Pending()) {
      pollfd fds[2] = {{transport.fd(), POLLIN, 0}, {shared->wake[0], POLLIN, 0}};
      if (::poll(fds, shared->wake[0] >= 0 ? 2 : 1, -1) < 0 && errno != EINTR)
        return closed(false, kWebSocketCloseAbnormal, std::string());
      if (fds[1].revents & POLLIN) {
        char drain[64];
        while (::read(shared->wake[0], drain, sizeof drain) > 0) {
        }
      }
      if (shared->stop) return;
      if (!write(std::string_view())) return closed(false, kWebSocketCloseAbnormal, std::string());
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    }
    const ssize_t read = transport.Read(chunk.data(), chunk.size());
    if (read <= 0) return closed(false, kWebSocketCloseAbnormal, std::string());
    buffer.append(chunk.data(), static_cast<size_t>(read));
  }
}

}  // namespace

}  // namespace net
