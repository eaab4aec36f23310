#include "net/http/http_client.h"

#include <curl/curl.h>
#include <netdb.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "base/logging.h"
#include "base/native_library.h"
#include "base/task/descriptor_watch.h"
#include "base/task/thread_pool.h"
#include "base/task/timer.h"
#include "base/threading/thread.h"
#include "net/base/net_errors.h"
#include "net/base/net_log.h"
#include "net/http/body_buffer_pool.h"
#include "net/http/http_auth_challenge.h"
#include "net/http/transport_security_store.h"
#include "net/http/user_trust.h"

namespace net {
namespace {

// Bytes curl hands the write callback at most at once.
constexpr long kReceiveBufferSize = 256 * 1024;
static_assert(kBodyBufferSize == kReceiveBufferSize);

class BytesUploadBody : public HttpUploadBody {
 public:
  explicit BytesUploadBody(std::string bytes) : bytes_(std::move(bytes)) {}
  int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }
  int64_t Read(uint8_t* buffer, size_t length) override {
    size_t count = std::min(length, bytes_.size() - offset_);
    std::memcpy(buffer, bytes_.data() + offset_, count);
    offset_ += count;
    return static_cast<int64_t>(count);
  }
  bool Rewind() override {
    offset_ = 0;
    return true;
  }

 private:
  std::string bytes_;
  size_t offset_ = 0;
};

// libcurl, loaded by the first client that needs it rather than at every process start: with the
// library tree it pulls in (TLS, LDAP, Kerberos, SSH, HTTP/2, ...) it is a good share of a start's
// relocations and of the memory of processes that never make an HTTP request (renderers). The
// functions the client calls, bound once; null when the library cannot be loaded, and every
// request then fails.
constexpr char kCurlLibrary[] = "libcurl.so.4";
constexpr char kCurlUnavailable[] = "HTTP requests are unavailable";

struct CurlFunctions {
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_free) free;
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_socket_action) multi_socket_action;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_version_info) version_info;
};

const CurlFunctions* LoadCurl() {
  static const CurlFunctions* const functions = []() -> const CurlFunctions* {
    const CurlFunctions* loaded = base::LoadNativeLibraryTable<CurlFunctions>(
        kCurlLibrary, kCurlUnavailable, [](CurlFunctions& f, auto bind) {
          bind(f.easy_cleanup, "curl_easy_cleanup");
          bind(f.easy_getinfo, "curl_easy_getinfo");
          bind(f.easy_init, "curl_easy_init");
          bind(f.easy_pause, "curl_easy_pause");
          bind(f.easy_setopt, "curl_easy_setopt");
          bind(f.free, "curl_free");
          bind(f.global_init, "curl_global_init");
          bind(f.multi_add_handle, "curl_multi_add_handle");
          bind(f.multi_cleanup, "curl_multi_cleanup");
          bind(f.multi_info_read, "curl_multi_info_read");
          bind(f.multi_init, "curl_multi_init");
          bind(f.multi_remove_handle, "curl_multi_remove_handle");
          bind(f.multi_setopt, "curl_multi_setopt");
          bind(f.multi_socket_action, "curl_multi_socket_action");
          bind(f.slist_append, "curl_slist_append");
          bind(f.slist_free_all, "curl_slist_free_all");
          bind(f.url, "curl_url");
          bind(f.url_cleanup, "curl_url_cleanup");
          bind(f.url_get, "curl_url_get");
          bind(f.url_set, "curl_url_set");
          bind(f.version_info, "curl_version_info");
        });
    if (loaded && loaded->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      base::WarnNativeLibraryTableUnavailable(kCurlUnavailable, kCurlLibrary, "cannot be set up");
      return nullptr;
    }
    return loaded;
  }();
  return functions;
}

// Only once LoadCurl() has answered: every transfer starts behind that check.
const CurlFunctions& Curl() { return *LoadCurl(); }

// OpenSSL is not torn down at exit: the network thread below is never stopped, and pool threads
// (token cryptography, certificate checks) may still be inside it while the exit handlers run.
// Asked before any other use of OpenSSL in the process (a static initialiser of the library every
// network user links); a process that set OpenSSL up earlier keeps its own choice.
[[maybe_unused]] const bool kTlsLibraryKeptAtExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

// The process's network thread, started on first use and never stopped (transfers of clients
// that outlive the main loop end with the process).
std::shared_ptr<base::SingleThreadTaskRunner> NetworkThread() {
  static base::Thread* thread = [] {
    // libcurl is loaded, and its global set-up run, here: on the thread of the first client,
    // before the network thread exists. The set-up is not thread-safe, and on the network thread
    // it could still be running when the process exits and the TLS library it sets up is torn down.
    LoadCurl();
    auto* started = new base::Thread("brontile-http");
    CHECK(started->Start());
    return started;
  }();
  return thread->task_runner();
}

bool IsIpLiteral(const std::string& host) {
  in6_addr address6;
  in_addr address4;
  return inet_pton(AF_INET, host.c_str(), &address4) == 1 || inet_pton(AF_INET6, host.c_str(), &address6) == 1;
}

std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The parts of a URL the client needs, through curl's own parser.
struct UrlParts {
  std::string scheme;
  std::string host;
  uint16_t port = 0;
};

// The Content-Length of a head: its one value, however often it is repeated (and in lists of the
// same value); false when the head names two different ones.
bool HasOneContentLength(const HttpResponseHead& head) {
  std::optional<std::string_view> seen;
  for (const auto& [name, value] : head.headers) {
    if (!EqualsIgnoringAsciiCase(name, "content-length")) continue;
    std::string_view rest = value;
    while (true) {
      const size_t comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (seen && *seen != item) return false;
      seen = item;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return true;
}

bool SplitUrl(const std::string& url, UrlParts* out) {
  if (!LoadCurl()) return false;
  CURLU* handle = Curl().url();
  bool ok = Curl().url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  char* part = nullptr;
  if (ok && Curl().url_get(handle, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    out->scheme = LowerAscii(part);
    Curl().free(part);
  } else {
    ok = false;
  }
  if (ok && Curl().url_get(handle, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    out->host = part;
    Curl().free(part);
    if (out->host.size() > 2 && out->host.front() == '[') out->host = out->host.substr(1, out->host.size() - 2);
  } else {
    ok = false;
  }
  if (ok && Curl().url_get(handle, CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    out->port = static_cast<uint16_t>(std::atoi(part));
    Curl().free(part);
  } else {
    ok = false;
  }
  Curl().url_cleanup(handle);
  return ok;
}

std::string ProxyText(const ProxyServer& proxy) {
  const char* scheme = "http";
  switch (proxy.scheme) {
    case ProxyServer::Scheme::kHttps: scheme = "https"; break;
    case ProxyServer::Scheme::kSocks4: scheme = "socks4"; break;
    case ProxyServer::Scheme::kSocks5: scheme = "socks5"; break;
    default: break;
  }
  std::string host = proxy.host.find(':') != std::string::npos ? "[" + proxy.host + "]" : proxy.host;
  return std::string(scheme) + "://" + host + ":" + std::to_string(proxy.port);
}

long CurlTlsVersion(uint16_t version) { return version >= 0x0304 ? CURL_SSLVERSION_TLSv1_3 : CURL_SSLVERSION_TLSv1_2; }
long CurlTlsMaxVersion(uint16_t version) {
  return version >= 0x0304 ? CURL_SSLVERSION_MAX_TLSv1_3 : CURL_SSLVERSION_MAX_TLSv1_2;
}

// `data` is the request's TLS settings.
CURLcode UseDefaultTrust(CURL*, void* ssl_context, void* data) {
  auto* context = static_cast<SSL_CTX*>(ssl_context);
  // OpenSSL's default paths, which SSL_CERT_FILE and SSL_CERT_DIR override.
  SSL_CTX_set_default_verify_paths(context);
  const auto* tls = static_cast<const HttpTlsSettings*>(data);
  if (!tls || tls->disabled_cipher_suites.empty()) return CURLE_OK;
  // The suites the context would offer, less the disabled ones: TLS 1.3 suites and the older ones
  // are set apart.
  std::string older, tls13;
  STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(context);
  for (int i = 0; ciphers && i < sk_SSL_CIPHER_num(ciphers); ++i) {
    const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
    const uint16_t id = SSL_CIPHER_get_protocol_id(cipher);
    if (std::binary_search(tls->disabled_cipher_suites.begin(), tls->disabled_cipher_suites.end(), id)) continue;
    std::string& list = std::string_view(SSL_CIPHER_get_version(cipher)) == "TLSv1.3" ? tls13 : older;
    if (!list.empty()) list += ':';
    list += SSL_CIPHER_get_name(cipher);
  }
  // An empty TLS 1.3 list offers none of them; an empty older list cannot be set, so the older
  // versions go instead.
  if (SSL_CTX_set_ciphersuites(context, tls13.c_str()) != 1) return CURLE_SSL_CIPHER;
  if (older.empty()) {
    if (tls13.empty() || SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION) != 1) return CURLE_SSL_CIPHER;
  } else if (SSL_CTX_set_cipher_list(context, older.c_str()) != 1) {
    return CURLE_SSL_CIPHER;
  }
  return CURLE_OK;
}

}  // namespace

std::unique_ptr<HttpUploadBody> MakeBytesUploadBody(std::string bytes) {
  return std::make_unique<BytesUploadBody>(std::move(bytes));
}

bool PrepareTlsClientContext(void* ssl_context, const HttpTlsSettings& tls) {
  auto* context = static_cast<SSL_CTX*>(ssl_context);
  auto version = [](uint16_t wire) { return wire >= 0x0304 ? TLS1_3_VERSION : TLS1_2_VERSION; };
  if (SSL_CTX_set_min_proto_version(context, version(tls.version_min)) != 1 ||
      SSL_CTX_set_max_proto_version(context, version(tls.version_max)) != 1)
    return false;
  HttpTlsSettings sorted = tls;
  std::sort(sorted.disabled_cipher_suites.begin(), sorted.disabled_cipher_suites.end());
  return UseDefaultTrust(nullptr, ssl_context, &sorted) == CURLE_OK;
}

int32_t SystemHostLookup(const std::string& host, std::vector<std::string>* addresses) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) return kErrNameNotResolved;
  for (addrinfo* entry = result; entry; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (entry->ai_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr, text, sizeof(text));
    else if (entry->ai_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr, text, sizeof(text));
    else
      continue;
    std::string address = text;
    bool seen = false;
    for (const std::string& known : *addresses) seen = seen || known == address;
    if (!seen) addresses->push_back(address);
  }
  freeaddrinfo(result);
  return addresses->empty() ? kErrNameNotResolved : kOk;
}

int HttpClient::MaxConnections() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxConnections;
  const rlim_t quarter = limit.rlim_cur / 4;
  return static_cast<int>(std::clamp<rlim_t>(quarter, kMaxConnectionsPerHost, kMaxConnections));
}

