// A network context: the network state of one session (or of the browser process itself) and
// the operations pages and the framework ask of it. Ours loads through the engine's URL loaders
// by scheme and answers proxy lookups from its proxy configuration; it fetches and runs no proxy
// script, so script and auto-detect configurations answer direct.
#ifndef BRONTILE_ENGINE_BROWSER_NETWORK_CONTEXT_H_
#define BRONTILE_ENGINE_BROWSER_NETWORK_CONTEXT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "base/time/time.h"
#include "engine/browser/network_object_holder.h"
#include "engine/browser/url_loader.h"
#include "engine/browser/url_loader_client.h"
#include "engine/browser/url_loader_pipe.h"
#include "engine/common/url_request.h"
#include "net/base/net_errors.h"
#include "net/cookies/cookie_store.h"
#include "net/tokens/key_commitments.h"
#include "net/tokens/token_store.h"
#include "engine/common/page_url.h"
#include "net/base/network_partition_key.h"
#include "ipc/bindings/records.h"
#include "ipc/core/core.h"
#include "net/dns/endpoint_helpers.h"
#include "net/dns/host_lookup_manager.h"
#include "net/dns/lookup_types.h"
#include "net/http/http_client.h"
#include "net/proxy/proxy_config.h"

namespace engine {

namespace internal {
// Posts `task` to the current sequence, or runs it at once when there is none.
void PostOrRun(base::OnceClosure task);
}  // namespace internal

// The hold on a client that is answered at most once. Dropped unanswered, it tells the client that
// the connection is gone (`Client::OnRemoteDropped`) in a task of its own, as a closed pipe would.
template <typename Client>
class OnceClientRemote {
 public:
  OnceClientRemote() = default;
  explicit OnceClientRemote(base::WeakReference<Client> client) : client_(std::move(client)) {}
  OnceClientRemote(OnceClientRemote&& other) noexcept : client_(other.Take()) {}
  OnceClientRemote& operator=(OnceClientRemote&& other) noexcept {
    if (this != &other) {
      reset();
      client_ = other.Take();
    }
    return *this;
  }
  ~OnceClientRemote() { reset(); }

  bool is_bound() const { return static_cast<bool>(client_); }
  // Closes without an answer.
  void reset() {
    if (!client_) return;
    internal::PostOrRun(base::BindOnce(
        [](base::WeakReference<Client> target) {
          if (Client* live = target.get()) live->OnRemoteDropped();
        },
        Take()));
  }

 protected:
  // The client, for the one answer; the remote is unbound afterwards.
  base::WeakReference<Client> Take() {
    base::WeakReference<Client> client = std::move(client_);
    client_.reset();
    return client;
  }

