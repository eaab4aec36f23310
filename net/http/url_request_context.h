// What the network stack's own requests (DNS over HTTPS, for now) go through: the HTTP client of
// a network context and the name hook for requests that must not themselves use DNS over HTTPS
// (the DoH server's own host). Lives on the network sequence; the client is not owned.
#ifndef BRONTILE_NET_HTTP_URL_REQUEST_CONTEXT_H_
#define BRONTILE_NET_HTTP_URL_REQUEST_CONTEXT_H_

#include "base/memory/weak_reference.h"
#include "net/http/http_client.h"

namespace net {

class UrlRequestContext {
 public:
  // `plain_lookup` answers names without DNS over HTTPS; empty means the system resolver.
  explicit UrlRequestContext(HttpClient* http_client, HostLookupHook plain_lookup = {})
      : http_client_(http_client), plain_lookup_(std::move(plain_lookup)) {}
  UrlRequestContext(const UrlRequestContext&) = delete;
  UrlRequestContext& operator=(const UrlRequestContext&) = delete;

  HttpClient* http_client() const { return http_client_; }
  const HostLookupHook& plain_lookup() const { return plain_lookup_; }
  void set_plain_lookup(HostLookupHook lookup) { plain_lookup_ = std::move(lookup); }

  base::WeakReference<UrlRequestContext> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 private:
  HttpClient* http_client_;
  HostLookupHook plain_lookup_;
  base::WeakReferenceFactory<UrlRequestContext> weak_factory_{this};
};

}  // namespace net

#endif  // BRONTILE_NET_HTTP_URL_REQUEST_CONTEXT_H_
