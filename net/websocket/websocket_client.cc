#include "net/websocket/websocket_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/logging.h"
#include "base/task/descriptor_watch.h"
#include "base/task/task_runner.h"
#include "base/task/thread_pool.h"
#include "base/task/timer.h"
#include "base/threading/thread.h"
#include "base/strings/base64.h"
#include "base/system/sys_info.h"
#include "net/base/net_errors.h"
#include "net/websocket/websocket_frames.h"

namespace net {
namespace {

// A frame in the connection's network log (nothing is made while the log has no observer).
void LogFrame(const NetLogWithSource& log, bool sent, uint8_t opcode, bool fin, std::string_view payload) {
  if (!log.IsCapturing()) return;
  log.AddEvent(sent ? kNetLogEventWebSocketFrameSent : kNetLogEventWebSocketFrameReceived, NetLogPhase::kNone,
               [&] {
                 Json::Value value(Json::objectValue);
                 value["fin"] = fin;
                 value["opcode"] = static_cast<int32_t>(opcode);
                 // A client masks what it sends; a server masks nothing.
                 value["masked"] = sent;
                 value["payload_length"] = static_cast<Json::UInt64>(payload.size());
                 value["bytes"] = base::Base64Encode(payload);
                 return value;
               });
}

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

namespace websocket_internal {
class Connection;
}  // namespace websocket_internal

// What the owner's sequence and the network loop share.
struct WebSocketClient::Shared {
  Params params;
  Events events;
  std::shared_ptr<base::SequencedTaskRunner> runner;
  bool alive = true;  // the owner's sequence only
  std::mutex lock;
  // Whole frames, Send's and Close's, with the payload bytes of a Send's message (-1 for a close).
  std::deque<std::pair<std::string, int64_t>> outgoing;
  bool close_queued = false;
  // The owner dropped the client, or a loop writer dropped the connection: nothing more is queued.
  std::atomic<bool> dropped{false};
  std::optional<std::pair<int32_t, Headers>> provided;  // ProvideHeaders' answer
  // What the consumer took (in the window's measure), and whether the loop waits for more of it.
  std::atomic<uint64_t> consumed{0};
  std::atomic<bool> paused{false};
  // SetDirectEvents' sink, and the events posted to the owner's sequence that have not run there.
  std::mutex direct_lock;
  DirectEvents direct;
  std::atomic<uint64_t> posted{0};
  std::weak_ptr<Shared> self;
  // The connection, set under `lock` once the loop made it.
  std::weak_ptr<websocket_internal::Connection> connection;
  // Held for every entry into the connection's code: the loop's, and a writer's on another thread
  // (LoopWriter::FlushFromAnyThread), which only tries it. It covers the connection's whole state,
  // its socket and TLS among it. `live` is the connection from its start until it ends (its end
  // clears it under this lock): a writer that finds it set holds a connection that stays until
  // the writer lets go of the lock.
  std::mutex io_lock;
  websocket_internal::Connection* live = nullptr;
  // The messages read whole, by the loop or off it, and their count as a writer on another thread
  // last wrote (an answer to that write is any message after those).
  std::atomic<uint64_t> messages_in{0};
  std::atomic<uint64_t> messages_at_write{0};
  // ReadAnswerHere's, under `answer_lock` (one thread waits for an answer at a time): after n
  // waits in a row that found nothing, only one in 2^n of the next waits looks (n at most
  // kMostAnswerMisses); a wait that finds one makes every one look again.
  std::mutex answer_lock;
  int answer_misses = 0;
  uint32_t answer_skip = 0;

  // The masking keys of the frames we send, drawn from OpenSSL's generator a block at a time: one
  // draw (with its locks and its check for a fork) serves 64 frames, each key its own four bytes
  // of the generator's output.
  std::mutex mask_lock;
  uint8_t masks[256];
  size_t masks_used = sizeof masks;

  // The next frame's masking key.
  void NextMask(uint8_t mask[4]);
  void Post(Event event);
  // A message or a kSent report handed on by the loop (posted when there is no sink or it refused).
  void PostOrHandOn(Event event);
  void Consume(uint64_t amount);
  // Has the loop look at what the owner changed.
  void Poke();
  // A message's frame, or a close's; false once a close was queued or the connection was dropped.
  bool QueueMessage(bool binary, std::string_view data);
  bool QueueClose(int32_t code, const std::string& reason);
};

namespace {

// The window's measure of a message: its bytes and a little for the message itself, so that a
// flood of empty messages is bounded too.
constexpr uint64_t kMessageOverheadBytes = 64;
// The most a connection reads at one turn of the loop before it lets the others run.
constexpr size_t kReadsPerTurn = 16;
// The most bytes of frames a thread other than the loop's writes in one go (LoopWriter::
// FlushFromAnyThread); more is the loop's to write.
constexpr size_t kMostWrittenHereBytes = 64 * 1024;
// How long LoopWriter::ReadAnswerHere looks for the server's answer without sleeping, and how
// rarely it looks once answers stop coming in that time (see Shared::answer_misses).
constexpr int64_t kAnswerWaitHereNanoseconds = 100'000;
constexpr int kMostAnswerMisses = 6;
// The wait of WaitForAnswersOnAnyMachineForTesting, whose answers may take long on a busy machine.
constexpr int64_t kAnswerWaitForTestsNanoseconds = 10'000'000'000;

// WaitForAnswersOnAnyMachineForTesting's.
std::atomic<bool> g_answer_waits_anywhere{false};

int64_t MonotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::shared_ptr<base::SingleThreadTaskRunner> WebSocketLoop();

// Set as the process exits: the loop touches no connection (nor OpenSSL, torn down after it) again.
std::atomic<bool> g_exiting{false};

// Held by the loop for the length of each entry into connection code, and taken by the exit
// handler once it has set `g_exiting`: the entry the loop is in the middle of ends before the exit
// goes on (entries never block), and every later one sees the flag and does nothing. Recursive, so
// that an exit begun on the loop itself does not wait for its own entry.
std::recursive_mutex& EntryLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

class LoopEntry {
 public:
  LoopEntry() : guard_(EntryLock()) {}
  LoopEntry(const LoopEntry&) = delete;
  LoopEntry& operator=(const LoopEntry&) = delete;
  explicit operator bool() const { return !g_exiting; }