 private:
  base::WeakReference<Client> client_;
};

// The answer side of a proxy lookup.
class ProxyLookupClient {
 public:
  virtual ~ProxyLookupClient() = default;
  // `proxy_info` is absent when the lookup failed.
  virtual void OnProxyLookupComplete(int32_t net_error, const std::optional<net::ProxyList>& proxy_info) = 0;
  // The connection closed unanswered: kErrAborted, no proxy information.
  void OnRemoteDropped() { OnProxyLookupComplete(net::kErrAborted, std::nullopt); }
};

// The network context's hold on a lookup's client.
class ProxyLookupClientRemote : public OnceClientRemote<ProxyLookupClient> {
 public:
  using OnceClientRemote::OnceClientRemote;
  void Complete(int32_t net_error, std::optional<net::ProxyList> proxy_info) {
    if (ProxyLookupClient* target = Take().get()) target->OnProxyLookupComplete(net_error, proxy_info);
  }
};

// The answer side of a host lookup.
class ResolveHostClient {
 public:
  virtual ~ResolveHostClient() = default;
  virtual void OnResolveHostComplete(int32_t result, const net::dns::ResolveErrorInfo& error_info,
                                     const std::optional<net::dns::AddressList>& addresses,
                                     const std::optional<std::vector<net::dns::EndpointResult>>& endpoints) = 0;
  // The connection to the resolver closed before it answered.
  virtual void OnResolveHostDisconnected() = 0;
  void OnRemoteDropped() { OnResolveHostDisconnected(); }
};

// The resolver's hold on a lookup's client.
class ResolveHostClientRemote : public OnceClientRemote<ResolveHostClient> {
 public:
  using OnceClientRemote::OnceClientRemote;
  void Complete(int32_t result, const net::dns::ResolveErrorInfo& error_info,
                const std::optional<net::dns::AddressList>& addresses,
                const std::optional<std::vector<net::dns::EndpointResult>>& endpoints) {
    if (ResolveHostClient* target = Take().get()) target->OnResolveHostComplete(result, error_info, addresses, endpoints);
  }
};

// Told of every new proxy configuration of its context.
class ProxyConfigClient {
 public:
  virtual ~ProxyConfigClient() = default;
  virtual void OnProxyConfigUpdated(const net::ProxyConfig& config) = 0;
};

// The update connection of a context's proxy configuration: the configuration's source keeps one
// end, the context binds itself to the other when it is made.
struct ProxyConfigLink {
  base::WeakReference<ProxyConfigClient> client;
  // A change that came before the context bound itself; the context takes it when it does.
  std::optional<net::ProxyConfig> pending_update;
};

// How a load starts: the consumer's id of the request (0 for none; the header client of a load
// is attached under it), the option bits below and the traffic annotation of its caller.
struct UrlLoadStart {
  int32_t request_id = 0;
  uint32_t options = 0;
  int32_t traffic_annotation = 0;
};
inline constexpr uint32_t kUrlLoadOptionSynchronous = 0x4;
// The network loader asks the factory's header client about the request's headers.
inline constexpr uint32_t kUrlLoadOptionHeaderClient = 0x10;
inline constexpr uint32_t kUrlLoadOptionBypassCustomHandlers = 0x40000000;

// The header client of one request (the request's): the network loader hands it the request
// headers before they go out and the response headers as they arrive, and goes on with its
// answers. An answer dropped unrun counts as net::kErrAborted.
class UrlLoaderHeaderClient {
 public:
  using RequestHeadersAnswer = base::BoundCallback<void(int32_t net_error, std::optional<HttpRequestHeaders> headers)>;
  // `headers` replace the response's header text when given; a `redirect_url` that is not empty
  // redirects the request there.
  using ResponseHeadersAnswer = base::BoundCallback<void(int32_t net_error, std::optional<std::string> headers,
                                                         PageUrl redirect_url)>;
  virtual ~UrlLoaderHeaderClient() = default;
  virtual void RequestHeadersReady(HttpRequestHeaders headers, RequestHeadersAnswer answer) = 0;
  // `raw_headers`: the status line and header lines, each ended by CRLF, then an empty line.
  virtual void ResponseHeadersArrived(std::string raw_headers, std::string remote_endpoint,
                                      ResponseHeadersAnswer answer) = 0;
};

class HeaderClientReceiver;
namespace internal {
template <typename Receiver, typename Target>
class InProcessPipeLink;
using HeaderClientLink = InProcessPipeLink<HeaderClientReceiver, UrlLoaderHeaderClient>;
}  // namespace internal

// The two ends of a request's header client. The remote's calls reach the client on the sequence
// that bound the receiver, in order (those made before it binds wait for it); a call that cannot
// reach a client, because its receiver went or was dropped unbound, is answered with
// net::kErrAborted.
class PendingHeaderClientReceiver {
 public:
  PendingHeaderClientReceiver() = default;
  bool is_valid() const { return static_cast<bool>(link_); }
  // Dropped unbound: the remote's calls are answered as aborted.
  ~PendingHeaderClientReceiver();
  PendingHeaderClientReceiver(PendingHeaderClientReceiver&&) noexcept = default;
  PendingHeaderClientReceiver& operator=(PendingHeaderClientReceiver&& other) noexcept;

 private:
  friend class HeaderClientReceiver;
  friend std::pair<class HeaderClientRemote, PendingHeaderClientReceiver> CreateHeaderClientPipe();
  std::shared_ptr<internal::HeaderClientLink> link_;
};

class HeaderClientRemote {
 public:
  HeaderClientRemote() = default;
  HeaderClientRemote(HeaderClientRemote&&) noexcept = default;
  HeaderClientRemote& operator=(HeaderClientRemote&& other) noexcept;
  // The bound receiver's disconnect handler runs.
  ~HeaderClientRemote() { reset(); }
  bool is_bound() const { return static_cast<bool>(link_); }
  void RequestHeadersReady(HttpRequestHeaders headers, UrlLoaderHeaderClient::RequestHeadersAnswer answer);
  void ResponseHeadersArrived(std::string raw_headers, std::string remote_endpoint,
                              UrlLoaderHeaderClient::ResponseHeadersAnswer answer);
  void reset();

