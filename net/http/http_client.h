// The HTTP client of a network context: "http:" and "https:" requests over libcurl (OpenSSL),
// with one connection pool per client (keep-alive, at most six connections per host and
// MaxConnections() in all). Requests past those bounds wait in the client's queue, holding no
// descriptor, and are served in turn by requester and, within one, by host. Transfers
// run on one process-wide network thread, driven by curl's socket interface on the descriptor
// watcher and one timer; every delegate call reaches the sequence that started the transaction.
//
// curl follows no redirect, keeps no cookies and resolves no name: host names go through the
// client's lookup hook (system lookups unless the owner plugs in its own), and a 3xx response is
// an ordinary response for the caller to act on. Proxies come with each request, tried in order,
// the next one when a connection to one fails.
#ifndef BRONTILE_NET_HTTP_HTTP_CLIENT_H_
#define BRONTILE_NET_HTTP_HTTP_CLIENT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "net/http/http_response_head.h"
#include "net/proxy/proxy_config.h"

namespace net {

// A request body read by the network thread.
class HttpUploadBody {
 public:
  // Read's answer when no byte is available yet: the body calls its wake closure when there are.
  static constexpr int64_t kPending = -1;

  virtual ~HttpUploadBody() = default;
  // The total size, or -1 when only the end tells (the body is then sent chunked).
  virtual int64_t size() const = 0;
  // Called on the network thread before the first read; `wake` may be run on any thread.
  virtual void Start(base::RepeatingClosure wake) {}
  // Bytes read (> 0), 0 at the end, kPending, or a network error (< -1).
  virtual int64_t Read(uint8_t* buffer, size_t length) = 0;
  // Back to the first byte, for a request sent again with credentials. False when the body cannot.
  virtual bool Rewind() { return false; }
};

// A body of bytes held in memory.
std::unique_ptr<HttpUploadBody> MakeBytesUploadBody(std::string bytes);

struct HttpTlsSettings {
  // On the wire: 0x0303 TLS 1.2, 0x0304 TLS 1.3.
  uint16_t version_min = 0x0303;
  uint16_t version_max = 0x0304;
  // Cipher suites (their IANA numbers) never offered.
  std::vector<uint16_t> disabled_cipher_suites;
};

// Resolves a host name to the address texts to connect to; a network error when it does not
// resolve. Runs on the network thread.
using HostLookupHook = base::RepeatingCallback<int32_t(const std::string& host, std::vector<std::string>* addresses)>;

struct HttpRequestInfo {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::unique_ptr<HttpUploadBody> body;
  // Tried in order; empty means direct.
  std::vector<ProxyServer> proxies;
  HttpTlsSettings tls;
  // Resolves the names of this request in place of the client's hook (when set).
  HostLookupHook host_lookup;
  // The most body bytes taken; more end the transaction with kErrResponseBodyTooLarge. -1: no cap.
  int64_t max_body_bytes = -1;
  // The partition the request belongs to (its key's text); connections warmed up for the same
  // origin and partition are used first.
  std::string partition_key;
  // The fastest the body is read and the request body sent, in bytes per second; 0: no limit.
  int64_t max_receive_bytes_per_second = 0;
  int64_t max_send_bytes_per_second = 0;
  // Who asks (a renderer's id, say; 0 for the process's own requests): requests waiting for a
  // connection take turns by requester.
  int64_t requester = 0;
};

struct HttpCredentials {
  std::string username;
  std::string password;
};

// Who asks for credentials and how.
struct HttpAuthChallengeInfo {
  bool is_proxy = false;
  // The server's or proxy's scheme, host and port.
  std::string challenger_scheme;
  std::string challenger_host;
  uint16_t challenger_port = 0;
  // "basic" or "digest".
  std::string scheme;
  std::string realm;
  // The response that asked.
  HttpResponseHead head;
  // Whether no credentials were sent to this challenger yet.
  bool first_attempt = true;
};

// Called on the starting sequence, in order; nothing after OnComplete or after Cancel.
class HttpTransactionDelegate {
 public:
  using CredentialsCallback = base::BoundCallback<void(std::optional<HttpCredentials> credentials)>;
  using CertificateCallback = base::BoundCallback<void(int32_t net_error)>;