 private:
  std::lock_guard<std::recursive_mutex> guard_;
};

// The writers on other threads (LoopWriter::FlushFromAnyThread) inside connection code.
std::atomic<int> g_other_thread_entries{0};

void StopAtExit() {
  g_exiting = true;
  std::lock_guard guard(EntryLock());
  // A writer on another thread that came in before the flag was set ends its write first (it
  // never blocks); every later one sees the flag.
  while (g_other_thread_entries.load() != 0) std::this_thread::yield();
}

// An entry into connection code from a thread other than the loop's, counted for the exit.
class OtherThreadEntry {
 public:
  OtherThreadEntry() { g_other_thread_entries.fetch_add(1); }
  ~OtherThreadEntry() { g_other_thread_entries.fetch_sub(1); }
  OtherThreadEntry(const OtherThreadEntry&) = delete;
  OtherThreadEntry& operator=(const OtherThreadEntry&) = delete;
  explicit operator bool() const { return !g_exiting; }
};

// The process's WebSocket loop, started on first use and never stopped; at exit it goes quiet.
std::shared_ptr<base::SingleThreadTaskRunner> WebSocketLoop() {
  static base::Thread* thread = [] {
    // OpenSSL sets up its own exit handler first, so that ours runs before it. An empty set of
    // options returns at once without initialising anything (nor registering that handler), so
    // ask for something it has not done yet: the first use on the loop (a handshake key) would
    // otherwise register OpenSSL's handler after ours, and its teardown would run first.
    CHECK(OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr));
    auto* started = new base::Thread("brontile-websocket");
    CHECK(started->Start());
    std::atexit(&StopAtExit);
    return started;
  }();
  return thread->task_runner();
}

bool IsIpLiteral(const std::string& host) {
  in6_addr address6;
  in_addr address4;
  return inet_pton(AF_INET, host.c_str(), &address4) == 1 || inet_pton(AF_INET6, host.c_str(), &address6) == 1;
}

}  // namespace

namespace websocket_internal {

using Event = WebSocketClient::Event;

// One connection on the loop, from the name lookup to the last event. It keeps itself alive (in
// Live()) until it ends; every entry from the loop holds a reference while it runs.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  explicit Connection(std::shared_ptr<WebSocketClient::Shared> shared) : shared_(std::move(shared)) {}
  ~Connection() { Teardown(); }

  static std::map<Connection*, std::shared_ptr<Connection>>& Live() {
    static auto* live = new std::map<Connection*, std::shared_ptr<Connection>>;
    return *live;
  }

  // Runs `work` on the connection, if it is still there, as an entry of the loop: under the exit's
  // entry lock and the connection's own.
  template <typename Work>
  static void Enter(const std::weak_ptr<Connection>& weak, Work work) {
    LoopEntry entry;
    if (!entry) return;
    std::shared_ptr<Connection> self = weak.lock();
    if (!self) return;
    std::lock_guard hold(self->shared_->io_lock);
    work(*self);
  }

  void Start() {
    shared_->live = this;
    std::optional<WsUrl> url = ParseWsUrl(shared_->params.url);
    if (!url) return Finish(false, kWebSocketCloseAbnormal, std::string(), kErrInvalidUrl);
    url_ = *url;
    StartTimer(shared_->params.handshake_timeout);
    routes_ = shared_->params.proxies;
    if (routes_.empty()) routes_.push_back(ProxyServer::Direct());
    NextRoute();
  }

  // The owner dropped the client: everything goes, unannounced.
  void End() {
    ended_ = true;
    shared_->live = nullptr;
    Teardown();
    Live().erase(this);
  }

  // The owner queued frames, provided headers or consumed messages.
  void Poke() {
    if (ended_) return;
    if (phase_ == Phase::kHeaders) {
      std::optional<std::pair<int32_t, WebSocketClient::Headers>> provided;
      {
        std::lock_guard guard(shared_->lock);
        provided = shared_->provided;
      }
      if (!provided) return;
      if (provided->first != kOk) return Finish(false, kWebSocketCloseAbnormal, std::string(), provided->first);
      StartTimer(shared_->params.handshake_timeout);
      return SendUpgrade(std::move(provided->second));
    }
    if (phase_ != Phase::kOpen) return;
    TakeOutgoing();
    if (!Flush()) return Finish(false, kWebSocketCloseAbnormal, std::string());
    ReadFrames();
  }

 private:
  enum class Phase { kLookup, kConnecting, kTunnel, kTls, kVerify, kHeaders, kUpgrade, kOpen, kDone };

  std::weak_ptr<Connection> Weak() { return weak_from_this(); }

  void StartTimer(base::TimeDelta delay) {
    timer_.Start(base::SourceLocation::Current(), delay,
                 base::BindOnce(
                     [](std::weak_ptr<Connection> weak) {
                       Enter(weak, [&](Connection& self) { self.TimedOut(); });
                     },
                     Weak()));
  }

  void TimedOut() {
    if (ended_) return;
    if (phase_ == Phase::kOpen) {
      LOG(INFO) << "WebSocket to " << shared_->params.url << ": no closing handshake from the server within "
                << kWebSocketClosingTimeoutSeconds << " s";
      return Finish(false, kWebSocketCloseAbnormal, std::string());
    }
    LOG(INFO) << "WebSocket to " << shared_->params.url << ": the handshake took longer than "
              << shared_->params.handshake_timeout.InSecondsF() << " s";
    Finish(false, kWebSocketCloseAbnormal, std::string(), kErrTimedOut);
  }

  // Routes: direct, or an HTTP proxy's tunnel.
  void NextRoute() {
    while (route_ < routes_.size()) {
      const ProxyServer& route = routes_[route_++];
      if (route.scheme == ProxyServer::Scheme::kDirect) {
        via_proxy_ = false;
        return Lookup(url_.host, url_.port);
      }
      if (route.scheme == ProxyServer::Scheme::kHttp) {
        via_proxy_ = true;
        return Lookup(route.host, route.port);
      }
      LOG(INFO) << "WebSocket connections do not go through " << route.ToPacString();
    }
    Finish(false, kWebSocketCloseAbnormal, std::string(), error_);
  }

  void RouteFailed(int32_t error) {
    error_ = error;
    CloseSocket();
    if (error == kErrTunnelConnectionFailed) return Finish(false, kWebSocketCloseAbnormal, std::string(), error);
    NextRoute();
  }

  void Lookup(const std::string& host, uint16_t port) {
    phase_ = Phase::kLookup;
    port_ = port;
    addresses_.clear();
    address_ = 0;
    if (IsIpLiteral(host)) {
      addresses_.push_back(host);
      return ConnectNext();
    }
    // Lookups block, so they run on the thread pool.
    base::PostTaskToThreadPool(
        base::SourceLocation::Current(),
        base::BindOnce(
            [](std::weak_ptr<Connection> weak, HostLookupHook hook, std::string host) {
              std::vector<std::string> addresses;
              int32_t result = hook ? hook.Run(host, &addresses) : SystemHostLookup(host, &addresses);
              if (result == kOk && addresses.empty()) result = kErrNameNotResolved;
              WebSocketLoop()->PostTask(base::SourceLocation::Current(),
                                        base::BindOnce(
                                            [](std::weak_ptr<Connection> weak, int32_t result,
                                               std::vector<std::string> addresses) {
                                              Enter(weak, [&](Connection& self) { self.LookedUp(result, std::move(addresses)); });
                                            },
                                            weak, result, std::move(addresses)));
            },
            Weak(), shared_->params.host_lookup, host));
  }

  void LookedUp(int32_t result, std::vector<std::string> addresses) {
    if (ended_ || phase_ != Phase::kLookup) return;
    if (result != kOk) return RouteFailed(via_proxy_ ? kErrProxyConnectionFailed : result);
    addresses_ = std::move(addresses);
    ConnectNext();
  }