 private:
  friend std::pair<HeaderClientRemote, PendingHeaderClientReceiver> CreateHeaderClientPipe();
  std::shared_ptr<internal::HeaderClientLink> link_;
};

std::pair<HeaderClientRemote, PendingHeaderClientReceiver> CreateHeaderClientPipe();

// The client's end, bound on the client's sequence and used only there.
class HeaderClientReceiver {
 public:
  explicit HeaderClientReceiver(UrlLoaderHeaderClient* impl) : impl_(impl) {}
  HeaderClientReceiver(const HeaderClientReceiver&) = delete;
  HeaderClientReceiver& operator=(const HeaderClientReceiver&) = delete;
  ~HeaderClientReceiver() { reset(); }

  void Bind(PendingHeaderClientReceiver pending);
  bool is_bound() const { return static_cast<bool>(link_); }
  // Calls that arrive while paused wait until `Resume`.
  void Pause();
  void Resume();
  // Runs once, when the remote goes while the receiver is bound.
  void set_disconnect_handler(base::OnceClosure handler) { disconnect_handler_ = std::move(handler); }
  void reset();

 private:
  friend class internal::InProcessPipeLink<HeaderClientReceiver, UrlLoaderHeaderClient>;
  void OnCall(base::BoundCallback<void(UrlLoaderHeaderClient*)> call);
  void OnDisconnected();

  UrlLoaderHeaderClient* const impl_;
  std::shared_ptr<internal::HeaderClientLink> link_;
  bool paused_ = false;
  std::vector<base::BoundCallback<void(UrlLoaderHeaderClient*)>> held_;
  base::OnceClosure disconnect_handler_;
  base::WeakReferenceFactory<HeaderClientReceiver> weak_factory_{this};
};

// The header client of a factory: the network loader of a load started with
// kUrlLoadOptionHeaderClient attaches the request's header client under the load's request id;
// a cross-origin preflight the network makes for a request announces its own.
class UrlLoaderFactoryHeaderClient {
 public:
  virtual ~UrlLoaderFactoryHeaderClient() = default;
  virtual void AttachHeaderClient(int32_t request_id, PendingHeaderClientReceiver receiver) = 0;
  virtual void StartPreflightRequest(ResourceRequest request, PendingHeaderClientReceiver receiver) = 0;
};

// Loads URLs for one caller of a network context: whole bodies at once (`Load`), or as a load
// that answers a client with a head, the body in chunks and a completion status (`CreateLoader`).
//
// A load's consumer steers it through the other end of `loader` (its control): it follows a
// redirect the load reported, changes its priority, pauses and resumes its body. A redirect does
// not end a load: the loader waits for the consumer to follow it (the load then goes on to the
// new URL with the same client) or to drop the control (the load ends; the client hears nothing
// more). A load started without a control cannot be followed: its redirect is its last report.
class UrlLoaderFactory : public base::RefCountedThreadSafe<UrlLoaderFactory> {
 public:
  // Default: net::kErrNotImplemented (a factory that only answers clients).
  virtual UrlLoadResult Load(std::string_view url);
  // Default: `Load` of the request's URL, answered as a 200 response with the whole body.
  virtual void CreateLoader(PendingUrlLoaderReceiver loader, const UrlLoadStart& start, ResourceRequest request,
                            UrlLoaderClientRemote client);
  // A load with no control and default start values.
  void CreateLoader(ResourceRequest request, UrlLoaderClientRemote client) {
    CreateLoader(PendingUrlLoaderReceiver(), UrlLoadStart(), std::move(request), std::move(client));
  }
  void CreateLoader(PendingUrlLoaderReceiver loader, ResourceRequest request, UrlLoaderClientRemote client) {
    CreateLoader(std::move(loader), UrlLoadStart(), std::move(request), std::move(client));
  }
  // One more consumer's hold on the same factory. Default: the factory itself.
  virtual base::RefPtr<UrlLoaderFactory> Clone();
  // The same factory with its loads' header clients going to `header_client` (told of loads
  // started with kUrlLoadOptionHeaderClient), or null when the factory offers none (the default).
  virtual base::RefPtr<UrlLoaderFactory> CloneWithHeaderClient(base::WeakReference<UrlLoaderFactoryHeaderClient> header_client);

  // Closing by its owner, as a factory pipe closes: the watchers of the factory's held loads run
  // once (in the order they were added); a watcher added later runs never. On the factory's own
  // sequence.
  void Disconnect();
  bool is_disconnected() const { return disconnected_; }
  // Dropped unrun when the factory is already disconnected.
  void WatchDisconnect(base::OnceClosure handler);