int32_t NetErrorFromCurlCode(int curl_code, long verify_result) {
  switch (curl_code) {
    case CURLE_OK: return kOk;
    case CURLE_UNSUPPORTED_PROTOCOL: return kErrUnknownUrlScheme;
    case CURLE_URL_MALFORMAT: return kErrInvalidUrl;
    case CURLE_COULDNT_RESOLVE_PROXY: return kErrProxyConnectionFailed;
    case CURLE_COULDNT_RESOLVE_HOST: return kErrNameNotResolved;
    case CURLE_COULDNT_CONNECT: return kErrConnectionRefused;
    case CURLE_WEIRD_SERVER_REPLY: return kErrInvalidHttpResponse;
    case CURLE_PARTIAL_FILE: return kErrConnectionClosed;
    case CURLE_OUT_OF_MEMORY: return kErrInsufficientResources;
    case CURLE_OPERATION_TIMEDOUT: return kErrTimedOut;
    case CURLE_SSL_CONNECT_ERROR: return kErrSslProtocolError;
    case CURLE_GOT_NOTHING: return kErrEmptyResponse;
    case CURLE_SEND_ERROR: return kErrConnectionReset;
    case CURLE_RECV_ERROR: return kErrConnectionClosed;
    case CURLE_SSL_CIPHER: return kErrSslVersionOrCipherMismatch;
    case CURLE_ABORTED_BY_CALLBACK: return kErrAborted;
    case CURLE_PEER_FAILED_VERIFICATION:
      switch (verify_result) {
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
          return kErrCertDateInvalid;
        case X509_V_OK:  // curl's own name check
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
          return kErrCertCommonNameInvalid;
        default:
          return kErrCertAuthorityInvalid;
      }
    default: return kErrFailed;
  }
}

// One request on the network thread, through its attempts (the next proxy, the same request
// again with credentials).
struct Transfer {
  // Shared with the caller's handle: set by Cancel on any thread, read before every delegate call.
  struct Shared {
    std::atomic<bool> cancelled{false};
    // The body read and not yet handed to the delegate, in pool blocks (the last one still
    // filling), and whether a task to hand it over is on its way. While kMaxUndeliveredBodyBytes
    // wait here the connection is not read (`window_full`); handing them over opens it again.
    std::mutex body_lock;
    std::deque<std::string> body;
    size_t body_bytes = 0;
    bool delivery_posted = false;
    bool window_full = false;
  };
  enum class Phase { kHead, kBody, kHoldingChallenge, kAsking, kDone };

  uint64_t id = 0;
  HttpRequestInfo request;
  UrlParts parts;
  HttpClient::Core* core = nullptr;
  base::WeakReference<HttpTransactionDelegate> delegate;
  std::shared_ptr<base::SequencedTaskRunner> reply_runner;
  std::shared_ptr<Shared> shared;

  CURL* easy = nullptr;
  // Whether the transfer is in curl's hands (holding a connection, or about to), or waits for
  // room in the client's queue; the host (or proxy) it counts against.
  bool admitted = false;
  bool waiting = false;
  std::string slot_key;
  curl_slist* header_list = nullptr;
  curl_slist* resolve_list = nullptr;
  HttpResponseHeadBuilder builder;
  Phase phase = Phase::kHead;
  // A 401 or 407 held back while it may be answered with credentials, and its body.
  HttpResponseHead held_head;
  std::string held_body;
  size_t proxy_index = 0;
  std::optional<HttpCredentials> server_credentials;
  std::string server_scheme;
  std::optional<HttpCredentials> proxy_credentials;
  std::string proxy_scheme;
  bool receive_paused = false;
  bool send_paused = false;
  bool reading_paused = false;
  int32_t body_error = kOk;
  int64_t body_received = 0;
  uint64_t last_upload_position = 0;
  // The certificate verifier of this transaction (copied at its start), whether the current
  // attempt's handshake asks it, what its last handshake found (to ask about once that handshake
  // has ended), and the chain it accepted: a handshake showing that chain again passes unasked.
  CertificateVerifyHook verifier;
  // The transport security kept to (copied at the start); null: none.
  TransportSecurityStore* security = nullptr;
  bool verifier_attempt = false;
  std::optional<CertificateVerifyFacts> pending_check;
  std::optional<std::vector<std::string>> accepted_chain;

  void Post(base::OnceClosure call) {
    reply_runner->PostTask(base::SourceLocation::Current(), std::move(call));
  }
  template <typename F>
  void Tell(F&& call) {
    Post(base::BindOnce(
        [](std::shared_ptr<Shared> shared, base::WeakReference<HttpTransactionDelegate> delegate, F call) {
          if (shared->cancelled.load()) return;
          if (HttpTransactionDelegate* target = delegate.get()) call(target);
        },
        shared, delegate, std::forward<F>(call)));
  }
  // Queues `length` body bytes for the delegate; false (nothing taken) while the window is full.
  // The delegate hears of a block once it is full, or at FlushBody.
  bool QueueBody(const char* data, size_t length);
  // Hands over what waits, full or not (once curl's calls return, and before the end), after the
  // head when it still waits.
  void FlushBody();
  // Posts the head read by curl's current calls, when it waits.
  void TellHead();
  // The head read and not yet told: it goes once curl's calls return (or once a block of the body
  // is full), so that a response that came whole with its end goes to the delegate in one task.
  std::optional<HttpResponseHead> pending_head;
  // Posts the task that hands over the body; `shared->body_lock` held.
  void PostBodyDelivery();
};