  void ConnectNext() {
    CloseSocket();
    while (address_ < addresses_.size()) {
      const std::string& address = addresses_[address_++];
      addrinfo hints{};
      hints.ai_socktype = SOCK_STREAM;
      hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
      addrinfo* found = nullptr;
      if (getaddrinfo(address.c_str(), std::to_string(port_).c_str(), &hints, &found) != 0 || !found) continue;
      fd_ = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol);
      const int connected = fd_ >= 0 ? ::connect(fd_, found->ai_addr, found->ai_addrlen) : -1;
      const int error = errno;
      freeaddrinfo(found);
      if (connected == 0) return Connected();
      if (fd_ >= 0 && error == EINPROGRESS) {
        phase_ = Phase::kConnecting;
        return Arm();
      }
      if (fd_ < 0) LOG(WARNING) << "WebSocket to " << shared_->params.url << ": no socket: " << std::strerror(error);
      CloseSocket();
    }
    RouteFailed(via_proxy_ ? kErrProxyConnectionFailed : kErrConnectionRefused);
  }

  void Connected() {
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!via_proxy_) return AfterTunnel();
    phase_ = Phase::kTunnel;
    const std::string target =
        (url_.host.find(':') != std::string::npos ? "[" + url_.host + "]" : url_.host) + ":" + std::to_string(url_.port);
    out_ = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    out_at_ = 0;
    in_.clear();
    Tunnel();
  }

  // The proxy's answer, read a byte at a time so that nothing of the tunnel is taken.
  void Tunnel() {
    if (!Flush()) return RouteFailed(kErrProxyConnectionFailed);
    if (Pending()) return Arm();
    for (;;) {
      if (in_.size() >= kMaxHandshakeBytes) return RouteFailed(kErrTunnelConnectionFailed);
      char c;
      const ssize_t read = ::recv(fd_, &c, 1, 0);
      if (read < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Arm();
      if (read != 1) return RouteFailed(kErrTunnelConnectionFailed);
      in_.push_back(c);
      if (in_.ends_with("\r\n\r\n")) break;
    }
    HttpResponseHead parsed;
    const bool tunnelled = ParseStatusLine(in_.substr(0, in_.find("\r\n")), &parsed) && parsed.status_code == 200;
    in_.clear();
    if (!tunnelled) return RouteFailed(kErrTunnelConnectionFailed);
    AfterTunnel();
  }

  void AfterTunnel() {
    if (!url_.secure) return AskHeaders();
    context_ = SSL_CTX_new(TLS_client_method());
    if (!context_) return Finish(false, kWebSocketCloseAbnormal, std::string(), kErrSslProtocolError);
    if (!PrepareTlsClientContext(context_, shared_->params.tls))
      return Finish(false, kWebSocketCloseAbnormal, std::string(), kErrSslVersionOrCipherMismatch);
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context_, &Connection::Verify, this);
    ssl_ = SSL_new(context_);
    if (!ssl_) return Finish(false, kWebSocketCloseAbnormal, std::string(), kErrSslProtocolError);
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (!IsIpLiteral(url_.host)) SSL_set_tlsext_host_name(ssl_, url_.host.c_str());
    SSL_set_fd(ssl_, fd_);
    SSL_set_connect_state(ssl_);
    phase_ = Phase::kTls;
    Handshake();
  }

  // OpenSSL's verification (trust, dates, the name); with a certificate verifier its verdict is
  // kept for it, asked once the handshake is through and before anything of ours is sent.
  static int Verify(X509_STORE_CTX* store, void* data) {
    auto* self = static_cast<Connection*>(data);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(store);
    const std::string& host = self->url_.host;
    if (IsIpLiteral(host))
      X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    else
      X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    const bool verified = X509_verify_cert(store) == 1;
    CertificateVerifyFacts& facts = self->facts_;
    facts = CertificateVerifyFacts();
    facts.host = host;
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
    self->verdict_ = facts.net_error;
    if (self->shared_->params.verifier) return 1;
    return verified ? 1 : 0;
  }

  void Handshake() {
    ERR_clear_error();
    const int result = SSL_connect(ssl_);
    if (result == 1) {
      SSL_CTX_set_cert_verify_callback(context_, nullptr, nullptr);
      const CertificateVerifyHook& verifier = shared_->params.verifier;
      if (!verifier) return AskHeaders();
      phase_ = Phase::kVerify;
      Arm();
      verifier.Run(facts_, base::BindOnce(
                               [](std::weak_ptr<Connection> weak, int32_t verdict) {
                                 WebSocketLoop()->PostTask(base::SourceLocation::Current(),
                                                           base::BindOnce(
                                                               [](std::weak_ptr<Connection> weak, int32_t verdict) {
                                                                 Enter(weak, [&](Connection& self) { self.Verified(verdict); });
                                                               },
                                                               weak, verdict));
                               },
                               Weak()));
      return;
    }
    const int error = SSL_get_error(ssl_, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      tls_wants_write_ = error == SSL_ERROR_WANT_WRITE;
      return Arm();
    }
    Finish(false, kWebSocketCloseAbnormal, std::string(), verdict_ != kOk ? verdict_ : kErrSslProtocolError);
  }

  void Verified(int32_t verdict) {
    if (ended_ || phase_ != Phase::kVerify) return;
    if (verdict != kOk) return Finish(false, kWebSocketCloseAbnormal, std::string(), verdict);
    AskHeaders();
  }

  void AskHeaders() {
    if (!shared_->params.ask_headers) return SendUpgrade(shared_->params.headers);
    phase_ = Phase::kHeaders;
    // The owner's time is not the handshake's.
    timer_.Stop();
    Arm();
    Event asking{Event::kSendingHeaders};
    asking.headers = shared_->params.headers;
    shared_->Post(std::move(asking));
    Poke();
  }

  void SendUpgrade(WebSocketClient::Headers headers) {
    protocols_.clear();
    for (const auto& [name, value] : headers)
      if (Lower(name) == "sec-websocket-protocol") protocols_ = value;
    key_ = NewWebSocketKey();
    WebSocketClient::Params sent;
    sent.url = shared_->params.url;
    sent.headers = std::move(headers);
    out_ = WebSocketClient::HandshakeRequest(sent, key_);
    out_at_ = 0;
    if (shared_->params.report_request) {
      // The request as written: its line, then "Name: value" lines up to the blank one.
      Event request{Event::kRequestSent};
      for (size_t at = 0; at < out_.size();) {
        const size_t end = out_.find("\r\n", at);
        if (end == std::string::npos || end == at) break;
        const std::string_view line = std::string_view(out_).substr(at, end - at);
        if (at == 0) {
          request.data = std::string(line);
        } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
          request.headers.emplace_back(std::string(line.substr(0, colon)), Trim(line.substr(colon + 1)));
        }
        at = end + 2;
      }
      shared_->Post(std::move(request));
    }
    in_.clear();
    phase_ = Phase::kUpgrade;
    Upgrade();
  }

  // The server's answer: 101 with the upgrade and the key's accept value.
  void Upgrade() {
    if (!Flush()) return Finish(false, kWebSocketCloseAbnormal, std::string(), kErrConnectionReset);
    if (Pending()) return Arm();
    size_t head_end;
    while ((head_end = in_.find("\r\n\r\n")) == std::string::npos) {
      if (in_.size() > kMaxHandshakeBytes)
        return Finish(false, kWebSocketCloseAbnormal, std::string(), kErrInvalidHttpResponse);
      const ReadResult read = ReadSome();
      if (read == ReadResult::kAgain) return Arm();
      if (read != ReadResult::kData) return Finish(false, kWebSocketCloseAbnormal, std::string(), kErrEmptyResponse);
    }
    HttpResponseHeadBuilder builder;
    for (size_t at = 0; at <= head_end + 2;) {
      const size_t next = in_.find("\r\n", at);
      builder.AddLine(std::string_view(in_).substr(at, next - at));
      at = next + 2;
    }
    in_.erase(0, head_end + 4);
    if (builder.state() != HttpResponseHeadBuilder::State::kComplete)
      return Finish(false, kWebSocketCloseAbnormal, std::string(), kErrInvalidHttpResponse);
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
    const std::string endpoint = EndpointText(fd_);
    const std::string& url = shared_->params.url;
    if (head.status_code != 101) {
      LOG(INFO) << "WebSocket to " << url << " refused: " << head.status_line;
      Event refused{Event::kRefused};
      refused.response = std::move(head);
      refused.remote_endpoint = endpoint;
      shared_->Post(std::move(refused));
      return Finish(false, kWebSocketCloseAbnormal, std::string(), kErrInvalidHttpResponse);
    }
    bool offered = protocol.empty();
    for (size_t at = 0; !offered && at <= protocols_.size();) {
      size_t comma = protocols_.find(',', at);
      if (comma == std::string::npos) comma = protocols_.size();
      offered = Trim(std::string_view(protocols_).substr(at, comma - at)) == protocol;
      at = comma + 1;
    }
    if (upgrade != "websocket" || connection.find("upgrade") == std::string::npos ||
        accept != WebSocketAcceptKey(key_) || !extensions.empty() || !offered) {
      LOG(INFO) << "WebSocket to " << url << ": the server's upgrade is not valid";
      return Finish(false, kWebSocketCloseAbnormal, std::string(), kErrInvalidHttpResponse);
    }
    timer_.Stop();
    phase_ = Phase::kOpen;
    max_message_ = std::min(shared_->params.max_message_bytes, kMaxWebSocketMessageBytes);
    StartSentReportClock();
    Event opened{Event::kOpened};
    opened.data = protocol;
    opened.response = std::move(head);
    opened.remote_endpoint = endpoint;
    shared_->Post(std::move(opened));
    Poke();
  }

  // The frames queued, into `out_`. Off the loop (`off_loop`) a close that starts the closing
  // handshake is the loop's to take (with its timer), and so is more than kMostWrittenHereBytes
  // (the thread that found them has work of its own): false then, and nothing is taken.
  bool TakeOutgoing(bool off_loop = false) {
    std::deque<std::pair<std::string, int64_t>> frames;
    bool closing;
    {
      std::lock_guard guard(shared_->lock);
      closing = shared_->close_queued;
      if (off_loop) {
        if (closing && !close_sent_) return false;
        size_t bytes = out_.size() - out_at_;
        for (const auto& [frame, payload] : shared_->outgoing) bytes += frame.size();
        if (bytes > kMostWrittenHereBytes) return false;
      }
      frames.swap(shared_->outgoing);
    }
    for (const auto& [frame, payload] : frames) {
      out_ += frame;
      // Where the message ends in what the connection ever wrote.
      if (payload > 0 && shared_->params.report_sent)
        messages_out_.emplace_back(written_ + out_.size() - out_at_, static_cast<uint64_t>(payload));
    }
    if (closing && !close_sent_) {
      close_sent_ = true;
      StartTimer(base::TimeDelta::FromSeconds(kWebSocketClosingTimeoutSeconds));
    }
    return true;
  }

 public:
  // On a thread other than the loop's, under the connection's lock (a reader of what the owner
  // sends, writing it at once where it found it): writes what is queued as far as the socket takes
  // it. False leaves it to the loop: the connection is not open, a close waits, TLS waits on the
  // socket, or something is left over for the loop to write when the socket has room.
  bool WriteHere() {
    if (ended_ || phase_ != Phase::kOpen || fd_ < 0) return false;
    // Reports held for a message have a clock the loop hears without a task of ours.
    if (shared_->params.report_sent && shared_->params.sent_report_delay > base::TimeDelta() && sent_clock_fd_ < 0)
      return false;
    if (tls_write_wants_read_ || tls_read_wants_write_) return false;
    if (!TakeOutgoing(true)) return false;
    // A broken connection is the loop's to end: it finds it broken as it writes again.
    if (!Flush()) return false;
    return !Pending() && !tls_write_wants_read_;
  }

  // What a read off the loop (ReadHere) came to: the socket held nothing, something was read
  // (whole messages among it or not), or nothing more is read off the loop for now.
  enum class HereRead { kNothing, kRead, kStop };

  // The socket ReadHere reads, -1 while there is none for it.
  int SocketForReadsHere() const { return ended_ || phase_ != Phase::kOpen || ssl_ ? -1 : fd_; }

  // On a thread other than the loop's, under the connection's lock, right after that thread wrote
  // there (LoopWriter::ReadAnswerHere): reads what the socket holds and hands on the messages it
  // completes, as the loop does. Whatever asks for more than that (a control frame, a frame that
  // fails the connection, a window that fills, the end of the stream, TLS) is the loop's: the
  // socket's watch finds it, or a task is posted for what the socket no longer shows.
  HereRead ReadHere() {
    if (ended_ || phase_ != Phase::kOpen || fd_ < 0 || ssl_ || WindowFull()) return HereRead::kStop;
    const ReadResult read = ReadSome();
    if (read == ReadResult::kAgain) return HereRead::kNothing;
    // The end of the stream or a failure: the loop's watch sees the socket so as well.
    if (read != ReadResult::kData) return HereRead::kStop;
    bool for_loop = false;
    if (!TakeFrames(true, &for_loop) || ended_) return HereRead::kStop;
    if (!for_loop) return HereRead::kRead;
    shared_->Poke();
    return HereRead::kStop;
  }

 private:

  // Whether the consumer holds a window's worth; sets the flag its next consumption answers.
  bool WindowFull() {
    auto waiting = [&] { return delivered_ - shared_->consumed.load(); };
    if (waiting() < kWebSocketReceiveWindowBytes) return false;
    shared_->paused.store(true);
    if (waiting() < kWebSocketReceiveWindowBytes) {
      shared_->paused.store(false);
      return false;
    }
    return true;
  }

  // The open connection: the frames read, then more from the socket while the window allows.
  void ReadFrames() {
    // A plain read that came back short took what the socket held: the next readiness of the
    // socket says when more comes, so no read is spent on finding it empty.
    bool drained = false;
    for (size_t turn = 0;; ++turn) {
      if (!TakeFrames() || ended_) return;
      if (WindowFull() || drained) break;
      if (turn == kReadsPerTurn) {
        // The others' turn; this one goes on after them.
        WebSocketLoop()->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                                                       [](std::weak_ptr<Connection> weak) {
                                                                         Enter(weak, [&](Connection& self) { self.Poke(); });
                                                                       },
                                                                       Weak()));
        break;
      }
      const size_t before = in_.size();
      const ReadResult read = ReadSome();
      if (read == ReadResult::kAgain) break;
      if (read != ReadResult::kData) return Finish(false, kWebSocketCloseAbnormal, std::string());
      // TLS may hold more of a record than one read hands back: only a plain socket is known empty.
      drained = !ssl_ && in_.size() - before < kReadChunk;
    }
    if (!Flush()) return Finish(false, kWebSocketCloseAbnormal, std::string());
    Arm();
  }

  void QueueClose(int32_t code) {
    std::string payload;
    payload.push_back(static_cast<char>((code >> 8) & 0xFF));
    payload.push_back(static_cast<char>(code & 0xFF));
    uint8_t mask[4];
    shared_->NextMask(mask);
    TakeOutgoing();
    close_sent_ = true;
    out_ += EncodeWebSocketFrame(kWebSocketClose, payload, mask);
    LogFrame(shared_->params.net_log, true, kWebSocketClose, true, payload);
  }

  // Ends with a close of our own, `code`, and no closing handshake awaited.
  bool Fail(int32_t code) {
    QueueClose(code);
    Finish(false, code, std::string());
    return false;
  }

  // The whole frames in `in_`; false once the connection ended. Off the loop (`here`, see
  // ReadHere) only data frames that complete or continue a message are taken: at the first
  // frame that asks for more (a control frame, one that fails the connection) or a window that
  // fills, `*for_loop` is set and the rest waits for the loop.
  bool TakeFrames(bool here = false, bool* for_loop = nullptr) {
    WebSocketFrame frame;
    WebSocketFrameResult result;
    size_t consumed = 0;
    while ((result = ReadWebSocketFrame(std::string_view(in_).substr(read_at_), &frame, &consumed, max_message_)) ==
           WebSocketFrameResult::kFrame) {
      bool checked = false;
      if (here) {
        const bool control = frame.opcode >= kWebSocketClose;
        const bool out_of_place = (frame.opcode == kWebSocketContinuation) == (message_opcode_ == 0);
        const uint8_t opcode = frame.opcode == kWebSocketContinuation ? message_opcode_ : frame.opcode;
        if (control || out_of_place || message_.size() + frame.payload.size() > max_message_ ||
            (frame.fin && opcode == kWebSocketText &&
             !(message_.empty() ? IsValidUtf8(frame.payload) : IsValidUtf8(message_ + frame.payload)))) {
          *for_loop = true;
          break;
        }
        checked = true;
      }
      read_at_ += consumed;
      LogFrame(shared_->params.net_log, false, frame.opcode, frame.fin, frame.payload);
      if (frame.opcode == kWebSocketPing) {
        uint8_t mask[4];
        shared_->NextMask(mask);
        out_ += EncodeWebSocketFrame(kWebSocketPong, frame.payload, mask);
        LogFrame(shared_->params.net_log, true, kWebSocketPong, true, frame.payload);
        continue;
      }
      if (frame.opcode == kWebSocketPong) continue;
      if (frame.opcode == kWebSocketClose) {
        int32_t code = kWebSocketCloseNoStatus;
        std::string reason;
        if (frame.payload.size() == 1) return Fail(kWebSocketCloseProtocolError);
        if (frame.payload.size() >= 2) {
          code = (static_cast<unsigned char>(frame.payload[0]) << 8) | static_cast<unsigned char>(frame.payload[1]);
          reason = frame.payload.substr(2);
          if (!IsValidReceivedCloseCode(code)) return Fail(kWebSocketCloseProtocolError);
          if (!IsValidUtf8(reason)) return Fail(kWebSocketCloseInvalidData);
        }
        if (!close_sent_) QueueClose(code == kWebSocketCloseNoStatus ? kWebSocketCloseNormal : code);
        Finish(true, code, std::move(reason));
        return false;
      }
      // Data: a message whole, or its first fragment, or a continuation of one.
      if ((frame.opcode == kWebSocketContinuation) == (message_opcode_ == 0)) return Fail(kWebSocketCloseProtocolError);
      if (frame.opcode != kWebSocketContinuation) message_opcode_ = frame.opcode;
      if (message_.size() + frame.payload.size() > max_message_) return Fail(kWebSocketCloseTooBig);
      if (message_.empty() && frame.fin)
        message_ = std::move(frame.payload);
      else
        message_ += frame.payload;
      if (!frame.fin) continue;
      if (!checked && message_opcode_ == kWebSocketText && !IsValidUtf8(message_))
        return Fail(kWebSocketCloseInvalidData);
      Event event{Event::kMessage};
      event.binary = message_opcode_ == kWebSocketBinary;
      event.data = std::move(message_);
      event.sent_bytes = std::exchange(held_sent_, 0);
      // The next report held waits its whole delay again (a clock left set rings early for it, and
      // is set again for the rest of its wait).
      if (sent_clock_fd_ >= 0) sent_clock_armed_ = false;
      delivered_ += event.data.size() + kMessageOverheadBytes;
      shared_->PostOrHandOn(std::move(event));
      shared_->messages_in.fetch_add(1, std::memory_order_relaxed);
      message_.clear();
      message_opcode_ = 0;
      if (WindowFull()) {
        if (here) *for_loop = true;
        break;
      }
    }
    if (here && (result == WebSocketFrameResult::kInvalid || result == WebSocketFrameResult::kTooBig)) {
      *for_loop = true;
      result = WebSocketFrameResult::kNeedMore;
    }
    if (result == WebSocketFrameResult::kInvalid) return Fail(kWebSocketCloseProtocolError);
    if (result == WebSocketFrameResult::kTooBig) return Fail(kWebSocketCloseTooBig);
    if (read_at_ > 0 && (read_at_ == in_.size() || read_at_ > kReadChunk)) {
      in_.erase(0, read_at_);
      read_at_ = 0;
    }
    return true;
  }

  enum class ReadResult { kData, kAgain, kEnd, kFailed };
  ReadResult ReadSome() {
    if (!read_buffer_) read_buffer_ = std::make_unique<char[]>(kReadChunk);
    ssize_t read;
    if (ssl_) {
      ERR_clear_error();
      read = SSL_read(ssl_, read_buffer_.get(), static_cast<int>(kReadChunk));
      if (read > 0) {
        in_.append(read_buffer_.get(), static_cast<size_t>(read));
        return ReadResult::kData;
      }
      const int error = SSL_get_error(ssl_, static_cast<int>(read));
      if (error == SSL_ERROR_WANT_READ) return ReadResult::kAgain;
      if (error == SSL_ERROR_WANT_WRITE) {
        tls_read_wants_write_ = true;
        return ReadResult::kAgain;
      }
      return error == SSL_ERROR_ZERO_RETURN ? ReadResult::kEnd : ReadResult::kFailed;
    }
    do {
      read = ::recv(fd_, read_buffer_.get(), kReadChunk, 0);
    } while (read < 0 && errno == EINTR);
    const int error = errno;
    if (read > 0) {
      in_.append(read_buffer_.get(), static_cast<size_t>(read));
      return ReadResult::kData;
    }
    if (read == 0) return ReadResult::kEnd;
    return error == EAGAIN || error == EWOULDBLOCK ? ReadResult::kAgain : ReadResult::kFailed;
  }

  bool Pending() const { return out_at_ < out_.size(); }

  // Reports the messages written whole since the last report.
  void ReportSent() {
    uint64_t sent = 0;
    while (!messages_out_.empty() && messages_out_.front().first <= written_) {
      sent += messages_out_.front().second;
      messages_out_.pop_front();
    }
    if (!sent) return;
    if (shared_->params.sent_report_delay > base::TimeDelta()) {
      // Held for the next message, which carries it, or until the delay is up.
      held_sent_ += sent;
      if (sent_clock_armed_) return;
      sent_clock_armed_ = true;
      if (sent_clock_fd_ >= 0) {
        // Set from any thread, heard by the loop's poll. A clock still set for an earlier report
        // rings no later than this one is due: it stays as it is, and when it rings it is set again
        // for the rest of this one's wait (a writer's every message then costs no call to set it).
        held_due_ = base::TimeTicks::Now() + shared_->params.sent_report_delay;
        if (!clock_due_.is_null() && clock_due_ <= held_due_) return;
        SetSentClock(shared_->params.sent_report_delay);
        return;
      }
      sent_timer_.Start(base::SourceLocation::Current(), shared_->params.sent_report_delay,
                        base::BindOnce(
                            [](std::weak_ptr<Connection> weak) {
                              Enter(weak, [&](Connection& self) { self.ReportHeldSent(); });
                            },
                            Weak()));
      return;
    }
    Event event{Event::kSent};
    event.sent_bytes = sent;
    shared_->PostOrHandOn(std::move(event));
  }

  // The clock of held reports, for an open connection that holds them: a timer descriptor the loop
  // polls, so that a writer on another thread sets it without a task. Without one the reports use
  // a timer of the loop's (and only the loop writes).
  void StartSentReportClock() {
    if (!shared_->params.report_sent || shared_->params.sent_report_delay <= base::TimeDelta()) return;
    sent_clock_fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (sent_clock_fd_ < 0) return;
    sent_clock_watch_ = base::DescriptorWatch::Start(
        sent_clock_fd_, POLLIN,
        base::BindRepeating(
            [](std::weak_ptr<Connection> weak) {
              Enter(weak, [&](Connection& self) { self.SentClockRang(); });
            },
            Weak()));
    if (!sent_clock_watch_) {
      ::close(sent_clock_fd_);
      sent_clock_fd_ = -1;
    }
  }

  // Sets the held reports' clock to ring after `delay`, for the report held now.
  void SetSentClock(base::TimeDelta delay) {
    itimerspec due{};
    const int64_t delay_us = std::max<int64_t>(1, delay.InMicroseconds());
    due.it_value.tv_sec = static_cast<time_t>(delay_us / 1000000);
    due.it_value.tv_nsec = static_cast<long>(delay_us % 1000000) * 1000;
    clock_due_ = held_due_;
    if (::timerfd_settime(sent_clock_fd_, 0, &due, nullptr) != 0) clock_due_ = base::TimeTicks();
  }

  void SentClockRang() {
    uint64_t expirations = 0;
    if (::read(sent_clock_fd_, &expirations, sizeof expirations) < 0 && errno == EAGAIN) return;
    clock_due_ = base::TimeTicks();
    // Set for an earlier report than the one held now, which waits out its own delay.
    if (sent_clock_armed_ && held_sent_ && !ended_) {
      const base::TimeTicks now = base::TimeTicks::Now();
      if (now < held_due_) return SetSentClock(held_due_ - now);
    }
    ReportHeldSent();
  }

  // What was held of the reports goes on its own (before any event but a message).
  void ReportHeldSent() {
    sent_clock_armed_ = false;
    if (ended_ || !held_sent_) return;
    Event event{Event::kSent};
    event.sent_bytes = std::exchange(held_sent_, 0);
    shared_->PostOrHandOn(std::move(event));
  }

  // Writes what `out_` holds as far as the socket takes it; false when the connection broke.
  bool Flush() {
    tls_write_wants_read_ = false;
    while (Pending()) {
      const size_t size = std::min<size_t>(out_.size() - out_at_, 1 << 30);
      ssize_t wrote;
      if (ssl_) {
        ERR_clear_error();
        wrote = SSL_write(ssl_, out_.data() + out_at_, static_cast<int>(size));
        if (wrote <= 0) {
          const int error = SSL_get_error(ssl_, static_cast<int>(wrote));
          if (error == SSL_ERROR_WANT_WRITE) break;
          if (error == SSL_ERROR_WANT_READ) {
            tls_write_wants_read_ = true;
            break;
          }
          return false;
        }
      } else {
        wrote = ::send(fd_, out_.data() + out_at_, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (wrote < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) break;
          return false;
        }
      }
      out_at_ += static_cast<size_t>(wrote);
      written_ += static_cast<uint64_t>(wrote);
    }
    ReportSent();
    if (!Pending()) {
      out_.clear();
      out_at_ = 0;
    } else if (out_at_ > kReadChunk) {
      out_.erase(0, out_at_);
      out_at_ = 0;
    }
    return true;
  }

  // Watches the socket for what the phase waits for. The loop polls its sockets itself, between
  // its tasks: a readiness is a task of the loop, with no thread between the socket and the frames.
  void Arm() {
    if (ended_ || fd_ < 0) return;
    short mode = 0;
    switch (phase_) {
      case Phase::kConnecting:
        mode = POLLOUT;
        break;
      case Phase::kTls:
        mode = tls_wants_write_ ? POLLOUT : POLLIN;
        break;
      case Phase::kTunnel:
      case Phase::kUpgrade:
        mode = Pending() && !tls_write_wants_read_ ? POLLOUT : POLLIN;
        break;
      case Phase::kOpen:
        if (!WindowFull() || tls_write_wants_read_) mode |= POLLIN;
        if ((Pending() && !tls_write_wants_read_) || tls_read_wants_write_) mode |= POLLOUT;
        break;
      default:
        break;
    }
    if (watch_) {
      if (mode != watch_mode_) watch_->SetEvents(mode);
      watch_mode_ = mode;
      return;
    }
    watch_mode_ = mode;
    if (!mode) return;
    watch_ = base::DescriptorWatch::Start(fd_, mode,
                                          base::BindRepeating(
                                              [](std::weak_ptr<Connection> weak) {
                                                Enter(weak, [&](Connection& self) { self.Ready(); });
                                              },
                                              Weak()));
    if (!watch_) Finish(false, kWebSocketCloseAbnormal, std::string(), kErrInsufficientResources);
  }

  void Ready() {
    if (ended_) return;
    switch (phase_) {
      case Phase::kConnecting: {
        pollfd poll_fd{fd_, POLLOUT, 0};
        if (::poll(&poll_fd, 1, 0) <= 0) return;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return ConnectNext();
        return Connected();
      }
      case Phase::kTunnel:
        return Tunnel();
      case Phase::kTls:
        return Handshake();
      case Phase::kUpgrade:
        return Upgrade();
      case Phase::kOpen:
        tls_read_wants_write_ = false;
        if (!Flush()) return Finish(false, kWebSocketCloseAbnormal, std::string());
        return ReadFrames();
      default:
        return;
    }
  }

  void Finish(bool clean, int32_t code, std::string reason, int32_t net_error = kOk) {
    if (ended_) return;
    // What is queued (a close frame among it) goes as far as the socket takes it now.
    if (fd_ >= 0 && (phase_ == Phase::kOpen)) Flush();
    ReportHeldSent();
    phase_ = Phase::kDone;
    Event event{Event::kClosed};
    event.clean = clean;
    event.code = code;
    event.reason = std::move(reason);
    event.net_error = net_error;
    if (net_error != kOk) LOG(INFO) << "WebSocket to " << shared_->params.url << " failed: " << ErrorToString(net_error);
    shared_->Post(std::move(event));
    End();
  }

  void CloseSocket() {
    watch_.reset();
    watch_mode_ = 0;
    if (ssl_) SSL_free(ssl_);
    ssl_ = nullptr;
    if (context_) SSL_CTX_free(context_);
    context_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    out_.clear();
    out_at_ = 0;
    tls_wants_write_ = tls_read_wants_write_ = tls_write_wants_read_ = false;
  }

  void Teardown() {
    timer_.Stop();
    sent_timer_.Stop();
    sent_clock_watch_.reset();
    if (sent_clock_fd_ >= 0) ::close(sent_clock_fd_);
    sent_clock_fd_ = -1;
    CloseSocket();
  }

  std::shared_ptr<WebSocketClient::Shared> shared_;
  WsUrl url_;
  Phase phase_ = Phase::kLookup;
  bool ended_ = false;
  std::vector<ProxyServer> routes_;
  size_t route_ = 0;
  bool via_proxy_ = false;
  int32_t error_ = kErrProxyConnectionFailed;
  std::vector<std::string> addresses_;
  size_t address_ = 0;
  uint16_t port_ = 0;
  int fd_ = -1;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  bool tls_wants_write_ = false;
  bool tls_read_wants_write_ = false;
  bool tls_write_wants_read_ = false;
  CertificateVerifyFacts facts_;
  int32_t verdict_ = kErrFailed;
  std::string protocols_;
  std::string key_;
  std::string out_;
  size_t out_at_ = 0;
  // The bytes written to the connection in all, and (with `report_sent`) where each message not yet
  // reported ends in them, with its payload bytes.
  uint64_t written_ = 0;
  std::deque<std::pair<uint64_t, uint64_t>> messages_out_;
  // With `sent_report_delay`: the payload bytes written and not reported yet, and the report's wait.
  uint64_t held_sent_ = 0;
  base::OneShotTimer sent_timer_;
  // The held reports' clock (see StartSentReportClock), and whether it is set for what is held;
  // when what is held is due, and when the clock rings (null once it rang or was never set).
  int sent_clock_fd_ = -1;
  std::unique_ptr<base::DescriptorWatch> sent_clock_watch_;
  bool sent_clock_armed_ = false;
  base::TimeTicks held_due_;
  base::TimeTicks clock_due_;
  std::string in_;
  size_t read_at_ = 0;
  size_t max_message_ = kMaxWebSocketMessageBytes;
  std::string message_;
  uint8_t message_opcode_ = 0;
  bool close_sent_ = false;
  uint64_t delivered_ = 0;
  std::unique_ptr<base::DescriptorWatch> watch_;
  short watch_mode_ = 0;
  // What a read takes in at most, before it joins `in_` (a string grown by a read would be
  // cleared first, a whole chunk at every read).
  std::unique_ptr<char[]> read_buffer_;
  base::OneShotTimer timer_;
};

}  // namespace websocket_internal