 protected:
  friend class base::RefCountedThreadSafe<UrlLoaderFactory>;
  virtual ~UrlLoaderFactory() = default;

 private:
  bool disconnected_ = false;
  std::vector<base::OnceClosure> disconnect_watchers_;
};

// The request as a redirect leaves it to be followed: method, URL, site for cookies, referrer
// and its policy from `redirect`; the removed headers dropped and the modified ones set (the
// exempt ones likewise); the body and the headers that describe it dropped when the method lost
// its body. Answers whether the body was dropped.
bool ApplyRedirectToRequest(const RedirectInfo& redirect, const FollowRedirectArgs& args, ResourceRequest* request);

// At most this many redirects are followed by one load (the next one fails it with
// net::kErrTooManyRedirects).
inline constexpr int kMaxFollowedRedirects = 20;

// Answers a load with `result`: its net error, or a 200 response (with the MIME type when one is
// given) carrying the whole body.
void AnswerWithWholeBody(UrlLoaderClientRemote client, UrlLoadResult result, const std::string& mime_type = {});

// A body that may not go past a bound (what a renderer can be sent of it): a response announcing
// more, or whose bytes pass it, ends at once with kErrFileTooBig and its load is cancelled, so
// that no more of it is read or held. An attachment (a download) may be any size when
// `attachments_exempt`.
struct WholeBodyLimit {
  uint64_t max_bytes = UINT64_MAX;
  bool attachments_exempt = false;
};

// Loads `request` through `factory` and runs `done` once with the whole body, or with the net
// error (net::kErrAborted when the loader let go without an answer). Redirects are followed on
// the same factory, up to kMaxFollowedRedirects; `on_redirect` (when given) is asked before each
// and may stop there, which ends the load with the redirect's new URL in `redirect`. The load
// keeps itself alive until it ends.
using WholeBodyCallback = base::BoundCallback<void(UrlLoadResult result, std::optional<PageUrl> redirect)>;
using WholeBodyRedirectCallback = base::RepeatingCallback<bool(const RedirectInfo& redirect)>;
void LoadWholeBody(UrlLoaderFactory* factory, ResourceRequest request, WholeBodyCallback done,
                   WholeBodyLimit limit = {});
// The same, with the response's headers (null when the loader sent no head).
using WholeBodyWithHeadersCallback = base::BoundCallback<void(UrlLoadResult result, std::optional<PageUrl> redirect,
                                                               base::RefPtr<HttpResponseHeaders> headers)>;
void LoadWholeBodyWithHeaders(UrlLoaderFactory* factory, ResourceRequest request, WholeBodyWithHeadersCallback done,
                              WholeBodyRedirectCallback on_redirect = {}, WholeBodyLimit limit = {});

// Loads that keep themselves alive until they end list themselves here while in flight: one still
// going when the process ends is not a leak, and the leak checker of sanitizer builds sees it so.
void AddInFlightLoad(const UrlLoaderClient* load);
void RemoveInFlightLoad(const UrlLoaderClient* load);

// The factories of one purpose (navigations, subresources, workers) by scheme, for the schemes
// the network does not serve.
using LoaderFactoryMap = std::map<std::string, base::RefPtr<UrlLoaderFactory>, std::less<>>;
// Inserts `factory` under `scheme` unless the map has one there already (which it keeps; the new
// one is released). Answers whether it inserted.
bool InsertLoaderFactoryIfAbsent(LoaderFactoryMap* factories, std::string scheme, base::RefPtr<UrlLoaderFactory> factory);

// The TLS settings of a network context.
struct SslConfigRecord {
  bool revocation_checking_enabled = false;
  // Protocol versions as on the wire: 0x0303 TLS 1.2, 0x0304 TLS 1.3.
  uint16_t version_min = 0x0303;
  uint16_t version_max = 0x0304;
  std::vector<uint16_t> disabled_cipher_suites;
  bool operator==(const SslConfigRecord&) const = default;
};

// The receiving end of a context's TLS settings client (the ConfigUpdateClient interface of
// ipc/bindings), until the context serves it; unserved, the pipe closes when the holder goes.
class PendingSslConfigClient {
 public:
  PendingSslConfigClient() = default;
  explicit PendingSslConfigClient(ipc::core::IpcHandle pipe) : pipe_(pipe) {}
  PendingSslConfigClient(PendingSslConfigClient&& other) noexcept : pipe_(std::exchange(other.pipe_, 0)) {}
  PendingSslConfigClient& operator=(PendingSslConfigClient&& other) noexcept {
    if (this != &other) {
      Reset();
      pipe_ = std::exchange(other.pipe_, 0);
    }
    return *this;
  }
  ~PendingSslConfigClient() { Reset(); }