struct HttpClient::Core : std::enable_shared_from_this<HttpClient::Core> {
  CURLM* multi = nullptr;
  std::map<uint64_t, std::unique_ptr<Transfer>> transfers;
  // The network thread polls curl's sockets itself, between its tasks: no thread stands between a
  // socket's readiness and curl.
  std::map<int, std::unique_ptr<base::DescriptorWatch>> watches;
  std::unique_ptr<base::OneShotTimer> timer;
  std::atomic<int64_t> connections_opened{0};
  std::mutex lookup_mutex;
  HostLookupHook lookup;
  CertificateVerifyHook verifier;
  TransportSecurityStore* security = nullptr;
  bool close_idle_when_done = false;
  bool shut_down = false;
  // Transfers in curl's hands, in all and by host, and the ones waiting for room: by requester
  // and host, taking turns so that one requester's backlog does not keep the others waiting,
  // nor one host's the others of the same requester.
  struct Requester {
    std::map<std::string, std::deque<Transfer*>> by_host;
    std::string last_host;
  };
  int admitted = 0;
  std::map<std::string, int> admitted_by_host;
  std::map<int64_t, Requester> waiting;
  std::optional<int64_t> last_requester;
  const int max_connections = MaxConnections();
  // Whether the log told of the bound since the queue was last empty.
  bool told_bound = false;
  // Connections opened ahead of use, by "scheme://host:port partition", and the ones handed to
  // curl whose set-up it must skip.
  std::mutex warm_mutex;
  std::map<std::string, std::vector<int>> warm_sockets;
  std::set<int> handed_warm_sockets;

  static std::string WarmKey(const UrlParts& parts, const std::string& partition_key) {
    return parts.scheme + "://" + parts.host + ":" + std::to_string(parts.port) + " " + partition_key;
  }

  void AddWarmSocket(const std::string& key, int fd) {
    std::lock_guard<std::mutex> hold(warm_mutex);
    if (shut_down) {
      close(fd);
      return;
    }
    warm_sockets[key].push_back(fd);
  }

  void CloseWarmSockets() {
    std::lock_guard<std::mutex> hold(warm_mutex);
    for (auto& [key, fds] : warm_sockets)
      for (int fd : fds) close(fd);
    warm_sockets.clear();
  }

  // curl before 8.0 connects a socket it was told is connected, which fails: with it the warm
  // connections only wait (and are closed with the pool) while transfers open their own.
  static bool CanAdoptConnectedSockets() {
    static const bool can = Curl().version_info(CURLVERSION_NOW)->version_num >= 0x080000;
    return can;
  }