using websocket_internal::Connection;

void WebSocketClient::Shared::Post(Event event) {
  const uint64_t amount = event.kind == Event::kMessage ? event.data.size() + kMessageOverheadBytes : 0;
  posted.fetch_add(1);
  runner->PostTask(base::SourceLocation::Current(),
                   base::BindOnce(
                       [](std::shared_ptr<Shared> shared, Event event, uint64_t amount) {
                         if (shared->alive) {
                           shared->events(std::move(event));
                           if (amount && !shared->params.consumer_acknowledges) shared->Consume(amount);
                         }
                         // After the event's own work: a direct message may follow it now.
                         shared->posted.fetch_sub(1);
                       },
                       self.lock(), std::move(event), amount));
}

void WebSocketClient::Shared::PostOrHandOn(Event event) {
  {
    std::lock_guard guard(direct_lock);
    // Straight from the loop, with no hop through the owner's sequence, once nothing posted
    // earlier is still on its way there.
    if (direct && posted.load() == 0) {
      const uint64_t amount = event.kind == Event::kMessage ? event.data.size() + kMessageOverheadBytes : 0;
      if (direct(event)) {
        if (amount && !params.consumer_acknowledges) Consume(amount);
        return;
      }
    }
  }
  Post(std::move(event));
}

void WebSocketClient::SetDirectEvents(DirectEvents direct) {
  std::lock_guard guard(shared_->direct_lock);
  shared_->direct = std::move(direct);
}