  virtual ~HttpTransactionDelegate() = default;
  // A 401 or 407 with a challenge the client answers. No credentials (or a dropped callback)
  // decline it: the challenge response is then the response.
  virtual void OnAuthRequired(const HttpAuthChallengeInfo& info, CredentialsCallback callback) {
    std::move(callback).Run(std::nullopt);
  }
  // The server's certificate failed verification with `net_error`; the answer is the transaction's
  // error (a dropped callback answers `net_error`).
  virtual void OnCertificateError(int32_t net_error, const std::string& url, CertificateCallback callback) {
    std::move(callback).Run(net_error);
  }
  virtual void OnResponseStarted(HttpResponseHead head) = 0;
  // A response whose body came whole with its head, before the delegate heard of either: true when
  // the delegate took it so (it hears nothing more of the transaction); false leaves it to come as
  // OnResponseStarted, OnData (unless empty) and OnComplete(kOk).
  virtual bool OnWholeResponse(HttpResponseHead& head, std::string& body) { return false; }
  virtual void OnUploadProgress(uint64_t position, uint64_t total) {}
  // A piece of the body. Pieces come in blocks of the body buffer pool (net/http/body_buffer_pool.h),
  // which their last owner may give back.
  virtual void OnData(std::string chunk) = 0;
  virtual void OnComplete(int32_t net_error) = 0;
};

// The body the client reads ahead of its delegate: while this much waits undelivered, the
// connection is not read.
inline constexpr size_t kMaxUndeliveredBodyBytes = 1024 * 1024;

// The caller's hold on one transaction; any thread.
class HttpTransaction {
 public:
  virtual ~HttpTransaction() = default;
  // Stops the transfer; the delegate hears nothing more.
  virtual void Cancel() = 0;
  // Holds or lets go the body: while paused, no data is read from the connection.
  virtual void PauseReading() = 0;
  virtual void ResumeReading() = 0;
};

// What the client's own verification of a server certificate found, for the certificate verifier
// that decides after it.
struct CertificateVerifyFacts {
  // The host name (or address) the certificate was checked against.
  std::string host;
  // The client's verdict: 0 (accepted) or the certificate error.
  int32_t net_error = 0;
  // The DER certificates as the server sent them, its own first.
  std::vector<std::string> chain;
  // The chain the verification built, from the server's certificate to the trusted root (DER);
  // empty when the verification failed.
  std::vector<std::string> verified_chain;
  // Whether the chain ends at a root of the default trust store (that is: it verified).
  bool is_issued_by_known_root = false;
};

// The verifier's answer, a network error: 0 accepts the certificate, anything else ends the
// transaction with it (certificate errors through the delegate's OnCertificateError first).
using CertificateVerifyReply = base::BoundCallback<void(int32_t net_error)>;
// Asked once for every certificate a handshake verifies, on the network thread; the reply may run
// on any thread, later. A reply dropped unrun answers kErrFailed: never acceptance.
using CertificateVerifyHook =
    base::RepeatingCallback<void(const CertificateVerifyFacts& facts, CertificateVerifyReply reply)>;

// Prepares an OpenSSL client context (an SSL_CTX) for connections of the client's own kind made
// elsewhere (the WebSocket connections): OpenSSL's default trust, the versions and the cipher suites
// of `tls`. False when the settings leave nothing to offer.
bool PrepareTlsClientContext(void* ssl_context, const HttpTlsSettings& tls);

// getaddrinfo.
int32_t SystemHostLookup(const std::string& host, std::vector<std::string>* addresses);

class TransportSecurityStore;

class HttpClient {
 public:
  static constexpr int kMaxConnectionsPerHost = 6;
  // The most connections one client keeps open at once, idle ones among them; the requests past
  // it wait for one to end (the log says so once as it is reached). A process allowed few
  // descriptors gets fewer (a quarter of its limit), so that the rest stay for its own files,
  // windows and children.
  static constexpr int kMaxConnections = 256;
  // The bound that applies in this process: kMaxConnections or a quarter of its descriptor
  // limit, whichever is less (at least kMaxConnectionsPerHost).
  static int MaxConnections();

  explicit HttpClient(HostLookupHook lookup = {});
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  // Cancels the transactions still running and closes the pool.
  ~HttpClient();

  // Starts `request`; the delegate is called on the current sequence until it is gone.
  std::shared_ptr<HttpTransaction> Start(HttpRequestInfo request, base::WeakReference<HttpTransactionDelegate> delegate);
  // Closes the connections no transfer uses (now, or when the last running transfer ends).
  void CloseIdleConnections();
  // Opens `count` connections to the origin ("scheme://host[:port]") ahead of use; requests of the
  // same origin and partition take them before opening their own. Idle warm connections count
  // against nothing and are closed with the pool.
  void Preconnect(const std::string& origin, int32_t count, const std::string& partition_key);
  // Replaces the lookup hook for transactions started afterwards.
  void SetHostLookup(HostLookupHook lookup);
  // Sets (or, with a null hook, removes) the verifier asked about server certificates in the
  // handshakes of transactions started afterwards. A handshake waits for its answer; since curl
  // cannot hold one open meanwhile, the first handshake ends and, when the verifier accepts, the
  // connection is made again, passing when the server shows the same chain. Connections through
  // an HTTPS proxy keep the client's own verification alone, and no TLS session is resumed while
  // a verifier is set.
  void SetCertificateVerifier(CertificateVerifyHook verifier);
  // Sets (or, with null, removes) the transport security the client keeps to for transactions
  // started afterwards: a plain-HTTP request to a host that must use HTTPS goes over HTTPS (port
  // 80 becoming 443), and a verified chain must satisfy its host's pins (else the transaction ends
  // with kErrSslPinnedKeyNotInCertChain). The store is used on the network thread only from then
  // on; it must outlive the transactions. Pins are checked by the certificate verifier: the
  // store's check runs first, then the verifier set here, if any.
  void SetTransportSecurityStore(TransportSecurityStore* store);

  // The connections opened so far (for tests of the pool).
  int64_t connections_opened() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// The network error for a curl result (and, for TLS failures, the verification result).
int32_t NetErrorFromCurlCode(int curl_code, long verify_result);

}  // namespace net

#endif  // BRONTILE_NET_HTTP_HTTP_CLIENT_H_