  static curl_socket_t OnOpenSocket(void* user, curlsocktype purpose, struct curl_sockaddr* address) {
    auto* transfer = static_cast<Transfer*>(user);
    Core* core = transfer->core;
    if (purpose == CURLSOCKTYPE_IPCXN && core && CanAdoptConnectedSockets()) {
      std::lock_guard<std::mutex> hold(core->warm_mutex);
      auto it = core->warm_sockets.find(WarmKey(transfer->parts, transfer->request.partition_key));
      if (it != core->warm_sockets.end() && !it->second.empty()) {
        int fd = it->second.front();
        it->second.erase(it->second.begin());
        if (it->second.empty()) core->warm_sockets.erase(it);
        core->handed_warm_sockets.insert(fd);
        return fd;
      }
    }
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  // ---- Network thread ----
  void Init() {
    timer = std::make_unique<base::OneShotTimer>();
    OpenPool();
  }

  void OpenPool() {
    if (!LoadCurl()) return;
    multi = Curl().multi_init();
    Curl().multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Core::OnSocket);
    Curl().multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    Curl().multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Core::OnTimer);
    Curl().multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    Curl().multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(kMaxConnectionsPerHost));
    // A bound on them all. The client's queue keeps curl within both (a transfer waits there,
    // holding no descriptor); curl's own bounds are the backstop.
    Curl().multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(max_connections));
    Curl().multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(max_connections));
  }

  void ClosePool() {
    if (!multi) return;
    Curl().multi_cleanup(multi);
    multi = nullptr;
    watches.clear();
    if (timer) timer->Stop();
  }

  void Shutdown() {
    {
      std::lock_guard<std::mutex> hold(warm_mutex);
      shut_down = true;
    }
    CloseWarmSockets();
    for (auto& [id, transfer] : transfers) Release(transfer.get());
    transfers.clear();
    ClosePool();
    timer.reset();
  }

  void CloseIdle() {
    CloseWarmSockets();
    if (transfers.empty()) {
      ClosePool();
      OpenPool();
    } else {
      close_idle_when_done = true;
    }
  }

  static int OnSocket(CURL*, curl_socket_t socket, int what, void* user, void*) {
    auto* core = static_cast<Core*>(user);
    core->watches.erase(socket);
    if (what == CURL_POLL_REMOVE) return 0;
    short mode = 0;
    if (what & CURL_POLL_IN) mode |= POLLIN;
    if (what & CURL_POLL_OUT) mode |= POLLOUT;
    std::weak_ptr<Core> weak = core->shared_from_this();
    auto watch = base::DescriptorWatch::Start(socket, mode,
                                              base::BindRepeating(
                                                  [](std::weak_ptr<Core> target, int fd) {
                                                    if (auto live = target.lock()) live->Act(fd);
                                                  },
                                                  weak, static_cast<int>(socket)));
    if (watch) core->watches[socket] = std::move(watch);
    return 0;
  }

  static int OnTimer(CURLM*, long timeout_ms, void* user) {
    auto* core = static_cast<Core*>(user);
    if (!core->timer) return 0;
    if (timeout_ms < 0) {
      core->timer->Stop();
      return 0;
    }
    std::weak_ptr<Core> weak = core->shared_from_this();
    core->timer->Start(base::SourceLocation::Current(), base::TimeDelta::FromMilliseconds(timeout_ms),
                       base::BindOnce(
                           [](std::weak_ptr<Core> target) {
                             if (auto live = target.lock()) live->Act(CURL_SOCKET_TIMEOUT);
                           },
                           weak));
    return 0;
  }

  void Act(int fd) {
    if (!multi) return;
    int running = 0;
    Curl().multi_socket_action(multi, fd, 0, &running);
    CollectDone();
  }

  void CollectDone() {
    // The transfers that ended hand over what curl's calls gathered before their ends (a head
    // still waiting goes with its body and end in one task); the others hand it over after.
    int left = 0;
    while (CURLMsg* message = Curl().multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* transfer = nullptr;
      Curl().easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
      if (transfer) OnTransferDone(transfer, message->data.result);
    }
    for (auto& [id, transfer] : transfers) transfer->FlushBody();
  }

  void Start(std::unique_ptr<Transfer> owned) {
    Transfer* transfer = owned.get();
    transfers[transfer->id] = std::move(owned);
    if (shut_down) return;
    if (!LoadCurl()) {
      Finish(transfer, kErrFailed);
      return;
    }
    if (!SplitUrl(transfer->request.url, &transfer->parts) ||
        (transfer->parts.scheme != "http" && transfer->parts.scheme != "https")) {
      Finish(transfer, transfer->parts.scheme.empty() ? kErrInvalidUrl : kErrUnknownUrlScheme);
      return;
    }
    if (transfer->security) KeepToTransportSecurity(transfer);
    if (transfer->request.body) {
      std::weak_ptr<Core> weak = shared_from_this();
      uint64_t id = transfer->id;
      std::shared_ptr<base::SingleThreadTaskRunner> runner = NetworkThread();
      transfer->request.body->Start(base::BindRepeating(
          [](std::shared_ptr<base::SingleThreadTaskRunner> network, std::weak_ptr<Core> target, uint64_t id) {
            network->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                                                   [](std::weak_ptr<Core> core, uint64_t id) {
                                                                     if (auto live = core.lock()) live->WakeSend(id);
                                                                   },
                                                                   target, id));
          },
          runner, weak, id));
    }
    Attempt(transfer);
  }

  // A plain-HTTP request to a host that must use HTTPS goes over HTTPS; a verified chain is held
  // to its host's pins before the transaction's own verifier hears of it.
  void KeepToTransportSecurity(Transfer* transfer) {
    TransportSecurityStore* store = transfer->security;
    if (transfer->parts.scheme == "http" && store->MustUpgradeToHttps(transfer->parts.host, NetLogWithSource())) {
      std::string& url = transfer->request.url;
      url.replace(0, url.find(':'), "https");
      if (transfer->parts.port == 80) {
        const std::string authority = ":80";
        const size_t host_end = url.find(transfer->parts.host, 8) + transfer->parts.host.size();
        if (url.compare(host_end, authority.size(), authority) == 0) url.replace(host_end, authority.size(), ":443");
      }
      SplitUrl(url, &transfer->parts);
    }
    if (transfer->parts.scheme != "https") return;
    transfer->verifier = base::BindRepeating(
        [](TransportSecurityStore* store, uint16_t port, CertificateVerifyHook next, const CertificateVerifyFacts& facts,
           CertificateVerifyReply reply) {
          if (facts.net_error == kOk) {
            std::string why;
            const int32_t status = store->VerifyKeyPins(
                facts.host, port, facts.is_issued_by_known_root, SpkiHashesOfChain(facts.verified_chain), facts.chain,
                facts.verified_chain, kPinReportsAllowed, std::string(), &why);
            if (status == kPinsViolated) {
              LOG(WARNING) << why;
              return std::move(reply).Run(kErrSslPinnedKeyNotInCertChain);
            }
          }
          if (next) return next.Run(facts, std::move(reply));
          std::move(reply).Run(facts.net_error);
        },
        store, transfer->parts.port, transfer->verifier);
  }

  Transfer* Find(uint64_t id) {
    auto it = transfers.find(id);
    return it == transfers.end() ? nullptr : it->second.get();
  }

  // Adds the resolved addresses of `host` to the transfer's curl resolve list.
  int32_t Resolve(Transfer* transfer, const std::string& host, uint16_t port) {
    if (IsIpLiteral(host)) return kOk;
    HostLookupHook hook = transfer->request.host_lookup;
    if (!hook) {
      std::lock_guard<std::mutex> hold(lookup_mutex);
      hook = lookup;
    }
    std::vector<std::string> addresses;
    int32_t result = hook ? hook.Run(host, &addresses) : SystemHostLookup(host, &addresses);
    if (result != kOk || addresses.empty()) return result != kOk ? result : kErrNameNotResolved;
    std::string entry = host + ":" + std::to_string(port) + ":";
    for (size_t i = 0; i < addresses.size(); ++i) {
      if (i) entry += ",";
      entry += addresses[i].find(':') != std::string::npos ? "[" + addresses[i] + "]" : addresses[i];
    }
    transfer->resolve_list = Curl().slist_append(transfer->resolve_list, entry.c_str());
    return kOk;
  }

  void Attempt(Transfer* transfer) {
    Release(transfer);
    transfer->builder.Reset();
    transfer->phase = Transfer::Phase::kHead;
    transfer->body_received = 0;
    transfer->held_body.clear();
    transfer->receive_paused = transfer->send_paused = false;
    const HttpRequestInfo& request = transfer->request;
    const ProxyServer* proxy = nullptr;
    if (transfer->proxy_index < request.proxies.size() &&
        request.proxies[transfer->proxy_index].scheme != ProxyServer::Scheme::kDirect)
      proxy = &request.proxies[transfer->proxy_index];
    if (int32_t lookup_result = Resolve(transfer, transfer->parts.host, transfer->parts.port);
        lookup_result != kOk && !proxy) {
      Finish(transfer, lookup_result);
      return;
    }
    if (proxy && Resolve(transfer, proxy->host, proxy->port) != kOk) {
      NextProxyOrFail(transfer, kErrProxyConnectionFailed);
      return;
    }

    CURL* easy = transfer->easy = Curl().easy_init();
    Curl().easy_setopt(easy, CURLOPT_PRIVATE, transfer);
    Curl().easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    Curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    Curl().easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    Curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    Curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    Curl().easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    Curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Core::OnHeaderLine);
    Curl().easy_setopt(easy, CURLOPT_HEADERDATA, transfer);
    Curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Core::OnBodyBytes);
    Curl().easy_setopt(easy, CURLOPT_WRITEDATA, transfer);
    Curl().easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    Curl().easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Core::OnProgress);
    Curl().easy_setopt(easy, CURLOPT_XFERINFODATA, transfer);
    Curl().easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &Core::OnNewSocket);
    Curl().easy_setopt(easy, CURLOPT_SOCKOPTDATA, this);
    transfer->core = this;
    Curl().easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Core::OnOpenSocket);
    Curl().easy_setopt(easy, CURLOPT_OPENSOCKETDATA, transfer);
    if (transfer->resolve_list) Curl().easy_setopt(easy, CURLOPT_RESOLVE, transfer->resolve_list);
    // TLS: the context's versions, trust from OpenSSL's default paths.
    Curl().easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    Curl().easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    Curl().easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Core::PrepareTls);
    Curl().easy_setopt(easy, CURLOPT_SSL_CTX_DATA, transfer);
    // With a verifier the handshake's verification is ours alone (PrepareTls): curl checks
    // neither the chain nor the name afterwards, and resumes no session that skipped the verifier.
    transfer->verifier_attempt = static_cast<bool>(transfer->verifier) && transfer->parts.scheme == "https" &&
                                 !(proxy && proxy->scheme == ProxyServer::Scheme::kHttps);
    transfer->pending_check.reset();
    if (transfer->verifier_attempt) {
      Curl().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
      Curl().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
      Curl().easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }
    if (request.max_receive_bytes_per_second > 0)
      Curl().easy_setopt(easy, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(request.max_receive_bytes_per_second));
    if (request.max_send_bytes_per_second > 0)
      Curl().easy_setopt(easy, CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(request.max_send_bytes_per_second));
    Curl().easy_setopt(easy, CURLOPT_SSLVERSION,
                       CurlTlsVersion(request.tls.version_min) | CurlTlsMaxVersion(request.tls.version_max));
    Curl().easy_setopt(easy, CURLOPT_PROXY, proxy ? ProxyText(*proxy).c_str() : "");
    if (proxy) {
      Curl().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
      if (proxy->scheme == ProxyServer::Scheme::kHttps) Curl().easy_setopt(easy, CURLOPT_PROXY_CAINFO, nullptr);
    }
    if (transfer->server_credentials) {
      Curl().easy_setopt(easy, CURLOPT_USERNAME, transfer->server_credentials->username.c_str());
      Curl().easy_setopt(easy, CURLOPT_PASSWORD, transfer->server_credentials->password.c_str());
      Curl().easy_setopt(easy, CURLOPT_HTTPAUTH, transfer->server_scheme == "digest" ? CURLAUTH_DIGEST : CURLAUTH_BASIC);
    }
    if (transfer->proxy_credentials) {
      Curl().easy_setopt(easy, CURLOPT_PROXYUSERNAME, transfer->proxy_credentials->username.c_str());
      Curl().easy_setopt(easy, CURLOPT_PROXYPASSWORD, transfer->proxy_credentials->password.c_str());
      Curl().easy_setopt(easy, CURLOPT_PROXYAUTH, transfer->proxy_scheme == "digest" ? CURLAUTH_DIGEST : CURLAUTH_BASIC);
    }

    // Method and body.
    const std::string& method = request.method;
    if (request.body) {
      int64_t size = request.body->size();
      Curl().easy_setopt(easy, CURLOPT_POST, 1L);
      Curl().easy_setopt(easy, CURLOPT_READFUNCTION, &Core::OnReadBody);
      Curl().easy_setopt(easy, CURLOPT_READDATA, transfer);
      Curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
      if (method != "POST") Curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "HEAD") {
      Curl().easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
      Curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    bool has_content_type = false;
    for (const auto& [name, value] : request.headers) {
      std::string line = name + (value.empty() ? ";" : ": " + value);
      transfer->header_list = Curl().slist_append(transfer->header_list, line.c_str());
      if (LowerAscii(name) == "content-type") has_content_type = true;
    }
    // No 100-continue round trip; no form type made up for a body that names none.
    transfer->header_list = Curl().slist_append(transfer->header_list, "Expect:");
    if (request.body && !has_content_type) transfer->header_list = Curl().slist_append(transfer->header_list, "Content-Type:");
    if (request.body && request.body->size() < 0)
      transfer->header_list = Curl().slist_append(transfer->header_list, "Transfer-Encoding: chunked");
    Curl().easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->header_list);
    if (transfer->reading_paused) {
      // Set again once the transfer runs.
      transfer->receive_paused = false;
    }
    // curl bounds connections per host, or per proxy for requests through one.
    transfer->slot_key = proxy ? ProxyText(*proxy)
                               : transfer->parts.scheme + "://" + transfer->parts.host + ":" +
                                     std::to_string(transfer->parts.port);
    Enqueue(transfer);
  }

  bool HasRoom(const std::string& slot_key) const {
    if (admitted >= max_connections) return false;
    auto found = admitted_by_host.find(slot_key);
    return found == admitted_by_host.end() || found->second < kMaxConnectionsPerHost;
  }

  void Admit(Transfer* transfer) {
    transfer->admitted = true;
    ++admitted;
    ++admitted_by_host[transfer->slot_key];
    // The next turn is another requester's.
    last_requester = transfer->request.requester;
    Curl().multi_add_handle(multi, transfer->easy);
  }

  // Into curl's hands when there is room for it, else into the queue.
  void Enqueue(Transfer* transfer) {
    if (!multi) return;
    if (HasRoom(transfer->slot_key)) return Admit(transfer);
    if (admitted >= max_connections && !told_bound) {
      told_bound = true;
      LOG(WARNING) << "HTTP connections: " << max_connections
                   << " open, as many as one session may have; further requests wait for one to end";
    }
    transfer->waiting = true;
    waiting[transfer->request.requester].by_host[transfer->slot_key].push_back(transfer);
  }

  // Out of curl's hands, or of the queue; the room it leaves goes to the transfers waiting.
  void Leave(Transfer* transfer) {
    if (transfer->waiting) {
      transfer->waiting = false;
      auto requester = waiting.find(transfer->request.requester);
      auto host = requester->second.by_host.find(transfer->slot_key);
      std::deque<Transfer*>& queue = host->second;
      queue.erase(std::find(queue.begin(), queue.end(), transfer));
      if (queue.empty()) requester->second.by_host.erase(host);
      if (requester->second.by_host.empty()) waiting.erase(requester);
      if (waiting.empty()) told_bound = false;
      return;
    }
    if (!transfer->admitted) return;
    transfer->admitted = false;
    if (multi) Curl().multi_remove_handle(multi, transfer->easy);
    --admitted;
    auto host = admitted_by_host.find(transfer->slot_key);
    if (--host->second == 0) admitted_by_host.erase(host);
    AdmitWaiting();
  }

  // The next transfer of `requester` that has room, its hosts in turn; null for none.
  Transfer* TakeNext(Requester& requester) {
    auto it = requester.by_host.upper_bound(requester.last_host);
    for (size_t tried = 0, count = requester.by_host.size(); tried < count; ++tried, ++it) {
      if (it == requester.by_host.end()) it = requester.by_host.begin();
      if (!HasRoom(it->first)) continue;
      Transfer* next = it->second.front();
      it->second.pop_front();
      requester.last_host = it->first;
      if (it->second.empty()) requester.by_host.erase(it);
      next->waiting = false;
      return next;
    }
    return nullptr;
  }

  void AdmitWaiting() {
    while (multi && !shut_down && admitted < max_connections && !waiting.empty()) {
      // The requesters in turn, from the one after the last served.
      auto it = last_requester ? waiting.upper_bound(*last_requester) : waiting.begin();
      Transfer* next = nullptr;
      for (size_t tried = 0, count = waiting.size(); tried < count; ++tried, ++it) {
        if (it == waiting.end()) it = waiting.begin();
        if ((next = TakeNext(it->second))) break;
      }
      if (!next) return;
      if (it->second.by_host.empty()) waiting.erase(it);
      if (waiting.empty()) told_bound = false;
      Admit(next);
    }
  }

  // Frees the transfer's curl state (not the transfer).
  void Release(Transfer* transfer) {
    // Nothing of curl's was made for a transfer that failed before it ran.
    if (!transfer->easy && !transfer->header_list && !transfer->resolve_list) return;
    if (transfer->easy) {
      Leave(transfer);
      Curl().easy_cleanup(transfer->easy);
      transfer->easy = nullptr;
    }
    Curl().slist_free_all(transfer->header_list);
    transfer->header_list = nullptr;
    Curl().slist_free_all(transfer->resolve_list);
    transfer->resolve_list = nullptr;
  }

  void NextProxyOrFail(Transfer* transfer, int32_t error) {
    if (transfer->proxy_index + 1 < transfer->request.proxies.size()) {
      ++transfer->proxy_index;
      Attempt(transfer);
      return;
    }
    Finish(transfer, error);
  }

  static int OnNewSocket(void* user, curl_socket_t fd, curlsocktype purpose) {
    auto* core = static_cast<Core*>(user);
    {
      std::lock_guard<std::mutex> hold(core->warm_mutex);
      if (core->handed_warm_sockets.erase(fd)) return CURL_SOCKOPT_ALREADY_CONNECTED;
    }
    if (purpose == CURLSOCKTYPE_IPCXN) core->connections_opened.fetch_add(1);
    return CURL_SOCKOPT_OK;
  }

  static size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t length = size * count;
    std::string_view line(data, length);
    // A new status line starts a new head (after an interim response, or after a challenge
    // curl answers itself).
    if (line.substr(0, 5) == "HTTP/" &&
        (transfer->phase == Transfer::Phase::kHoldingChallenge || transfer->phase == Transfer::Phase::kHead)) {
      transfer->builder.Reset();
      transfer->phase = Transfer::Phase::kHead;
      transfer->held_body.clear();
    }
    if (transfer->phase != Transfer::Phase::kHead) return length;
    const HttpResponseHeadBuilder::State state = transfer->builder.AddLine(line);
    // Returning less than given makes curl end the transfer.
    if (state == HttpResponseHeadBuilder::State::kInvalid) {
      transfer->body_error = kErrInvalidHttpResponse;
      return 0;
    }
    if (state != HttpResponseHeadBuilder::State::kComplete) return length;
    HttpResponseHead head = transfer->builder.TakeHead();
    if (head.status_code >= 100 && head.status_code < 200) return length;
    // Two lengths leave the body's end to whoever guesses: the response is refused.
    if (!HasOneContentLength(head)) {
      transfer->body_error = kErrResponseHeadersMultipleContentLength;
      return 0;
    }
    if (head.status_code == 401 || head.status_code == 407) {
      bool can_retry = !transfer->request.body || transfer->request.body->Rewind();
      HttpAuthChallenge challenge;
      std::vector<std::string> values;
      const char* header = head.status_code == 407 ? "proxy-authenticate" : "www-authenticate";
      for (const auto& [name, value] : head.headers)
        if (LowerAscii(name) == header) values.push_back(value);
      if (can_retry && ChooseAuthChallenge(values, &challenge)) {
        transfer->held_head = std::move(head);
        transfer->phase = Transfer::Phase::kHoldingChallenge;
        return length;
      }
    }
    transfer->phase = Transfer::Phase::kBody;
    transfer->pending_head = std::move(head);
    return length;
  }

  static size_t OnBodyBytes(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t length = size * count;
    if (transfer->phase == Transfer::Phase::kHoldingChallenge) {
      int64_t held_cap = transfer->request.max_body_bytes;
      if (held_cap >= 0 && static_cast<int64_t>(transfer->held_body.size() + length) > held_cap) {
        transfer->body_error = kErrResponseBodyTooLarge;
        return 0;
      }
      transfer->held_body.append(data, length);
      return length;
    }
    if (transfer->phase != Transfer::Phase::kBody) return length;
    if (transfer->reading_paused) {
      transfer->receive_paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    int64_t cap = transfer->request.max_body_bytes;
    if (cap >= 0 && transfer->body_received + static_cast<int64_t>(length) > cap) {
      // Returning less than given makes curl end the transfer.
      transfer->body_error = kErrResponseBodyTooLarge;
      return 0;
    }
    if (!transfer->QueueBody(data, length)) {
      transfer->receive_paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    transfer->body_received += static_cast<int64_t>(length);
    return length;
  }

  static size_t OnReadBody(char* buffer, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    int64_t read = transfer->request.body->Read(reinterpret_cast<uint8_t*>(buffer), size * count);
    if (read >= 0) return static_cast<size_t>(read);
    if (read == HttpUploadBody::kPending) {
      transfer->send_paused = true;
      return CURL_READFUNC_PAUSE;
    }
    transfer->body_error = static_cast<int32_t>(read);
    return CURL_READFUNC_ABORT;
  }

  static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    auto* transfer = static_cast<Transfer*>(user);
    if (!transfer->request.body || sent <= 0 || static_cast<uint64_t>(sent) == transfer->last_upload_position) return 0;
    transfer->last_upload_position = static_cast<uint64_t>(sent);
    int64_t size = transfer->request.body->size();
    uint64_t total = size >= 0 ? static_cast<uint64_t>(size) : static_cast<uint64_t>(sent);
    transfer->Tell([position = static_cast<uint64_t>(sent), total](HttpTransactionDelegate* delegate) {
      delegate->OnUploadProgress(position, total);
    });
    return 0;
  }

  void ApplyPause(Transfer* transfer) {
    if (!transfer->easy) return;
    int mask = (transfer->receive_paused ? CURLPAUSE_RECV : 0) | (transfer->send_paused ? CURLPAUSE_SEND : 0);
    Curl().easy_pause(transfer->easy, mask);
  }

  void WakeSend(uint64_t id) {
    Transfer* transfer = Find(id);
    if (!transfer || !transfer->send_paused) return;
    transfer->send_paused = false;
    ApplyPause(transfer);
    CollectDone();
  }

  // The delegate took the body that filled the window.
  void ReopenWindow(uint64_t id) {
    Transfer* transfer = Find(id);
    if (!transfer || !transfer->receive_paused || transfer->reading_paused) return;
    transfer->receive_paused = false;
    ApplyPause(transfer);
    CollectDone();
  }

  void SetReadingPaused(uint64_t id, bool paused) {
    Transfer* transfer = Find(id);
    if (!transfer) return;
    transfer->reading_paused = paused;
    if (!paused && transfer->receive_paused) {
      transfer->receive_paused = false;
      ApplyPause(transfer);
      CollectDone();
    }
  }

  void Cancel(uint64_t id) {
    Transfer* transfer = Find(id);
    if (!transfer) return;
    Release(transfer);
    transfers.erase(id);
    AfterTransferEnded();
  }

  void OnTransferDone(Transfer* transfer, CURLcode code) {
    long verify_result = 0;
    long connect_code = 0;
    Curl().easy_getinfo(transfer->easy, CURLINFO_SSL_VERIFYRESULT, &verify_result);
    Curl().easy_getinfo(transfer->easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    bool through_proxy = transfer->proxy_index < transfer->request.proxies.size() &&
                         transfer->request.proxies[transfer->proxy_index].scheme != ProxyServer::Scheme::kDirect;
    if (transfer->body_error != kOk) {
      Finish(transfer, transfer->body_error);
      return;
    }
    if (transfer->pending_check) {
      AskVerifier(transfer);
      return;
    }
    if (code == CURLE_OK && transfer->phase == Transfer::Phase::kHoldingChallenge) {
      AskForCredentials(transfer);
      return;
    }
    if (code == CURLE_OK) {
      // The connection ended before a whole head came (lines ended by CR alone, say): that is no
      // response at all.
      Finish(transfer, transfer->phase == Transfer::Phase::kHead ? kErrInvalidHttpResponse : kOk);
      return;
    }
    // curl's answer to a reply that does not start with a status line; the URL's scheme was one of
    // ours.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && (transfer->parts.scheme == "http" || transfer->parts.scheme == "https")) {
      Finish(transfer, kErrInvalidHttpResponse);
      return;
    }
    if (through_proxy && (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_PROXY)) {
      NextProxyOrFail(transfer, kErrProxyConnectionFailed);
      return;
    }
    if (through_proxy && connect_code != 0 && connect_code != 200 && transfer->phase == Transfer::Phase::kHead) {
      Finish(transfer, kErrTunnelConnectionFailed);
      return;
    }
    int32_t error = NetErrorFromCurlCode(code, verify_result);
    if (code == CURLE_PEER_FAILED_VERIFICATION) {
      AskAboutCertificate(transfer, error);
      return;
    }
    Finish(transfer, error);
  }

  void AskForCredentials(Transfer* transfer) {
    const HttpResponseHead& head = transfer->held_head;
    bool is_proxy = head.status_code == 407;
    HttpAuthChallenge challenge;
    std::vector<std::string> values;
    for (const auto& [name, value] : head.headers)
      if (LowerAscii(name) == (is_proxy ? "proxy-authenticate" : "www-authenticate")) values.push_back(value);
    ChooseAuthChallenge(values, &challenge);
    HttpAuthChallengeInfo info;
    info.is_proxy = is_proxy;
    if (is_proxy) {
      const ProxyServer& proxy = transfer->request.proxies[std::min(transfer->proxy_index, transfer->request.proxies.size() - 1)];
      info.challenger_scheme = proxy.scheme == ProxyServer::Scheme::kHttps ? "https" : "http";
      info.challenger_host = proxy.host;
      info.challenger_port = proxy.port;
    } else {
      info.challenger_scheme = transfer->parts.scheme;
      info.challenger_host = transfer->parts.host;
      info.challenger_port = transfer->parts.port;
    }
    info.scheme = challenge.scheme;
    info.realm = challenge.Param("realm");
    info.head = head;
    info.first_attempt = !(is_proxy ? transfer->proxy_credentials : transfer->server_credentials);
    transfer->phase = Transfer::Phase::kAsking;
    if (transfer->easy) Leave(transfer);

    // The answer comes back here once; a callback dropped unrun declines.
    struct Answer {
      std::weak_ptr<Core> core;
      uint64_t id;
      std::string scheme;
      bool answered = false;
      void Send(std::optional<HttpCredentials> credentials) {
        answered = true;
        NetworkThread()->PostTask(base::SourceLocation::Current(),
                                  base::BindOnce(
                                      [](std::weak_ptr<Core> target, uint64_t id, std::string scheme,
                                         std::optional<HttpCredentials> credentials) {
                                        if (auto live = target.lock()) live->OnCredentials(id, scheme, std::move(credentials));
                                      },
                                      core, id, scheme, std::move(credentials)));
      }
      ~Answer() {
        if (!answered) Send(std::nullopt);
      }
    };
    auto answer = std::make_shared<Answer>();
    answer->core = shared_from_this();
    answer->id = transfer->id;
    answer->scheme = challenge.scheme;
    HttpTransactionDelegate::CredentialsCallback callback = base::BindOnce(
        [](std::shared_ptr<Answer> once, std::optional<HttpCredentials> credentials) { once->Send(std::move(credentials)); },
        answer);
    auto ask = std::make_shared<HttpTransactionDelegate::CredentialsCallback>(std::move(callback));
    transfer->Tell([info, ask](HttpTransactionDelegate* delegate) { delegate->OnAuthRequired(info, std::move(*ask)); });
  }

  void OnCredentials(uint64_t id, const std::string& scheme, std::optional<HttpCredentials> credentials) {
    Transfer* transfer = Find(id);
    if (!transfer || transfer->phase != Transfer::Phase::kAsking) return;
    bool is_proxy = transfer->held_head.status_code == 407;
    if (!credentials) {
      // Declined: the challenge response is the response.
      transfer->phase = Transfer::Phase::kDone;
      HttpResponseHead head = std::move(transfer->held_head);
      std::string body = std::move(transfer->held_body);
      transfer->Tell([head = std::move(head), body = std::move(body)](HttpTransactionDelegate* delegate) mutable {
        delegate->OnResponseStarted(std::move(head));
        if (!body.empty()) delegate->OnData(std::move(body));
      });
      Finish(transfer, kOk);
      return;
    }
    if (is_proxy) {
      transfer->proxy_credentials = std::move(credentials);
      transfer->proxy_scheme = scheme;
    } else {
      transfer->server_credentials = std::move(credentials);
      transfer->server_scheme = scheme;
    }
    if (transfer->request.body) transfer->request.body->Rewind();
    Attempt(transfer);
  }

  // `data` is the transfer.
  static CURLcode PrepareTls(CURL* easy, void* ssl_context, void* data) {
    auto* transfer = static_cast<Transfer*>(data);
    CURLcode trust = UseDefaultTrust(easy, ssl_context, &transfer->request.tls);
    if (trust != CURLE_OK) return trust;
    auto* context = static_cast<SSL_CTX*>(ssl_context);
    if (!transfer->verifier_attempt) {
      SSL_CTX_set_cert_verify_callback(context, &Core::VerifyWithUserTrust, nullptr);
      return CURLE_OK;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context, &Core::VerifyThenHold, transfer);
    return CURLE_OK;
  }

  static std::string CertificateDer(X509* certificate) {
    unsigned char* bytes = nullptr;
    int length = i2d_X509(certificate, &bytes);
    if (length <= 0) return {};
    std::string der(reinterpret_cast<char*>(bytes), static_cast<size_t>(length));
    OPENSSL_free(bytes);
    return der;
  }

  // What the user trusted joins the store at the handshake: the store curl puts in place (its
  // cached one, say) is known only then.
  static int VerifyWithUserTrust(X509_STORE_CTX* store, void*) {
    AddUserTrustToStore(X509_STORE_CTX_get0_store(store));
    return X509_verify_cert(store);
  }

  // The handshake's verification with a verifier set: the client's own verdict (trust, dates and
  // the name), then either the chain the verifier accepted passes, or the handshake ends with
  // what was found kept for the verifier.
  static int VerifyThenHold(X509_STORE_CTX* store, void* data) {
    AddUserTrustToStore(X509_STORE_CTX_get0_store(store));
    auto* transfer = static_cast<Transfer*>(data);
    const std::string& host = transfer->parts.host;
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(store);
    if (IsIpLiteral(host))
      X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    else
      X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    const bool verified = X509_verify_cert(store) == 1;
    CertificateVerifyFacts facts;
    facts.host = host;
    facts.net_error = verified ? kOk : NetErrorFromCurlCode(CURLE_PEER_FAILED_VERIFICATION, X509_STORE_CTX_get_error(store));
    if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store)) {
      for (int i = 0; i < sk_X509_num(sent); ++i) facts.chain.push_back(CertificateDer(sk_X509_value(sent, i)));
    } else if (X509* leaf = X509_STORE_CTX_get0_cert(store)) {
      facts.chain.push_back(CertificateDer(leaf));
    }
    if (verified) {
      if (STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(store))
        for (int i = 0; i < sk_X509_num(built); ++i) facts.verified_chain.push_back(CertificateDer(sk_X509_value(built, i)));
      facts.is_issued_by_known_root = true;
    }
    if (transfer->accepted_chain && *transfer->accepted_chain == facts.chain) {
      X509_STORE_CTX_set_error(store, X509_V_OK);
      return 1;
    }
    transfer->pending_check = std::move(facts);
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }

  // The handshake ended to ask the verifier about what it found; the transfer waits for the answer.
  void AskVerifier(Transfer* transfer) {
    transfer->phase = Transfer::Phase::kAsking;
    if (transfer->easy) Leave(transfer);
    CertificateVerifyFacts facts = std::move(*transfer->pending_check);
    transfer->pending_check.reset();
    struct Answer {
      std::weak_ptr<Core> core;
      uint64_t id;
      std::vector<std::string> chain;
      bool answered = false;
      void Send(int32_t result) {
        answered = true;
        NetworkThread()->PostTask(base::SourceLocation::Current(),
                                  base::BindOnce(
                                      [](std::weak_ptr<Core> target, uint64_t id, std::vector<std::string> chain,
                                         int32_t result) {
                                        if (auto live = target.lock()) live->OnVerifierAnswer(id, std::move(chain), result);
                                      },
                                      core, id, std::move(chain), result));
      }
      ~Answer() {
        if (!answered) Send(kErrFailed);
      }
    };
    auto answer = std::make_shared<Answer>();
    answer->core = shared_from_this();
    answer->id = transfer->id;
    answer->chain = facts.chain;
    transfer->verifier.Run(facts, base::BindOnce([](std::shared_ptr<Answer> once, int32_t result) {
                                    if (!once->answered) once->Send(result);
                                  },
                                  answer));
  }

  void OnVerifierAnswer(uint64_t id, std::vector<std::string> chain, int32_t result) {
    Transfer* transfer = Find(id);
    if (!transfer || transfer->phase != Transfer::Phase::kAsking) return;
    if (result == kOk) {
      // Connect again; the same chain passes.
      transfer->accepted_chain = std::move(chain);
      if (transfer->request.body) transfer->request.body->Rewind();
      Attempt(transfer);
      return;
    }
    if (result <= kErrCertCommonNameInvalid && result > kErrCertCommonNameInvalid - 100) {
      AskAboutCertificate(transfer, result);
      return;
    }
    Finish(transfer, result);
  }

  void AskAboutCertificate(Transfer* transfer, int32_t error) {
    transfer->phase = Transfer::Phase::kAsking;
    if (transfer->easy) Leave(transfer);
    struct Answer {
      std::weak_ptr<Core> core;
      uint64_t id;
      int32_t error;
      bool answered = false;
      void Send(int32_t result) {
        answered = true;
        NetworkThread()->PostTask(base::SourceLocation::Current(),
                                  base::BindOnce(
                                      [](std::weak_ptr<Core> target, uint64_t id, int32_t result) {
                                        if (auto live = target.lock())
                                          if (Transfer* found = live->Find(id)) live->Finish(found, result == kOk ? kErrFailed : result);
                                      },
                                      core, id, result));
      }
      ~Answer() {
        if (!answered) Send(error);
      }
    };
    auto answer = std::make_shared<Answer>();
    answer->core = shared_from_this();
    answer->id = transfer->id;
    answer->error = error;
    auto ask = std::make_shared<HttpTransactionDelegate::CertificateCallback>(
        base::BindOnce([](std::shared_ptr<Answer> once, int32_t result) { once->Send(result); }, answer));
    transfer->Tell([error, url = transfer->request.url, ask](HttpTransactionDelegate* delegate) {
      delegate->OnCertificateError(error, url, std::move(*ask));
    });
  }

  void Finish(Transfer* transfer, int32_t error) {
    if (!TellWhole(transfer, error)) {
      transfer->FlushBody();
      transfer->Tell([error](HttpTransactionDelegate* delegate) { delegate->OnComplete(error); });
    }
    transfer->phase = Transfer::Phase::kDone;
    uint64_t id = transfer->id;
    Release(transfer);
    transfers.erase(id);
    AfterTransferEnded();
  }

  // A transfer that ends well with its head still waiting and its body in one block not yet handed
  // over: head, body and end go in one task. False, with nothing posted, otherwise.
  static bool TellWhole(Transfer* transfer, int32_t error) {
    if (error != kOk || !transfer->pending_head) return false;
    std::string body;
    {
      std::lock_guard<std::mutex> hold(transfer->shared->body_lock);
      if (transfer->shared->delivery_posted || transfer->shared->body.size() > 1) return false;
      if (!transfer->shared->body.empty()) {
        std::string& block = transfer->shared->body.front();
        // A small body leaves its block here for the next one.
        if (block.size() < kBodyBufferSize / 4) {
          body.assign(block);
          ReturnBodyBuffer(std::move(block));
        } else {
          body = std::move(block);
        }
      }
      transfer->shared->body.clear();
      transfer->shared->body_bytes = 0;
      transfer->shared->window_full = false;
    }
    HttpResponseHead head = std::move(*transfer->pending_head);
    transfer->pending_head.reset();
    transfer->Post(base::BindOnce(
        [](std::shared_ptr<Transfer::Shared> shared, base::WeakReference<HttpTransactionDelegate> delegate,
           HttpResponseHead head, std::string body) {
          auto live = [&] { return shared->cancelled.load() ? nullptr : delegate.get(); };
          HttpTransactionDelegate* target = live();
          if (target && !target->OnWholeResponse(head, body)) {
            target->OnResponseStarted(std::move(head));
            if (!body.empty() && (target = live())) target->OnData(std::move(body));
            if ((target = live())) target->OnComplete(kOk);
          }
          ReturnBodyBuffer(std::move(body));
        },
        transfer->shared, transfer->delegate, std::move(head), std::move(body)));
    return true;
  }

  void AfterTransferEnded() {
    if (close_idle_when_done && transfers.empty()) {
      close_idle_when_done = false;
      // Not inside curl's own calls: later, on this thread.
      std::weak_ptr<Core> weak = shared_from_this();
      NetworkThread()->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                                                     [](std::weak_ptr<Core> target) {
                                                                       if (auto live = target.lock()) live->CloseIdle();
                                                                     },
                                                                     weak));
    }
  }
};