  bool is_valid() const { return pipe_ != 0; }
  ipc::core::IpcHandle Take() { return std::exchange(pipe_, 0); }

 private:
  void Reset() {
    if (pipe_ != 0) ipc::core::Close(std::exchange(pipe_, 0));
  }
  ipc::core::IpcHandle pipe_ = 0;
};

// The TLS settings of the session layer's settings record, as a context uses them: flag 0 asks
// for revocation checks, the first and second numbers are the lowest and highest protocol
// version (0 TLS 1.2, 1 TLS 1.3; anything else reads as the default), the codes the cipher
// suites refused.
SslConfigRecord SslConfigRecordFromSettings(const ipc::bindings::IpcValue80& settings);
ipc::bindings::IpcValue80 SettingsFromSslConfigRecord(const SslConfigRecord& config);

// What a URL-loader factory may do: the process it serves (0 the browser, -1 none), whether it is
// trusted with requests that name their own initiator, whether it has a header client, and the
// two checks of cross-site reads and of web security it may skip.
struct LoaderFactoryParams {
  int32_t process_id = -1;
  bool is_trusted = false;
  bool has_header_client = false;
  bool disable_web_security = false;
  bool skip_cross_origin_read_blocking = false;
  // The factory's header client (see CloneWithHeaderClient).
  base::WeakReference<UrlLoaderFactoryHeaderClient> header_client;
  // The top frame the factory serves, when it serves one: {renderer process id, routing id}.
  std::optional<std::pair<int32_t, uint32_t>> top_frame;
};

// Who holds a pipe of a context's or a factory's interface, as the side that bound it knows it:
// the process it serves (-1 none) and whether it was bound as trusted.
struct FactoryPipeHolder {
  int32_t process_id = -1;
  bool trusted = false;
};

// How a network context checks server certificates.
struct CertVerifierParams {
  // Ask whether a certificate was revoked (and refuse it when it was).
  bool revocation_checking_enabled = false;
  bool operator==(const CertVerifierParams&) const = default;
};

struct CookieManagerParams {
  bool block_third_party_cookies = false;
  std::vector<std::string> secure_origin_cookies_allowed_schemes;
};

struct NetworkContextParams {
  std::string user_agent;
  bool http_cache_enabled = true;
  // Kept in memory only, or under `data_path` (cache and cookies).
  bool in_memory = true;
  base::FilePath data_path;
  // The disk cache's largest size in bytes; 0 lets the context choose.
  int32_t max_cache_size = 0;
  // The TLS settings it starts with; the settings client (ssl_config_client) brings later ones.
  SslConfigRecord initial_ssl_config;
  CertVerifierParams cert_verifier;
  // The proxy configuration the context starts with (direct when not set), and the connection
  // through which later ones arrive.
  std::optional<net::ProxyConfig> initial_proxy_config;
  std::shared_ptr<ProxyConfigLink> proxy_config_client;
  // The origins whose requests may reach other origins, as "origin pattern" texts.
  std::vector<std::string> cors_origin_access_list;
  std::string accept_language;
  // Where a persistent context keeps its files; all empty for a context in memory.
  struct FilePaths {
    base::FilePath data_directory;
    base::FilePath unsandboxed_data_path;
    bool trigger_migration = false;
    base::FilePath http_cache_directory;
    base::FilePath cookie_database_name;
    base::FilePath trust_token_database_name;
    base::FilePath reporting_and_nel_store_database_name;
    base::FilePath transport_security_persister_file_name;
  };
  std::unique_ptr<FilePaths> file_paths;
  // Whether cookies are kept encrypted at rest, and whether session cookies survive a restart.
  bool enable_encrypted_cookies = false;
  bool restore_old_session_cookies = false;
  bool persist_session_cookies = false;
  // Checks of certificate transparency and the like: the first two flags and the lists after them.
  struct CertVerifierCreationParams {
    bool use_builtin_verifier = false;
    bool use_system_roots = true;
    std::vector<std::string> additional_trust_anchors;
  };
  std::unique_ptr<CertVerifierCreationParams> cert_verifier_creation_params;
  // The shell's two flags of every context and the headers its cross-origin checks leave alone.
  bool enable_referrers = true;
  bool validate_referrer_policy_on_initial_request = true;
  std::shared_ptr<const std::vector<std::string>> cors_exempt_headers;
  // The process's own context keeps its cookies by these settings.
  std::unique_ptr<CookieManagerParams> cookie_manager_params;
  // The receiving end of the context's TLS settings client, which the context serves itself.
  PendingSslConfigClient ssl_config_client;
};


class NetworkService;
class CookieServiceReceiver;

// What a context's own verification of a server certificate gave.
struct CertVerifyResult {
  // The chain the verification built (DER, from the server's certificate to the trusted root);
  // empty when it failed.
  std::vector<std::string> verified_chain;
  bool is_issued_by_known_root = false;
};

// The certificate-verifier client of a context: asked after the context's own verification of
// each server certificate a handshake of its loads meets, on the context's thread; the load
// waits for the reply.
class CertificateVerifierClient {
 public:
  // `result` is a network error (0 accepts) and stands in place of the context's verdict.
  using CheckCallback = base::BoundCallback<void(int32_t result, const CertVerifyResult& verify_result)>;

