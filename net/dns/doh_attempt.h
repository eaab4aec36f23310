// One DNS query to one DNS-over-HTTPS server: an HTTPS request through the lookup context's URL
// request context (GET with the query as base64url in the template's "dns" variable, or POST
// with the query as body), whose 200 response of the DNS message media type is parsed as the
// reply. Every attempt of one transaction sends the same query, with identifier 0.
#ifndef BRONTILE_NET_DNS_DOH_ATTEMPT_H_
#define BRONTILE_NET_DNS_DOH_ATTEMPT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory/weak_reference.h"
#include "base/memory/ref_counted.h"
#include "base/time/time.h"
#include "net/base/net_log.h"
#include "net/dns/dns_attempt.h"
#include "net/dns/dns_session.h"
#include "net/http/http_client.h"
#include "net/http/url_request_context.h"

namespace net::dns {

inline constexpr int32_t kNetLogSourceDohAttempt = 33;
inline constexpr int32_t kNetLogEventDohAttempt = 399;

// RFC 8484's media type, for the Accept and Content-Type headers and the response's type.
inline constexpr char kDnsMessageMediaType[] = "application/dns-message";
// The largest DNS message a DoH response may carry.
inline constexpr size_t kMaxDohResponseSize = 65535;
// The name probes ask A records of: any working resolver answers it with an address.
inline constexpr char kDohProbeHostname[] = "example.com";

// RFC 6570 expansion of a DoH template with the single variable "dns", or with no variable.
// Empty for a template that does not expand.
std::string ExpandDohTemplate(std::string_view server_template, std::optional<std::string_view> dns_variable);
// RFC 4648 base64url without "=" padding.
std::string Base64UrlEncode(std::span<const uint8_t> bytes);
// "scheme://host:port" of a template, for logs (its path and query may hold per-user tokens).
std::string DohServerForLog(std::string_view server_template);

class DohAttempt final : public DnsAttempt, public HttpTransactionDelegate {
 public:
  DohAttempt(size_t server_index, std::unique_ptr<QueryMessage> query, HttpRequestInfo request,
             base::WeakReference<UrlRequestContext> request_context, bool is_probe, NetLog* net_log);
  ~DohAttempt() override;

  // Starts the request: -1 with the callback to follow, or a failure at once.
  int Start(CompletionCallback callback) override;
  bool is_tcp() const override { return false; }
  bool is_probe() const { return is_probe_; }
  const std::string& url() const { return url_; }
  const HttpRequestInfo* pending_request() const { return request_ ? &*request_ : nullptr; }

  // HttpTransactionDelegate.
  void OnResponseStarted(HttpResponseHead head) override;
  void OnData(std::string chunk) override;
  void OnComplete(int32_t net_error) override;

 private:
  // Ends the attempt once with `error` (0 parses the body) and runs the callback.
  void ResponseCompleted(int error);

  friend DohAttempt* CreateDohAttempt(DnsClientSession*, size_t, std::span<const uint8_t>, uint16_t,
                                      const OptRecordData*, std::vector<std::unique_ptr<DnsAttempt>>*,
                                      base::WeakReference<UrlRequestContext>, int32_t, bool);

  std::optional<HttpRequestInfo> request_;
  std::string url_;
  std::string server_template_for_log_;
  base::WeakReference<UrlRequestContext> request_context_;
  bool is_probe_;
  NetLogWithSource net_log_;
  CompletionCallback callback_;
  std::shared_ptr<HttpTransaction> transaction_;
  bool response_started_ = false;
  bool done_ = false;
  // The receive buffer: its capacity and the bytes so far.
  size_t capacity_ = 0;
  std::string received_;
  base::WeakReferenceFactory<HttpTransactionDelegate> weak_factory_{this};
};

// Builds an attempt of `session`'s DoH server `server_index` for the question `qname` (wire
// form) and appends it to `attempts`: with attempts already in the list, its query is a copy of
// the first one's. The caller starts it.
DohAttempt* CreateDohAttempt(DnsClientSession* session, size_t server_index, std::span<const uint8_t> qname,
                             uint16_t qtype, const OptRecordData* opt,
                             std::vector<std::unique_ptr<DnsAttempt>>* attempts,
                             base::WeakReference<UrlRequestContext> request_context, int32_t priority,
                             bool is_probe);

// How a finished probe attempt counts: a success (with its round-trip time) for the server when
// its answer resolves the probe name to an address, and a sample of the probe-sequence time.
class LookupContext;
struct ProbeStats {
  base::WeakReference<DnsClientSession> session;
  base::WeakReference<LookupContext> context;
  // The probe attempts of one server, in the order they were made.
  std::vector<std::unique_ptr<DnsAttempt>> probe_attempts;
  base::WeakReferenceFactory<ProbeStats> weak_factory{this};
};
void OnProbeAttemptDone(size_t attempt_number, size_t server_index, base::WeakReference<ProbeStats> stats,
                        bool network_change, base::TimeTicks sequence_start, base::TimeTicks query_start,
                        int net_error);

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_DOH_ATTEMPT_H_