bool Transfer::QueueBody(const char* data, size_t length) {
  std::lock_guard<std::mutex> hold(shared->body_lock);
  if (shared->body_bytes >= kMaxUndeliveredBodyBytes) {
    shared->window_full = true;
    return false;
  }
  // Small pieces (a chunked body's) gather in the block being filled.
  bool filled = false;
  while (length > 0) {
    if (shared->body.empty() || shared->body.back().size() == kBodyBufferSize) shared->body.push_back(TakeBodyBuffer());
    std::string& block = shared->body.back();
    const size_t count = std::min(length, kBodyBufferSize - block.size());
    block.append(data, count);
    data += count;
    length -= count;
    shared->body_bytes += count;
    filled |= block.size() == kBodyBufferSize;
  }
  if (filled && !shared->delivery_posted) {
    TellHead();
    PostBodyDelivery();
  }
  return true;
}

void Transfer::TellHead() {
  if (!pending_head) return;
  HttpResponseHead head = std::move(*pending_head);
  pending_head.reset();
  Tell([head = std::move(head)](HttpTransactionDelegate* delegate) mutable { delegate->OnResponseStarted(std::move(head)); });
}

void Transfer::FlushBody() {
  TellHead();
  std::lock_guard<std::mutex> hold(shared->body_lock);
  if (!shared->body.empty() && !shared->delivery_posted) PostBodyDelivery();
}

