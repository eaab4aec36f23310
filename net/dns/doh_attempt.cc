#include "net/dns/doh_attempt.h"

#include <cstring>
#include <map>

#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "base/strings/string_util.h"
#include "net/base/clock.h"
#include "net/base/net_errors.h"
#include "net/base/uri_template.h"
#include "net/base/url_host.h"
#include "net/dns/dns_names.h"
#include "net/dns/lookup_context.h"
#include "net/dns/response_result_extractor.h"

namespace net::dns {
namespace {

// The headers beside Accept: no compressed body (the size checks are on the DNS message itself),
// any language, and which of our clients asks.
constexpr char kAcceptLanguageHeader[] = "Accept-Language";
constexpr char kAcceptLanguageValue[] = "*";
constexpr char kClientHeader[] = "X-Dns-Client";
constexpr char kClientValue[] = "native";
constexpr char kAcceptEncodingHeader[] = "Accept-Encoding";
constexpr char kAcceptEncodingValue[] = "identity";

constexpr char kProbeHistogramPrefix[] = "Net.DNS.ProbeSequence";
constexpr char kProbeNetworkChange[] = "NetworkChange";
constexpr char kProbeConfigChange[] = "ConfigChange";
constexpr char kProbeSuccess[] = "Success";
constexpr char kProbeFailure[] = "Failure";
constexpr char kProbeHistogramSuffix[] = "AttemptTime";

}  // namespace

std::string ExpandDohTemplate(std::string_view server_template, std::optional<std::string_view> dns_variable) {
  std::map<std::string, std::string> parameters;
  if (dns_variable) parameters["dns"] = std::string(*dns_variable);
  std::string url;
  if (!ExpandUriTemplate(server_template, parameters, &url)) return {};
  return url;
}

std::string Base64UrlEncode(std::span<const uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size_t left = bytes.size() - i; left > 0) {
    uint32_t v = bytes[i] << 16;
    if (left == 2) v |= bytes[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (left == 2) out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string DohServerForLog(std::string_view server_template) {
  std::optional<ParsedUrl> url = ParseUrl(ExpandDohTemplate(server_template, std::nullopt));
  if (!url) return "(invalid template)";
  uint16_t port = url->port ? *url->port : (url->scheme == "https" ? 443 : 80);
  return url->scheme + "://" + url->host + ":" + std::to_string(port);
}

DohAttempt::DohAttempt(size_t server_index, std::unique_ptr<QueryMessage> query, HttpRequestInfo request,
                       base::WeakReference<UrlRequestContext> request_context, bool is_probe, NetLog* net_log)
    : DnsAttempt(server_index, IPEndpoint(), std::move(query)),
      request_(std::move(request)),
      url_(request_->url),
      request_context_(std::move(request_context)),
      is_probe_(is_probe),
      net_log_(NetLogWithSource::Make(net_log, kNetLogSourceDohAttempt)) {}

DohAttempt::~DohAttempt() {
  if (transaction_) transaction_->Cancel();
}

int DohAttempt::Start(CompletionCallback callback) {
  CHECK(request_) << "a DoH attempt starts once";
  if (net_log_.IsCapturing()) {
    net_log_.BeginEvent(kNetLogEventDohAttempt, [this] {
      Json::Value params(Json::objectValue);
      params["hostname"] =
          is_probe_ ? std::string("(probe)")
                    : WireNameToDotted(query_->qname(), false).value_or(std::string("(unconvertible name)"));
      params["query_type"] = query_->qtype();
      params["server"] = DohServerForLog(server_template_for_log_);
      return params;
    });
  }
  UrlRequestContext* context = request_context_.get();
  if (!context || !context->http_client()) {
    net_log_.EndEventWithNetErrorCode(kNetLogEventDohAttempt, kErrContextShutDown);
    request_.reset();
    return kErrContextShutDown;
  }
  callback_ = std::move(callback);
  HttpRequestInfo request = std::move(*request_);
  request_.reset();
  transaction_ = context->http_client()->Start(std::move(request), weak_factory_.GetWeakReference());
  return kErrPending;
}

void DohAttempt::OnResponseStarted(HttpResponseHead head) {
  if (done_) return;
  response_started_ = true;
  const std::string* media_type = head.FindHeader("content-type");
  std::string type;
  if (media_type) {
    // The media type without parameters or case.
    type = absl::AsciiStrToLower(absl::StripAsciiWhitespace(base::AbslView(
        std::string_view(*media_type).substr(0, media_type->find(';')))));
  }
  if (head.status_code != 200 || !media_type || type != kDnsMessageMediaType) {
    ResponseCompleted(kErrDnsMalformedResponse);
    return;
  }
  capacity_ = kMaxDohResponseSize + 1;
  if (const std::string* length = head.FindHeader("content-length")) {
    uint64_t value = 0;
    if (!absl::SimpleAtoi(absl::StripAsciiWhitespace(base::AbslView(*length)), &value) || value > kMaxDohResponseSize) {
      ResponseCompleted(kErrDnsMalformedResponse);
      return;
    }
    capacity_ = static_cast<size_t>(value) + 1;
  }
}

void DohAttempt::OnData(std::string chunk) {
  if (done_) return;
  if (received_.size() + chunk.size() >= capacity_) {
    // More than the announced length, or than any DNS message.
    ResponseCompleted(kErrDnsMalformedResponse);
    return;
  }
  received_ += chunk;
}

void DohAttempt::OnComplete(int32_t net_error) {
  if (done_) return;
  transaction_.reset();
  // The request failed before any response: a name that did not resolve is the DoH server's own.
  if (net_error == kErrNameNotResolved && !response_started_) net_error = kErrDnsSecureResolverHostnameNotResolved;
  if (net_error == kErrResponseBodyTooLarge) net_error = kErrDnsMalformedResponse;
  ResponseCompleted(net_error);
}

void DohAttempt::ResponseCompleted(int error) {
  if (done_) return;
  done_ = true;
  if (transaction_) {
    transaction_->Cancel();
    transaction_.reset();
  }
  if (error == kOk) {
    if (received_.empty()) {
      error = kErrDnsMalformedResponse;
    } else {
      auto buffer = SharedBuffer::Create(static_cast<int32_t>(received_.size()));
      std::memcpy(buffer->data(), received_.data(), received_.size());
      auto response = std::make_unique<ResponseMessage>(std::move(buffer), received_.size());
      if (!response->InitParse(received_.size(), *query_)) {
        error = kErrDnsMalformedResponse;
      } else {
        if (response->rcode() == 3) {
          error = kErrNameNotResolved;
        } else if (response->rcode() != 0) {
          error = kErrDnsServerFailed;
        }
        response_ = std::move(response);
      }
    }
  }
  net_log_.EndEventWithNetErrorCode(kNetLogEventDohAttempt, error);
  CHECK(callback_) << "a DoH attempt completes once";
  CompletionCallback callback = std::move(callback_);
  std::move(callback).Run(error);
}

DohAttempt* CreateDohAttempt(DnsClientSession* session, size_t server_index, std::span<const uint8_t> qname,
                             uint16_t qtype, const OptRecordData* opt,
                             std::vector<std::unique_ptr<DnsAttempt>>* attempts,
                             base::WeakReference<UrlRequestContext> request_context, int32_t priority,
                             bool is_probe) {
  (void)priority;  // the HTTP client runs its transfers without priorities
  std::unique_ptr<QueryMessage> query;
  if (attempts->empty()) {
    query = std::make_unique<QueryMessage>(0, qname, qtype, opt, /*padding=*/true);
  } else {
    const QueryMessage& first = (*attempts)[0]->query();
    std::span<const uint8_t> bytes = first.bytes();
    auto buffer = SharedBuffer::Create(static_cast<int32_t>(bytes.size()));
    std::memcpy(buffer->data(), bytes.data(), bytes.size());
    query = std::make_unique<QueryMessage>(std::move(buffer));
    CHECK(query->Parse(bytes.size())) << "the first query of a transaction parses";
  }
  const ResolverConfig& config = session->config();
  CHECK_LT(server_index, config.doh_servers.size());
  const DohServerConfig& server = config.doh_servers[server_index];

  HttpRequestInfo request;
  std::span<const uint8_t> bytes = query->bytes();
  if (server.use_post()) {
    request.url = ExpandDohTemplate(server.server_template(), std::nullopt);
  } else {
    request.url = ExpandDohTemplate(server.server_template(), Base64UrlEncode(bytes));
  }
  request.headers = {{"Accept", kDnsMessageMediaType},
                     {kAcceptLanguageHeader, kAcceptLanguageValue},
                     {kClientHeader, kClientValue},
                     {kAcceptEncodingHeader, kAcceptEncodingValue}};
  if (server.use_post()) {
    request.method = "POST";
    request.body = MakeBytesUploadBody(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    request.headers.emplace_back("Content-Type", kDnsMessageMediaType);
  }
  request.max_body_bytes = static_cast<int64_t>(kMaxDohResponseSize);
  // Bootstrap policy: the server's own host never resolves over DNS over HTTPS. Its preset
  // addresses answer it, else a plain lookup through the context.
  std::optional<ParsedUrl> parsed = ParseUrl(request.url);
  std::string server_host = parsed ? parsed->host : std::string();
  std::vector<std::string> preset;
  for (const auto& group : server.endpoints())
    for (const IPAddress& address : group) preset.push_back(address.ToString());
  // The hook runs on the HTTP client's thread: it holds a copy of the context's plain lookup, not
  // the context.
  HostLookupHook plain_lookup;
  if (UrlRequestContext* context = request_context.get()) plain_lookup = context->plain_lookup();
  request.host_lookup = base::BindRepeating(
      [](std::string host, std::vector<std::string> addresses, HostLookupHook plain, const std::string& name,
         std::vector<std::string>* out) -> int32_t {
        if (name == host && !addresses.empty()) {
          *out = addresses;
          return kOk;
        }
        return plain ? plain.Run(name, out) : SystemHostLookup(name, out);
      },
      server_host, preset, plain_lookup);

  auto attempt = std::make_unique<DohAttempt>(server_index, std::move(query), std::move(request),
                                              std::move(request_context), is_probe, session->net_log());
  attempt->server_template_for_log_ = server.server_template();
  DohAttempt* raw = attempt.get();
  attempts->push_back(std::move(attempt));
  return raw;
}

void OnProbeAttemptDone(size_t attempt_number, size_t server_index, base::WeakReference<ProbeStats> stats,
                        bool network_change, base::TimeTicks sequence_start, base::TimeTicks query_start,
                        int net_error) {
  bool success = false;
  ProbeStats* live = stats.get();
  if (net_error == kOk && live) {
    DnsClientSession* session = live->session.get();
    LookupContext* context = live->context.get();
    if (session && context) {
      CHECK_LT(attempt_number, live->probe_attempts.size());
      if (const ResponseMessage* response = live->probe_attempts[attempt_number]->GetResponse()) {
        SystemWallClock clock;
        SystemTickClock ticks;
        ResponseResultExtractor extractor(*response, clock, ticks);
        ExtractionOutcome outcome = extractor.ExtractResults(DnsQueryType::kA, kDohProbeHostname, 0);
        for (const auto& record : outcome.records) {
          if (record->kind() != ResolvedRecordKind::kData) continue;
          if (static_cast<const ResolvedDataRecord&>(*record).ip_endpoints().empty()) continue;
          context->RecordServerSuccess(server_index, true, session);
          context->RecordRtt(server_index, true, base::TimeTicks::Now() - query_start, session);
          success = true;
          break;
        }
      }
    }
  }
  std::string name = std::string(kProbeHistogramPrefix) + "." +
                     (network_change ? kProbeNetworkChange : kProbeConfigChange) + "." +
                     (success ? kProbeSuccess : kProbeFailure) + "." + kProbeHistogramSuffix;
  base::RecordHistogramTimes(name, base::TimeTicks::Now() - sequence_start);
}

}  // namespace net::dns
