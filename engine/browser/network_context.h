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
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/url_loader.h"
#include "engine/browser/url_loader_client.h"
#include "engine/browser/url_loader_pipe.h"
#include "engine/common/url_request.h"
#include "net/base/network_partition_key.h"
#include "net/http/http_client.h"
#include "net/proxy/proxy_config.h"

namespace engine {

// The answer side of a proxy lookup.
class ProxyLookupClient {
 public:
  virtual ~ProxyLookupClient() = default;
  // `proxy_info` is absent when the lookup failed.
  virtual void OnProxyLookupComplete(int32_t net_error, const std::optional<net::ProxyList>& proxy_info) = 0;
};

// The network context's hold on a lookup's client, answered at most once. Dropped unanswered,
// it tells the client that the connection is gone (kErrAborted, no proxy information) in a task
// of its own, as a closed pipe would.
class ProxyLookupClientRemote {
 public:
  ProxyLookupClientRemote() = default;
  explicit ProxyLookupClientRemote(base::WeakReference<ProxyLookupClient> client) : client_(std::move(client)) {}
  ProxyLookupClientRemote(ProxyLookupClientRemote&& other) noexcept = default;
  ProxyLookupClientRemote& operator=(ProxyLookupClientRemote&& other) noexcept;
  ~ProxyLookupClientRemote();

  bool is_bound() const { return static_cast<bool>(client_); }
  void Complete(int32_t net_error, std::optional<net::ProxyList> proxy_info);
  // Closes without an answer.
  void reset();

 private:
  base::WeakReference<ProxyLookupClient> client_;
};

// Loads URLs for one caller of a network context: whole bodies at once (`Load`), or as a load
// that answers a client with a head, the body in chunks and a completion status (`CreateLoader`).
// A factory overrides at least one; each one's default goes through the other where it can.
class UrlLoaderFactory : public base::RefCountedThreadSafe<UrlLoaderFactory> {
 public:
  // Default: net::kErrNotImplemented (a factory that only answers clients).
  virtual UrlLoadResult Load(std::string_view url);
  // Default: `Load` of the request's URL, answered as a 200 response with the whole body.
  virtual void CreateLoader(ResourceRequest request, UrlLoaderClientRemote client);
  // With the loader's end of the load (`loader`), for a consumer that holds the other end and may
  // drop it. Default: the load without it.
  virtual void CreateLoader(PendingUrlLoaderReceiver loader, ResourceRequest request, UrlLoaderClientRemote client);
  // A load with a control; `options` is the caller's factory-options word. Default: CreateLoader,
  // with a control that cannot hold the body back.
  virtual base::RefPtr<UrlLoadControl> StartLoad(ResourceRequest request, UrlLoaderClientRemote client, int32_t options);

 protected:
  friend class base::RefCountedThreadSafe<UrlLoaderFactory>;
  virtual ~UrlLoaderFactory() = default;
};

// Answers a load with `result`: its net error, or a 200 response (with the MIME type when one is
// given) carrying the whole body.
void AnswerWithWholeBody(UrlLoaderClientRemote client, UrlLoadResult result, const std::string& mime_type = {});

// Loads `request` through `factory` and runs `done` once with the whole body, or with the net
// error (net::kErrAborted when the loader let go without an answer); a redirect ends the load with
// its new URL in `redirect`. The load keeps itself alive until it ends.
using WholeBodyCallback = base::BoundCallback<void(UrlLoadResult result, std::optional<PageUrl> redirect)>;
void LoadWholeBody(UrlLoaderFactory* factory, ResourceRequest request, WholeBodyCallback done);
// The same, with the response's headers (null when the loader sent no head).
using WholeBodyWithHeadersCallback = base::BoundCallback<void(UrlLoadResult result, std::optional<PageUrl> redirect,
                                                               base::RefPtr<HttpResponseHeaders> headers)>;
void LoadWholeBodyWithHeaders(UrlLoaderFactory* factory, ResourceRequest request, WholeBodyWithHeadersCallback done);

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

// Told of every new TLS configuration of its context.
class SslConfigClient {
 public:
  virtual ~SslConfigClient() = default;
  virtual void OnSslConfigUpdated(const SslConfigRecord* config) = 0;
};

// What a URL-loader factory may do: the process it serves (0 the browser, -1 none), whether it is
// trusted with requests that name their own initiator, whether it has a header client, and the
// two checks of cross-site reads and of web security it may skip.
struct LoaderFactoryParams {
  int32_t process_id = -1;
  bool is_trusted = false;
  bool has_header_client = false;
  bool disable_web_security = false;
  bool skip_cross_origin_read_blocking = false;
  // The top frame the factory serves, when it serves one: {renderer process id, routing id}.
  std::optional<std::pair<int32_t, uint32_t>> top_frame;
};

// How a network context checks server certificates.
struct CertVerifierParams {
  // Ask whether a certificate was revoked (and refuse it when it was).
  bool revocation_checking_enabled = false;
  bool operator==(const CertVerifierParams&) const = default;
};

struct NetworkContextParams {
  std::string user_agent;
  bool http_cache_enabled = true;
  // Kept in memory only, or under `data_path` (cache and cookies).
  bool in_memory = true;
  base::FilePath data_path;
  // The disk cache's largest size in bytes; 0 lets the context choose.
  int32_t max_cache_size = 0;
  // The TLS settings it starts with; a client binding (SslConfigClient) brings later ones.
  SslConfigRecord initial_ssl_config;
  CertVerifierParams cert_verifier;
  // The proxy configuration in effect, asked again for every lookup (so that changes apply at
  // once); direct when not set.
  base::RepeatingCallback<net::ProxyConfig()> proxy_config;
};

class NetworkContext : public SslConfigClient {
 public:
  explicit NetworkContext(NetworkContextParams params);
  NetworkContext(const NetworkContext&) = delete;
  NetworkContext& operator=(const NetworkContext&) = delete;
  virtual ~NetworkContext();

  const NetworkContextParams& params() const { return params_; }
  // The TLS settings in effect.
  const SslConfigRecord& ssl_config() const { return ssl_config_; }
  // SslConfigClient: a null configuration restores the defaults.
  void OnSslConfigUpdated(const SslConfigRecord* config) override { ssl_config_ = config ? *config : SslConfigRecord(); }

  // Answers in a task of its own when the thread has a task runner, at once otherwise.
  virtual void LookUpProxyForUrl(const std::string& url, const net::NetworkPartitionKey& partition_key,
                                 ProxyLookupClientRemote client);
  // A factory over the engine's URL loaders by scheme, with "http:" and "https:" through the
  // context's HTTP client.
  virtual base::RefPtr<UrlLoaderFactory> CreateUrlLoaderFactory(const LoaderFactoryParams& params = {});
  // The context's HTTP client (its connection pool), made on first use.
  net::HttpClient* GetHttpClient();
  // Host lookups of the context's HTTP client; system lookups until one is set.
  void SetHostLookup(net::HostLookupHook lookup);

  base::WeakReference<NetworkContext> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 private:
  NetworkContextParams params_;
  SslConfigRecord ssl_config_;
  net::HostLookupHook host_lookup_;
  std::unique_ptr<net::HttpClient> http_client_;
  base::WeakReferenceFactory<NetworkContext> weak_factory_{this};
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_NETWORK_CONTEXT_H_