void Transfer::PostBodyDelivery() {
  shared->delivery_posted = true;
  // One task hands over whatever has gathered by the time it runs; it is queued before any later
  // call of this transfer, so the delegate sees the body in order and before the end.
  Post(base::BindOnce(
      [](std::shared_ptr<Shared> shared, base::WeakReference<HttpTransactionDelegate> delegate,
         std::weak_ptr<HttpClient::Core> core, uint64_t id) {
        std::deque<std::string> blocks;
        bool reopen = false;
        {
          std::lock_guard<std::mutex> hold(shared->body_lock);
          blocks.swap(shared->body);
          shared->body_bytes = 0;
          shared->delivery_posted = false;
          reopen = std::exchange(shared->window_full, false);
        }
        if (reopen) {
          NetworkThread()->PostTask(base::SourceLocation::Current(),
                                    base::BindOnce(
                                        [](std::weak_ptr<HttpClient::Core> target, uint64_t id) {
                                          if (auto live = target.lock()) live->ReopenWindow(id);
                                        },
                                        core, id));
        }
        for (std::string& block : blocks) {
          HttpTransactionDelegate* target = delegate.get();
          if (shared->cancelled.load() || !target) break;
          target->OnData(std::move(block));
        }
        for (std::string& block : blocks) ReturnBodyBuffer(std::move(block));
      },
      shared, delegate, core->weak_from_this(), id));
}