void WebSocketClient::Shared::Consume(uint64_t amount) {
  consumed.fetch_add(amount);
  if (paused.exchange(false)) Poke();
}

namespace {

// Runs `work` on the connection of `shared`, if it is still there, as an entry of the loop.
template <typename Work>
void EnterConnection(const std::shared_ptr<WebSocketClient::Shared>& shared, Work work) {
  std::weak_ptr<Connection> connection;
  {
    std::lock_guard guard(shared->lock);
    connection = shared->connection;
  }
  Connection::Enter(connection, std::move(work));
}

}  // namespace

void WebSocketClient::Shared::Poke() {
  WebSocketLoop()->PostTask(base::SourceLocation::Current(),
                            base::BindOnce(
                                [](std::shared_ptr<Shared> shared) {
                                  EnterConnection(shared, [](Connection& connection) { connection.Poke(); });
                                },
                                self.lock()));
}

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
  WebSocketLoop()->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                                                 [](std::shared_ptr<Shared> shared) {
                                                                   LoopEntry entry;
                                                                   if (!entry) return;
                                                                   auto connection = std::make_shared<Connection>(shared);
                                                                   {
                                                                     std::lock_guard guard(shared->lock);
                                                                     shared->connection = connection;
                                                                   }
                                                                   Connection::Live()[connection.get()] = connection;
                                                                   std::lock_guard hold(shared->io_lock);
                                                                   connection->Start();
                                                                 },
                                                                 shared_));
}