  virtual ~CertificateVerifierClient() = default;
  // `certificate`: the DER chain as the server sent it, its own first. `ocsp_response` and
  // `sct_list` are the stapled revocation answer and timestamps (empty: none are read). A reply
  // dropped unrun refuses the certificate (net::kErrFailed).
  virtual void CheckCertificate(int32_t default_error, const CertVerifyResult& default_result,
                                const std::vector<std::string>& certificate, const std::string& hostname,
                                const std::string& ocsp_response, const std::string& sct_list, CheckCallback reply) = 0;
};

// How the loads of one session reach the network (its network profile): cut off, started late,
// read and sent at most so fast.
struct NetworkConditions {
  bool offline = false;
  base::TimeDelta latency;
  // Bytes per second; 0 (or less) sets no limit.
  double download_throughput = 0;
  double upload_throughput = 0;
  bool operator==(const NetworkConditions&) const = default;
};

// A load that failed to reach its server, as the context noted it.
struct ConnectionErrorReport {
  std::string origin;
  int32_t error = 0;
  base::Time time;
};

// Credentials an observer gave for a challenge, kept by the context for later loads of the same
// challenger and realm that have no observer to ask.
struct HttpAuthCacheKey {
  bool is_proxy = false;
  std::string challenger;  // "scheme://host:port"
  std::string scheme;
  std::string realm;
  auto operator<=>(const HttpAuthCacheKey&) const = default;
};

class NetworkContext : public ProxyConfigClient {
 public:
  // Binds the parameters' update connections to the new context. Host lookups go to `service`,
  // or to the current network service when none is given (or it is gone).
  explicit NetworkContext(NetworkContextParams params, base::WeakReference<NetworkService> service = {});
  NetworkContext(const NetworkContext&) = delete;
  NetworkContext& operator=(const NetworkContext&) = delete;
  virtual ~NetworkContext();

  const NetworkContextParams& params() const { return params_; }
  // The TLS settings in effect. Read on the context's sequence, it first takes in what the
  // settings client has sent, so that a load started after a change sees it.
  const SslConfigRecord& ssl_config() const;
  // New TLS settings (as its settings client brings them); none restores the defaults.
  void OnSslConfigUpdated(const SslConfigRecord* config) { ssl_config_ = config ? *config : SslConfigRecord(); }
  // Whether the settings client's pipe is still open (the context keeps its last settings after).
  bool ssl_config_client_bound() const;

  // ProxyConfigClient:
  void OnProxyConfigUpdated(const net::ProxyConfig& config) override { proxy_config_ = config; }
  const net::ProxyConfig& proxy_config() const { return proxy_config_; }

  // Resolves `host` through the network service's resolver; the client is answered once.
  virtual void ResolveHost(net::dns::LookupTarget host, const net::NetworkPartitionKey& partition_key,
                           std::optional<net::dns::LookupParameters> parameters, ResolveHostClientRemote client);
  // A resolver for a child process: its lookups go through this context while it lives; after
  // that their clients hear of the lost connection.
  class HostResolverHandle : public base::RefCountedThreadSafe<HostResolverHandle> {
   public:
    explicit HostResolverHandle(base::WeakReference<NetworkContext> context) : context_(std::move(context)) {}
    void ResolveHost(net::dns::LookupTarget host, const net::NetworkPartitionKey& partition_key,
                     std::optional<net::dns::LookupParameters> parameters, ResolveHostClientRemote client);