namespace {

class TransactionHandle : public HttpTransaction {
 public:
  TransactionHandle(std::weak_ptr<HttpClient::Core> core, uint64_t id, std::shared_ptr<Transfer::Shared> shared)
      : core_(std::move(core)), id_(id), shared_(std::move(shared)) {}
  ~TransactionHandle() override = default;

  void Cancel() override {
    shared_->cancelled.store(true);
    Post([](HttpClient::Core* core, uint64_t id) { core->Cancel(id); });
  }
  void PauseReading() override {
    Post([](HttpClient::Core* core, uint64_t id) { core->SetReadingPaused(id, true); });
  }
  void ResumeReading() override {
    Post([](HttpClient::Core* core, uint64_t id) { core->SetReadingPaused(id, false); });
  }

 private:
  void Post(void (*call)(HttpClient::Core*, uint64_t)) {
    NetworkThread()->PostTask(base::SourceLocation::Current(),
                              base::BindOnce(
                                  [](std::weak_ptr<HttpClient::Core> target, uint64_t id, void (*run)(HttpClient::Core*, uint64_t)) {
                                    if (auto live = target.lock()) run(live.get(), id);
                                  },
                                  core_, id_, call));
  }

  std::weak_ptr<HttpClient::Core> core_;
  uint64_t id_;
  std::shared_ptr<Transfer::Shared> shared_;
};

std::atomic<uint64_t> g_next_transfer_id{1};

}  // namespace