WebSocketClient::~WebSocketClient() {
  SetDirectEvents(nullptr);
  shared_->alive = false;
  shared_->dropped.store(true);
  // The loop drops the connection when it comes to it; nothing here waits for it or the peer.
  WebSocketLoop()->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                                                 [](std::shared_ptr<Shared> shared) {
                                                                   EnterConnection(shared, [](Connection& connection) {
                                                                     connection.End();
                                                                   });
                                                                 },
                                                                 shared_));
}

void WebSocketClient::ProvideHeaders(int32_t net_error, Headers headers) {
  {
    std::lock_guard guard(shared_->lock);
    if (shared_->provided) return;
    shared_->provided.emplace(net_error, std::move(headers));
  }
  shared_->Poke();
}

void WebSocketClient::Send(bool binary, std::string data) {
  if (shared_->QueueMessage(binary, data)) shared_->Poke();
}

void WebSocketClient::Shared::NextMask(uint8_t mask[4]) {
  std::lock_guard guard(mask_lock);
  if (masks_used == sizeof masks) {
    // A failed draw leaves the block to be drawn again for the next frame; this one's key is a
    // draw of its own.
    if (RAND_bytes(masks, sizeof masks) != 1) {
      RAND_bytes(mask, 4);
      return;
    }
    masks_used = 0;
  }
  std::memcpy(mask, masks + masks_used, 4);
  masks_used += 4;
}