   private:
    friend class base::RefCountedThreadSafe<HostResolverHandle>;
    ~HostResolverHandle() = default;
    base::WeakReference<NetworkContext> context_;
  };
  base::RefPtr<HostResolverHandle> CreateHostResolver();

  // Answers in a task of its own when the thread has a task runner, at once otherwise.
  virtual void LookUpProxyForUrl(const std::string& url, const net::NetworkPartitionKey& partition_key,
                                 ProxyLookupClientRemote client);
  // A factory over the engine's URL loaders by scheme, with "http:" and "https:" through the
  // context's HTTP client.
  virtual base::RefPtr<UrlLoaderFactory> CreateUrlLoaderFactory(const LoaderFactoryParams& params = {});
  // The context's HTTP client (its connection pool), made on first use.
  net::HttpClient* GetHttpClient();
  // Host lookups of the context's HTTP client; through ResolveHost until one is set.
  void SetHostLookup(net::HostLookupHook lookup);
  // Replaces the certificate-verifier client (null removes it); the one replaced is destroyed,
  // as the end of its connection. Checks already asked keep their replies; one that arrives with
  // no client keeps the context's verdict.
  void SetCertificateVerifierClient(std::unique_ptr<CertificateVerifierClient> client);
  CertificateVerifierClient* certificate_verifier_client() const { return verifier_client_.get(); }
  // For connections the context does not make through its HTTP client (the pages' WebSockets):
  // the name lookups of its HTTP client, and the verifier hook asking its certificate-verifier
  // client (empty when it has none).
  net::HostLookupHook GetHostLookup();
  net::CertificateVerifyHook GetCertificateVerifyHook() {
    return verifier_client_ ? MakeCertificateVerifyHook() : net::CertificateVerifyHook();
  }
  // The context's cookies, made on first use: a persistent context keeps its persistent cookies
  // in the file its file paths name (`cookie_database_name` under `unsandboxed_data_path`), one
  // in memory keeps them in memory. Loads through the context send and store cookies here.
  net::CookieStore* GetCookieStore();
  // The store of the context's token operations: a persistent context keeps it in the file its
  // file paths name (`trust_token_database_name` under the data path), opened on a database
  // sequence on first use; one in memory keeps it in memory. `operation` runs once it is there
  // (at once when it is), on this sequence.
  void WithTokenStore(base::BoundCallback<void(net::TokenStore*)> operation);
  // The issuers' key commitments (seeded from the command line's --token-key-commitments).
  net::KeyCommitmentGetter* GetKeyCommitmentGetter();
  // Serves the store as the CookieService interface on `pipe` (taken over), on this sequence;
  // receivers whose pipes all closed are dropped when the next one comes. The receiver lives as
  // long as the context.
  CookieServiceReceiver* BindCookieService(ipc::core::IpcHandle pipe);

  // The context's network objects, each in the set while its NetworkObjectHolder holds it.
  void RegisterNetworkObject(NetworkObject* object) { network_objects_.insert(object); }
  void UnregisterNetworkObject(NetworkObject* object) { network_objects_.erase(object); }
  bool HoldsNetworkObject(const NetworkObject* object) const {
    return network_objects_.count(const_cast<NetworkObject*>(object)) != 0;
  }
  size_t network_object_count() const { return network_objects_.size(); }

  // The operations of the session's script, in interface order; each completion runs as a task
  // of its own. The HTTP cache is the bytes under its directory (none for a context in memory).
  void ClearHttpCache(base::Time begin, base::Time end, base::OnceClosure done);
  // The bytes of the cache's files last changed within [begin, end]; a network error (< 0) when
  // the directory cannot be read.
  void ComputeHttpCacheSize(base::Time begin, base::Time end, base::BoundCallback<void(int64_t)> done);
  // Empties the authentication cache. `origin_filter` (may be null) keeps the challengers it
  // refuses.
  void ClearHttpAuthCache(base::RepeatingCallback<bool(const std::string& origin)> origin_filter,
                          base::OnceClosure done);
  // Forgets the connection-error reports of [begin, end] whose origin the filter accepts (every
  // origin without one).
  void ClearConnectionErrorReports(base::Time begin, base::Time end,
                                   base::RepeatingCallback<bool(const std::string& origin)> origin_filter,
                                   base::OnceClosure done);
  // Empties the host cache of the resolver this context's lookups go to.
  void ClearHostCache(base::OnceClosure done);
  // The profile of the loads that carry `token`; null restores the default (no profile).
  void SetNetworkConditions(const std::string& token, std::unique_ptr<NetworkConditions> conditions);
  void SetUserAgent(std::string user_agent) { params_.user_agent = std::move(user_agent); }
  void SetAcceptLanguage(std::string accept_language) { params_.accept_language = std::move(accept_language); }
  // Closes the HTTP client's idle connections.
  void CloseIdleConnections(base::OnceClosure done);
  // Opens `count` connections to `origin` for the requests of the partition `partition_key` (the
  // warm-up of the session's script); they wait idle in the HTTP client's pool.
  void PreconnectSockets(const std::string& origin, int32_t count, const net::NetworkPartitionKey& partition_key);
  // The text of the partition key of a site (the site of `url`, for its own frames).
  static std::string PartitionKeyTextForSite(const PageUrl& url);