HttpClient::HttpClient(HostLookupHook lookup) : core_(std::make_shared<Core>()) {
  core_->lookup = std::move(lookup);
  NetworkThread()->PostTask(base::SourceLocation::Current(),
                            base::BindOnce([](std::shared_ptr<Core> core) { core->Init(); }, core_));
}

HttpClient::~HttpClient() {
  // The core goes on the network thread, where its curl state lives.
  NetworkThread()->PostTask(base::SourceLocation::Current(),
                            base::BindOnce([](std::shared_ptr<Core> core) { core->Shutdown(); }, std::move(core_)));
}

std::shared_ptr<HttpTransaction> HttpClient::Start(HttpRequestInfo request,
                                                   base::WeakReference<HttpTransactionDelegate> delegate) {
  auto transfer = std::make_unique<Transfer>();
  transfer->id = g_next_transfer_id.fetch_add(1);
  transfer->request = std::move(request);
  transfer->delegate = std::move(delegate);
  transfer->reply_runner = base::GetCurrentSequencedTaskRunner();
  CHECK(transfer->reply_runner) << "HTTP transactions start on a sequence";
  transfer->shared = std::make_shared<Transfer::Shared>();
  {
    std::lock_guard<std::mutex> hold(core_->lookup_mutex);
    transfer->verifier = core_->verifier;
    transfer->security = core_->security;
  }
  auto handle = std::make_shared<TransactionHandle>(core_, transfer->id, transfer->shared);
  NetworkThread()->PostTask(base::SourceLocation::Current(),
                            base::BindOnce([](std::shared_ptr<Core> core,
                                              std::unique_ptr<Transfer> owned) { core->Start(std::move(owned)); },
                                           core_, std::move(transfer)));
  return handle;
}

void HttpClient::CloseIdleConnections() {
  NetworkThread()->PostTask(base::SourceLocation::Current(),
                            base::BindOnce([](std::shared_ptr<Core> core) { core->CloseIdle(); }, core_));
}

void HttpClient::SetHostLookup(HostLookupHook lookup) {
  std::lock_guard<std::mutex> hold(core_->lookup_mutex);
  core_->lookup = std::move(lookup);
}

void HttpClient::SetCertificateVerifier(CertificateVerifyHook verifier) {
  std::lock_guard<std::mutex> hold(core_->lookup_mutex);
  core_->verifier = std::move(verifier);
}

void HttpClient::SetTransportSecurityStore(TransportSecurityStore* store) {
  std::lock_guard<std::mutex> hold(core_->lookup_mutex);
  core_->security = store;
}

void HttpClient::Preconnect(const std::string& origin, int32_t count, const std::string& partition_key) {
  UrlParts parts;
  if (count <= 0 || !SplitUrl(origin, &parts) || parts.host.empty()) return;
  HostLookupHook hook;
  {
    std::lock_guard<std::mutex> hold(core_->lookup_mutex);
    hook = core_->lookup;
  }
  // Connecting blocks, so it runs on the thread pool; the connections join the pool as they open.
  base::PostTaskToThreadPool(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](std::weak_ptr<Core> weak, UrlParts target, int32_t sockets, std::string partition, HostLookupHook lookup) {
            std::vector<std::string> addresses;
            std::string host = target.host;
            if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
            if (IsIpLiteral(host)) {
              addresses.push_back(host);
            } else if ((lookup ? lookup.Run(host, &addresses) : SystemHostLookup(host, &addresses)) != kOk) {
              return;
            }
            const std::string key = Core::WarmKey(target, partition);
            for (int32_t i = 0; i < sockets; ++i) {
              int fd = -1;
              for (const std::string& address : addresses) {
                sockaddr_storage storage{};
                socklen_t length = 0;
                if (auto* v4 = reinterpret_cast<sockaddr_in*>(&storage); inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
                  v4->sin_family = AF_INET;
                  v4->sin_port = htons(target.port);
                  length = sizeof(sockaddr_in);
                } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
                           inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
                  v6->sin6_family = AF_INET6;
                  v6->sin6_port = htons(target.port);
                  length = sizeof(sockaddr_in6);
                } else {
                  continue;
                }
                fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd < 0) continue;
                if (connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0) break;
                close(fd);
                fd = -1;
              }
              if (fd < 0) return;
              std::shared_ptr<Core> core = weak.lock();
              if (!core) {
                close(fd);
                return;
              }
              core->connections_opened.fetch_add(1);
              core->AddWarmSocket(key, fd);
            }
          },
          std::weak_ptr<Core>(core_), parts, count, partition_key, hook));
}

int64_t HttpClient::connections_opened() const { return core_->connections_opened.load(); }

}  // namespace net