bool WebSocketClient::Shared::QueueMessage(bool binary, std::string_view data) {
  uint8_t mask[4];
  NextMask(mask);
  const uint8_t opcode = binary ? kWebSocketBinary : kWebSocketText;
  std::string frame = EncodeWebSocketFrame(opcode, data, mask);
  // Logged under the lock that orders the frames, in the order they go.
  std::lock_guard guard(lock);
  if (close_queued || dropped.load()) return false;
  outgoing.emplace_back(std::move(frame), static_cast<int64_t>(data.size()));
  LogFrame(params.net_log, true, opcode, true, data);
  return true;
}

bool WebSocketClient::Shared::QueueClose(int32_t code, const std::string& reason) {
  std::string payload;
  if (code) {
    payload.push_back(static_cast<char>((code >> 8) & 0xFF));
    payload.push_back(static_cast<char>(code & 0xFF));
    payload += reason;
  }
  uint8_t mask[4];
  NextMask(mask);
  std::string frame = EncodeWebSocketFrame(kWebSocketClose, payload, mask);
  std::lock_guard guard(lock);
  if (close_queued || dropped.load()) return false;
  close_queued = true;
  outgoing.emplace_back(std::move(frame), -1);
  LogFrame(params.net_log, true, kWebSocketClose, true, payload);
  return true;
}