  // The token this context's loads carry (the session's); their profile is the token's.
  void SetProfileToken(std::string token) { profile_token_ = std::move(token); }
  const std::string& profile_token() const { return profile_token_; }
  // The profile of `token`; null for none.
  const NetworkConditions* GetNetworkConditions(const std::string& token) const;

  // Where the HTTP cache lives (the partition's cache service moves it).
  void SetHttpCacheDirectory(base::FilePath directory) { http_cache_directory_ = std::move(directory); }
  const base::FilePath& http_cache_directory() const { return http_cache_directory_; }

  // The authentication cache.
  const net::HttpCredentials* FindCachedCredentials(const HttpAuthCacheKey& key) const;
  void StoreCredentials(const HttpAuthCacheKey& key, net::HttpCredentials credentials) { auth_cache_[key] = std::move(credentials); }
  size_t auth_cache_size() const { return auth_cache_.size(); }

  // Connection errors of the loads (the newest kMaxErrorReports).
  static constexpr size_t kMaxErrorReports = 100;
  void AddConnectionErrorReport(ConnectionErrorReport report);
  const std::vector<ConnectionErrorReport>& connection_error_reports() const { return error_reports_; }

  base::WeakReference<NetworkContext> GetWeakReference() { return weak_factory_.GetWeakReference(); }

  // Serves the context's control interface on `pipe` (taken over) on the current sequence; a pipe
  // bound before is closed. Loader factories bound through it take their process and trust from
  // `holder`, never from the parameters the peer sends.
  void BindControlReceiver(ipc::core::IpcHandle pipe, FactoryPipeHolder holder);
  // Serves now, on this sequence, the calls the control pipe holds.
  void ServePendingControlCalls();
  bool has_control_receiver() const { return control_ != nullptr; }
  class ControlReceiver;

 private:
  // Lookups of the HTTP client (on its network thread) through ResolveHost on this context's
  // thread; they fail once the context is gone.
  net::HostLookupHook MakeResolveHostLookup();
  std::shared_ptr<struct BlockingLookups> blocking_lookups_;

  NetworkContextParams params_;
  SslConfigRecord ssl_config_;
  // The settings client the context serves, from its parameters.
  class SslSettingsReceiver;
  std::unique_ptr<SslSettingsReceiver> ssl_settings_receiver_;
  net::ProxyConfig proxy_config_;
  base::WeakReference<NetworkService> service_;
  net::HostLookupHook host_lookup_;
  // The HTTP client's verifier hook: asks `verifier_client_` on this context's thread.
  net::CertificateVerifyHook MakeCertificateVerifyHook();
  std::unique_ptr<CertificateVerifierClient> verifier_client_;
  std::unique_ptr<net::HttpClient> http_client_;
  std::unique_ptr<net::CookieStore> cookie_store_;
  std::unique_ptr<net::KeyCommitmentGetter> key_commitments_;
  std::unique_ptr<net::PendingTokenStore> token_store_;
  std::string profile_token_;
  std::map<std::string, NetworkConditions> conditions_;
  base::FilePath http_cache_directory_;
  std::map<HttpAuthCacheKey, net::HttpCredentials> auth_cache_;
  std::vector<ConnectionErrorReport> error_reports_;
  std::unique_ptr<ControlReceiver> control_;
  std::set<NetworkObject*> network_objects_;
  // Cookie service receivers, in holders.
  std::vector<NetworkObjectHolder> cookie_services_;
  base::WeakReferenceFactory<ProxyConfigClient> proxy_weak_factory_{this};
  base::WeakReferenceFactory<NetworkContext> weak_factory_{this};
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_NETWORK_CONTEXT_H_