void WebSocketClient::Close(int32_t code, std::string reason) {
  if (shared_->QueueClose(code, reason)) shared_->Poke();
}

WebSocketClient::LoopWriter WebSocketClient::MakeLoopWriter() {
  LoopWriter writer;
  writer.shared_ = shared_;
  return writer;
}

std::shared_ptr<base::SequencedTaskRunner> WebSocketClient::NetworkLoop() { return WebSocketLoop(); }

void WebSocketClient::WaitForAnswersOnAnyMachineForTesting(bool on) { g_answer_waits_anywhere.store(on); }

bool WebSocketClient::LoopWriter::Send(bool binary, std::string_view data) {
  return shared_ && shared_->QueueMessage(binary, data);
}

bool WebSocketClient::LoopWriter::Close(int32_t code, const std::string& reason) {
  return shared_ && shared_->QueueClose(code, reason);
}

void WebSocketClient::LoopWriter::Consumed(size_t messages, size_t bytes) {
  // The next Flush reads on (a paused connection looks at the window again there).
  if (shared_) shared_->consumed.fetch_add(bytes + messages * kMessageOverheadBytes);
}

void WebSocketClient::LoopWriter::Flush() {
  if (!shared_ || shared_->dropped.load()) return;
  shared_->paused.store(false);
  EnterConnection(shared_, [](Connection& connection) { connection.Poke(); });
}

bool WebSocketClient::LoopWriter::FlushFromAnyThread() {
  if (!shared_ || shared_->dropped.load()) return false;
  // Reading waits for the consumer: it goes on on the loop.
  if (!shared_->paused.exchange(false)) {
    OtherThreadEntry entry;
    if (!entry) return false;
    std::unique_lock hold(shared_->io_lock, std::try_to_lock);
    // The loop (or another writer) is in the connection now: it is left to the loop.
    if (hold && shared_->live) {
      // Counted before the write: an answer may be read (by the loop) before this thread looks.
      shared_->messages_at_write.store(shared_->messages_in.load());
      if (shared_->live->WriteHere()) return true;
    }
  }
  shared_->Poke();
  return false;
}

bool WebSocketClient::LoopWriter::ReadAnswerHere() {
  if (!shared_ || shared_->dropped.load()) return false;
  std::unique_lock waiting(shared_->answer_lock, std::try_to_lock);
  if (!waiting) return false;
  if (shared_->answer_skip > 0) {
    --shared_->answer_skip;
    return false;
  }
  if (!g_answer_waits_anywhere.load(std::memory_order_relaxed) && !base::ProcessorsToSpare()) return false;
  OtherThreadEntry entry;
  if (!entry) return false;
  const uint64_t messages = shared_->messages_at_write.load();
  int fd = -1;
  {
    std::unique_lock hold(shared_->io_lock, std::try_to_lock);
    if (!hold || !shared_->live) return false;
    fd = shared_->live->SocketForReadsHere();
  }
  if (fd < 0) return false;
  const auto ended = [&](bool found) {
    if (found) {
      shared_->answer_misses = 0;
    } else {
      if (shared_->answer_misses < kMostAnswerMisses) ++shared_->answer_misses;
      shared_->answer_skip = (1u << shared_->answer_misses) - 1;
    }
    return found;
  };
  const int64_t start = MonotonicNanoseconds();
  for (;;) {
    // The socket's number is polled without the lock: a connection that ended meanwhile shows
    // itself once the lock is taken (a poll of a number since given to another file only looks).
    pollfd poll_fd{fd, POLLIN, 0};
    const int ready = ::poll(&poll_fd, 1, 0);
    // The loop read it: it came in time all the same.
    if (shared_->messages_in.load(std::memory_order_relaxed) != messages) return ended(true);
    if (ready > 0) {
      std::unique_lock hold(shared_->io_lock, std::try_to_lock);
      // The loop is in the connection: the rest is its.
      if (!hold) return ended(shared_->messages_in.load(std::memory_order_relaxed) != messages);
      if (!shared_->live || g_exiting) return false;
      const Connection::HereRead read = shared_->live->ReadHere();
      if (shared_->messages_in.load(std::memory_order_relaxed) != messages) return ended(true);
      if (read == Connection::HereRead::kStop) return false;
    } else if (ready < 0 && errno != EINTR) {
      return false;
    }
    const int64_t limit = g_answer_waits_anywhere.load(std::memory_order_relaxed) ? kAnswerWaitForTestsNanoseconds
                                                                                  : kAnswerWaitHereNanoseconds;
    if (MonotonicNanoseconds() - start >= limit) return ended(false);
  }
}

void WebSocketClient::LoopWriter::Drop() {
  if (!shared_) return;
  shared_->dropped.store(true);
  EnterConnection(shared_, [](Connection& connection) { connection.End(); });
}

void WebSocketClient::Consumed(size_t messages, size_t bytes) {
  shared_->Consume(bytes + messages * kMessageOverheadBytes);
}

}  // namespace net
